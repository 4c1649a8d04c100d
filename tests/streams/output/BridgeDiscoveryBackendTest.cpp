/*
 * Checks that the bridge discovery backends load the fake runtimes from the test bundle and return
 * copies of what those runtimes list. The NDI test covers null fields, the count limit and a
 * finder that lives and dies with its backend. The OMT test checks that addresses come back in
 * order and are capped by the requested count.
 */
#include "TapFixture.h"
#include "streams/BridgeDiscoveryBackends.h"

namespace kel::streams {
namespace {

using BridgeDiscoveryBackends = test::OkBundle;

TEST_F(BridgeDiscoveryBackends, NdiSourcesAreCopiedAndTheFinderIsTheBackendsOwn)
{
    // Nulls in different places test each field on its own: the second source has no name, the
    // third has no URL.
    const char* names[] = {"A", nullptr, "C"};
    const char* urls[] = {"10.0.0.1:5961", "x", nullptr};
    ndi().fn<decltype(fake_ndi_set_sources)>("fake_ndi_set_sources")(names, urls, 3);
    {
        BridgeNdiDiscoveryBackend backend(test::bundleRuntimePath("libndi.so"));
        ASSERT_TRUE(backend.load());
        EXPECT_EQ(backend.status(), "Loaded NDI runtime from " + test::bundleRuntimePath("libndi.so"));
        EXPECT_TRUE(backend.sources(256).empty());  // no finder yet
        ASSERT_TRUE(backend.createFinder());
        // A limit of 2 returns only the first two of the three sources.
        const auto sources = backend.sources(2);
        ASSERT_EQ(sources.size(), 2u);
        EXPECT_EQ(sources[0].name, "A");
        EXPECT_EQ(sources[0].urlAddress, "10.0.0.1:5961");
        EXPECT_EQ(sources[1].name, std::nullopt);
        EXPECT_EQ(sources[1].urlAddress, "x");
        EXPECT_EQ(backend.sources(256).size(), 3u);
        EXPECT_EQ(ndi().ndiCount("finders_created"), 1);
    }
    EXPECT_EQ(ndi().ndiCount("finders_destroyed"), 1);
}

TEST_F(BridgeDiscoveryBackends, OmtAddressesAreCopiedAndGivenBack)
{
    const char* addresses[] = {"h:6400 (Stage)", "h:6401"};
    omt().fn<decltype(fake_omt_set_addresses)>("fake_omt_set_addresses")(addresses, 2);
    BridgeOmtDiscoveryBackend backend(test::bundleRuntimePath("libomt.so"));
    ASSERT_TRUE(backend.load());
    const auto listed = backend.addresses(256);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], "h:6400 (Stage)");
    EXPECT_EQ(listed[1], "h:6401");
    // A limit of 1 cuts the two listed addresses down to one.
    EXPECT_EQ(backend.addresses(1).size(), 1u);
}

}  // namespace
}  // namespace kel::streams

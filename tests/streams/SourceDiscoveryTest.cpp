/*
 * Checks the source lookups of both discovery models and the runtime status value. A lookup
 * matches the stored key byte for byte: NDI sources are keyed by name and OMT sources by address,
 * and a miss gives false or an empty optional.
 */
#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTSourceDiscovery.h"

#include <gtest/gtest.h>

namespace kel::streams {
namespace {

TEST(SourceDiscoveryTest, LooksUpTheCurrentListByExactText)
{
    NDISourceDiscovery ndi(NDIRuntimeStatus::available());
    EXPECT_FALSE(ndi.containsSource("A"));
    EXPECT_FALSE(ndi.containsSource(""));
    ndi.sources().set({{"HOST (A)", std::nullopt}, {"HOST (B)", "10.0.0.3:5961"}});
    EXPECT_TRUE(ndi.containsSource("HOST (B)"));
    // Case and a trailing space both count, so neither of these matches.
    EXPECT_FALSE(ndi.containsSource("host (b)"));
    EXPECT_FALSE(ndi.containsSource("HOST (B) "));
    EXPECT_EQ(ndi.descriptor("HOST (B)"), (NDISourceDescriptor{"HOST (B)", "10.0.0.3:5961"}));
    EXPECT_EQ(ndi.descriptor("HOST (C)"), std::nullopt);

    OMTSourceDiscovery omt(OMTRuntimeStatus::available());
    omt.sources().set({{"omt://a:1", "A"}, {"omt://b:2", "B"}});
    EXPECT_TRUE(omt.containsSource("omt://a:1"));
    EXPECT_FALSE(omt.containsSource("A"));  // the name is not the key
    EXPECT_EQ(omt.descriptor("omt://b:2"), (OMTSourceDescriptor{"omt://b:2", "B"}));
    EXPECT_EQ(omt.descriptor("omt://c:3"), std::nullopt);
}

TEST(SourceDiscoveryTest, RuntimeStatusCarriesItsText)
{
    EXPECT_TRUE(NetworkRuntimeStatus::available().isAvailable());
    EXPECT_EQ(NetworkRuntimeStatus::available().statusText(), "");
    const auto off = NetworkRuntimeStatus::unavailable("gone");
    EXPECT_FALSE(off.isAvailable());
    EXPECT_EQ(off.statusText(), "gone");
    // An unavailable status differs from the available one, and two built from the same text
    // compare equal.
    EXPECT_NE(off, NetworkRuntimeStatus::available());
    EXPECT_EQ(off, NetworkRuntimeStatus::unavailable("gone"));
}

}  // namespace
}  // namespace kel::streams

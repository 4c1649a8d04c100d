/*
 * Checks what happens when the OMT runtime lacks its send exports. OMTSender::create returns null,
 * reports missingSendFunctions and logs exactly one error line. A CanvasStreamTap asked to turn
 * OMT on hands that reason to its completion callback after a flush, and logs the same reason
 * under its own name.
 */
#include "TapFixture.h"
#include "platform/LogCapture.h"
#include "streams/CanvasStreamTap.h"
#include "streams/OMTSender.h"

namespace kel::streams {
namespace {

// NDI ok, OMT without its send exports.
class OmtWithoutSend : public ::testing::Test {};

TEST_F(OmtWithoutSend, NoSenderAndTheTapNamesTheMissingFunctions)
{
    LogCapture log;
    // Seeded with a different value, so the check proves that create overwrote it.
    SenderFailure failure = SenderFailure::emptyName;
    EXPECT_EQ(OMTSender::create("Kelvarin Server", &failure), nullptr);
    EXPECT_EQ(failure, SenderFailure::missingSendFunctions);
    auto errors = log.linesAtLeast(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "OMT runtime is missing send symbols");

    auto tap = CanvasStreamTap::create();
    std::optional<std::string> completion;
    tap->setOMTEnabled(true, [&](std::optional<std::string> text) { completion = std::move(text); });
    tap->flush();
    EXPECT_EQ(completion, "The OMT runtime is missing its send functions.");
    EXPECT_EQ(log.linesOf("CanvasStreamTap").back().text,
              "OMT output unavailable: The OMT runtime is missing its send functions.");
    tap->shutdown();
}

}  // namespace
}  // namespace kel::streams

/*
 * Tests ShaderThumbnailRenderer with the real vet service: which frame becomes the thumbnail, its
 * orientation, and refusal of prose, broken sources, a FIFO and a looping shader. It also checks
 * that a layer loading the looping shader runs its own vet, that parallel calls all produce
 * images, and that calls after the service's shutdown produce none. Each test writes its shader
 * text into a temporary directory through write.
 */
#include "shaders/source/ShaderMediaSource.h"
#include "shaders/thumbnails/ShaderThumbnailRenderer.h"
#include "shaders/vet/ShaderVetService.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/shaders/FakeShaderFrameHosting.h"
#include "support/shaders/RealVetService.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace kel::shaders {
namespace {

using namespace std::chrono_literals;

class ShaderThumbnailRendererTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        service = test::makeRealVetService();
        renderer = std::make_unique<ShaderThumbnailRenderer>(service);
    }
    std::filesystem::path write(const std::string& name, const std::string& text)
    {
        const auto path = dir / name;
        // The temporary ofstream is flushed and closed at the end of the statement, so the file is
        // complete before its path is returned.
        std::ofstream(path) << text;
        return path;
    }
    // Masks off alpha so comparisons check RGB only.
    static QRgb rgbAt(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFFu; }

    test::TempDir dir;
    std::shared_ptr<ShaderVetService> service;
    std::unique_ptr<ShaderThumbnailRenderer> renderer;
};

TEST_F(ShaderThumbnailRendererTest, TheThumbnailIsTheFrameAtOneSecondTopRowFirst)
{
    // Red only once u_time reaches 0.99, so an all-red image shows the frame near one second was
    // drawn.
    const auto timed = write("timed.frag", "void main() { gl_FragColor = u_time >= 0.99 ? vec4(1.0, 0.0, 0.0, 1.0) : "
                                           "vec4(0.0, 0.0, 1.0, 1.0); }");
    const auto image = renderer->renderShaderThumbnail(timed, 96, 72);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(96, 72));
    // Both corners are red, so the whole 96 × 72 image is drawn at that time.
    EXPECT_EQ(rgbAt(*image, 0, 0), 0xFF0000u);
    EXPECT_EQ(rgbAt(*image, 95, 71), 0xFF0000u);

    const auto topRow = write("top.frag", "void mainImage(out vec4 c, in vec2 p) { c = p.y > iResolution.y - 1.0 ? "
                                          "vec4(1, 0, 0, 1) : vec4(0, 0, 1, 1); }");
    const auto upright = renderer->renderShaderThumbnail(topRow, 8, 6);
    ASSERT_TRUE(upright);
    // Row 0 of the QImage is the shader's top row, which shows it is not flipped.
    EXPECT_EQ(rgbAt(*upright, 3, 0), 0xFF0000u);
    EXPECT_EQ(rgbAt(*upright, 3, 1), 0x0000FFu);
}

TEST_F(ShaderThumbnailRendererTest, ShadersThatCannotDrawGiveNone)
{
    const auto served = service->statistics().requestsServed;
    EXPECT_FALSE(renderer->renderShaderThumbnail(write("prose.frag", "just some words"), 96, 72));
    // Unchanged requestsServed shows the prose was rejected without asking the vet service.
    EXPECT_EQ(service->statistics().requestsServed, served);  // no helper round trip
    EXPECT_FALSE(renderer->renderShaderThumbnail(write("broken.frag", "void main() { gl_FragColor = nope; }"), 96, 72));

    const auto fifo = dir / "pipe.frag";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(renderer->renderShaderThumbnail(fifo, 96, 72));  // returns at once: nobody writes
}

TEST_F(ShaderThumbnailRendererTest, ALoopingShaderGivesNoneAndALayerIsRefusedByItsOwnVet)
{
    const auto looping = std::filesystem::path(KEL_RENDER_FIXTURES_DIR) / "loop-forever.frag";
    // The thumbnail gives nothing for a shader that never finishes.
    EXPECT_FALSE(renderer->renderShaderThumbnail(looping, 96, 72));
    const auto served = service->statistics().requestsServed;
    const auto starts = service->statistics().helperStarts;
    ShaderMediaSource::Options options;
    options.vetting = service;
    options.hosts = std::make_shared<test::FakeShaderFrameHosting>();
    auto source = ShaderMediaSource::create(options);
    source->load(looping.string());
    // The thumbnail's timeout does not stand in: the layer's vet runs.
    EXPECT_TRUE(source->waitForVet(0ms).isPending());
    const auto verdict = source->waitForVet(120s);
    EXPECT_EQ(verdict.message, ShaderVetService::kTimeoutMessage);
    EXPECT_EQ(service->statistics().requestsServed, served);
    // The timeout served no request and started the helper once more.
    EXPECT_EQ(service->statistics().helperStarts, starts + 1);
}

TEST_F(ShaderThumbnailRendererTest, WorkersRenderAtOnceAndNothingAfterShutdown)
{
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 4; ++i)
        files.push_back(write("shade" + std::to_string(i) + ".frag",
                              "void main() { gl_FragColor = vec4(" + std::to_string(i * 64) + ".0 / 255.0, 0.0, 1.0, "
                              "1.0); }"));
    std::vector<std::optional<QImage>> images(4);
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&, i] { images[i] = renderer->renderShaderThumbnail(files[i], 16, 9); });
    for (auto& worker : workers)
        worker.join();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(images[i]) << i;
        // Red i*64 / 255 comes back as exactly i*64.
        EXPECT_EQ(qRed(images[i]->pixel(5, 5)), i * 64) << i;
    }

    service->shutdown();
    // After shutdown, even a file that rendered a moment ago gives none.
    EXPECT_FALSE(renderer->renderShaderThumbnail(files[0], 16, 9));
}

}  // namespace
}  // namespace kel::shaders

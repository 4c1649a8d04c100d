// bench-shader-render [FILE|DIR...] [--frames N] [--size WxH]
//
// Times shader layers on a headless GL context (llvmpipe without a GPU): per
// shader the translation, its vet on a warm helper, a cold and a cached
// compile, the first frame of a new source from its host (the host's start
// and compile included), and over
// N frames at the size (after 5 warm-up frames, each ended with glFinish):
//   B  the bare pass: the program, its two uniform buffers and the noise
//      texture bound, one draw into an RGBA8 framebuffer;
//   R  a frame of a shader source, from the call that asks its host for it
//      to the call that shows it (the host's draw and read-back);
//   L  the shader as a layer: compose + renderToTexture (RGBA16F, edge held);
//   C  the same composition with an image layer in place of the shader.
// Then the medians over all shaders and the vet and thumbnail latencies.
// Inputs default to the shaders beside this tool and the translation
// fixtures. Not part of the test run.

#include "platform/MediaClock.h"
#include "platform/WorkerPool.h"
#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/gfx/GlError.h"
#include "platform/gfx/OffscreenTarget.h"
#include "platform/gfx/Renderer.h"
#include "platform/gfx/Texture.h"
#include "rendering/LayerCompositor.h"
#include "shaders/gl/GlShaderGpu.h"
#include "shaders/gl/GlslProgramCompiler.h"
#include "shaders/host/ShaderHostService.h"
#include "shaders/render/NoiseTexture.h"
#include "shaders/render/ShaderFrameValues.h"
#include "shaders/source/ShaderMediaSource.h"
#include "shaders/thumbnails/ShaderThumbnailRenderer.h"
#include "shaders/vet/ShaderVetService.h"
#include "support/rendering/RenderScenes.h"

#include <QImage>
#include <epoxy/gl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kel;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Works on a copy, so the caller's order is kept. It picks the sorted element at floor(fraction ×
// (n − 1)) with no interpolation: with 60 values, 0.95 gives index 56 (0.95 × 59 = 56.05). 0.0 and
// 1.0 give the minimum and maximum, and an empty vector gives 0.
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Reads the whole file in binary. A file that cannot be opened inserts nothing and yields an empty
// string.
std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// translate to first are single timings in ms, and projected is the vet's projected ms per frame.
// b to c95 hold the P50 and P95 of the B, R, L and C series.
struct Row {
    std::string name;
    std::string form;
    double translate = 0, vet = 0, projected = 0, cold = 0, cached = 0, first = 0;
    double b = 0, b95 = 0, r = 0, r95 = 0, l = 0, l95 = 0, c = 0, c95 = 0;
};

// The bare pass: nothing of the source around the draw.
class BarePass {
public:
    // If the compile fails, it returns before any GL object exists. m_program stays 0, so ok() is
    // false, and the destructor passes only zero names, which GL ignores.
    BarePass(gfx::GlContext& context, const shaders::GlslProgram& glsl)
    {
        auto compiled = shaders::GlslProgramCompiler::compile(glsl);
        if (!compiled)
            return;
        // The program is released from the compile result, so from here on this object owns it and
        // deletes it in the destructor.
        m_program = compiled->program.release();
        glCreateBuffers(2, m_buffers);
        glCreateVertexArrays(1, &m_vao);
        glCreateSamplers(1, &m_sampler);
        glSamplerParameteri(m_sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glSamplerParameteri(m_sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glSamplerParameteri(m_sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glSamplerParameteri(m_sampler, GL_TEXTURE_WRAP_T, GL_REPEAT);
        // The 256 × 256 RGBA8 noise is filled from noiseTextureBytes once and then sampled with
        // linear filtering and repeat wrapping.
        m_noise = gfx::Texture::create(context, 256, 256, gfx::TextureFormat::rgba8);
        glTextureSubImage2D(m_noise->name(), 0, 0, 0, 256, 256, GL_RGBA, GL_UNSIGNED_BYTE,
                            shaders::noiseTextureBytes().data());
        // One zero vec4 per input, and at least one, so buffer 1 is never empty: with inputCount 0
        // it still holds 16 bytes.
        m_inputs.assign(static_cast<std::size_t>(std::max(1, glsl.inputCount)), {0, 0, 0, 0});
    }
    ~BarePass()
    {
        glDeleteProgram(m_program);
        glDeleteBuffers(2, m_buffers);
        glDeleteVertexArrays(1, &m_vao);
        glDeleteSamplers(1, &m_sampler);
    }
    bool ok() const { return m_program != 0; }
    // Each call uploads both uniform buffers again and rebinds everything, so a timed frame
    // includes those uploads. The noise goes to units 0 to 3 with one sampler, and three vertices
    // are drawn from an empty vertex array.
    void draw(unsigned framebuffer, int width, int height, const shaders::KelUniformBlock& uniforms)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, width, height);
        glUseProgram(m_program);
        glNamedBufferData(m_buffers[0], sizeof uniforms, &uniforms, GL_STREAM_DRAW);
        glNamedBufferData(m_buffers[1], static_cast<GLsizeiptr>(16 * m_inputs.size()), m_inputs.data(),
                          GL_STREAM_DRAW);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, m_buffers[0]);
        glBindBufferBase(GL_UNIFORM_BUFFER, 1, m_buffers[1]);
        const GLuint textures[4] = {m_noise->name(), m_noise->name(), m_noise->name(), m_noise->name()};
        const GLuint samplers[4] = {m_sampler, m_sampler, m_sampler, m_sampler};
        glBindTextures(0, 4, textures);
        glBindSamplers(0, 4, samplers);
        glBindVertexArray(m_vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }

private:
    GLuint m_program = 0;
    GLuint m_buffers[2] = {0, 0};
    GLuint m_vao = 0;
    GLuint m_sampler = 0;
    std::shared_ptr<gfx::Texture> m_noise;
    std::vector<std::array<float, 4>> m_inputs;
};

// The five warm-up frames take indices 0 to 4 and the timed ones continue from 5, so shader time
// keeps advancing. glFinish sits inside the timing, so GPU work is counted, not just submission.
template <typename F>
std::pair<double, double> timeFrames(int frames, F&& frame)
{
    for (int i = 0; i < 5; ++i) {
        frame(i);
        glFinish();
    }
    std::vector<double> times;
    for (int i = 0; i < frames; ++i) {
        const auto start = Clock::now();
        frame(5 + i);
        glFinish();
        times.push_back(msSince(start));
    }
    return {percentile(times, 0.5), percentile(times, 0.95)};
}

}  // namespace

// --frames is raised to at least 1. --size is taken only when sscanf reads both numbers; otherwise
// "--size" falls through to the usage message. Any argument not starting with '-' is an input.
int main(int argc, char** argv)
{
    int frames = 60;
    int width = 1920;
    int height = 1080;
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames" && i + 1 < argc) {
            frames = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--size" && i + 1 < argc && std::sscanf(argv[++i], "%dx%d", &width, &height) == 2) {
        } else if (!arg.empty() && arg[0] != '-') {
            inputs.emplace_back(arg);
        } else {
            std::fprintf(stderr, "usage: bench-shader-render [FILE|DIR...] [--frames N] [--size WxH]\n");
            return 2;
        }
    }
    if (inputs.empty())
        inputs = {KEL_BENCH_SHADERS_DIR, KEL_SHADER_FIXTURES_DIR};
    std::vector<std::filesystem::path> files;
    for (const auto& input : inputs) {
        // A directory adds its regular files, sorted by path, without recursion. Any other input
        // is added as given and fails later if it is no shader.
        if (std::filesystem::is_directory(input)) {
            std::vector<std::filesystem::path> found;
            for (const auto& entry : std::filesystem::directory_iterator(input))
                if (entry.is_regular_file())
                    found.push_back(entry.path());
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(input);
        }
    }

    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    // MESA_SHADER_CACHE_DISABLE is set just before the context is created, so cold compiles are
    // not answered from Mesa's disk shader cache.
    std::unique_ptr<gfx::EglSurfacelessContext> context;
    try {
        context = gfx::EglSurfacelessContext::create();
    } catch (const gfx::GlError& error) {
        std::fprintf(stderr, "No GL context: %s\n", error.what());
        return 1;
    }
    gfx::Renderer renderer(*context);
    SteadyMediaClock clock;
    WorkerPool pictureDecoding("bench.pictures");
    rendering::LayerCompositor compositor(renderer, clock, pictureDecoding);
    const gfx::Rect bounds{0, 0, double(width), double(height)};

    // The image layer of C: a 1080p still written once.
    const auto folder = std::filesystem::temp_directory_path() / ("bench-shader-render-" + std::to_string(::getpid()));
    // The folder carries the process id, so concurrent runs do not share a still. It is removed at
    // the end of main.
    std::filesystem::create_directories(folder);
    const auto still = folder / "still.png";
    {
        QImage image(width, height, QImage::Format_RGBA8888);
        image.fill(QColor(40, 120, 200));
        image.save(QString::fromStdString(still.string()), "png");
    }
    rendering::RenderStateSnapshot imageScene;
    imageScene.master = test::neutralMaster();
    imageScene.layers[control::LayerID::l1] = test::neutralLayer(rendering::ImageFileSource{still});
    // Decoded and uploaded before any timing: a first composition only starts the decode.
    compositor.composeWithPictures(imageScene, width, height, 0, std::chrono::minutes(1));

    shaders::ShaderVetService::Options vetOptions;
    auto service = shaders::ShaderVetService::create(vetOptions);
    auto hosts = shaders::ShaderHostService::create({});
    // coldStartMs spans the first request on the new vet service until its verdict, so the
    // helper's start is included.
    const auto coldStart = Clock::now();
    // What a layer's source asks for: the header's defaults at the canvas size.
    const auto subjectOf = [&](const shaders::ShaderShim::Program& program) {
        // Inputs are packed from the program's declared defaults with empty overrides.
        shaders::VetSubject subject;
        subject.program = program.glsl;
        subject.inputs = shaders::packInputValues(program.inputs, {}, {});
        subject.canvasWidth = width;
        subject.canvasHeight = height;
        return subject;
    };
    // This throwaway request warms the helper, so each shader's vet below measures a warm helper.
    const auto warmup =
        service->request(subjectOf(shaders::ShaderShim::translate("void main() { gl_FragColor = vec4(1.0); }")));
    warmup->wait(std::chrono::seconds(30));
    const double coldStartMs = msSince(coldStart);

    std::printf("%-28s %-9s %7s %7s %7s %7s %7s %8s %8s %8s %8s %8s %8s %8s %8s %8s %6s %7s %7s\n", "shader", "form",
                "transl", "vet", "proj", "cold", "cached", "first", "B", "B95", "R", "R95", "L", "L95", "C", "C95", "R/B",
                "L/(B+C)", "MP/s");
    std::vector<Row> rows;
    std::vector<double> vetTimes;
    for (const auto& file : files) {
        Row row;
        row.name = file.filename().string();
        const std::string text = readText(file);
        shaders::ShaderShim::Program program;
        auto start = Clock::now();
        try {
            program = shaders::ShaderShim::translate(text);
        } catch (const shaders::ISFDocument::Failure& failure) {
            std::printf("%-28s not a shader: %s\n", row.name.c_str(), failure.message.c_str());
            continue;
        }
        row.translate = msSince(start);
        row.form = !program.inputs.empty() || text.find("/*{") != std::string::npos ? "ISF"
                   : text.find("mainImage") != std::string::npos              ? "mainImage"
                                                                               : "main";
        start = Clock::now();
        const auto verdict = service->request(subjectOf(program))->wait(std::chrono::seconds(30));
        row.vet = msSince(start);
        row.projected = verdict.projectedMillis;
        vetTimes.push_back(row.vet);
        // Only shaders the vet passed go on to compiling and frame timing; refused ones are
        // printed and skipped.
        if (verdict.status != shaders::VetVerdict::Status::passed) {
            std::printf("%-28s refused (projected %.1f ms): %s\n", row.name.c_str(), verdict.projectedMillis,
                        verdict.message.c_str());
            continue;
        }

        // A fresh GlShaderGpu per shader starts with an empty cache, so the first compile is cold.
        // The second compile of the same GLSL, timed without glFinish, measures the cached path.
        shaders::GlShaderGpu fresh(*context);
        start = Clock::now();
        const auto first = fresh.compile(program.glsl);
        glFinish();
        row.cold = msSince(start);
        // compile returns a variant, and anything other than a pipeline pointer counts as a
        // failure to compile.
        if (!std::holds_alternative<std::shared_ptr<const shaders::ShaderPipeline>>(first)) {
            std::printf("%-28s does not compile\n", row.name.c_str());
            continue;
        }
        start = Clock::now();
        fresh.compile(program.glsl);
        row.cached = msSince(start);

        // Shown once its host has drawn it: called until then.
        const auto showFrame = [&](shaders::ShaderMediaSource& source, double at) {
            // Asks for the frame at 'at' and asks again every 200 µs until shownFrameTime equals
            // it or 10 s pass. A timeout just returns, so that frame's time is then about 10 s.
            // Exact equality holds because the same double is passed each time.
            const auto giveUp = Clock::now() + std::chrono::seconds(10);
            source.renderFrame(at, width, height);
            while (source.shownFrameTime() != at && Clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                source.renderFrame(at, width, height);
            }
        };
        // The first frame of a new source: its host starts and compiles.
        {
            // This source lives only in its block, so row.first includes its host starting and
            // compiling, and it is gone before R is timed.
            shaders::ShaderMediaSource::Options options;
            options.vetting = service;
            options.hosts = hosts;
            auto source = shaders::ShaderMediaSource::create(options);
            source->loadSource(text);
            start = Clock::now();
            showFrame(*source, 0.0);
            row.first = msSince(start);
        }

        BarePass bare(*context, program.glsl);
        auto target = gfx::OffscreenTarget::create(*context, width, height, gfx::TextureFormat::rgba8);
        // Wall-clock time is taken once, so only the frame index and time change between B frames;
        // the time step is 1/30 s.
        const auto wall = std::chrono::system_clock::now();
        std::tie(row.b, row.b95) = timeFrames(frames, [&](int i) {
            bare.draw(target.target().framebuffer, width, height,
                      shaders::makeUniformBlock(i / 30.0, 1 / 30.0, i, width, height, wall));
        });

        shaders::ShaderMediaSource::Options options;
        options.vetting = service;
        options.hosts = hosts;
        // A second source is used for R. Its start-up falls into timeFrames' five warm-up frames,
        // not into the timed ones.
        auto source = shaders::ShaderMediaSource::create(options);
        source->loadSource(text);
        std::tie(row.r, row.r95) = timeFrames(frames, [&](int i) { showFrame(*source, i / 30.0); });

        rendering::RenderStateSnapshot shaderScene;
        shaderScene.master = test::neutralMaster();
        // L wraps the same source already used for R as layer l1, so its frames include fetching
        // the shader frame and then compositing.
        shaderScene.layers[control::LayerID::l1] =
            test::neutralLayer(std::shared_ptr<rendering::ShaderFrameSource>(source));
        std::tie(row.l, row.l95) = timeFrames(frames, [&](int i) {
            renderer.renderToTexture(compositor.compose(shaderScene, width, height, i / 30.0), bounds,
                                     gfx::TextureFormat::rgba16f, gfx::TextureEdge::clampToEdge);
        });
        std::tie(row.c, row.c95) = timeFrames(frames, [&](int i) {
            renderer.renderToTexture(compositor.compose(imageScene, width, height, i / 30.0), bounds,
                                     gfx::TextureFormat::rgba16f, gfx::TextureEdge::clampToEdge);
        });
        // Called once per shader, after its last frames.
        context->runDeferredDeletions();

        // R/B is the source's cost over the bare pass. MP/s divides the pixel count by R in
        // seconds: 1920 × 1080 is 2.07 MP, so R = 10 ms gives about 207 MP/s.
        std::printf("%-28s %-9s %7.2f %7.1f %7.1f %7.1f %7.3f %8.1f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %6.2f %7.2f "
                    "%7.0f\n",
                    row.name.c_str(), row.form.c_str(), row.translate, row.vet, row.projected, row.cold, row.cached, row.first, row.b,
                    row.b95, row.r, row.r95, row.l, row.l95, row.c, row.c95, row.r / row.b, row.l / (row.b + row.c),
                    double(width) * height / 1e6 / (row.r / 1000.0));
        rows.push_back(row);
    }

    // The medians are taken over shaders that passed the vet and compiled; skipped files
    // contribute nothing.
    std::vector<double> r, rb, lbc, projectedOverR;
    for (const auto& row : rows) {
        r.push_back(row.r);
        projectedOverR.push_back(row.projected / row.r);
        rb.push_back(row.r / row.b);
        lbc.push_back(row.l / (row.b + row.c));
    }
    std::printf("\nmedians over %zu shaders at %d x %d: R %.2f ms, R/B %.3f, L/(B+C) %.3f\n", rows.size(), width,
                height, percentile(r, 0.5), percentile(rb, 0.5), percentile(lbc, 0.5));
    // How well the vet's projection (two small sizes, per pixel) predicts R.
    std::printf("vet projection / R: median %.2f, min %.2f, max %.2f (proj: the vet's projected ms per frame)\n",
                percentile(projectedOverR, 0.5), percentile(projectedOverR, 0.0), percentile(projectedOverR, 1.0));

    // Vet and thumbnail latencies.
    const auto cachedStart = Clock::now();
    // The same text as the warm-up request is sent 1000 times without waiting. One translation's
    // time is subtracted per request: 50 ms in all with a 0.02 ms translation gives (0.05 − 0.02)
    // × 1000 = 30 µs.
    constexpr int kCachedRequests = 1000;
    for (int i = 0; i < kCachedRequests; ++i)
        service->request(subjectOf(shaders::ShaderShim::translate("void main() { gl_FragColor = vec4(1.0); }")));
    const double translateOnce = [] {
        const auto s = Clock::now();
        shaders::ShaderShim::translate("void main() { gl_FragColor = vec4(1.0); }");
        return msSince(s);
    }();
    const double cachedUs = (msSince(cachedStart) / kCachedRequests - translateOnce) * 1000.0;
    std::vector<double> thumbnails;
    // Only thumbnails that rendered are timed, so the printed count can be below the number of
    // files.
    shaders::ShaderThumbnailRenderer thumbnailer(service);
    for (const auto& file : files) {
        const auto start = Clock::now();
        if (thumbnailer.renderShaderThumbnail(file, 96, 72))
            thumbnails.push_back(msSince(start));
    }
    const auto loopStart = Clock::now();
    // The looping fixture is waited on for up to 60 s. The request after it measures the next
    // verdict on the restarted helper.
    const auto looping = service->request(subjectOf(shaders::ShaderShim::translate(readText(KEL_LOOPING_FIXTURE))));
    looping->wait(std::chrono::seconds(60));
    const double refusal = msSince(loopStart);
    const auto nextStart = Clock::now();
    service->request(subjectOf(shaders::ShaderShim::translate("void main() { gl_FragColor = vec4(0.25); }")))
        ->wait(std::chrono::seconds(30));
    const double restarted = msSince(nextStart);
    std::printf("vet: cached verdict %.1f us; new text on a warm helper median %.1f ms, p95 %.1f ms; cold start %.0f "
                "ms\n",
                cachedUs, percentile(vetTimes, 0.5), percentile(vetTimes, 0.95), coldStartMs);
    std::printf("thumbnail 96 x 72: median %.1f ms over %zu\n", percentile(thumbnails, 0.5), thumbnails.size());
    std::printf("looping fixture: refused after %.0f ms (%s); next verdict on the restarted helper %.0f ms\n", refusal,
                looping->verdict().message.c_str(), restarted);
    // The thread count of llvmpipe is printed as set in the environment, or "unset".
    const char* threads = std::getenv("LP_NUM_THREADS");
    std::printf("renderer %s; %u cores; LP_NUM_THREADS %s\n", context->rendererName().c_str(),
                std::thread::hardware_concurrency(), threads ? threads : "unset");
    // The vet service is shut down before the temporary folder and its still are removed.
    service->shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}

// kel-compose SCENE.json -o OUT.png [--describe]
//
// Composes a scene of still images with the real layer compositor on a
// headless GL context and writes the canvas as a PNG (alpha kept, so master
// crops leave transparent margins). --describe also prints the recipe.
// Exit codes: 0 written, 1 no GL or the PNG cannot be written, 2 bad usage or
// a bad scene file.

#include "SceneFile.h"
#include "platform/PixelBuffer.h"
#include "platform/ReadWholeFile.h"
#include "platform/QtMessageLog.h"
#include "platform/WorkerPool.h"
#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/gfx/GlError.h"
#include "platform/gfx/Renderer.h"
#include "rendering/LayerCompositor.h"

#include <QImage>
#include <QImageWriter>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>

namespace {

int usage()
{
    std::cerr << "usage: kel-compose SCENE.json -o OUT.png [--describe]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace kel;
    installQtMessageLog();
    std::filesystem::path scenePath;
    std::filesystem::path outputPath;
    bool describe = false;
    // The first argument without a leading dash becomes the scene path. A second such argument, an
    // unknown option or an -o with no value returns the usage exit code 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-o" && i + 1 < argc)
            outputPath = argv[++i];
        else if (arg == "--describe")
            describe = true;
        else if (!arg.empty() && arg[0] != '-' && scenePath.empty())
            scenePath = arg;
        else
            return usage();
    }
    if (scenePath.empty() || outputPath.empty())
        return usage();

    const auto text = kel::readWholeFile(scenePath);
    // Both a failed read and a result with no value are reported as unreadable, with exit code 2.
    if (!text.ok() || !text.value()) {
        std::cerr << "kel-compose: cannot read " << scenePath << "\n";
        return 2;
    }
    // The base directory is the absolute parent of the scene file, so relative image paths do not
    // depend on the working directory.
    auto scene = tools::parseScene(*text.value(), std::filesystem::absolute(scenePath).parent_path());
    if (!scene.ok()) {
        std::cerr << "kel-compose: " << scene.error().message << "\n";
        return 2;
    }
    // Rounding up keeps a fractional canvas fully covered; for example, a width of 100.2 gives a
    // 101-pixel buffer.
    const int width = static_cast<int>(std::ceil(scene->width));
    const int height = static_cast<int>(std::ceil(scene->height));
    // The `!(x >= 1)` form also rejects NaN. The size is checked here, before any GL context or
    // buffer is made.
    if (!(scene->width >= 1) || !(scene->height >= 1) || width > PixelBuffer::kMaxSide || height > PixelBuffer::kMaxSide) {
        std::cerr << "kel-compose: canvas: size must be between 1 and " << PixelBuffer::kMaxSide << " pixels\n";
        return 2;
    }

    std::unique_ptr<gfx::EglSurfacelessContext> context;
    try {
        context = gfx::EglSurfacelessContext::create();
    } catch (const gfx::GlError& error) {
        std::cerr << "kel-compose: " << error.what() << "\n";
        return 1;
    }
    // The inner block destroys the renderer, compositor and worker pool before the context, which
    // was declared before the block and lives until main returns.
    int status = 0;
    {
        gfx::Renderer renderer(*context);
        SteadyMediaClock clock;
        std::mutex failuresMutex;
        std::map<std::string, std::string> failures;  // guarded by failuresMutex
        WorkerPool pictureDecoding("kel-compose.pictures");
        rendering::LayerCompositor compositor(
            renderer, clock, pictureDecoding, [&](const std::filesystem::path& path, int maxSide) {
                auto decoded = images::ImageFileDecoder::decode(path, maxSide);
                if (!decoded.ok()) {
                    std::lock_guard lock(failuresMutex);
                    failures[path.string()] = decoded.error().message;
                }
                return decoded;
            });
        const gfx::Image canvas =
            compositor.composeWithPictures(scene->snapshot, scene->width, scene->height, 0, std::chrono::minutes(5));
        {
            std::lock_guard lock(failuresMutex);
            // Failures are looked up by each layer's image path, so a bad image shared by several
            // layers is reported once per layer.
            for (const auto& [id, state] : scene->snapshot.layers) {
                if (const auto* file = std::get_if<rendering::ImageFileSource>(&state.source)) {
                    if (auto failed = failures.find(file->path.string()); failed != failures.end())
                        std::cerr << "kel-compose: warning: layer " << control::caseName(id) << ": "
                                  << file->path.string() << " not shown: " << failed->second << "\n";
                }
            }
        }
        if (describe)
            std::cout << canvas.describe() << "\n";

        auto buffer = PixelBuffer::make(PixelFormat::bgra8, width, height);
        // The buffer has the rounded-up pixel size, while the read rectangle uses the scene's
        // exact, possibly fractional, size.
        if (!buffer.ok() || !renderer.readBGRA(canvas, {0, 0, scene->width, scene->height}, *buffer)) {
            std::cerr << "kel-compose: the canvas could not be rendered\n";
            status = 1;
        } else {
            // BGRA bytes in memory are ARGB32 words on little-endian machines.
            const QImage image(buffer->data(), width, height, static_cast<qsizetype>(buffer->bytesPerRow()),
                               QImage::Format_ARGB32_Premultiplied);
            QImageWriter writer(QString::fromStdString(outputPath.string()), "png");
            // A PNG that cannot be written gives exit code 1 along with Qt's error text.
            if (!writer.write(image)) {
                std::cerr << "kel-compose: cannot write " << outputPath.string() << ": "
                          << writer.errorString().toStdString() << "\n";
                status = 1;
            }
        }
    }
    return status;
}

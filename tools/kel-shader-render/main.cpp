// kel-shader-render IN [--size WxH] [--time T] -o OUT.png
// Draws one shader file the way a layer does: read, translated, vetted in
// the helper beside this tool, compiled and drawn headless at host time 0
// and, when T > 0, again at T (the program then sees time T and frame 1).
// Writes the last frame as PNG with its alpha. W and H may have fractions:
// the image is cut to whole pixels while the program sees the size given.
// Exit 0 on success; 1 on a read, translation, vet, compile or GPU error
// (the message on stderr) or without a GL context; 2 on a bad argument.

#include "platform/PixelBuffer.h"
#include "platform/QtMessageLog.h"
#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/gfx/GlError.h"
#include "platform/gfx/Renderer.h"
#include "shaders/host/ShaderHostService.h"
#include "shaders/source/ShaderMediaSource.h"
#include "shaders/vet/ShaderVetService.h"

#include <QImage>
#include <QImageWriter>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <iostream>
#include <optional>
#include <string>

namespace {

constexpr const char* kUsage = "usage: kel-shader-render IN [--size WxH] [--time T] -o OUT.png\n";

// A finite number above `floor` (or at it, when `inclusive`).
std::optional<double> numberAbove(const std::string& text, double floor, bool inclusive)
{
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        if (used != text.size() || !std::isfinite(value) || value < floor || (!inclusive && value == floor))
            return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace kel;
    installQtMessageLog();
    std::string input;
    std::string output;
    double width = 640;
    double height = 360;
    double time = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--size" && hasValue) {
            const std::string size = argv[++i];
            const auto x = size.find('x');
            const auto w = x == std::string::npos ? std::nullopt : numberAbove(size.substr(0, x), 0, false);
            const auto h = x == std::string::npos ? std::nullopt : numberAbove(size.substr(x + 1), 0, false);
            if (!w || !h) {
                std::cerr << kUsage;
                return 2;
            }
            width = *w;
            height = *h;
        } else if (arg == "--time" && hasValue) {
            const std::string text = argv[++i];
            const auto t = numberAbove(text, 0, true);
            if (!t) {
                std::cerr << kUsage;
                return 2;
            }
            time = *t;
        } else if (arg == "-o" && hasValue) {
            output = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && input.empty()) {
            input = arg;
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (input.empty() || output.empty()) {
        std::cerr << kUsage;
        return 2;
    }

    std::unique_ptr<gfx::EglSurfacelessContext> context;
    try {
        context = gfx::EglSurfacelessContext::create();
    } catch (const gfx::GlError& error) {
        std::cerr << "No GL context: " << error.what() << "\n";
        return 1;
    }
    shaders::ShaderVetService::Options vetOptions;
    auto vetting = shaders::ShaderVetService::create(vetOptions);
    shaders::ShaderMediaSource::Options options;
    options.vetting = vetting;
    // No canvas to keep running beside it: the host is a scheduling group
    // of its own at the ordinary level, so that whatever else this session
    // or another runs cannot starve it.
    shaders::ShaderHostService::Options hostOptions;
    hostOptions.priority.ownGroup = true;
    hostOptions.priority.groupNice = 0;
    options.hosts = shaders::ShaderHostService::create(hostOptions);
    options.canvasSize = [width, height] {
        return std::pair<int, int>{static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
    };
    auto source = shaders::ShaderMediaSource::create(options);
    const auto fail = [&](const std::string& fallback) {
        const auto error = source->compileError();
        std::cerr << (error ? *error : fallback) << "\n";
        return 1;
    };

    source->load(input);
    if (source->compileError())
        return fail("");
    const auto verdict = source->waitForVet(std::chrono::seconds(10));
    if (verdict.status != shaders::VetVerdict::Status::passed) {
        std::cerr << (verdict.isPending() ? "The shader could not be checked within 10 seconds." : verdict.message)
                  << "\n";
        return 1;
    }

    gfx::Renderer renderer(*context);
    // The frame is drawn by the source's host beside these calls; one that
    // overruns is ended with an error.
    const auto drawFrame = [&](double at) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!source->compileError() && std::chrono::steady_clock::now() < giveUp) {
            gfx::Image frame = source->renderFrame(at, width, height);
            if (source->shownFrameTime() == at)
                return frame;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return gfx::Image();
    };
    gfx::Image image = drawFrame(0.0);
    if (image && time > 0)
        image = drawFrame(time);
    if (!image)
        return fail("The shader drew nothing.");
    const auto extent = image.extent();
    auto buffer = PixelBuffer::make(PixelFormat::bgra8, static_cast<int>(extent.width), static_cast<int>(extent.height));
    if (!buffer || !renderer.readBGRA(image, extent, *buffer)) {
        std::cerr << "The frame could not be read back.\n";
        return 1;
    }
    QImage picture(static_cast<int>(extent.width), static_cast<int>(extent.height), QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        std::memcpy(picture.scanLine(y), buffer->row(y), static_cast<std::size_t>(picture.width()) * 4);
    QImageWriter writer(QString::fromStdString(output), "png");
    if (!writer.write(picture)) {
        std::cerr << "Cannot write " << output << ": " << writer.errorString().toStdString() << "\n";
        return 1;
    }
    vetting->shutdown();
    return 0;
}

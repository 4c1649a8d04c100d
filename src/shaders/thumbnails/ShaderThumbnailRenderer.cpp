/*
 * Renders a library thumbnail by reading and translating the shader file here, sending both frames
 * to the vet service, and copying the read-back pixels into a QImage. Each failure along the way
 * is logged at debug level and returns no image. Exceptions derived from std::exception are caught
 * and handled the same way.
 */
#include "shaders/thumbnails/ShaderThumbnailRenderer.h"

#include "platform/Log.h"
#include "platform/ReadWholeFile.h"
#include "shaders/render/ShaderFrameValues.h"
#include "shaders/text/ShaderFileText.h"
#include "shaders/translate/ShaderShim.h"
#include "shaders/vet/ShaderVetService.h"

#include <cstring>

namespace kel::shaders {

ShaderThumbnailRenderer::ShaderThumbnailRenderer(std::shared_ptr<ShaderVetService> service)
    : m_service(std::move(service))
{
}

std::optional<QImage> ShaderThumbnailRenderer::renderShaderThumbnail(const std::filesystem::path& file, int width,
                                                                      int height)
{
    const auto log = logger("ShaderThumbnail");
    try {
        // Both sides must lie in 1..kMaxSide, the helper protocol's bound, before any file is
        // read.
        if (width < 1 || height < 1 || width > static_cast<int>(ShaderVetProtocol::kMaxSide) ||
            height > static_cast<int>(ShaderVetProtocol::kMaxSide)) {
            log->debug("No thumbnail of {} at {} x {}: size out of range", file.string(), width, height);
            return std::nullopt;
        }
        const ShaderFileText text = readShaderFileText(file.string());
        if (!text.text) {
            log->debug("No thumbnail of {}: {}", file.string(), text.error);
            return std::nullopt;
        }
        ShaderShim::Program program;
        try {
            program = ShaderShim::translate(*text.text);
        } catch (const ISFDocument::Failure& failure) {
            log->debug("No thumbnail of {}: {}", file.string(), failure.message);
            return std::nullopt;
        }

        // The two frames a fresh source renders at host times 0 and 1.0.
        const auto now = std::chrono::system_clock::now();
        HelperRenderRequest request;
        request.width = static_cast<std::uint32_t>(width);
        request.height = static_cast<std::uint32_t>(height);
        request.inputs = packInputValues(program.inputs, {}, {});
        // Both frames share one wall-clock instant, so their date values are equal; only the first
        // three arguments differ.
        request.frames = {makeUniformBlock(0.0, 0.0, 0, width, height, now),
                          makeUniformBlock(1.0, 1.0, 1, width, height, now)};
        request.readBack = true;
        request.vertexSource = std::move(program.glsl.vertexSource);
        request.fragmentSource = std::move(program.glsl.fragmentSource);
        const HelperRenderResult result = m_service->renderFrames(request);
        // A pass without pixels counts as a failure too. An empty verdict message falls back to a
        // generic reason.
        if (result.verdict.status != VetVerdict::Status::passed || !result.pixels) {
            log->debug("No thumbnail of {}: {}", file.string(),
                       result.verdict.message.empty() ? "the shader did not draw" : result.verdict.message);
            return std::nullopt;
        }
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        // A null image means QImage could not allocate its buffer.
        if (image.isNull())
            return std::nullopt;
        // The read-back pixels are taken as tightly packed 4-byte rows. A width of 64 copies 256
        // bytes into each scan line.
        const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
        for (int y = 0; y < height; ++y)
            std::memcpy(image.scanLine(y), result.pixels->data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
        return image;
    } catch (const std::exception& exception) {
        log->debug("No thumbnail of {}: {}", file.string(), exception.what());
        return std::nullopt;
    }
}

}  // namespace kel::shaders

/*
 * Derives the texts a slot tile and its accessibility interface show from one LibrarySlotView: the
 * video duration badge, the NDI or OMT status tooltip, and the accessible name and description.
 * Each function reads only the view it is given. accessibleSlotDescription reuses
 * tileDurationText, so the spoken duration always matches the badge.
 */
#include "library/ui/LibrarySlotView.h"

#include "library/DurationLabel.h"

namespace kel::library {

namespace {
// The rate handed to durationLabel when a video slot has a duration but no frame rate; the
// duration itself still comes from the slot.
constexpr float kAssumedFrameRate = 30.0f;
}  // namespace

std::optional<QString> tileDurationText(const LibrarySlotView& view)
{
    // An empty slot gives no kind, which compares unequal to video, so empty slots also get no
    // duration text.
    if (view.kind() != rendering::MediaKind::video || !view.slot.videoDuration)
        return std::nullopt;
    return QString::fromStdString(
        durationLabel(view.slot.videoFrameRate.value_or(kAssumedFrameRate), *view.slot.videoDuration));
}

std::optional<QString> statusTooltip(const LibrarySlotView& view)
{
    // An empty slot is read as an image here, so it falls into the no-tooltip case with the other
    // non-stream kinds.
    switch (view.kind().value_or(rendering::MediaKind::image)) {
    case rendering::MediaKind::ndi:
        // The runtime is checked before the source flag, so a missing runtime is reported whatever
        // the source flag says.
        if (!view.ndiRuntimeAvailable)
            return QStringLiteral("NDI runtime unavailable");
        return view.ndiSourceAvailable ? QStringLiteral("NDI source available") : QStringLiteral("NDI source unavailable");
    case rendering::MediaKind::omt:
        if (!view.omtRuntimeAvailable)
            return QStringLiteral("OMT runtime unavailable");
        return view.omtSourceAvailable ? QStringLiteral("OMT source available") : QStringLiteral("OMT source unavailable");
    case rendering::MediaKind::image:
    case rendering::MediaKind::video:
    case rendering::MediaKind::shader:
        break;
    }
    return std::nullopt;
}

QString accessibleSlotName(const LibrarySlotView& view)
{
    return QStringLiteral("Slot %1").arg(view.slot.index);
}

QString accessibleSlotDescription(const LibrarySlotView& view)
{
    const auto availability = [](bool available) {
        return available ? QStringLiteral("Available") : QStringLiteral("Unavailable");
    };
    // Empty slots are answered before the switch, so the switch can dereference the kind.
    if (!view.kind())
        return QStringLiteral("Empty");
    switch (*view.kind()) {
    case rendering::MediaKind::image:
        return QStringLiteral("Image");
    case rendering::MediaKind::video:
        if (const auto duration = tileDurationText(view))
            return QStringLiteral("Video, ") + *duration;
        return QStringLiteral("Video");
    case rendering::MediaKind::shader:
        return QStringLiteral("Shader");
    case rendering::MediaKind::ndi:
        return QStringLiteral("NDI source, ") + availability(view.ndiSourceAvailable);
    case rendering::MediaKind::omt:
        return QStringLiteral("OMT source, ") + availability(view.omtSourceAvailable);
    }
    return QStringLiteral("Empty");
}

}  // namespace kel::library

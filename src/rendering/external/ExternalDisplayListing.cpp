/*
 * Turns the windowing system's screen list into display snapshots, then into the sorted list of
 * external displays. Snapshots keep the system's order and drop placeholders and identifier
 * clashes; descriptors keep only non-built-in snapshots, ordered by a case-insensitive locale
 * collation of their labels.
 */
#include "rendering/external/ExternalDisplayListing.h"

#include "platform/Log.h"
#include "rendering/external/DisplayIdentifier.h"

#include <QCollator>
#include <QString>

#include <algorithm>
#include <cmath>
#include <set>

namespace kel::rendering {

namespace {

const std::shared_ptr<spdlog::logger>& log()
{
    static const auto logger = kel::logger("ExternalOutput");
    return logger;
}

bool startsWithIgnoringCase(const std::string& text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::int64_t pixels(int logical, double ratio)
{
    // A logical width of 1281 at ratio 1.5 gives 1921.5, which rounds to 1922; a non-finite
    // product gives 0, and the clamp keeps the cast defined.
    const double value = std::round(static_cast<double>(logical) * ratio);  // halves away from zero
    if (!std::isfinite(value))
        return 0;
    return static_cast<std::int64_t>(std::clamp(value, -9.0e18, 9.0e18));
}

}  // namespace

std::vector<ExternalDisplaySnapshot> externalDisplaySnapshots(const std::vector<ScreenDescription>& screens)
{
    std::vector<ExternalDisplaySnapshot> snapshots;
    std::set<std::uint32_t> seen;
    for (const ScreenDescription& screen : screens) {
        // A nameless screen is still listed when it has a positive size; only one that is nameless
        // and lacks a size is skipped.
        if (screen.name.empty() && (screen.logicalWidth <= 0 || screen.logicalHeight <= 0))
            continue;  // the placeholder Qt keeps while no monitor is connected
        const std::uint32_t id = displayIdentifier(screen);
        // Duplicates are found by identifier, not by name: the first screen with an identifier is
        // kept and later ones are only logged.
        if (!seen.insert(id).second) {
            log()->warn("Screen \"{}\" has the same display identifier {} as an earlier screen; it is not listed",
                        screen.name, id);
            continue;
        }
        ExternalDisplaySnapshot snapshot;
        snapshot.id = id;
        snapshot.name = screen.model.empty() ? screen.name : screen.model;
        // Built-in detection is a case-insensitive connector-prefix test, so "edp-1" matches too.
        snapshot.isBuiltIn = startsWithIgnoringCase(screen.name, "eDP") ||
                             startsWithIgnoringCase(screen.name, "LVDS") || startsWithIgnoringCase(screen.name, "DSI");
        snapshot.pixelWidth = pixels(screen.logicalWidth, screen.devicePixelRatio);
        snapshot.pixelHeight = pixels(screen.logicalHeight, screen.devicePixelRatio);
        snapshots.push_back(std::move(snapshot));
    }
    return snapshots;
}

std::vector<ExternalDisplayDescriptor> externalDisplayDescriptors(const std::vector<ExternalDisplaySnapshot>& snapshots)
{
    std::vector<ExternalDisplayDescriptor> descriptors;
    for (const ExternalDisplaySnapshot& s : snapshots)
        if (!s.isBuiltIn)
            descriptors.push_back({s.id, s.name, s.pixelWidth, s.pixelHeight});
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // stable_sort keeps screens with equal labels in system order; the collator compares by the
    // current locale.
    std::stable_sort(descriptors.begin(), descriptors.end(),
                     [&collator](const ExternalDisplayDescriptor& a, const ExternalDisplayDescriptor& b) {
                         return collator.compare(QString::fromStdString(a.displayLabel()),
                                                 QString::fromStdString(b.displayLabel())) < 0;
                     });
    return descriptors;
}

}  // namespace kel::rendering

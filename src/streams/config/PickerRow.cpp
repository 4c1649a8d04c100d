/*
 * Builds the picker rows for the NDI and OMT windows the same way: copy the discovered list, add
 * the chosen source when it is missing, normalise, then label each row, marking the ones discovery
 * did not list. Membership is always checked against the list as given, not the normalised one.
 */
#include "streams/config/PickerRow.h"

#include "streams/model/SourceNormalization.h"

#include <algorithm>

namespace kel::streams {

namespace {

constexpr const char* kUnavailableSuffix = " (Unavailable)";

}  // namespace

std::vector<PickerRow> ndiPickerRows(const std::vector<NDISourceDescriptor>& listed,
                                     const std::optional<std::string>& selected)
{
    // A linear search by name over the discovered list, so the entry added for the choice below is
    // never counted as listed.
    const auto isListed = [&](const std::string& name) {
        return std::any_of(listed.begin(), listed.end(),
                           [&](const NDISourceDescriptor& d) { return d.sourceName == name; });
    };
    std::vector<NDISourceDescriptor> sources = listed;
    if (selected && !isListed(*selected))
        sources.push_back({*selected, std::nullopt});
    std::vector<PickerRow> rows;
    // Rows follow the order normalizeNDISources returns, not discovery's order.
    for (auto& source : normalizeNDISources(std::move(sources))) {
        std::string text = source.sourceName;
        // E.g. a chosen "Cam 3" that discovery lacks becomes key "Cam 3", text "Cam 3
        // (Unavailable)".
        if (!isListed(source.sourceName))
            text += kUnavailableSuffix;
        rows.push_back({std::move(source.sourceName), std::move(text)});
    }
    return rows;
}

std::vector<PickerRow> omtPickerRows(const std::vector<OMTSourceDescriptor>& listed,
                                     const std::optional<std::string>& selectedAddress)
{
    // OMT rows are matched by address, not by the name shown.
    const auto isListed = [&](const std::string& address) {
        return std::any_of(listed.begin(), listed.end(),
                           [&](const OMTSourceDescriptor& d) { return d.address == address; });
    };
    std::vector<OMTSourceDescriptor> sources = listed;
    if (selectedAddress && !isListed(*selectedAddress))
        sources.push_back({*selectedAddress, omtDisplayName(*selectedAddress)});
    std::vector<PickerRow> rows;
    for (auto& source : normalizeOMTSources(std::move(sources))) {
        std::string text = source.sourceName;
        if (!isListed(source.address))
            text += kUnavailableSuffix;
        // The key is the address and the text the source name, so two sources shown under one name
        // still carry different keys.
        rows.push_back({std::move(source.address), std::move(text)});
    }
    return rows;
}

}  // namespace kel::streams

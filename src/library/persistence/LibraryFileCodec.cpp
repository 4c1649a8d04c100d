/*
 * Converts between the library file's JSON text and slot records. Decoding parses the whole text,
 * requires a top-level array, and passes each element through decodeRecord, silently skipping any
 * element that fails a check. Encoding writes the records back as an array of objects whose keys
 * come out in a fixed order. Thumbnail bytes travel as Base64 text in both directions.
 */
#include "library/persistence/LibraryFileCodec.h"

#include "platform/Base64.h"
#include "platform/JsonIntegral.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>

namespace kel::library {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr const char* kIndex = "index";
constexpr const char* kPath = "path";
constexpr const char* kKind = "kind";
constexpr const char* kThumbnail = "thumbnailPNGData";
constexpr const char* kNdiSourceName = "ndiSourceName";
constexpr const char* kOmtSourceAddress = "omtSourceAddress";

// Absent and null read as none; a string as itself; anything else fails the
// element (the outer optional).
std::optional<std::optional<std::string>> optionalString(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::optional<std::string>();
    // The outer none means a wrong type and drops the element; the inner none means absent or
    // null. Example: "ndiSourceName": 5 drops the whole record, while "ndiSourceName": null keeps
    // it without a name.
    if (!found->is_string())
        return std::nullopt;
    return std::optional<std::string>(found->get<std::string>());
}

std::optional<PersistedSlotRecord> decodeRecord(const Json& element)
{
    if (!element.is_object())
        return std::nullopt;
    const auto index = element.find(kIndex);
    const auto path = element.find(kPath);
    const auto kind = element.find(kKind);
    // All three required keys must exist, and path and kind must be strings; the type of index is
    // left to jsonIntegral below.
    if (index == element.end() || path == element.end() || kind == element.end() || !path->is_string() ||
        !kind->is_string())
        return std::nullopt;

    PersistedSlotRecord record;
    const auto number = jsonIntegral(*index);
    const auto mediaKind = rendering::mediaKindFromRawString(kind->get_ref<const std::string&>());
    if (!number || !mediaKind)
        return std::nullopt;
    record.index = *number;
    record.path = path->get<std::string>();
    record.kind = *mediaKind;

    const auto thumbnail = optionalString(element, kThumbnail);
    const auto ndiName = optionalString(element, kNdiSourceName);
    const auto omtAddress = optionalString(element, kOmtSourceAddress);
    // A single optional key of the wrong type drops the whole element, not just that field.
    if (!thumbnail || !ndiName || !omtAddress)
        return std::nullopt;
    if (*thumbnail) {
        // Base64 that does not decode drops the whole element rather than keeping the slot without
        // its thumbnail.
        record.thumbnailPNGData = decodeBase64(**thumbnail);
        if (!record.thumbnailPNGData)
            return std::nullopt;
    }
    record.ndiSourceName = *ndiName;
    record.omtSourceAddress = *omtAddress;
    return record;
}

}  // namespace

Result<std::vector<PersistedSlotRecord>> decodeLibraryFile(std::string_view text)
{
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::exception& error) {
        // Every exception of the JSON library, a number too large for a
        // double (1e400) included, is a damaged file, never a crash.
        return Error{error.what()};
    }
    if (!document.is_array())
        return Error{std::string("the top level is ") + document.type_name() + ", not an array"};

    std::vector<PersistedSlotRecord> records;
    // Reserves room for every element; dropped ones only leave capacity unused.
    records.reserve(document.size());
    for (const auto& element : document) {
        if (auto record = decodeRecord(element))
            records.push_back(std::move(*record));
    }
    return records;
}

std::string encodeLibraryFile(const std::vector<PersistedSlotRecord>& records)
{
    // The ordered JSON type writes keys in the order they are set, so each object starts with
    // index, path and kind; decoding needs no order and uses the plain type.
    OrderedJson array = OrderedJson::array();
    for (const auto& record : records) {
        OrderedJson object;
        object[kIndex] = record.index;
        object[kPath] = record.path;
        object[kKind] = std::string(rendering::rawString(record.kind));
        if (record.thumbnailPNGData)
            object[kThumbnail] = encodeBase64(*record.thumbnailPNGData);
        if (record.ndiSourceName)
            object[kNdiSourceName] = *record.ndiSourceName;
        if (record.omtSourceAddress)
            object[kOmtSourceAddress] = *record.omtSourceAddress;
        array.push_back(std::move(object));
    }
    // Indent -1 gives compact single-line output; the replace handler keeps dump from throwing on
    // bad UTF-8.
    return array.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace kel::library

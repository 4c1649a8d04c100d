/*
 * Converts the persisted control snapshot to and from JSON text. Decoding parses the text, then
 * checks the root, the master channels (or the older master intensity) and each element of
 * "layers" in turn, and stops at the first error. Each error names where it occurred as a path
 * built from JSON-quoted keys and array indexes. Encoding writes the master channels and the
 * layers into an ordered_json, so the keys come out in the order they are inserted.
 */
#include "control/ControlStateCodec.h"

#include "platform/JsonIntegral.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace kel::control {
namespace {

using Json = nlohmann::ordered_json;
using Channels = std::map<std::int64_t, std::uint16_t>;

constexpr const char* kMasterChannelValues = "masterChannelValues";
constexpr const char* kMasterIntensity = "masterIntensity";
constexpr const char* kLayers = "layers";
constexpr const char* kLayerID = "layerID";
constexpr const char* kChannelValues = "channelValues";

// The key is quoted as a JSON string, with invalid UTF-8 replaced rather than throwing, so key 1
// reads as "1" in a path such as "masterChannelValues"."1".
std::string asJsonString(std::string_view key)
{
    return Json(std::string(key)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Objects and arrays are named by their kind so that messages stay short; a scalar is dumped as
// JSON, so a string shows with its quotes.
std::string shown(const Json& value)
{
    if (value.is_object())
        return "an object";
    if (value.is_array())
        return "an array";
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// [+-]?[0-9]+ within the 64-bit range; leading zeros allowed, no blanks.
std::optional<std::int64_t> channelNumber(std::string_view key)
{
    // The sign is removed only for the digit check. For example, "+007" passes as "007" and parses
    // to 7; "-" alone leaves no digits; twenty nines pass the check, but from_chars reports out of
    // range, giving nullopt.
    std::string_view digits = key;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    // key cannot be empty here, because digits were checked to be non-empty.
    if (key.front() == '+')
        key.remove_prefix(1);  // from_chars takes a minus sign but no plus sign
    std::int64_t number = 0;
    const auto result = std::from_chars(key.data(), key.data() + key.size(), number);
    if (result.ec != std::errc() || result.ptr != key.data() + key.size())
        return std::nullopt;
    return number;
}

// jsonIntegral is tried first; when it gives nothing or a value outside the range, the double test
// picks the message, e.g. 2.5 is "not a whole number" and 70000 is "outside 0–65535".
Result<std::int64_t> integerInRange(const Json& value, const std::string& where, std::int64_t low, std::int64_t high)
{
    if (!value.is_number())
        return Error{where + " = " + shown(value) + " is not a number"};
    const auto number = jsonIntegral(value);
    if (number && *number >= low && *number <= high)
        return *number;
    if (const double real = value.get<double>(); std::trunc(real) != real)
        return Error{where + " = " + shown(value) + " is not a whole number"};
    return Error{where + " = " + shown(value) + " is outside " + std::to_string(low) + "–" + std::to_string(high)};
}

Result<Channels> decodeChannels(const Json& object, const std::string& where)
{
    if (!object.is_object())
        return Error{where + " is not an object"};
    Channels channels;
    for (const auto& [key, value] : object.items()) {
        const auto number = channelNumber(key);
        if (!number)
            return Error{where + "." + asJsonString(key) + " is not a channel number"};
        auto channelValue = integerInRange(value, where + "." + asJsonString(key), 0, 65535);
        if (!channelValue)
            return channelValue.error();
        // The cast cannot truncate, because the value was checked against 0–65535. Keys such as
        // "01" and "1" name the same channel, and the later one replaces the earlier.
        channels.insert_or_assign(*number, static_cast<std::uint16_t>(channelValue.value()));
    }
    return channels;
}

// A null value counts as missing, so "channelValues": null gives a layer with no channels.
bool absentOrNull(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null();
}

Result<Channels> decodeMaster(const Json& root)
{
    // "masterChannelValues" wins when both keys are there; with neither, the master is channel 1
    // at 0.
    if (!absentOrNull(root, kMasterChannelValues))
        return decodeChannels(root.at(kMasterChannelValues), asJsonString(kMasterChannelValues));
    // Files of older versions kept only the master intensity, in 8 bits.
    if (absentOrNull(root, kMasterIntensity))
        return Channels{{1, 0}};
    // The 8-bit intensity is stored unscaled as channel 1, e.g. 200 stays 200 rather than being
    // widened to 16 bits.
    auto intensity = integerInRange(root.at(kMasterIntensity), asJsonString(kMasterIntensity), 0, 255);
    if (!intensity)
        return intensity.error();
    return Channels{{1, static_cast<std::uint16_t>(intensity.value())}};
}

Result<PersistedControlSnapshot::Layer> decodeLayer(const Json& element, const std::string& where)
{
    if (!element.is_object())
        return Error{where + " is not an object"};
    const auto id = element.find(kLayerID);
    if (id == element.end())
        return Error{where + "." + asJsonString(kLayerID) + " is missing"};
    // The ID must be integral but is not range-checked here; it is kept as given.
    const auto layerID = jsonIntegral(*id);
    if (!layerID)
        return Error{where + "." + asJsonString(kLayerID) + " = " + shown(*id) + " is not an integer"};
    PersistedControlSnapshot::Layer layer{*layerID, {}};
    if (!absentOrNull(element, kChannelValues)) {
        auto channels = decodeChannels(element.at(kChannelValues), where + "." + asJsonString(kChannelValues));
        if (!channels)
            return channels.error();
        layer.channelValues = std::move(channels.value());
    }
    return layer;
}

std::string describeJsonError(const Json::exception& error)
{
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    std::string text = error.what();
    // The text is cut only when it starts with "[json.exception." and contains "] "; any other
    // message is returned whole.
    if (const auto end = text.find("] "); text.rfind("[json.exception.", 0) == 0 && end != std::string::npos)
        text.erase(0, end + 2);
    return text;
}

// std::map orders the keys numerically, so {10, 2} is written as "2" then "10"; a negative channel
// keeps its minus sign, which channelNumber accepts on reading.
Json encodeChannels(const Channels& channels)
{
    Json object = Json::object();
    for (const auto& [channel, value] : channels)
        object[std::to_string(channel)] = value;
    return object;
}

Result<PersistedControlSnapshot> decodeParsed(const Json& root)
{
    if (!root.is_object())
        return Error{"the top level is " + shown(root) + ", not an object"};

    PersistedControlSnapshot snapshot;
    auto master = decodeMaster(root);
    if (!master)
        return master.error();
    snapshot.masterChannelValues = std::move(master.value());

    const auto layers = root.find(kLayers);
    if (layers == root.end())
        return Error{asJsonString(kLayers) + " is missing"};
    if (!layers->is_array())
        return Error{asJsonString(kLayers) + " = " + shown(*layers) + " is not an array"};
    // Each element's path carries its index, e.g. "layers"[3], so an error names the failing
    // layer.
    for (std::size_t i = 0; i < layers->size(); ++i) {
        auto layer = decodeLayer((*layers)[i], asJsonString(kLayers) + "[" + std::to_string(i) + "]");
        if (!layer)
            return layer.error();
        snapshot.layers.push_back(std::move(layer.value()));
    }
    return snapshot;
}

}  // namespace

Result<PersistedControlSnapshot> decodeControlState(std::string_view text)
{
    // Any exception of the JSON library is a file we cannot read: the parser
    // throws out_of_range, not parse_error, for a number beyond a double
    // (1e400), and nothing may escape to the caller at launch.
    Json root;
    // Separate try blocks give only parse failures the "not JSON:" prefix; a throw from a JSON
    // accessor during decoding keeps its own text.
    try {
        root = Json::parse(text);
    } catch (const Json::exception& error) {
        return Error{"not JSON: " + describeJsonError(error)};
    }
    try {
        return decodeParsed(root);
    } catch (const Json::exception& error) {
        return Error{describeJsonError(error)};
    }
}

// Both "masterChannelValues" and "layers" are always written, even when empty, so the output meets
// decoding's requirement that "layers" be present.
std::string encodeControlState(const PersistedControlSnapshot& snapshot)
{
    Json root = Json::object();
    root[kMasterChannelValues] = encodeChannels(snapshot.masterChannelValues);
    Json layers = Json::array();
    for (const auto& layer : snapshot.layers) {
        Json entry = Json::object();
        entry[kLayerID] = layer.layerID;
        entry[kChannelValues] = encodeChannels(layer.channelValues);
        layers.push_back(std::move(entry));
    }
    root[kLayers] = std::move(layers);
    // dump() without an indent gives compact single-line text.
    return root.dump();
}

}  // namespace kel::control

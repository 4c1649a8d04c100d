/*
 * Keeps preferences as one ordered JSON object in memory and converts DefaultsValue to and from
 * JSON, with data wrapped as {"$data": Base64}. The constructor records a damaged file instead of
 * failing: a corrupt file is moved aside at once, and an unreadable one only before the first
 * write. Saves run through RetriedSave, whose callback is write(). write() first moves any damaged
 * file aside, then writes the whole object through links.
 */
#include "platform/JsonUserDefaults.h"

#include "platform/AtomicFile.h"
#include "platform/Base64.h"
#include "platform/CorruptFileName.h"
#include "platform/Log.h"
#include "platform/ReadWholeFile.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace kel {
namespace {

const auto kDefaultsLog = logger("UserDefaults");
constexpr const char* kDataKey = "$data";

using Json = nlohmann::ordered_json;

// Null has no counterpart in a defaults store: it reads as absent, and inside
// arrays and dictionaries its entries are left out.
std::optional<DefaultsValue> fromJson(const Json& json)
{
    switch (json.type()) {
    case Json::value_t::boolean:
        return DefaultsValue(json.get<bool>());
    case Json::value_t::number_integer:
        return DefaultsValue(json.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto value = json.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return DefaultsValue(static_cast<double>(value));  // too big for an integer: keep its size
        return DefaultsValue(static_cast<std::int64_t>(value));
    }
    case Json::value_t::number_float:
        return DefaultsValue(json.get<double>());
    case Json::value_t::string:
        return DefaultsValue(json.get<std::string>());
    case Json::value_t::array: {
        DefaultsValue::Array array;
        for (const auto& element : json)
            if (auto value = fromJson(element))
                array.push_back(std::move(*value));
        return DefaultsValue(std::move(array));
    }
    case Json::value_t::object: {
        // Only a one-key object whose "$data" string decodes reads as data; with bad Base64 or
        // another key beside it, the object reads as a dictionary holding that string.
        if (json.size() == 1 && json.contains(kDataKey) && json[kDataKey].is_string())
            if (auto bytes = decodeBase64(json[kDataKey].get_ref<const std::string&>()))
                return DefaultsValue(std::move(*bytes));
        // Dictionary is a std::map, so nested keys come back sorted and a nested object is
        // rewritten in key order, unlike the top level.
        DefaultsValue::Dictionary dictionary;
        for (const auto& [key, element] : json.items())
            if (auto value = fromJson(element))
                dictionary.insert_or_assign(key, std::move(*value));
        return DefaultsValue(std::move(dictionary));
    }
    default:
        return std::nullopt;
    }
}

Json toJson(const DefaultsValue& value)
{
    switch (value.kind()) {
    case DefaultsValue::Kind::boolean:
        return value.as<bool>();
    case DefaultsValue::Kind::integer:
        return value.as<std::int64_t>();
    case DefaultsValue::Kind::real:
        return value.as<double>();  // written with a fraction ("1.0"), so it reads back as a real
    case DefaultsValue::Kind::string:
        return value.as<std::string>();
    case DefaultsValue::Kind::data:
        return Json::object({{kDataKey, encodeBase64(value.as<DefaultsValue::Data>())}});
    case DefaultsValue::Kind::array: {
        Json array = Json::array();
        for (const auto& element : value.as<DefaultsValue::Array>())
            array.push_back(toJson(element));
        return array;
    }
    case DefaultsValue::Kind::dictionary: {
        Json object = Json::object();
        for (const auto& [key, element] : value.as<DefaultsValue::Dictionary>())
            object[key] = toJson(element);
        return object;
    }
    }
    // Reached only for a Kind outside the enumerators; the JSON null it gives reads back as
    // absent.
    return nullptr;
}

}  // namespace

// The top-level object; ordered_json keeps keys in first-stored order, and storing a key again
// keeps its place.
struct JsonUserDefaults::Root {
    Json json = Json::object();
};

// m_retried is declared after m_file, m_root and m_damaged, so everything write() uses exists
// before its callback does and outlives the flush in the destructor.
JsonUserDefaults::JsonUserDefaults(std::filesystem::path file, MainTimer* retryTimer)
    : m_file(std::move(file))
    , m_root(std::make_unique<Root>())
    , m_retried(retryTimer, kDefaultsLog, "preferences", [this] { return write(); })
{
    auto read = readRegularFile(m_file);
    if (!read) {
        kDefaultsLog->error("Could not read preferences: {}; starting with defaults", read.error().message);
        m_damaged = Damage::unreadable;
        return;
    }
    // No file gives a fresh store, unless leadsNowhereYet holds; that case counts as unreadable,
    // so whatever later appears there is moved aside before the first write.
    if (!read.value()) {
        if (leadsNowhereYet(m_file))
            m_damaged = Damage::unreadable;
        return;
    }
    // Parsing without exceptions yields a discarded value on bad JSON, which fails is_object()
    // just as an array or a number does.
    Json parsed = Json::parse(*read.value(), nullptr, false);
    if (parsed.is_object()) {
        m_root->json = std::move(parsed);
        return;
    }
    m_damaged = Damage::corrupt;
    // If this move fails, m_damaged stays corrupt and each write() retries the move before
    // writing.
    if (auto moved = moveDamagedFileAside(); !moved)
        kDefaultsLog->error("Preferences file {} is not a JSON object and could not be moved aside ({}); "
                            "starting with defaults",
                            m_file.string(), moved.error().message);
}

// Before a write: the file that was damaged at start goes aside first, so the
// write cannot destroy it; while it cannot, the write fails with it.
Result<void> JsonUserDefaults::moveDamagedFileAside()
{
    if (m_damaged == Damage::none)
        return {};
    const auto now = std::chrono::system_clock::now();
    // Cleared only once a write lands (see write()): until then, whatever
    // appears at the file is moved aside first.
    if (m_damaged == Damage::unreadable)
        return moveUnreadableAside(m_file, now, *kDefaultsLog, "preferences");
    // Unlike the unreadable case, the corrupt mark is cleared as soon as the move succeeds or
    // finds nothing.
    auto moved = moveStoreFileAside(m_file, "corrupt", now);
    if (!moved)
        return Error{"could not move the corrupt preferences file aside: " + moved.error().message};
    if (*moved)
        kDefaultsLog->error("Preferences file {} is not a JSON object; moved it to {} and started with defaults",
                            m_file.string(), (*moved)->string());
    m_damaged = Damage::none;
    return {};
}

JsonUserDefaults::~JsonUserDefaults()
{
    // Writes any failed save while the members are still alive.
    m_retried.flush();
}

std::optional<DefaultsValue> JsonUserDefaults::object(const std::string& key) const
{
    const auto it = m_root->json.find(key);
    if (it == m_root->json.end())
        return std::nullopt;
    // A stored JSON null reads as absent here.
    return fromJson(*it);
}

void JsonUserDefaults::storeValue(const std::string& key, DefaultsValue value)
{
    m_root->json[key] = toJson(value);
}

bool JsonUserDefaults::removeValue(const std::string& key)
{
    // True only when the key was present.
    return m_root->json.erase(key) > 0;
}

void JsonUserDefaults::save()
{
    m_retried.save();
}

Result<void> JsonUserDefaults::write()
{
    if (auto moved = moveDamagedFileAside(); !moved)
        return moved;
    // Invalid UTF-8 in a stored string must not make the save throw.
    const std::string text = m_root->json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    auto written = writeFileThroughLinks(m_file, text);
    // For an unreadable file, only this line clears the damage; a failed write leaves it set, so
    // the next attempt moves aside whatever appeared at the path.
    if (written)
        m_damaged = Damage::none;
    return written;
}

}  // namespace kel

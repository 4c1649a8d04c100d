/*
 * Builds the application's settings from the user defaults. Each key is read by a tolerant reader
 * that falls back to a default or repairs the stored value, and is wrapped in a Preference
 * together with a store function that writes in the stored format. Ranged integers also get a
 * clamp. The macros turn a member name into its key string, so name and key cannot differ. After
 * every setting is made, the constructor writes them all back so that defaults and repairs reach
 * the store.
 */
#include "preferences/AppPreferences.h"

#include "platform/UserDefaults.h"

#include <algorithm>
#include <limits>
#include <string>

namespace kel::preferences {
namespace {

using remote::DMXPersonality;
using remote::SACNMode;
using rendering::OutputScalingMode;
using DisplayID = std::optional<std::uint32_t>;

// A Boolean, or a number equal to 0 or 1; any other value gives the default.
bool readBoolean(const UserDefaults& defaults, const std::string& key, bool fallback)
{
    const auto value = defaults.object(key);
    if (!value)
        return fallback;
    switch (value->kind()) {
    case DefaultsValue::Kind::boolean:
        return value->as<bool>();
    case DefaultsValue::Kind::integer: {
        const auto number = value->as<std::int64_t>();
        // Example: integer 1 gives true, 0 gives false, and 2 gives the fallback. For reals, 0.5
        // likewise gives the fallback.
        return number == 0 || number == 1 ? number == 1 : fallback;
    }
    case DefaultsValue::Kind::real: {
        const double number = value->as<double>();
        return number == 0.0 || number == 1.0 ? number == 1.0 : fallback;
    }
    default:
        return fallback;
    }
}

// Absent → none; otherwise the integer reading when it fits 32 unsigned bits.
// The stored -1 for "none" lands outside and reads as none.
DisplayID readDisplayID(const UserDefaults& defaults, const std::string& key)
{
    if (!defaults.contains(key))
        return std::nullopt;
    const std::int64_t number = defaults.integer(key);
    // Example: a stored 4294967296 exceeds the 32-bit maximum and reads as none, as does the
    // stored -1.
    if (number < 0 || number > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

// The default only when absent: a present but unreadable value reads as 0
// and is clamped up to the lower bound.
int readRangedInteger(const UserDefaults& defaults, const std::string& key, int fallback, int low, int high)
{
    if (!defaults.contains(key))
        return fallback;
    // The clamp works in 64 bits before narrowing, so a huge stored value cannot wrap. Example:
    // canvasWidth 50000 becomes 8192 and sacnStartAddress 0 becomes 1.
    return static_cast<int>(std::clamp<std::int64_t>(defaults.integer(key), low, high));
}

template <typename Enum, typename FromRaw>
Enum readEnum(const UserDefaults& defaults, const std::string& key, Enum fallback, FromRaw fromRaw)
{
    const auto text = defaults.string(key);
    if (!text)
        return fallback;
    // An absent or non-string value, or a raw string that fromRaw does not recognise, yields the
    // fallback.
    return fromRaw(*text).value_or(fallback);
}

template <typename T>
typename Preference<T>::Store storeIn(UserDefaults& defaults)
{
    // Captures the defaults by reference, so the store must outlive every Preference. The if
    // constexpr branches choose the stored form: an optional display ID becomes an int64 with -1
    // for none, an enum becomes its raw string, and anything else is written as is.
    return [&defaults](const std::string& key, const T& value) {
        if constexpr (std::is_same_v<T, DisplayID>)
            defaults.set(key, value ? static_cast<std::int64_t>(*value) : std::int64_t{-1});
        else if constexpr (std::is_enum_v<T>)
            defaults.set(key, std::string(rawString(value)));  // found by argument lookup
        else
            defaults.set(key, value);
    };
}

std::function<int(const int&)> clampTo(int low, int high)
{
    // The bounds are copied into the lambda. The Preference applies the clamp after an assignment
    // and reassigns whenever the result differs.
    return [low, high](const int& value) { return std::clamp(value, low, high); };
}

}  // namespace

// Each setting reads its key as it is made, so the keys are read in order.
#define KEL_BOOLEAN(name, fallback) name(#name, objectChanged, readBoolean(defaults, #name, fallback), storeIn<bool>(defaults))
// Used for integer settings: the same bounds both repair the value read at launch and clamp later
// assignments.
#define KEL_RANGED(name, fallback, low, high)                                                                      \
    name(#name, objectChanged, readRangedInteger(defaults, #name, fallback, low, high), storeIn<int>(defaults),    \
         clampTo(low, high))

// Members are initialized in their declaration order, with m_defaults first, which the initializer
// list follows. Reordering the header would change the order in which keys are read.
AppPreferences::AppPreferences(UserDefaults& defaults)
    : m_defaults(defaults)
    , KEL_BOOLEAN(showStatistics, false)
    , KEL_BOOLEAN(retainStateOnRelaunch, false)
    , KEL_BOOLEAN(alternateZeroMode, true)
    , KEL_BOOLEAN(showOutputWindow, true)
    , KEL_BOOLEAN(outputWindowAlwaysOnTop, false)
    , KEL_BOOLEAN(outputWindowPreserveAspect, false)
    , preferredExternalDisplayID("preferredExternalDisplayID", objectChanged,
                                 readDisplayID(defaults, "preferredExternalDisplayID"), storeIn<DisplayID>(defaults))
    , KEL_BOOLEAN(useExternalDisplayNativeResolution, false)
    , KEL_BOOLEAN(sacnEnabled, true)
    , sacnMode("sacnMode", objectChanged,
               readEnum(defaults, "sacnMode", SACNMode::singleUniverse, remote::sacnModeFromRawString),
               storeIn<SACNMode>(defaults))
    , KEL_RANGED(sacnStartUniverse, 1, kSacnStartUniverseMin, kSacnStartUniverseMax)
    , KEL_RANGED(sacnStartAddress, 1, kSacnStartAddressMin, kSacnStartAddressMax)
    , KEL_BOOLEAN(sacnSmoothing, false)
    , dmxPersonality("dmxPersonality", objectChanged,
                     readEnum(defaults, "dmxPersonality", DMXPersonality::standard8bit,
                              remote::dmxPersonalityFromRawString),
                     storeIn<DMXPersonality>(defaults))
    , KEL_RANGED(canvasWidth, 1920, kCanvasSideMin, kCanvasSideMax)
    , KEL_RANGED(canvasHeight, 1080, kCanvasSideMin, kCanvasSideMax)
    , outputScalingMode("outputScalingMode", objectChanged,
                        readEnum(defaults, "outputScalingMode", OutputScalingMode::stretch,
                                 rendering::outputScalingModeFromRawString),
                        storeIn<OutputScalingMode>(defaults))
    , KEL_BOOLEAN(ndiOutputEnabled, false)
    , KEL_BOOLEAN(omtOutputEnabled, false)
{
    // Runs only after all 19 settings exist, so every repaired or default value is written back
    // once.
    writeAll();
}

#undef KEL_BOOLEAN
#undef KEL_RANGED

void AppPreferences::writeAll()
{
    // The batch object spans all 19 stores and ends when writeAll returns.
    UserDefaults::Batch batch(m_defaults);
    showStatistics.storeCurrent();
    retainStateOnRelaunch.storeCurrent();
    alternateZeroMode.storeCurrent();
    showOutputWindow.storeCurrent();
    outputWindowAlwaysOnTop.storeCurrent();
    outputWindowPreserveAspect.storeCurrent();
    preferredExternalDisplayID.storeCurrent();
    useExternalDisplayNativeResolution.storeCurrent();
    sacnEnabled.storeCurrent();
    sacnMode.storeCurrent();
    sacnStartUniverse.storeCurrent();
    sacnStartAddress.storeCurrent();
    sacnSmoothing.storeCurrent();
    dmxPersonality.storeCurrent();
    canvasWidth.storeCurrent();
    canvasHeight.storeCurrent();
    outputScalingMode.storeCurrent();
    ndiOutputEnabled.storeCurrent();
    omtOutputEnabled.storeCurrent();
}

}  // namespace kel::preferences

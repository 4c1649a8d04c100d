#pragma once

#include "preferences/Preference.h"
#include "platform/Observable.h"
#include "remote/model/DMXPersonality.h"
#include "remote/model/SACNMode.h"
#include "rendering/model/OutputScalingMode.h"

#include <cstdint>
#include <optional>

namespace kel {
class UserDefaults;
}

namespace kel::preferences {

// The application's whole configuration: 19 settings, each a Preference named
// like its key in the user defaults. Construction reads every key once,
// repairing what it reads (defaults, raw strings, ranges), and writes all 19
// back in one batch, so that after every launch the store holds every key
// with a valid value. After that each setting stores its own key when it
// changes.
//
// Exactly one per process, made by the composition root; everyone else holds
// a reference. Main thread only. The store must outlive it.
class AppPreferences {
public:
    static constexpr int kSacnStartUniverseMin = 1, kSacnStartUniverseMax = 999;
    static constexpr int kSacnStartAddressMin = 1, kSacnStartAddressMax = 300;
    static constexpr int kCanvasSideMin = 16, kCanvasSideMax = 8192;

    explicit AppPreferences(UserDefaults& defaults);
    AppPreferences(const AppPreferences&) = delete;
    AppPreferences& operator=(const AppPreferences&) = delete;

private:
    // First: the settings below read from it while they are made.
    UserDefaults& m_defaults;

public:
    // Emitted at the start of every assignment of any setting, before the
    // setting holds its new value (views redraw from it).
    Signal<> objectChanged;

    // In the order of their keys in the store.
    Preference<bool> showStatistics;
    Preference<bool> retainStateOnRelaunch;
    Preference<bool> alternateZeroMode;
    Preference<bool> showOutputWindow;
    Preference<bool> outputWindowAlwaysOnTop;
    Preference<bool> outputWindowPreserveAspect;
    Preference<std::optional<std::uint32_t>> preferredExternalDisplayID;  // stored as -1 when none
    Preference<bool> useExternalDisplayNativeResolution;
    Preference<bool> sacnEnabled;
    Preference<remote::SACNMode> sacnMode;
    Preference<int> sacnStartUniverse;  // 1–999
    Preference<int> sacnStartAddress;   // 1–300
    Preference<bool> sacnSmoothing;
    Preference<remote::DMXPersonality> dmxPersonality;
    Preference<int> canvasWidth;   // 16–8192
    Preference<int> canvasHeight;  // 16–8192
    Preference<rendering::OutputScalingMode> outputScalingMode;
    Preference<bool> ndiOutputEnabled;
    Preference<bool> omtOutputEnabled;

    // Stores all 19 current values in key order, saved together.
    void writeAll();
};

}  // namespace kel::preferences

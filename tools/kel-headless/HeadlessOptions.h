#pragma once

#include "remote/model/CanonicalControlAddress.h"
#include "remote/model/DMXPersonality.h"
#include "remote/model/SACNMode.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace kel::tools {

extern const char* const kHeadlessUsage;

// The command line of kel-headless, checked.
struct HeadlessOptions {
    std::string bindAddress = "0.0.0.0";
    std::uint16_t port = 5568;
    int universe = 1;
    remote::SACNMode mode = remote::SACNMode::singleUniverse;
    int startAddress = 1;
    remote::DMXPersonality personality = remote::DMXPersonality::standard8bit;
    bool smoothing = false;
    bool alternateZero = true;
    int canvasWidth = 1920;
    int canvasHeight = 1080;
    // Slot number → file; a later --slot for the same number wins.
    std::map<int, std::filesystem::path> slots;
    // Channel → value, applied once after start as one batch; a later --set
    // of the same channel wins.
    std::map<remote::CanonicalControlAddress, std::uint16_t> sets;
    std::optional<std::filesystem::path> png;
    std::optional<std::filesystem::path> tapPng;
    bool retain = false;
    std::optional<std::filesystem::path> dataDir;
    std::optional<double> reportEverySeconds;
    // The stored NDI and OMT output switches.
    bool ndiOut = false;
    bool omtOut = false;
};

// The options, or the reason they are refused (for stderr; exit code 2).
std::variant<HeadlessOptions, std::string> parseHeadlessOptions(int argc, char** argv);

}  // namespace kel::tools

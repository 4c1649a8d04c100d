/*
 * Turns the kel-headless command line into HeadlessOptions, or into the text of the first problem
 * found, which the caller prints. Each option is matched in turn, and value options take the next
 * argument whatever it looks like. Numbers go through parseInteger with bounds from AppPreferences
 * or the library, names in --set go through channelNamed, and slot files are checked with
 * slotFileProblem and MediaAsset::fromFile. The options are checked as they are read, so a missing
 * or unusable file is reported here, before anything starts.
 */
#include "HeadlessOptions.h"

#include "preferences/AppPreferences.h"
#include "control/model/LayerChannel.h"
#include "control/model/LayerID.h"
#include "control/model/MasterChannel.h"
#include "library/LibrarySlot.h"
#include "rendering/model/MediaAsset.h"

#include "platform/Log.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace kel::tools {

// The ranges and defaults in this text are written out by hand. The parser takes its bounds from
// AppPreferences and kLibrarySlotCount, so a change to those needs this text changed too.
const char* const kHeadlessUsage =
    "usage: kel-headless [--bind ADDRESS] [--port P] [--universe U] [--mode single|multi]\n"
    "                    [--start-address A] [--personality 8standard|16intensity|16extended]\n"
    "                    [--smoothing] [--alternate-zero on|off] [--canvas WxH] [--slot N=FILE]...\n"
    "                    [--set NAME=VALUE]... [--png OUT.png] [--tap-png OUT.png] [--retain] [--data-dir DIR]\n"
    "                    [--report-every SECONDS] [--ndi-out on|off] [--omt-out on|off]\n"
    "\n"
    "  --bind ADDRESS        IPv4 address to listen on, default 0.0.0.0\n"
    "  --port P              UDP port, default 5568 (0 picks a free one)\n"
    "  --universe U          start universe 1-999, default 1\n"
    "  --mode single|multi   universe layout, default single\n"
    "  --start-address A     DMX start address 1-300 (single universe), default 1\n"
    "  --personality NAME    channel layout, default 8standard\n"
    "  --smoothing           smooth 16-bit channels\n"
    "  --alternate-zero on|off  0 means neutral on gains, scale, position, rotation, playback; default on\n"
    "  --canvas WxH          canvas size 16-8192 each, default 1920x1080\n"
    "  --slot N=FILE         put an image, video or shader file into library slot N (1-255)\n"
    "  --set NAME=VALUE      set a channel once after start, e.g. master.intensity=255 or\n"
    "                        l1.librarySelect=254 (VALUE 0-65535; names as printed)\n"
    "  --png OUT.png         write what the output shows, at most once a second and at exit\n"
    "  --tap-png OUT.png     write the canvas as the frame tap (network output) gets it,\n"
    "                        at most once a second while frames arrive and at exit\n"
    "  --retain              keep the control values in the data folder between runs\n"
    "  --data-dir DIR        data and configuration folder, made when missing (kept, its\n"
    "                        library restored and saved); default a temporary one\n"
    "  --report-every SECONDS  print the report periodically too (always on SIGINT/SIGTERM)\n"
    "  --ndi-out on|off      send the canvas as NDI (\"Kelvarin Server\"), default off\n"
    "  --omt-out on|off      send the canvas as OMT, default off\n";

namespace {

// The whole text must be one base-10 integer within low..high inclusive. With high 65535, "65536"
// fails, "12a" fails because rest stops at 'a', and "+5" fails because from_chars takes no plus
// sign. A number too big for long gives result_out_of_range, which also fails.
std::optional<long> parseInteger(const std::string& text, long low, long high)
{
    long value = 0;
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || rest != end || value < low || value > high)
        return std::nullopt;
    return value;
}

// "master.intensity", "l1.librarySelect": the names the tool prints.
std::optional<remote::CanonicalControlAddress> channelNamed(std::string_view name)
{
    // Master channels get layer 0 in their address. The match is exact and case-sensitive, and the
    // first name that matches wins.
    for (const auto channel : control::kMasterChannels) {
        if (name == "master." + std::string(control::caseName(channel)))
            return remote::CanonicalControlAddress{0, control::rawValue(channel)};
    }
    // Every layer is tried with every layer channel, joined by ".", so the names accepted are
    // exactly the prefixed case names.
    for (const auto layer : control::kLayerIDs) {
        for (const auto channel : control::kLayerChannels) {
            if (name == std::string(control::caseName(layer)) + "." + std::string(control::caseName(channel)))
                return remote::CanonicalControlAddress{control::rawValue(layer), control::rawValue(channel)};
        }
    }
    return std::nullopt;
}

// Why `file` cannot fill a slot, in the words of what is there; none when it
// is a regular file (a link is followed). The path is printed on one line.
std::optional<std::string> slotFileProblem(const std::filesystem::path& file)
{
    // stat follows links, so a link to a regular file passes, while a link to a folder counts as
    // "not a regular file".
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode))
            return std::nullopt;
        return "not a regular file: " + printable(file.string());
    }
    // errno is saved at once, before the string building below could change it.
    const int error = errno;
    switch (error) {
    // A link whose target is missing also ends here, as stat follows it.
    case ENOENT:
        return "no such file: " + printable(file.string());
    case ENAMETOOLONG:
        return "name too long: " + printable(file.string());
    default:
        return std::string(std::strerror(error)) + ": " + printable(file.string());
    }
}

}  // namespace

// The first problem ends the parse. An option given twice keeps its last value, apart from --slot
// and --set, which keep one entry for each slot number or channel.
std::variant<HeadlessOptions, std::string> parseHeadlessOptions(int argc, char** argv)
{
    HeadlessOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        // This advances i past the value, so the value is never read as an option. A value
        // starting with "-" is still taken, so "--bind --port" binds to the address "--port".
        const auto takeValue = [&]() -> bool {
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            return true;
        };
        // Both lambdas capture by reference, so bad() reports the value that takeValue stored.
        const auto missing = [&] { return arg + " needs a value"; };
        const auto bad = [&] { return "bad value for " + arg + ": " + value; };

        if (arg == "--smoothing") {
            options.smoothing = true;
        } else if (arg == "--retain") {
            options.retain = true;
        } else if (arg == "--bind" || arg == "--port" || arg == "--universe" || arg == "--mode"
                   || arg == "--start-address" || arg == "--personality" || arg == "--alternate-zero"
                   || arg == "--canvas" || arg == "--slot" || arg == "--set" || arg == "--png" || arg == "--tap-png"
                   || arg == "--data-dir" || arg == "--report-every" || arg == "--ndi-out" || arg == "--omt-out") {
            // This only fails when the option is the last argument.
            if (!takeValue())
                return missing();
            if (arg == "--bind") {
                options.bindAddress = value;
            } else if (arg == "--port") {
                // 0 is allowed here; the usage text gives it as picking a free port.
                const auto port = parseInteger(value, 0, 65535);
                if (!port)
                    return bad();
                options.port = static_cast<std::uint16_t>(*port);
            } else if (arg == "--universe") {
                const auto universe = parseInteger(value, preferences::AppPreferences::kSacnStartUniverseMin,
                                                   preferences::AppPreferences::kSacnStartUniverseMax);
                if (!universe)
                    return bad();
                options.universe = static_cast<int>(*universe);
            } else if (arg == "--mode") {
                if (value == "single")
                    options.mode = remote::SACNMode::singleUniverse;
                else if (value == "multi")
                    options.mode = remote::SACNMode::multiUniverse;
                else
                    return bad();
            } else if (arg == "--start-address") {
                const auto address = parseInteger(value, preferences::AppPreferences::kSacnStartAddressMin,
                                                  preferences::AppPreferences::kSacnStartAddressMax);
                if (!address)
                    return bad();
                options.startAddress = static_cast<int>(*address);
            } else if (arg == "--personality") {
                const auto personality = remote::dmxPersonalityFromRawString(value);
                if (!personality)
                    return bad();
                options.personality = *personality;
            } else if (arg == "--alternate-zero") {
                if (value != "on" && value != "off")
                    return bad();
                options.alternateZero = value == "on";
            } else if (arg == "--canvas") {
                // The text is split at the first 'x'. "1920x1080" gives 1920 and 1080, "1920x"
                // fails on an empty height, and "0x10" fails as 0 is below the minimum side.
                const auto x = value.find('x');
                if (x == std::string::npos)
                    return bad();
                const auto width = parseInteger(value.substr(0, x), preferences::AppPreferences::kCanvasSideMin,
                                                preferences::AppPreferences::kCanvasSideMax);
                const auto height = parseInteger(value.substr(x + 1), preferences::AppPreferences::kCanvasSideMin,
                                                 preferences::AppPreferences::kCanvasSideMax);
                if (!width || !height)
                    return bad();
                options.canvasWidth = static_cast<int>(*width);
                options.canvasHeight = static_cast<int>(*height);
            } else if (arg == "--slot") {
                const auto equals = value.find('=');
                if (equals == std::string::npos)
                    return bad();
                // The message names 1-255 literally, while the bound comes from kLibrarySlotCount.
                const auto slot = parseInteger(value.substr(0, equals), 1, library::kLibrarySlotCount);
                if (!slot)
                    return "slot number outside 1-255: " + value;
                const std::filesystem::path file = value.substr(equals + 1);
                // A slot file must exist as a regular file now and be accepted by
                // MediaAsset::fromFile, or parsing stops here.
                if (auto problem = slotFileProblem(file))
                    return *problem;
                if (!rendering::MediaAsset::fromFile(file))
                    return "not an image, video or shader file: " + printable(file.string());
                // Giving the same slot again replaces the earlier file.
                options.slots[static_cast<int>(*slot)] = file;
            } else if (arg == "--set") {
                const auto equals = value.find('=');
                if (equals == std::string::npos)
                    return bad();
                const auto address = channelNamed(value.substr(0, equals));
                if (!address)
                    return "unknown channel: " + value.substr(0, equals);
                const auto number = parseInteger(value.substr(equals + 1), 0, 65535);
                if (!number)
                    return bad();
                // Setting the same channel twice keeps the last value; both names must resolve to
                // the same address.
                options.sets[*address] = static_cast<std::uint16_t>(*number);
            } else if (arg == "--png") {
                options.png = value;
            } else if (arg == "--tap-png") {
                options.tapPng = value;
            } else if (arg == "--data-dir") {
                // Absolute, from the working folder: the core's folders take
                // only absolute paths and would fall back to the user's own.
                std::error_code error;
                // The error_code overload keeps a failing current folder from throwing. An empty
                // value is refused on its own.
                auto folder = std::filesystem::absolute(value, error);
                if (value.empty() || error)
                    return bad();
                // Normalising removes "." and ".." steps: "/w/a/./b/../c" becomes "/w/a/c". A
                // trailing slash is left as an empty filename, which the next line drops.
                folder = folder.lexically_normal();
                // A bare root such as "/" has no relative path, so it is kept as it is.
                if (!folder.has_filename() && folder.has_relative_path())
                    folder = folder.parent_path();  // "rel/" prints as "rel"
                options.dataDir = folder;
            } else if (arg == "--ndi-out" || arg == "--omt-out") {
                if (value != "on" && value != "off")
                    return bad();
                (arg == "--ndi-out" ? options.ndiOut : options.omtOut) = value == "on";
            } else if (arg == "--report-every") {
                double seconds = 0;
                const char* end = value.data() + value.size();
                // from_chars also accepts "inf", "nan" and forms like "1e3". isfinite rejects the
                // first two, and the "<= 0" test rejects zero and negative periods.
                const auto [rest, error] = std::from_chars(value.data(), end, seconds);
                if (value.empty() || error != std::errc() || rest != end || !std::isfinite(seconds) || seconds <= 0)
                    return bad();
                options.reportEverySeconds = seconds;
            }
        } else {
            // A bare word without "--" also ends up here, since there are no positional arguments.
            return "unknown option: " + arg;
        }
    }
    // The engine feeds one frame tap: the network outputs' or the PNG's.
    if (options.tapPng && (options.ndiOut || options.omtOut))
        return std::string("--tap-png cannot be combined with --ndi-out on or --omt-out on");
    return options;
}

}  // namespace kel::tools

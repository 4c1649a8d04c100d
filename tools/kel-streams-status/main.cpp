// kel-streams-status: which NDI and OMT runtimes this installation finds, and
// the sources they list. Loads both runtimes as the application would from
// this tool's own location (<prefix>/lib/kelvarin/ first), prints the two
// status texts, then the source lists after --seconds (default 3).
// Exit codes: 0, or 2 with the usage for a bad argument.

#include "platform/MainExecutor.h"
#include "streams/bridge/NdiBridge.h"
#include "streams/bridge/OmtBridge.h"
#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTSourceDiscovery.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace kel;

constexpr const char* kUsage = "usage: kel-streams-status [--seconds N]\n"
                               "  --seconds N  how long to look for sources before listing them (0 to 3600,\n"
                               "               default 3)\n";

std::optional<double> parseSeconds(int argc, char** argv)
{
    double seconds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument != "--seconds" || i + 1 >= argc)
            return std::nullopt;
        const std::string value = argv[++i];
        char* end = nullptr;
        seconds = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || !(seconds >= 0 && seconds <= 3600))
            return std::nullopt;
    }
    return seconds;
}

void printLine(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
}

// Names and addresses come from the network: control characters are shown
// as \xNN, so a name cannot move the cursor or recolour the terminal.
std::string printable(const std::string& text)
{
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

// "unavailable", with the discovery's own reason when the runtime loaded but
// lists nothing.
std::string unavailableText(const streams::NetworkRuntimeStatus& status, const std::string& loaderText)
{
    return status.statusText() == loaderText ? "unavailable" : "unavailable: " + status.statusText();
}

}  // namespace

int main(int argc, char** argv)
{
    const auto seconds = parseSeconds(argc, argv);
    if (!seconds) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    auto executor = std::make_shared<ManualExecutor>();
    const auto ndi = streams::NDISourceDiscovery::shared(executor);
    const auto omt = streams::OMTSourceDiscovery::shared(executor);
    printLine(std::string("NDI runtime: ") + streams::ndi_bridge_status());
    printLine(std::string("OMT runtime: ") + streams::omt_bridge_status());
    std::fflush(stdout);

    // This thread stands in for the main thread the lists are published on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(*seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        executor->drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    streams::NDISourceDiscovery::stopShared();
    streams::OMTSourceDiscovery::stopShared();
    executor->drain();

    if (!ndi->runtimeStatus().isAvailable()) {
        printLine("NDI sources: " + unavailableText(ndi->runtimeStatus(), streams::ndi_bridge_status()));
    } else {
        const auto& sources = ndi->sources().get();
        printLine("NDI sources (" + std::to_string(sources.size()) + "):");
        for (const auto& source : sources)
            printLine("  " + printable(source.sourceName) +
                      (source.urlAddress ? "   " + printable(*source.urlAddress) : ""));
    }
    if (!omt->runtimeStatus().isAvailable()) {
        printLine("OMT sources: " + unavailableText(omt->runtimeStatus(), streams::omt_bridge_status()));
    } else {
        const auto& sources = omt->sources().get();
        printLine("OMT sources (" + std::to_string(sources.size()) + "):");
        for (const auto& source : sources)
            printLine("  " + printable(source.sourceName) + "   " + printable(source.address));
    }
    std::fflush(stdout);
    return 0;
}

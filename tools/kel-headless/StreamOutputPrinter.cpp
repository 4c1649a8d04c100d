/*
 * Prints a line whenever an NDI or OMT output switch or status message changes, and builds the
 * same lines for the report. The constructor makes two subscriptions per output and keeps them in
 * m_subscriptions, so they last as long as the printer. The report reads the current values
 * directly instead of relying on change notices.
 */
#include "StreamOutputPrinter.h"

#include "app/core/ServerCore.h"
#include "preferences/AppPreferences.h"
#include "streams/StreamOutputController.h"

#include <fmt/format.h>

namespace kel::tools {

StreamOutputPrinter::StreamOutputPrinter(app::ServerCore& core, std::function<void(const std::string&)> print)
    : m_print(std::move(print))
{
    auto follow = [this](preferences::Preference<bool>& enabled, Observable<std::optional<std::string>>& message,
                         std::string name) {
        m_subscriptions.push_back(enabled.subscribeChanges([this, name](bool on) {
            m_print(fmt::format("{} output: {}", name, on ? "on" : "off"));
        }));
        m_subscriptions.push_back(subscribeChanges<std::optional<std::string>>(
            message, [this, name](const std::optional<std::string>& text) {
                // A cleared message prints "none".
                m_print(fmt::format("{} output status: {}", name, text.value_or("none")));
            }));
    };
    auto& preferences = core.preferences();
    auto& controller = core.streamOutputController();
    follow(preferences.ndiOutputEnabled, controller.ndiOutputStatusMessage(), "NDI");
    follow(preferences.omtOutputEnabled, controller.omtOutputStatusMessage(), "OMT");
}

std::string streamOutputReport(app::ServerCore& core)
{
    auto& preferences = core.preferences();
    auto& controller = core.streamOutputController();
    std::string text;
    // The report leaves out the status line while there is no message, unlike the live print,
    // which shows "none".
    auto add = [&](const char* name, bool on, const std::optional<std::string>& message) {
        text += fmt::format("{} output: {}\n", name, on ? "on" : "off");
        if (message)
            text += fmt::format("{} output status: {}\n", name, *message);
    };
    add("NDI", preferences.ndiOutputEnabled.get(), controller.ndiOutputStatusMessage().get());
    add("OMT", preferences.omtOutputEnabled.get(), controller.omtOutputStatusMessage().get());
    return text;
}

}  // namespace kel::tools

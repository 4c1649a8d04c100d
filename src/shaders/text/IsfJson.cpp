#include "shaders/text/IsfJson.h"

#include <string>

namespace kel::shaders::IsfJson {

namespace {

// Thrown from the parser callback to stop at the depth limit without
// building the rest of the value.
struct TooDeep {};

}  // namespace

std::string describe(const std::exception& error)
{
    std::string text = error.what();
    if (text.rfind("[json.exception.", 0) == 0) {
        const auto close = text.find("] ");
        if (close != std::string::npos) {
            text.erase(0, close + 2);
        }
    }
    return text;
}

nlohmann::json read(std::string_view utf8)
{
    const nlohmann::json::parser_callback_t limitDepth =
        [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            // depth is that of the container being opened, 0 at the top.
            if ((event == nlohmann::json::parse_event_t::object_start
                 || event == nlohmann::json::parse_event_t::array_start)
                && depth >= kMaxDepth) {
                throw TooDeep{};
            }
            return true;
        };
    try {
        return nlohmann::json::parse(utf8.begin(), utf8.end(), limitDepth, true, false);
    } catch (const TooDeep&) {
        throw Error("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    } catch (const nlohmann::json::exception& e) {
        throw Error(describe(e));
    }
}

std::optional<double> asNumber(const nlohmann::json& value)
{
    if (value.is_boolean()) {
        return value.get<bool>() ? 1.0 : 0.0;
    }
    if (value.is_number()) {
        return value.get<double>();
    }
    return std::nullopt;
}

std::string write(const nlohmann::json& value)
{
    std::string text;
    try {
        text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        throw Error(describe(e));
    }
    // Outside strings, JSON text never holds a "/", so escaping every one
    // escapes exactly those inside strings (keys included).
    std::string escaped;
    escaped.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '/') {
            escaped += "\\/";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace kel::shaders::IsfJson

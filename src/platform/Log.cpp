/*
 * Sets up one shared logging pipeline. A lazily made registry holds the loggers by name and a
 * distributing sink that feeds stderr. logger() hands out one logger per category under the
 * registry's mutex. Two custom pattern flags add the "Kelvarin/<category>" tag and the escaped
 * message to each line.
 */
#include "platform/Log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <map>
#include <mutex>
#include <string>

namespace kel {
namespace {

// The name of the empty-category logger; a category spelled the same way shares that logger.
constexpr const char* kUncategorised = "Kelvarin";

// Prints "Kelvarin/<category>", or "Kelvarin" for the uncategorised logger,
// so one shared pattern serves every logger.
class CategoryFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        const std::string_view name(msg.logger_name.data(), msg.logger_name.size());
        // A logger named "Player" prints "Kelvarin/Player"; the one named "Kelvarin" prints just
        // "Kelvarin".
        std::string text = name == kUncategorised ? std::string(kUncategorised)
                                                  : std::string(kUncategorised) + "/" + std::string(name);
        dest.append(text.data(), text.data() + text.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<CategoryFlag>(); }
};

// Prints the message through printable().
class PrintableMessageFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        const std::string text = printable(std::string_view(msg.payload.data(), msg.payload.size()));
        dest.append(text.data(), text.data() + text.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override
    {
        return std::make_unique<PrintableMessageFlag>();
    }
};

struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sink;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

    Registry()
    {
        // The formatter is set on the stderr sink, not on the distributing sink, so sinks added
        // later keep their own format.
        auto stderrSink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        auto formatter = std::make_unique<spdlog::pattern_formatter>();
        formatter->add_flag<CategoryFlag>('*').add_flag<PrintableMessageFlag>('&').set_pattern(
            "[%Y-%m-%d %H:%M:%S.%e] [%l] [%*] %&");
        stderrSink->set_formatter(std::move(formatter));
        sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
        sink->add_sink(stderrSink);
    }
};

Registry& registry()
{
    // A function-local static, created on the first call to logger() or logDistributionSink(); its
    // initialisation is thread-safe.
    static Registry instance;
    return instance;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view category)
{
    Registry& reg = registry();
    const std::string name = category.empty() ? std::string(kUncategorised) : std::string(category);
    std::lock_guard lock(reg.mutex);
    if (auto it = reg.loggers.find(name); it != reg.loggers.end())
        return it->second;
    auto made = std::make_shared<spdlog::logger>(name, reg.sink);
    // New loggers start at info, so debug and trace messages are dropped unless a caller lowers
    // the level.
    made->set_level(spdlog::level::info);
    reg.loggers.emplace(name, made);
    return made;
}

std::string printable(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass through unchanged, so UTF-8 stays readable.
        if (byte >= 0x20 && byte != 0x7f && c != '\\') {
            out.push_back(c);
            continue;
        }
        out.push_back('\\');
        switch (c) {
        case '\\':
            out.push_back('\\');
            break;
        case '\n':
            out.push_back('n');
            break;
        case '\r':
            out.push_back('r');
            break;
        case '\t':
            out.push_back('t');
            break;
        default:
            // Other control bytes become "\x" plus two lowercase hex digits: 0x07 gives "\x07",
            // and 0x7f gives "\x7f".
            out.push_back('x');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xf]);
        }
    }
    return out;
}

std::shared_ptr<spdlog::sinks::dist_sink_mt> logDistributionSink()
{
    // Calling this also creates the registry if no logger exists yet.
    return registry().sink;
}

}  // namespace kel

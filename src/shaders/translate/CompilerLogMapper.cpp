/*
 * Maps GL compiler log lines back to the user's lines. mapLine tries the Mesa form, then the
 * NVIDIA form, parsing with consume and readNumber. It passes the physical line to location, which
 * picks the segment from the GlslLineMap. mapLog applies mapLine line by line, and combine joins
 * the three logs.
 */
#include "shaders/translate/CompilerLogMapper.h"

#include <cctype>
#include <optional>

namespace kel::shaders {

namespace {

// Digits at `at`, as a number; advances `at` past them.
std::optional<long> readNumber(std::string_view text, std::size_t& at)
{
    const std::size_t start = at;
    long value = 0;
    // At most nine digits are read, so the value always fits in a long. A tenth digit makes the
    // number rejected below, and the line then passes through unchanged.
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - start < 9) {
        value = value * 10 + (text[at] - '0');
        ++at;
    }
    if (at == start || (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))) {
        return std::nullopt;
    }
    return value;
}

bool consume(std::string_view text, std::size_t& at, std::string_view literal)
{
    if (text.substr(at, literal.size()) != literal) {
        return false;
    }
    at += literal.size();
    return true;
}

}  // namespace

std::string CompilerLogMapper::location(long line) const
{
    if (line < m_map.firstShaderLine) {
        return "kel_prelude:" + std::to_string(line);
    }
    if (line < m_map.firstHostLine) {
        return "shader:" + std::to_string(line - m_map.firstShaderLine + 1);
    }
    return "kel_host:" + std::to_string(line - m_map.firstHostLine + 1);
}

std::string CompilerLogMapper::mapLine(std::string_view line) const
{
    // Mesa: 0:L(C): rest
    std::size_t at = 0;
    if (consume(line, at, "0:")) {
        const auto physical = readNumber(line, at);
        if (physical && consume(line, at, "(")) {
            const auto column = readNumber(line, at);
            if (column && consume(line, at, "): ")) {
                return location(*physical) + ":" + std::to_string(*column) + ": " + std::string(line.substr(at));
            }
        }
    }
    // NVIDIA: 0(L) : rest
    at = 0;
    // The cursor was reset just above, because a failed Mesa attempt may have advanced it.
    if (consume(line, at, "0(")) {
        const auto physical = readNumber(line, at);
        if (physical && consume(line, at, ") : ")) {
            return location(*physical) + ": " + std::string(line.substr(at));
        }
    }
    return std::string(line);
}

std::string CompilerLogMapper::mapLog(std::string_view log) const
{
    std::string out;
    std::size_t start = 0;
    // The <= lets an empty log, or one ending in a line feed, still produce its final empty line,
    // so line feeds are kept one for one.
    while (start <= log.size()) {
        const std::size_t end = log.find('\n', start);
        const std::string_view line = log.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += mapLine(line);
        if (end == std::string_view::npos) {
            break;
        }
        out += '\n';
        start = end + 1;
    }
    return out;
}

std::string CompilerLogMapper::combine(std::string_view fragmentLog, std::string_view vertexLog,
                                       std::string_view linkLog) const
{
    const auto trimEnd = [](std::string text) {
        // Trailing line feeds, carriage returns, spaces and NUL characters are removed, so an
        // empty log adds nothing and leaves no blank separator.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\0')) {
            text.pop_back();
        }
        return text;
    };
    std::string result;
    const auto append = [&result, &trimEnd](std::string part) {
        part = trimEnd(std::move(part));
        if (part.empty()) {
            return;
        }
        if (!result.empty()) {
            result += '\n';
        }
        result += part;
    };
    append(mapLog(fragmentLog));
    append(std::string(vertexLog));
    append(mapLog(linkLog));
    return result;
}

}  // namespace kel::shaders

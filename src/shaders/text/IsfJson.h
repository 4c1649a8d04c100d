#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Reading and writing ISF header JSON. The header object is kept as
// nlohmann::json (not ordered_json): its objects hold their keys in ascending
// byte order, which is the sorted order the rewritten header must have.
// Pure functions; any thread.
namespace kel::shaders::IsfJson {

// A reader or writer failure; what() is the library's description without
// its "[json.exception.…] " id.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Deepest accepted nesting of arrays and objects (the top level counts as 1).
// Copying or writing a json value recurses once per level, so a deeper header
// would crash the process later.
inline constexpr int kMaxDepth = 512;

// Parses UTF-8 JSON text strictly (no comments; a repeated key keeps its last
// value; a number beyond the range of a double is an error). Throws Error.
nlohmann::json read(std::string_view utf8);

// A JSON true/false as 1/0, any JSON number as its double, anything else none.
std::optional<double> asNumber(const nlohmann::json& value);

// Pretty-printed with two spaces, keys sorted, every "/" written as "\/".
// Throws Error when the writer fails.
std::string write(const nlohmann::json& value);

// The description of a library exception with its id removed.
std::string describe(const std::exception& error);

}  // namespace kel::shaders::IsfJson

#pragma once

#include <filesystem>
#include <string>

namespace kel::library {

// A file that an import into the library refused, with the operator's
// message (a shader too large to be taken).
struct ImportRefusal {
    std::filesystem::path file;
    std::string message;

    bool operator==(const ImportRefusal&) const = default;
};

}  // namespace kel::library

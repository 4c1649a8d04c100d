// libFuzzer target: any bytes as the text of the library file. A decoding
// error is a fine answer; a crash, a sanitizer report, an escaping exception
// or records that do not survive a save and a load are findings.

#include "LibraryFileRoundTrip.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string problem =
        kel::library::test::checkLibraryFileRoundTrip({reinterpret_cast<const char*>(data), size});
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}

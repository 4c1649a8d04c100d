// libFuzzer target: any bytes as the text of the control state file. A
// decoding error is a fine answer; a crash, a sanitizer report, an escaping
// exception or a snapshot that does not survive a save and a load are findings.

#include "ControlStateRoundTrip.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string problem =
        kel::control::test::checkControlStateRoundTrip({reinterpret_cast<const char*>(data), size});
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}

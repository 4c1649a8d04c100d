// libFuzzer target: any bytes as the text dropped on a Library tile. The
// parser must answer none or a slot 1–255, and a slot it names must read
// back from the payload a tile drag makes for it.

#include "library/SlotDragPayload.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<int> slot = kel::library::parseSlotPayload(text);
    if (!slot)
        return 0;
    if (*slot < 1 || *slot > 255 || !text.starts_with("kel-slot:") ||
        kel::library::parseSlotPayload(kel::library::slotDragPayload(*slot)) != slot) {
        std::fprintf(stderr, "bad slot %d\n", *slot);
        std::abort();
    }
    return 0;
}

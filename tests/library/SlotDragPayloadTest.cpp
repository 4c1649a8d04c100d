/*
 * Checks that parseSlotPayload maps each text to its slot number or to nothing, and that
 * slotDragPayload writes a text that parses back to the same slot.
 */
#include "library/SlotDragPayload.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kel::library {
namespace {

TEST(SlotDragPayloadTest, ParsesOnlyTheExactFormAndSlotsInRange)
{
    // The table fixes 1 through 255 as the accepted range, so 0 and 256 fail. It also rejects any
    // sign but a single +, spaces, trailing text or a newline, other letter case, numbers too big
    // for 64 bits and an embedded NUL. The explicit length 11 keeps that NUL inside the string.
    const struct {
        std::string text;
        std::optional<int> slot;
    } cases[] = {
        {"kel-slot:7", 7},
        {"kel-slot:+7", 7},
        {"kel-slot:007", 7},
        {"kel-slot:kel-slot:7", 7},
        {"kel-slot:255", 255},
        {"kel-slot:1", 1},
        {"kel-slot:1kel-slot:2", 12},
        {"kel-slot:0", std::nullopt},
        {"kel-slot:256", std::nullopt},
        {"kel-slot:-3", std::nullopt},
        {"kel-slot:-0", std::nullopt},
        {"kel-slot: 7", std::nullopt},
        {"kel-slot:7a", std::nullopt},
        {"xkel-slot:7", std::nullopt},
        {"kel-slot:", std::nullopt},
        {"kel-slot:+", std::nullopt},
        {"kel-slot:+-7", std::nullopt},
        {"KEL-SLOT:7", std::nullopt},
        {"kel-slot:7\n", std::nullopt},
        {"kel-slot:\u0667", std::nullopt},  // ARABIC-INDIC DIGIT SEVEN
        {"kel-slot:99999999999999999999", std::nullopt},
        {"kel-slot:18446744073709551623", std::nullopt},  // 2^64 + 7: no wrap to 7
        {"", std::nullopt},
        {std::string("kel-slot:7\0", 11), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseSlotPayload(c.text), c.slot) << '"' << c.text << '"';
}

TEST(SlotDragPayloadTest, APayloadParsesBackToItsSlot)
{
    EXPECT_EQ(slotDragPayload(7), "kel-slot:7");
    for (int slot : {1, 7, 255})
        EXPECT_EQ(parseSlotPayload(slotDragPayload(slot)), slot);
}

}  // namespace
}  // namespace kel::library

// The fuzzer's seed files and every input that once exposed a fault in the
// control state decoder go through its round trip in every test run.

#include "fuzz/ControlStateRoundTrip.h"

#include "support/FileText.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(ControlStateFuzzRegressions, StoredInputsLoadAndSaveCleanly)
{
    int count = 0;
    for (const char* folder : {KEL_CONTROL_STATE_FUZZ_SEEDS_DIR, KEL_CONTROL_STATE_FUZZ_REGRESSIONS_DIR}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file() || entry.path().filename().string().front() == '.')
                continue;
            ++count;
            EXPECT_EQ(kel::control::test::checkControlStateRoundTrip(kel::test::readFileText(entry.path())), "")
                << entry.path();
        }
    }
    EXPECT_GE(count, 3);
}

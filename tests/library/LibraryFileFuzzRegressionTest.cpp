// The fuzzer's seed files and every input that once exposed a fault in the
// library file decoder go through its round trip in every test run.

#include "fuzz/LibraryFileRoundTrip.h"

#include "support/FileText.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(LibraryFileFuzzRegressions, StoredInputsLoadAndSaveCleanly)
{
    int count = 0;
    for (const char* folder : {KEL_LIBRARY_FUZZ_SEEDS_DIR, KEL_LIBRARY_FUZZ_REGRESSIONS_DIR}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file() || entry.path().filename().string().front() == '.')
                continue;
            ++count;
            EXPECT_EQ(kel::library::test::checkLibraryFileRoundTrip(kel::test::readFileText(entry.path())), "")
                << entry.path();
        }
    }
    EXPECT_GE(count, 3);
}

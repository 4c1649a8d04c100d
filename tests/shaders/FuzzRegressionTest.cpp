// Inputs that the fuzzer once found faults with go through the translation
// in every normal test run.

#include "shaders/translate/ShaderShim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kel::shaders {
namespace {

// Each regular, non-hidden file is read as raw bytes and translated. A success must leave no
// input-values marker and put the shader segment at or before the host segment; a Failure must
// carry a message. Any other exception fails the test.
TEST(FuzzRegressions, EveryStoredInputTranslatesOrFailsCleanly)
{
    for (const auto& entry : std::filesystem::directory_iterator(KEL_SHADER_FUZZ_REGRESSIONS_DIR)) {
        if (!entry.is_regular_file() || entry.path().filename().string().front() == '.') {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        try {
            const auto program = ShaderShim::translate(text.str());
            EXPECT_EQ(program.source.find("/*kel_input_values*/"), std::string::npos) << entry.path();
            EXPECT_LE(program.glsl.lineMap.firstShaderLine, program.glsl.lineMap.firstHostLine) << entry.path();
        } catch (const ISFDocument::Failure& failure) {
            EXPECT_FALSE(failure.message.empty()) << entry.path();
        }
    }
}

}  // namespace
}  // namespace kel::shaders

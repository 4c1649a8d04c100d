/*
 * Checks readShaderFileText, whose result carries the text, an error message and a tooLarge flag.
 * A regular, valid UTF-8 file of exactly kMaxShaderTextBytes is read whole. One byte more, invalid
 * UTF-8, a missing path or a named pipe each give no text and a specific message, and only the
 * size case sets tooLarge.
 */
#include "shaders/text/ShaderFileText.h"

#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kel::test {
namespace {

using shaders::kMaxShaderTextBytes;
using shaders::readShaderFileText;

TEST(ShaderFileTextTest, OnlyRegularUtf8FilesWithinTheLimitAreRead)
{
    TempDir dir;
    // Exactly at the limit is accepted; large.frag adds one byte to go over it.
    const std::string fits(kMaxShaderTextBytes, 'a');
    writeFileText(dir / "fits.frag", fits);
    writeFileText(dir / "large.frag", fits + "a");
    // A 0xC0 lead byte never occurs in valid UTF-8, so the file fails the encoding check.
    writeFileText(dir / "bad.frag", "bad \xC0\xAF bytes");
    ASSERT_EQ(::mkfifo((dir / "pipe.frag").c_str(), 0600), 0);  // opening it must not wait for a writer

    const auto read = readShaderFileText((dir / "fits.frag").string());
    EXPECT_EQ(read.text, fits);
    EXPECT_FALSE(read.tooLarge);

    struct Case {
        std::string file;
        std::string error;
        bool tooLarge = false;
    };
    // 1048577 is one byte over a 1 MiB limit. Messages name only the file name, except the pipe
    // case, whose reason text repeats the full path.
    const std::vector<Case> refused{
        {"large.frag", "The shader is too large: 1048577 bytes; the limit is 1 MiB.", true},
        {"bad.frag", "Shader file \"bad.frag\" is not valid UTF-8 text."},
        {"missing.frag", "Could not read shader file \"missing.frag\": No such file or directory"},
        {"pipe.frag", "Could not read shader file \"pipe.frag\": " + (dir / "pipe.frag").string() +
                          ": not a regular file"},
    };
    for (const auto& [file, error, tooLarge] : refused) {
        const auto result = readShaderFileText((dir / file).string());
        // A refused file gives no text at all, not an empty string.
        EXPECT_EQ(result.text, std::nullopt) << file;
        EXPECT_EQ(result.error, error) << file;
        EXPECT_EQ(result.tooLarge, tooLarge) << file;
    }
}

}  // namespace
}  // namespace kel::test

/*
 * Runs the shader-render tool as a child process. It checks the PNG drawn from a template shader
 * at a set time. It also checks the exit codes and stderr text for a shader that does not compile,
 * one that never finishes a frame, and bad arguments.
 */
#include "support/TempDir.h"

#include <QImage>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace kel {
namespace {

// The outcome of one run: the exit code (-1 when the process did not exit normally) and everything
// it wrote to stderr.
struct Run {
    int exitCode = -1;
    std::string errors;
};

Run run(const test::TempDir& dir, const std::string& arguments)
{
    const auto errorFile = dir.path() / "stderr.txt";
    // stderr goes to a file in the test's temporary folder and is read back after the process
    // ends; each run overwrites that file.
    const std::string command = std::string(KEL_SHADER_RENDER_BINARY) + " " + arguments + " 2>" + errorFile.string();
    const int status = std::system(command.c_str());
    std::ifstream in(errorFile);
    std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, errors};
}

TEST(KelShaderRender, DrawsTheTemplateAtOneSecond)
{
    test::TempDir dir;
    const auto output = dir.path() / "template.png";
    const auto result = run(dir, std::string(KEL_SHADER_FIXTURES_DIR) + "/04-mainimage-template.frag --size 64x36 "
                                                                        "--time 1 -o " + output.string());
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const QImage image(QString::fromStdString(output.string()));
    ASSERT_EQ(image.size(), QSize(64, 36));
    const QColor topLeft = image.pixelColor(0, 0);
    const QColor bottomRight = image.pixelColor(63, 35);
    // Each channel may be off by up to 3 from the expected corner colours at time 1.
    EXPECT_NEAR(topLeft.red(), 2, 3);
    EXPECT_NEAR(topLeft.green(), 251, 3);
    EXPECT_NEAR(topLeft.blue(), 235, 3);
    EXPECT_NEAR(bottomRight.red(), 253, 3);
    EXPECT_NEAR(bottomRight.green(), 4, 3);
    EXPECT_NEAR(bottomRight.blue(), 235, 3);
}

TEST(KelShaderRender, ReportsShaderErrorsAndBadArguments)
{
    test::TempDir dir;
    const auto broken = dir.path() / "broken.frag";
    // The shader uses an undeclared name on its second line, so the error text must point at
    // "shader:2:".
    std::ofstream(broken) << "void main() {\n    gl_FragColor = vec4(missing);\n}\n";
    const auto compileError = run(dir, broken.string() + " -o " + (dir.path() / "x.png").string());
    EXPECT_EQ(compileError.exitCode, 1);
    EXPECT_NE(compileError.errors.find("shader:2:"), std::string::npos) << compileError.errors;

    const auto looping = run(dir, std::string(KEL_RENDER_FIXTURES_DIR) + "/loop-forever.frag -o " +
                                      (dir.path() / "y.png").string());
    EXPECT_EQ(looping.exitCode, 1);
    EXPECT_NE(looping.errors.find("The shader did not finish a test frame within 3 seconds; it may loop forever."),
              std::string::npos)
        << looping.errors;

    // Bad arguments give exit code 2: here a zero width, and below no output path.
    EXPECT_EQ(run(dir, broken.string() + " --size 0x10 -o out.png").exitCode, 2);
    EXPECT_EQ(run(dir, broken.string()).exitCode, 2);
}

}  // namespace
}  // namespace kel

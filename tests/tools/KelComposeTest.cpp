/*
 * Tests the scene-file parser and the compose command-line tool. parseScene is called directly
 * with JSON text and a base directory to check defaults, path joining and error messages. The tool
 * itself runs as a child process through the shell and is judged by its exit code and the PNG it
 * writes. Each error message is matched by its start, which names the JSON path of the fault.
 */
#include "SceneFile.h"
#include "support/TempDir.h"
#include "support/rendering/RenderScenes.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace kel::tools {
namespace {

TEST(SceneFile, OmittedFieldsAreNeutralAndPathsRelative)
{
    // Only layer l2 is given, with two fields, so every other field must come out neutral; the
    // relative image name is joined to the base directory "/base".
    const auto scene = parseScene(R"({"canvas": {"width": 64, "height": 36},
        "layers": {"l2": {"image": "a.png", "blendMode": "multiply", "hueAngle": 0.5}}})",
                                  "/base");
    ASSERT_TRUE(scene.ok()) << scene.error().message;
    EXPECT_EQ(scene->width, 64);
    EXPECT_EQ(scene->snapshot.master, test::neutralMaster());
    ASSERT_EQ(scene->snapshot.layers.size(), 1u);
    const auto& layer = scene->snapshot.layers.at(control::LayerID::l2);
    EXPECT_EQ(layer.blendMode, control::LayerBlendMode::multiply);
    EXPECT_FLOAT_EQ(layer.hueAngle, 0.5f);
    // scale was not given, so it keeps its default of 1.
    EXPECT_EQ(layer.scale, 1);
    EXPECT_EQ(std::get<rendering::ImageFileSource>(layer.source).path, std::filesystem::path("/base/a.png"));
}

TEST(SceneFile, FaultsNameTheirJsonPath)
{
    // Each pair is an input text and the expected start of its error message; the first text ends
    // before its closing braces, so it is malformed JSON.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"canvas": {"width": 4, "height": 4)", "(document): malformed JSON"},
        {R"([])", "(document): expected an object"},
        {R"({"layers": {}})", "canvas: missing"},
        {R"({"canvas": {"width": "4", "height": 4}})", "canvas.width: expected a number"},
        {R"({"canvas": {"width": 4, "height": 4, "depth": 1}})", "canvas.depth: unknown key"},
        {R"({"canvas": {"width": 4, "height": 4}, "extra": 1})", "extra: unknown key"},
        {R"({"canvas": {"width": 4, "height": 4}, "master": {"keystone": 1}})", "master.keystone: unknown key"},
        {R"({"canvas": {"width": 4, "height": 4}, "layers": {"l5": {}}})", "layers.l5: unknown layer"},
        {R"({"canvas": {"width": 4, "height": 4}, "layers": {"l1": {"blendMode": "Multiply"}}})",
         "layers.l1.blendMode: unknown blend mode \"Multiply\""},
        {R"({"canvas": {"width": 4, "height": 4}, "layers": {"l1": {"image": 3}}})",
         "layers.l1.image: expected a string"},
        {R"({"canvas": {"width": 4, "height": 4}, "layers": {"l1": {"scale": true}}})",
         "layers.l1.scale: expected a number"},
    };
    for (const auto& [text, message] : cases) {
        const auto scene = parseScene(text, "/");
        ASSERT_FALSE(scene.ok()) << text;
        // rfind(message, 0) returns 0 only when the error message begins with the expected text,
        // so more detail may follow it.
        EXPECT_EQ(scene.error().message.rfind(message, 0), 0u) << scene.error().message;
    }
}

// Runs the tool with the given arguments through the shell, with stderr thrown away.
int run(const std::string& arguments)
{
    const int status = std::system((std::string(KEL_COMPOSE_BINARY) + " " + arguments + " 2>/dev/null").c_str());
    // A process ended by a signal, or a shell that could not run it, has no exit status, so -1
    // stands for both.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KelCompose, ComposesTheDemoScene)
{
    test::TempDir dir;
    const auto output = dir.path() / "demo.png";
    ASSERT_EQ(run(std::string(KEL_EXAMPLES_DIR) + "/compose-demo.json -o " + output.string()), 0);
    const QImage image(QString::fromStdString(output.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 640);
    EXPECT_EQ(image.height(), 360);
    // x = 5 at mid-height lies in the margin that the master crop leaves transparent.
    EXPECT_EQ(image.pixelColor(5, 180).alpha(), 0) << "the master crop leaves a transparent margin";
    const QColor middle = image.pixelColor(320, 20);
    EXPECT_EQ(middle.alpha(), 255);
    EXPECT_GT(middle.red() + middle.green() + middle.blue(), 150) << "content, not black";
}

TEST(KelCompose, ExitCodesForBadInput)
{
    test::TempDir dir;
    const auto scene = dir.path() / "scene.json";
    // The checks below expect exit code 0 when an image is missing, 1 when the output cannot be
    // written, and 2 when the scene is invalid or no output is given.
    std::ofstream(scene) << R"({"canvas": {"width": 8, "height": 8}, "layers": {"l1": {"image": "absent.png"}}})";
    EXPECT_EQ(run(scene.string() + " -o " + (dir.path() / "out.png").string()), 0) << "a missing image only warns";
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "out.png"));
    // The folder no-folder is never created, so writing the output fails and the tool returns 1.
    EXPECT_EQ(run(scene.string() + " -o " + (dir.path() / "no-folder" / "out.png").string()), 1);
    // Opening with std::ofstream truncates the file, so the scene now holds only the blend-mode
    // name "Multiply", whose case differs from the "multiply" accepted above.
    std::ofstream(scene) << R"({"canvas": {"width": 8, "height": 8}, "layers": {"l1": {"blendMode": "Multiply"}}})";
    EXPECT_EQ(run(scene.string() + " -o " + (dir.path() / "out.png").string()), 2);
    EXPECT_EQ(run(scene.string()), 2) << "no output";
}

}  // namespace
}  // namespace kel::tools

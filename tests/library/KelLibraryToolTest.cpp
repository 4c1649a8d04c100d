// The developer tool as an operator runs it: real files, the real binary.

#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/video/VideoFixtureWriter.h"

#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace fs = std::filesystem;
using kel::test::VideoFixtureWriter;

namespace {

// Holds one run's exit code and its stdout; code stays -1 when the pipe cannot be opened or the
// tool did not exit normally.
struct Run {
    int code = -1;
    std::string out;
};

// Runs kel-library with the arguments (already quoted); stdout only.
Run runTool(const std::string& arguments)
{
    // The tool path is single-quoted and stderr is discarded, so out holds only stdout; the
    // arguments reach the shell exactly as given.
    const std::string command = std::string("'") + KEL_LIBRARY_TOOL + "' " + arguments + " 2>/dev/null";
    Run run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    // Reads until fread returns 0, which happens at end of output or on an error.
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    // WEXITSTATUS applies only to a normal exit, so a run ended by a signal leaves code at -1.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string quoted(const fs::path& path)
{
    // Single quotes keep a path containing spaces together as one shell argument.
    return "'" + path.string() + "'";
}

}  // namespace

TEST(KelLibraryToolTest, ThumbsPrintsOneLinePerFileAndWritesTheSheet)
{
    kel::test::TempDir dir;
    QImage still(200, 100, QImage::Format_RGB32);
    still.fill(Qt::green);
    ASSERT_TRUE(still.save(QString::fromStdString((dir / "still.png").string()), "png"));
    VideoFixtureWriter::H264Options options;
    options.fps = 25;
    // The tool is expected to report this clip as 32x18, 1s at 25 fps.
    VideoFixtureWriter::writeH264(dir / "clip.mp4", VideoFixtureWriter::firstFrameMarkedFrames(32, 18, 25, 4), options);
    kel::test::writeFileText(dir / "notes.txt", "not media\n");

    // Inputs of three kinds; each gets a numbered line in input order, including the text file,
    // which has no thumbnail.
    const auto run = runTool("thumbs --sheet " + quoted(dir / "sheet.png") + " " + quoted(dir / "still.png") + " " +
                             quoted(dir / "clip.mp4") + " " + quoted(dir / "notes.txt"));
    EXPECT_EQ(run.code, 0);
    // The 200 × 100 still is reported as 96x48, so its 2:1 aspect ratio is kept.
    EXPECT_EQ(run.out, "1  image  96x48  " + (dir / "still.png").string() + "\n" +
                           "2  video  32x18  1s at 25 fps  " + (dir / "clip.mp4").string() + "\n" +
                           "3  unsupported  no thumbnail  " + (dir / "notes.txt").string() + "\n");
    QImageReader sheet(QString::fromStdString((dir / "sheet.png").string()));
    EXPECT_EQ(sheet.format(), "png");
    // The sheet has one cell 104 pixels wide for each input, the unsupported file included.
    EXPECT_EQ(sheet.size(), QSize(3 * 104, 80));

    // A sheet path inside a folder that does not exist makes the run fail with exit code 1.
    EXPECT_EQ(runTool("thumbs --sheet " + quoted(dir / "missing" / "sheet.png") + " " + quoted(dir / "still.png")).code,
              1);
}

TEST(KelLibraryToolTest, ResaveKeepsACorruptFileBesideTheNewOne)
{
    kel::test::TempDir dir;
    // An unterminated JSON array, which the tool treats as corrupt.
    const std::string damaged = R"([{"index":1)";
    kel::test::writeFileText(dir / "library_slots.json", damaged);

    const auto check = runTool("check " + quoted(dir / "library_slots.json"));
    // check exits with 0 for a corrupt file and reports the status in its output.
    EXPECT_EQ(check.code, 0);
    EXPECT_EQ(check.out, "status: corrupt\n");

    const auto resave = runTool("resave " + quoted(dir / "library_slots.json"));
    EXPECT_EQ(resave.code, 0);
    const auto names = kel::test::fileNamesIn(dir.path());
    // The folder holds exactly the new file and the kept copy, whose name continues after
    // .corrupt-.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "library_slots.json");
    EXPECT_TRUE(names[1].starts_with("library_slots.json.corrupt-")) << names[1];
    EXPECT_EQ(kel::test::readFileText(dir / names[1]), damaged);
    // An empty library is written as [].
    EXPECT_EQ(kel::test::readFileText(dir / "library_slots.json"), "[]");
    EXPECT_NE(resave.out.find("kept the damaged file as " + (dir / names[1]).string()), std::string::npos)
        << resave.out;
}

TEST(KelLibraryToolTest, BadUsageExitsWithTwo)
{
    // No command, an unknown command or option, a missing or extra argument, and an option on a
    // command that takes none all exit with 2, unlike the 1 from a failed thumbs run.
    for (const char* arguments : {"", "frob x", "thumbs", "thumbs --frob x", "check", "check a b", "resave --sheet x y",
                                  "thumbs --sheet"}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(runTool(arguments).code, 2);
    }
}

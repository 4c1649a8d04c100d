// Starts the built application on the test's private X display with private
// folders, and checks what a user would see
// first: the two windows at their sizes, the preferences file, a clean exit
// on SIGTERM and no error on stderr.
#include "ChildProcess.h"
#include "library/Thumbnail.h"
#include "library/persistence/LibraryFileCodec.h"
#include "support/DefaultPreferences.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <QImage>
#include <QImageWriter>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using kel::test::commandOutput;
using kel::test::kPollInterval;
using kel::test::pollUntil;
using kel::test::readFileText;

// The size ("960x540") of the first top-level window with this exact name in
// `xwininfo -root -tree`, or empty.
std::string windowSize(const std::string& tree, const std::string& name)
{
    const std::regex line("\"" + name + "\": \\([^)]*\\)\\s+([0-9]+x[0-9]+)\\+");
    std::smatch match;
    return std::regex_search(tree, match, line) ? match[1].str() : std::string();
}

// The built application with private folders below `dir`.
class Kelvarin : public kel::test::ChildProcess {
public:
    explicit Kelvarin(const kel::test::TempDir& dir, const std::string& stderrName = "stderr.txt")
        : ChildProcess({KEL_BINARY}, "/dev/null", dir / stderrName, dir.path())
        , m_stderr(dir / stderrName)
    {
    }

    std::string errorOutput() const { return readFileText(m_stderr); }

private:
    std::filesystem::path m_stderr;
};

TEST(KelvarinDisplayTest, FirstLaunchShowsBothWindowsWritesPreferencesAndQuitsOnSigterm)
{
    kel::test::TempDir dir;
    Kelvarin app(dir);
    ASSERT_GT(app.pid(), 0);

    // The Output window's 960 × 540 is its canvas's, the child window under
    // the menu bar.
    const auto canvasUnderMenuBar = [](const std::string& tree, const std::string& outputSize) {
        const std::regex size("960x([0-9]+)");
        std::smatch match;
        if (!std::regex_match(outputSize, match, size) || std::stoi(match[1].str()) <= 540)
            return false;
        return tree.find(" 960x540+0+" + std::to_string(std::stoi(match[1].str()) - 540) + " ") != std::string::npos;
    };
    std::string tree;
    const bool shown = pollUntil([&] {
        tree = commandOutput("xwininfo -root -tree 2>/dev/null");
        // The Library beside the Output on the 1920 pixel wide monitor: the
        // 960 pixels to its right.
        return canvasUnderMenuBar(tree, windowSize(tree, "Output")) && windowSize(tree, "Library") == "960x820";
    });
    EXPECT_TRUE(shown) << tree << "\nstderr:\n" << app.errorOutput();

    // The second instance is refused while the first runs. Its message box
    // waits for a click, so it is killed once the message is out.
    {
        Kelvarin second(dir, "second-stderr.txt");
        EXPECT_TRUE(pollUntil([&] {
            return second.errorOutput().find("Kelvarin is already running.") != std::string::npos;
        })) << second.errorOutput();
    }

    const auto preferencesFile = dir / "config" / "Kelvarin" / "preferences.json";
    const auto expected = nlohmann::ordered_json::parse(kel::test::kDefaultPreferencesFile);
    const auto stored = nlohmann::ordered_json::parse(readFileText(preferencesFile), nullptr, false);
    EXPECT_EQ(stored.dump(), expected.dump());  // the text form also pins the key order
    EXPECT_EQ(stored.size(), 19u);

    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_EQ(app.waitForExit(), 0);

    const std::string errors = app.errorOutput();
    EXPECT_EQ(errors.find("] [error] ["), std::string::npos) << errors;
    EXPECT_EQ(errors.find("] [critical] ["), std::string::npos) << errors;
}

// The library as the last run left it, read through the application's own
// decoder; empty when the file is missing or damaged.
std::vector<kel::library::PersistedSlotRecord> libraryRecords(const std::filesystem::path& file)
{
    auto decoded = kel::library::decodeLibraryFile(readFileText(file));
    return decoded ? decoded.value() : std::vector<kel::library::PersistedSlotRecord>{};
}

const kel::library::PersistedSlotRecord* recordFor(const std::vector<kel::library::PersistedSlotRecord>& records,
                                                    std::int64_t index)
{
    for (const auto& record : records) {
        if (record.index == index)
            return &record;
    }
    return nullptr;
}

QSize thumbnailSize(const kel::library::PersistedSlotRecord& record)
{
    if (!record.thumbnailPNGData)
        return {};
    QImage image;
    image.loadFromData(record.thumbnailPNGData->data(), static_cast<int>(record.thumbnailPNGData->size()), "PNG");
    return image.size();
}

// A new user's library: a photo with no thumbnail yet and a file that is
// missing. The application restores, makes the thumbnails, seeds the built-in
// slides and writes it all back, the missing file's entry as it was.
TEST(KelvarinDisplayTest, TheLibraryIsRestoredWithItsSlidesAndThumbnails)
{
    kel::test::TempDir dir;
    const auto libraryFile = dir / "data" / "Kelvarin" / "library_slots.json";
    std::filesystem::create_directories(libraryFile.parent_path());
    QImage photo(320, 180, QImage::Format_RGB32);
    photo.fill(QColor(40, 120, 200));
    ASSERT_TRUE(QImageWriter(QString::fromStdString((dir / "photo.png").string()), "png").write(photo));
    const std::string stored = R"([{"index":3,"path":")" + (dir / "photo.png").string()
                               + R"(","kind":"image"},{"index":7,"path":")" + (dir / "gone.png").string()
                               + R"(","kind":"image"}])";
    kel::test::writeFileText(libraryFile, stored);
    Kelvarin app(dir);
    ASSERT_GT(app.pid(), 0);
    // No time is promised: the thumbnails come when the machine lets them,
    // within the display tests' hang guard.
    std::vector<kel::library::PersistedSlotRecord> records;
    const bool complete = pollUntil([&] {
        records = libraryRecords(libraryFile);
        for (const int index : {3, 254, 255}) {
            const auto* record = recordFor(records, index);
            if (!record || !record->thumbnailPNGData)
                return false;
        }
        return true;
    });
    EXPECT_TRUE(complete) << readFileText(libraryFile) << "\nstderr:\n" << app.errorOutput();

    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_EQ(app.waitForExit(), 0);
    const std::string errors = app.errorOutput();
    EXPECT_EQ(errors.find("] [error] ["), std::string::npos) << errors;
    EXPECT_EQ(errors.find("] [critical] ["), std::string::npos) << errors;

    records = libraryRecords(libraryFile);
    const auto* kept = recordFor(records, 7);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->path, (dir / "gone.png").string());
    EXPECT_FALSE(kept->thumbnailPNGData);
    EXPECT_NE(errors.find("Library slot 7: the file is missing; the entry is kept for a later start"),
              std::string::npos)
        << errors;
    const auto share = (std::filesystem::path(KEL_BINARY).parent_path() / ".." / "share" / "kelvarin" / "Slides")
                           .lexically_normal();
    for (const auto& [index, path] : std::vector<std::pair<int, std::filesystem::path>>{
             {3, dir / "photo.png"}, {254, share / "default_254.png"}, {255, share / "default_255.png"}}) {
        const auto* record = recordFor(records, index);
        ASSERT_TRUE(record) << index;
        EXPECT_EQ(record->path, path.string());
        EXPECT_EQ(thumbnailSize(*record), QSize(96, 54)) << index;
    }
}

TEST(KelvarinDisplayTest, ACorruptLibraryIsKeptAsideAndTheSlidesSaved)
{
    kel::test::TempDir dir;
    const auto folder = dir / "data" / "Kelvarin";
    std::filesystem::create_directories(folder);
    const std::string damaged = R"([{"index":3,"path":"/photo.png")";
    kel::test::writeFileText(folder / "library_slots.json", damaged);

    Kelvarin app(dir);
    ASSERT_GT(app.pid(), 0);
    EXPECT_TRUE(pollUntil([&] {
        const auto records = libraryRecords(folder / "library_slots.json");
        return recordFor(records, 254) && recordFor(records, 255);
    })) << app.errorOutput();
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_EQ(app.waitForExit(), 0);

    std::vector<std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("library_slots.json.corrupt-"))
            copies.push_back(entry.path());
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFileText(copies[0]), damaged);
    const auto records = libraryRecords(folder / "library_slots.json");
    EXPECT_EQ(records.size(), 2u);
}

}  // namespace

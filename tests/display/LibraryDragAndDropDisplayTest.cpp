// Real drag and drop between processes: the built application on this test's
// own virtual display, files, image data and text dragged onto its Library
// window from kel-drag-source, and a slot dragged onto another inside the
// window, the pointer driven with xdotool. There is no window manager, so
// windows sit where they are placed. What each drop did is read back from
// the library file, the tool's output, the application's log and the screen.
#include "ChildProcess.h"
#include "library/persistence/LibraryFileCodec.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPalette>
#include <QPoint>
#include <QRect>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using kel::library::PersistedSlotRecord;
using kel::test::ChildProcess;
using kel::test::commandOutput;
using kel::test::pollUntil;
using kel::test::readFileText;
namespace fs = std::filesystem;

bool onPath(const std::string& tool)
{
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// Where a viewable window with exactly this name lies on the screen, from
// `xwininfo -name`.
std::optional<QRect> windowGeometry(const std::string& name)
{
    const std::string info = commandOutput("xwininfo -name '" + name + "' 2>/dev/null");
    if (info.find("Map State: IsViewable") == std::string::npos)
        return std::nullopt;
    std::vector<int> values;
    for (const char* field : {"Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"}) {
        std::smatch match;
        if (!std::regex_search(info, match, std::regex(std::string(field) + ":\\s+(-?[0-9]+)")))
            return std::nullopt;
        values.push_back(std::stoi(match[1].str()));
    }
    return QRect(values[0], values[1], values[2], values[3]);
}

std::optional<QPoint> windowOrigin(const std::string& name)
{
    const auto geometry = windowGeometry(name);
    return geometry ? std::optional(geometry->topLeft()) : std::nullopt;
}

bool isNear(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Whether at least a quarter of the pixels inside `area` differ between two
// pictures of the screen.
bool changedWithin(const QImage& before, const QImage& after, QRect area)
{
    area &= before.rect() & after.rect();
    if (area.isEmpty())
        return false;
    long long changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            changed += !isNear(before.pixelColor(x, y), after.pixelColor(x, y), 8);
    }
    return changed * 4 >= static_cast<long long>(area.width()) * area.height();
}

void writePng(const fs::path& path, QColor colour)
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(QImageWriter(QString::fromStdString(path.string()), "png").write(image)) << path;
}

std::vector<PersistedSlotRecord> libraryRecords(const fs::path& file)
{
    auto decoded = kel::library::decodeLibraryFile(readFileText(file));
    return decoded ? decoded.value() : std::vector<PersistedSlotRecord>{};
}

const PersistedSlotRecord* recordFor(const std::vector<PersistedSlotRecord>& records, std::int64_t index)
{
    for (const auto& record : records) {
        if (record.index == index)
            return &record;
    }
    return nullptr;
}

class LibraryDragAndDropDisplayTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool", "xwininfo"}) {
            if (!onPath(tool))
                GTEST_SKIP() << "needs " << tool << " (Debian packages xvfb, xdotool, x11-utils)";
        }
        m_app.emplace(std::vector<std::string>{KEL_BINARY}, "/dev/null", m_dir / "kelvarin-stderr.txt",
                      m_dir.path());
        // Up when the Library window shows and the library, built-in slides
        // and their thumbnails included, has been written once.
        ASSERT_TRUE(pollUntil([&] {
            m_library = windowOrigin("Library");
            const auto records = libraryRecords(m_libraryFile);
            const auto* slide = recordFor(records, 255);
            return m_library && slide && slide->thumbnailPNGData;
        })) << "the Library window or the library file did not appear\n"
            << appErrors();
    }

    std::string appErrors() const { return readFileText(m_dir / "kelvarin-stderr.txt"); }

    // Slot k of the first row, in screen coordinates. The window-relative
    // point (96 + (k - 1) × 116, 60) lies inside that tile for any menu bar
    // up to 47 px high and any vertical scroll bar up to 20 px wide at the
    // window's default width.
    QPoint aimAt(int slot) const { return *m_library + QPoint(96 + (slot - 1) * 116, 60); }

    QImage grabScreen(const fs::path& file) const
    {
        if (!run(std::string(KEL_GRAB_SCREEN) + " '" + file.string() + "'"))
            return {};
        return QImage(QString::fromStdString(file.string()));
    }

    // Whether the tile at `aim` shows the drop-target border: its top edge
    // lies between the window's top and the aim point.
    bool showsDropTarget(QPoint aim) const
    {
        const QImage screen = grabScreen(m_dir / "poll.png");
        const QColor accent = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
        for (int y = m_library->y(); y < aim.y() && !screen.isNull(); ++y) {
            if (isNear(screen.pixelColor(aim.x(), y), accent, 8))
                return true;
        }
        return false;
    }

    // Drags from kel-drag-source (its extra arguments say what it carries)
    // onto `slot` and returns what the tool printed: the action the window
    // chose. The button goes up only once the window shows the tile as the
    // drop target, so the drop never races the window's answer to the move.
    std::string dragFromTool(std::vector<std::string> content, int slot)
    {
        std::vector<std::string> arguments{KEL_DRAG_SOURCE};
        arguments.insert(arguments.end(), content.begin(), content.end());
        const fs::path out = m_dir / "drag-stdout.txt";
        const fs::path err = m_dir / "drag-stderr.txt";
        ChildProcess tool(arguments, out, err);
        std::optional<QPoint> origin;
        EXPECT_TRUE(pollUntil([&] { return (origin = windowOrigin("Kelvarin drag source")).has_value(); }))
            << readFileText(err);
        if (!origin)
            return {};
        const QPoint start = *origin + QPoint(80, 60);
        const QPoint aim = aimAt(slot);
        std::string moves = "xdotool mousemove " + coordinates(start) + " mousedown 1";
        for (int step = 1; step <= 8; ++step)
            moves += " sleep 0.05 mousemove " + coordinates(start + (aim - start) * step / 8);
        EXPECT_TRUE(run(moves));
        // Each poll nudges the pointer by one pixel, so a position message
        // that arrived before the window was ready is sent again.
        int nudge = 0;
        EXPECT_TRUE(pollUntil([&] {
            run("xdotool mousemove " + coordinates(aim + QPoint(nudge++ % 2, 0)));
            return showsDropTarget(aim);
        })) << "slot " << slot << " never showed the drop target\n"
            << appErrors();
        EXPECT_TRUE(run("xdotool mouseup 1"));
        EXPECT_EQ(tool.waitForExit(), 0) << readFileText(err);
        return readFileText(out);
    }

    static std::string coordinates(QPoint point) { return std::to_string(point.x()) + " " + std::to_string(point.y()); }

    kel::test::TempDir m_dir;
    fs::path m_libraryFile = m_dir / "data" / "Kelvarin" / "library_slots.json";
    std::optional<ChildProcess> m_app;
    std::optional<QPoint> m_library;
};

std::optional<std::string> pathIn(const fs::path& libraryFile, int slot)
{
    const auto records = libraryRecords(libraryFile);
    const auto* record = recordFor(records, slot);
    return record ? std::optional(record->path) : std::nullopt;
}

TEST_F(LibraryDragAndDropDisplayTest, AFileFromAnotherProgramAndASlotDroppedOnTheLibraryWindow)
{
    const fs::path screens = KEL_SCREENS_DIR;
    fs::create_directories(screens);

    // 1. A picture from another program lands in slot 1 and shows there.
    const QColor red(220, 40, 60);
    const fs::path picture = m_dir / "picture one.png";
    writePng(picture, red);
    EXPECT_EQ(dragFromTool({picture.string()}, 1), "copy\n");
    ASSERT_TRUE(pollUntil([&] {
        const auto records = libraryRecords(m_libraryFile);
        const auto* record = recordFor(records, 1);
        return record && record->path == picture.string() && record->kind == kel::rendering::MediaKind::image &&
               record->thumbnailPNGData;
    })) << readFileText(m_libraryFile)
        << appErrors();
    QColor shown;
    EXPECT_TRUE(pollUntil([&] {
        const QImage screen = grabScreen(m_dir / "dropped.png");
        shown = screen.isNull() ? QColor() : screen.pixelColor(aimAt(1));
        return isNear(shown, red, 8);
    })) << "slot 1 shows " << shown.name().toStdString();
    fs::copy_file(m_dir / "dropped.png", screens / "library-dropped.png", fs::copy_options::overwrite_existing);

    // 2. Slot 1 dragged onto slot 2 inside the window. The drag image is
    // slot 1's tile under the pointer, so its colour at slot 2 shows that the
    // drag has reached slot 2 before the button goes up (within 40, as the
    // drag image is scaled and blended).
    const QPoint one = aimAt(1);
    const QPoint two = aimAt(2);
    std::string moves = "xdotool mousemove " + coordinates(one) + " mousedown 1";
    for (int step = 1; step <= 8; ++step)
        moves += " sleep 0.05 mousemove " + coordinates(one + QPoint(2 * step, 2 * step));
    ASSERT_TRUE(run(moves));
    int nudge = 0;
    EXPECT_TRUE(pollUntil([&] {
        run("xdotool mousemove " + coordinates(two + QPoint(nudge++ % 2, 0)));
        const QImage screen = grabScreen(m_dir / "poll.png");
        return !screen.isNull() && isNear(screen.pixelColor(two + QPoint(4, 4)), red, 40);
    })) << "the slot drag never reached slot 2";
    ASSERT_TRUE(run("xdotool mouseup 1"));
    EXPECT_TRUE(pollUntil([&] {
        return pathIn(m_libraryFile, 2) == picture.string() && !pathIn(m_libraryFile, 1);
    })) << readFileText(m_libraryFile);

    // 3. Image data from another program is kept in the private "Imported"
    // folder, under a name of the application's own, and imported from there.
    const fs::path data = m_dir / "data two.png";
    writePng(data, QColor(40, 90, 200));
    EXPECT_EQ(dragFromTool({"--data", "image/png", data.string()}, 3), "copy\n");
    // The thumbnail comes with a second save; the next step needs a file at rest.
    EXPECT_TRUE(pollUntil([&] {
        const auto records = libraryRecords(m_libraryFile);
        const auto* record = recordFor(records, 3);
        return record && record->thumbnailPNGData;
    })) << readFileText(m_libraryFile)
        << appErrors();
    const fs::path stored = pathIn(m_libraryFile, 3).value_or("");
    EXPECT_EQ(stored.filename(), "Dropped.png");
    EXPECT_EQ(stored.parent_path().parent_path(), m_dir / "data" / "Kelvarin" / "Imported");
    EXPECT_TRUE(std::regex_match(stored.parent_path().filename().string(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << stored;
    EXPECT_EQ(readFileText(stored), readFileText(data));

    // 4. Text that is no slot payload is refused and changes nothing.
    const std::string before = readFileText(m_libraryFile);
    EXPECT_EQ(dragFromTool({"--text", "hello"}, 4), "ignore\n");
    EXPECT_TRUE(pollUntil([&] {
        return appErrors().find("KelDrop: text drop was not a slot payload") != std::string::npos;
    })) << appErrors();
    EXPECT_EQ(readFileText(m_libraryFile), before);

    // A picture whose name is Latin-1, not UTF-8: the library file could not
    // keep its path, so the drop is refused with the reason and slot 5 stays
    // empty.
    const fs::path latin1 = m_dir / "caf\xe9.png";
    writePng(m_dir / "cafe.png", QColor(230, 120, 20));  // Qt would write U+FFFD for the byte
    fs::rename(m_dir / "cafe.png", latin1);
    EXPECT_EQ(dragFromTool({latin1.string()}, 5), "copy\n");
    EXPECT_TRUE(pollUntil([&] {
        return appErrors().find("KelDrop: assignAsset REJECTED slot=5 reason=path is not UTF-8 text") !=
               std::string::npos;
    })) << appErrors();
    EXPECT_EQ(readFileText(m_libraryFile), before);
    const QImage refused = grabScreen(m_dir / "refused.png");
    EXPECT_FALSE(isNear(refused.pixelColor(aimAt(5)), QColor(230, 120, 20), 40));
    fs::copy_file(m_dir / "refused.png", screens / "library-refused.png", fs::copy_options::overwrite_existing);

    // 5. Three pictures onto slot 2 while slots 2 and 3 are taken: the window
    // asks first, and Return takes the default, "Continue".
    std::vector<std::string> three;
    for (const auto& [name, colour] : {std::pair{"three a.png", QColor(30, 160, 60)},
                                       std::pair{"three b.png", QColor(200, 160, 30)},
                                       std::pair{"three c.png", QColor(120, 40, 160)}}) {
        writePng(m_dir / name, colour);
        three.push_back((m_dir / name).string());
    }
    const QImage withoutBox = grabScreen(m_dir / "without-box.png");
    EXPECT_EQ(dragFromTool(three, 2), "copy\n");
    // Shown once it has covered the tiles beneath with its own background.
    const QColor background = QApplication::palette().color(QPalette::Active, QPalette::Window);
    std::optional<QRect> box;
    // Asserted: xdotool's search below would wait for the box for ever.
    ASSERT_TRUE(pollUntil([&] {
        if (!(box = windowGeometry("Confirm Import")))
            return false;
        const QImage screen = grabScreen(m_dir / "confirm.png");
        return !screen.isNull() && isNear(screen.pixelColor(box->topLeft() + QPoint(3, 3)), background, 8) &&
               changedWithin(withoutBox, screen, *box);
    })) << "no \"Confirm Import\" box\n"
        << appErrors();
    fs::copy_file(m_dir / "confirm.png", screens / "library-confirm.png", fs::copy_options::overwrite_existing);
    // Return through the keyboard, not sent to the box's window: the box goes
    // on the press, before a release sent to it could arrive (BadWindow).
    EXPECT_TRUE(run("xdotool search --sync --name '^Confirm Import$' windowfocus --sync"));
    EXPECT_TRUE(run("xdotool key Return"));
    EXPECT_TRUE(pollUntil([&] {
        return pathIn(m_libraryFile, 2) == three[0] && pathIn(m_libraryFile, 3) == three[1] &&
               pathIn(m_libraryFile, 4) == three[2];
    })) << readFileText(m_libraryFile);

    // 6. A clean quit.
    ASSERT_EQ(::kill(m_app->pid(), SIGTERM), 0);
    EXPECT_EQ(m_app->waitForExit(), 0);
    const std::string errors = appErrors();
    EXPECT_EQ(errors.find("] [error] ["), std::string::npos) << errors;
    EXPECT_EQ(errors.find("] [critical] ["), std::string::npos) << errors;
    std::printf("screenshots: %s %s\n", (screens / "library-dropped.png").c_str(),
                (screens / "library-confirm.png").c_str());
}

// Bad usage exits 2 and a file that cannot be read 1, before any window shows.
TEST(KelDragSourceTest, RefusesBadUsageAndUnreadableFiles)
{
    kel::test::TempDir dir;
    const std::string missing = (dir / "missing.png").string();
    const std::vector<std::pair<std::vector<std::string>, int>> cases{
        {{}, 2},
        {{"--text"}, 2},
        {{"--text", "a", "--text", "b"}, 2},
        {{"--text", "a", "file.png"}, 2},
        {{"--url"}, 2},
        {{"--url", "http://example.com/a.png", "--text", "a"}, 2},
        {{"--data", "image/png"}, 2},
        {{"--data", "png", missing}, 2},
        {{"--at", "1400", missing}, 2},
        {{"--at", "1,2,3", missing}, 2},
        {{"--bogus"}, 2},
        {{missing}, 1},
        {{"--data", "image/png", missing}, 1},
        {{"--at", "10,20", "--", missing}, 1},
    };
    for (const auto& [content, code] : cases) {
        std::vector<std::string> arguments{KEL_DRAG_SOURCE};
        arguments.insert(arguments.end(), content.begin(), content.end());
        ChildProcess tool(arguments, dir / "out.txt", dir / "err.txt");
        std::string line;
        for (const auto& argument : content)
            line += argument + " ";
        EXPECT_EQ(tool.waitForExit(), code) << line;
        EXPECT_NE(readFileText(dir / "err.txt"), "") << line;
        EXPECT_EQ(readFileText(dir / "out.txt"), "") << line;
    }
}

}  // namespace

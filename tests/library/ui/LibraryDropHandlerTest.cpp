/*
 * Drives `LibraryDropHandler::handleDrop` against recorded slot actions, an ImportedFileStore in a
 * temporary folder and a ManualExecutor. `handleDrop` answers at once whether the drop is
 * accepted, but the accepted action is only posted: `actions.calls` stays empty until
 * `executor.drain()` runs it. Refusals are checked through the info lines the handler logs. The
 * last test shows that posted work no longer runs once the window object has been destroyed.
 */
#include "library/ui/LibraryDropHandler.h"

#include "RecordingSlotActions.h"
#include "library/ImportedFileStore.h"
#include "platform/LogCapture.h"
#include "platform/MainExecutor.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <QMimeData>
#include <QObject>
#include <QUrl>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

namespace kel::library {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class LibraryDropHandlerTest : public testing::Test {
protected:
    // Keeps only info-level lines in the Kelvarin category, which is where the handler reports
    // refused or failed drops.
    std::vector<std::string> infoLines() const
    {
        std::vector<std::string> texts;
        for (const auto& line : log.lines()) {
            if (line.level == spdlog::level::info && line.category == "Kelvarin")
                texts.push_back(line.text);
        }
        return texts;
    }

    test::TempDir dir;
    ImportedFileStore importedFiles{dir / "Imported"};
    ManualExecutor executor;
    RecordingSlotActions actions;
    // Held by pointer so a test can destroy the window before draining the executor.
    std::unique_ptr<QObject> window = std::make_unique<QObject>();
    // Declared after everything it refers to, so those members are built before the handler and
    // destroyed after it.
    LibraryDropHandler handler{actions, *window, importedFiles, executor};
    LogCapture log;
};

TEST_F(LibraryDropHandlerTest, ASlotPayloadSwapsAfterTheDropReturned)
{
    QMimeData data;
    data.setText(QStringLiteral("kel-slot:12"));
    // Accepted now, but the swap is only posted: nothing is recorded until the executor is
    // drained.
    EXPECT_TRUE(handler.handleDrop(data, 40));
    EXPECT_THAT(actions.calls, IsEmpty());
    executor.drain();
    EXPECT_THAT(actions.calls, ElementsAre("swapSlots 12 40"));

    // The handler does not filter a drop onto its own tile; it still posts a swap, and neither
    // drop logs a line.
    data.setText(QStringLiteral("kel-slot:40"));
    EXPECT_TRUE(handler.handleDrop(data, 40));
    executor.drain();
    EXPECT_EQ(actions.calls.back(), "swapSlots 40 40");  // the window ignores it
    EXPECT_THAT(infoLines(), IsEmpty());
}

TEST_F(LibraryDropHandlerTest, TextThatIsNoPayloadIsRefusedWithALine)
{
    // Out-of-range slots (0 and 256 lie outside 1–255) and a trailing non-digit are refused like
    // plain text. Each is refused synchronously with one line.
    for (const char* text : {"hello", "kel-slot:0", "kel-slot:256", "kel-slot:7a"}) {
        QMimeData data;
        data.setText(QString::fromUtf8(text));
        EXPECT_FALSE(handler.handleDrop(data, 4)) << text;
    }
    executor.drain();
    EXPECT_THAT(actions.calls, IsEmpty());
    EXPECT_EQ(infoLines(), std::vector<std::string>(4, "KelDrop: text drop was not a slot payload"));
}

TEST_F(LibraryDropHandlerTest, LocalFilesAreImportedInDragOrder)
{
    QMimeData data;
    // The http URL between the two files is left out, and the files keep their drag order.
    data.setUrls({QUrl::fromLocalFile("/m/c.png"), QUrl(QStringLiteral("http://x/y.png")),
                  QUrl::fromLocalFile("/m/a.png")});
    EXPECT_TRUE(handler.handleDrop(data, 10));
    executor.drain();
    EXPECT_THAT(actions.calls, ElementsAre("importFiles 10 /m/c.png /m/a.png"));
    EXPECT_THAT(infoLines(), IsEmpty());
}

TEST_F(LibraryDropHandlerTest, LinksWithoutFilesAreRefusedWithALinePerLink)
{
    QMimeData links;
    links.setUrls({QUrl(QStringLiteral("http://x/a")), QUrl(QStringLiteral("sftp://x/b"))});
    EXPECT_FALSE(handler.handleDrop(links, 3));
    QMimeData nothing;
    // An empty drop is refused without a line, so the two expected lines come from the two links.
    EXPECT_FALSE(handler.handleDrop(nothing, 3));
    executor.drain();
    EXPECT_THAT(actions.calls, IsEmpty());
    EXPECT_THAT(infoLines(), ElementsAre("KelDrop: unhandled provider types=text/uri-list",
                                         "KelDrop: unhandled provider types=text/uri-list"));
}

TEST_F(LibraryDropHandlerTest, DataIsKeptInItsOwnPrivateFolderThenImported)
{
    // PNG-like bytes with an embedded NUL; the explicit length 17 keeps all of them.
    const QByteArray png("\x89PNG\r\n\x1a\nbytes\0end", 17);
    QMimeData data;
    data.setData(QStringLiteral("image/png"), png);
    EXPECT_TRUE(handler.handleDrop(data, 3));
    executor.drain();

    ASSERT_EQ(actions.calls.size(), 1u);
    const std::string prefix = "importFiles 3 ";
    ASSERT_TRUE(actions.calls[0].starts_with(prefix)) << actions.calls[0];
    // The path is whatever follows the recorded prefix, so the checks below see exactly where the
    // handler wrote the copy.
    const std::filesystem::path file = actions.calls[0].substr(prefix.size());
    EXPECT_EQ(file.filename(), "Dropped.png");
    EXPECT_EQ(file.parent_path().parent_path(), dir / "Imported");
    EXPECT_TRUE(std::regex_match(file.parent_path().filename().string(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << file;
    EXPECT_EQ(test::readFileText(file), png.toStdString());
    // Both the Imported root and the per-drop folder must grant permissions to their owner only.
    for (const auto& folder : {dir / "Imported", file.parent_path()}) {
        EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all)
            << folder;
    }
}

TEST_F(LibraryDropHandlerTest, DataThatCannotBeWrittenIsRefused)
{
    // A plain file where the Imported folder belongs makes the write fail. `handleDrop` then
    // refuses synchronously and logs the MIME type.
    std::ofstream(dir / "Imported") << "a file where the folder belongs";
    QMimeData data;
    data.setData(QStringLiteral("image/png"), "png");
    EXPECT_FALSE(handler.handleDrop(data, 3));
    executor.drain();
    EXPECT_THAT(actions.calls, IsEmpty());
    const auto lines = infoLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("KelDrop: copy failed image/png: ")) << lines[0];
}

TEST_F(LibraryDropHandlerTest, NothingRunsOnceTheWindowIsGone)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/m/a.png")});
    EXPECT_TRUE(handler.handleDrop(data, 1));
    // Destroying the window before the drain means the queued import never runs.
    window.reset();
    executor.drain();
    EXPECT_THAT(actions.calls, IsEmpty());
}

}  // namespace
}  // namespace kel::library

/*
 * Checks `classifyDrop` and `dropData`. `classifyDrop` reads the QMimeData that Qt hands over on a
 * drop and picks one plan: a slot payload, local files, typed bytes or an unhandled drop.
 * `dropData` gives the bytes that a DataDrop names. The first test runs a table of cases, each
 * built by `mime()` and compared with its expected plan. The second test feeds plans back into
 * `dropData`, once for offered bytes and once for a bare QImage.
 */
#include "library/ui/DropPlan.h"

#include <QColor>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kel::library {
namespace {

// Builds a fresh QMimeData and lets the caller's lambda fill it. It is held by unique_ptr because
// QMimeData, being a QObject, cannot be copied into the case table.
std::unique_ptr<QMimeData> mime(const std::function<void(QMimeData&)>& fill)
{
    auto data = std::make_unique<QMimeData>();
    fill(*data);
    return data;
}

// File URL from a UTF-8 path, so the non-ASCII characters in the test paths are read as UTF-8.
QUrl local(const char* path)
{
    return QUrl::fromLocalFile(QString::fromUtf8(path));
}

TEST(DropPlanTest, ClassifiesWhatQtHandsOver)
{
    const QUrl http(QStringLiteral("http://example.com/a.png"));
    const QUrl http2(QStringLiteral("https://example.com/b.png"));
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);

    // Each case holds the name printed on failure, the offered formats and the expected plan. In a
    // DataDrop the second field is not the bytes: the octet-stream case expects it empty although
    // "x" was offered.
    const struct {
        const char* name;
        std::unique_ptr<QMimeData> data;
        DropPlan plan;
    } cases[] = {
        {"our slot drag", mime([](QMimeData& m) { m.setText(QStringLiteral("kel-slot:12")); }),
         SlotPayloadDrop{"kel-slot:12"}},
        {"plain text", mime([](QMimeData& m) { m.setText(QStringLiteral("hello")); }), SlotPayloadDrop{"hello"}},
        {"text with an HTML copy", mime([](QMimeData& m) {
             // Any plain text is planned as a SlotPayloadDrop, payload or not, so checking it is
             // left to the handler. An HTML copy beside the text changes nothing.
             m.setText(QStringLiteral("hello"));
             m.setHtml(QStringLiteral("<b>hello</b>"));
         }),
         SlotPayloadDrop{"hello"}},
        // A file manager: URLs and their paths as text, which is no payload.
        {"file manager", mime([](QMimeData& m) {
             m.setUrls({local("/m/a.png"), local("/m/b.mov")});
             m.setText(QStringLiteral("/m/a.png\n/m/b.mov"));
         }),
         FileDrop{{"/m/a.png", "/m/b.mov"}}},
        {"local, http, local", mime([&](QMimeData& m) { m.setUrls({local("/m/a.png"), http, local("/m/c.png")}); }),
         FileDrop{{"/m/a.png", "/m/c.png"}}},
        {"http only", mime([&](QMimeData& m) { m.setUrls({http, http2}); }),
         UnhandledDrop{{QStringLiteral("text/uri-list")}, 2}},
        {"a payload with a file is a swap", mime([](QMimeData& m) {
             // Compare the file-manager case above: text beside a URL wins only here, where it is
             // a kel-slot payload.
             m.setUrls({local("/m/a.png")});
             m.setText(QStringLiteral("kel-slot:5"));
         }),
         SlotPayloadDrop{"kel-slot:5"}},
        {"png bytes", mime([](QMimeData& m) { m.setData(QStringLiteral("image/png"), "png"); }),
         DataDrop{QStringLiteral("image/png"), "png"}},
        {"a browser's image", mime([&](QMimeData& m) {
             // Typed image bytes win over a remote URL offered beside them.
             m.setUrls({http});
             m.setData(QStringLiteral("image/png"), "png");
         }),
         DataDrop{QStringLiteral("image/png"), "png"}},
        {"image data without a type", mime([&](QMimeData& m) { m.setImageData(image); }),
         DataDrop{QStringLiteral("image/png"), "png"}},
        {"internal formats are skipped", mime([](QMimeData& m) {
             m.setData(QStringLiteral("x-special/gnome-copied-files"), "copy");
             m.setData(QStringLiteral("application/x-qt-windows-mime;value=\"x\""), "x");
             m.setData(QStringLiteral("image/jpeg"), "jpg");
         }),
         DataDrop{QStringLiteral("image/jpeg"), "jpg"}},
        {"octet stream", mime([](QMimeData& m) { m.setData(QStringLiteral("application/octet-stream"), "x"); }),
         DataDrop{QStringLiteral("application/octet-stream"), ""}},
        {"odd characters in a path", mime([](QMimeData& m) { m.setUrls({local("/m/a b#c%d\xc3\xa9.png")}); }),
         FileDrop{{"/m/a b#c%d\xc3\xa9.png"}}},
        // A Latin-1 name as a file manager sends it: the byte, not U+FFFD.
        {"a path that is not UTF-8", mime([](QMimeData& m) {
             // Percent escapes are decoded to raw bytes. %E9 stays one byte, and %C3%A9%20%25
             // becomes the UTF-8 é, a space and a percent sign.
             m.setData(QStringLiteral("text/uri-list"), "file:///m/caf%E9.png\r\nfile:///m/%C3%A9%20%25.png\r\n");
         }),
         FileDrop{{"/m/caf\xe9.png", "/m/\xc3\xa9 %.png"}}},
        {"no formats", std::make_unique<QMimeData>(), UnhandledDrop{}},
    };
    // The case name goes into the failure message, so a broken row can be found.
    for (const auto& c : cases)
        EXPECT_EQ(classifyDrop(*c.data), c.plan) << c.name;
}

TEST(DropPlanTest, DataIsTheOfferedBytesOrTheImageAsPng)
{
    // Length 6 is passed explicitly so the embedded NUL and the byte after it stay in the array.
    const auto bytes = mime([](QMimeData& m) { m.setData(QStringLiteral("image/png"), QByteArray("\x89PNG\0x", 6)); });
    EXPECT_EQ(dropData(*bytes, DataDrop{QStringLiteral("image/png"), "png"}), QByteArray("\x89PNG\0x", 6));

    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    const auto untyped = mime([&](QMimeData& m) { m.setImageData(image); });
    // A QImage with no typed bytes is classified as image/png, and `dropData` then encodes it.
    // Decoding it back checks the 3×2 size and the colour of the last pixel at (2, 1).
    const QByteArray png = dropData(*untyped, std::get<DataDrop>(classifyDrop(*untyped)));
    const QImage decoded = QImage::fromData(png, "PNG");
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), image.size());
    EXPECT_EQ(decoded.pixelColor(2, 1), QColor(10, 200, 30));
}

}  // namespace
}  // namespace kel::library

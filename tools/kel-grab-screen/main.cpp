// kel-grab-screen [--screen NAME | --window ID] [--pixel X,Y] [OUT.png]
//
// Grabs the primary screen, a named screen or one X window (id in hex with
// 0x or in decimal) of the current display through QScreen::grabWindow and
// writes it atomically as PNG. --pixel prints the colour of that pixel of the
// grab as #rrggbb, for scripts that wait until a window shows something;
// OUT.png is then optional. Exit 0 on success, 1 when the grab or the write
// fails or the pixel is outside the grab, 2 on bad usage.
#include "platform/AtomicFile.h"

#include <QBuffer>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QScreen>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: kel-grab-screen [--screen NAME | --window ID] [--pixel X,Y] [OUT.png]\n");
    return 2;
}

// "X,Y" with two whole numbers of at least 0.
std::optional<QPoint> parsePixel(const std::string& text)
{
    const QStringList parts = QString::fromStdString(text).split(QLatin1Char(','));
    if (parts.size() != 2)
        return std::nullopt;
    bool xOk = false;
    bool yOk = false;
    const QPoint point(parts[0].toInt(&xOk), parts[1].toInt(&yOk));
    if (!xOk || !yOk || point.x() < 0 || point.y() < 0)
        return std::nullopt;
    return point;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string screenName;
    std::string windowText;
    std::string output;
    std::optional<QPoint> pixel;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--screen" || arg == "--window") && i + 1 < argc) {
            (arg == "--screen" ? screenName : windowText) = argv[++i];
        } else if (arg == "--pixel" && i + 1 < argc && !pixel) {
            pixel = parsePixel(argv[++i]);
            if (!pixel)
                return usage();
        } else if (!arg.empty() && arg[0] != '-' && output.empty()) {
            output = arg;
        } else {
            return usage();
        }
    }
    if ((output.empty() && !pixel) || (!screenName.empty() && !windowText.empty()))
        return usage();
    WId window = 0;
    if (!windowText.empty()) {
        bool ok = false;
        const QString text = QString::fromStdString(windowText);
        window = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toULongLong(&ok, 16)
                                                                           : text.toULongLong(&ok, 10);
        if (!ok || window == 0)
            return usage();
    }

    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screenName.empty()) {
        screen = nullptr;
        for (QScreen* candidate : QGuiApplication::screens())
            if (candidate->name().toStdString() == screenName)
                screen = candidate;
        if (!screen) {
            std::fprintf(stderr, "kel-grab-screen: no screen named %s\n", screenName.c_str());
            return 1;
        }
    }
    if (!screen) {
        std::fprintf(stderr, "kel-grab-screen: no screen\n");
        return 1;
    }
    // A window is grabbed whole; a screen is its own rectangle of the root,
    // which grabWindow(0) takes from the screen's own origin.
    const QPixmap pixmap = screen->grabWindow(window);
    if (pixmap.isNull()) {
        std::fprintf(stderr, "kel-grab-screen: the grab failed\n");
        return 1;
    }
    const QImage image = pixmap.toImage();
    if (pixel) {
        if (!image.valid(*pixel)) {
            std::fprintf(stderr, "kel-grab-screen: pixel %d,%d is outside the %dx%d grab\n", pixel->x(), pixel->y(),
                         image.width(), image.height());
            return 1;
        }
        std::printf("%s\n", image.pixelColor(*pixel).name(QColor::HexRgb).toStdString().c_str());
        if (output.empty())
            return 0;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        std::fprintf(stderr, "kel-grab-screen: PNG encoding failed\n");
        return 1;
    }
    const auto written = kel::writeFileAtomically(output, std::string_view(png.constData(), png.size()));
    if (!written) {
        std::fprintf(stderr, "kel-grab-screen: %s\n", written.error().message.c_str());
        return 1;
    }
    return 0;
}

// kel-grab-screen [--screen NAME | --window ID] OUT.png
//
// Grabs the primary screen, a named screen or one X window (id in hex with
// 0x or in decimal) of the current display through QScreen::grabWindow and
// writes it atomically as PNG. Exit 0 on success, 1 when the grab or the
// write fails, 2 on bad usage.
#include "platform/AtomicFile.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: kel-grab-screen [--screen NAME | --window ID] OUT.png\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string screenName;
    std::string windowText;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--screen" || arg == "--window") && i + 1 < argc) {
            (arg == "--screen" ? screenName : windowText) = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && output.empty()) {
            output = arg;
        } else {
            return usage();
        }
    }
    if (output.empty() || (!screenName.empty() && !windowText.empty()))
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
    // A window is grabbed whole; a screen is its own rectangle of the root.
    const QRect area = screen->geometry();
    const QPixmap pixmap = window ? screen->grabWindow(window)
                                  : screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (pixmap.isNull()) {
        std::fprintf(stderr, "kel-grab-screen: the grab failed\n");
        return 1;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!pixmap.toImage().save(&buffer, "PNG")) {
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

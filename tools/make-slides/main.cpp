// make-slides OUTDIR
//
// Draws the two built-in slides of library slots 254 and 255 as 1920 × 1080
// PNG files into OUTDIR: default_254.png (the name on a dark slate with an
// amber rule) and default_255.png (a projection test card: colour bars, a
// grey ramp, circle, centre cross and border). The committed copies in
// resources/Slides/ are made with it. Runs on Qt's offscreen platform, so it
// needs no display, and draws with the DejaVu Sans font of fonts-dejavu-core.
// Exit codes: 0 written, 1 a font or file could not be loaded or written,
// 2 bad usage.

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPen>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const char* const kTitle = "Kelvarin Server";
const char* const kFontFolder = "/usr/share/fonts/truetype/dejavu/";

QImage canvas(QColor fill)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(fill);
    return image;
}

QFont dejaVu(int pixelSize, bool bold)
{
    QFont font("DejaVu Sans");
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QImage titleSlide()
{
    QImage image = canvas(QColor(0x1E, 0x23, 0x2B));
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setPen(Qt::white);
    painter.setFont(dejaVu(120, true));
    const QRect title(0, 0, kWidth, kHeight);
    QRect bounds;
    painter.drawText(title, Qt::AlignCenter, kTitle, &bounds);
    // A thin amber rule beneath the title, as wide as the text.
    const int ruleTop = bounds.bottom() + 36;
    painter.fillRect(QRect(bounds.left(), ruleTop, bounds.width(), 6), QColor(0xC6, 0x75, 0x00));
    return image;
}

QImage testCard()
{
    QImage image = canvas(Qt::black);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

    // Eight bars over the upper two thirds.
    const std::array<QColor, 8> bars{QColor(255, 255, 255), QColor(255, 255, 0), QColor(0, 255, 255),
                                     QColor(0, 255, 0),     QColor(255, 0, 255), QColor(255, 0, 0),
                                     QColor(0, 0, 255),     QColor(0, 0, 0)};
    const int barsHeight = kHeight * 2 / 3;
    for (int i = 0; i < 8; ++i) {
        const int left = kWidth * i / 8;
        painter.fillRect(QRect(left, 0, kWidth * (i + 1) / 8 - left, barsHeight), bars[static_cast<std::size_t>(i)]);
    }
    // A 16-step grey ramp below them, black to white.
    for (int i = 0; i < 16; ++i) {
        const int left = kWidth * i / 16;
        const int grey = i * 255 / 15;
        painter.fillRect(QRect(left, barsHeight, kWidth * (i + 1) / 16 - left, kHeight - barsHeight),
                         QColor(grey, grey, grey));
    }

    // Circle and centre cross, white.
    painter.setPen(QPen(Qt::white, 4));
    painter.setBrush(Qt::NoBrush);
    const QPointF centre(kWidth / 2.0, kHeight / 2.0);
    const double radius = kHeight * 0.42;
    painter.drawEllipse(centre, radius, radius);
    painter.drawLine(QPointF(centre.x() - 60, centre.y()), QPointF(centre.x() + 60, centre.y()));
    painter.drawLine(QPointF(centre.x(), centre.y() - 60), QPointF(centre.x(), centre.y() + 60));

    // The name, small at the bottom right, on the ramp's light end.
    painter.setPen(Qt::black);
    painter.setFont(dejaVu(28, true));
    painter.drawText(QRect(0, 0, kWidth - 24, kHeight - 18), Qt::AlignRight | Qt::AlignBottom, kTitle);

    // A one-pixel white border, drawn without antialiasing on the edge pixels.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(QRect(0, 0, kWidth - 1, kHeight - 1));
    return image;
}

bool writePng(const QImage& image, const std::filesystem::path& path)
{
    QImageWriter writer(QString::fromStdString(path.string()), "png");
    writer.setQuality(0);  // the strongest compression
    if (!writer.write(image)) {
        std::fprintf(stderr, "make-slides: cannot write %s: %s\n", path.c_str(),
                     writer.errorString().toStdString().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-slides OUTDIR\n");
        return 2;
    }
    // Drawing text needs a GUI application, but never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);

    for (const char* file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) {
        const std::string path = std::string(kFontFolder) + file;
        if (QFontDatabase::addApplicationFont(QString::fromStdString(path)) < 0) {
            std::fprintf(stderr, "make-slides: cannot load the font %s (Debian package fonts-dejavu-core)\n",
                         path.c_str());
            return 1;
        }
    }

    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "make-slides: cannot make %s: %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }
    if (!writePng(titleSlide(), folder / "default_254.png") || !writePng(testCard(), folder / "default_255.png"))
        return 1;
    return 0;
}

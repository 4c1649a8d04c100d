/*
 * Loads each file as a media asset, asks the thumbnail worker for its thumbnail and probe, and
 * waits in the Qt event loop until every callback has arrived. Results are stored by file index,
 * so the printed lines and contact-sheet cells keep the input order whatever order the callbacks
 * come back in. Files that fail to load get no request and print as unsupported. The worker is
 * shut down only after the loop ends, before printing starts.
 */
#include "ThumbsCommand.h"

#include "ContactSheet.h"

#include "library/DurationLabel.h"
#include "library/ThumbnailWorker.h"
#include "library/thumbnails/ThumbnailGenerator.h"
#include "platform/QtMainExecutor.h"
#include "rendering/model/MediaAsset.h"

#include <QCoreApplication>

#include <charconv>
#include <iostream>
#include <memory>

namespace kel::tools {
namespace {

// One entry per input file: the asset stays empty for an unsupported file, and the result is
// filled in only by that file's callback.
struct Line {
    std::optional<rendering::MediaAsset> asset;
    library::FileThumbnailResult result;
};

// Locale-independent: QCoreApplication sets the C library's locale from the
// environment, so printf would write "29,97" in some.
std::string rateText(float rate)
{
    char text[32];
    // to_chars writes the shortest form that reads back as the same float, with no terminator, so
    // the string is built from the returned end pointer.
    const auto end = std::to_chars(text, text + sizeof text, rate).ptr;
    return std::string(text, end);
}

}  // namespace

int thumbs(const std::vector<std::string>& files, const std::optional<std::string>& sheet)
{
    // No shader renderer here: shader files print "no thumbnail".
    library::ThumbnailWorker worker(std::make_shared<library::ThumbnailGenerator>(),
                                    std::make_shared<QtMainExecutor>());
    // Sized once up front and never resized afterwards, so the references captured by the
    // callbacks stay valid.
    std::vector<Line> lines(files.size());
    std::size_t remaining = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        lines[i].asset = rendering::MediaAsset::fromFile(files[i]);
        if (!lines[i].asset)
            continue;
        ++remaining;
        // Each callback writes only its own index; the last one to arrive stops the event loop.
        worker.makeFileThumbnail(*lines[i].asset, [&lines, &remaining, i](library::FileThumbnailResult result) {
            lines[i].result = std::move(result);
            if (--remaining == 0)
                QCoreApplication::quit();
        });
    }
    // With no supported file, no callback would ever call quit, so the loop is not entered.
    if (remaining > 0)
        QCoreApplication::exec();
    worker.shutdown();

    // Gets one entry per file, empty when there is no thumbnail, so sheet cell i matches printed
    // line i + 1.
    std::vector<std::optional<QImage>> images;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& line = lines[i];
        std::cout << i + 1 << "  ";
        if (!line.asset) {
            std::cout << "unsupported  no thumbnail  " << files[i] << "\n";
            images.emplace_back();
            continue;
        }
        std::cout << rendering::rawString(line.asset->kind()) << "  ";
        if (line.result.thumbnail) {
            const QImage& image = line.result.thumbnail->image();
            std::cout << image.width() << "x" << image.height() << "  ";
            images.emplace_back(image);
        } else {
            std::cout << "no thumbnail  ";
            images.emplace_back();
        }
        // Only video files print a duration or "no duration".
        if (line.asset->kind() == rendering::MediaKind::video) {
            if (const auto& probe = line.result.probe)
                std::cout << library::durationLabel(probe->frameRate, probe->duration) << " at "
                          << rateText(probe->frameRate) << " fps  ";
            else
                std::cout << "no duration  ";
        }
        std::cout << files[i] << "\n";
    }
    if (sheet && !writeContactSheet(images, *sheet)) {
        std::cerr << "kel-library: cannot write " << *sheet << "\n";
        return 1;
    }
    return 0;
}

}  // namespace kel::tools

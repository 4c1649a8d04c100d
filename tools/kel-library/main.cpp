// kel-library thumbs [--sheet OUT.png] FILE...
// kel-library check [--sheet OUT.png] LIBRARY_FILE
// kel-library resave LIBRARY_FILE
//
// A look at what the media library makes of files and of a library file:
// `thumbs` makes each file's thumbnail and video probe as an import does and
// prints one line per file; `check` loads a library file and lists its
// records and stored thumbnails; `resave` loads a library file and saves the
// loaded records back, so the rules for damaged files can be watched (a
// corrupt file is copied aside first; one that cannot be read is left alone).
// Exit code 0 when done, 2 on bad usage, 1 when a sheet cannot be written.

#include "ContactSheet.h"
#include "ThumbsCommand.h"

#include "library/Thumbnail.h"
#include "library/persistence/LibraryFileCodec.h"
#include "library/persistence/LibraryPersistenceStore.h"
#include "platform/ReadWholeFile.h"
#include "platform/QtMessageLog.h"
#include "rendering/model/MediaKind.h"

#include <QCoreApplication>

#include <filesystem>
#include <iostream>
#include <set>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: kel-library thumbs [--sheet OUT.png] FILE...\n"
    "       kel-library check [--sheet OUT.png] LIBRARY_FILE\n"
    "       kel-library resave LIBRARY_FILE\n";

struct Arguments {
    std::string command;
    std::optional<std::string> sheet;
    std::vector<std::string> files;
};

int usage(const std::string& problem)
{
    std::cerr << "kel-library: " << problem << "\n" << kUsage;
    return 2;
}

const char* statusName(kel::library::LibraryFileStatus status)
{
    using kel::library::LibraryFileStatus;
    switch (status) {
    case LibraryFileStatus::missing:
        return "missing";
    case LibraryFileStatus::ok:
        return "ok";
    case LibraryFileStatus::unreadable:
        return "unreadable";
    case LibraryFileStatus::corrupt:
        return "corrupt";
    }
    return "?";
}

std::string sizeText(const QImage& image)
{
    return std::to_string(image.width()) + "x" + std::to_string(image.height());
}

int check(const Arguments& arguments)
{
    kel::library::LibraryPersistenceStore store(arguments.files.front());
    const auto loaded = store.load();
    std::cout << "status: " << statusName(loaded.status) << "\n";
    std::vector<std::optional<QImage>> thumbnails;
    for (const auto& record : loaded.records) {
        std::string source = record.path;
        if (record.ndiSourceName)
            source = *record.ndiSourceName;
        else if (record.omtSourceAddress)
            source = *record.omtSourceAddress;
        std::string thumbnail = "none";
        std::optional<QImage> image;
        if (record.thumbnailPNGData) {
            auto decoded = kel::library::Thumbnail::fromPNG(*record.thumbnailPNGData);
            thumbnail = decoded ? sizeText(decoded->image()) : "does not decode";
            if (decoded)
                image = decoded->image();
        }
        thumbnails.push_back(image);
        std::cout << record.index << "  " << kel::rendering::rawString(record.kind) << "  " << source << "  "
                  << thumbnail << "\n";
    }
    if (arguments.sheet && !kel::tools::writeContactSheet(thumbnails, *arguments.sheet)) {
        std::cerr << "kel-library: cannot write " << *arguments.sheet << "\n";
        return 1;
    }
    return 0;
}

// The copies of a corrupt library file kept beside it.
std::set<std::filesystem::path> corruptCopies(const std::filesystem::path& file)
{
    std::set<std::filesystem::path> copies;
    std::error_code error;
    const std::string prefix = file.filename().string() + ".corrupt-";
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), error)) {
        if (entry.path().filename().string().starts_with(prefix))
            copies.insert(entry.path());
    }
    return copies;
}

int resave(const Arguments& arguments)
{
    kel::library::LibraryPersistenceStore store(arguments.files.front());
    const auto loaded = store.load();
    std::cout << "status: " << statusName(loaded.status) << "\n";
    const auto copiesBefore = corruptCopies(store.file());
    if (const auto saved = store.save(loaded.records); !saved)
        std::cerr << "Could not save library: " << saved.error().message << "\n";
    for (const auto& copy : corruptCopies(store.file())) {
        if (!copiesBefore.contains(copy))
            std::cout << "kept the damaged file as " << copy.string() << "\n";
    }
    // The store says why when it writes nothing; the file tells whether it did.
    const auto written = kel::readRegularFile(store.file());
    if (written && written.value() && *written.value() == kel::library::encodeLibraryFile(loaded.records))
        std::cout << "saved " << loaded.records.size() << " records to " << store.file().string() << "\n";
    else
        std::cout << "not saved: " << store.file().string() << " is left as it was\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    kel::installQtMessageLog();
    Arguments arguments;
    if (argc < 2)
        return usage("no subcommand");
    arguments.command = argv[1];
    if (arguments.command == "-h" || arguments.command == "--help") {
        std::cout << kUsage;
        return 0;
    }
    if (arguments.command != "thumbs" && arguments.command != "check" && arguments.command != "resave")
        return usage("unknown subcommand " + arguments.command);
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--sheet" && arguments.command != "resave") {
            if (i + 1 >= argc)
                return usage("--sheet needs a file name");
            arguments.sheet = argv[++i];
        } else if (argument.size() > 1 && argument[0] == '-') {
            return usage("unknown option " + argument);
        } else {
            arguments.files.push_back(argument);
        }
    }
    if (arguments.files.empty())
        return usage("no files");
    if (arguments.command != "thumbs" && arguments.files.size() != 1)
        return usage(arguments.command + " takes one library file");

    QCoreApplication application(argc, argv);
    if (arguments.command == "thumbs")
        return kel::tools::thumbs(arguments.files, arguments.sheet);
    if (arguments.command == "check")
        return check(arguments);
    return resave(arguments);
}

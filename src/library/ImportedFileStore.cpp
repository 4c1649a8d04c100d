#include "library/ImportedFileStore.h"

#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/Uuid.h"

namespace kel::library {
namespace {

// The longest file name Linux file systems take.
constexpr std::size_t kMaxNameBytes = 255;

// The text after the last "/", without NUL and other control characters.
std::string lastComponent(std::string_view name)
{
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    std::string clean;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            continue;
        clean.push_back(c);
    }
    return clean;
}

// Cuts before `limit` bytes without splitting a UTF-8 sequence.
void cutAtCharacter(std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
        --end;
    text.resize(end);
}

}  // namespace

ImportedFileStore::ImportedFileStore(std::filesystem::path folder)
    : m_folder(std::move(folder))
{
}

std::filesystem::path ImportedFileStore::defaultFolder(const AppPaths& paths)
{
    return paths.dataFolder() / "Imported";
}

std::string ImportedFileStore::safeFileName(std::string_view baseName, std::string_view extension)
{
    std::string base = lastComponent(baseName);
    if (base.empty() || base == "." || base == "..")
        base = "Dropped";
    std::string suffix = lastComponent(extension);
    if (!suffix.empty())
        suffix.insert(0, ".");
    // The extension is kept whole where it fits; the base name gives way,
    // keeping at least as much room as "Dropped" takes.
    constexpr std::string_view kFallback = "Dropped";
    cutAtCharacter(suffix, kMaxNameBytes - kFallback.size());
    cutAtCharacter(base, kMaxNameBytes - suffix.size());
    if (base.empty())
        base = kFallback;
    return base + suffix;
}

Result<std::filesystem::path> ImportedFileStore::storeData(std::string_view bytes, std::string_view baseName,
                                                           std::string_view extension) const
{
    const std::filesystem::path dropFolder = m_folder / makeUuidText();
    if (auto made = makePrivateFolders(dropFolder); !made)
        return made.error();
    const std::filesystem::path file = dropFolder / safeFileName(baseName, extension);
    if (auto written = writeFileAtomically(file, bytes); !written)
        return written.error();
    return file;
}

}  // namespace kel::library

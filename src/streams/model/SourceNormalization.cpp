/*
 * Cleans discovery lists. uniqueByKey drops empty keys and collapses duplicates, then a stable
 * sort with a locale collator orders them case-insensitively, so entries that compare equal keep
 * their order. omtDisplayName takes the name out of an OMT address's trailing parentheses.
 */
#include "streams/model/SourceNormalization.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <map>
#include <string_view>

namespace kel::streams {

namespace {

QString text(const std::string& bytes)
{
    // Bad UTF-8 bytes become replacement characters only in this comparison copy; the stored
    // strings are unchanged.
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QCollator makeCollator()
{
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// Drops empty keys and keeps one entry per key, the later replacing the
// earlier in its place.
template <typename Descriptor, typename Key>
std::vector<Descriptor> uniqueByKey(std::vector<Descriptor> sources, Key key)
{
    std::vector<Descriptor> unique;
    std::map<std::string, std::size_t> positions;
    for (auto& source : sources) {
        const std::string& k = key(source);
        if (k.empty())
            continue;
        // The first occurrence fixes the position and the last supplies the value: keys a, b, a
        // give [second a, b].
        const auto [it, inserted] = positions.emplace(k, unique.size());
        if (inserted)
            unique.push_back(std::move(source));
        else
            unique[it->second] = std::move(source);
    }
    return unique;
}

}  // namespace

std::vector<NDISourceDescriptor> normalizeNDISources(std::vector<NDISourceDescriptor> sources)
{
    auto unique = uniqueByKey(std::move(sources), [](const NDISourceDescriptor& d) -> const std::string& {
        return d.sourceName;
    });
    const QCollator collator = makeCollator();
    // Stable, so names the collator finds equal, such as "Cam" and "cam", keep their order from
    // uniqueByKey.
    std::ranges::stable_sort(unique, [&](const NDISourceDescriptor& a, const NDISourceDescriptor& b) {
        return collator.compare(text(a.sourceName), text(b.sourceName)) < 0;
    });
    return unique;
}

std::vector<OMTSourceDescriptor> normalizeOMTSources(std::vector<OMTSourceDescriptor> sources)
{
    auto unique = uniqueByKey(std::move(sources), [](const OMTSourceDescriptor& d) -> const std::string& {
        return d.address;
    });
    const QCollator collator = makeCollator();
    std::ranges::stable_sort(unique, [&](const OMTSourceDescriptor& a, const OMTSourceDescriptor& b) {
        const int byName = collator.compare(text(a.sourceName), text(b.sourceName));
        if (byName != 0)
            return byName < 0;
        // Equal names are ordered by address.
        return collator.compare(text(a.address), text(b.address)) < 0;
    });
    return unique;
}

std::string omtDisplayName(const std::string& address)
{
    if (address.empty() || address.back() != ')')
        return address;
    // An address ending in ")" with no "(" keeps the address as its name.
    const auto open = address.rfind('(');
    if (open == std::string::npos)
        return address;
    // The length leaves out "(" and the final ")": for "x (ab)", open is 2 and size is 6, so
    // substr(3, 2) is "ab".
    const std::string inner = address.substr(open + 1, address.size() - open - 2);
    std::string name;
    const QString decoded = text(inner);
    const QByteArray encoded = decoded.toUtf8();
    // A UTF-8 round trip that gives back the same bytes shows the text is valid, so Qt's Unicode
    // trimming can be used.
    if (std::string_view(encoded.constData(), static_cast<std::size_t>(encoded.size())) == inner) {
        const QByteArray trimmed = decoded.trimmed().toUtf8();
        name.assign(trimmed.constData(), static_cast<std::size_t>(trimmed.size()));
    } else {
        // Not valid UTF-8: decoding would replace the bad bytes, so keep the
        // bytes and trim only the ASCII white space around them.
        const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        const auto first = std::ranges::find_if_not(inner, isSpace);
        const auto last = std::find_if_not(inner.rbegin(), inner.rend(), isSpace).base();
        if (first < last)
            name.assign(first, last);
    }
    // White space alone inside the parentheses, as in "x ( )", also falls back to the address.
    return name.empty() ? address : name;
}

}  // namespace kel::streams

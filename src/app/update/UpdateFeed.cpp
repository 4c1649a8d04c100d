/*
 * Turns the update feed's JSON text into an UpdateInfo. Fields are checked in a fixed order, and
 * the first one that fails returns an Error naming only that field. The size cap is tested before
 * parsing, and "releaseNotes" is the only optional field. The hex checksum and the Base64
 * signature are decoded into fixed-size arrays.
 */
#include "app/update/UpdateFeed.h"

#include "app/update/UpdateFeedLocation.h"
#include "platform/Base64.h"

#include <nlohmann/json.hpp>

namespace kel::update {

namespace {

// Value of one hexadecimal digit in either case, or -1 for any other character; 'b' and 'B' both
// give 11.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

Result<UpdateInfo> UpdateFeed::parse(std::string_view document)
{
    if (document.size() > kMaximumBytes)
        return Error{"it is larger than 1 MiB"};
    // With the third argument false, malformed text gives a discarded value instead of throwing,
    // so bad input ends in the error below.
    const nlohmann::json json = nlohmann::json::parse(document, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return Error{"it is not a JSON object"};

    UpdateInfo info;
    const auto version = json.find("version");
    std::optional<SoftwareVersion> parsed;
    if (version != json.end() && version->is_string())
        parsed = SoftwareVersion::parse(version->get_ref<const std::string&>());
    if (!parsed)
        return Error{"\"version\" is missing or not a version number"};
    info.version = *parsed;

    const auto notes = json.find("releaseNotes");
    if (notes != json.end()) {
        if (!notes->is_string())
            return Error{"\"releaseNotes\" must be text"};
        info.releaseNotes = notes->get<std::string>();
    }

    const auto url = json.find("downloadURL");
    if (url == json.end() || !url->is_string() || !isHttpsURL(url->get_ref<const std::string&>()))
        return Error{"\"downloadURL\" must be an https URL"};
    info.downloadURL = url->get<std::string>();

    const auto sha = json.find("sha256");
    // The length is checked first so that the loop's index 2 * i + 1 stays within the 64
    // characters.
    bool shaValid = sha != json.end() && sha->is_string() && sha->get_ref<const std::string&>().size() == 64;
    if (shaValid) {
        const std::string& text = sha->get_ref<const std::string&>();
        for (std::size_t i = 0; i < 32 && shaValid; ++i) {
            const int high = hexDigit(text[2 * i]);
            const int low = hexDigit(text[2 * i + 1]);
            shaValid = high >= 0 && low >= 0;
            // Two digits make one byte, high digit first: "a5" gives 10 * 16 + 5 = 165. After a
            // bad digit the loop ends and the parse returns an error.
            info.sha256[i] = static_cast<std::uint8_t>(high * 16 + low);
        }
    }
    if (!shaValid)
        return Error{"\"sha256\" must be 64 hexadecimal digits"};

    const auto signature = json.find("signature");
    std::optional<std::vector<std::uint8_t>> bytes;
    if (signature != json.end() && signature->is_string())
        bytes = decodeBase64(signature->get_ref<const std::string&>());
    // A missing key, a non-string value or undecodable text leaves bytes empty; any decoded length
    // other than 64 is refused.
    if (!bytes || bytes->size() != 64)
        return Error{"\"signature\" must be 64 bytes of Base64"};
    std::copy(bytes->begin(), bytes->end(), info.signature.begin());
    return info;
}

}  // namespace kel::update

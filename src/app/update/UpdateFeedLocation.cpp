/*
 * Finds the update feed URL and its Ed25519 public key. User defaults are preferred, and the
 * installed update-feed.json is used otherwise. Both sources go through validated(), which needs
 * an https URL and a key that decodes to exactly 32 bytes. An unusable source logs one warning and
 * gives no location.
 */
#include "app/update/UpdateFeedLocation.h"

#include "platform/Base64.h"
#include "platform/Log.h"
#include "platform/ReadWholeFile.h"
#include "platform/UserDefaults.h"

#include <QUrl>

#include <nlohmann/json.hpp>

namespace kel::update {

namespace {

const std::shared_ptr<spdlog::logger>& log()
{
    static const auto logger = kel::logger("SoftwareUpdate");
    return logger;
}

// Gives a location only when both checks pass. The URL is tested first, so a pair that is bad on
// both counts logs only the URL warning.
std::optional<UpdateFeedLocation> validated(const std::string& url, const std::string& key)
{
    if (!isHttpsURL(url)) {
        log()->warn("Software updates are off: the feed URL is not an https URL");
        return std::nullopt;
    }
    const auto bytes = decodeBase64(key);
    if (!bytes || bytes->size() != 32) {
        log()->warn("Software updates are off: the update public key is not 32 bytes of Base64");
        return std::nullopt;
    }
    UpdateFeedLocation location;
    location.feedURL = url;
    std::copy(bytes->begin(), bytes->end(), location.publicKey.begin());
    return location;
}

}  // namespace

bool isHttpsURL(const std::string& url)
{
    // StrictMode makes QUrl reject text outside the URL grammar instead of repairing it. The host
    // test refuses absolute URLs that name no server.
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    return parsed.isValid() && !parsed.isRelative() && parsed.scheme() == QLatin1String("https") &&
           !parsed.host().isEmpty();
}

std::optional<UpdateFeedLocation> loadUpdateFeedLocation(const UserDefaults& defaults,
                                                         const std::filesystem::path& resourceFolder)
{
    const auto urlValue = defaults.object("updateFeedURL");
    // Only a non-empty string here selects the defaults. The file is then never read, even when
    // the key in the defaults is unusable.
    if (urlValue && urlValue->is<std::string>() && !urlValue->as<std::string>().empty()) {
        const auto keyValue = defaults.object("updateFeedPublicKey");
        // A missing or non-string key becomes an empty string, so validated() reports it as a bad
        // key.
        const std::string key = keyValue && keyValue->is<std::string>() ? keyValue->as<std::string>() : std::string();
        return validated(urlValue->as<std::string>(), key);
    }
    if (resourceFolder.empty())
        return std::nullopt;
    auto text = readWholeFile(resourceFolder / "update-feed.json");
    if (!text) {
        log()->warn("Software updates are off: update-feed.json is not valid: {}", text.error().message);
        return std::nullopt;
    }
    if (!text.value())
        return std::nullopt;  // not installed: no feed, nothing to say
    // Malformed JSON throws, and so do the shape checks below, so one catch logs every kind of
    // file error with the same prefix.
    try {
        const auto json = nlohmann::json::parse(*text.value());
        if (!json.is_object())
            throw std::runtime_error("it is not a JSON object");
        // value() with a null default turns a missing key into null. Null then fails is_string and
        // gives the message below instead of a lookup exception.
        const auto url = json.value("feedURL", nlohmann::json());
        const auto key = json.value("publicKey", nlohmann::json());
        if (!url.is_string() || !key.is_string())
            throw std::runtime_error("\"feedURL\" and \"publicKey\" must be text");
        return validated(url.get<std::string>(), key.get<std::string>());
    } catch (const std::exception& failure) {
        log()->warn("Software updates are off: update-feed.json is not valid: {}", failure.what());
        return std::nullopt;
    }
}

}  // namespace kel::update

// The pure parts of the updater: versions, the feed document, where the feed
// is configured, the download's file name and the signature check.
#include "app/update/SoftwareVersion.h"
#include "app/update/UpdateDownloadName.h"
#include "app/update/UpdateDownloadPlacement.h"
#include "app/update/UpdateFeed.h"
#include "app/update/UpdateFeedLocation.h"
#include "app/update/UpdateSignature.h"
#include "platform/Base64.h"
#include "platform/LogCapture.h"
#include "platform/MemoryUserDefaults.h"
#include "support/TempDir.h"
#include "support/update/Ed25519TestKey.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sys/stat.h>

namespace kel::update {
namespace {

TEST(SoftwareVersionTest, ParsesAndOrdersAsNumbers)
{
    // These are rejected: empty parts or stray dots, a fifth part, signs, whitespace, letters, and
    // a ten-digit part. Up to four parts are accepted, and the last line shows that nine digits
    // still parse.
    for (const char* bad : {"", "1.", ".1", "1..2", "1.2.3.4.5", "1.x", "-1", "+1", " 1", "1 ", "1234567890", "v1"})
        EXPECT_FALSE(SoftwareVersion::parse(bad)) << bad;
    // Dereferences without checking, so it is only used on texts that are known to parse.
    const auto v = [](const char* text) { return *SoftwareVersion::parse(text); };
    EXPECT_EQ(v("1.4"), v("1.4.0"));
    EXPECT_EQ(v("1.4.0"), v("1.4.0.0"));
    // Parts compare as numbers, not as text: 10 is greater than 9, although the string "1.10"
    // sorts before "1.9".
    EXPECT_GT(v("1.10"), v("1.9"));
    // The first part decides before any later part does, so 2 is greater than 1.999999999.9.9.
    EXPECT_GT(v("2"), v("1.999999999.9.9"));
    // A nonzero extra part makes a version greater than the same version without it.
    EXPECT_LT(v("1.2.0"), v("1.2.0.1"));
    // text() gives back the parts exactly as they were parsed, with the trailing zero kept.
    EXPECT_EQ(v("1.10.0").text(), "1.10.0");
    EXPECT_TRUE(SoftwareVersion::parse("123456789.0.0.0"));
}

// Each test gets a fresh key and a document that is valid as it stands. Its checksum and its
// signature both cover the bytes "file", and "extra" is an unknown key that the parser must skip.
struct FeedFixture {
    test::Ed25519TestKey key;
    nlohmann::json document = {
        {"version", "1.10.0"},
        {"releaseNotes", "Faster <b>outputs</b>"},
        {"downloadURL", "https://example.org/Kelvarin-Server-1.10.0.tar.gz"},
        {"sha256", test::sha256Hex("file")},
        {"signature", key.signBase64("file")},
        {"extra", {1, 2}},
    };
};

TEST(UpdateFeedTest, ReadsAValidDocumentAndIgnoresUnknownKeys)
{
    FeedFixture f;
    // Six uppercase hex digits plus 58 zeros make the required 64. Uppercase is accepted and
    // decoded into bytes: "AB" becomes 0xAB at index 0 and "EF" becomes 0xEF at index 2.
    f.document["sha256"] = "ABCDEF" + std::string(58, '0');
    const auto info = UpdateFeed::parse(f.document.dump());
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->version.text(), "1.10.0");
    EXPECT_EQ(info->releaseNotes, "Faster <b>outputs</b>");
    EXPECT_EQ(info->downloadURL, "https://example.org/Kelvarin-Server-1.10.0.tar.gz");
    EXPECT_EQ(info->sha256[0], 0xAB);
    EXPECT_EQ(info->sha256[2], 0xEF);
}

TEST(UpdateFeedTest, RefusesEachBrokenFieldWithItsReason)
{
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        const char* reason;
    };
    // Each case breaks one field of an otherwise valid document, and the error message must name
    // exactly that field and rule. Fields of the wrong JSON type give the same reason as malformed
    // values.
    const std::vector<Case> cases = {
        {"array", [](nlohmann::json& d) { d = nlohmann::json::array(); }, "it is not a JSON object"},
        {"no version", [](nlohmann::json& d) { d.erase("version"); }, "\"version\" is missing or not a version number"},
        {"version 1.x", [](nlohmann::json& d) { d["version"] = "1.x"; }, "\"version\" is missing or not a version number"},
        {"numeric version", [](nlohmann::json& d) { d["version"] = 2; }, "\"version\" is missing or not a version number"},
        {"notes not text", [](nlohmann::json& d) { d["releaseNotes"] = 3; }, "\"releaseNotes\" must be text"},
        {"http download", [](nlohmann::json& d) { d["downloadURL"] = "http://example.org/k.tar.gz"; },
         "\"downloadURL\" must be an https URL"},
        {"relative download", [](nlohmann::json& d) { d["downloadURL"] = "k.tar.gz"; },
         "\"downloadURL\" must be an https URL"},
        {"63 digits", [](nlohmann::json& d) { d["sha256"] = std::string(63, 'a'); },
         "\"sha256\" must be 64 hexadecimal digits"},
        {"not hex", [](nlohmann::json& d) { d["sha256"] = std::string(63, 'a') + "g"; },
         "\"sha256\" must be 64 hexadecimal digits"},
        {"63-byte signature", [](nlohmann::json& d) { d["signature"] = encodeBase64(std::vector<std::uint8_t>(63, 1)); },
         "\"signature\" must be 64 bytes of Base64"},
        {"signature not Base64", [](nlohmann::json& d) { d["signature"] = "%%%"; },
         "\"signature\" must be 64 bytes of Base64"},
    };
    for (const Case& c : cases) {
        FeedFixture f;
        c.change(f.document);
        const auto result = UpdateFeed::parse(f.document.dump());
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.reason) << c.name;
    }
    // Truncated JSON gets the same reason as a document that is not an object, so a parse error
    // and a wrong top-level type share one message.
    EXPECT_EQ(UpdateFeed::parse("{\"version\": ").error().message, "it is not a JSON object");
    FeedFixture f;
    // Notes of exactly kMaximumBytes, together with the other fields and the quoting, make the
    // serialized document larger than the limit. This shows that the size check applies to the
    // whole text.
    f.document["releaseNotes"] = std::string(UpdateFeed::kMaximumBytes, 'x');
    EXPECT_EQ(UpdateFeed::parse(f.document.dump()).error().message, "it is larger than 1 MiB");
}

TEST(UpdateFeedLocationTest, ComesFromTheUserDefaultsOrTheInstalledFile)
{
    test::Ed25519TestKey key;
    const std::string good = key.publicKeyBase64();
    const std::string short31 = encodeBase64(std::vector<std::uint8_t>(31, 7));
    struct Case {
        const char* name;
        std::optional<std::string> file;  // update-feed.json's content
        std::map<std::string, DefaultsValue> defaults;
        std::optional<std::string> url;  // expected; none: no feed
        const char* warning;             // expected detail, or empty
    };
    const auto fileWith = [](const std::string& url, const std::string& publicKey) {
        return nlohmann::json{{"feedURL", url}, {"publicKey", publicKey}}.dump();
    };
    // Defaults win over the file only when they hold a non-empty URL; an empty URL falls back to
    // the file. A rejected URL or key yields no feed and exactly one warning. Having no source at
    // all also yields no feed, but with no warning.
    const std::vector<Case> cases = {
        {"file alone", fileWith("https://a.example/feed.json", good), {}, "https://a.example/feed.json", ""},
        {"defaults override", fileWith("https://a.example/feed.json", good),
         {{"updateFeedURL", "https://b.example/f"}, {"updateFeedPublicKey", good}}, "https://b.example/f", ""},
        {"empty URL in defaults", fileWith("https://a.example/feed.json", good), {{"updateFeedURL", ""}},
         "https://a.example/feed.json", ""},
        {"http URL", std::nullopt, {{"updateFeedURL", "http://b.example/f"}, {"updateFeedPublicKey", good}},
         std::nullopt, "the feed URL is not an https URL"},
        {"31-byte key", fileWith("https://a.example/feed.json", short31), {}, std::nullopt,
         "the update public key is not 32 bytes of Base64"},
        {"broken file", std::string("{\"feedURL\": "), {}, std::nullopt, "update-feed.json is not valid: "},
        {"neither", std::nullopt, {}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        test::TempDir folder;
        if (c.file)
            std::ofstream(folder / "update-feed.json") << *c.file;
        MemoryUserDefaults defaults(c.defaults);
        LogCapture log;
        const auto location = loadUpdateFeedLocation(defaults, folder.path());
        EXPECT_EQ(location ? std::optional(location->feedURL) : std::nullopt, c.url) << c.name;
        if (location) {
            // Every accepted case uses the test key, so the decoded key must equal its raw bytes.
            EXPECT_EQ(location->publicKey, key.publicKey()) << c.name;
        }
        const auto warnings = log.linesOf("SoftwareUpdate");
        if (std::string(c.warning).empty()) {
            EXPECT_TRUE(warnings.empty()) << c.name;
        } else {
            ASSERT_EQ(warnings.size(), 1u) << c.name;
            // rfind with position 0 acts as a starts-with check, so the detail after the expected
            // prefix may vary.
            EXPECT_EQ(warnings[0].text.rfind(std::string("Software updates are off: ") + c.warning, 0), 0u)
                << c.name << ": " << warnings[0].text;
        }
    }
}

TEST(UpdateDownloadNameTest, KeepsOnlySafeNames)
{
    const std::string fallback = "Kelvarin-Server-1.3.0";
    // The name is the last path segment, percent-decoded, with the query and fragment dropped. The
    // fallback is used in these cases: the decoded segment contains "../", it begins with a dot,
    // it is empty, it is longer than 200 characters, or it decodes to contain a space.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://e.org/r/Kelvarin-Server-1.3.0.tar.gz", "Kelvarin-Server-1.3.0.tar.gz"},
        {"https://e.org/r/a%2Bb_c.deb?x=1#f", "a+b_c.deb"},
        {"https://e.org/r/%2e%2e%2fevil", fallback},
        {"https://e.org/r/.hidden", fallback},
        {"https://e.org/r/", fallback},
        {"https://e.org", fallback},
        {"https://e.org/r/" + std::string(201, 'a'), fallback},
        {"https://e.org/r/" + std::string(200, 'a'), std::string(200, 'a')},
        {"https://e.org/r/na%20me", fallback},
    };
    for (const auto& [url, name] : cases)
        EXPECT_EQ(updateDownloadName(url, "1.3.0"), name) << url;
}

TEST(UpdateSignatureTest, AcceptsOnlyTheKeysSignatureOverTheExactBytes)
{
    test::TempDir folder;
    test::Ed25519TestKey key, other;
    const std::string content = "release bytes";
    std::ofstream(folder / "f") << content;
    // The string's bytes are viewed as unsigned so that they are signed exactly as they were
    // written to the file.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    EXPECT_TRUE(verifyEd25519File(folder / "f", key.sign(bytes), key.publicKey()));
    // Each of these fails: a signature from another key, a file that differs in one byte, and a
    // missing file.
    EXPECT_FALSE(verifyEd25519File(folder / "f", other.sign(bytes), key.publicKey()));
    std::ofstream(folder / "g") << "release bytez";
    EXPECT_FALSE(verifyEd25519File(folder / "g", key.sign(bytes), key.publicKey()));
    EXPECT_FALSE(verifyEd25519File(folder / "missing", key.sign(bytes), key.publicKey()));
    std::ofstream(folder / "empty").close();
    // An empty file verifies against a signature over zero bytes.
    EXPECT_TRUE(verifyEd25519File(folder / "empty", key.sign({}), key.publicKey()));
}

TEST(UpdateDownloadPlacementTest, NeverReplacesAndReusesAnIdenticalFile)
{
    test::TempDir folder;
    const auto write = [&](const std::string& name, const std::string& content) {
        std::ofstream(folder / name) << content;
    };
    // The hash is dereferenced unchecked; the part file has just been written.
    const auto hash = [&](const std::string& name) { return *fileSha256(folder / name); };
    const auto read = [&](const std::filesystem::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    // The final name is the part file's name with ".part" removed.
    write("k.tar.gz.part", "new");
    auto placed = placeVerifiedDownload(folder / "k.tar.gz.part", hash("k.tar.gz.part"));
    ASSERT_TRUE(placed);
    EXPECT_EQ(*placed, folder / "k.tar.gz");

    // The name is taken and the content differs, so a counter goes before the last extension:
    // k.tar.gz becomes "k.tar (2).gz". The existing file is left untouched.
    write("k.tar.gz.part", "newer");
    placed = placeVerifiedDownload(folder / "k.tar.gz.part", hash("k.tar.gz.part"));
    ASSERT_TRUE(placed);
    EXPECT_EQ(*placed, folder / "k.tar (2).gz");
    EXPECT_EQ(read(*placed), "newer");
    EXPECT_EQ(read(folder / "k.tar.gz"), "new");

    // This content is identical to k.tar.gz, so that file is reused rather than a third copy being
    // made. The part file is still removed.
    write("k.tar.gz.part", "new");
    placed = placeVerifiedDownload(folder / "k.tar.gz.part", hash("k.tar.gz.part"));
    ASSERT_TRUE(placed);
    EXPECT_EQ(*placed, folder / "k.tar.gz");
    EXPECT_FALSE(std::filesystem::exists(folder / "k.tar.gz.part"));
}

TEST(UpdateDownloadPlacementTest, PartFileReplacesLeftoversAndNeverFollowsASymlink)
{
    test::TempDir folder;
    std::ofstream(folder / "target") << "keep";
    // A leftover symlink stands at the part path. Creating the part file must replace the link
    // itself, and the test then checks that the link's target still reads "keep".
    std::filesystem::create_symlink(folder / "target", folder / "k.part");
    auto fd = createPartFile(folder / "k.part");
    ASSERT_TRUE(fd) << fd.error().message;
    ASSERT_EQ(::write(fd.value(), "x", 1), 1);
    ::close(fd.value());
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "k.part"));
    std::ifstream in(folder / "target");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    struct stat info {};
    ASSERT_EQ(::stat((folder / "k.part").c_str(), &info), 0);
    // The new part file is readable and writable by its owner, readable by others, and executable
    // by no one.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace kel::update

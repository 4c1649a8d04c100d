/*
 * Holds one OpenSSL-generated Ed25519 key for tests. publicKey and sign return the raw 32-byte
 * public key and 64-byte signatures, and the Base64 variants pass those through encodeBase64.
 * sha256Hex gives a lower-case hex digest of a byte string.
 */
#include "support/update/Ed25519TestKey.h"

#include "platform/Base64.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace kel::test {

Ed25519TestKey::Ed25519TestKey()
    : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))
{
    // Null from the key generator means no key. Throwing here means no object exists without a
    // key, so the other methods can use m_key directly.
    if (!m_key)
        throw std::runtime_error("Ed25519 key generation failed");
}

Ed25519TestKey::~Ed25519TestKey()
{
    EVP_PKEY_free(m_key);
}

std::array<std::uint8_t, 32> Ed25519TestKey::publicKey() const
{
    std::array<std::uint8_t, 32> key{};
    std::size_t length = key.size();
    if (EVP_PKEY_get_raw_public_key(m_key, key.data(), &length) != 1 || length != key.size())
        throw std::runtime_error("no raw Ed25519 public key");
    return key;
}

std::string Ed25519TestKey::publicKeyBase64() const
{
    const auto key = publicKey();
    return encodeBase64(key);
}

std::array<std::uint8_t, 64> Ed25519TestKey::sign(std::span<const std::uint8_t> message) const
{
    std::array<std::uint8_t, 64> signature{};
    std::size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Ed25519 signs the whole message in one pass, so the digest argument is null and the one-shot
    // EVP_DigestSign is used. The && chain stops at the first failed step, and the context is
    // still freed below.
    const bool ok = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key) == 1 &&
                    EVP_DigestSign(context, signature.data(), &length, message.data(), message.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!ok || length != signature.size())
        throw std::runtime_error("Ed25519 signing failed");
    return signature;
}

std::string Ed25519TestKey::signBase64(const std::string& message) const
{
    const auto signature =
        sign({reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
    return encodeBase64(signature);
}

std::string sha256Hex(const std::string& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static const char* kDigits = "0123456789abcdef";
    std::string text;
    // Each byte becomes two characters, high nibble first; e.g. 0xAB gives "ab", so a digest gives
    // 64 characters.
    for (unsigned char byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

}  // namespace kel::test

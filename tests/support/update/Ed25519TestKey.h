#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

namespace kel::test {

// A fresh Ed25519 key pair made with OpenSSL, for signing test downloads.
class Ed25519TestKey {
public:
    Ed25519TestKey();
    ~Ed25519TestKey();
    Ed25519TestKey(const Ed25519TestKey&) = delete;
    Ed25519TestKey& operator=(const Ed25519TestKey&) = delete;

    std::array<std::uint8_t, 32> publicKey() const;
    std::string publicKeyBase64() const;
    std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> message) const;
    std::string signBase64(const std::string& message) const;

private:
    EVP_PKEY* m_key = nullptr;
};

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256Hex(const std::string& bytes);

}  // namespace kel::test

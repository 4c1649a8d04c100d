/*
 * Verifies Ed25519 signatures through OpenSSL's EVP interface, either over bytes in memory or over
 * a file. A file is mapped read-only and passed to the same in-memory check. Any failure to open,
 * map or set up the key returns false, the same as a mismatched signature.
 */
#include "app/update/UpdateSignature.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace kel::update {

bool verifyEd25519(std::span<const std::uint8_t> message, const std::array<std::uint8_t, 64>& signature,
                   const std::array<std::uint8_t, 32>& publicKey)
{
    // Wraps the raw 32-byte key; the unique_ptr with its matching free function releases it on
    // every return path.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()), &EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Ed25519 is a one-shot scheme: the whole message in one call.
    static const std::uint8_t kEmpty = 0;
    // An empty span may carry a null data pointer, so a pointer to a static byte is passed with
    // length 0.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            message.empty() ? &kEmpty : message.data(), message.size()) == 1;
}

bool verifyEd25519File(const std::filesystem::path& path, const std::array<std::uint8_t, 64>& signature,
                       const std::array<std::uint8_t, 32>& publicKey)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // Only regular files are mapped; a directory or a device returns false.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // mmap refuses a zero length, so an empty file is checked as an empty message instead.
    if (size == 0) {
        ::close(fd);
        return verifyEd25519({}, signature, publicKey);
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        return false;
    const bool valid = verifyEd25519({static_cast<const std::uint8_t*>(mapped), size}, signature, publicKey);
    ::munmap(mapped, size);
    return valid;
}

}  // namespace kel::update

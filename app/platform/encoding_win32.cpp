// MD5 from BCrypt and Base64 from CryptBinaryToStringA.
#include <windows.h>
// The headers below need windows.h first.
#include <bcrypt.h>
#include <wincrypt.h>

#include <array>
#include <stdexcept>

#include "platform/platform.h"
#include "platform/text_win32.h"

namespace tolvane::platform {
namespace {

constexpr size_t MD5_SIZE = 16;
constexpr char HEX_DIGITS[] = "0123456789abcdef";

class HashAlgorithm {
public:
    HashAlgorithm() {
        if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&_handle, BCRYPT_MD5_ALGORITHM, nullptr, 0))) {
            throw std::runtime_error("MD5 is not available");
        }
    }
    ~HashAlgorithm() { ::BCryptCloseAlgorithmProvider(_handle, 0); }
    HashAlgorithm(const HashAlgorithm&) = delete;
    HashAlgorithm& operator=(const HashAlgorithm&) = delete;
    BCRYPT_ALG_HANDLE get() const { return _handle; }

private:
    BCRYPT_ALG_HANDLE _handle = nullptr;
};

class Hash {
public:
    explicit Hash(const HashAlgorithm& algorithm) {
        if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm.get(), &_handle, nullptr, 0, nullptr, 0, 0))) {
            throw std::runtime_error("MD5 is not available");
        }
    }
    ~Hash() { ::BCryptDestroyHash(_handle); }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;
    BCRYPT_HASH_HANDLE get() const { return _handle; }

private:
    BCRYPT_HASH_HANDLE _handle = nullptr;
};

}  // namespace

std::string md5_hex(std::string_view bytes) {
    const HashAlgorithm algorithm;
    const Hash hash(algorithm);
    std::array<unsigned char, MD5_SIZE> digest{};
    // BCryptHashData takes a ULONG length: feed long input in pieces.
    constexpr size_t PIECE = 1u << 30;
    for (size_t offset = 0; offset < bytes.size(); offset += PIECE) {
        const size_t length = std::min(PIECE, bytes.size() - offset);
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + offset));
        if (!BCRYPT_SUCCESS(::BCryptHashData(hash.get(), data, static_cast<ULONG>(length), 0))) {
            throw std::runtime_error("MD5 failed");
        }
    }
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0))) {
        throw std::runtime_error("MD5 failed");
    }
    std::string hex;
    for (const unsigned char byte : digest) {
        hex += HEX_DIGITS[byte >> 4];
        hex += HEX_DIGITS[byte & 0x0F];
    }
    return hex;
}

std::string base64_encode(std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    constexpr DWORD FLAGS = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    const auto size = static_cast<DWORD>(bytes.size());
    DWORD length = 0;
    if (!::CryptBinaryToStringA(data, size, FLAGS, nullptr, &length)) {
        win32::throw_last_error("Base64");
    }
    std::string text(length, '\0');
    if (!::CryptBinaryToStringA(data, size, FLAGS, text.data(), &length)) {
        win32::throw_last_error("Base64");
    }
    text.resize(length);  // without the terminating NUL
    return text;
}

}  // namespace tolvane::platform

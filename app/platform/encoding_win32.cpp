// MD5 and SHA-256 from BCrypt and Base64 from CryptBinaryToStringA.
#include <windows.h>
// The headers below need windows.h first.
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "common/c_handle.h"
#include "platform/platform.h"
#include "platform/text_win32.h"

namespace tolvane::platform {

// Outside the anonymous namespace: Sha256::State holds these handles, and a type of
// external linkage may not hold one that names a file-local function.
void close_bcrypt_algorithm(BCRYPT_ALG_HANDLE algorithm) {
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
}

using HashAlgorithm = CHandle<void, close_bcrypt_algorithm>;
using Hash = CHandle<void, ::BCryptDestroyHash>;

namespace {

// BCryptFinishHash wants a buffer of exactly the digest's length, so this must match the
// algorithm.
constexpr size_t MD5_SIZE = 16;
constexpr char HEX_DIGITS[] = "0123456789abcdef";

// The provider is handed out in an owning handle, which closes it when the last holder of that
// handle goes.
HashAlgorithm open_algorithm(LPCWSTR name) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, name, nullptr, 0))) {
        throw std::runtime_error("MD5 is not available");
    }
    return HashAlgorithm(algorithm);
}

HashAlgorithm open_md5() {
    return open_algorithm(BCRYPT_MD5_ALGORITHM);
}

// BCryptHashData takes a ULONG length: long input goes in pieces.
void hash_pieces(const Hash& hash, std::string_view bytes) {
    // 1 GiB fits a ULONG: input of 2.5 GiB takes three calls, of 1, 1 and 0.5 GiB.
    constexpr size_t PIECE = 1u << 30;
    for (size_t offset = 0; offset < bytes.size(); offset += PIECE) {
        const size_t length = std::min(PIECE, bytes.size() - offset);
        // The API only reads the input but declares the pointer non-const, hence the const_cast.
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + offset));
        if (!BCRYPT_SUCCESS(::BCryptHashData(hash.get(), data, static_cast<ULONG>(length), 0))) {
            throw std::runtime_error("hashing failed");
        }
    }
}

// The null buffer of size 0 lets BCrypt allocate the hash object itself, and BCryptDestroyHash
// frees it. No key is given, so this is a plain hash and not an HMAC. The algorithm must stay open
// while the hash is in use.
Hash start_hash(const HashAlgorithm& algorithm) {
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm.get(), &hash, nullptr, 0, nullptr, 0, 0))) {
        throw std::runtime_error("MD5 is not available");
    }
    return Hash(hash);
}

}  // namespace

std::string md5_hex(std::string_view bytes) {
    // Declared before the hash, so it is closed after the hash is destroyed.
    const HashAlgorithm algorithm = open_md5();
    const Hash hash = start_hash(algorithm);
    std::array<unsigned char, MD5_SIZE> digest{};
    // BCryptHashData takes a ULONG length: feed long input in pieces.
    constexpr size_t PIECE = 1u << 30;
    // Empty input skips the loop, and finishing then yields the digest of the empty message.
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
        // High half first: 0x0F becomes "0f", so leading zeros are kept and the text has 32
        // digits.
        hex += HEX_DIGITS[byte >> 4];
        hex += HEX_DIGITS[byte & 0x0F];
    }
    return hex;
}

constexpr size_t SHA256_SIZE = 32;

// The order of the members matters: they are destroyed in reverse, so the hash goes before the
// algorithm it was made from.
struct Sha256::State {
    HashAlgorithm algorithm;
    Hash hash;
};

// Both handles start as locals: if start_hash throws, the algorithm is closed on the way out, and
// _state is set only when both exist.
Sha256::Sha256() {
    HashAlgorithm algorithm = open_algorithm(BCRYPT_SHA256_ALGORITHM);
    Hash hash = start_hash(algorithm);
    _state = std::make_unique<State>(State{std::move(algorithm), std::move(hash)});
}

Sha256::~Sha256() = default;

// Adds to the hash kept in _state, so successive calls act like one call with the joined bytes.
void Sha256::update(std::string_view bytes) {
    hash_pieces(_state->hash, bytes);
}

// The hash object was created without the reusable flag, so finishing ends it: call this once,
// after the last update.
std::string Sha256::hex() {
    std::array<unsigned char, SHA256_SIZE> digest{};
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(_state->hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0))) {
        throw std::runtime_error("SHA-256 failed");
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
    // Without NOCRLF the text would be broken into lines.
    constexpr DWORD FLAGS = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    const auto size = static_cast<DWORD>(bytes.size());
    DWORD length = 0;
    // The null buffer makes this call report the room needed, terminator included: 3 bytes ask for
    // 5 characters. The second call sets length to what it wrote without the NUL, here 4.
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

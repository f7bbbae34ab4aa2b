// MD5, SHA-256 and Base64 from OpenSSL.
#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "platform/platform.h"

namespace tolvane::platform {
namespace {
// Input per Base64 call: a multiple of 3, so the pieces join without padding between them.
constexpr size_t BASE64_PIECE = 3 * 64 * 1024;
constexpr char HEX_DIGITS[] = "0123456789abcdef";
}  // namespace

std::string md5_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Hashes the whole input in one call and sets length to 16 for MD5, so the result has 32
    // digits.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 is not available");
    }
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: 0xA7 becomes "a7".
        hex += HEX_DIGITS[digest[i] >> 4];
        hex += HEX_DIGITS[digest[i] & 0x0F];
    }
    return hex;
}

// Carries the running digest from one update to the next.
struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : _state(std::make_unique<State>()) {
    _state->context = EVP_MD_CTX_new();
    if (!_state->context || EVP_DigestInit_ex(_state->context, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here;
        // EVP_MD_CTX_free accepts null.
        EVP_MD_CTX_free(_state->context);
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(_state->context);
}

// Input may be split anywhere: "ab" followed by "c" gives the digest of "abc".
void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(_state->context, bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
}

// Finishing closes the digest: the context takes no more data afterwards, so this is called once,
// after the last update.
std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(_state->context, digest, &length) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += HEX_DIGITS[digest[i] >> 4];
        hex += HEX_DIGITS[digest[i] & 0x0F];
    }
    return hex;
}

std::string base64_encode(std::string_view bytes) {
    // Four characters for every three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
    const size_t encoded_size = (bytes.size() + 2) / 3 * 4;
    std::string out(encoded_size + 1, '\0');  // EVP_EncodeBlock ends each piece with a NUL
    size_t written = 0;
    for (size_t offset = 0; offset < bytes.size(); offset += BASE64_PIECE) {
        const size_t length = std::min(BASE64_PIECE, bytes.size() - offset);
        // The returned count leaves out the NUL, so the next piece overwrites it. A full piece of
        // 196608 bytes becomes 262144 characters, and its length fits the int parameter.
        written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                       reinterpret_cast<const unsigned char*>(bytes.data() + offset),
                                                       static_cast<int>(length)));
    }
    // Drops the spare byte of the last NUL; empty input skips the loop and gives an empty string.
    out.resize(written);
    return out;
}

}  // namespace tolvane::platform

// MD5 and Base64 come from the system (OpenSSL on Linux, BCrypt and CryptoAPI on
// Windows): the same answers on both.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace tolvane::platform {
namespace {

// Builds repeatable binary input. Because 7 and 256 share no factor, every run of 256 bytes holds
// each byte value once: 0, 7, 14 and so on, with index 37 wrapping to 3.
std::string pattern_bytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7 % 256);
    }
    return bytes;
}

TEST(Md5Hex, GivesTheDigestAsLowercaseHex) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"玩家:地图", "205de6c969d6d044531c40b30e66dabc"},
        {pattern_bytes(200000), "0dc70e7e16bbf09a7fd2ced0d7b72376"},
    };
    for (const auto& [bytes, digest] : cases) {
        EXPECT_EQ(md5_hex(bytes), digest) << bytes.size() << " bytes";
    }
}

TEST(Base64Encode, PadsAndNeverBreaksLines) {
    // The last input needs its explicit length, since a plain literal would end at the zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"中文", "5Lit5paH"}, {std::string("\0\xff", 2), "AP8="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes), text);
    }
    const std::string long_text = base64_encode(pattern_bytes(200000));
    // 200000 bytes are 66666 groups of three and two bytes over: 66667 groups of four characters,
    // the last with one "=".
    EXPECT_EQ(long_text.size(), 266668u);
    EXPECT_TRUE(long_text.ends_with("iI+WnaSrsrk="));
    EXPECT_EQ(long_text.find_first_of("\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::platform

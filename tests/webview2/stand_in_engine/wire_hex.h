#pragma once
// Bytes on the stand-in's line protocol travel as lower-case hex: JSON text cannot
// hold arbitrary bytes, and both ends must spell them alike.

#include <string>

namespace stand_in {

inline std::string hex(const std::string& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0xf];
    }
    return text;
}

}  // namespace stand_in

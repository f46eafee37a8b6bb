#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace varnolt {
namespace {

// The offset of the first byte at or after `i` that is not ASCII, or `n`; eight bytes at a time.
size_t skipAscii(const unsigned char* s, size_t i, size_t n) noexcept {
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, s + i, 8);
        if (word & 0x8080808080808080ULL) break;
    }
    while (i < n && s[i] < 0x80) ++i;
    return i;
}

}  // namespace

bool isPureAscii(std::string_view text) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    return skipAscii(s, 0, text.size()) == text.size();
}

Utf8Check checkUtf8(std::string_view text) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        i = skipAscii(s, i, n);
        if (i >= n) break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        const size_t len = utf8LeadLength(text[i]);
        if (len == 1) return {Utf8Fault::Invalid, i};
        // The second byte's range: the first byte rules out some of the continuation bytes.
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (c == 0xE0) lo = 0xA0;  // no overlong form
        if (c == 0xED) hi = 0x9F;  // no surrogate
        if (c == 0xF0) lo = 0x90;  // no overlong form
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        for (size_t k = 1; k < len; ++k) {
            if (i + k >= n) return {Utf8Fault::Truncated, i};
            const unsigned char b = s[i + k];
            const unsigned char min = (k == 1) ? lo : 0x80;
            const unsigned char max = (k == 1) ? hi : 0xBF;
            if (b < min || b > max) return {Utf8Fault::Invalid, i};
        }
        i += len;
    }
    return {};
}

size_t utf8LeadLength(char byte) noexcept {
    const auto lead = static_cast<unsigned char>(byte);
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

size_t utf8SequenceLength(std::string_view text, size_t offset) noexcept {
    const auto c = static_cast<unsigned char>(text[offset]);
    if (c < 0x80) return 1;
    if (c < 0xE0) return 2;
    if (c < 0xF0) return 3;
    return 4;
}

char32_t decodeUtf8(std::string_view text, size_t offset, size_t& length) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + offset;
    length = utf8SequenceLength(text, offset);
    switch (length) {
        case 1: return s[0];
        case 2: return (char32_t(s[0] & 0x1F) << 6) | (s[1] & 0x3F);
        case 3: return (char32_t(s[0] & 0x0F) << 12) | (char32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        default:
            return (char32_t(s[0] & 0x07) << 18) | (char32_t(s[1] & 0x3F) << 12) | (char32_t(s[2] & 0x3F) << 6) |
                   (s[3] & 0x3F);
    }
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace varnolt

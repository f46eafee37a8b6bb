#include "text/printable_text.hpp"

#include <cstdio>

#include "text/graphic_char.hpp"
#include "text/utf8.hpp"

namespace varnolt {
namespace {

void appendHex(std::string& out, char prefix, unsigned value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\%c%0*X", prefix, digits, value);
    out += buf;
}

// True when the text is printed as it is: graphical ASCII without a backslash, the case of
// nearly every path, decided without decoding anything.
bool isPlainAscii(std::string_view text) {
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E || c == '\\') return false;
    }
    return true;
}

}  // namespace

void appendCharacterEscape(std::string& out, char32_t cp) {
    switch (cp) {
        case 0x00: out += "\\0"; return;
        case 0x07: out += "\\a"; return;
        case 0x08: out += "\\b"; return;
        case 0x09: out += "\\t"; return;
        case 0x0A: out += "\\n"; return;
        case 0x0B: out += "\\v"; return;
        case 0x0C: out += "\\f"; return;
        case 0x0D: out += "\\r"; return;
        default: break;
    }
    if (cp <= 0xFF) {
        appendHex(out, 'x', static_cast<unsigned>(cp), 2);
    } else if (cp <= 0xFFFF) {
        appendHex(out, 'u', static_cast<unsigned>(cp), 4);
    } else {
        appendHex(out, 'U', static_cast<unsigned>(cp), 8);
    }
}

std::string printableText(std::string_view text) {
    if (isPlainAscii(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size();) {
        // The sequence that the byte begins, if it is a valid one; else the byte alone.
        const size_t lead = utf8LeadLength(text[i]);
        const bool valid = static_cast<unsigned char>(text[i]) < 0x80 ||
                           (lead > 1 && checkUtf8(text.substr(i, lead)).fault == Utf8Fault::None);
        if (!valid) {
            appendHex(out, 'x', static_cast<unsigned char>(text[i]), 2);
            ++i;
            continue;
        }
        size_t length = 0;
        const char32_t cp = decodeUtf8(text, i, length);
        if (cp == U'\\') {
            out += "\\\\";
        } else if (isGraphicalCodePoint(cp)) {
            out.append(text, i, length);
        } else {
            appendCharacterEscape(out, cp);
        }
        i += length;
    }
    return out;
}

}  // namespace varnolt

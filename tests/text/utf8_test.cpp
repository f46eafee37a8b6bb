#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace varnolt {
namespace {

// Calls `use` with every code point that UTF-8 can hold and its encoded form.
template <typename Use>
void forEveryCharacter(Use use) {
    std::string encoded;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        encoded.clear();
        appendUtf8(encoded, c);
        use(c, encoded);
    }
}

TEST(Utf8, EveryEncodedCharacterIsCheckedAndDecodedWhole) {
    forEveryCharacter([](char32_t c, const std::string& encoded) {
        EXPECT_EQ(checkUtf8(encoded).fault, Utf8Fault::None) << static_cast<unsigned>(c);
        size_t length = 0;
        EXPECT_EQ(static_cast<unsigned>(decodeUtf8(encoded, 0, length)), static_cast<unsigned>(c));
        EXPECT_EQ(length, encoded.size());
        EXPECT_EQ(utf8SequenceLength(encoded, 0), encoded.size());
    });
}

TEST(Utf8, LeadLengthAndContinuationBytesFollowTheEncoding) {
    // Learned from the encoder: the length each first byte begins, and the bytes that only
    // ever go on a sequence. Every other byte begins nothing and counts as one.
    std::array<size_t, 256> begins{};
    std::array<bool, 256> continues{};
    forEveryCharacter([&](char32_t, const std::string& encoded) {
        begins[static_cast<unsigned char>(encoded[0])] = encoded.size();
        for (size_t i = 1; i < encoded.size(); ++i) continues[static_cast<unsigned char>(encoded[i])] = true;
    });
    for (unsigned byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const char c = static_cast<char>(byte);
        EXPECT_EQ(utf8LeadLength(c), begins[byte] == 0 ? 1 : begins[byte]);
        EXPECT_EQ(isUtf8Continuation(c), continues[byte]);
    }
}

TEST(Utf8, CheckNamesTheFirstFaultySequence) {
    struct Case {
        std::string text;
        Utf8Fault fault;
        size_t offset;
    };
    const std::vector<Case> cases = {
        {"plain ascii, longer than eight bytes", Utf8Fault::None, 0},
        {"a\x80", Utf8Fault::Invalid, 1},                 // a continuation byte first
        {"\xC0\x80", Utf8Fault::Invalid, 0},              // overlong two-byte form
        {"\xC1\xBF", Utf8Fault::Invalid, 0},
        {"\xE0\x9F\xBF", Utf8Fault::Invalid, 0},          // overlong three-byte form
        {"\xED\xA0\x80", Utf8Fault::Invalid, 0},          // a surrogate
        {"\xF0\x8F\xBF\xBF", Utf8Fault::Invalid, 0},      // overlong four-byte form
        {"\xF4\x90\x80\x80", Utf8Fault::Invalid, 0},      // above U+10FFFF
        {"\xF5\x80\x80\x80", Utf8Fault::Invalid, 0},
        {"\xFF", Utf8Fault::Invalid, 0},
        {"\xC3\xA9\xE2\x82\x41", Utf8Fault::Invalid, 2},  // a missing continuation
        {"0123456789\xE2\x82", Utf8Fault::Truncated, 10},
        {"\xF0\x9F\x98", Utf8Fault::Truncated, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Utf8Check check = checkUtf8(c.text);
        EXPECT_EQ(check.fault, c.fault);
        EXPECT_EQ(check.offset, c.offset);
    }
}

}  // namespace
}  // namespace varnolt

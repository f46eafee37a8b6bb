/*
 * Parses a replacement format once into a list of pieces: literal text runs, group references, and
 * the text before or after the match. The constructor checks group numbers against groupCount and
 * names against groupNames, so expand only has to handle groups that took no part. expand then
 * walks the pieces for each match, copying from the subject by the offsets in ovector.
 */
#include "regex/regex_format.hpp"

#include "regex/regex_error.hpp"

namespace varnolt {

ReplacementFormat::ReplacementFormat(std::string_view format, uint32_t groupCount,
                                     const std::map<std::string, uint32_t, std::less<>>& groupNames) {
    std::string text;  // ordinary characters since the last reference
    // Pending text is flushed before each reference so that the pieces keep their order.
    auto push = [&](Piece::Kind kind, uint32_t group = 0) {
        if (!text.empty()) pieces_.push_back({Piece::Kind::Text, std::move(text)});
        text.clear();
        pieces_.push_back({kind, {}, group});
    };
    size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '$') {
            text += format[i++];
            continue;
        }
        // A lone "$" at the very end is a fault.
        if (i + 1 == format.size()) throw RegexError("invalid format string in regex replace");
        const char next = format[i + 1];
        if (next == '$') {
            text += '$';
            i += 2;
        } else if (next == '&') {
            push(Piece::Kind::Group, 0);
            i += 2;
        } else if (next == '`') {
            push(Piece::Kind::Before);
            i += 2;
        } else if (next == '\'') {
            push(Piece::Kind::After);
            i += 2;
        } else if (next >= '0' && next <= '9') {
            // All following digits are taken greedily. With 5 groups, "$12" fails as number 12 and
            // is never read as "$1" followed by '2'.
            size_t j = i + 1;
            uint64_t number = 0;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
                number = number * 10 + static_cast<uint64_t>(format[j] - '0');
                // Checked at every digit, so the 64-bit value cannot overflow even for a long run
                // of digits.
                if (number > UINT32_MAX) throw RegexError("Overflow in integral conversion");
                ++j;
            }
            // Group 0 is the whole match, so the valid numbers run from 0 to groupCount.
            if (number >= uint64_t{groupCount} + 1) throw RegexError("invalid submatch number " + std::to_string(number));
            push(Piece::Kind::Group, static_cast<uint32_t>(number));
            i = j;
        } else if (next == '{') {
            const size_t nameStart = i + 2;
            size_t j = nameStart;
            while (j < format.size() && ((format[j] >= 'A' && format[j] <= 'Z') || (format[j] >= 'a' && format[j] <= 'z')))
                ++j;
            // "${a1}" stops scanning at '1' and fails here. "${}" passes this check and fails as
            // an invalid name below.
            if (j >= format.size() || format[j] != '}') throw RegexError("no matching '}' in replacement format");
            if (j == nameStart) throw RegexError("invalid name in ${...} replacement format");
            const std::string_view name = format.substr(nameStart, j - nameStart);
            const auto it = groupNames.find(name);
            if (it == groupNames.end()) throw RegexError("no submatch named " + std::string(name));
            push(Piece::Kind::Group, it->second);
            i = j + 1;
        } else {
            i += 1;  // the "$" is dropped; the next character stays as an ordinary one
        }
    }
    if (!text.empty()) pieces_.push_back({Piece::Kind::Text, std::move(text)});
}

void ReplacementFormat::expand(std::string& out, std::string_view subject, const size_t* ovector, size_t setPairs,
                               size_t unset) const {
    for (const Piece& piece : pieces_) {
        switch (piece.kind) {
        case Piece::Kind::Text: out += piece.text; break;
        case Piece::Kind::Group: {
            // PCRE2 may report fewer pairs than there are groups when the trailing groups took no
            // part.
            if (piece.group >= setPairs) break;
            const size_t start = ovector[2 * piece.group];
            if (start == unset) break;
            out.append(subject.substr(start, ovector[2 * piece.group + 1] - start));
            break;
        }
        // ovector[0] and ovector[1] are the start and end of the whole match.
        case Piece::Kind::Before: out.append(subject.substr(0, ovector[0])); break;
        case Piece::Kind::After: out.append(subject.substr(ovector[1])); break;
        }
    }
}

}  // namespace varnolt

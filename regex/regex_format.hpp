#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt {

// The replacement format of "regex" rules, parsed once and expanded for each match:
// "$$" a dollar sign, "$&" the match, "$`" the text before it, "$'" the text after it,
// "$" and digits a numbered group ("$0" the match), "${name}" a named group of ASCII
// letters, "$" and any other character that character. Faults fail with RegexError.
class ReplacementFormat {
public:
    // Fails with the message of the first fault from the left: "invalid submatch number N",
    // "Overflow in integral conversion", "no matching '}' in replacement format",
    // "invalid name in ${...} replacement format", "no submatch named NAME",
    // "invalid format string in regex replace".
    ReplacementFormat(std::string_view format, uint32_t groupCount,
                      const std::map<std::string, uint32_t, std::less<>>& groupNames);

    // Appends the expansion for one match. `ovector` holds `setPairs` (start, end) pairs of
    // `subject` offsets, the whole match first; a pair beyond them, or one whose start is
    // `unset`, is a group that took no part and inserts nothing.
    void expand(std::string& out, std::string_view subject, const size_t* ovector, size_t setPairs,
                size_t unset) const;

private:
    struct Piece {
        enum class Kind { Text, Group, Before, After } kind;
        std::string text;    // Text
        uint32_t group = 0;  // Group
    };
    std::vector<Piece> pieces_;
};

}  // namespace varnolt

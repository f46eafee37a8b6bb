#pragma once
// Texts printed on a line that may hold anything, such as paths: what is not a graphical
// character is written as an escape, so that nothing in them can end the line, begin a new
// one or act on a terminal.
#include <string>
#include <string_view>

namespace varnolt {

// Appends the escape of a character that is not written as itself: "\0", "\a", "\b", "\t",
// "\n", "\v", "\f" or "\r" for those characters; otherwise a backslash, then "x" and two
// upper-case hexadecimal digits up to U+00FF, "u" and four up to U+FFFF, "U" and eight above.
void appendCharacterEscape(std::string& out, char32_t codePoint);

// The text as a printed line shows it: each graphical character (Unicode categories L, M, N,
// P, S and Zs) as itself, a backslash doubled, every other character by its escape, and each
// byte that is not part of a valid UTF-8 sequence as a backslash, "x" and two upper-case
// hexadecimal digits. A text of graphical characters without a backslash is printed as it is.
std::string printableText(std::string_view text);

}  // namespace varnolt

#pragma once
// Addresses in texts that are shown to the user.
#include <string>
#include <string_view>

namespace varnolt {

// The text with the user information of every address in it masked: wherever a scheme (a
// letter, then letters, digits, "+", "-" or ".", in any letter case) and "://" begin an
// address, what stands before the last "@" of its authority is shown as "***", or, when it
// holds a ":", as the user name followed by ":***". The authority ends at "/", "?", "#", a
// blank, a quote or the end of the text. "http://alice:secret@host/x" gives
// "http://alice:***@host/x", "HTTP://TOKEN@host/x" gives "HTTP://***@host/x"; a masked text
// comes out unchanged.
std::string maskCredentials(std::string_view text);

}  // namespace varnolt

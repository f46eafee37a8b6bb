#include "text/credentials.hpp"

#include <cctype>

namespace varnolt {
namespace {

bool isSchemeCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

bool endsAuthority(char c) {
    return c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

std::string maskCredentials(std::string_view text) {
    std::string out;
    size_t copied = 0;  // text before this offset is in `out` already
    for (size_t mark = text.find("://"); mark != std::string_view::npos; mark = text.find("://", mark + 3)) {
        size_t scheme = mark;
        while (scheme > 0 && isSchemeCharacter(text[scheme - 1])) --scheme;
        while (scheme < mark && std::isalpha(static_cast<unsigned char>(text[scheme])) == 0) ++scheme;
        if (scheme == mark || scheme < copied) continue;

        const size_t start = mark + 3;
        size_t end = start;
        while (end < text.size() && !endsAuthority(text[end])) ++end;
        // The user information runs up to the last "@" of the authority, so that a password
        // that itself holds an "@" is hidden whole.
        const size_t at = text.substr(start, end - start).rfind('@');
        if (at == std::string_view::npos) continue;
        const std::string_view user = text.substr(start, at);
        const size_t colon = user.find(':');
        const size_t hiddenFrom = colon == std::string_view::npos ? start : start + colon + 1;
        out.append(text.substr(copied, hiddenFrom - copied));
        out += "***";
        copied = start + at;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace varnolt

#pragma once
#include <string>

namespace varnolt {

// One rewrite rule. Kinds "regex" and "replace" act; any other kind is kept and has no effect.
struct Rule {
    std::string kind;
    std::string pattern;      // the regular expression, or the text searched for
    std::string replacement;  // the replacement format, or the replacing text

    bool operator==(const Rule&) const = default;
};

}  // namespace varnolt

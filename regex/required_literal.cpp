#include "regex/required_literal.hpp"

#include <algorithm>

namespace varnolt {
namespace {

// A literal longer than this gains the search little; repeats stop growing it here.
constexpr size_t kMaxRepeatedLiteral = 256;

// Beyond this many distinct literals, those inside others are not looked for (it takes a
// time that grows with the square of their number, and only tidies the list).
constexpr size_t kMaxContainmentCheck = 64;

}  // namespace

Literal repeatedLiteral(const Literal& piece, uint32_t min, uint32_t max) {
    if (min == 0) return Literal::unknown(piece.newline);
    if (piece.exact) {
        std::string least;  // every match begins (and ends) with `min` matches of the piece
        for (uint32_t k = 0; k < min && least.size() + piece.text.size() <= kMaxRepeatedLiteral; ++k)
            least += piece.text;
        if (min == max && least.size() == piece.text.size() * min) return {true, least, {}, {}, {}, piece.newline};
        return {false, {}, least, least, {least}, piece.newline};
    }
    return piece;
}

void LiteralRun::add(const Literal& piece) {
    newline_ = newline_ || piece.newline;
    if (piece.exact) {
        run_ += piece.text;
        return;
    }
    run_ += piece.prefix;
    if (exact_) prefix_ = run_;
    keep(run_);
    for (const std::string& s : piece.held) keep(s);
    run_ = piece.suffix;
    exact_ = false;
}

Literal LiteralRun::result() {
    if (exact_) return {true, run_, {}, {}, {}, newline_};
    keep(run_);
    return {false, {}, prefix_, run_, held_, newline_};
}

void LiteralRun::keep(const std::string& s) {
    if (!s.empty()) held_.push_back(s);
}

std::vector<std::string> requiredLiterals(const Literal& literal) {
    std::vector<std::string> all;
    if (literal.exact) {
        if (!literal.text.empty()) all.push_back(literal.text);
        return all;
    }
    for (const std::string& s : literal.held) {
        if (!s.empty() && std::find(all.begin(), all.end(), s) == all.end()) all.push_back(s);
    }
    if (all.size() > kMaxContainmentCheck) return all;
    std::vector<std::string> kept;
    for (size_t k = 0; k < all.size(); ++k) {
        const bool inside = std::any_of(all.begin(), all.end(), [&](const std::string& other) {
            return other.size() > all[k].size() && other.find(all[k]) != std::string::npos;
        });
        if (!inside) kept.push_back(all[k]);
    }
    return kept;
}

}  // namespace varnolt

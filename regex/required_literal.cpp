#include "regex/required_literal.hpp"

namespace varnolt {
namespace {

// A literal longer than this gains the search little; repeats stop growing it here.
constexpr size_t kMaxRepeatedLiteral = 256;

}  // namespace

Literal repeatedLiteral(const Literal& piece, uint32_t min, uint32_t max) {
    if (min == 0) return Literal::unknown();
    std::string least;  // every match begins (and ends) with `min` matches of an exact piece
    if (piece.exact) {
        for (uint32_t k = 0; k < min && least.size() + piece.text.size() <= kMaxRepeatedLiteral; ++k)
            least += piece.text;
        if (min == max && least.size() == piece.text.size() * min) return {true, least, {}, {}};
        return {false, least, least, least};
    }
    return {false, piece.text, piece.prefix, piece.suffix};
}

void LiteralRun::add(const Literal& piece) {
    if (piece.exact) {
        run_ += piece.text;
        return;
    }
    run_ += piece.prefix;
    if (exact_) prefix_ = run_;
    keep(run_);
    keep(piece.text);
    run_ = piece.suffix;
    exact_ = false;
}

Literal LiteralRun::result() {
    if (exact_) return {true, run_, {}, {}};
    keep(run_);
    return {false, best_, prefix_, run_};
}

void LiteralRun::keep(const std::string& s) {
    if (s.size() > best_.size()) best_ = s;
}

}  // namespace varnolt

#include "text/split.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnolt {
namespace {

using Pieces = std::vector<std::string>;

TEST(Split, CutsAtEverySeparatorByteAndTreatsEmptyPiecesAsAsked) {
    struct Case {
        std::string text;
        std::string separators;
        Pieces kept;     // EmptyPieces::Keep
        Pieces dropped;  // EmptyPieces::Drop
    };
    const std::vector<Case> cases = {
        {"", ",", {}, {}},
        {"a", ",", {"a"}, {"a"}},
        {".py,.cpp", ",", {".py", ".cpp"}, {".py", ".cpp"}},
        {".py,", ",", {".py", ""}, {".py"}},
        {",", ",", {"", ""}, {}},
        {",,a,,", ",", {"", "", "a", "", ""}, {"a"}},
        {"/abs//path/", "/", {"", "abs", "", "path", ""}, {"abs", "path"}},
        {"a\\b/c\\/d", "/\\", {"a", "b", "c", "", "d"}, {"a", "b", "c", "d"}},
        {"no separator", "/", {"no separator"}, {"no separator"}},
        {"a b", "", {"a b"}, {"a b"}},
        {std::string("x\0y", 3), std::string("\0", 1), {"x", "y"}, {"x", "y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\" at \"" + c.separators + "\"");
        for (const EmptyPieces empty : {EmptyPieces::Keep, EmptyPieces::Drop}) {
            Pieces pieces;
            for (const std::string_view piece : splitText(c.text, c.separators, empty)) {
                // Each piece is a view into the text itself.
                EXPECT_TRUE(piece.data() >= c.text.data() && piece.data() + piece.size() <= c.text.data() + c.text.size());
                pieces.emplace_back(piece);
            }
            EXPECT_EQ(pieces, empty == EmptyPieces::Keep ? c.kept : c.dropped);
        }
    }
}

}  // namespace
}  // namespace varnolt

// Reading a whole SDLang document: encoding checks, then the statements, block by block.
#include <string>
#include <utility>
#include <vector>

#include "sdl/sdl.hpp"
#include "sdl/sdl_lexer.hpp"
#include "text/utf8.hpp"

namespace varnolt {

namespace {

// Keeps one token of lookahead in token_: each method starts at the current token and leaves
// token_ at the first token it did not use.
class SdlParser {
public:
    // The lexer and the parser share one path string, so every SdlPlace and every error names the
    // same path.
    SdlParser(std::string_view text, std::shared_ptr<const std::string> path) : lexer_(text, path), path_(path) {}

    // The statements are read with a stack of open blocks instead of recursion, so the
    // depth of the document never reaches the depth of the call stack.
    SdlTag document() {
        // A root tag placed at 1:1 holds the top-level statements. It is always open[0], so
        // open.size() > 1 means the reader is inside a block.
        SdlTag root;
        root.place = SdlPlace{path_, 1, 1};
        std::vector<SdlTag*> open{&root};
        // One entry per open block, so openedAt.size() is always open.size() - 1.
        std::vector<std::pair<size_t, size_t>> openedAt;  // line and column of each open "{"
        // Reads the first token before the loop, because every case looks at token_ first.
        take();
        for (;;) {
            switch (token_.type) {
            // Blank lines and ";" between statements are skipped.
            case SdlTokenType::LineEnd: take(); break;
            case SdlTokenType::End:
                if (open.size() > 1) {
                    // For example, a file that ends with the block opened at 3:5 still open gives
                    // "end of the file inside the block opened at 3:5".
                    failHere("end of the file inside the block opened at " + std::to_string(openedAt.back().first) +
                             ":" + std::to_string(openedAt.back().second));
                }
                return root;
            case SdlTokenType::CloseBrace:
                if (open.size() == 1) failHere("'}' without a matching '{'");
                open.pop_back();
                openedAt.pop_back();
                take();
                // The close brace must end its line: "} x" fails here, while "}" at the end of the
                // file is accepted.
                if (!atStatementEnd()) failHere("expected a line end after '}', found " + describeSdlToken(token_));
                break;
            default: {
                SdlTag* parent = open.back();
                if (statement(parent->children)) {
                    // open counts the root, so with k as kSdlMaxDepth, k blocks already open make
                    // open.size() k + 1, and the block just read, which would be nested k + 1
                    // deep, is refused at its brace.
                    if (open.size() > kSdlMaxDepth) {
                        fail(lastBrace_.first, lastBrace_.second,
                             "blocks nested more than " + std::to_string(kSdlMaxDepth) + " deep");
                    }
                    // The pointer stays valid while this block is open. Later statements are
                    // appended only to this tag's children, and its parent's vector grows again
                    // only after the pointer has been popped.
                    open.push_back(&parent->children.back());
                    openedAt.push_back(lastBrace_);
                }
            }
            }
        }
    }

private:
    void take() { token_ = lexer_.next(); }
    bool atStatementEnd() const {
        return token_.type == SdlTokenType::LineEnd || token_.type == SdlTokenType::End;
    }
    [[noreturn]] void fail(size_t line, size_t column, const std::string& detail) const {
        lexer_.fail(line, column, detail);
    }
    [[noreturn]] void failHere(const std::string& detail) const { fail(token_.line, token_.column, detail); }

    // [ns:]name, the current token being a name; the namespace is empty when there is none.
    void fullName(std::string& nameSpace, std::string& name) {
        // The name can be moved out of the token, because take() overwrites token_ next.
        name = std::move(token_.text);
        take();
        // With no ":", nameSpace is left as the caller passed it, which is empty for a new tag or
        // attribute.
        if (token_.type != SdlTokenType::Colon) return;
        take();
        if (token_.type != SdlTokenType::Name) {
            failHere("expected a name after '" + name + ":', found " + describeSdlToken(token_));
        }
        // "a:b" gives nameSpace "a" and name "b".
        nameSpace = std::move(name);
        name = std::move(token_.text);
        take();
    }

    // One tag: [ns:]name value* attribute* ["{"], or value value* attribute* ["{"] for an
    // anonymous one. Appends it to `siblings`; true when it opens a block.
    bool statement(std::vector<SdlTag>& siblings) {
        SdlTag tag;
        tag.place = SdlPlace{path_, token_.line, token_.column};
        if (token_.type == SdlTokenType::Name) {
            fullName(tag.nameSpace, tag.name);
        } else if (token_.type == SdlTokenType::OpenBrace) {
            // The "{" stands first on its line, so its tag is on an earlier line.
            failHere("'{' must stand on the line of its tag");
        } else if (token_.type != SdlTokenType::Value) {
            failHere("unexpected " + describeSdlToken(token_) + " at the start of a tag");
        }
        // When the first token is a Value, the tag is anonymous and its name stays empty.
        while (token_.type == SdlTokenType::Value) {
            tag.values.push_back(std::move(token_.value));
            take();
        }
        // After the values, every Name begins a name=value attribute.
        while (token_.type == SdlTokenType::Name) {
            SdlAttribute attribute;
            attribute.place = SdlPlace{path_, token_.line, token_.column};
            fullName(attribute.nameSpace, attribute.name);
            if (token_.type != SdlTokenType::Equals) {
                failHere("expected '=' after the attribute name '" + attribute.name + "', found " +
                         describeSdlToken(token_));
            }
            take();
            if (token_.type != SdlTokenType::Value) {
                failHere("expected a literal as the value of attribute '" + attribute.name + "', found " +
                         describeSdlToken(token_));
            }
            attribute.value = std::move(token_.value);
            tag.attributes.push_back(std::move(attribute));
            take();
        }
        // For example, "a x=1 2" fails here.
        if (token_.type == SdlTokenType::Value) failHere("a tag's values must come before its attributes");
        bool opensBlock = false;
        if (token_.type == SdlTokenType::OpenBrace) {
            // Kept for document(), which uses it for the depth error and for openedAt.
            lastBrace_ = {token_.line, token_.column};
            take();
            // "a {" at the very end of the file is reported at the position of its brace.
            if (token_.type == SdlTokenType::End) {
                failHere("end of the file inside the block opened at " + std::to_string(lastBrace_.first) + ":" +
                         std::to_string(lastBrace_.second));
            }
            // The block's content must begin on the next line, so "a { b" fails. The LineEnd token
            // is left for document() to skip.
            if (token_.type != SdlTokenType::LineEnd) {
                failHere("expected a line end after '{', found " + describeSdlToken(token_));
            }
            opensBlock = true;
        } else if (!atStatementEnd()) {
            failHere("unexpected " + describeSdlToken(token_));
        }
        // The tag is appended even when it opens a block, and document() then opens
        // &children.back().
        siblings.push_back(std::move(tag));
        return opensBlock;
    }

    SdlLexer lexer_;
    std::shared_ptr<const std::string> path_;
    SdlToken token_;
    // Line and column of the "{" that the last statement ended with.
    std::pair<size_t, size_t> lastBrace_{0, 0};
};

// The line and column (in characters) of a byte offset; the text before it is valid UTF-8.
std::pair<size_t, size_t> positionOf(std::string_view text, size_t offset) {
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < offset; ++i) {
        const char c = text[i];
        // "\r\n" counts as one line end: its "\r" is skipped and its "\n" counts. A lone "\r" ends
        // a line by itself.
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
            column = 1;
        } else if (c != '\r' && !isUtf8Continuation(c)) {
            ++column;
        }
    }
    return {line, column};
}

}  // namespace

SdlTag parseSdlText(std::string_view text, const std::string& path) {
    // FE FF is UTF-16 big-endian; FF FE is UTF-16 little-endian and begins UTF-32 little-endian too.
    if (text.starts_with("\xFE\xFF") || text.starts_with("\xFF\xFE") ||
        text.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
        // The UTF-32 big-endian mark is given with a length of 4 because it begins with NUL bytes,
        // which would end a plain C string.
        throw SdlError(path, 1, 1, "SDL spec only supports UTF-8, not UTF-16 or UTF-32");
    }
    // The UTF-8 byte-order mark is dropped, because the lexer must get text without one. Positions
    // are counted from after it.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const Utf8Check check = checkUtf8(text);
    if (check.fault != Utf8Fault::None) {
        // check.offset points into the same text that was checked, after the mark was removed, so
        // positionOf counts from the same start.
        const auto [line, column] = positionOf(text, check.offset);
        throw SdlError(path, line, column, "Invalid UTF-8 sequence");
    }
    // The parser runs only after the check has passed, because the lexer requires valid UTF-8.
    return SdlParser(text, std::make_shared<const std::string>(path)).document();
}

}  // namespace varnolt

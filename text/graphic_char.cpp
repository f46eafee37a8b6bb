#include "text/graphic_char.hpp"

#include "text/failure.hpp"
#include "text/utf8.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <string>

namespace varnolt {
namespace {

// PCRE2 carries the Unicode character database; one anchored class answers the question.
class GraphicClass {
public:
    GraphicClass() {
        static const char pattern[] = "[\\p{L}\\p{M}\\p{N}\\p{P}\\p{S}\\p{Zs}]";
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                              PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED, &error, &offset, nullptr);
        if (code_ == nullptr) throw Failure("cannot compile the graphical character class");
        match_ = pcre2_match_data_create(1, nullptr);
    }
    ~GraphicClass() {
        pcre2_match_data_free(match_);
        pcre2_code_free(code_);
    }
    GraphicClass(const GraphicClass&) = delete;
    GraphicClass& operator=(const GraphicClass&) = delete;

    bool matches(const unsigned char* utf8, size_t length) const {
        return pcre2_match(code_, utf8, length, 0, PCRE2_NO_UTF_CHECK, match_, nullptr) > 0;
    }

private:
    pcre2_code* code_ = nullptr;
    pcre2_match_data* match_ = nullptr;
};

}  // namespace

bool isGraphicalCodePoint(char32_t cp) {
    if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    std::string utf8;
    appendUtf8(utf8, cp);
    static const GraphicClass graphic;
    return graphic.matches(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
}

}  // namespace varnolt

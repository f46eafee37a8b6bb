// libFuzzer target: the SDLang reader on arbitrary bytes. Besides crashes, hangs and
// sanitizer reports, it stops on a read that breaks the reader's promises: only SdlError
// leaves the reader, its message has the shape "path(line:col): Error: detail" with a place
// inside the text, and a value reads as text exactly when it is a string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sdl/sdl.hpp"

namespace {

using varnolt::SdlError;
using varnolt::SdlKind;
using varnolt::SdlTag;
using varnolt::SdlValue;

void require(bool ok) {
    if (!ok) std::abort();
}

size_t lineCount(std::string_view text) {
    size_t lines = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++lines;
    }
    return lines;
}

void checkValue(const SdlValue& value, size_t lines) {
    require(value.place.line >= 1 && value.place.line <= lines && value.place.column >= 1);
    bool isText = true;
    try {
        value.asText();
    } catch (const SdlError& e) {
        isText = false;
        require(e.line() == value.place.line && e.column() == value.place.column);
    }
    require(isText == (value.kind == SdlKind::String));
}

void checkTag(const SdlTag& tag, size_t lines, size_t depth) {
    require(depth <= varnolt::kSdlMaxDepth + 1);
    for (const SdlValue& v : tag.values) checkValue(v, lines);
    for (const auto& a : tag.attributes) {
        require(!a.name.empty());
        checkValue(a.value, lines);
    }
    require(!tag.name.empty() || tag.nameSpace.empty());
    for (const SdlTag& child : tag.children) checkTag(child, lines, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string path = "fuzz.sdl";
    try {
        const SdlTag root = varnolt::parseSdlText(text, path);
        checkTag(root, lineCount(text), 0);
    } catch (const SdlError& e) {
        const std::string shape =
            path + "(" + std::to_string(e.line()) + ":" + std::to_string(e.column()) + "): Error: " + e.detail();
        require(shape == e.what());
        require(e.line() >= 1 && e.line() <= lineCount(text) && e.column() >= 1 && !e.detail().empty());
    }
    return 0;
}

#pragma once
#include <cstddef>
#include <vector>

namespace varnolt {

// One replacement in a text: the bytes [start, end) of the old text became `length` bytes.
struct TextEdit {
    size_t start;
    size_t end;
    size_t length;
};

// The replacements that turned one text into the next, in text order and without overlap,
// for a caller that looks again only at what they changed. Beyond a number of them they are
// no longer listed, as the whole text has then changed about as much.
class TextEdits {
public:
    static constexpr size_t kMaxListed = 1 << 16;

    void clear() {
        list_.clear();
        complete_ = true;
    }
    void add(size_t start, size_t end, size_t length) {
        if (!complete_) return;
        if (list_.size() == kMaxListed) {
            list_.clear();
            list_.shrink_to_fit();
            complete_ = false;
            return;
        }
        list_.push_back({start, end, length});
    }

    // False when they were too many to list: then `list` is empty.
    bool complete() const { return complete_; }
    const std::vector<TextEdit>& list() const { return list_; }

private:
    std::vector<TextEdit> list_;
    bool complete_ = true;
};

}  // namespace varnolt

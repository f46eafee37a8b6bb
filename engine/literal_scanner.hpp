#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt {

// Finds where any of many byte strings occur, in one pass over a text (Vectorscan's literal
// matcher). One scanner serves every thread; each thread has its own scratch space.
class LiteralScanner {
public:
    explicit LiteralScanner(const std::vector<std::string>& literals);
    ~LiteralScanner();
    LiteralScanner(const LiteralScanner&) = delete;
    LiteralScanner& operator=(const LiteralScanner&) = delete;

    // False when the matcher cannot run on this machine, or did not take the literals.
    bool usable() const { return database_ != nullptr; }

    // Receives a literal's index and the offset of an occurrence; returns false to stop.
    using Found = std::function<bool(size_t literal, size_t offset)>;

    // Reports an occurrence of every literal that occurs in `text`, once each, the first
    // by where it ends; stops early when `found` returns false. Returns false when the
    // matcher failed, after which nothing it reported may be relied on.
    bool scan(std::string_view text, const Found& found) const;

private:
    void* database_ = nullptr;  // hs_database_t
    unsigned long long serial_ = 0;  // tells a thread's scratch space which database it was made for
    std::vector<size_t> lengths_;  // by literal
    size_t longest_ = 0;
};

}  // namespace varnolt

#include "engine/literal_scanner.hpp"

#include <hs.h>

#include <algorithm>
#include <atomic>
#include <climits>

namespace varnolt {
namespace {

// The longest piece one call of the matcher takes (its lengths are 32-bit).
constexpr size_t kMaxPiece = size_t{1} << 30;

std::atomic<unsigned long long> gNextSerial{1};

// A thread's scratch space, grown to fit every database it has served.
struct Scratch {
    hs_scratch_t* space = nullptr;
    std::vector<unsigned long long> fitted;  // the serials of those databases
    ~Scratch() { hs_free_scratch(space); }
};

hs_scratch_t* scratchFor(const hs_database_t* database, unsigned long long serial) {
    thread_local Scratch scratch;
    if (std::find(scratch.fitted.begin(), scratch.fitted.end(), serial) != scratch.fitted.end()) return scratch.space;
    if (hs_alloc_scratch(database, &scratch.space) != HS_SUCCESS) return nullptr;
    scratch.fitted.push_back(serial);
    return scratch.space;
}

struct ScanState {
    const LiteralScanner::Found* found;
    const std::vector<size_t>* lengths;
    size_t base;
};

int onMatch(unsigned int id, unsigned long long /*from*/, unsigned long long to, unsigned int /*flags*/,
            void* context) {
    const auto& state = *static_cast<const ScanState*>(context);
    const size_t offset = state.base + static_cast<size_t>(to) - (*state.lengths)[id];
    return (*state.found)(id, offset) ? 0 : 1;
}

}  // namespace

LiteralScanner::LiteralScanner(const std::vector<std::string>& literals) {
    if (literals.empty() || hs_valid_platform() != HS_SUCCESS) return;
    std::vector<const char*> expressions;
    std::vector<size_t> lengths;
    std::vector<unsigned> flags(literals.size(), HS_FLAG_SINGLEMATCH);
    std::vector<unsigned> ids;
    for (size_t k = 0; k < literals.size(); ++k) {
        if (literals[k].empty()) return;  // the matcher takes no empty literal
        expressions.push_back(literals[k].data());
        lengths.push_back(literals[k].size());
        ids.push_back(static_cast<unsigned>(k));
        longest_ = std::max(longest_, literals[k].size());
    }
    hs_database_t* database = nullptr;
    hs_compile_error_t* error = nullptr;
    if (hs_compile_lit_multi(expressions.data(), flags.data(), ids.data(), lengths.data(),
                             static_cast<unsigned>(literals.size()), HS_MODE_BLOCK, nullptr, &database,
                             &error) != HS_SUCCESS) {
        hs_free_compile_error(error);
        return;
    }
    database_ = database;
    lengths_ = std::move(lengths);
    serial_ = gNextSerial++;
}

LiteralScanner::~LiteralScanner() { hs_free_database(static_cast<hs_database_t*>(database_)); }

bool LiteralScanner::scan(std::string_view text, const Found& found) const {
    auto* database = static_cast<hs_database_t*>(database_);
    if (!database) return false;
    hs_scratch_t* scratch = scratchFor(database, serial_);
    if (!scratch) return false;
    // A text longer than one call takes is scanned in pieces that overlap by less than the
    // longest literal, so that every occurrence lies wholly in one of them.
    for (size_t base = 0;;) {
        const size_t length = std::min(text.size() - base, kMaxPiece);
        ScanState state{&found, &lengths_, base};
        const hs_error_t rc = hs_scan(database, text.data() + base, static_cast<unsigned>(length), 0, scratch,
                                      &onMatch, &state);
        if (rc == HS_SCAN_TERMINATED) return true;
        if (rc != HS_SUCCESS) return false;
        if (base + length == text.size()) return true;
        base += length - (longest_ - 1);
    }
}

}  // namespace varnolt

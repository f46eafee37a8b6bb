#include "engine/literal_presence.hpp"

#include <algorithm>
#include <cstring>

namespace varnolt {

LiteralPresence::LiteralPresence(const RuleLiterals& literals, std::string_view text, bool recheckNearChanges)
    : literals_(literals),
      recheckNearChanges_(recheckNearChanges),
      state_(literals.literals.size(), State::Unknown),
      at_(literals.literals.size(), 0) {
    scanAll(text);
}

bool LiteralPresence::mayChange(size_t rule, std::string_view text) {
    nextRule_ = rule;
    const size_t k = literals_.ofRule[rule];
    if (k == RuleLiterals::kNone) return true;
    if (state_[k] == State::Unknown) {
        const std::string& literal = literals_.literals[k];
        const void* hit =
            text.size() < literal.size() ? nullptr : memmem(text.data(), text.size(), literal.data(), literal.size());
        state_[k] = hit ? State::Present : State::Absent;
        if (hit) at_[k] = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    }
    return state_[k] == State::Present;
}

void LiteralPresence::changed(size_t rule, std::string_view text, const TextEdits& edits) {
    nextRule_ = rule + 1;
    if (!recheckNearChanges_ || !edits.complete()) {
        scanAll(text);
        return;
    }
    const std::vector<TextEdit>& list = edits.list();
    std::vector<size_t> newStarts;
    newStarts.reserve(list.size());
    size_t grown = 0, shrunk = 0;  // what the edits so far added and took away
    for (const TextEdit& e : list) {
        newStarts.push_back(e.start + grown - shrunk);
        grown += e.length;
        shrunk += e.end - e.start;
    }
    // An occurrence that no edit overlaps, nor splits by an insertion inside it, is still
    // there, moved by what the edits before it changed in length.
    for (size_t k = 0; k < state_.size(); ++k) {
        if (!needed(k) || state_[k] != State::Present) continue;
        const size_t p = at_[k];
        const size_t q = p + literals_.literals[k].size();
        const auto after = std::lower_bound(list.begin(), list.end(), q,
                                            [](const TextEdit& e, size_t offset) { return e.start < offset; });
        if (after == list.begin()) continue;  // every edit is behind it
        const size_t i = static_cast<size_t>(after - list.begin()) - 1;
        if (list[i].end > p) {
            state_[k] = State::Unknown;
            continue;
        }
        at_[k] = p - list[i].end + newStarts[i] + list[i].length;
    }
    scanNear(text, list, newStarts);
}

void LiteralPresence::scanAll(std::string_view text) {
    size_t wanted = 0;
    for (size_t k = 0; k < state_.size(); ++k) {
        if (!needed(k)) continue;
        state_[k] = State::Absent;
        ++wanted;
    }
    if (wanted == 0) return;
    const bool scanned = !text.empty() && literals_.scanner->scan(text, [&](size_t k, size_t offset) {
        if (!needed(k) || state_[k] == State::Present) return true;
        state_[k] = State::Present;
        at_[k] = offset;
        return --wanted > 0;
    });
    if (scanned || text.empty()) return;
    for (size_t k = 0; k < state_.size(); ++k) {
        if (needed(k)) state_[k] = State::Unknown;
    }
}

// A literal the old text lacked can occur in the new one only across or inside what an
// edit wrote: within the longest literal's length, less one byte, of it.
void LiteralPresence::scanNear(std::string_view text, const std::vector<TextEdit>& edits,
                               const std::vector<size_t>& newStarts) {
    size_t wanted = 0;
    size_t longest = 0;
    for (size_t k = 0; k < state_.size(); ++k) {
        if (!needed(k) || state_[k] == State::Present) continue;
        ++wanted;
        longest = std::max(longest, literals_.literals[k].size());
    }
    if (wanted == 0) return;
    const size_t reach = longest - 1;
    std::vector<std::pair<size_t, size_t>> windows;
    size_t total = 0;
    for (size_t i = 0; i < edits.size(); ++i) {
        const size_t from = newStarts[i] > reach ? newStarts[i] - reach : 0;
        const size_t to = std::min(text.size(), newStarts[i] + edits[i].length + reach);
        if (!windows.empty() && from <= windows.back().second) {
            total += to - windows.back().second;
            windows.back().second = to;
        } else {
            windows.emplace_back(from, to);
            total += to - from;
        }
    }
    // Around edits that cover much of the text, the whole is scanned at once.
    if (total > text.size() / 2) {
        scanAll(text);
        return;
    }
    for (const auto& window : windows) {
        // Named copies, not structured bindings, so the callback below can capture them.
        const size_t from = window.first;
        const size_t to = window.second;
        if (to == from) continue;
        const bool scanned = literals_.scanner->scan(text.substr(from, to - from), [&](size_t k, size_t offset) {
            if (!needed(k) || state_[k] == State::Present) return true;
            state_[k] = State::Present;
            at_[k] = from + offset;
            return --wanted > 0;
        });
        if (!scanned) {
            for (size_t k = 0; k < state_.size(); ++k) {
                if (needed(k) && state_[k] != State::Present) state_[k] = State::Unknown;
            }
            return;
        }
        if (wanted == 0) return;
    }
}

}  // namespace varnolt

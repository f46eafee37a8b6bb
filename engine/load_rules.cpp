#include <stdexcept>

#include "engine/migration_engine.hpp"
#include "system/file_io.hpp"
#include "system/paths.hpp"
#include "sdl/sdl.hpp"

namespace varnolt {

namespace {

bool isBlock(const SdlTag& tag) { return tag.nameSpace.empty() && (tag.name == "ruleset" || tag.name == "rule"); }

// The rule tag's value at `index` (0: the pattern, 1: the replacement) as text. A missing
// value fails like a value of the wrong kind, at the tag's place.
const std::string& ruleText(const SdlTag& tag, size_t index) {
    if (index >= tag.values.size()) {
        const char* what = index == 0 ? "pattern" : "replacement";
        throw SdlTypeError(tag.place.path ? *tag.place.path : std::string(), tag.place.line, tag.place.column,
                           "rule tag '" + tag.name + "' has no " + what +
                               ": a rule needs two values, the pattern and the replacement");
    }
    return tag.values[index].asText();
}

}  // namespace

void MigrationEngine::loadRules(const std::string& rulePath, const WarningSink& warn) {
    auto report = [&warn](const std::string& line) {
        if (warn) warn(line);
    };
    if (!pathExists(rulePath)) {
        report("Rules file not found: " + rulePath);
        return;
    }
    try {
        // The whole document is parsed first, so a syntax error anywhere loads nothing.
        const SdlTag document = parseSdlText(readWholeFile(rulePath, ReadFailureWording::PathAndReason), rulePath);
        for (const SdlTag& block : document.children) {
            if (!isBlock(block)) continue;
            for (const SdlTag& tag : block.children) {
                if (!tag.nameSpace.empty()) continue;
                const std::string& pattern = ruleText(tag, 0);
                const std::string& replacement = ruleText(tag, 1);
                rules.push_back(Rule{tag.name, pattern, replacement});
            }
        }
    } catch (const std::runtime_error& failure) {
        // Rules taken before the failure stay; the rest of the file is not read.
        report(std::string("Error parsing SDL rules: ") + failure.what());
    }
}

}  // namespace varnolt

/*
 * Chooses and loads the rule files for a run, and formats lists of texts for display.
 * formatTextList quotes each item that is valid UTF-8 and holds neither U+FFFE nor U+FFFF,
 * escaping it character by character; it shows any other item as hex bytes. selectRuleSet picks
 * the rule files by domain, fails on an empty list, prints that list through formatTextList, then
 * loads each file into a new engine.
 */
#include "app/rule_set.hpp"

#include <cstdio>

#include "app/shown_text.hpp"
#include "engine/intent_resolution.hpp"
#include "engine/migration_path.hpp"
#include "system/paths.hpp"
#include "text/failure.hpp"
#include "text/graphic_char.hpp"
#include "text/printable_text.hpp"
#include "text/utf8.hpp"

namespace varnolt {
namespace {

// An element that is not valid text (or holds U+FFFE/U+FFFF) is shown as its bytes.
std::string formatBytes(const std::string& item) {
    std::string out = "[";
    char buf[8];
    for (size_t i = 0; i < item.size(); ++i) {
        // buf holds at most ", " plus two hex digits and the terminator, six bytes; e.g. the bytes
        // C3 28 give "[C3, 28]".
        std::snprintf(buf, sizeof buf, "%s%02X", i ? ", " : "", static_cast<unsigned char>(item[i]));
        out += buf;
    }
    return out + "]";
}

std::string formatText(const std::string& item) {
    std::string out = "\"";
    for (size_t i = 0; i < item.size();) {
        size_t length = 0;
        // Reached only for items that passed isShownAsText, so each step decodes one whole
        // character and length carries i past its bytes.
        const char32_t cp = decodeUtf8(item, i, length);
        if (cp == U'"' || cp == U'\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (isGraphicalCodePoint(cp)) {
            out.append(item, i, length);
        } else {
            appendCharacterEscape(out, cp);
        }
        i += length;
    }
    return out + "\"";
}

bool isShownAsText(const std::string& item) {
    return checkUtf8(item).fault == Utf8Fault::None && item.find("\xEF\xBF\xBE") == std::string::npos &&
           item.find("\xEF\xBF\xBF") == std::string::npos;
}

}  // namespace

std::string formatTextList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += isShownAsText(items[i]) ? formatText(items[i]) : formatBytes(items[i]);
    }
    return out + "]";
}

MigrationEngine selectRuleSet(const Options& options, const std::string& rulesRoot, std::ostream& out) {
    MigrationEngine engine;
    std::vector<std::string> ruleFiles;
    if (options.domain == "filesystem") {
        if (options.to.empty()) throw Failure("Error: --to (context) required.", Failure::Stream::Output);
        if (options.intent().empty()) throw Failure("Error: intent name required.", Failure::Stream::Output);
        ruleFiles = resolveIntent(rulesRoot, options.to, options.intent());
    } else if (!options.from.empty() && !options.to.empty()) {
        ruleFiles = findMigrationPath(joinPath(rulesRoot, options.library), options.from, options.to);
    }

    if (ruleFiles.empty()) {
        std::string line = "No rules found for " + options.domain;
        if (!options.library.empty()) line += " (" + options.library + ")";
        // Empty values still appear, e.g. from "1" with no --to gives "No rules found for code
        // from 1 to  in rules".
        line += " from " + options.from + " to " + options.to + " in " + shownText(rulesRoot);
        throw Failure(line, Failure::Stream::Output);
    }
    std::vector<std::string> shownFiles;
    for (const std::string& ruleFile : ruleFiles) shownFiles.push_back(shownText(ruleFile));
    // Only "code" prints a migration path; any other domain, "filesystem" included, prints
    // "Resolved: ".
    if (options.domain == "code") {
        out << "Migration path: " << options.from << " -> " << options.to << " using " << formatTextList(shownFiles)
            << '\n';
    } else {
        out << "Resolved: " << formatTextList(shownFiles) << '\n';
    }
    for (const std::string& ruleFile : ruleFiles) {
        // Warnings reach `out` as each file loads, so they follow the list line in load order.
        engine.loadRules(ruleFile, [&out](const std::string& warning) { out << shownText(warning) << '\n'; });
    }
    return engine;
}

}  // namespace varnolt

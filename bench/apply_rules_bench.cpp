// Speed of applyRules.
//
// 1. Real source: the rules of kRealRules (regex and replace) over C/C++ headers from
//    /usr/include and Python files from /usr/lib/python3* (100 MB unless --mb says otherwise),
//    compared with perl applying the same rules the same way (perl -0777 -p, one s///g per
//    rule, in order). The outputs of both are compared byte for byte. Times are CPU seconds
//    (perl's include xargs).
// 2. Synthetic: the generated rules of syntheticRules over generated files of about 10 KB,
//    with each speed-up of the regular-expression facility and of applyRules switched off in
//    turn (the real source too).
//
// Usage: apply_rules_bench [--mb N] [--no-perl] [--no-real] [--no-synthetic]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "engine/migration_engine.hpp"
#include "regex/regex.hpp"
#include "text/utf8.hpp"

namespace fs = std::filesystem;
using varnolt::ApplyTuning;
using varnolt::LineSearch;
using varnolt::MigrationEngine;
using varnolt::RegexTuning;
using varnolt::Rule;

namespace {

// CPU seconds of this process, or of its waited-for children: other work on the machine
// does not count.
double cpuSeconds(int who) {
    // The struct is zero-initialised before the call. The fields are summed as seconds plus
    // microseconds over a million, so 1 s 250000 µs of user time and 0 s 500000 µs of system time
    // give 1.75.
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string readWhole(const fs::path& p) {
    // Binary mode passes every byte and line ending unchanged into the byte-for-byte comparison
    // with perl's output.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Written so that they mean the same in the rule-file dialect and in Perl: no ".", "^", "$",
// replacements with numbered groups only.
const std::vector<Rule> kRealRules = {
    {"regex", "\\bQRegExp\\b", "QRegularExpression"},
    {"regex", "\\bQString::null\\b", "QString()"},
    {"regex", "\\bfromAscii\\(", "fromLatin1("},
    {"regex", "\\b(int|long|short)\\s+(\\w+)\\s*=\\s*0\\s*;", "$1 $2 = {};"},
    {"regex", "#include\\s*<(Qt\\w+)/(\\w+)\\.h>", "#include <$1/$2>"},
    {"regex", "\\bNULL\\b", "nullptr"},
    {"regex", "\\bprint\\s+\"([^\"\\n]*)\"", "print(\"$1\")"},
    {"regex", "\\bexcept\\s+(\\w+)\\s*,\\s*(\\w+):", "except $1 as $2:"},
    {"regex", "\\b(\\w+)\\.has_key\\(([^()\\n]*)\\)", "$2 in $1"},
    {"regex", "\\bxrange\\(", "range("},
    {"regex", "\\biteritems\\(\\)", "items()"},
    {"regex", "\\bunicode\\(", "str("},
    {"regex", "\\braw_input\\(", "input("},
    {"regex", "\\b__attribute__\\s*\\(\\(\\s*(\\w+)\\s*\\)\\)", "[[$1]]"},
    {"regex", "\\bstd::auto_ptr<", "std::unique_ptr<"},
    {"regex", "\\b(u?int)(8|16|32|64)_t\\b", "std::$1$2_t"},
    {"regex", "\\bextern\\s+\"C\"\\s*\\{", "extern \"C\" {"},
    {"regex", "\\b(?:const\\s+)?char\\s*\\*\\s*(\\w+)\\s*=", "const char* $1 ="},
    {"regex", "\\bstatic_cast<(\\w+)>\\(", "($1)("},
    {"regex", "(\\w+)->(\\w+)\\(\\)", "$1.$2()"},
    {"regex", "\\btypedef\\s+struct\\s+(\\w+)\\s+(\\w+);", "using $2 = struct $1;"},
    {"regex", "\\b(0x[0-9a-fA-F]+)[uU][lL]{0,2}\\b", "$1u"},
    {"regex", "\\bself\\.assertEquals\\(", "self.assertEqual("},
    {"regex", "\\bos\\.getcwdu\\(", "os.getcwd("},
    {"regex", "\\b(\\w+)\\s*<>\\s*(\\w+)", "$1 != $2"},
    {"regex", "\\bbasestring\\b", "str"},
    {"regex", "\\bsignal\\s*\\(\\s*SIGNAL\\s*\\(\\s*(\\w+)\\s*\\)", "signal($1"},
    {"regex", "\\bQ_FOREACH\\s*\\(", "for ("},
    {"regex", "(?i)\\bdeprecated\\b", "DEPRECATED"},
    {"regex", "\\b[A-Z][A-Z0-9_]{20,}\\b", "<$&>"},
    {"replace", "QLatin1String(", "QStringLiteral("},
    {"replace", "#ifndef __cplusplus", "#if !defined(__cplusplus)"},
    {"replace", "print >>sys.stderr,", "print(file=sys.stderr),"},
    {"replace", ".iteritems()", ".items()"},
    {"replace", "__FUNCTION__", "__func__"},
    {"replace", "BOOST_FOREACH", "for"},
    {"replace", "std::tr1::", "std::"},
    {"replace", "/* NOLINT */", "// NOLINT"},
    {"replace", "string.letters", "string.ascii_letters"},
    {"replace", "throw()", "noexcept"},
};

// Backslash-escapes each byte that is not a letter, digit, underscore or a byte with the high bit
// set, the "~" delimiter included. A replace rule's text then means itself in a perl s~~~:
// "QLatin1String(" becomes "QLatin1String\(".
std::string perlQuoteMeta(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && !(static_cast<unsigned char>(c) & 0x80))
            out += '\\';
        out += c;
    }
    return out;
}

// paths and texts stay parallel, so the perl run reads the same files in the same order as the
// engine.
struct Corpus {
    std::vector<fs::path> paths;
    std::vector<std::string> texts;
    size_t bytes = 0;
};

// Sorting makes the corpus the same from run to run on one machine. Files are taken until the
// total reaches maxBytes, so the last file taken may carry the total past the cap.
Corpus realCorpus(size_t maxBytes) {
    Corpus corpus;
    std::vector<fs::path> candidates;
    auto collect = [&](const fs::path& root, std::initializer_list<const char*> exts) {
        std::error_code ec;
        // A missing root, or an error during the walk, quietly ends that root's collection;
        // unreadable folders are skipped.
        if (!fs::is_directory(root, ec)) return;
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (!it->is_regular_file(ec)) continue;
            const std::string ext = it->path().extension().string();
            if (std::find(exts.begin(), exts.end(), ext) != exts.end()) candidates.push_back(it->path());
        }
    };
    collect("/usr/include", {".h", ".hpp"});
    // Only these fixed folders are looked at; a machine without them gives headers alone.
    for (const char* py : {"/usr/lib/python3.11", "/usr/lib/python3"}) collect(py, {".py"});
    std::sort(candidates.begin(), candidates.end());
    // Interleave headers and Python files so a cut at maxBytes keeps both kinds.
    std::vector<fs::path> headers, python;
    for (auto& p : candidates) (p.extension() == ".py" ? python : headers).push_back(p);
    // Round i takes the i-th header, then the i-th Python file. With 3 headers and 1 Python file
    // the order is h0, p0, h1, h2.
    for (size_t i = 0; corpus.bytes < maxBytes && (i < headers.size() || i < python.size()); ++i) {
        for (auto* list : {&headers, &python}) {
            if (i >= list->size() || corpus.bytes >= maxBytes) continue;
            std::string text = readWhole((*list)[i]);
            // Files that are not valid UTF-8 are left out, so both programs work only on text they
            // both read as UTF-8 (perl runs with -CSD).
            if (varnolt::checkUtf8(text).fault != varnolt::Utf8Fault::None) continue;
            corpus.bytes += text.size();
            corpus.paths.push_back((*list)[i]);
            corpus.texts.push_back(std::move(text));
        }
    }
    return corpus;
}

// Runs the engine over every text; returns seconds and fills `out` with the concatenation.
double runEngine(const MigrationEngine& engine, const std::vector<std::string>& texts, std::string* out,
                 size_t* changed) {
    // Only this process's CPU time counts, so reading the files lies outside the measure;
    // appending the results lies inside it.
    const double start = cpuSeconds(RUSAGE_SELF);
    size_t n = 0;
    for (const std::string& t : texts) {
        std::string result = engine.applyRules(t);
        // A text counts once as changed, however many rules rewrote it.
        if (result != t) ++n;
        if (out) *out += result;
    }
    const double s = cpuSeconds(RUSAGE_SELF) - start;
    if (changed) *changed = n;
    return s;
}

void realBench(size_t maxBytes, bool withPerl) {
    std::cout << "== real source, " << kRealRules.size() << " rules\n";
    Corpus corpus = realCorpus(maxBytes);
    if (corpus.texts.empty()) {
        std::cout << "no source files found\n";
        return;
    }
    // Decimal megabytes, matching --mb, which main multiplies by a million.
    const double mb = static_cast<double>(corpus.bytes) / 1e6;
    std::printf("corpus: %zu files, %.1f MB\n", corpus.texts.size(), mb);
    MigrationEngine engine;
    engine.rules = kRealRules;
    std::string ours;
    // A tenth of room for growth is reserved, so appending results seldom reallocates inside the
    // timed loop.
    ours.reserve(corpus.bytes + corpus.bytes / 10);
    size_t changed = 0;
    runEngine(engine, {corpus.texts.front()}, nullptr, nullptr);  // compile outside the timing too
    const double t = runEngine(engine, corpus.texts, &ours, &changed);
    std::printf("varnolt: %.2f s, %.1f MB/s, %zu files changed\n", t, mb / t, changed);
    struct Variant {
        const char* name;
        RegexTuning regex;
        ApplyTuning apply;
    };
    // Each variant switches off or forces one speed-up and leaves the rest at their defaults;
    // "neither" drops the ASCII form, the literal pre-filter and the one-pass scan together. Each
    // output is checked against the default run's, so a speed-up that alters results shows as
    // RESULTS DIFFER.
    const Variant variants[] = {
        {"no one-pass literal scan", {}, {.literalScan = false}},
        {"rescan all on a change", {}, {.recheckNearChanges = false}},
        {"longest literal", {.rarestLiteral = false}, {}},
        {"no line search", {.lineSearch = LineSearch::Off}, {}},
        {"line search everywhere", {.lineSearch = LineSearch::Always}, {}},
        {"no literal pre-filter", {.literalPrefilter = false}, {.literalScan = false}},
        {"no ASCII form", {.asciiForm = false}, {}},
        {"neither", {.asciiForm = false, .literalPrefilter = false}, {.literalScan = false}},
    };
    for (const Variant& v : variants) {
        // The tunings are process-wide. Each variant's settings must be in place before its runs,
        // and both are reset afterwards so that the perl comparison and later benches use the
        // defaults.
        varnolt::setRegexTuning(v.regex);
        varnolt::setApplyTuning(v.apply);
        std::string out;
        out.reserve(ours.size());
        runEngine(engine, {corpus.texts.front()}, nullptr, nullptr);  // compile outside the timing
        const double tv = runEngine(engine, corpus.texts, &out, nullptr);
        std::printf("  %-26s %.2f s, %.1f MB/s%s\n", v.name, tv, mb / tv, out == ours ? "" : "  RESULTS DIFFER");
    }
    varnolt::setRegexTuning({});
    varnolt::setApplyTuning({});

    if (!withPerl) return;
    // The process id keeps runs going at once from sharing a folder.
    const fs::path dir = fs::temp_directory_path() / ("apply_rules_bench." + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        std::ofstream script(dir / "rules.pl", std::ios::binary);
        script << "use feature 'unicode_strings';\n";
        for (const Rule& r : kRealRules) {
            if (r.kind == "regex") {
                // Regex rules go to perl as written, with "~" as the delimiter; no rule in
                // kRealRules contains "~".
                script << "s~" << r.pattern << "~" << r.replacement << "~g;\n";
            } else {
                script << "s~" << perlQuoteMeta(r.pattern) << "~" << perlQuoteMeta(r.replacement) << "~g;\n";
            }
        }
        std::ofstream list(dir / "files", std::ios::binary);
        // NUL-separated for xargs -0, so names with spaces or newlines pass whole.
        for (const fs::path& p : corpus.paths) list << p.string() << '\0';
    }
    // -0777 makes perl read each file whole, and -p prints it after the rules. All output goes
    // into one file in list order, the same concatenation that runEngine builds.
    const std::string command = "xargs -0 -a '" + (dir / "files").string() + "' perl -CSD -0777 -p '" +
                                (dir / "rules.pl").string() + "' > '" + (dir / "out").string() + "'";
    // RUSAGE_CHILDREN counts children that have been waited for, which std::system does, so the
    // difference covers xargs and every perl it started.
    const double start = cpuSeconds(RUSAGE_CHILDREN);
    const int status = std::system(command.c_str());
    const double tp = cpuSeconds(RUSAGE_CHILDREN) - start;
    if (status != 0) {
        std::cout << "perl run failed (status " << status << ")\n";
    } else {
        std::printf("perl:    %.2f s, %.1f MB/s\n", tp, mb / tp);
        // Above 1 means varnolt used less CPU than perl: 4.0 s for perl against 1.0 s gives 4.00x.
        std::printf("speed-up over perl: %.2fx\n", tp / t);
        const std::string perlOut = readWhole(dir / "out");
        std::cout << "outputs identical: " << (perlOut == ours ? "yes" : "NO") << "\n";
    }
    // The folder is removed whether perl succeeded or not.
    fs::remove_all(dir);
}

// ---- synthetic ----

std::vector<Rule> syntheticRules() {
    // Two hundred rules in five shapes chosen by i % 5, each numbered so that it matches only its
    // own name. For example, i = 7 gives the "legacy7" rule with a named group, and i = 9 a
    // replace rule for "LEGACY_MACRO_9(".
    std::vector<Rule> rules;
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 5) {
        case 0: rules.push_back({"regex", "\\bOldClass" + n + "\\b", "NewClass" + n}); break;
        case 1: rules.push_back({"regex", "\\b(old_func" + n + ")\\s*\\(([^()]*)\\)", "new_func" + n + "($2)"}); break;
        case 2: rules.push_back({"regex", "(?P<obj>\\w+)\\.legacy" + n + "\\b", "$1.modern" + n}); break;
        case 3: rules.push_back({"regex", "\\b(?:get|set)Value" + n + "(?=\\()", "value" + n}); break;
        default: rules.push_back({"replace", "LEGACY_MACRO_" + n + "(", "MODERN_MACRO_" + n + "("}); break;
        }
    }
    return rules;
}

std::vector<std::string> syntheticFiles(size_t count, size_t size) {
    // The fixed seed gives the same files on every run, so the timings of separate runs compare
    // like for like.
    std::mt19937 rng(42);
    const std::vector<std::string> words = {"int", "return", "value", "std::string", "auto", "const", "for", "if",
                                            "self", "def", "class", "import", "widget", "count", "data", "result",
                                            "=", "+", "(", ")", "{", "}", ";", ",", "->", "::", "0", "42"};
    std::vector<std::string> files;
    for (size_t f = 0; f < count; ++f) {
        std::string text;
        while (text.size() < size) {
            // About 3 draws in 1000 insert a rewritable form with a number below 200. Form and
            // number are drawn apart, so "OldClass7(x)" can arise, and no rule matches it, since
            // only numbers with i % 5 == 0 have an OldClass rule.
            const unsigned r = rng() % 1000;
            if (r < 3) {  // now and then something a rule rewrites
                const std::string n = std::to_string(rng() % 200);
                const char* forms[] = {"OldClass", "old_func", "obj.legacy", "getValue", "LEGACY_MACRO_"};
                text += forms[rng() % 5] + n + "(x)";
            } else {
                text += words[rng() % words.size()];
            }
            // One separator in twelve is a newline, so lines average about a dozen tokens.
            text += (rng() % 12 == 0) ? "\n" : " ";
        }
        files.push_back(std::move(text));
    }
    return files;
}

void syntheticBench() {
    // Each file stops at the first token that reaches 10240 bytes, so each runs a few bytes over.
    const std::vector<std::string> files = syntheticFiles(2000, 10 * 1024);
    size_t bytes = 0;
    for (const auto& f : files) bytes += f.size();
    const double mb = static_cast<double>(bytes) / 1e6;
    MigrationEngine engine;
    engine.rules = syntheticRules();
    std::printf("== synthetic: %zu rules, %zu files, %.1f MB\n", engine.rules.size(), files.size(), mb);

    struct Variant {
        const char* name;
        RegexTuning tuning;
        ApplyTuning apply;
        size_t files;  // compiling on every call is slow: measured on fewer files, scaled
    };
    const Variant variants[] = {
        {"all speed-ups", {}, {}, files.size()},
        {"no one-pass literal scan", {}, {.literalScan = false}, files.size()},
        {"rescan all on a change", {}, {.recheckNearChanges = false}, files.size()},
        {"longest literal", {.rarestLiteral = false}, {}, files.size()},
        {"no line search", {.lineSearch = LineSearch::Off}, {}, files.size()},
        {"line search everywhere", {.lineSearch = LineSearch::Always}, {}, files.size()},
        {"no literal pre-filter", {.literalPrefilter = false}, {.literalScan = false}, files.size()},
        {"no ASCII form", {.asciiForm = false}, {}, files.size()},
        {"neither", {.asciiForm = false, .literalPrefilter = false}, {.literalScan = false}, files.size()},
        {"no cache (compile per call)", {.keepCompiled = false}, {}, 20},
    };
    std::string reference;
    for (const Variant& v : variants) {
        varnolt::setRegexTuning(v.tuning);
        varnolt::setApplyTuning(v.apply);
        // A variant runs on its first v.files files, and its time is scaled by files.size() /
        // v.files: 20 files taking 0.5 s count as 50 s for 2000.
        const std::vector<std::string> subset(files.begin(), files.begin() + static_cast<long>(v.files));
        std::string out;
        // An untimed pass first, as in realBench.
        runEngine(engine, {files.front()}, nullptr, nullptr);
        size_t changed = 0;
        const double t = runEngine(engine, subset, &out, &changed) * static_cast<double>(files.size()) /
                         static_cast<double>(v.files);
        // The first variant, with all speed-ups, sets the reference output.
        if (reference.empty()) reference = out;
        // Only the part of the reference as long as this output is compared, since a scaled
        // variant produced output for fewer files.
        const bool same = reference.compare(0, out.size(), out) == 0;
        std::printf("%-30s %7.2f s for all files  %8.1f MB/s  %s\n", v.name, t, mb / t, same ? "" : "RESULTS DIFFER");
    }
    varnolt::setRegexTuning({});
    varnolt::setApplyTuning({});
}

}  // namespace

// An unknown argument, or --mb without a value, prints the usage and returns 2. A non-numeric --mb
// makes std::stoul throw, which ends the program.
int main(int argc, char** argv) {
    size_t mb = 100;
    bool perl = true, real = true, synthetic = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--mb" && i + 1 < argc) {
            mb = std::stoul(argv[++i]);
        } else if (a == "--no-perl") {
            perl = false;
        } else if (a == "--no-real") {
            real = false;
        } else if (a == "--no-synthetic") {
            synthetic = false;
        } else {
            std::cerr << "usage: apply_rules_bench [--mb N] [--no-perl] [--no-real] [--no-synthetic]\n";
            return 2;
        }
    }
    // The real bench runs first, and each bench resets the tunings to their defaults when done.
    if (real) realBench(mb * 1000 * 1000, perl);
    if (synthetic) syntheticBench();
    return 0;
}

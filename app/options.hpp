#pragma once
// The command line: the options, the help option and positional arguments.
#include <string>
#include <vector>

#include "text/failure.hpp"

namespace varnolt {

struct Options {
    std::string path = ".";
    std::string rulesDir = "rules";
    std::string rulesRepo;
    std::string rulesRepoBranch = "main";
    std::string library;
    std::string from;
    std::string to;
    std::string extensions = ".py,.cpp,.h";
    std::string domain = "code";
    std::string outDir;
    bool inPlace = false;
    bool dryRun = true;

    std::vector<std::string> positional;  // what the options leave, in order
    bool help = false;

    // The first positional argument, empty when there is none.
    std::string intent() const { return positional.empty() ? std::string() : positional.front(); }
};

// A command line that cannot be parsed: an unrecognised option, a missing or bad value.
// Reported on standard error, before any step of the run.
class CommandLineError : public Failure {
public:
    explicit CommandLineError(const std::string& message) : Failure(message) {}
};

// Parses the arguments after the program name and applies the dry-run adjustment.
Options parseCommandLine(const std::vector<std::string>& arguments);

// The help output, every line ended by "\n".
std::string helpText();

}  // namespace varnolt

#pragma once
// The command line: twelve options, the help option and positional arguments.
#include <stdexcept>
#include <string>
#include <vector>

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
class CommandLineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name and applies the dry-run adjustment.
Options parseCommandLine(const std::vector<std::string>& arguments);

// The help output, every line ended by "\n".
std::string helpText();

}  // namespace varnolt

#pragma once
// Starting an external program found on the search path, with no command interpreter:
// each text of the argument list reaches the program as one argument.
#include <functional>
#include <string>
#include <vector>

namespace varnolt {

enum class ChildOutput {
    Inherit,  // the program writes to our own standard output and error
    Discard,  // its standard output and error, taken together, are thrown away
};

struct ProgramResult {
    bool started = false;  // false: the program could not be started (see `error`)
    int exitStatus = -1;   // the exit status; 128 + the signal number when a signal ended it
    std::string error;     // why it could not be started
};

struct ProgramControl {
    // "NAME=value" texts added to (or replacing in) the environment the program inherits.
    std::vector<std::string> environment;
    // Called about every tenth of a second while the program runs. When it throws, the
    // program is stopped (SIGTERM, then SIGKILL if it lingers), waited for, and the failure
    // goes on. An interruption of this process stops the program the same way.
    std::function<void()> whileRunning;
};

// Starts argv[0] with the whole list as its arguments and waits for it to end.
ProgramResult runProgram(const std::vector<std::string>& argv, ChildOutput output,
                         const ProgramControl& control = {});

}  // namespace varnolt

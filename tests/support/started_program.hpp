#pragma once
// A program under test started in the background, so that a test can act while it runs.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.hpp"

namespace varnolt::test {

class StartedProgram {
public:
    // Starts `program` with the arguments (the program name is added first) in the working
    // folder `cwd`, with extra environment settings, no signal blocked or ignored, and its
    // standard output and error going to pipes of this object.
    StartedProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const std::map<std::string, std::string>& env = {});
    // Kills a program that still runs and waits for it.
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    // Reads standard output until a whole line that begins with `prefix` has come; false when
    // the output ends first.
    bool waitForLine(const std::string& prefix);
    void sendSignal(int signalNumber);
    // Reads both streams to their end and waits for the program: the whole output (what
    // waitForLine read included) and the status as runCommand gives it.
    ProgramRun finish();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outText_;
};

}  // namespace varnolt::test

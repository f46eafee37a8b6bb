#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "system/interruption.hpp"

int main(int argc, char** argv) {
    // A closed output pipe or the file size limit makes the write fail instead of ending the
    // process, so the failure is reported, the status is 1 and no temporary file is left.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGINT, SIGTERM and SIGHUP are noted and end the run at its next check point, by the
    // failure Interrupted, so that it unwinds as any failure does: temporary files and folders
    // go, child programs are stopped, a due clone folder is removed.
    varnolt::installInterruptionHandlers();
    std::ios::sync_with_stdio(false);
    // A failed write of a line ends the run like any other failure.
    std::cout.exceptions(std::ios::badbit | std::ios::failbit);
    int status = 1;
    try {
        status = varnolt::runVarnolt(std::vector<std::string>(argv, argv + argc), std::cout);
    } catch (const std::exception& e) {
        // A failure that left the run: a Failure for the error stream, or one of a library.
        // A failure of standard output itself is reported once, below. The lines printed
        // before the failure go out before its report.
        const bool outputFailed = !std::cout.good();
        std::cout.exceptions(std::ios::goodbit);
        std::cout.flush();
        if (!outputFailed) std::cerr << "varnolt: " << e.what() << '\n';
        // A run that a signal ended exits with 128 + the signal's number.
        const auto* interrupted = dynamic_cast<const varnolt::Interrupted*>(&e);
        status = interrupted != nullptr ? interrupted->exitStatus() : 1;
    } catch (...) {
        std::cout.exceptions(std::ios::goodbit);
        std::cout.flush();
        std::cerr << "varnolt: unexpected failure\n";
        status = 1;
    }
    std::cout.exceptions(std::ios::goodbit);
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "varnolt: cannot write standard output\n";
        status = 1;
    }
    return status;
}

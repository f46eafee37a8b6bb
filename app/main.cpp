#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/run.hpp"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // A failed write of a line ends the run like any other failure.
    std::cout.exceptions(std::ios::badbit | std::ios::failbit);
    int status = 1;
    try {
        status = varnolt::runVarnolt(std::vector<std::string>(argv, argv + argc));
    } catch (const std::exception& e) {
        std::cout.exceptions(std::ios::goodbit);
        std::cout.flush();
        std::cerr << "varnolt: " << e.what() << '\n';
        status = 1;
    } catch (...) {
        std::cout.exceptions(std::ios::goodbit);
        std::cout.flush();
        std::cerr << "varnolt: unexpected failure\n";
        status = 1;
    }
    std::cout.exceptions(std::ios::goodbit);
    std::cout.flush();
    if (!std::cout) {
        std::cout.clear();
        if (status == 0) std::cerr << "varnolt: cannot write standard output\n";
        status = 1;
    }
    return status;
}

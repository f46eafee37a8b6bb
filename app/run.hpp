#pragma once
#include <string>
#include <vector>

namespace varnolt {

// The whole run: the arguments with the program name first; returns the exit status.
// Failures that leave the run travel as exceptions, after the clean-up of the run.
int runVarnolt(const std::vector<std::string>& arguments);

}  // namespace varnolt

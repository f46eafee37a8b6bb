#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace varnolt {

// The whole run: the arguments with the program name first; every line of the run goes to
// `out`. Returns the exit status: 1 after the line of an expected failure, else 0. Any other
// failure leaves the run as an exception, after the clean-up of the run.
int runVarnolt(const std::vector<std::string>& arguments, std::ostream& out);

}  // namespace varnolt

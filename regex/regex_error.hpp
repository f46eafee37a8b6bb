#pragma once
#include <string>

#include "text/failure.hpp"

namespace varnolt {

// A regular expression that does not compile, or that fails while it is being matched; it
// ends the run with its message on standard error.
class RegexError : public Failure {
public:
    explicit RegexError(const std::string& message) : Failure(message, Stream::Error) {}
};

}  // namespace varnolt

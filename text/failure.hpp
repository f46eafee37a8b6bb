#pragma once
// The one way a step of the program fails: it throws a Failure. Its message is the line that
// reports it, and the failure says where that line goes. Only the program's entry and its run
// print failures; every layer below throws and never prints.
#include <stdexcept>
#include <string>

#include "text/credentials.hpp"

namespace varnolt {

class Failure : public std::runtime_error {
public:
    enum class Stream {
        Error,   // an unexpected failure: "varnolt: " and the message on standard error
        Output,  // an expected failure of the run: the message alone, as a line of standard output
    };

    // The message is kept with the user information of any address in it masked: a rules
    // source typed with a password may end up in any failure's line.
    explicit Failure(const std::string& message, Stream stream = Stream::Error)
        : std::runtime_error(maskCredentials(message)), stream_(stream) {}

    Stream stream() const noexcept { return stream_; }

private:
    Stream stream_;
};

}  // namespace varnolt

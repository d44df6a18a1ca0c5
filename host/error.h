// error.h: the one kind of failure the tool reports.
#pragma once

#include <stdexcept>
#include <string>

namespace host {

// A failure the user can act on: main prints "tripletsim: error: <what>" and
// exits with status 2. The message is one line, without a trailing period.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace host

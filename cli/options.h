// options.h: the command line's side of the shared options. Each command
// declares the options of its calculation from io/inputs.h's tables, so
// their names, defaults and help are written once; the text a user types
// goes into an io::Values table, which the io readers turn into the engine's
// model types.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "describe.h"
#include "inputs.h"
#include "model.h"
#include "lines.h"
#include "resonance_signal.h"
#include "table.h"

namespace cli {

// The libraries a command needs, opened when it asks (after its options are
// checked): from --libdir, or next to the program and in the build tree.
class Libraries {
public:
    Libraries(unsigned needs, std::string libdir) : needs_(needs), libdir_(std::move(libdir)) {}
    engine::Exports load() const;

private:
    unsigned needs_;
    std::string libdir_;
};

// What a command's define function returns: its work once the line is parsed.
using Handler = std::function<void(const Libraries&)>;

// A computation that ran but has no result to give (a fit that failed):
// main prints "tripletsim: " and the one-line message, and exits with 3.
struct Failed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Declares each option as --name; what the user gives lands in values[name]
// (several words of one option joined by commas). `whose` prefixes the help.
void declare(CLI::App& command, const std::vector<io::Option>& options, io::Values& values,
             const std::string& whose = "", const std::vector<std::string>& repeatable = {});

// "tripletsim: warning: <message>" on standard error; nothing for an empty message.
void warn(const std::string& message);

}  // namespace cli

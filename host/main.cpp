// main.cpp: the tripletsim command line: the table of commands and the one
// error path.
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "error.h"
#include "library.h"
#include "output.h"

namespace {

// Builds the command line from one table, parses it and turns the outcome into an exit status.
// Each table entry becomes a subcommand whose define function installs its options and handler.
// Parsing also runs the chosen handler, so a failure in the computation surfaces at the same try
// block as a mistyped option. Failures go to one function that prints the message and gives status
// 2, while help, version and a finished command give 0.
struct Command {
    const char* name;
    const char* summary;                // shown by --help
    void (*define)(CLI::App& command);  // adds its options (with units) and its handler
};

constexpr Command kCommands[] = {
    {"fields", "resonance fields and intensities at one orientation", host::define_fields},
    {"rotation", "rotation pattern of a single crystal in a plane", host::define_rotation},
    {"powder", "powder spectrum, absorption or first derivative", host::define_powder},
    {"pair", "triplet coupled to a second spin-1: nine-level resonances", host::define_pair},
    {"resample", "resample a column of numbers onto M points", host::define_resample},
};

int fail(const std::string& message) {
    // Flushing first puts output already written ahead of the error when both streams go to the
    // same place.
    std::cout.flush();
    std::cerr << "tripletsim: error: " << message << '\n';
    return 2;
}

// The message for a command line without a known command.
std::string unknown_command(const CLI::App& app) {
    std::string names;
    for (const Command& c : kCommands)
        names += std::string(names.empty() ? "" : ", ") + c.name;
    const std::vector<std::string> rest = app.remaining();
    if (!rest.empty() && !rest.front().empty() && rest.front()[0] != '-')
        return "unknown command '" + rest.front() + "'; commands: " + names;
    if (!rest.empty())
        return "unknown option '" + rest.front() + "' before the command; commands: " + names;
    return "no command given; commands: " + names + " (tripletsim --help)";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"EPR of spin triplets: resonance fields, rotation patterns and powder spectra,\n"
                 "computed by the tripletsim libraries, which are loaded at run time.",
                 "tripletsim"};
    app.set_version_flag("--version", host::program_version());
    app.require_subcommand(1, 1);
    app.add_option_function<std::string>(
           "--libdir", [](const std::string& dir) { host::set_library_dir(dir); },
           "directory holding the shared libraries (default: next to this program)")
        ->type_name("DIR");
    // Subcommands inherit this setting when they are created, so it must precede the loop below;
    // it lets --libdir be given after the command name too.
    app.fallthrough();
    for (const Command& c : kCommands)
        c.define(*app.add_subcommand(c.name, c.summary));

    try {
        // The clauses below run from derived to base: CLI11's help, version and required errors
        // are all ParseErrors, so an earlier ParseError clause would swallow them.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion&) {
        std::cout << host::program_version() << '\n';
        return 0;
    } catch (const CLI::RequiredError& e) {
        // A missing required option raises the same type as a missing command; only without a
        // chosen subcommand is the list of commands the right answer.
        if (app.get_subcommands().empty())
            return fail(unknown_command(app));
        return fail(e.what());
    } catch (const CLI::ParseError& e) {
        return fail(e.what());
    } catch (const host::HostError& e) {
        return fail(e.what());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}

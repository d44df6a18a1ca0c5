// main.cpp: the tripletsim command line: the table of commands and the one
// error path.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "files.h"
#include "loader.h"
#include "table.h"
#include "text.h"

namespace {

// Turns the command line into one call of one command's handler and every caught exception into a
// message and an exit status. The table names each command, the libraries it needs and the
// function that declares its options. main walks the table to build the parser, parses, then runs
// the handler of the command that was given. Parser errors are reworded on the way out, and an
// unknown command gets a suggestion by edit distance. Status 0 means success, 2 an error and 3 a
// cli::Failed.
struct Command {
    const char* name;
    const char* summary;                      // shown by --help
    unsigned needs;                           // the libraries it calls (loader::Library bits)
    cli::Handler (*define)(CLI::App& command);  // adds its options (with units), returns its handler
};

// main uses the position in this table as the index into its lists of subcommands and handlers. A
// needs value of 0u asks for no library.
constexpr Command kCommands[] = {
    {"fields", "resonance fields and intensities at one orientation", loader::triplet, cli::define_fields},
    {"rotation", "rotation pattern of a single crystal in a plane", loader::triplet, cli::define_rotation},
    {"powder", "powder spectrum, absorption or first derivative", loader::triplet, cli::define_powder},
    {"pair", "triplet coupled to a second spin-1: nine-level resonances", loader::nine_level, cli::define_pair},
    {"triplet-pair", "two coupled triplets (pairs, quintets): powder spectrum or one direction",
     loader::sefmira | loader::vantrel,
     cli::define_triplet_pair},
    {"resample", "resample a column of numbers onto M points", loader::tesmaro, cli::define_resample},
    {"convert", "write a measured spectrum as the tool's CSV", 0u, cli::define_convert},
    {"map", "a field x time data set: colour map, traces, spectra, components", 0u, cli::define_map},
#ifdef TRIPLETSIM_FIT
    {"fit", "fit a triplet or a coupled pair to a measured spectrum", loader::triplet | loader::tesmaro | loader::vantrel,
     cli::define_fit},
#endif
#ifdef TRIPLETSIM_WEB
    {"serve", "the interactive page and its JSON API over HTTP",
     loader::triplet | loader::tesmaro | loader::vantrel, cli::define_serve},
#endif
};

// Standard output is flushed first so that the error appears after whatever the command had
// already printed.
int fail(const std::string& message) {
    std::cout.flush();
    std::cerr << "tripletsim: error: " << message << '\n';
    return 2;
}

// Levenshtein distance, for suggesting the command a typo meant.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    // One row of the distance table is enough. After round i, row[j] is the number of edits
    // between the first i letters of a and the first j of b; at the start, with no letters of a,
    // that is j insertions.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is saved before it is overwritten, because the next column needs it
            // as its diagonal.
            const std::size_t up = row[j];
            // The three choices are to drop a letter of a, to insert one of b, or to go
            // diagonally, which costs nothing when the letters match. "powdr" against "powder"
            // needs one insertion and gives 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The message for a command line without a known command.
std::string unknown_command(const CLI::App& app) {
    std::string names;
    const Command* nearest = nullptr;
    const std::vector<std::string> rest = app.remaining();
    const std::string word = rest.empty() ? std::string() : rest.front();
    std::size_t best = 3;  // suggest only a name within two edits
    for (const Command& c : kCommands) {
        names += std::string(names.empty() ? "" : ", ") + c.name;
        const std::size_t d = edit_distance(word, c.name);
        // Strictly smaller, so on a tie the command listed first is kept. "powdr" is 1 away from
        // "powder", below the starting 3, and is suggested; a word three or more edits from every
        // name gets the full list instead.
        if (d < best) {
            best = d;
            nearest = &c;
        }
    }
    if (!word.empty() && word[0] != '-')
        return "unknown command '" + word + "'" +
               (nearest ? std::string(", did you mean '") + nearest->name + "'?" : "; commands: " + names);
    if (!word.empty())
        return "unknown option '" + word + "' before the command; commands: " + names;
    return "no command given; commands: " + names + " (tripletsim --help)";
}

// The parser's message in the tool's words: which option, and what it expects.
std::string in_our_words(const CLI::ParseError& e, const CLI::App& app) {
    const std::string what = e.what();
    // Once a subcommand was recognised, the hint points to its own help, as in "tripletsim powder
    // --help"; otherwise to the program's.
    const CLI::App* command = app.get_subcommands().empty() ? &app : app.get_subcommands().front();
    const std::string help = " (tripletsim " + std::string(command == &app ? "" : command->get_name() + " ") + "--help)";
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        // "The following arguments were not expected: 1 --bogus"
        const std::size_t at = what.find(": ");
        const std::vector<std::string> extra = io::split(at == std::string::npos ? what : what.substr(at + 2), ' ');
        // A word starting with a dash is reported before a plain one, wherever it stands: from "1
        // --bogus" the message names --bogus. Only without such a word is the first argument
        // blamed.
        for (const std::string& word : extra)
            if (!word.empty() && word[0] == '-')
                return "unknown option '" + word + "'" + help;
        return "unexpected argument '" + extra.front() + "'" + help;
    }
    const std::size_t colon = what.find(": ");
    const std::string option = colon == std::string::npos ? std::string() : what.substr(0, colon);
    int most = 0, received = 0;
    // sscanf returns 2 only if both numbers were found, so other messages fall through to the
    // tests below. "--points: At Most 1 required but received 2" becomes "--points: takes one
    // value, not 2".
    if (std::sscanf(what.c_str() + (colon == std::string::npos ? 0 : colon + 2), "At Most %d required but received %d",
                    &most, &received) == 2)
        return option + ": takes " + (most == 1 ? "one value" : "at most " + std::to_string(most) + " values") +
               ", not " + std::to_string(received);
    if (what.find(" required ") != std::string::npos && what.find(" missing") != std::string::npos)
        return option + ": needs a value" + help;
    // "--points is required" becomes "--points: must be given". A message that fits none of the
    // patterns is returned unchanged.
    const std::size_t is_required = what.find(" is required");
    if (is_required != std::string::npos)
        return what.substr(0, is_required) + ": must be given" + help;
    return what;
}

}  // namespace

int main(int argc, char** argv) {
    io::install_signal_cleanup();
    CLI::App app{"EPR of spin triplets: resonance fields, rotation patterns and powder spectra,\n"
                 "computed by the tripletsim libraries, which are loaded at run time.",
                 "tripletsim"};
    app.set_version_flag("--version", io::program_version());
    app.require_subcommand(1, 1);
    std::string libdir;
    app.add_option("--libdir", libdir, "directory holding the shared libraries (default: next to this program)")
        ->type_name("DIR");
    // Lets --libdir also stand after the command name. It must precede the loop below, since CLI11
    // subcommands inherit this setting when they are created.
    app.fallthrough();
    std::vector<cli::Handler> handlers;
    std::vector<CLI::App*> subcommands;
    for (const Command& c : kCommands) {
        subcommands.push_back(app.add_subcommand(c.name, c.summary));
        handlers.push_back(c.define(*subcommands.back()));
    }

    try {
        app.parse(argc, argv);
        // Runs after parsing, when libdir has its final value. The handlers are called inside the
        // try block, so their exceptions reach the same catch clauses as parser errors.
        for (std::size_t i = 0; i < subcommands.size(); ++i)
            if (subcommands[i]->parsed())
                handlers[i](cli::Libraries(kCommands[i].needs, libdir));
    } catch (const CLI::CallForHelp& e) {
        // The help and version requests are CLI11 exceptions derived from ParseError, so their
        // clauses must stand before the general one or they would be reported as errors.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion&) {
        std::cout << io::program_version() << '\n';
        return 0;
    } catch (const CLI::RequiredError& e) {
        // RequiredError covers two cases. Without a recognised subcommand the command itself is
        // missing or misspelt; with one, a required option such as --points was left out.
        if (app.get_subcommands().empty())
            return fail(unknown_command(app));
        return fail(in_our_words(e, app));
    } catch (const CLI::ParseError& e) {
        return fail(in_our_words(e, app));
    } catch (const cli::Failed& e) {
        std::cout.flush();
        std::cerr << "tripletsim: " << e.what() << '\n';
        return 3;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}

// options.h: the options the commands share, declared once: the triplet, the
// window and frequency, the field direction, threads and output. Each keeps
// the text as typed; the parse_ functions turn it into the engine's model
// types and run their one check, so every front end refuses the same input
// with the same words.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "model.h"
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

// g, D and E of a triplet (spin A of a pair); defaults: the naphthalene triplet.
struct TripletOptions {
    std::vector<std::string> g{"2.003"};
    std::string D{"0.1003"};
    std::string E{"0.0137"};
};
void add_triplet_options(CLI::App& command, TripletOptions& options, const char* whose = "");
engine::Triplet parse_triplet(const TripletOptions& options);

// Frequency and field window, and the resolution where the command has one.
struct WindowOptions {
    std::string freq{"9.5GHz"};
    std::string bmin{"0"};
    std::string bmax{"5000"};
    std::string resolution;  // empty: the command's default
};
void add_window_options(CLI::App& command, WindowOptions& options, const char* resolution_help);
// The sweep with the resolution given, or `default_resolution` G.
engine::Sweep parse_sweep(const WindowOptions& options, double default_resolution);

// "g = 2.003, D = 0.1003 cm^-1, E = 0.0137 cm^-1, 9500 MHz", for picture titles.
std::string short_description(const engine::Triplet& triplet, const engine::Sweep& sweep);

// Records the triplet and the sweep in a header.
void describe(io::Header& header, const engine::Triplet& triplet, const engine::Sweep& sweep);

// Direction options: --dir x|y|z|a,b,c, or --theta and --phi in degrees.
struct DirectionOptions {
    std::string dir;
    std::string theta;
    std::string phi;
};
void add_direction_options(CLI::App& command, DirectionOptions& options);
engine::Direction parse_direction_options(const DirectionOptions& options);  // z if none given
std::string describe_direction(const engine::Direction& n);

// --threads N, 0 meaning all cores.
void add_threads_option(CLI::App& command, std::string& threads);
int parse_threads(const std::string& text);

// The level pairs to report: "1-2,2-3,1-3" or any part of it; all by default.
std::vector<int> parse_pairs(const std::string& text, const char* option);  // indices into engine::kPairs

}  // namespace cli

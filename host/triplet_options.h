// triplet_options.h: the options that fields, rotation and powder share: the
// triplet, the microwave frequency, the field window and the resolution.
// Defaults are the naphthalene triplet at X band.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "output.h"
#include "resonance.h"

namespace host {

struct TripletOptions {
    std::vector<std::string> g{"2.003"};
    std::string D{"0.1003"};
    std::string E{"0.0137"};
    std::string freq{"9.5GHz"};
    std::string bmin{"0"};
    std::string bmax{"5000"};
    std::string resolution;  // default depends on the command
};

// Adds --g, --D, --E, --freq, --bmin, --bmax and --resolution (help with
// units); the strings live in `options`, which must outlive parsing.
void add_triplet_options(CLI::App& command, TripletOptions& options, const char* resolution_help);

// Parses and checks them; throws HostError naming the option at fault.
Triplet parse_triplet(const TripletOptions& options);
Sweep parse_sweep(const TripletOptions& options, double default_resolution);

// "g = 2.003, D = 0.1003 cm^-1, E = 0.0137 cm^-1, 9500 MHz", for picture titles.
std::string short_description(const Triplet& triplet, const Sweep& sweep);

// Records them in a header.
void describe(Header& header, const Triplet& triplet, const Sweep& sweep);

// Direction options: --dir x|y|z|a,b,c, or --theta and --phi in degrees.
struct DirectionOptions {
    std::string dir;
    std::string theta;
    std::string phi;
};
void add_direction_options(CLI::App& command, DirectionOptions& options);
Direction parse_direction_options(const DirectionOptions& options);  // z if none given

// The level pairs to report: "1-2,2-3,1-3" or any part of it; all by default.
std::vector<int> parse_pairs(const std::string& text, const char* option);  // indices into kPairs
std::string pair_name(int level1, int level2);                             // "1-2"

std::string describe_direction(const Direction& n);

// Threads: "--threads N", 0 meaning all cores.
int parse_threads(const std::string& text, const char* option);

}  // namespace host

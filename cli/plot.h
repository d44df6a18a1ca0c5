// plot.h: pictures drawn by gnuplot from a CSV that has already been written.
//
// The tool writes a small gnuplot script next to the CSV (same name, .gp), so
// that a user can restyle the picture and run `gnuplot name.gp` again. If
// gnuplot is on PATH the tool runs it; if not, it says so and the CSV stands.
#pragma once

#include <string>

#include "table.h"

namespace cli {

enum class Picture { svg, png, none };

// Reads "svg", "png" or "none"; throws engine::InputError otherwise.
Picture parse_picture(const std::string& text, const char* option);

struct Plot {
    std::string csv_path;  // the data file, already written
    std::string title;
    std::string xlabel;    // with unit, e.g. "magnetic field B / G"
    std::string ylabel;
    std::string settings;  // further gnuplot commands before the plot (ranges, styles)
    std::string plot;      // the plot command after "plot "; `data` names the CSV
};

// The script's file name for a CSV: "dir/powder.csv" -> "dir/powder.gp".
std::string script_path(const std::string& csv_path);

// Writes the script (with the header as comments) and, unless picture is none,
// draws the picture next to it. Returns the picture's path, or "" when none was
// drawn; a missing gnuplot is reported on standard error, not as an error.
std::string draw(const Plot& plot, const io::Header& header, Picture picture);

}  // namespace cli

// plot.h: a CSV together with its picture, drawn by gnuplot.
//
// The tool writes a small gnuplot script next to the CSV (same name, .gp), so
// that a user can restyle the picture and run `gnuplot name.gp` again. If
// gnuplot is on PATH the tool runs it; if not, it says so and the CSV stands.
// The CSV, the script and the picture are written as one set: all three come
// from one run, or the old ones stay.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "table.h"

namespace cli {

enum class Picture { svg, png, none };

// Reads "svg", "png" or "none"; throws engine::InputError otherwise.
Picture parse_picture(const std::string& text, const char* option);

struct Plot {
    std::string title;
    std::string xlabel;    // with unit, e.g. "magnetic field B / G"
    std::string ylabel;
    std::string settings;  // further gnuplot commands before the plot (ranges, styles)
    std::string plot;      // the plot command after "plot "; `data` names the CSV
};

// An axis of fields: "magnetic field B / mT".
std::string field_axis(const std::string& what, io::FieldUnit unit);
// A gnuplot range of fields given in gauss, in the unit: "[0:500]".
std::string field_range(double lo_gauss, double hi_gauss, io::FieldUnit unit);

// The script's file name for a CSV: "dir/powder.csv" -> "dir/powder.gp".
std::string script_path(const std::string& csv_path);

// Writes the CSV through write_csv, the script beside it (with the header as
// comments) and, unless picture is none, the picture. A CSV that goes to
// standard output or a device gets neither script nor picture. Returns the
// picture's path, or "" when none was drawn; a missing gnuplot is reported
// on standard error (and a picture left from an earlier run removed), not as
// an error.
std::string write_plotted(const std::string& csv_path, const std::function<void(std::ostream&)>& write_csv,
                          const Plot& plot, const io::Header& header, Picture picture);

// write_plotted of a table as CSV, then, unless the CSV went to standard
// output or a device, one line on standard error naming the files written
// and the summary: "tripletsim: wrote x.csv, x.gp, x.svg (273 resonances)".
void write_plotted_table(const std::string& csv_path, const io::Table& table, const Plot& plot,
                         const io::Header& header, Picture picture, const std::string& summary);

}  // namespace cli

// The pair command: resonances of a triplet coupled to a second spin-1.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "commands.h"
#include "outputs.h"
#include "nine_level.h"
#include "pair_inputs.h"
#include "progress.h"
#include "text.h"

namespace cli {
namespace {

using engine::InputError;
using io::cell;
using io::Cell;

// The two _given flags record that an option appeared at all. The strings cannot show this: an
// empty levels may mean --levels "" or no option, and "svg" may be the default or the user's word.
struct PairOptions {
    io::Values values;  // the calculation's: io::pair_options()
    std::string format = "text";
    std::string output;
    std::string levels;
    bool levels_given = false;
    std::string picture = "svg";
    bool picture_given = false;
};

// Intensities come out of single-precision sums; print them as the float
// they are when that loses nothing, which is shorter.
Cell intensity_cell(double x) {
    // A sum that came from the float 0.1 is held as 0.10000000149..., survives the round trip and
    // is printed as a float. The double 0.1 does not survive it and keeps its double form.
    const float f = static_cast<float>(x);
    return static_cast<double>(f) == x ? cell(f) : cell(x);
}

// v must point to at least three values. The text is the short form for people; the header calls
// that use it pass the numbers separately as well.
std::string vector_text(const double* v) {
    return io::format_short(v[0]) + "," + io::format_short(v[1]) + "," + io::format_short(v[2]);
}

void run(const PairOptions& o, const Libraries& libraries) {
    // Parse and check everything before anything is loaded or written.
    io::PairInput in = io::read_pair(o.values);
    const engine::PairSystem& pair = in.pair;
    // A reference into in, not a copy: setting keep_levels below changes the sweep that is handed
    // to run_pair_sweep.
    engine::PairSweep& sweep = in.sweep;
    const double fraction = in.min_intensity;
    const io::Format format = io::parse_format(o.format, "--format");
    const io::Picture picture = io::parse_picture(o.picture, "--picture");
    const bool levels_wanted = !o.levels.empty();
    // Catches --levels "", which would otherwise look the same as no --levels and drop the diagram
    // without a word.
    if (o.levels_given && !levels_wanted)
        throw InputError("--levels: name a CSV file for the level diagram, e.g. levels.csv");
    // The test is on picture_given, not on the picture itself, so the default "svg" does not raise
    // an error when no diagram is asked for.
    if (o.picture_given && !levels_wanted)
        throw InputError("--picture: the picture is of the level diagram; give --levels FILE.csv with it");
    io::Outputs outputs;
    outputs.file(o.output, "--output");
    if (levels_wanted)
        outputs.plotted(o.levels, "--levels", picture);
    // The energies at each sweep point are needed by write_levels alone, so they are requested
    // just when a diagram will be written.
    sweep.keep_levels = levels_wanted;

    const io::FieldUnit unit = io::read_field_unit(o.values);
    // The nine-level chain works with the libraries' own constants.
    io::Header header{"pair", {}, unit, io::read_zfs_style(o.values, engine::kLibraryConstants)};
    header.add_numbers("g (spin A)", vector_text(pair.GA), {pair.GA[0], pair.GA[1], pair.GA[2]}, "g_spin_A");
    header.add_zfs("D", pair.D, "D");
    header.add_zfs("E", pair.E, "E");
    // Quotes gb as entered. The fallback text is a literal of its own and is not read from pair,
    // so a change to the default g of spin B has to be made here too.
    header.add("g (spin B)", o.values.count("gb") ? o.values.at("gb") : "2.0023", "g_spin_B");
    header.add_numbers("r", vector_text(pair.RVEC) + " angstrom", {pair.RVEC[0], pair.RVEC[1], pair.RVEC[2]},
                       "r_angstrom");
    header.add_number("distance", pair.RDIST, "angstrom", "distance_angstrom");
    header.add_numbers("direction", vector_text(pair.DIRCOS), {pair.DIRCOS[0], pair.DIRCOS[1], pair.DIRCOS[2]},
                       "direction");
    header.add_number("frequency", sweep.freq_mhz, "MHz", "frequency_MHz");
    header.add_window("window", sweep.bmin, sweep.bmax, "window");
    header.add_field("step", sweep.step, "step");
    header.add_field("tolerance", sweep.tolerance, "tolerance");
    header.add_number("min-intensity", fraction, "", "min_intensity");

    const engine::Exports lib = libraries.load();
    engine::PairResult result;
    {
        // The inner block ends the life of progress before the table is written, possibly to the
        // same terminal. result is declared outside it so that it outlives the block.
        io::Progress progress("pair");
        result = engine::run_pair_sweep(lib, pair, sweep, {[&](long done, long total) { progress(done, total); }});
    }
    // The table and the arrows of the picture both use this filtered list, so they show the same
    // resonances.
    const std::vector<engine::PairResonance> shown = engine::strong_resonances(result.resonances, fraction);

    // The field carries the bisection's tolerance: one digit more than it, no further.
    const int field_decimals = io::field_decimals(
        std::clamp(static_cast<int>(std::ceil(-std::log10(sweep.tolerance))) + 1, 0, 12), unit);
    const std::string field_column = io::with_unit("field", unit);
    io::Table table;
    table.columns = {"level1", "level2", field_column, "perpendicular", "parallel"};
    for (const engine::PairResonance& r : shown)
        table.rows.push_back({cell(r.level1), cell(r.level2), io::cell_fixed(io::in_unit(r.field, unit), field_decimals),
                              intensity_cell(r.perp), intensity_cell(r.parl)});
    outputs.write(o.output, [&](std::ostream& out) { io::write_table(out, table, format, header); });
    // Both ways out of this function must commit: here after the table alone, or at the end after
    // the table and the diagram.
    if (!levels_wanted) {
        outputs.commit();
        return;
    }
    // Writes the comment header, one row of column names, then a row per sweep point. The names
    // are fixed at E1 to E9, so each row needs nine energies to line up with them.
    const auto write_levels = [&](std::ostream& out) {
        io::write_comment_header(out, header);
        out << "# the nine levels (energy ranks) at every sweep point, cm^-1\n";
        out << field_column;
        for (int i = 1; i <= 9; ++i)
            out << ",E" << i << "_cm-1";
        out << '\n';
        for (const engine::LevelRow& row : result.levels) {
            out << io::format_short(io::in_unit(row.field, unit));
            for (const double e : row.energy)
                out << ',' << engine::format_number(e);
            out << '\n';
        }
    };
    // Each resonance shown is a vertical arrow of length h nu between its levels.
    io::Plot plot;
    plot.title = "Nine levels: triplet g = " + vector_text(pair.GA) + ", D = " + io::zfs_text(pair.D, header.zfs) +
                 ", E = " + io::zfs_text(pair.E, header.zfs) + " with spin B at r = (" + vector_text(pair.RVEC) +
                 ") angstrom; bars: resonances at " + io::format_short(sweep.freq_mhz) + " MHz";
    plot.xlabel = io::field_axis("magnetic field", unit);
    plot.ylabel = "energy / cm^{-1}";
    // The x range comes from the sweep window, in the same unit as column 1 and the arrows.
    // gnuplot arrays count from 1, so level_colour[1] belongs to level 1.
    plot.settings = "set key outside right\nset xrange " + io::field_range(sweep.bmin, sweep.bmax, unit) + "\n"
                    "array level_colour[9] = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', "
                    "'#8c564b', '#e377c2', '#bcbd22', '#17becf']\n";
    // Both ends share the field as x, which makes the arrow vertical. The arrows are settings
    // because gnuplot must know them before the plot command draws. A head angle of 90 degrees
    // turns the heads into short end bars.
    for (const engine::PairResonance& r : shown)
        plot.settings += "set arrow from " + io::format_short(io::in_unit(r.field, unit)) + "," +
                         io::format_short(r.energy1) + " to " + io::format_short(io::in_unit(r.field, unit)) + "," +
                         io::format_short(r.energy2) +
                         " heads size screen 0.005,90 lw 1 lc rgb 'black'\n";
    // Column i holds level i - 1, since column 1 is the field. Arrows get no entry in the key, so
    // a NaN curve that draws nothing supplies the 'resonance' line.
    plot.plot = "for [i=2:10] data using 1:i with lines lw 2 lc rgb level_colour[i - 1] "
                "title sprintf('level %d', i - 1), "
                "NaN with lines lw 1 lc rgb 'black' title 'resonance'";
    outputs.write_plotted(o.levels, write_levels, plot, header);
    outputs.commit();
}

}  // namespace

// The parser's callbacks and the returned handler each hold the shared_ptr, so the options outlive
// this function and the handler sees what parsing stored.
Handler define_pair(CLI::App& command) {
    auto o = std::make_shared<PairOptions>();
    declare(command, io::pair_options(), o->values);
    command.add_option("--format", o->format, "table format: text, csv or json")->type_name(io::kFormatWords)->capture_default_str();
    command.add_option("-o,--output", o->output, "write the table to this file (default: standard output)");
    // A callback instead of a plain binding, so that the presence of the option is recorded along
    // with its text, even if that text is empty.
    command.add_option_function<std::string>("--levels", [o](const std::string& v) {
        o->levels = v;
        o->levels_given = true;
    },
                       "write the nine energies against field to this CSV, and a gnuplot picture "
                       "of them with the resonances marked");
    // default_str changes just what the help shows. It has to agree with the initial value of
    // PairOptions::picture, which is the default in effect.
    command.add_option_function<std::string>("--picture", [o](const std::string& v) {
        o->picture = v;
        o->picture_given = true;
    }, "picture for --levels: svg, png or none")->type_name(io::kPictureWords)->default_str("svg");
    return [o](const Libraries& libraries) { run(*o, libraries); };
}

}  // namespace cli

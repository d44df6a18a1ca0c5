// The pair command: resonances of a triplet coupled to a second spin-1.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "commands.h"
#include "files.h"
#include "nine_level.h"
#include "plot.h"
#include "text.h"

namespace cli {
namespace {

using engine::InputError;
using io::cell;
using io::Cell;

struct PairOptions {
    io::Values values;  // spin A, the window and the field direction
    std::vector<std::string> gb{"2.0023"};
    std::string r;
    std::string distance;
    std::string r_theta;
    std::string r_phi;
    std::string step = "1";
    std::string tolerance = "0.001";
    std::string min_intensity = "0.001";
    std::string format = "text";
    std::string output;
    std::string levels;
    bool levels_given = false;
    std::string picture = "svg";
    bool picture_given = false;
};

// Spin B's g: one value, three principal values along spin A's axes, or a
// full tensor written row by row (gxx gxy gxz gyx ...); stored column-major.
void parse_gb(const std::vector<std::string>& words, double* GB) {
    const std::vector<std::string> parts = io::split_commas(words);
    double v[9];
    for (std::size_t i = 0; i < parts.size() && i < 9; ++i)
        v[i] = io::parse_number(parts[i], "--gb");
    for (int k = 0; k < 9; ++k)
        GB[k] = 0.0;
    if (parts.size() == 1 || parts.size() == 3) {
        for (int k = 0; k < 3; ++k) {
            const double g = parts.size() == 1 ? v[0] : v[k];
            if (!(g > 0.0))
                throw InputError("--gb: principal g-values must be positive, not '" +
                                parts[parts.size() == 1 ? 0 : static_cast<std::size_t>(k)] + "'");
            GB[k * 3 + k] = g;
        }
        return;
    }
    if (parts.size() != 9)
        throw InputError("--gb: give one g-value, three principal values or nine tensor elements "
                        "row by row, not " + std::to_string(parts.size()));
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            GB[col * 3 + row] = v[row * 3 + col];
}

// The vector between the spins from --r, or from --distance with its polar angles.
void parse_separation(const PairOptions& o, double* RVEC, double& RDIST) {
    if (!o.r.empty() && (!o.r_theta.empty() || !o.r_phi.empty()))
        throw InputError("--r: give the separation as --r X,Y,Z or as --distance with --r-theta and --r-phi, not both");
    if (!o.r.empty()) {
        const std::vector<std::string> parts = io::split(o.r, ',');
        if (parts.size() != 3)
            throw InputError("--r: '" + o.r + "' is not a vector; write three components in angstrom, like 0,0,10");
        for (int k = 0; k < 3; ++k)
            RVEC[k] = io::parse_number(parts[static_cast<std::size_t>(k)], "--r");
        RDIST = std::sqrt(RVEC[0] * RVEC[0] + RVEC[1] * RVEC[1] + RVEC[2] * RVEC[2]);
        if (!(RDIST > 0.0) || !std::isfinite(RDIST))
            throw InputError("--r: the spins must be apart; '" + o.r + "' has no length");
        return;
    }
    if (o.distance.empty())
        throw InputError("give the separation of the spins: --r X,Y,Z or --distance R (angstrom)");
    RDIST = io::parse_number(o.distance, "--distance");
    if (!(RDIST > 0.0))
        throw InputError("--distance: the distance must be positive, not '" + o.distance + "'");
    const engine::Direction u = engine::polar_direction(io::parse_angle(o.r_theta.empty() ? "0" : o.r_theta, "--r-theta"),
                                                        io::parse_angle(o.r_phi.empty() ? "0" : o.r_phi, "--r-phi"));
    RVEC[0] = RDIST * u.x;
    RVEC[1] = RDIST * u.y;
    RVEC[2] = RDIST * u.z;
}

// Intensities come out of single-precision sums; print them as the float
// they are when that loses nothing, which is shorter.
Cell intensity_cell(double x) {
    const float f = static_cast<float>(x);
    return static_cast<double>(f) == x ? cell(f) : cell(x);
}

std::string vector_text(const double* v) {
    return io::format_short(v[0]) + "," + io::format_short(v[1]) + "," + io::format_short(v[2]);
}

void run(const PairOptions& o, const Libraries& libraries) {
    // Parse and check everything before anything is loaded or written.
    engine::PairSystem pair;
    const engine::Triplet spin_a = io::read_triplet(o.values);
    pair.GA[0] = spin_a.g.x;
    pair.GA[1] = spin_a.g.y;
    pair.GA[2] = spin_a.g.z;
    pair.D = spin_a.D;
    pair.E = spin_a.E;
    parse_gb(o.gb, pair.GB);
    parse_separation(o, pair.RVEC, pair.RDIST);
    const engine::Direction n = io::read_direction(o.values);
    pair.DIRCOS[0] = n.x;
    pair.DIRCOS[1] = n.y;
    pair.DIRCOS[2] = n.z;
    pair.check();

    engine::PairSweep sweep;
    const engine::Sweep window = io::read_sweep(o.values, 1.0);
    sweep.freq_mhz = window.freq;
    sweep.bmin = window.bmin;
    sweep.bmax = window.bmax;
    sweep.step = io::parse_field(o.step, "--step", "sweep step");
    sweep.tolerance = io::parse_field(o.tolerance, "--tolerance", "tolerance");
    sweep.check();
    const double fraction = io::parse_number(o.min_intensity, "--min-intensity");
    if (!(fraction >= 0.0 && fraction <= 1.0))
        throw InputError("--min-intensity: give a fraction from 0 to 1, not '" + o.min_intensity + "'");
    const io::Format format = io::parse_format(o.format, "--format");
    const Picture picture = parse_picture(o.picture, "--picture");
    const bool levels_wanted = !o.levels.empty();
    if (o.levels_given && !levels_wanted)
        throw InputError("--levels: name a CSV file for the level diagram, e.g. levels.csv");
    if (o.picture_given && !levels_wanted)
        throw InputError("--picture: the picture is of the level diagram; give --levels FILE.csv with it");
    check_output(o.output, "--output");
    if (levels_wanted)
        check_output(o.levels, "--levels");
    sweep.keep_levels = levels_wanted;

    io::Header header{"pair", {}};
    header.add_numbers("g (spin A)", vector_text(pair.GA), {pair.GA[0], pair.GA[1], pair.GA[2]}, "g_spin_A");
    header.add_number("D", pair.D, "cm^-1", "D_cm-1");
    header.add_number("E", pair.E, "cm^-1", "E_cm-1");
    header.add("g (spin B)", io::join_commas(o.gb), "g_spin_B");
    header.add_numbers("r", vector_text(pair.RVEC) + " angstrom", {pair.RVEC[0], pair.RVEC[1], pair.RVEC[2]},
                       "r_angstrom");
    header.add_number("distance", pair.RDIST, "angstrom", "distance_angstrom");
    header.add_numbers("direction", vector_text(pair.DIRCOS), {pair.DIRCOS[0], pair.DIRCOS[1], pair.DIRCOS[2]},
                       "direction");
    header.add_number("frequency", sweep.freq_mhz, "MHz", "frequency_MHz");
    header.add_numbers("window", io::format_short(sweep.bmin) + " to " + io::format_short(sweep.bmax) + " G",
                       {sweep.bmin, sweep.bmax}, "window_G");
    header.add_number("step", sweep.step, "G", "step_G");
    header.add_number("tolerance", sweep.tolerance, "G", "tolerance_G");
    header.add_number("min-intensity", fraction, "", "min_intensity");

    const engine::Exports lib = libraries.load();
    const engine::PairResult result = engine::run_pair_sweep(lib, pair, sweep);
    const std::vector<engine::PairResonance> shown = engine::strong_resonances(result.resonances, fraction);

    // The field carries the bisection's tolerance: one digit more than it, no further.
    const int field_decimals =
        std::clamp(static_cast<int>(std::ceil(-std::log10(sweep.tolerance))) + 1, 0, 12);
    io::Table table;
    table.columns = {"level1", "level2", "field_G", "perpendicular", "parallel"};
    for (const engine::PairResonance& r : shown)
        table.rows.push_back({cell(r.level1), cell(r.level2), io::cell_fixed(r.field, field_decimals),
                              intensity_cell(r.perp), intensity_cell(r.parl)});
    io::write_file(o.output.empty() ? "-" : o.output,
                   [&](std::ostream& out) { io::write_table(out, table, format, header); });

    if (!levels_wanted)
        return;
    const auto write_levels = [&](std::ostream& out) {
        io::write_comment_header(out, header);
        out << "# the nine levels (energy ranks) at every sweep point, cm^-1\n";
        out << "field_G";
        for (int i = 1; i <= 9; ++i)
            out << ",E" << i << "_cm-1";
        out << '\n';
        for (const engine::LevelRow& row : result.levels) {
            out << io::format_short(row.field);
            for (const double e : row.energy)
                out << ',' << engine::format_number(e);
            out << '\n';
        }
    };
    // Each resonance shown is a vertical arrow of length h nu between its levels.
    Plot plot;
    plot.title = "Nine levels: triplet g = " + vector_text(pair.GA) + ", D = " + io::format_short(pair.D) +
                 " cm^-1, E = " + io::format_short(pair.E) + " cm^-1 with spin B at r = (" + vector_text(pair.RVEC) +
                 ") angstrom; bars: resonances at " + io::format_short(sweep.freq_mhz) + " MHz";
    plot.xlabel = "magnetic field B / G";
    plot.ylabel = "energy / cm^{-1}";
    plot.settings = "set key outside right\nset xrange [" + io::format_short(sweep.bmin) + ":" +
                    io::format_short(sweep.bmax) + "]\n"
                    "array level_colour[9] = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', "
                    "'#8c564b', '#e377c2', '#bcbd22', '#17becf']\n";
    for (const engine::PairResonance& r : shown)
        plot.settings += "set arrow from " + io::format_short(r.field) + "," + io::format_short(r.energy1) +
                         " to " + io::format_short(r.field) + "," + io::format_short(r.energy2) +
                         " heads size screen 0.005,90 lw 1 lc rgb 'black'\n";
    plot.plot = "for [i=2:10] data using 1:i with lines lw 2 lc rgb level_colour[i - 1] "
                "title sprintf('level %d', i - 1), "
                "NaN with lines lw 1 lc rgb 'black' title 'resonance'";
    write_plotted(o.levels, write_levels, plot, header, picture);
}

}  // namespace

Handler define_pair(CLI::App& command) {
    auto o = std::make_shared<PairOptions>();
    declare(command, io::triplet_options(), o->values, "spin A's ");
    command.add_option("--gb", o->gb,
                       "spin B's g: one value, three principal values along spin A's axes, "
                       "or nine tensor elements in spin A's frame, row by row")
        ->expected(1, 9)->capture_default_str();
    auto* r = command.add_option("--r", o->r, "vector from spin A to spin B in spin A's frame, angstrom: X,Y,Z");
    auto* distance = command.add_option("--distance", o->distance, "distance between the spins, angstrom");
    r->excludes(distance);
    command.add_option("--r-theta", o->r_theta, "with --distance: polar angle of the vector from z, degrees (default 0)");
    command.add_option("--r-phi", o->r_phi, "with --distance: azimuth of the vector from x towards y, degrees (default 0)");
    declare(command, io::window_options(), o->values);
    declare(command, io::direction_options(), o->values);
    command.add_option("--step", o->step,
                       "largest spacing of the sweep points, G; two resonances of one level pair "
                       "closer than this can be missed")
        ->capture_default_str();
    command.add_option("--tolerance", o->tolerance, "resonance fields are refined to this bracket, G")
        ->capture_default_str();
    command.add_option("--min-intensity", o->min_intensity,
                       "drop transitions weaker in both modes than this fraction of the strongest "
                       "intensity; 0 keeps all")
        ->capture_default_str();
    command.add_option("--format", o->format, "table format: text, csv or json")->capture_default_str();
    command.add_option("-o,--output", o->output, "write the table to this file (default: standard output)");
    command.add_option_function<std::string>("--levels", [o](const std::string& v) {
        o->levels = v;
        o->levels_given = true;
    },
                       "write the nine energies against field to this CSV, and a gnuplot picture "
                       "of them with the resonances marked");
    command.add_option_function<std::string>("--picture", [o](const std::string& v) {
        o->picture = v;
        o->picture_given = true;
    }, "picture for --levels: svg, png or none")->default_str("svg");
    return [o](const Libraries& libraries) { run(*o, libraries); };
}

}  // namespace cli

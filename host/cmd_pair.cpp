// The pair command: resonances of a triplet coupled to a second spin-1.
#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "commands.h"
#include "error.h"
#include "library.h"
#include "output.h"
#include "pair.h"
#include "plot.h"
#include "units.h"

namespace host {
namespace {

// Sweep points beyond this are a mistake in --step, not a request.
constexpr long long kMaxSweepIntervals = 10'000'000;

// Raw option text, parsed in run. An empty string means the option was not given: r and distance
// decide how the separation is read, dir decides between a vector and two angles, and an empty
// levels skips the level file and its picture.
struct PairOptions {
    std::vector<std::string> g{"2.003"};
    std::string D = "0.1003";
    std::string E = "0.0137";
    std::vector<std::string> gb{"2.0023"};
    std::string r;
    std::string distance;
    std::string r_theta = "0";
    std::string r_phi = "0";
    std::string freq = "9500";
    std::string bmin = "0";
    std::string bmax = "5000";
    std::string dir;
    std::string theta = "0";
    std::string phi = "0";
    std::string step = "1";
    std::string tolerance = "0.001";
    std::string min_intensity = "0.001";
    std::string format = "text";
    std::string output;
    std::string levels;
    std::string picture = "svg";
};

// The words are split at commas first, so that the header shows one form however the values were
// typed: the two words 2.0,2.1 and 2.2 come out as 2.0,2.1,2.2.
std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : split_commas(words))
        s += (s.empty() ? "" : ",") + w;
    return s;
}

// Spin B's g: one value, three principal values along spin A's axes, or a
// full tensor written row by row (gxx gxy gxz gyx ...); stored column-major.
void parse_gb(const std::vector<std::string>& words, double* GB) {
    // One word may hold several values, so the count that selects the form of the tensor is taken
    // after splitting at commas.
    const std::vector<std::string> parts = split_commas(words);
    double v[9];
    // The bound of nine protects v when too many values are given; the count check further down
    // then refuses them. With fewer than nine, the tail of v stays unset, and the branches below
    // read just the elements that were filled.
    for (std::size_t i = 0; i < parts.size() && i < 9; ++i)
        v[i] = parse_number(parts[i], "--gb");
    // Clearing the whole matrix first gives the one-value and three-value forms their zero
    // off-diagonal elements.
    for (int k = 0; k < 9; ++k)
        GB[k] = 0.0;
    if (parts.size() == 1 || parts.size() == 3) {
        for (int k = 0; k < 3; ++k) {
            const double g = parts.size() == 1 ? v[0] : v[k];
            // Written as a negated comparison so that NaN is refused along with zero and negative
            // values.
            if (!(g > 0.0))
                throw HostError("--gb: principal g-values must be positive, not '" +
                                parts[parts.size() == 1 ? 0 : static_cast<std::size_t>(k)] + "'");
            // The diagonal sits at indices 0, 4 and 8, which are the same in row and column order,
            // so this branch needs no transposition.
            GB[k * 3 + k] = g;
        }
        return;
    }
    // Two values, or four to eight, get past the option's own limit of one to nine words and are
    // refused here. Tensor elements get no sign test, since off-diagonal ones may well be zero or
    // negative.
    if (parts.size() != 9)
        throw HostError("--gb: give one g-value, three principal values or nine tensor elements "
                        "row by row, not " + std::to_string(parts.size()));
    // This transposes the typed order into column-major storage: the second value, gxy, is v[1]
    // with row 0 and column 1, and lands in GB[3].
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            GB[col * 3 + row] = v[row * 3 + col];
}

// The vector between the spins from --r, or from --distance with its polar angles.
void parse_separation(const PairOptions& o, double* RVEC, double& RDIST) {
    // Both forms leave RVEC and RDIST describing the same separation. A vector takes precedence,
    // and its length is computed here rather than asked for.
    if (!o.r.empty()) {
        const std::vector<std::string> parts = split_commas({o.r});
        if (parts.size() != 3)
            throw HostError("--r: '" + o.r + "' is not a vector; write three components in angstrom, like 0,0,10");
        for (int k = 0; k < 3; ++k)
            RVEC[k] = parse_number(parts[static_cast<std::size_t>(k)], "--r");
        RDIST = std::sqrt(RVEC[0] * RVEC[0] + RVEC[1] * RVEC[1] + RVEC[2] * RVEC[2]);
        // A zero vector would leave the pair without a distance or an axis. The finite test also
        // catches components so large that their squares overflow to infinity.
        if (!(RDIST > 0.0) || !std::isfinite(RDIST))
            throw HostError("--r: the spins must be apart; '" + o.r + "' has no length");
        return;
    }
    if (o.distance.empty())
        throw HostError("give the separation of the spins: --r X,Y,Z or --distance R (angstrom)");
    RDIST = parse_number(o.distance, "--distance");
    if (!(RDIST > 0.0))
        throw HostError("--distance: the distance must be positive, not '" + o.distance + "'");
    // The angles are parsed on this path alone, because they have a meaning only together with a
    // distance. Scaling the direction by RDIST keeps the vector and the distance consistent.
    const Direction u = polar_direction(parse_angle(o.r_theta, "--r-theta"), parse_angle(o.r_phi, "--r-phi"));
    RVEC[0] = RDIST * u.x;
    RVEC[1] = RDIST * u.y;
    RVEC[2] = RDIST * u.z;
}

// Intensities come out of single-precision sums; print them as the float
// they are when that loses nothing, which is shorter.
Cell intensity_cell(double x) {
    // The round trip through float is the test: 0.5 survives it and is printed as a float, while
    // the double 0.1 changes and is printed in double precision. NaN compares unequal to itself
    // and so takes the double form.
    const float f = static_cast<float>(x);
    return static_cast<double>(f) == x ? cell(f) : cell(x);
}

std::string vector_text(const double* v) {
    return format_number(v[0]) + "," + format_number(v[1]) + "," + format_number(v[2]);
}

// Works in three stages: options into pair and sweep, the sweep itself, then the table and, if
// asked for, the level file with its picture. The filtered resonance list feeds both the table and
// the arrows in the picture, so the two agree.
void run(const PairOptions& o) {
    // Parse and check everything before anything is loaded or written.
    PairSystem pair;
    const GValues ga = parse_g(o.g, "--g");
    pair.GA[0] = ga.x;
    pair.GA[1] = ga.y;
    pair.GA[2] = ga.z;
    pair.D = parse_zfs(o.D, "--D");
    pair.E = parse_zfs(o.E, "--E");
    parse_gb(o.gb, pair.GB);
    parse_separation(o, pair.RVEC, pair.RDIST);
    // Without any direction option both angles keep their default of 0, which puts the field along
    // z.
    const Direction n = o.dir.empty()
                            ? polar_direction(parse_angle(o.theta, "--theta"), parse_angle(o.phi, "--phi"))
                            : parse_direction(o.dir, "--dir");
    pair.DIRCOS[0] = n.x;
    pair.DIRCOS[1] = n.y;
    pair.DIRCOS[2] = n.z;

    PairSweep sweep;
    sweep.freq_mhz = parse_frequency(o.freq, "--freq");
    sweep.bmin = parse_field(o.bmin, "--bmin");
    sweep.bmax = parse_field(o.bmax, "--bmax");
    check_window(sweep.bmin, sweep.bmax, "--bmin/--bmax");
    sweep.step = parse_field(o.step, "--step");
    // The step must be known to be positive before it is used as a divisor just below.
    if (!(sweep.step > 0.0))
        throw HostError("--step: the sweep step must be positive, not '" + o.step + "'");
    // The quotient is compared as a double, before anything is converted to an integer, so a tiny
    // step cannot overflow a counter. The default window of 5000 G at 1 G gives 5000 intervals; a
    // step of 0.0001 G would give 50 million and is refused.
    if ((sweep.bmax - sweep.bmin) / sweep.step > static_cast<double>(kMaxSweepIntervals))
        throw HostError("--step: " + o.step + " G makes more than " + std::to_string(kMaxSweepIntervals) +
                        " sweep points in the window");
    sweep.tolerance = parse_field(o.tolerance, "--tolerance");
    if (!(sweep.tolerance > 0.0))
        throw HostError("--tolerance: the tolerance must be positive, not '" + o.tolerance + "'");
    const double fraction = parse_number(o.min_intensity, "--min-intensity");
    if (!(fraction >= 0.0 && fraction <= 1.0))
        throw HostError("--min-intensity: give a fraction from 0 to 1, not '" + o.min_intensity + "'");
    const Format format = parse_format(o.format, "--format");
    const Picture picture = parse_picture(o.picture, "--picture");

    Header header{"pair", {}};
    // Parsed values are written back with fixed units, so a frequency typed in GHz appears in MHz.
    // The same header goes into the table, the level file and the plot.
    header.inputs = {
        {"g (spin A)", format_number(ga.x) + "," + format_number(ga.y) + "," + format_number(ga.z)},
        {"D", format_number(pair.D) + " cm^-1"},
        {"E", format_number(pair.E) + " cm^-1"},
        {"g (spin B)", joined(o.gb)},
        {"r", vector_text(pair.RVEC) + " angstrom"},
        {"distance", format_number(pair.RDIST) + " angstrom"},
        {"direction", vector_text(pair.DIRCOS)},
        {"frequency", format_number(sweep.freq_mhz) + " MHz"},
        {"window", format_number(sweep.bmin) + " to " + format_number(sweep.bmax) + " G"},
        {"step", format_number(sweep.step) + " G"},
        {"tolerance", format_number(sweep.tolerance) + " G"},
        {"min-intensity", format_number(fraction)},
    };

    // The three functions are matched to the members of the struct by position, so their order
    // here matters.
    const NineLevelExports lib{load_dllvantrel(), load_dllsefmira(), load_dllmorquist()};
    const PairResult result = run_pair_sweep(lib, pair, sweep);
    const std::vector<PairResonance> shown = strong_resonances(result.resonances, fraction);

    Table table;
    table.columns = {"level1", "level2", "field_G", "perpendicular", "parallel"};
    for (const PairResonance& r : shown)
        table.rows.push_back({cell(r.level1), cell(r.level2), cell(r.field), intensity_cell(r.perp),
                              intensity_cell(r.parl)});
    write_output(o.output, [&](std::ostream& out) { write_table(out, table, format, header); });

    // The picture is drawn from the level file, so without that file the picture option has no
    // effect.
    if (o.levels.empty())
        return;
    // The columns are the field followed by the nine energies. The plot command below relies on
    // this layout, with level 1 in column 2 and level 9 in column 10.
    write_file_atomic(o.levels, [&](std::ostream& out) {
        write_comment_header(out, header);
        out << "# the nine levels (energy ranks) at every sweep point, cm^-1\n";
        out << "field_G";
        for (int i = 1; i <= 9; ++i)
            out << ",E" << i << "_cm-1";
        out << '\n';
        for (const LevelRow& row : result.levels) {
            out << format_number(row.field);
            for (const double e : row.energy)
                out << ',' << format_number(e);
            out << '\n';
        }
    });
    // Each resonance shown is a vertical arrow of length h nu between its levels.
    Plot plot;
    // gnuplot reads its curves from the level file, which is why that file is written before draw
    // is called.
    plot.csv_path = o.levels;
    plot.title = "nine-level diagram, " + format_number(sweep.freq_mhz) + " MHz";
    plot.xlabel = "magnetic field B / G";
    plot.ylabel = "energy / cm^{-1}";
    plot.settings = "set key outside right\nset xrange [" + format_number(sweep.bmin) + ":" +
                    format_number(sweep.bmax) + "]\n"
                    "array level_colour[9] = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', "
                    "'#8c564b', '#e377c2', '#bcbd22', '#17becf']\n";
    // Both ends share the resonance field as x, which makes the arrow vertical. A head angle of 90
    // degrees turns the arrowheads into short flat bars. The arrows are added to the settings so
    // that they are defined before the plot command runs.
    for (const PairResonance& r : shown)
        plot.settings += "set arrow from " + format_number(r.field) + "," + format_number(r.energy1) +
                         " to " + format_number(r.field) + "," + format_number(r.energy2) +
                         " heads size screen 0.005,90 lw 1 lc rgb 'black'\n";
    // Column i holds level i - 1, hence the shift in colour and title; gnuplot arrays start at 1.
    // Arrows get no entry in the key, so a curve of NaN, which draws nothing, supplies the one
    // called resonance.
    plot.plot = "for [i=2:10] data using 1:i with lines lw 2 lc rgb level_colour[i - 1] "
                "title sprintf('level %d', i - 1), "
                "NaN with lines lw 1 lc rgb 'black' title 'resonance'";
    draw(plot, header, picture);
}

}  // namespace

// Registers the options and defers the work to the callback. The shared pointer keeps the option
// storage alive after this function returns, since CLI11 writes to it during parsing.
void define_pair(CLI::App& command) {
    auto o = std::make_shared<PairOptions>();
    command.add_option("--g", o->g, "spin A's g: one value or three principal values gx gy gz")
        ->expected(1, 3)->capture_default_str();
    command.add_option("--D", o->D, "spin A's zero-field parameter D, cm^-1 (or with suffix: 3007MHz)")
        ->capture_default_str();
    command.add_option("--E", o->E, "spin A's zero-field parameter E, cm^-1 (or with suffix: MHz)")
        ->capture_default_str();
    command.add_option("--gb", o->gb,
                       "spin B's g: one value, three principal values along spin A's axes, "
                       "or nine tensor elements in spin A's frame, row by row")
        ->expected(1, 9)->capture_default_str();
    auto* r = command.add_option("--r", o->r, "vector from spin A to spin B in spin A's frame, angstrom: X,Y,Z");
    auto* distance = command.add_option("--distance", o->distance, "distance between the spins, angstrom");
    // CLI11 refuses the two together. Giving neither is still possible at this point and is
    // reported by parse_separation.
    r->excludes(distance);
    command.add_option("--r-theta", o->r_theta, "with --distance: polar angle of the vector from z, degrees")
        ->capture_default_str();
    command.add_option("--r-phi", o->r_phi, "with --distance: azimuth of the vector from x towards y, degrees")
        ->capture_default_str();
    command.add_option("--freq", o->freq, "microwave frequency, MHz (or with suffix: 9.5GHz)")
        ->capture_default_str();
    command.add_option("--bmin", o->bmin, "lower end of the field window, G (or with suffix: mT)")
        ->capture_default_str();
    command.add_option("--bmax", o->bmax, "upper end of the field window, G (or with suffix: mT)")
        ->capture_default_str();
    auto* dir = command.add_option("--dir", o->dir,
                                   "field direction in spin A's frame: x, y, z or three components a,b,c");
    auto* theta = command.add_option("--theta", o->theta, "field direction: polar angle from z, degrees")
                      ->capture_default_str();
    auto* phi = command.add_option("--phi", o->phi, "field direction: azimuth from x towards y, degrees")
                    ->capture_default_str();
    // The vector form excludes each angle, but the two angles may be combined. Their defaults do
    // not count as given, so the direction option works on its own.
    dir->excludes(theta)->excludes(phi);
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
    command.add_option("--levels", o->levels,
                       "write the nine energies against field to this CSV, and a gnuplot picture "
                       "of them with the resonances marked");
    command.add_option("--picture", o->picture, "picture for --levels: svg, png or none")->capture_default_str();
    command.callback([o] { run(*o); });
}

}  // namespace host

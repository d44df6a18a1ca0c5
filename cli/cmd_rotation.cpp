// The rotation command: the rotation pattern of a single crystal.
#include <algorithm>
#include <array>
#include <cmath>
#include <cmath>
#include <iostream>
#include <memory>

#include "commands.h"
#include "outputs.h"
#include "progress.h"
#include "rotation.h"
#include "text.h"

namespace cli {


namespace {

// Computes where a crystal's resonances lie as the field direction turns, and writes them as a
// table with a gnuplot plot of field against angle. run_rotation reads the options, registers the
// outputs, loads the library and lets the engine produce the pattern. One pass over the pattern
// then fills the rows and finds the largest signal, which scales the markers. The plot refers to
// table columns by number, so the column order and the plot text must change together.
struct RotationOptions {
    io::Values values;
    std::string output{"rotation.csv"};
    std::string picture{"svg"};
};

void run_rotation(const RotationOptions& o, const Libraries& libraries) {
    const engine::RotationInput in = io::read_rotation(o.values);
    const bool parallel = io::read_parallel_mode(o.values);
    const std::string mode = parallel ? "parallel" : "perpendicular";
    const io::Picture picture = io::parse_picture(o.picture, "--picture");
    // An empty name is refused here because the table, script and picture all take their place
    // from it; standard output has to be asked for with "-".
    if (o.output.empty())
        throw engine::InputError("--output: name a file for the pattern, e.g. rotation.csv, or - for standard output");
    io::Outputs outputs;
    outputs.plotted(o.output, "--output", picture);

    const engine::Exports lib = libraries.load();
    std::vector<engine::RotationPoint> pattern;
    {
        // The block ends the life of progress as soon as the pattern is done, while pattern itself
        // is declared outside to survive it.
        io::Progress progress("rotation");
        pattern = engine::rotation_pattern(lib, in, {[&](long done, long total) { progress(done, total); }});
    }
    const engine::Mode signal_mode = parallel ? engine::Mode::parallel : engine::Mode::perpendicular;
    const io::FieldUnit unit = io::read_field_unit(o.values);
    std::vector<std::string> columns = io::resonance_columns(unit);
    // The angle goes in front of the resonance columns, and each row below does the same with its
    // cell. The plot text counts from there: 1 is the angle, 2 the pair name, 3 the value drawn
    // upwards and 8 the signal that sets marker size and fill.
    columns.insert(columns.begin(), "angle_deg");
    io::Table table{columns, {}};
    double imax = 0.0;
    for (const engine::RotationPoint& p : pattern) {
        // The magnitude is taken because emission gives negative signals, which must count towards
        // the largest marker as much as absorption does.
        imax = std::max(imax, std::fabs(p.resonance.signal(signal_mode)));
        std::vector<io::Cell> row = io::resonance_cells(p.resonance, signal_mode, unit);
        row.insert(row.begin(), io::cell(p.angle));
        table.rows.push_back(std::move(row));
    }
    const double start = in.start, stop = in.stop;
    const engine::Direction u = in.u, v = in.v;
    const engine::Sweep& sweep = in.sweep;
    const engine::Triplet& triplet = in.triplet;

    io::Header header{"rotation", {}, unit, io::read_zfs_style(o.values, in.model.constants)};
    io::describe(header, triplet, sweep);
    header.add_numbers("angle 0 along", io::describe_direction(u), {u.x, u.y, u.z}, "angle_0_along");
    header.add_numbers("angle 90 along", io::describe_direction(v), {v.x, v.y, v.z}, "angle_90_along");
    header.add("angles", io::format_short(start) + " to " + io::format_short(stop) + " deg in " +
                             std::to_string(in.steps) + " steps");
    io::describe(header, in.model);
    header.add("marker size", "|signal|: " + mode + " intensity x field factor x population difference", "marker_size");
    io::Plot plot;
    plot.title = "Rotation pattern: " + io::short_description(triplet, sweep, header.zfs) +
                 io::title_extras(in.model, {}, header.zfs);
    plot.xlabel = "rotation angle from (" + io::format_short(u.x) + ", " + io::format_short(u.y) + ", " +
                  io::format_short(u.z) + ") towards (" + io::format_short(v.x) + ", " + io::format_short(v.y) + ", " +
                  io::format_short(v.z) + ") / degrees";
    plot.ylabel = io::field_axis("resonance field", unit);
    // smax falls back to 1 when no signal differs from zero, since size(s) divides by it. A signal
    // equal to smax gets size 0.15 + 1.2 = 1.35, a quarter of it 0.15 + 0.6 = 0.75, and zero still
    // shows at 0.15. The x range is put in ascending order because start may be larger than stop.
    plot.settings = "smax = " + io::format_short(imax > 0.0 ? imax : 1.0) +
                    "  # largest |signal| (" + mode + " mode): the largest marker\n"
                    "set key outside right top title 'pair (filled: absorption, open: emission)' noautotitle\n"
                    "set xrange [" + io::format_short(std::min(start, stop)) + ":" + io::format_short(std::max(start, stop)) +
                    "]\nset yrange " + io::field_range(sweep.bmin, sweep.bmax, unit) + "\n"
                    "size(s) = 0.15 + 1.2 * sqrt(abs(s) / smax)\n";
    if (pattern.empty())
        plot.settings += "set label 'no resonance in the window' at graph 0.5, 0.5 center\n";
    const char* colours[3] = {"#1f4e9a", "#c0392b", "#27ae60"};
    for (int p = 0; p < 3; ++p) {
        const std::string name = engine::pair_name(engine::kPairs[p][0], engine::kPairs[p][1]);
        // Pairs are matched by name, the same text the plot compares with column 2. A pair without
        // resonances gets no clause and so no empty legend entry.
        const bool present = std::any_of(pattern.begin(), pattern.end(), [&](const engine::RotationPoint& q) {
            return engine::pair_name(q.resonance.detail.lower, q.resonance.detail.upper) == name;
        });
        if (!present)
            continue;
        // Each pair is drawn twice, first its signals >= 0 as filled points (type 7), then those
        // below zero as open ones (type 6). Rows that do not match become NaN, which gnuplot
        // skips. Only the first clause has a title, so the legend shows the pair once, even if all
        // its signals are negative.
        for (const int emissive : {0, 1})
            plot.plot += std::string(plot.plot.empty() ? "" : ", \\\n     ") + "data using 1:(strcol(2) eq '" + name +
                         "' && $8 " + (emissive ? "< 0" : ">= 0") + " ? $3 : NaN):(size($8)) with points pt " +
                         (emissive ? "6" : "7") + " ps variable lc rgb '" + colours[p] + "' " +
                         (emissive ? "notitle" : "title '" + name + "'");
    }
    // gnuplot needs something to plot even when there is no resonance; NaN draws nothing but still
    // gives the axes and the label set above.
    if (plot.plot.empty())
        plot.plot = "NaN notitle";
    outputs.write_plotted(o.output, table, plot, header);
    outputs.commit(std::to_string(table.rows.size()) + " resonances");
}

}  // namespace

Handler define_rotation(CLI::App& c) {
    auto o = std::make_shared<RotationOptions>();
    c.description("Rotation pattern of a single crystal: the field direction turns in a plane of the\n"
                  "zero-field frame, and at each angle the resonance fields of the level pairs 1-2,\n"
                  "2-3 and 1-3 are found with their intensities. Writes a CSV, a gnuplot script and\n"
                  "the picture it draws (field against angle, marker size by intensity).");
    // The option callbacks keep a reference to o->values and fill it during parsing, so the map
    // must stay where it is until then.
    declare(c, io::rotation_options(), o->values);
    c.add_option("-o,--output", o->output, "CSV file; the script and picture go next to it")
        ->type_name("FILE")->capture_default_str();
    c.add_option("--picture", o->picture, "picture: svg, png or none")->type_name(io::kPictureWords)->capture_default_str();
    return [o](const Libraries& libraries) { run_rotation(*o, libraries); };
}

}  // namespace cli

// The rotation command: the rotation pattern of a single crystal.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>

#include "commands.h"
#include "error.h"
#include "library.h"
#include "output.h"
#include "plot.h"
#include "triplet_options.h"

namespace host {

namespace {

// Option text for run_rotation. Empty from and to mean that the named plane applies.
struct RotationOptions {
    TripletOptions triplet;
    std::string plane{"zx"};
    std::string from;
    std::string to;
    std::string start{"0"};
    std::string stop{"180"};
    std::string steps{"91"};
    std::string mode{"perpendicular"};
    std::string output{"rotation.csv"};
    std::string picture{"svg"};
};

// Used when no resolution is given. The help text in define_rotation states the same 0.5 and has
// to follow any change.
constexpr double kRotationResolution = 0.5;  // gauss

// The rotation plane as two orthonormal directions: the field turns from u
// (angle 0) towards v (angle 90).
void parse_plane(const RotationOptions& o, Direction& u, Direction& v) {
    // One direction alone does not fix a plane, so the two must be given together or not at all.
    if (o.from.empty() != o.to.empty())
        throw HostError("--from and --to: give both directions of an arbitrary plane, or --plane");
    if (!o.from.empty()) {
        u = parse_direction(o.from, "--from");
        v = parse_direction(o.to, "--to");
    } else if (o.plane == "xy") {
        u = {1, 0, 0}, v = {0, 1, 0};
    } else if (o.plane == "yz") {
        u = {0, 1, 0}, v = {0, 0, 1};
    } else if (o.plane == "zx") {
        // The named planes follow the cyclic order x, y, z, so this one starts at z and turns
        // towards x. Swapping u and v would reverse the sense of rotation.
        u = {0, 0, 1}, v = {1, 0, 0};
    } else {
        throw HostError("--plane: '" + o.plane + "' is not a plane; use xy, yz or zx, or --from and --to");
    }
    // Gram-Schmidt: keep the part of v perpendicular to u.
    const double dot = u.x * v.x + u.y * v.y + u.z * v.z;
    // Subtracting the projection is right only if u has unit length. With u = (1,0,0) and v =
    // (0.6,0.8,0) the dot product is 0.6, w becomes (0,0.8,0), and dividing by its length of 0.8
    // gives (0,1,0). The named planes pass through unchanged.
    Direction w{v.x - dot * u.x, v.y - dot * u.y, v.z - dot * u.z};
    const double norm = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
    // Parallel and opposite directions both leave almost nothing of v, and dividing by that
    // remainder would give a meaningless axis. NaN is refused too.
    if (!(norm > 1e-9))
        throw HostError("--from and --to: the two directions are parallel and span no plane");
    v = {w.x / norm, w.y / norm, w.z / norm};
}

// Checks the options, then searches each angle for resonances and gathers them in one table. That
// table becomes the CSV, and the plot script picks its columns from the CSV by number.
void run_rotation(const RotationOptions& o) {
    const Triplet triplet = parse_triplet(o.triplet);
    const Sweep sweep = parse_sweep(o.triplet, kRotationResolution);
    Direction u{}, v{};
    parse_plane(o, u, v);
    const double start = parse_angle(o.start, "--start");
    const double stop = parse_angle(o.stop, "--stop");
    const double steps_value = parse_number(o.steps, "--steps");
    // The bounds are tested on the double, so the cast to long below is exact.
    if (steps_value != std::floor(steps_value) || steps_value < 1.0 || steps_value > 1e6)
        throw HostError("--steps: '" + o.steps + "' must be a whole number from 1 to 1000000");
    const long steps = static_cast<long>(steps_value);
    // A single angle needs no range, and then stop is not used for the field direction. A stop
    // below start is allowed and turns the field backwards.
    if (steps > 1 && start == stop)
        throw HostError("--start/--stop: the angle range is empty");
    const bool parallel = o.mode == "parallel";
    if (!parallel && o.mode != "perpendicular")
        throw HostError("--mode: '" + o.mode + "' is not a mode; use perpendicular or parallel");
    const Picture picture = parse_picture(o.picture, "--picture");
    // The script refers to the CSV by name, so the pattern cannot go to standard output.
    if (o.output.empty() || o.output == "-")
        throw HostError("--output: the pattern goes to a file; name one, e.g. rotation.csv");

    const quorlane_fn quorlane = load_quorlane();
    Table table{{"angle_deg", "pair", "field_G", "perpendicular", "parallel"}, {}};
    // Collects the largest intensity of the chosen mode over all angles, so that marker sizes are
    // comparable across the whole pattern.
    double imax = 0.0;
    std::vector<Resonance> found;
    for (long k = 0; k < steps; ++k) {
        // Both ends are included: 0 to 180 in 91 steps gives 2 degrees per step, and k = 45 gives
        // 90. Working from k instead of adding an increment keeps rounding errors from building
        // up. A single step is handled apart because steps - 1 would be a zero divisor.
        const double angle =
            steps == 1 ? start : start + (stop - start) * static_cast<double>(k) / static_cast<double>(steps - 1);
        double ca = 0.0, sa = 0.0;
        cos_sin_degrees(angle, ca, sa);
        // Because u and v are perpendicular and of unit length, n has unit length at every angle.
        const Direction n{ca * u.x + sa * v.x, ca * u.y + sa * v.y, ca * u.z + sa * v.z};
        // find_resonances adds to the vector, so without this the resonances of earlier angles
        // would be listed again under the current one.
        found.clear();
        for (const auto& pair : kPairs)
            find_resonances(quorlane, triplet, n, sweep, pair[0], pair[1], found);
        for (const Resonance& r : found) {
            // Only the chosen mode counts towards the maximum, though both intensities go into the
            // table.
            imax = std::max(imax, parallel ? r.parl : r.perp);
            table.rows.push_back({cell(angle), cell(pair_name(r.level1, r.level2)),
                                  cell(static_cast<float>(r.field)), cell(static_cast<float>(r.perp)),
                                  cell(static_cast<float>(r.parl))});
        }
    }

    Header header{"rotation", {}};
    describe(header, triplet, sweep);
    header.inputs.push_back({"angle 0 along", describe_direction(u)});
    // This is v after it was made perpendicular to u, so it can differ from the direction given
    // with the to option.
    header.inputs.push_back({"angle 90 along", describe_direction(v)});
    header.inputs.push_back({"angles", format_number(start) + " to " + format_number(stop) + " deg in " +
                                           std::to_string(steps) + " steps"});
    header.inputs.push_back({"marker size", o.mode + " intensity"});
    write_file_atomic(o.output, [&](std::ostream& out) { write_table(out, table, Format::csv, header); });

    Plot plot;
    plot.csv_path = o.output;
    plot.title = "Rotation pattern: " + short_description(triplet, sweep);
    plot.xlabel = "rotation angle / degrees";
    plot.ylabel = "resonance field B / G";
    // gnuplot counts columns from 1: angle, pair, field, perpendicular, parallel. A change in the
    // table's column order must be repeated here and in the plot command below.
    const int column = parallel ? 5 : 4;
    // The script divides by imax, so 1 stands in when there were no resonances or none with
    // intensity. The square root makes the marker area grow roughly with intensity: the strongest
    // gets size 1.35, a quarter of it 0.75, and zero still shows at 0.15. The smaller angle is put
    // first in the x range, since start may exceed stop.
    plot.settings = "imax = " + format_number(imax > 0.0 ? imax : 1.0) +
                    "  # largest " + o.mode + " intensity: the largest marker\n"
                    "set key outside right top title 'level pair' noautotitle\n"
                    "set xrange [" + format_number(std::min(start, stop)) + ":" + format_number(std::max(start, stop)) +
                    "]\nset yrange [" + format_number(sweep.bmin) + ":" + format_number(sweep.bmax) + "]\n"
                    "size(i) = 0.15 + 1.2 * sqrt(i / imax)\n";
    const char* colours[3] = {"#1f4e9a", "#c0392b", "#27ae60"};
    // One curve per level pair, all read from the same CSV. Rows of other pairs turn into NaN,
    // which gnuplot skips, so each pair gets its own colour and key entry. From the second curve
    // on, a comma and a backslash continue the command on a new line.
    for (int p = 0; p < 3; ++p) {
        const std::string name = pair_name(kPairs[p][0], kPairs[p][1]);
        plot.plot += std::string(p ? ", \\\n     " : "") + "data using 1:(strcol(2) eq '" + name +
                     "' ? $3 : NaN):(size($" + std::to_string(column) + ")) with points pt 7 ps variable lc rgb '" +
                     colours[p] + "' title '" + name + "'";
    }
    const std::string image = draw(plot, header, picture);
    // The count is the number of table rows, so a transition found at many angles counts once for
    // each.
    std::cerr << "tripletsim: wrote " << o.output << ", " << script_path(o.output)
              << (image.empty() ? "" : ", " + image) << " (" << table.rows.size() << " resonances)\n";
}

}  // namespace

// Parsing happens after this function returns, so the option storage is shared with the callback.
void define_rotation(CLI::App& c) {
    auto o = std::make_shared<RotationOptions>();
    c.description("Rotation pattern of a single crystal: the field direction turns in a plane of the\n"
                  "zero-field frame, and at each angle the resonance fields of the level pairs 1-2,\n"
                  "2-3 and 1-3 are found with their intensities. Writes a CSV, a gnuplot script and\n"
                  "the picture it draws (field against angle, marker size by intensity).");
    add_triplet_options(c, o->triplet, "field resolution, G (default 0.5)");
    auto* plane = c.add_option("--plane", o->plane, "rotation plane: xy (x towards y), yz or zx")
                      ->capture_default_str();
    auto* from = c.add_option("--from", o->from, "arbitrary plane: direction at angle 0 (x, y, z or a,b,c)")
                     ->type_name("DIR");
    auto* to = c.add_option("--to", o->to, "arbitrary plane: direction towards which the field turns")
                   ->type_name("DIR");
    // A named plane cannot be combined with either direction. Its default value does not count as
    // given, so from and to work without it. That they come as a pair is checked later, in
    // parse_plane.
    plane->excludes(from)->excludes(to);
    c.add_option("--start", o->start, "first angle, degrees")->type_name("DEG")->capture_default_str();
    c.add_option("--stop", o->stop, "last angle, degrees")->type_name("DEG")->capture_default_str();
    c.add_option("--steps", o->steps, "number of angles from start to stop")->type_name("N")->capture_default_str();
    c.add_option("--mode", o->mode, "intensity shown as marker size: perpendicular or parallel")
        ->capture_default_str();
    c.add_option("-o,--output", o->output, "CSV file; the script and picture go next to it")
        ->type_name("FILE")->capture_default_str();
    c.add_option("--picture", o->picture, "picture: svg, png or none")->capture_default_str();
    c.callback([o] { run_rotation(*o); });
}

}  // namespace host

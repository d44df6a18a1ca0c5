// The fields command: resonance fields and intensities at one orientation.
#include <algorithm>
#include <memory>

#include "commands.h"
#include "resonance.h"
#include "text.h"

namespace cli {
namespace {

struct FieldsOptions {
    TripletOptions triplet;
    WindowOptions window;
    DirectionOptions direction;
    std::string pairs{"1-2,2-3,1-3"};
    std::string format{"text"};
    std::string output;
};

constexpr double kFieldsResolution = 0.1;  // gauss

void run_fields(const FieldsOptions& o, const Libraries& libraries) {
    const engine::Triplet triplet = parse_triplet(o.triplet);
    // A default must never be refused: the resolution adapts to the window.
    const double default_resolution =
        std::max(kFieldsResolution, engine::finest_resolution(io::parse_field(o.window.bmin, "--bmin"),
                                                              io::parse_field(o.window.bmax, "--bmax")));
    const engine::Sweep sweep = parse_sweep(o.window, default_resolution);
    const engine::Direction n = parse_direction_options(o.direction);
    const std::vector<int> pairs = parse_pairs(o.pairs, "--pairs");
    const io::Format format = io::parse_format(o.format, "--format");

    const engine::Exports lib = libraries.load();
    std::vector<engine::Resonance> found;
    for (const int p : pairs)
        engine::find_resonances(lib.quorlane, triplet, n, sweep, engine::kPairs[p][0], engine::kPairs[p][1], found);

    io::Header header{"fields", {}};
    describe(header, triplet, sweep);
    header.add_numbers("direction", describe_direction(n), {n.x, n.y, n.z}, "direction");
    header.add("pairs", o.pairs);
    io::Table table{{"pair", "field_G", "perpendicular", "parallel"}, {}};
    for (const engine::Resonance& r : found)
        table.rows.push_back({io::cell(engine::pair_name(r.level1, r.level2)), io::cell(static_cast<float>(r.field)),
                              io::cell(static_cast<float>(r.perp)), io::cell(static_cast<float>(r.parl))});
    io::write_output(o.output, [&](std::ostream& out) { io::write_table(out, table, format, header); });
}

}  // namespace

Handler define_fields(CLI::App& c) {
    auto o = std::make_shared<FieldsOptions>();
    c.description("Resonance fields of the level pairs 1-2, 2-3 and the half-field pair 1-3 at one\n"
                  "field direction, with intensities for the microwave field perpendicular and\n"
                  "parallel to the static field. Levels are numbered by energy, 1 the lowest.");
    add_triplet_options(c, o->triplet);
    add_window_options(c, o->window, "field resolution, G: resonances this far apart are "
                                     "reported apart (default 0.1, or the finest the window allows)");
    add_direction_options(c, o->direction);
    c.add_option("--pairs", o->pairs, "level pairs to report, e.g. 1-2,2-3")->capture_default_str();
    c.add_option("--format", o->format, "output format: text, csv or json")->capture_default_str();
    c.add_option("-o,--output", o->output, "output file (default: standard output)")->type_name("FILE");
    return [o](const Libraries& libraries) { run_fields(*o, libraries); };
}

}  // namespace cli

// The fields command: resonance fields and intensities at one orientation.
#include <memory>

#include "commands.h"
#include "library.h"
#include "output.h"
#include "triplet_options.h"

namespace host {

namespace {

// The values stay as the text the user typed. run_fields parses them later and passes the option
// name along, so that an error can point at the option it came from.
struct FieldsOptions {
    TripletOptions triplet;
    DirectionOptions direction;
    std::string pairs{"1-2,2-3,1-3"};
    std::string format{"text"};
    std::string output;
};

// This is the resolution parse_sweep gets as its default. The help text in define_fields quotes
// the same 0.1, so change both together.
constexpr double kFieldsResolution = 0.1;  // gauss

// Everything is parsed before the library is loaded, so a mistyped option fails before any
// computation starts.
void run_fields(const FieldsOptions& o) {
    const Triplet triplet = parse_triplet(o.triplet);
    const Sweep sweep = parse_sweep(o.triplet, kFieldsResolution);
    const Direction n = parse_direction_options(o.direction);
    const std::vector<int> pairs = parse_pairs(o.pairs, "--pairs");
    const Format format = parse_format(o.format, "--format");

    const quorlane_fn quorlane = load_quorlane();
    std::vector<Resonance> found;
    // Here p is an index into kPairs, not a level number. The pairs share one vector, so the table
    // lists them in the order the user gave.
    for (const int p : pairs)
        find_resonances(quorlane, triplet, n, sweep, kPairs[p][0], kPairs[p][1], found);

    Header header{"fields", {}};
    describe(header, triplet, sweep);
    header.inputs.push_back({"direction", describe_direction(n)});
    header.inputs.push_back({"pairs", o.pairs});
    Table table{{"pair", "field_G", "perpendicular", "parallel"}, {}};
    // The numbers are narrowed to float before they are formatted, so the table carries
    // single-precision values.
    for (const Resonance& r : found)
        table.rows.push_back({cell(pair_name(r.level1, r.level2)), cell(static_cast<float>(r.field)),
                              cell(static_cast<float>(r.perp)), cell(static_cast<float>(r.parl))});
    write_output(o.output, [&](std::ostream& out) { write_table(out, table, format, header); });
}

}  // namespace

void define_fields(CLI::App& c) {
    // CLI11 fills these fields during parsing, after this function has returned. The callback's
    // copy of the shared pointer keeps them alive until then.
    auto o = std::make_shared<FieldsOptions>();
    c.description("Resonance fields of the level pairs 1-2, 2-3 and the half-field pair 1-3 at one\n"
                  "field direction, with intensities for the microwave field perpendicular and\n"
                  "parallel to the static field. Levels are numbered by energy, 1 the lowest.");
    add_triplet_options(c, o->triplet, "field resolution, G: resonances this far apart are "
                                       "reported apart (default 0.1)");
    add_direction_options(c, o->direction);
    c.add_option("--pairs", o->pairs, "level pairs to report, e.g. 1-2,2-3")->capture_default_str();
    c.add_option("--format", o->format, "output format: text, csv or json")->capture_default_str();
    c.add_option("-o,--output", o->output, "output file (default: standard output)")->type_name("FILE");
    c.callback([o] { run_fields(*o); });
}

}  // namespace host

// The fields command: resonance fields and intensities at one orientation.
#include <algorithm>
#include <memory>

#include "commands.h"
#include "files.h"
#include "resonance.h"
#include "text.h"

namespace cli {
namespace {

struct FieldsOptions {
    io::Values values;
    std::string format{"text"};
    std::string output;
};

void run_fields(const FieldsOptions& o, const Libraries& libraries) {
    const engine::Triplet triplet = io::read_triplet(o.values);
    const engine::Sweep sweep = io::read_fields_sweep(o.values);
    const engine::Direction n = io::read_direction(o.values);
    const std::vector<int> pairs = io::read_pairs(o.values);
    const io::Format format = io::parse_format(o.format, "--format");
    check_output(o.output, "--output");

    const engine::Exports lib = libraries.load();
    std::vector<engine::Resonance> found;
    for (const int p : pairs)
        engine::find_resonances(lib.quorlane, triplet, n, sweep, engine::kPairs[p][0], engine::kPairs[p][1], found);

    io::Header header{"fields", {}};
    describe(header, triplet, sweep);
    header.add_numbers("direction", describe_direction(n), {n.x, n.y, n.z}, "direction");
    std::string pair_list;
    for (const int p : pairs)
        pair_list += (pair_list.empty() ? "" : ",") + engine::pair_name(engine::kPairs[p][0], engine::kPairs[p][1]);
    header.add("pairs", o.values.count("pairs") ? o.values.at("pairs") : pair_list);
    io::Table table{{"pair", "field_G", "perpendicular", "parallel"}, {}};
    for (const engine::Resonance& r : found)
        table.rows.push_back({io::cell(engine::pair_name(r.level1, r.level2)), io::cell(static_cast<float>(r.field)),
                              io::cell(static_cast<float>(r.perp)), io::cell(static_cast<float>(r.parl))});
    io::write_file(o.output.empty() ? "-" : o.output, [&](std::ostream& out) { io::write_table(out, table, format, header); });
}

}  // namespace

Handler define_fields(CLI::App& c) {
    auto o = std::make_shared<FieldsOptions>();
    c.description("Resonance fields of the level pairs 1-2, 2-3 and the half-field pair 1-3 at one\n"
                  "field direction, with intensities for the microwave field perpendicular and\n"
                  "parallel to the static field. Levels are numbered by energy, 1 the lowest.");
    declare(c, io::fields_options(), o->values);
    c.add_option("--format", o->format, "output format: text, csv or json")->capture_default_str();
    c.add_option("-o,--output", o->output, "output file (default: standard output)")->type_name("FILE");
    return [o](const Libraries& libraries) { run_fields(*o, libraries); };
}

}  // namespace cli

// The fields command: resonance fields and intensities at one orientation.
#include <algorithm>
#include <memory>

#include "commands.h"
#include "outputs.h"
#include "resonance.h"
#include "text.h"

namespace cli {
namespace {

// Computes and prints the resonance fields of one triplet at one field direction. The declared
// options collect as text in a map, from which run_fields reads the engine input, the field unit
// and the zero-field style. It settles the inputs, format and output before it loads the
// libraries, then turns the engine's resonances into one table row each. Header and table share
// the same unit, and the output is committed last.
struct FieldsOptions {
    io::Values values;
    std::string format{"text"};
    std::string output;
};

void run_fields(const FieldsOptions& o, const Libraries& libraries) {
    const engine::FieldsInput in = io::read_fields(o.values);
    const io::Format format = io::parse_format(o.format, "--format");
    io::Outputs outputs;
    outputs.file(o.output, "--output");

    const engine::Exports lib = libraries.load();
    const std::vector<engine::ExactResonance> found = engine::resonance_fields(lib, in);
    const engine::Triplet& triplet = in.triplet;
    const engine::Sweep& sweep = in.sweep;
    const engine::Direction& n = in.n;
    const std::vector<int>& pairs = in.pairs;
    const engine::SignalModel& model = in.model;
    const engine::Mode mode = in.mode;

    const io::FieldUnit unit = io::read_field_unit(o.values);
    io::Header header{"fields", {}, unit, io::read_zfs_style(o.values, model.constants)};
    io::describe(header, triplet, sweep);
    header.add_numbers("direction", io::describe_direction(n), {n.x, n.y, n.z}, "direction");
    // Each p is a row of kPairs that holds the two level numbers. The joined list reaches the
    // header only when no pairs option was given; otherwise the user's own text is quoted.
    std::string pair_list;
    for (const int p : pairs)
        pair_list += (pair_list.empty() ? "" : ",") + engine::pair_name(engine::kPairs[p][0], engine::kPairs[p][1]);
    header.add("pairs", o.values.count("pairs") ? o.values.at("pairs") : pair_list);
    io::describe(header, model);
    // The mode changes only the first word; the factors that follow are the same for both.
    header.add("signal", std::string(mode == engine::Mode::parallel ? "parallel" : "perpendicular") +
                             " intensity x field factor x population difference x photoselection");
    io::Table table{io::resonance_columns(unit), {}};
    // Rows keep the order in which resonance_fields returned them; nothing is sorted here.
    for (const engine::ExactResonance& r : found)
        table.rows.push_back(io::resonance_cells(r, mode, unit));
    outputs.write(o.output, [&](std::ostream& out) { io::write_table(out, table, format, header); });
    outputs.commit();
}

}  // namespace

Handler define_fields(CLI::App& c) {
    // The handler holds a copy of this pointer, which keeps the option storage alive until the
    // command runs.
    auto o = std::make_shared<FieldsOptions>();
    c.description("Resonance fields of the level pairs 1-2, 2-3 and the half-field pair 1-3 at one\n"
                  "field direction, with intensities for the microwave field perpendicular and\n"
                  "parallel to the static field. Levels are numbered by energy, 1 the lowest.");
    declare(c, io::fields_options(), o->values);
    c.add_option("--format", o->format, "output format: text, csv or json")->type_name(io::kFormatWords)->capture_default_str();
    c.add_option("-o,--output", o->output, "output file (default: standard output)")->type_name("FILE");
    return [o](const Libraries& libraries) { run_fields(*o, libraries); };
}

}  // namespace cli

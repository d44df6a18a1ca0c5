// The triplet-pair command: two coupled triplets, their powder spectrum or
// the resonances of one direction.
#include <algorithm>
#include <iostream>
#include <memory>

#include "commands.h"
#include "outputs.h"
#include "progress.h"
#include "resonance.h"
#include "text.h"
#include "triplet_pair_inputs.h"

namespace cli {
namespace {

// Handles two coupled triplets in one of two ways, chosen once the options are parsed.
// run_direction lists the resonances of a single field direction as a table, while run_powder
// computes a spectrum over orientations and writes it with a plot. Both read their input, register
// the output, load the libraries, compute, then write and commit. The format option acts on the
// direction table alone and the picture option on the powder alone.
struct TripletPairOptions {
    io::Values values;
    std::string output;  // default: triplet-pair.csv for the powder, standard output for a direction
    std::string picture{"svg"};
    std::string format{"text"};
};

void run_direction(const TripletPairOptions& o, const Libraries& libraries) {
    const engine::TripletPairFieldsInput in = io::read_triplet_pair_fields(o.values);
    const io::Format format = io::parse_format(o.format, "--format");
    io::Outputs outputs;
    // The output name is passed on as given, even when empty; the file name default belongs to the
    // powder branch.
    outputs.file(o.output, "--output");
    const engine::Exports lib = libraries.load();
    const std::vector<engine::TripletPairResonance> found = engine::triplet_pair_fields(lib, in);

    const io::FieldUnit unit = io::read_field_unit(o.values);
    const io::Header header = io::triplet_pair_header(in, unit);
    io::Table table{{"pair", io::with_unit("field", unit), "perpendicular", "parallel", "field_factor", "population_difference", "signal",
                     "degenerate"},
                    {}};
    // Narrowing to float can turn a tiny negative value into -0, for example -1e-50. Adding +0.0f
    // makes that +0 and changes no other number, so the table shows no stray minus sign.
    const auto f = [](double x) { return io::cell(static_cast<float>(x) + 0.0f); };  // no -0
    // The cells must follow the order of the headings above. The last one joins the two set sizes,
    // so a lower set of 2 and an upper set of 3 read "2x3". Without resonances the table keeps its
    // headings and has no rows.
    for (const engine::TripletPairResonance& r : found)
        table.rows.push_back({io::cell(engine::pair_name(r.lower, r.upper)), io::cell_fixed(io::in_unit(r.field, unit), io::field_decimals(4, unit)), f(r.perp),
                              f(r.parl), f(r.field_factor), f(r.population_difference(in.mode)), f(r.signal(in.mode)),
                              io::cell(std::to_string(r.lower_set) + "x" + std::to_string(r.upper_set))});
    outputs.write(o.output, [&](std::ostream& out) { io::write_table(out, table, format, header); });
    outputs.commit();
}

void run_powder(const TripletPairOptions& o, const Libraries& libraries) {
    const engine::TripletPairPowderInput in = io::read_triplet_pair_powder(o.values);
    const io::Picture picture = io::parse_picture(o.picture, "--picture");
    // The default is filled in here and not in the options, because an empty name has another
    // meaning for a direction.
    const std::string output = o.output.empty() ? "triplet-pair.csv" : o.output;
    io::Outputs outputs;
    outputs.plotted(output, "--output", picture);

    const engine::Exports lib = libraries.load();
    // Declared outside the block so that it outlives progress, which is destroyed when the
    // computation ends.
    engine::TripletPairPowderResult result;
    {
        io::Progress progress("triplet-pair");
        result = engine::triplet_pair_powder(lib, in, {[&](long done, long total) { progress(done, total); }});
    }

    const io::FieldUnit unit = io::read_field_unit(o.values);
    const io::Header header = io::triplet_pair_header(in, result, unit);

    io::Table table{{io::with_unit("field", unit), io::spectrum_column(in.line)}, {}};
    // Field and spectrum are read in step by index, so the spectrum needs a value for each field
    // point. Only the field is converted to the chosen unit.
    for (std::size_t j = 0; j < result.field.size(); ++j)
        table.rows.push_back({io::cell(io::in_unit(result.field[j], unit)), io::cell(result.spectrum[j])});
    // The comparison with zero is exact: one tiny value is enough to count as a spectrum. A
    // spectrum without points also counts as empty.
    const bool empty = std::all_of(result.spectrum.begin(), result.spectrum.end(), [](double y) { return y == 0.0; });
    // An empty window is a notice and not an error, and the files are still written. It goes to
    // standard error to stay out of a CSV sent to standard output.
    if (empty)
        std::cerr << "tripletsim: no resonance reaches the window " << io::format_short(io::in_unit(in.sweep.bmin, unit))
                  << " to " << io::format_short(io::in_unit(in.sweep.bmax, unit)) << " " << unit.name
                  << "; the spectrum is zero\n";
    const std::string mode = in.mode == engine::Mode::parallel ? "parallel" : "perpendicular";
    io::Plot plot;
    plot.title = "Triplet pair powder (" + mode + ", " + io::describe_line(in.line, unit) + "): " +
                 io::short_description(in.pair, in.model, in.sweep);
    plot.xlabel = io::field_axis("magnetic field", unit);
    // Indexed by the harmonic, which must be 0, 1 or 2: 0 labels the axis as absorption, 1 as the
    // first derivative.
    const char* ylabels[3] = {"absorption", "first derivative dA/dB", "second derivative"};
    plot.ylabel = std::string(ylabels[in.line.harmonic]) + " / arb. units (emission below zero)";
    // A spectrum that is zero throughout gives gnuplot no height to scale the axis from, so that
    // case sets -1 to 1 and adds a label.
    plot.settings = "set key off\nset xrange " + io::field_range(in.sweep.bmin, in.sweep.bmax, unit) +
                    "\nset ytics format ''\nset xzeroaxis lt -1\n" +
                    (empty ? "set yrange [-1:1]\nset label 'no resonance in the window' at graph 0.5, 0.5 center\n" : "");
    plot.plot = "data using 1:2 with lines lw 1.5 lc rgb '#1f4e9a'";
    outputs.write_plotted(output, table, plot, header);
    outputs.commit(std::to_string(result.orientations) + " orientations, " + std::to_string(result.resonances) +
                   " resonances");
}

}  // namespace

Handler define_triplet_pair(CLI::App& c) {
    auto o = std::make_shared<TripletPairOptions>();
    c.description("Two coupled triplets (the pairs of singlet fission): triplet A (--g --D --E) and\n"
                  "triplet B (--gb --Db --Eb, at Euler angles --frame-b), exchange +J S_A.S_B (J > 0:\n"
                  "the quintet highest; the literature's -2J' S_A.S_B is J = -2J'), the point dipole\n"
                  "over --r, both Zeeman terms. The powder spectrum of all 36 level pairs (default),\n"
                  "or with --dir or --theta the resonances of one direction as a table.\n"
                  "quintet: populations project onto the quintet states quantised along B0, which\n"
                  "are eigenstates only when J >> D and the Zeeman term >> D_Q.");
    declare(c, io::triplet_pair_options(), o->values);
    c.add_option("-o,--output", o->output,
                 "output file: the powder CSV (default triplet-pair.csv; script and picture go next to it), or the "
                 "direction's table (default: standard output)")
        ->type_name("FILE");
    c.add_option("--picture", o->picture, "powder picture: svg, png or none")->type_name(io::kPictureWords)->capture_default_str();
    c.add_option("--format", o->format, "direction table format: text, csv or json")->type_name(io::kFormatWords)->capture_default_str();
    // The choice is made inside the handler because o->values is still empty while the options are
    // being declared.
    return [o](const Libraries& libraries) {
        if (io::wants_direction(o->values))
            run_direction(*o, libraries);
        else
            run_powder(*o, libraries);
    };
}

}  // namespace cli

// The powder command: the powder spectrum of a triplet.
#include <algorithm>
#include <iostream>
#include <memory>

#include "commands.h"
#include "outputs.h"
#include "powder.h"
#include "progress.h"
#include "sample_inputs.h"
#include "text.h"

namespace cli {
namespace {


// values carries the options of the calculation, declared from io::powder_options(); the remaining
// fields concern the output and are handled in this command.
struct PowderOptions {
    io::Values values;
    std::string output{"powder.csv"};
    std::string picture{"svg"};
    bool components = false;
};

// The sum in column 2, and with --components each component after it: the
// main triplet as "triplet", the others by name.
io::Table powder_table(const engine::Sample& sample, const engine::SampleSpectrum& result, bool components,
                       io::FieldUnit unit) {
    // The heading and the rows are built separately and must keep the same order: field, sum, main
    // triplet, then the added components. result.added therefore has to run parallel to
    // sample.added.
    const engine::PowderInput& in = sample.main;
    io::Table table{{io::with_unit("field", unit), io::spectrum_column(in.line)}, {}};
    // With nothing added there is no breakdown to show, so --components then leaves the table at
    // two columns.
    const bool parts = components && !sample.added.empty();
    if (parts) {
        table.columns.push_back("triplet");
        for (const engine::Component& c : sample.added)
            table.columns.push_back(c.name);
    }
    // The grid of the main triplet serves for the whole table. The total and each component are
    // indexed by the same j, so they must be sampled at those same fields.
    for (std::size_t j = 0; j < result.main.field.size(); ++j) {
        std::vector<io::Cell> row{io::cell(io::in_unit(result.main.field[j], unit)), io::cell(result.total[j])};
        if (parts) {
            row.push_back(io::cell(result.main.spectrum[j]));
            for (const std::vector<double>& part : result.added)
                row.push_back(io::cell(part[j]));
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

// The sum, and each component in its own colour beneath it.
std::string powder_lines(const io::Table& table) {
    // c counts from 0 and gnuplot columns from 1, so c = 2 is drawn from column 3 in the first
    // colour. The five colours repeat: c = 7 gives 5 % 5 = 0, the first one again.
    static const char* const colours[] = {"#c0504d", "#4f9a3a", "#8064a2", "#e08a1e", "#3aa3b5"};
    std::string plot = "data using 1:2 with lines lw 1.5 lc rgb '#1f4e9a'";
    // The sum is given a title just when other curves stand beside it; run_powder turns the key on
    // under the same condition.
    if (table.columns.size() > 2)
        plot += " title 'sum'";
    for (std::size_t c = 2; c < table.columns.size(); ++c)
        plot += ", data using 1:" + std::to_string(c + 1) + " with lines lw 1 dt 2 lc rgb '" + colours[(c - 2) % 5] +
                "' title '" + table.columns[c] + "'";
    return plot;
}

// Options are parsed and the output is declared before the libraries are loaded, so a mistake in
// them is reported without waiting for the calculation.
void run_powder(const PowderOptions& o, const Libraries& libraries) {
    const engine::Sample sample = io::read_sample(o.values);
    const engine::PowderInput& in = sample.main;
    const io::Picture picture = io::parse_picture(o.picture, "--picture");
    if (o.output.empty())
        throw engine::InputError("--output: name a file for the spectrum, e.g. powder.csv, or - for standard output");
    io::Outputs outputs;
    outputs.plotted(o.output, "--output", picture);

    const engine::Exports lib = libraries.load();
    engine::SampleSpectrum result;
    {
        // progress is destroyed at the end of this block, before the warning or the results are
        // written; result lives on outside it.
        io::Progress progress("powder");
        result = engine::sample_spectrum(lib, sample, 0, {[&](long done, long total) { progress(done, total); }});
    }

    const io::FieldUnit unit = io::read_field_unit(o.values);
    // The header also describes the outcome, so it can be built only after the calculation. The
    // zero-field splitting style uses the constants of the chosen model.
    io::Header header = io::powder_header(in, result.main, unit, io::read_zfs_style(o.values, in.model.constants));
    io::describe(header, sample.added);
    const std::string mode = in.mode == engine::Mode::parallel ? "parallel" : "perpendicular";
    const io::Table table = powder_table(sample, result, o.components, unit);
    // An exact comparison with zero: a single nonzero point, however small, counts as a spectrum.
    // The warning goes to standard error so that it does not mix with a table sent to standard
    // output.
    const bool empty = std::all_of(result.total.begin(), result.total.end(), [](double y) { return y == 0.0; });
    if (empty)
        std::cerr << "tripletsim: no resonance reaches the window " << io::format_short(io::in_unit(in.sweep.bmin, unit))
                  << " to " << io::format_short(io::in_unit(in.sweep.bmax, unit)) << " " << unit.name
                  << "; the spectrum is zero\n";
    io::Plot plot;
    plot.title = "Powder (" + mode + ", " + io::describe_line(in.line, unit) + "): " + io::short_description(in.triplet, in.sweep, header.zfs) +
                 io::title_extras(in.model, in.strain, header.zfs);
    for (const engine::Component& c : sample.added)
        plot.title += " + " + c.name;
    plot.xlabel = io::field_axis("magnetic field", unit);
    // The harmonic of the line is the index, so it must be 0, 1 or 2: a value of 1 picks the first
    // derivative.
    const char* ylabels[3] = {"absorption", "first derivative dA/dB", "second derivative"};
    plot.ylabel = std::string(ylabels[in.line.harmonic]) +
                  " / arb. units (emission below zero)";
    // Curves of all zeros give gnuplot no height to scale by, so an empty spectrum gets a fixed y
    // range and a label. The tic numbers are blanked because the intensity is in arbitrary units.
    plot.settings = std::string(table.columns.size() > 2 ? "set key top right\n" : "set key off\n") +
                    "set xrange " + io::field_range(in.sweep.bmin, in.sweep.bmax, unit) +
                    "\nset ytics format ''\nset xzeroaxis lt -1\n" +
                    (empty ? "set yrange [-1:1]\nset label 'no resonance in the window' at graph 0.5, 0.5 center\n" : "");
    plot.plot = powder_lines(table);
    outputs.write_plotted(o.output, table, plot, header);
    // Comes after the last write, so an exception in any earlier step skips it. The text passed
    // along sums up the size of the calculation.
    outputs.commit(std::to_string(result.main.orientations) + " orientations, " +
                   std::to_string(result.main.resonances) + " resonances");
}

}  // namespace

// The shared_ptr captured by the handler keeps the options alive after this function returns, as
// the parser fills them in through references later.
Handler define_powder(CLI::App& c) {
    auto o = std::make_shared<PowderOptions>();
    c.description("Powder spectrum: all three level pairs (1-2, 2-3 and the half-field 1-3) at the\n"
                  "vertices of a triangular grid over the octant, interpolated within each\n"
                  "triangle, weighted by intensity and solid angle, broadened by a line of unit\n"
                  "area. Writes a CSV, a gnuplot script and the picture it draws.\n"
                  "Without options: the naphthalene triplet at 9.5 GHz, 0 to 5000 G.");
    declare(c, io::powder_options(), o->values);
    c.add_option("-o,--output", o->output, "CSV file; the script and picture go next to it")
        ->type_name("FILE")->capture_default_str();
    c.add_option("--picture", o->picture, "picture: svg, png or none")->type_name(io::kPictureWords)->capture_default_str();
    c.add_flag("--components", o->components,
               "with --add: each component's spectrum too, in its own column and line beside the sum");
    return [o](const Libraries& libraries) { run_powder(*o, libraries); };
}

}  // namespace cli

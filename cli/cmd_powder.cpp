// The powder command: the powder spectrum of a triplet.
#include <algorithm>
#include <iostream>
#include <memory>

#include "commands.h"
#include "files.h"
#include "plot.h"
#include "powder.h"
#include "progress.h"
#include "text.h"

namespace cli {
namespace {


struct PowderOptions {
    io::Values values;
    std::string output{"powder.csv"};
    std::string picture{"svg"};
};

void run_powder(const PowderOptions& o, const Libraries& libraries) {
    const engine::PowderInput in = io::read_powder(o.values);
    const Picture picture = parse_picture(o.picture, "--picture");
    if (o.output.empty())
        throw engine::InputError("--output: name a file for the spectrum, e.g. powder.csv, or - for standard output");
    check_output(o.output, "--output");

    const engine::Exports lib = libraries.load();
    engine::PowderResult result;
    {
        io::Progress progress("powder");
        result = engine::powder_spectrum(lib, in, {[&](long done, long total) { progress(done, total); }});
    }

    const io::FieldUnit unit = io::read_field_unit(o.values);
    const io::Header header = io::powder_header(in, result, unit);
    const std::string mode = in.mode == engine::Mode::parallel ? "parallel" : "perpendicular";
    io::Table table{{io::with_unit("field", unit), io::spectrum_column(in.line)}, {}};
    for (std::size_t j = 0; j < result.field.size(); ++j)
        table.rows.push_back({io::cell(io::in_unit(result.field[j], unit)), io::cell(result.spectrum[j])});
    const bool empty = std::all_of(result.spectrum.begin(), result.spectrum.end(), [](double y) { return y == 0.0; });
    if (empty)
        std::cerr << "tripletsim: no resonance reaches the window " << io::format_short(io::in_unit(in.sweep.bmin, unit))
                  << " to " << io::format_short(io::in_unit(in.sweep.bmax, unit)) << " " << unit.name
                  << "; the spectrum is zero\n";
    Plot plot;
    plot.title = "Powder (" + mode + ", " + io::describe_line(in.line, unit) + "): " + io::short_description(in.triplet, in.sweep);
    plot.xlabel = field_axis("magnetic field", unit);
    const char* ylabels[3] = {"absorption", "first derivative dA/dB", "second derivative"};
    plot.ylabel = std::string(ylabels[in.line.harmonic]) +
                  " / arb. units (emission below zero)";
    plot.settings = "set key off\nset xrange " + field_range(in.sweep.bmin, in.sweep.bmax, unit) +
                    "\nset ytics format ''\nset xzeroaxis lt -1\n" +
                    (empty ? "set yrange [-1:1]\nset label 'no resonance in the window' at graph 0.5, 0.5 center\n" : "");
    plot.plot = "data using 1:2 with lines lw 1.5 lc rgb '#1f4e9a'";
    write_plotted_table(o.output, table, plot, header, picture,
                        std::to_string(result.orientations) + " orientations, " +
                            std::to_string(result.resonances) + " resonances");
}

}  // namespace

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
    c.add_option("--picture", o->picture, "picture: svg, png or none")->capture_default_str();
    return [o](const Libraries& libraries) { run_powder(*o, libraries); };
}

}  // namespace cli

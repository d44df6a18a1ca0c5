// The powder command: the powder spectrum of a triplet.
#include <algorithm>
#include <iostream>
#include <memory>

#include "commands.h"
#include "outputs.h"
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
    const io::Picture picture = io::parse_picture(o.picture, "--picture");
    if (o.output.empty())
        throw engine::InputError("--output: name a file for the spectrum, e.g. powder.csv, or - for standard output");
    io::Outputs outputs;
    outputs.plotted(o.output, "--output", picture);

    const engine::Exports lib = libraries.load();
    engine::PowderResult result;
    {
        io::Progress progress("powder");
        result = engine::powder_spectrum(lib, in, {[&](long done, long total) { progress(done, total); }});
    }

    const io::Header header = io::powder_header(in, result);
    const std::string mode = in.mode == engine::Mode::parallel ? "parallel" : "perpendicular";
    io::Table table{{"field_G", io::spectrum_column(in.line)}, {}};
    for (std::size_t j = 0; j < result.field.size(); ++j)
        table.rows.push_back({io::cell(result.field[j]), io::cell(result.spectrum[j])});
    const bool empty = std::all_of(result.spectrum.begin(), result.spectrum.end(), [](double y) { return y == 0.0; });
    if (empty)
        std::cerr << "tripletsim: no resonance reaches the window " << io::format_short(in.sweep.bmin) << " to "
                  << io::format_short(in.sweep.bmax) << " G; the spectrum is zero\n";
    io::Plot plot;
    plot.title = "Powder (" + mode + ", " + io::describe_line(in.line) + "): " + io::short_description(in.triplet, in.sweep);
    plot.xlabel = "magnetic field B / G";
    const char* ylabels[3] = {"absorption", "first derivative dA/dB", "second derivative"};
    plot.ylabel = std::string(ylabels[in.line.harmonic]) +
                  " / arb. units (emission below zero)";
    plot.settings = "set key off\nset xrange [" + io::format_short(in.sweep.bmin) + ":" +
                    io::format_short(in.sweep.bmax) + "]\nset ytics format ''\nset xzeroaxis lt -1\n" +
                    (empty ? "set yrange [-1:1]\nset label 'no resonance in the window' at graph 0.5, 0.5 center\n" : "");
    plot.plot = "data using 1:2 with lines lw 1.5 lc rgb '#1f4e9a'";
    outputs.write_plotted(o.output, table, plot, header);
    outputs.commit(std::to_string(result.orientations) + " orientations, " + std::to_string(result.resonances) +
                   " resonances");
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

// The fit command: a triplet fitted to a measured spectrum.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "commands.h"
#include "map_plot.h"
#include "outputs.h"
#include "transient_map.h"
#include "fit.h"
#include "fit_inputs.h"
#include "fit_parameters.h"
#include "fit_report.h"
#include "progress.h"
#include "text.h"

namespace cli {
namespace {

// Fits triplet parameters to measured data in one of two ways. run_fit handles one or several
// spectra that share parameters, and hands over to run_fit_over_time when the options ask for a
// fit across the slices of a field x time map, with an optional kinetic model on top. Both declare
// their outputs first, then read the data, load the libraries, fit, convert the result to the
// user's units, and build header, report, table and plot from it before the commit. The plot
// scripts address table columns by number, so table layout and plot text must change together.
struct FitOptions {
    // Option texts by name, as the io readers take them. run_fit adds "part" itself when --imag is
    // set.
    io::Values values;
    std::vector<std::string> data;
    std::string output;
    // Empty means not given, which lets report_format look at the file extension instead.
    std::string format;
    // Empty asks for a derived file name; the word none turns the curve file and its picture off.
    std::string curve;
    std::string picture{"svg"};
    bool real = false, imag = false;
};

// The length test comes first because the subtraction would wrap round for a short string: "-"
// against ".json" is 1 >= 5, false, and compare is not reached. Case counts, so "FIT.JSON" does
// not match ".json".
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// --format, or the report file's extension, or text.
io::Format report_format(const FitOptions& o) {
    // An explicit format wins over a contrary extension: -o fit.csv with --format json writes JSON
    // into fit.csv.
    if (!o.format.empty())
        return io::parse_format(o.format, "--format");
    if (ends_with(o.output, ".json"))
        return io::Format::json;
    if (ends_with(o.output, ".csv"))
        return io::Format::csv;
    // Reached with no report file, with "-" and with any other extension, such as fit.txt.
    return io::Format::text;
}

// Joins the ranges in the given unit, as in "3300 to 3320 G, 3400 to 3410 G". An empty mask gives
// "none", so the header line is not left blank.
std::string range_text(const std::vector<engine::FieldRange>& mask, io::FieldUnit unit) {
    std::string s;
    for (const engine::FieldRange& r : mask)
        s += (s.empty() ? "" : ", ") + io::format_short(io::in_unit(r.from, unit)) + " to " +
             io::format_short(io::in_unit(r.to, unit)) + " " + unit.name;
    return s.empty() ? "none" : s;
}

// The pair at the fit's start: B (its values A's where not given), frame,
// J, separation, and its constants, field factor and populations.
void describe_pair_start(io::Header& h, const engine::FitInput& in) {
    io::describe(h, engine::start_point(in).pair_of());
    // The pair's signal settings sit in two places of the input: constants and field factor with
    // the one-triplet model, populations in a member of their own. They are gathered here so that
    // describe can take them as one object.
    engine::PairSignalModel signal;
    signal.constants = in.model.model.constants;
    signal.field_factor = in.model.model.field_factor;
    signal.populations = in.pair_populations;
    io::describe(h, signal);
    const engine::ModelPoint start = engine::start_point(in);
    std::vector<std::string> follows;
    // The flags are indexed in the order D, E, g; {true, false, true} lists D and g.
    for (int k = 0; k < 3; ++k)
        if (start.b_follows[static_cast<std::size_t>(k)])
            follows.push_back(k == 0 ? "D" : k == 1 ? "E" : "g");
    h.add("B follows A", follows.empty() ? "none" : io::join_commas(follows) + " (B's are A's while A's vary)",
          "b_follows_a");
}

// r in the header's units (io::in_units).
io::Header fit_header(const engine::FitInput& in, const std::vector<io::Spectrum>& data, const engine::FitResult& r,
                      io::FieldUnit unit, io::ZfsStyle zfs) {
    io::Header h{"fit", {}, unit, zfs};
    h.add("data", data[0].description, "data");
    io::describe(h, in.model.triplet, in.model.sweep);
    if (in.triplet_pair)
        describe_pair_start(h, in);
    // The first spectrum's settings are in in.model and the others' in in.more, so in.more[k]
    // belongs to data[k + 1] and is numbered k + 2: k = 0 gives "data 2". The data list must
    // therefore be one longer than in.more.
    for (std::size_t k = 0; k < in.more.size(); ++k) {
        const engine::SpectrumSettings& s = in.more[k].settings;
        const std::string key = "data " + std::to_string(k + 2);
        h.add(key, data[k + 1].description + "; " + io::format_short(s.sweep.freq) + " MHz, " +
                       io::format_short(io::in_unit(s.sweep.bmin, unit)) + " to " +
                       io::format_short(io::in_unit(s.sweep.bmax, unit)) + " " + unit.name + ", harmonic " +
                       std::to_string(s.harmonic),
              "data_" + std::to_string(k + 2));
    }
    io::describe(h, in.added);
    // For a pair, describe_pair_start has already written the signal model; the strain line below
    // is left out for a pair too.
    if (!in.triplet_pair)
        io::describe(h, in.model.model);
    // The + signs bind tighter than the outer choice, so the orientation counts belong to the
    // powder text alone and a single crystal shows just its direction.
    h.add("model", in.single_crystal ? "single crystal, field along " + io::describe_direction(in.direction)
                                     : std::string(in.triplet_pair ? "coupled triplet pair, " : "") + "powder, " +
                                           std::to_string(r.orientations) + " orientations (" +
                                           std::to_string(in.coarse_orientations) + " in the global stage)",
          "model");
    h.add("mode", in.model.mode == engine::Mode::parallel ? "parallel" : "perpendicular");
    io::describe(h, in.model.line);
    if (!in.triplet_pair)
        h.add("strain", io::describe_strain(in.model.strain, zfs));
    h.add_number("simulation points", static_cast<double>(in.model.points), "", "simulation_points");
    // Names, bounds and units are taken from the result, not from the input, because the result
    // has been converted to the header's units. An entry reads like "D in 0.09:0.11 cm^-1".
    std::string varied;
    for (std::size_t i = 0; i < r.names.size(); ++i)
        varied += (i ? ", " : "") + r.names[i] + " in " + io::format_short(r.bounds[i][0]) + ":" +
                  io::format_short(r.bounds[i][1]) + (r.units[i].empty() ? "" : " " + r.units[i]);
    const engine::PopulationFit& pop = r.populations;
    // Fitted populations are linear unknowns without bounds, so they are listed by the names of
    // their differences. They may be the only thing varied, hence the test before the comma.
    if (pop.fitted)
        varied += std::string(varied.empty() ? "" : ", ") + "populations (" + pop.kind + ", linear unknowns " +
                  io::join_commas(pop.difference_names) + ")";
    h.add("varied", varied, "varied");
    h.add("field offset", io::format_short(io::in_unit(in.field_offset, unit)) + " " + unit.name + " (start)",
          "field_offset");
    if (!in.per_spectrum.empty())
        h.add("per spectrum", io::join_commas(in.per_spectrum), "per_spectrum");
    // A negative order means no baseline at all, while 0 is still a fitted constant.
    h.add("baseline", in.baseline < 0 ? "none" : "polynomial of order " + std::to_string(in.baseline), "baseline");
    h.add("mask", range_text(in.mask, unit), "mask");
    return h;
}

// " D = 0.1003 cm^-1, E = 0.0137 cm^-1, width = 15 G", for titles: each
// value to the digits its uncertainty shows.
std::string parameters_text(const engine::FitResult& r) {
    // The text starts with a space so that callers can append it directly after a colon. With no
    // varied names, as when only populations are fitted, it is empty.
    std::string text;
    for (std::size_t i = 0; i < r.names.size(); ++i)
        text += (i ? ", " : " ") + r.names[i] + " = " + io::to_uncertainty(r.values[i], r.uncertainties[i]) +
                (r.units[i].empty() ? "" : " " + r.units[i]);
    return text;
}

// With several spectra: one panel per spectrum, data and fit, side by side
// in rows of up to two; the curve table's column 6 says which spectrum a row is.
io::Plot joint_fit_plot(const engine::FitResult& r, io::FieldUnit unit) {
    io::Plot p;
    p.title = "Joint fit:" + parameters_text(r);
    p.xlabel = io::field_axis("magnetic field", unit);
    p.ylabel = "intensity / arb. units";
    // The row count is rounded up: three spectra give 2 columns and (3 + 1) / 2 = 2 rows, so each
    // panel is 0.5 wide and 0.46 high. The panels share 0.92 of the height, and the strip above
    // stays free of them.
    const std::size_t n = r.spectra.size(), columns = n < 2 ? 1 : 2, rows = (n + columns - 1) / columns;
    const double w = 1.0 / static_cast<double>(columns), h = 0.92 / static_cast<double>(rows);
    p.settings = "set multiplot\nset ytics format ''\nset key top right\n";
    for (std::size_t k = 0; k < n; ++k) {
        const engine::SpectrumFit& s = r.spectra[k];
        char origin[96];
        // gnuplot places a panel by its lower left corner, so y is counted down from 0.92. With
        // three spectra, k = 0 lands at 0,0.46 and k = 2, the first of the second row, at 0,0.
        std::snprintf(origin, sizeof origin, "set origin %.4f,%.4f\nset size %.4f,%.4f\n",
                      w * static_cast<double>(k % columns), 0.92 - h * static_cast<double>(k / columns + 1), w, h);
        // Opens a gnuplot condition that the curve text closes. For the second spectrum it becomes
        // ($6 == 2 && $5 == 0 ? $2 : 1/0): rows of other spectra and masked rows evaluate to 1/0,
        // which gnuplot treats as undefined and does not draw.
        const std::string which = "($6 == " + std::to_string(k + 1) + " && $5 == 0 ? ";
        char rmsd[32];
        std::snprintf(rmsd, sizeof rmsd, "%.3g", s.rmsd);
        const std::string panel = origin + std::string("set title '") + s.name + ", " + io::format_short(s.frequency) +
                                  " MHz, rmsd " + rmsd + "' font ',11'\nset xrange [" +
                                  io::format_short(s.field.front()) + ":" + io::format_short(s.field.back()) +
                                  "]\nset xlabel '" + p.xlabel + "'\n";
        // Data and fit go through the same condition, so here the fit line also breaks over masked
        // points, unlike in the one-spectrum picture.
        const std::string curves = "data using 1:" + which + "$2 : 1/0) with lines lw 1 lc rgb '#888888' title 'data', "
                                   "data using 1:" + which + "$3 : 1/0) with lines lw 1.5 lc rgb '#1f4e9a' title 'fit'";
        // The script's first plot command follows the settings; the others carry their own.
        if (k == 0) {
            p.settings += panel;
            p.plot = curves;
        } else {
            p.plot += "\n" + panel + "plot " + curves;
        }
    }
    // Has to come after the last panel, since it ends the multiplot page.
    p.plot += "\nunset multiplot";
    return p;
}

// Data and fit above, the residual below, one picture.
// r in the units of io::in_units.
io::Plot fit_plot(const engine::FitInput& in, const engine::FitResult& r, io::FieldUnit unit, io::ZfsStyle zfs) {
    if (r.spectra.size() > 1)
        return joint_fit_plot(r, unit);
    io::Plot p;
    p.title = "Fit at " + io::format_short(in.model.sweep.freq) + " MHz:" + parameters_text(r);
    // Fitted populations as a label in the upper panel: the title is full.
    const engine::PopulationFit& pop = r.populations;
    // The loop tests pop.fitted as well, so without fitted populations the label stays empty and
    // the "set label" line is dropped from the script.
    std::string label;
    for (std::size_t k = 0; pop.fitted && k < pop.names.size(); ++k)
        label += (k ? ", " : "populations (normalised): ") + pop.names[k] + " = " +
                 io::to_uncertainty(pop.normalised[k], pop.normalised_uncertainties[k]);
    // A copy, so that clearing the populations leaves the input alone. Otherwise the title could
    // quote the start populations beside the fitted ones in the label.
    engine::SignalModel shown = in.model.model;
    if (pop.fitted)
        shown.populations = {};  // fitted: in the label
    if (!in.triplet_pair)
        p.title += io::title_extras(shown, in.model.strain, zfs);
    p.xlabel = io::field_axis("magnetic field", unit);
    p.ylabel = "intensity / arb. units";
    const std::string xrange = "set xrange [" + io::format_short(r.field.front()) + ":" +
                               io::format_short(r.field.back()) + "]\n";
    // The upper panel takes the top 0.7 of the page and hides its x tic labels, because the
    // residual panel beneath carries them. The fixed margins and the common x range stay in force
    // for both plots and keep the two field axes aligned.
    p.settings = "set multiplot\n" + xrange +
                 "set lmargin 12\nset rmargin 4\nset origin 0,0.3\nset size 1,0.7\nset format x ''\n"
                 "set xlabel ''\nset ytics format ''\nset key top right\n" +
                 (label.empty() ? "" : "set label 1 " + io::gnuplot_string(label) + " at graph 0.02,0.93 noenhanced\n");
    // Columns are 1 field, 2 data, 3 fit, 4 residual and 5 the mask flag. The fit runs on through
    // masked points, while the residual leaves them out. Settings persist between gnuplot plots,
    // so title, tic format, key and label 1 are reset before the second one; without that the
    // populations label would appear again over the residual.
    p.plot = std::string("data using 1:($5 == 0 ? $2 : 1/0) with lines lw 1 lc rgb '#888888' title 'data', ") +
             (in.mask.empty() ? "" : "data using 1:($5 != 0 ? $2 : 1/0) with lines lw 1 lc rgb '#e0a0a0' title 'masked', ") +
             "data using 1:3 with lines lw 1.5 lc rgb '#1f4e9a' title 'fit'\n"
             "set origin 0,0\nset size 1,0.32\nset title ''\nset format x '%g'\n"
             "set xlabel '" + p.xlabel + "'\nset ylabel 'residual'\nset key off\nunset label 1\nset xzeroaxis lt -1\n"
             "plot data using 1:($5 == 0 ? $4 : 1/0) with lines lw 1 lc rgb '#b03030'\n"
             "unset multiplot";
    return p;
}

// The population differences with their error bars against time, and the
// kinetic model over them when fitted (the table's columns 8 and 9).
io::Plot trajectory_plot(const engine::OverTimeResult& r, const engine::KineticFit* kinetics) {
    io::Plot p;
    p.title = std::string("Population differences over time (") + engine::status_name(r.shared.status) + ")";
    p.xlabel = "time t / {/Symbol m}s";
    p.ylabel = "scale x population difference";
    p.settings = "set key top right\nset xzeroaxis lt -1\nset autoscale xfix\n";
    const bool model = kinetics != nullptr;
    // With a model the points stand alone, so that the model's lines are the only ones; without it
    // yerrorlines joins the points.
    const char* style = model ? "errorbars pt 7 ps 0.5" : "yerrorlines pt 7 ps 0.5";
    // The table's time is in nanoseconds and the axis in microseconds: 2500 is drawn at 2.5.
    // Columns 2 and 4 are the differences, 3 and 5 their error bars.
    p.plot = std::string("data using ($1/1000):2:3 with ") + style + " lc rgb '#1f4e9a' title 'Px - Pz', " +
             "data using ($1/1000):4:5 with " + style + " lc rgb '#b03030' title 'Py - Pz'";
    if (model) {
        const engine::FitResult& k = kinetics->fit;
        std::string rates;
        // The choice rests on the unit text, so a rate reported in a unit other than s^-1 would
        // drop out of the title.
        for (std::size_t i = 0; i < k.names.size(); ++i)
            if (k.units[i] == "s^-1" || k.names[i] == "rise")  // the kinetics; the spectrum's are in the report
                rates += (rates.empty() ? "" : ", ") + k.names[i] + " = " +
                         io::to_uncertainty(k.values[i], k.uncertainties[i]) + " " + k.units[i];
        std::string ratios;
        for (std::size_t i = 0; i < 3; ++i)
            ratios += (i ? ":" : "") + io::to_uncertainty(kinetics->ratios[i], kinetics->ratio_sigma[i]);
        p.title = std::string("Kinetics (") + engine::status_name(k.status) + "): " + rates;
        p.plot += ", data using ($1/1000):8 with lines lw 1.5 lc rgb '#0a2a6a' title 'model Px - Pz', "
                  "data using ($1/1000):9 with lines lw 1.5 lc rgb '#6a0a0a' title 'model Py - Pz'";
        // Enhanced text would read the ^ in s^-1 as markup, so it is off for title and label. The
        // x label keeps it for the Greek mu.
        p.settings += "set title noenhanced\nset label 1 " +
                      io::gnuplot_string("px:py:pz = " + ratios + " (normalised)") +
                      " at graph 0.02,0.05 noenhanced\n";
    }
    return p;
}

// What the kinetic fit was asked for, for the headers.
std::string kinetics_text(const io::KineticRequest& k) {
    const engine::KineticFitInput& in = k.input;
    std::string text = in.model == engine::Kinetics::Model::zero_field ? "zero-field" : "high-field";
    text += std::string(", fitted to the ") + (k.to_map ? "map" : "trajectories");
    if (in.model == engine::Kinetics::Model::high_field)
        text += ", slr " + io::format_short(in.slr) + " s^-1" + (in.vary_slr ? " (start, varied)" : " (held)");
    for (const engine::ParameterBounds& b : in.bounds)
        text += ", " + b.name + " in " + io::format_short(b.lo) + ":" + io::format_short(b.hi);
    return text;
}

// --over time: one fit of the shared parameters over every slice of a map.
void run_fit_over_time(FitOptions& o, const Libraries& libraries) {
    // Checked first, because everything below uses o.data[0] alone.
    if (o.data.size() != 1)
        throw engine::InputError("--over time: fits one field x time map, not " + std::to_string(o.data.size()) +
                                 " files");
    const std::string& path = o.data[0];
    const io::Format format = report_format(o);
    const io::Picture picture = io::parse_picture(o.picture, "--picture");
    const bool to_stdout = o.output == "-" || o.output == "/dev/stdout";
    // The side files are named after the report file. With no report, or one that
    // io::writes_directly accepts, they take the data file's name instead.
    const std::string stem = o.output.empty() || io::writes_directly(o.output)
                                 ? io::base_of(io::stem_of(path))
                                 : io::stem_of(o.output);
    const std::string populations = stem + ".populations.csv", residual = stem + ".residual.csv";
    io::Outputs outputs;
    outputs.input(path);
    if (!o.output.empty() && !to_stdout)
        outputs.file(o.output, "--output");
    outputs.plotted(populations, "--output", picture);
    outputs.plotted(residual, "--output", picture);
    const std::string kinetic_residual = stem + ".kinetics-residual.csv";
    // Read this early because to_map decides whether a third file has to be declared along with
    // the others, before the data are read and the long fit begins.
    const io::KineticRequest kinetic = io::read_kinetic_fit(o.values);
    if (kinetic.to_map)
        outputs.plotted(kinetic_residual, "--output", picture);

    io::Dataset data;
    engine::TransientMap map;
    // Both the reading and the choice of the part can throw a ReadError; either is passed on as an
    // input error that names the DATA argument.
    try {
        data = io::read_dataset(path);
        map = io::transient_map(data, o.imag ? "imag" : "real");
    } catch (const io::ReadError& e) {
        throw engine::InputError(std::string("DATA: ") + e.what());
    }
    // Done before read_fit_over_time takes the map; the returned text goes into the header. The
    // count test keeps operator[] from adding an empty "pretrigger" entry to the options.
    const std::string pretrigger = io::apply_pretrigger(map, o.values.count("pretrigger") ? o.values["pretrigger"] : "");
    const std::string description = data.source + " (" + data.format + "), " + (o.imag ? "imag" : "real") + " part";
    const engine::OverTimeInput in = io::read_fit_over_time(o.values, map, description);
    const engine::Exports lib = libraries.load();
    engine::OverTimeResult result;
    {
        // The inner block ends the Progress object's life before anything else is printed.
        io::Progress progress("fit");
        result = engine::fit_over_time(lib, in, {[&](long done, long total) { progress(done, total); }});
    }
    // Stays empty unless kinetics were asked for. Both branches take the result of the fit over
    // time, so that fit has to be finished first: one goes back to the map through the libraries,
    // the other works from the result alone.
    std::optional<engine::KineticFit> kinetics;
    if (kinetic.wanted && kinetic.to_map) {
        io::Progress progress("kinetics");
        kinetics = engine::fit_kinetics_to_map(lib, in, result, kinetic.input,
                                               {[&](long done, long total) { progress(done, total); }});
    } else if (kinetic.wanted) {
        kinetics = engine::fit_kinetics(in, result, kinetic.input);
    }
    // Points into the optional, so kinetics must not be reset from here on. The unit change below
    // assigns to its fit member in place and is seen through this pointer.
    const engine::KineticFit* fitted = kinetics ? &*kinetics : nullptr;

    // fit_header reads only the description of each spectrum, so an otherwise empty one can carry
    // the map's.
    io::Spectrum described;
    described.description = description;
    const io::ZfsStyle zfs = io::read_zfs_style(o.values, in.fit.model.model.constants);
    const io::FieldUnit unit = io::read_field_unit(o.values);
    // Converted only now, because the kinetic fits above read the result as the engine returned
    // it.
    result.shared = io::in_units(std::move(result.shared), unit, zfs);  // result.field stays in gauss
    if (kinetics)
        kinetics->fit = io::in_units(std::move(kinetics->fit), unit, zfs);
    io::Header header = fit_header(in.fit, {described}, result.shared, unit, zfs);
    header.add("pretrigger", pretrigger, "pretrigger");
    header.add("slices", std::to_string(in.slices.size()) + " from " + io::format_short(result.time.front()) +
                             " to " + io::format_short(result.time.back()) + " ns", "slices");
    if (kinetic.wanted)
        header.add("kinetics", kinetics_text(kinetic), "kinetics");
    // Standard output gets text, or the requested format when -o points there. In that case the
    // file copy below is skipped, so the report is not written twice.
    io::write_over_time_report(std::cout, result, to_stdout ? format : io::Format::text, header, fitted);
    std::cout.flush();
    if (!o.output.empty() && !to_stdout)
        outputs.write(o.output,
                      [&](std::ostream& out) { io::write_over_time_report(out, result, format, header, fitted); });
    outputs.write_plotted(populations, io::trajectory_table(result, fitted), trajectory_plot(result, fitted), header);
    // The residual's rms goes into a copy of the header, so the populations file does not carry
    // it.
    io::Header residual_header = header;
    residual_header.add_number("residual rms", result.shared.rmsd, "", "residual_rms");
    outputs.write_plotted(
        residual,
        [&](std::ostream& out) {
            write_long_form(out, residual_header, result.field, result.time, result.residual, "residual");
        },
        map_plot(result.field, result.time, result.residual,
                 "Residual of the fit over time, rms " + io::format_short(result.shared.rmsd), "residual",
                 residual_header.unit),
        residual_header);
    // kinetics is dereferenced in this block, so to_map has to imply wanted, the condition under
    // which it was filled.
    if (kinetic.to_map) {
        io::Header kinetic_header = header;
        kinetic_header.add_number("residual rms", kinetics->fit.rmsd, "", "residual_rms");
        outputs.write_plotted(
            kinetic_residual,
            [&](std::ostream& out) {
                write_long_form(out, kinetic_header, kinetics->field, result.time, kinetics->residual, "residual");
            },
            map_plot(kinetics->field, result.time, kinetics->residual,
                     "Residual of the kinetic model over the map, rms " + io::format_short(kinetics->fit.rmsd),
                     "residual", kinetic_header.unit),
            kinetic_header);
    }
    outputs.commit(std::to_string(result.time.size()) + " slices, residual rms " +
                   io::format_short(result.shared.rmsd));
}

// Fits one or more spectra with shared parameters. A failed fit leaves by an exception before any
// report is printed or any output written; the other outcomes go on to the report and the curves.
void run_fit(FitOptions& o, const Libraries& libraries) {
    if (o.real && o.imag)
        throw engine::InputError("--real and --imag: choose one part");
    // The readers learn of the imaginary part through the option map, so the flag is copied there
    // before any of them runs.
    if (o.imag)
        o.values["part"] = "imag";
    if (io::fits_over_time(o.values))
        return run_fit_over_time(o, libraries);
    const io::Format format = report_format(o);
    const io::Picture picture = io::parse_picture(o.picture, "--picture");
    const bool to_stdout = o.output == "-" || o.output == "/dev/stdout";
    // --curve wins, then the report's name, then the first data file's: -o out.json gives
    // out.fit.csv, and scan.DTA without -o gives scan.fit.csv.
    const std::string curve = o.curve.empty() ? (o.output.empty() || io::writes_directly(o.output)
                                                     ? io::base_of(io::stem_of(o.data[0]))
                                                     : io::stem_of(o.output)) +
                                                    ".fit.csv"
                                              : o.curve;
    io::Outputs outputs;
    // Inputs and outputs are all declared before the first spectrum is read, so this stage comes
    // ahead of the time spent on fitting.
    for (const std::string& path : o.data)
        outputs.input(path);
    if (!o.output.empty() && !to_stdout)
        outputs.file(o.output, "--output");
    if (curve != "none")
        outputs.plotted(curve, "--curve", picture);

    std::vector<io::Spectrum> data;
    // Keeps the order of the command line, which fit_header relies on to match each description
    // with its settings.
    for (const std::string& path : o.data) {
        data.push_back(io::read_fit_data(path, o.values));
        warn(data.back().note);
    }
    // A single file goes by the word DATA, as in the usage text; several are told apart by their
    // paths.
    const engine::FitInput in =
        io::read_fit(o.values, data, o.data.size() > 1 ? o.data : std::vector<std::string>{"DATA"});
    const engine::Exports lib = libraries.load();
    engine::FitResult result;
    {
        io::Progress progress("fit");
        result = engine::fit_spectrum(lib, in, {[&](long done, long total) { progress(done, total); }});
    }
    // A failed fit has nothing to quote: no report, no curves.
    if (result.status == engine::FitStatus::failed)
        throw Failed("fit failed: " + result.status_detail);

    const io::FieldUnit unit = io::read_field_unit(o.values);
    const io::ZfsStyle zfs = io::read_zfs_style(o.values, in.model.model.constants);
    // Header, report, curve table and plot below all take this converted result, so their numbers
    // and units agree. Passing an unconverted one to any of them would mislabel its values.
    result = io::in_units(std::move(result), unit, zfs);
    const io::Header header = fit_header(in, data, result, unit, zfs);
    // The text report on standard output, unless -o - asks for it there in
    // another format.
    io::write_fit_report(std::cout, result, to_stdout ? format : io::Format::text, header);
    std::cout.flush();
    if (!o.output.empty() && !to_stdout)
        outputs.write(o.output, [&](std::ostream& out) { io::write_fit_report(out, result, format, header); });
    // The same test as where the curve file was declared; the two must stay in step.
    if (curve != "none")
        outputs.write_plotted(curve, io::fit_curve_table(result, unit), fit_plot(in, result, unit, zfs), header);
    outputs.commit();
}

}  // namespace

Handler define_fit(CLI::App& c) {
    // The options and the handler refer to this object after the function has returned, so it is
    // held by a shared pointer.
    auto o = std::make_shared<FitOptions>();
    c.description("Fit: the parameters named by --vary (start values from their options) fitted by\n"
                  "least squares to a measured spectrum, the model being the powder spectrum (or, with\n"
                  "--dir or --theta, a single crystal's lines) times a positive scale plus a polynomial\n"
                  "baseline, both solved at every step; with --vary populations the populations are\n"
                  "linear unknowns instead of the scale (two signed differences, no start values\n"
                  "needed). A global stage over the bounds on a coarse grid of orientations, then a\n"
                  "local one (BOBYQA) on the requested grid; uncertainties from the SVD of the Jacobian\n"
                  "at the optimum. Prints the status (converged, at-bounds, undetermined) and the\n"
                  "report; writes the curves (field, data, fit, residual) as a CSV with a gnuplot script\n"
                  "and picture. A failed fit (the model does not overlap the data) exits with 3.");
    // Being required, the list has at least one entry when the handler runs, which the uses of
    // o.data[0] depend on.
    c.add_option("DATA", o->data,
                 "measured spectra: BES3T .DSC/.DTA, ESP/WinEPR .par/.spc or two-column text; several are fitted "
                 "together, sharing the varied parameters")
        ->required();
    declare(c, io::fit_model_options(), o->values, "", io::per_file_options());
    declare(c, io::fit_pair_options(), o->values);
    declare(c, io::fit_own_options(), o->values);
    declare(c, io::fit_time_options(), o->values);
    // The "part" option is left out because this command offers --real and --imag for it, and
    // run_fit sets the entry itself.
    std::vector<io::Option> selection;
    for (const io::Option& opt : io::fit_data_options())
        if (std::string_view(opt.name) != "part")
            selection.push_back(opt);
    declare(c, selection, o->values);
    c.add_flag("--real", o->real, "complex data: fit the real part (the default)");
    c.add_flag("--imag", o->imag, "complex data: fit the imaginary part");
    c.add_option("-o,--output", o->output,
                 "also write the report to this file (format by --format or extension); - for standard output in --format")
        ->type_name("FILE");
    c.add_option("--format", o->format, "report file format: text, csv or json (default: by extension, else text)")->type_name(io::kFormatWords);
    c.add_option("--curve", o->curve, "CSV of field, data, fit, residual (default: NAME.fit.csv after -o or DATA; none)")
        ->type_name("FILE");
    c.add_option("--picture", o->picture, "picture of the curves: svg, png or none")->type_name(io::kPictureWords)->capture_default_str();
    return [o](const Libraries& libraries) { run_fit(*o, libraries); };
}

}  // namespace cli

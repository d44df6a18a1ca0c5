// The map command: a look at a field x time data set of transient EPR.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>

#include "commands.h"
#include "map_plot.h"
#include "outputs.h"
#include "text.h"
#include "transient_map.h"

namespace cli {
namespace {

// Holds the command line as text plus an io::MapRequest. The picture and unit words stay strings
// until run_map parses them, and run_map writes the parsed unit back into request, which is why it
// takes the options by non-const reference.
struct MapOptions {
    std::string data;
    std::string output;
    io::MapRequest request;
    std::string picture{"svg"};
    std::string unit{"G"};
    // imag alone decides which part is read. real serves to reject the pair --real --imag, and
    // with neither flag the real part is used.
    bool real = false, imag = false;
};

// "dir/map.csv" -> "dir/map"; the tables of a map share that stem.
std::string without_csv(const std::string& path) {
    // The size test comes first so that path.size() - 4 cannot wrap round on a short name. It is
    // strict, so a path that is just ".csv" is kept whole rather than becoming an empty stem. The
    // match is case-sensitive: "map.CSV" is returned unchanged.
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".csv") == 0 ? path.substr(0, path.size() - 4) : path;
}

// run_map uses this name for the map when --output is absent, and as the source of the stem when
// the output has no file name to borrow. The directory of the data is meant to drop out, so that
// results land in the working directory.
std::string default_output(const std::string& data) {
    return io::base_of(io::stem_of(data)) + ".map.csv";
}

// A field of the map (gauss) as written in `unit`: "3400G", "340mT".
std::string field_label(double field, io::FieldUnit unit) {
    return io::format_short(io::in_unit(field, unit)) + unit.name;
}

// Takes the axis by value and converts the copy, so the map keeps its fields in gauss for the
// writers that run afterwards.
std::vector<double> in_unit(std::vector<double> gauss, io::FieldUnit unit) {
    for (double& b : gauss)
        b = io::in_unit(b, unit);
    return gauss;
}
std::string ns_label(double time) { return io::format_short(time) + "ns"; }

// One curve per column after the first, against the first.
io::Plot curves_plot(const std::string& title, const std::string& xlabel, const std::string& ylabel, int columns,
                 const std::string& x) {
    // columns counts the axis too, so callers pass the number of curves plus one. x is a gnuplot
    // expression for the abscissa: two traces with "($1/1000)" give "for [c=2:3] data using
    // ($1/1000):c".
    io::Plot p;
    p.title = title;
    p.xlabel = xlabel;
    p.ylabel = ylabel;
    // Curve titles come from column names such as trace_3400G, and noenhanced stops gnuplot from
    // turning the underscore into a subscript. With xfix the x axis ends at the data instead of at
    // the next tic.
    p.settings = "set key top right noenhanced\nset xzeroaxis lt -1\nset autoscale xfix\n";
    p.plot = "for [c=2:" + std::to_string(columns) + "] data using " + x + ":c with lines lw 1.5";
    return p;
}

// A table of an axis and columns of values over it.
io::Table columns_table(const std::string& axis_name, const std::vector<double>& axis,
                        const std::vector<std::string>& names, const std::vector<std::vector<double>>& columns) {
    // Turns column vectors into rows. Each vector in columns must hold at least axis.size()
    // values, since c[r] is not bounds-checked, and names must list the columns in the same order.
    io::Table t;
    t.columns.push_back(axis_name);
    t.columns.insert(t.columns.end(), names.begin(), names.end());
    for (std::size_t r = 0; r < axis.size(); ++r) {
        std::vector<io::Cell> row{io::cell(axis[r])};
        for (const std::vector<double>& c : columns)
            row.push_back(io::cell(c[r]));
        t.rows.push_back(std::move(row));
    }
    return t;
}

// The header is taken by value, as in the other two writers, so the line added here appears with
// this table and does not carry over into the tables written after it.
void write_traces(const engine::TransientMap& map, const io::MapLooks& looks, const std::string& asked,
                  const std::string& path, io::Header header, io::Outputs& outputs) {
    std::vector<std::string> names;
    std::string chosen;
    for (const double field : looks.trace_fields) {
        names.push_back("trace_" + field_label(field, header.unit));
        // Builds the list for the header, with a comma before each entry but the first: two fields
        // give "3400 G, 3520 G". These are the fields found in the data, while asked keeps the
        // text of the request.
        chosen += (chosen.empty() ? "" : ", ") + io::format_short(io::in_unit(field, header.unit)) + " " +
                  header.unit.name;
    }
    header.add("traces", chosen + " (the fields of the data nearest " + asked + ")", "traces");
    // The table keeps time in ns. The division by 1000 happens in the plot alone, so 1500 ns is
    // drawn at 1.5 on the microsecond axis.
    outputs.write_plotted(path, columns_table("time_ns", map.time, names, looks.traces),
                          curves_plot("Time traces", "time t / {/Symbol m}s", "intensity / arb. units",
                                      static_cast<int>(names.size()) + 1, "($1/1000)"),
                          header);
}

// Writes one column per entry of looks.spectrum_times, which must run parallel to looks.spectra.
void write_spectra(const engine::TransientMap& map, const io::MapLooks& looks, const std::string& asked,
                   const std::string& path, io::Header header, io::Outputs& outputs) {
    std::vector<std::string> names;
    for (const double time : looks.spectrum_times)
        names.push_back("spectrum_" + ns_label(time));
    // A window of exactly zero means a single slice and no averaging, so the header words the two
    // cases differently.
    header.add("spectra", asked + (looks.window == 0.0 ? ", each the nearest slice"
                                                      : ", each the mean over " + io::format_short(looks.window) + " ns"),
               "spectra");
    // The field column is converted before it is written, so the plot uses column 1 as it stands,
    // unlike the time plots, which scale it.
    outputs.write_plotted(path, columns_table(io::with_unit("field", header.unit), in_unit(map.field, header.unit), names,
                                              looks.spectra),
                          curves_plot("Spectra", io::field_axis("magnetic field", header.unit), "intensity / arb. units",
                                      static_cast<int>(names.size()) + 1, "1"),
                          header);
}

// Writes three tables: singular values, spectral components and temporal components. Their
// suffixes must match those that run_map declares for --svd.
void write_components(const engine::TransientMap& map, const engine::MapComponents& c, const std::string& stem,
                      io::Header header, io::Outputs& outputs) {
    // K is counted from the components returned, not taken from the --svd request, so column names
    // and plot ranges fit the data at hand.
    const int K = static_cast<int>(c.spectral.size());
    header.add_number("components", K, "", "components");
    double total = 0.0;
    // The sum runs over all the singular values held, not just the first K. Values 3 and 1 give a
    // total of 10 and variance fractions 0.9 and 0.1.
    for (const double s : c.singular)
        total += s * s;
    io::Table values{{"component", "singular_value", "variance_fraction"}, {}};
    // Components are numbered from 1. When all the singular values are zero the fraction is
    // written as 0, which avoids dividing zero by zero.
    for (std::size_t j = 0; j < c.singular.size(); ++j)
        values.rows.push_back({io::cell(static_cast<long>(j + 1)), io::cell(c.singular[j]),
                               io::cell(total > 0.0 ? c.singular[j] * c.singular[j] / total : 0.0)});
    io::Plot sv = curves_plot("Singular values", "component", "singular value", 2, "1");
    sv.settings += "set logscale y\n";
    // Replaces the curve loop of curves_plot but keeps its settings. The variance fraction in
    // column 3 goes to the CSV and is not drawn.
    sv.plot = "data using 1:2 with linespoints pt 7 ps 0.6 lw 1.5";
    outputs.write_plotted(stem + ".svd.csv", values, sv, header);
    std::vector<std::string> names;
    for (int j = 1; j <= K; ++j)
        names.push_back("component_" + std::to_string(j));
    outputs.write_plotted(stem + ".svd.spectral.csv",
                          columns_table(io::with_unit("field", header.unit), in_unit(map.field, header.unit), names,
                                        c.spectral),
                          curves_plot("Spectral components (unit norm)", io::field_axis("magnetic field", header.unit),
                                      "component", K + 1, "1"),
                          header);
    // These columns carry the weight of the singular values, whereas the spectral ones have unit
    // norm, so the two tables are not on the same scale.
    outputs.write_plotted(stem + ".svd.temporal.csv", columns_table("time_ns", map.time, names, c.temporal),
                          curves_plot("Temporal components (times their singular values)", "time t / {/Symbol m}s",
                                      "amplitude / arb. units", K + 1, "($1/1000)"),
                          header);
}

// Works in a fixed order: check the options, declare the outputs, read the data, compute, write,
// commit. An exception on the way leaves before commit is reached.
void run_map(MapOptions& o) {
    // Check every option before reading or writing anything.
    if (o.real && o.imag)
        throw engine::InputError("--real and --imag: choose one part");
    const io::Picture picture = io::parse_picture(o.picture, "--picture");
    // The unit has to be in the request before check_request and look_at receive it, because bare
    // --traces fields are read in that unit.
    o.request.unit = io::parse_field_unit(o.unit, "--unit");
    io::check_request(o.request);
    const std::string output = o.output.empty() ? default_output(o.data) : o.output;
    // The side tables need a real file stem. "out/a.csv" gives "out/a" and so "out/a.traces.csv".
    // An output that is written directly has no such name, so the stem then comes from the default
    // name and ends in ".map".
    const std::string stem = without_csv(io::writes_directly(output) ? default_output(o.data) : output);
    io::Outputs outputs;
    // The input and each table of the run are declared before any data is read. The names and
    // suffixes here must stay the same as those passed to the write functions below.
    outputs.input(o.data);
    outputs.plotted(output, "--output", picture);
    if (!o.request.traces.empty())
        outputs.plotted(stem + ".traces.csv", "--output", picture);
    if (!o.request.spectra.empty())
        outputs.plotted(stem + ".spectra.csv", "--output", picture);
    if (o.request.svd != 0)
        for (const char* part : {".svd.csv", ".svd.spectral.csv", ".svd.temporal.csv"})
            outputs.plotted(stem + part, "--output", picture);

    const io::Dataset data = io::read_dataset(o.data);
    engine::TransientMap map = io::transient_map(data, o.imag ? "imag" : "real");
    // This is where the pre-trigger choice in the request first meets the map. The map's values
    // are written out further down, so this call has to come before those writes.
    const io::MapLooks looks = io::look_at(map, o.request);

    io::Header header{"map", {}, o.request.unit};
    header.add("data", data.source + " (" + data.format + "), " + (o.imag ? "imag" : "real") + " part", "data");
    // front and back need at least one field and one time in the map. The ends are reported in the
    // order of the axis.
    header.add("fields", std::to_string(map.field.size()) + " from " +
                             io::format_short(io::in_unit(map.field.front(), header.unit)) + " to " +
                             io::format_short(io::in_unit(map.field.back(), header.unit)) + " " + header.unit.name,
               "fields");
    header.add("times", std::to_string(map.time.size()) + " from " + io::format_short(map.time.front()) + " to " +
                            io::format_short(map.time.back()) + " ns", "times");
    // NaN marks a frequency the data did not supply. The header then says "unknown", and the title
    // below leaves the frequency out.
    header.add("frequency", std::isnan(map.frequency_mhz) ? "unknown" : io::format_short(map.frequency_mhz) + " MHz",
               "frequency");
    header.add("pretrigger", looks.pretrigger, "pretrigger");

    // The title gives GHz where the header gives MHz: 9500 MHz becomes "9.5 GHz".
    const std::string title = io::base_of(o.data) + (std::isnan(map.frequency_mhz) ? "" : ", " +
                              io::format_short(map.frequency_mhz / 1e3) + " GHz") + ", pre-trigger " + looks.pretrigger;
    outputs.write_plotted(output, [&](std::ostream& out) { write_long_form(out, header, map.field, map.time, map.values, "intensity"); },
                          map_plot(map.field, map.time, map.values, title, "intensity (blue emission, red absorption)", header.unit), header);
    // Each optional table is written when look_at returned something for it. The header is passed
    // as a copy, so these calls do not affect one another.
    if (!looks.traces.empty())
        write_traces(map, looks, o.request.traces, stem + ".traces.csv", header, outputs);
    if (!looks.spectra.empty())
        write_spectra(map, looks, o.request.spectra, stem + ".spectra.csv", header, outputs);
    if (!looks.components.spectral.empty())
        write_components(map, looks.components, stem, header, outputs);
    outputs.commit(std::to_string(map.field.size()) + " fields x " + std::to_string(map.time.size()) + " times");
}

}  // namespace

// The parser stores into the fields of *o by reference after this function has returned. The
// returned handler holds a shared_ptr to the struct, which keeps those references valid until the
// command runs.
Handler define_map(CLI::App& c) {
    auto o = std::make_shared<MapOptions>();
    c.description("Map: a field x time data set of transient EPR as a colour map (field against time,\n"
                  "absorption red, emission blue, white at zero), after subtracting each field's\n"
                  "pre-trigger mean; with time traces at chosen fields, spectra at chosen times and the\n"
                  "singular value decomposition. Every table is a CSV with its inputs in the header, drawn\n"
                  "by gnuplot.");
    c.add_option("DATA", o->data, "field x time data: BES3T .DSC/.DTA (either axis order) or '%'-header text")
        ->required();
    c.add_option("-o,--output", o->output,
                 "the corrected map in long form, field_G,time_ns,intensity (field_mT with --unit mT; default: NAME.map.csv after DATA);"
                 " the other tables take its name: NAME.traces.csv, NAME.spectra.csv, NAME.svd*.csv")
        ->type_name("FILE");
    c.add_option("--pretrigger", o->request.pretrigger,
                 "subtract each field's mean over these times: auto (the times before zero), none, or FROM:TO "
                 "(e.g. 0:1.4us); default auto when there are times before zero, else none")
        ->type_name("auto|none|FROM:TO");
    c.add_option("--traces", o->request.traces, "time traces at these fields (the nearest of the data), e.g. 3400G,3520G")
        ->type_name("FIELDS");
    c.add_option("--spectra", o->request.spectra, "spectra at these times, e.g. 500ns,1.5us, each averaged over --window")
        ->type_name("TIMES");
    c.add_option("--window", o->request.window, "time window of each of --spectra, ns (or 200ns, 0.5us); 0: the nearest slice")
        ->capture_default_str();
    c.add_option("--svd", o->request.svd, "the singular values and the first K spectral and temporal components")
        ->type_name("K");
    c.add_flag("--real", o->real, "complex data: the real part (the default)");
    c.add_flag("--imag", o->imag, "complex data: the imaginary part");
    c.add_option("--unit", o->unit, "unit of the fields written and of bare --traces fields: G or mT")
        ->capture_default_str();
    c.add_option("--picture", o->picture, "pictures: svg, png or none")->type_name(io::kPictureWords)->capture_default_str();
    // The library argument is ignored: this command works on measured data and loads no
    // calculation library.
    return [o](const Libraries&) { run_map(*o); };
}

}  // namespace cli

// The powder command: the powder spectrum of a triplet.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>

#ifdef _WIN32
#include <io.h>
// The Windows C runtime has the function under an underscored name and lacks the POSIX constant.
// These two macros let Progress be written once for both platforms.
#define isatty _isatty
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

#include "commands.h"
#include "error.h"
#include "library.h"
#include "output.h"
#include "plot.h"
#include "powder.h"
#include "triplet_options.h"

namespace host {

namespace {

// Option text with its defaults, parsed by run_powder. The output has a file name as its default
// because the plot script needs a file to read.
struct PowderOptions {
    TripletOptions triplet;
    std::string orientations{"10000"};
    std::string mode{"perpendicular"};
    std::string shape{"gaussian"};
    std::string width{"20"};
    std::string harmonic{"0"};
    std::string points{"2001"};
    std::string threads{"0"};
    std::string output{"powder.csv"};
    std::string picture{"svg"};
};

// Numbers are read as floating point and then checked, so 2e3 can stand for 2000 while 2.5 is
// refused. NaN fails the floor comparison and infinity fails a bound, so the final cast sees a
// whole number between lo and hi.
long parse_count(const std::string& text, const char* option, long lo, long hi) {
    const double v = parse_number(text, option);
    if (v != std::floor(v) || v < static_cast<double>(lo) || v > static_cast<double>(hi))
        throw HostError(std::string(option) + ": '" + text + "' must be a whole number from " +
                        std::to_string(lo) + " to " + std::to_string(hi));
    return static_cast<long>(v);
}

// A bar on standard error, redrawn when the percentage changes; only on a terminal.
class Progress {
public:
    Progress() : on_(isatty(STDERR_FILENO) == 1) {}
    // The total must not be zero, as it is a divisor. The percentage depends on the arguments
    // alone and is computed outside the lock; comparing it with shown_ and drawing happen inside,
    // so that calls from several threads do not mix their output.
    void operator()(long done, long total) {
        if (!on_)
            return;
        const int percent = static_cast<int>(100 * done / total);
        std::lock_guard<std::mutex> lock(mutex_);
        if (percent == shown_)
            return;
        shown_ = percent;
        // The bar is 40 characters wide. At 50 percent the precision cuts the string of hashes to
        // 20 and the padded empty string adds 20 blanks, so the closing bracket stays in place.
        // The leading carriage return overwrites the previous bar.
        const int bar = percent * 40 / 100;
        std::fprintf(stderr, "\rpowder [%.*s%*s] %3d%%", bar, "########################################",
                     40 - bar, "", percent);
        std::fflush(stderr);
    }
    // Wipes the bar so that later messages start on an empty line. The 60 blanks cover the 54
    // characters a full bar takes. If nothing was drawn, nothing is wiped.
    ~Progress() {
        if (on_ && shown_ >= 0)
            std::fprintf(stderr, "\r%60s\r", "");
    }

private:
    bool on_;
    // No percentage equals -1, so even the first 0 percent is drawn, and the destructor can tell
    // whether there is a bar to remove.
    int shown_ = -1;
    std::mutex mutex_;
};

// All options are checked before the library is loaded and the long computation begins. Afterwards
// the CSV is written first and the plot made from it.
void run_powder(const PowderOptions& o) {
    PowderInput in{};
    in.triplet = parse_triplet(o.triplet);
    // The 1.0 is provisional. The powder default depends on the field window, which is known only
    // once this call has parsed it, so it is set further down.
    in.sweep = parse_sweep(o.triplet, 1.0);
    // Three is the least that can form a triangle. The count is a target: the grid decides the
    // actual number, which comes back in result.orientations.
    in.orientations = parse_count(o.orientations, "--orientations", 3, 1000000);
    if (o.mode == "perpendicular")
        in.mode = Mode::perpendicular;
    else if (o.mode == "parallel")
        in.mode = Mode::parallel;
    else
        throw HostError("--mode: '" + o.mode + "' is not a mode; use perpendicular or parallel");
    if (o.shape == "gaussian")
        in.shape = Shape::gaussian;
    else if (o.shape == "lorentzian")
        in.shape = Shape::lorentzian;
    else
        throw HostError("--shape: '" + o.shape + "' is not a line shape; use gaussian or lorentzian");
    in.width = parse_field(o.width, "--width");
    // The negated comparison also refuses NaN.
    if (!(in.width > 0.0))
        throw HostError("--width: the line width must be positive, not '" + o.width + "'");
    // Replaces the provisional resolution unless the user gave one. By the rule in the help text,
    // the default window of 5000 G gives 5000/341, about 14.7 G.
    if (o.triplet.resolution.empty())
        in.sweep.resolution = default_powder_resolution(in.sweep.bmin, in.sweep.bmax);
    in.harmonic = static_cast<int>(parse_count(o.harmonic, "--harmonic", 0, 1));
    // At least two points are needed to span the window from end to end.
    in.points = parse_count(o.points, "--points", 2, 100001);
    in.threads = parse_threads(o.threads, "--threads");
    const Picture picture = parse_picture(o.picture, "--picture");
    // Standard output is refused because the gnuplot script reads the data by file name and is
    // placed next to that file.
    if (o.output.empty() || o.output == "-")
        throw HostError("--output: the spectrum goes to a file; name one, e.g. powder.csv");

    const quorlane_fn quorlane = load_quorlane();
    PowderResult result;
    {
        // The inner block ends the life of the progress bar, so it is erased before the closing
        // message. If the computation throws, unwinding erases it as well.
        Progress progress;
        result = powder_spectrum(quorlane, in, [&](long done, long total) { progress(done, total); });
    }

    Header header{"powder", {}};
    describe(header, in.triplet, in.sweep);
    // Reports the number of vertices actually used, which can differ from the number requested.
    header.inputs.push_back({"orientations", std::to_string(result.orientations) +
                                                 " (vertices of a triangular grid over the octant, " +
                                                 std::to_string(result.triangles) + " triangles, each interpolated at " +
                                                 std::to_string(kSubdivision * kSubdivision) + " points)"});
    header.inputs.push_back({"level pairs", "1-2, 2-3, 1-3"});
    header.inputs.push_back({"mode", o.mode});
    header.inputs.push_back({"line", o.shape + ", full width at half maximum " + format_number(in.width) + " G"});
    header.inputs.push_back({"harmonic", std::to_string(in.harmonic)});
    header.inputs.push_back({"points", std::to_string(in.points)});
    header.inputs.push_back({"resonances", std::to_string(result.resonances) + " at the vertices"});

    const char* column = in.harmonic == 0 ? "absorption" : "first_derivative";
    Table table{{"field_G", column}, {}};
    for (std::size_t j = 0; j < result.field.size(); ++j)
        table.rows.push_back({cell(result.field[j]), cell(result.spectrum[j])});
    // The CSV has to exist before draw runs, since the script plots from it.
    write_file_atomic(o.output, [&](std::ostream& out) { write_table(out, table, Format::csv, header); });

    Plot plot;
    plot.csv_path = o.output;
    plot.title = "Powder spectrum: " + short_description(in.triplet, in.sweep);
    plot.xlabel = "magnetic field B / G";
    plot.ylabel = in.harmonic == 0 ? "absorption / arb. units" : "first derivative dA/dB / arb. units";
    // The intensity scale is arbitrary, so the empty format drops the numbers from its axis. A
    // derivative runs both above and below zero, so the zero line is drawn for harmonic 1.
    plot.settings = "set key off\nset xrange [" + format_number(in.sweep.bmin) + ":" +
                    format_number(in.sweep.bmax) + "]\nset ytics format ''\n" +
                    (in.harmonic == 1 ? "set xzeroaxis lt -1\n" : "");
    plot.plot = "data using 1:2 with lines lw 1.5 lc rgb '#1f4e9a'";
    const std::string image = draw(plot, header, picture);
    // The image name is empty when draw made no picture, and is then left out of the message. It
    // goes to standard error, like the progress bar.
    std::cerr << "tripletsim: wrote " << o.output << ", " << script_path(o.output)
              << (image.empty() ? "" : ", " + image) << " (" << result.orientations
              << " orientations, " << result.resonances << " resonances)\n";
}

}  // namespace

// The options live in a shared object that the callback also holds, because parsing and the run
// both happen after this function has returned.
void define_powder(CLI::App& c) {
    auto o = std::make_shared<PowderOptions>();
    c.description("Powder spectrum: all three level pairs (1-2, 2-3 and the half-field 1-3) at the\n"
                  "vertices of a triangular grid over the octant, interpolated within each\n"
                  "triangle, weighted by intensity and solid angle, broadened by a line of unit\n"
                  "area. Writes a CSV, a gnuplot script and the picture it draws.\n"
                  "Without options: the naphthalene triplet at 9.5 GHz, 0 to 5000 G.");
    add_triplet_options(c, o->triplet, "field resolution of the resonance search, G (default: window/341, one quorlane call per level pair)");
    c.add_option("--orientations", o->orientations, "field directions of the grid (about; its vertices)")
        ->type_name("N")->capture_default_str();
    c.add_option("--mode", o->mode, "microwave field perpendicular or parallel to the static field")
        ->capture_default_str();
    c.add_option("--shape", o->shape, "line shape: gaussian or lorentzian")->capture_default_str();
    c.add_option("--width", o->width, "line width, full width at half maximum, G (or with suffix: 2mT)")
        ->type_name("B")->capture_default_str();
    c.add_option("--harmonic", o->harmonic, "0: absorption, 1: first derivative")
        ->type_name("0|1")->capture_default_str();
    c.add_option("--points", o->points, "points of the field axis, over the window")
        ->type_name("N")->capture_default_str();
    c.add_option("--threads", o->threads, "threads; 0: all cores (output is the same for any number)")
        ->type_name("N")->capture_default_str();
    c.add_option("-o,--output", o->output, "CSV file; the script and picture go next to it")
        ->type_name("FILE")->capture_default_str();
    c.add_option("--picture", o->picture, "picture: svg, png or none")->capture_default_str();
    c.callback([o] { run_powder(*o); });
}

}  // namespace host

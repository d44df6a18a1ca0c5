// outputs.h: the files one run writes, as one set.
//
// Every command writes through one io::Outputs. It declares each file before
// the long work (so that a bad name fails at once), writes each into a
// temporary beside its target, draws the pictures last (gnuplot reads the
// temporaries), and then renames every member at once: a reader finds the
// whole set of one run, or the whole old set. A set destroyed without
// commit() (an error, an interrupt) changes nothing.
//
// Refused up front, as engine::InputError naming the option (exit 2):
//   - an output that is an input or one of its companions (.DSC/.DTA/.XGF/
//     .YGF, .par/.spc), compared by device and inode and by resolved name;
//   - two outputs of the set that are the same file (a report and a curve
//     CSV, a CSV and the script or picture beside another);
//   - an output that cannot be written.
// Standard output ("-", "/dev/stdout", or "" where a command says so) and
// devices are written directly and take part in none of this.
//
// A plotted CSV x.csv brings its gnuplot script x.gp and its picture x.svg or
// x.png (none with Picture::none, or where gnuplot is missing). A picture of
// the other kind, or one this run does not draw, left beside x.csv by an
// earlier run is removed at commit, so that no stale picture stands beside
// new data.
//
// Use:
//     io::Outputs out;
//     out.input(data_path);                        // before the outputs
//     out.file(report_path, "--output");
//     out.plotted(curve_path, "--curve", picture);
//     ... the long work ...
//     out.write(report_path, write_report);
//     out.write_plotted(curve_path, write_csv, plot, header);
//     out.commit("12 resonances");  // "tripletsim: wrote r.txt, c.csv, c.gp, c.svg (12 resonances)"
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "table.h"
#include "units.h"

namespace io {

enum class Picture { svg, png, none };

// Reads "svg", "png" or "none"; throws engine::InputError otherwise.
Picture parse_picture(const std::string& text, const char* option);
// The words parse_picture takes, as a type name for the help (and the completion).
inline constexpr const char* kPictureWords = "svg|png|none";

// What gnuplot draws from a CSV.
struct Plot {
    std::string title;
    std::string xlabel;    // with unit, e.g. "magnetic field B / G"
    std::string ylabel;
    std::string settings;  // further gnuplot commands before the plot (ranges, styles)
    std::string plot;      // the plot command after "plot "; `data` names the CSV
};

// s as a gnuplot string: single-quoted, its quotes doubled.
std::string gnuplot_string(const std::string& s);

// An axis of fields: "magnetic field B / mT".
std::string field_axis(const std::string& what, FieldUnit unit);
// A gnuplot range of fields given in gauss, in the unit: "[0:500]".
std::string field_range(double lo_gauss, double hi_gauss, FieldUnit unit);

// The script's file name for a CSV: "dir/powder.csv" -> "dir/powder.gp".
std::string script_path(const std::string& csv_path);

// "runs/a.csv" -> "a.csv"
std::string base_of(const std::string& path);
// "runs/a.csv" -> "runs/a": the path without its extension. A dot that
// begins the file's name begins no extension: ".csv" stays.
std::string stem_of(const std::string& path);

class Outputs {
public:
    explicit Outputs(std::ostream& note);  // where the set says what it wrote or removed
    Outputs();                             // notes on standard error
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;
    ~Outputs();

    // A file the run reads, with its companions (dataset_files in
    // measured.h); declare inputs first.
    void input(const std::string& path);

    // Declares a file (option names it in messages). "" and "-" are
    // standard output.
    void file(const std::string& path, const char* option);
    // Declares a CSV with its script and picture beside it (the CSV alone
    // when it goes to standard output or a device).
    void plotted(const std::string& csv_path, const char* option, Picture picture);

    // Writes a declared file now: into its temporary, or straight to
    // standard output.
    void write(const std::string& path, const std::function<void(std::ostream&)>& write);
    // Writes a declared plotted CSV through write_csv and its script (header
    // as comments); its picture is drawn at commit.
    void write_plotted(const std::string& csv_path, const std::function<void(std::ostream&)>& write_csv,
                       const Plot& plot, const Header& header);
    // The same for a table, written as CSV after the header.
    void write_plotted(const std::string& csv_path, const Table& table, const Plot& plot, const Header& header);

    // Draws the pictures, removes stale ones, renames every member. A set with
    // a plotted CSV then says in one line what it wrote, with summary in
    // brackets when it is not empty.
    void commit(const std::string& summary = "");

private:
    struct Member;
    Member& declared(const std::string& path);
    void claim(const std::string& path, const std::string& what, const char* option);
    void draw(Member& m);
    bool kept(const Member& m, const std::string& path) const;

    std::ostream& note_;
    std::vector<std::pair<std::string, std::string>> inputs_;  // file, the input it belongs to
    std::vector<Member> members_;
    std::vector<std::pair<std::string, std::string>> claimed_;  // path, what it is (for messages)
    std::unique_ptr<OutputSet> set_;
};

}  // namespace io

// outputs.cpp: one run's files, declared, written to temporaries, drawn and
// renamed together.
#include "outputs.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "measured.h"
#include "model.h"
#include "text.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace io {
namespace {

// Walks PATH entry by entry and stops at the first directory with an executable gnuplot. An empty
// entry means the current directory, so it is tested as ./gnuplot.
bool gnuplot_on_path() {
#ifndef _WIN32
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    for (const std::string& dir : split(path, ':'))
        if (access(((dir.empty() ? std::string(".") : dir) + "/gnuplot").c_str(), X_OK) == 0)
            return true;
    return false;
#else
    // Windows has no access() test here, so gnuplot itself is run; an exit status of 0 counts as
    // found.
    return run_program({"gnuplot", "--version"}, ".") == 0;
#endif
}

// The header as an XML comment after the XML declaration, so that the
// picture too records how it was made.
void add_svg_header(const std::string& path, const Header& header) {
    std::string svg;
    {
        // The inner block closes the input stream before the same path is opened again with trunc
        // below.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        svg = all.str();
    }
    std::ostringstream lines;
    write_comment_header(lines, header, "  ");
    std::string comment = lines.str();
    // The search starts again from the front after each replacement, because one pass can leave a
    // new pair: "---" becomes "- --", then "- - -".
    for (std::size_t at; (at = comment.find("--")) != std::string::npos;)
        comment.replace(at, 2, "- -");  // "--" may not appear inside an XML comment
    // Finds the last "?>" before the <svg element and inserts on the line after it, since an XML
    // declaration must stay first in the file. Without a declaration the comment goes to the very
    // top.
    const std::size_t decl = svg.rfind("?>", svg.find("<svg"));
    const std::size_t at = decl == std::string::npos ? 0 : svg.find('\n', decl) + 1;
    svg.insert(at, "<!--\n" + comment + "-->\n");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << svg;
}

void write_script(std::ostream& out, const Plot& plot, const Header& header, Picture picture,
                  const std::string& csv_path, const std::string& gp, const std::string& image_name) {
    write_comment_header(out, header);
    out << "# Draws " << image_name << " from " << base_of(csv_path) << "; run it again with `gnuplot "
        << base_of(gp) << "`.\n";
    // outfile and data get these values only if not yet defined. draw() defines both with -e to
    // point at temporaries, while a later run by hand falls back to the plain names beside the
    // script.
    out << "if (!exists(\"outfile\")) outfile = " << gnuplot_string(image_name) << '\n';
    // Picture::none takes the SVG branch too, so the script can still draw a picture when run by
    // hand.
    if (picture == Picture::png)
        out << "set terminal pngcairo size 1000,640 enhanced font 'sans,12' background rgb 'white'\n";
    else
        out << "set terminal svg size 1000,640 dynamic enhanced font 'sans,14' background rgb 'white'\n";
    // The '#' lines of the CSV's header are skipped, and the first row after them gives the curve
    // titles. The title is noenhanced so that characters such as '_' or '^' print as they are.
    out << "set output outfile\n"
        << "if (!exists(\"data\")) data = " << gnuplot_string(base_of(csv_path)) << '\n'
        << "set datafile separator ','\n"
        << "set datafile commentschars '#'\n"
        << "set key autotitle columnheader\n"
        << "set title " << gnuplot_string(plot.title) << " noenhanced\n"
        << "set xlabel " << gnuplot_string(plot.xlabel) << '\n'
        << "set ylabel " << gnuplot_string(plot.ylabel) << '\n'
        << "set grid lc rgb '#dddddd'\n"
        << plot.settings;
    // The settings may end without a newline; the plot command must still begin on its own line.
    if (!plot.settings.empty() && plot.settings.back() != '\n')
        out << '\n';
    out << "plot " << plot.plot << '\n';
}

}  // namespace

std::string base_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only a dot inside the file's name, past its first character, starts an extension: "out.d/run"
// and "out/.csv" come back unchanged, and "run.1.csv" gives "run.1".
std::string stem_of(const std::string& path) {
    const std::size_t name = path.size() - base_of(path).size();  // where the file's name begins
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos || dot <= name ? path : path.substr(0, dot);
}

// Inside single quotes gnuplot takes backslashes literally, so only the quote itself needs
// doubling: it's becomes 'it''s'.
std::string gnuplot_string(const std::string& s) {
    std::string out = "'";
    for (const char c : s)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

Picture parse_picture(const std::string& text, const char* option) {
    return parse_choice<Picture>(text, option, "a picture type",
                                 {{"svg", Picture::svg}, {"png", Picture::png}, {"none", Picture::none}});
}

std::string field_axis(const std::string& what, FieldUnit unit) { return what + " B / " + unit.name; }

std::string field_range(double lo_gauss, double hi_gauss, FieldUnit unit) {
    return "[" + format_short(in_unit(lo_gauss, unit)) + ":" + format_short(in_unit(hi_gauss, unit)) + "]";
}

// CSVs that differ only in extension, such as run.csv and run.txt, share run.gp; claim() refuses
// the second one.
std::string script_path(const std::string& csv_path) { return stem_of(csv_path) + ".gp"; }

// One declared output. file() and plotted() fill it in, write() and draw() set its flags, and
// commit() reads them. An empty image means no picture was asked for or the output is direct.
struct Outputs::Member {
    std::string path;
    const char* option;
    bool direct;       // standard output or a device: written at once, no script, no picture
    bool plotted;
    Picture picture;
    std::string script, image;  // of a plotted CSV
    Header header;              // for the picture's comment
    bool written = false, drawn = false;
};

Outputs::Outputs(std::ostream& note) : note_(note), set_(std::make_unique<OutputSet>(note)) {}
Outputs::Outputs() : Outputs(std::cerr) {}
Outputs::~Outputs() = default;

// Pairs each file the data set may read with the path the user gave, so that claim() can name
// both. Call it before file() and plotted(), which check only against inputs known by then.
void Outputs::input(const std::string& path) {
    for (const std::string& f : dataset_files(path))
        inputs_.emplace_back(f, path);
}

// Refuses path (what it is, for messages) where it cannot be written, is an
// input, or is already an output of the set.
void Outputs::claim(const std::string& path, const std::string& what, const char* option) {
    try {
        check_writable(path);
    } catch (const FileError& e) {
        throw engine::InputError(std::string(option) + ": " + e.what());
    }
    for (const auto& [file, input] : inputs_)
        if (same_file(path, file))
            throw engine::InputError(std::string(option) + ": " + path + " would overwrite " +
                                     (file == input ? "the input " + input : file + ", read with the input " + input) +
                                     "; name another file");
    for (const auto& [file, other] : claimed_)
        if (same_file(path, file))
            throw engine::InputError(std::string(option) + ": " + path + " would also be written as " + other +
                                     "; name another file");
    // Recorded only after the checks pass; the phrase in what becomes the "also be written as"
    // part of a later clash message.
    claimed_.emplace_back(path, what);
}

void Outputs::file(const std::string& path, const char* option) {
    const std::string target = path.empty() ? "-" : path;
    // Direct targets are not claimed, so several outputs may go to standard output.
    const bool direct = writes_directly(target);
    if (!direct)
        claim(target, std::string(option) + " " + target, option);
    members_.push_back({target, option, direct, false, Picture::none, "", "", {}});
}

void Outputs::plotted(const std::string& csv_path, const char* option, Picture picture) {
    file(csv_path, option);
    // This reference stays valid below because claim() adds to claimed_, not to members_.
    Member& m = members_.back();
    m.plotted = true;
    if (m.direct)
        return;
    m.picture = picture;
    m.script = script_path(m.path);
    claim(m.script, m.script + ", the script of " + option + " " + m.path, option);
    if (picture != Picture::none) {
        m.image = stem_of(m.path) + (picture == Picture::png ? ".png" : ".svg");
        claim(m.image, m.image + ", the picture of " + option + " " + m.path, option);
    }
}

// Matches the text of the path exactly, so write() needs the spelling given at declaration:
// "./a.csv" does not find "a.csv". A miss is a mistake in the calling code, hence logic_error.
Outputs::Member& Outputs::declared(const std::string& path) {
    const std::string target = path.empty() ? "-" : path;
    for (Member& m : members_)
        if (m.path == target)
            return m;
    throw std::logic_error("output not declared: " + target);
}

void Outputs::write(const std::string& path, const std::function<void(std::ostream&)>& write) {
    Member& m = declared(path);
    if (m.direct)
        write_file(m.path, write);
    else
        set_->add(m.path, write);
    // Set last, so a writer that throws leaves the member unwritten.
    m.written = true;
}

void Outputs::write_plotted(const std::string& csv_path, const std::function<void(std::ostream&)>& write_csv,
                            const Plot& plot, const Header& header) {
    Member& m = declared(csv_path);
    this->write(csv_path, write_csv);
    if (m.direct)
        return;
    // Built afresh because m.image is empty for Picture::none, yet the script still needs an
    // output name.
    const std::string image_name = base_of(stem_of(m.path) + (m.picture == Picture::png ? ".png" : ".svg"));
    set_->add(m.script, [&](std::ostream& out) {
        write_script(out, plot, header, m.picture, m.path, m.script, image_name);
    });
    // Kept because the picture is drawn later, in commit().
    m.header = header;
}

void Outputs::write_plotted(const std::string& csv_path, const Table& table, const Plot& plot,
                            const Header& header) {
    write_plotted(csv_path, [&](std::ostream& out) { write_table(out, table, Format::csv, header); }, plot, header);
}

// The picture of a plotted CSV, from the temporaries of the CSV and script.
void Outputs::draw(Member& m) {
    if (m.image.empty())
        return;
    // A missing gnuplot is only noted: the CSV and script are still committed, and drawn stays
    // false.
    if (!gnuplot_on_path()) {
        note_ << "tripletsim: gnuplot not found, so no picture; run gnuplot on " << m.script << " to draw "
              << base_of(m.image) << '\n';
        return;
    }
    // The CSV and script do not have their final names yet, so gnuplot reads their temporaries and
    // writes to one as well.
    const std::string drawn = set_->add_external(m.image);
    const std::string define =
        "data=" + gnuplot_string(set_->temporary(m.path)) + "; outfile=" + gnuplot_string(drawn);
    // Throwing here leaves commit() before set_->commit(), so the set is not committed without its
    // picture.
    if (run_program({"gnuplot", "-e", define, set_->temporary(m.script)}, ".") != 0)
        throw engine::InputError("gnuplot failed on " + m.script);
    if (m.picture == Picture::svg)
        add_svg_header(drawn, m.header);
    m.drawn = true;
}

// Whether path, beside m's CSV, is kept at commit: an input, another output
// of the set, or m's picture drawn now.
bool Outputs::kept(const Member& m, const std::string& path) const {
    for (const auto& [file, input] : inputs_)
        if (same_file(path, file))
            return true;
    // m's own picture is claimed from its declaration on, so the claim alone does not keep it:
    // without gnuplot, a run.svg from before is not kept. Another output's claimed file is kept
    // either way.
    for (const auto& [file, what] : claimed_)
        if (same_file(path, file) && (file != m.image || m.drawn))
            return true;
    return false;
}

void Outputs::commit(const std::string& summary) {
    bool announce = false;
    for (Member& m : members_) {
        if (!m.plotted || m.direct || !m.written)
            continue;
        announce = true;
        // Must come before the kept() calls, which read m.drawn.
        draw(m);
        // A picture beside the CSV that this run does not draw is an earlier run's.
        for (const char* ext : {".svg", ".png"})
            if (!kept(m, stem_of(m.path) + ext))
                set_->remove_stale(stem_of(m.path) + ext);
    }
    // Runs after the loop, once every picture is drawn and the stale ones are marked.
    set_->commit();
    if (!announce)
        return;
    // Lists plain files too, once a plotted CSV was written; a picture is named only if drawn, and
    // empty script names are skipped.
    std::string files;
    for (const Member& m : members_)
        if (m.written && !m.direct)
            for (const std::string& f : {m.path, m.script, m.drawn ? m.image : std::string()})
                if (!f.empty())
                    files += (files.empty() ? "" : ", ") + f;
    note_ << "tripletsim: wrote " << files << (summary.empty() ? "" : " (" + summary + ")") << '\n';
}

}  // namespace io

// plot.cpp: writes gnuplot scripts and runs gnuplot on them.
#include "plot.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <ostream>
#include <sstream>

#include "files.h"
#include "text.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace cli {
namespace {

// The script and its CSV sit side by side, so the script names files without their directory:
// "dir/powder.csv" becomes "powder.csv". A path with no slash comes back whole.
std::string base_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Cuts at the last dot only if that dot lies in the file name: "run.d/powder.csv" gives
// "run.d/powder", while "run.d/powder" has its dot before the slash and stays as it is.
std::string stem_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

// Inside single quotes gnuplot leaves backslashes alone, and a quote is written by doubling it, so
// "it's" becomes 'it''s'.
std::string gnuplot_string(const std::string& s) {
    std::string out = "'";
    for (const char c : s)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Searches the PATH entries for an executable without starting it; on Windows a trial run that
// exits with 0 decides instead. An unset PATH counts as not found.
bool gnuplot_on_path() {
#ifndef _WIN32
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    // An empty PATH entry means the current directory, so it is tried as "./gnuplot".
    for (const std::string& dir : io::split(path, ':'))
        if (access(((dir.empty() ? std::string(".") : dir) + "/gnuplot").c_str(), X_OK) == 0)
            return true;
    return false;
#else
    return io::run_program({"gnuplot", "--version"}, ".") == 0;
#endif
}

// The header as an XML comment after the XML declaration, so that the
// picture too records how it was made.
void add_svg_header(const std::string& path, const io::Header& header) {
    std::string svg;
    {
        // The inner scope closes the input before the same path is truncated for writing below.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        svg = all.str();
    }
    std::ostringstream lines;
    io::write_comment_header(lines, header, "  ");
    std::string comment = lines.str();
    // Searching from the start again after each replacement handles longer runs: "---" becomes "-
    // --", then "- - -".
    for (std::size_t at; (at = comment.find("--")) != std::string::npos;)
        comment.replace(at, 2, "- -");  // "--" may not appear inside an XML comment
    // Searching backwards from the root element finds the end of the declaration and ignores any
    // "?>" later in the picture. Without a declaration the comment goes to the very start.
    const std::size_t decl = svg.rfind("?>", svg.find("<svg"));
    const std::size_t at = decl == std::string::npos ? 0 : svg.find('\n', decl) + 1;
    svg.insert(at, "<!--\n" + comment + "-->\n");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << svg;
}

void write_script(std::ostream& out, const Plot& plot, const io::Header& header, Picture picture,
                  const std::string& csv_path, const std::string& gp, const std::string& image_name) {
    io::write_comment_header(out, header);
    out << "# Draws " << image_name << " from " << base_of(csv_path) << "; run it again with `gnuplot "
        << base_of(gp) << "`.\n";
    // Only a default: write_plotted defines outfile and data with -e before the script runs, and a
    // user running the script by hand gets the plain names.
    out << "if (!exists(\"outfile\")) outfile = " << gnuplot_string(image_name) << '\n';
    if (picture == Picture::png)
        out << "set terminal pngcairo size 1000,640 enhanced font 'sans,12' background rgb 'white'\n";
    else
        out << "set terminal svg size 1000,640 dynamic enhanced font 'sans,14' background rgb 'white'\n";
    // The '#' comment setting lets gnuplot skip the header lines of the CSV, and columnheader
    // takes the key's labels from its column names. The plot's own settings come last, so they can
    // override any of these.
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
    // Settings may lack a final newline; without one the plot command would run on from their last
    // line.
    if (!plot.settings.empty() && plot.settings.back() != '\n')
        out << '\n';
    out << "plot " << plot.plot << '\n';
}

}  // namespace

Picture parse_picture(const std::string& text, const char* option) {
    return io::parse_choice<Picture>(text, option, "a picture type",
                                     {{"svg", Picture::svg}, {"png", Picture::png}, {"none", Picture::none}});
}

std::string field_axis(const std::string& what, io::FieldUnit unit) { return what + " B / " + unit.name; }

// Both ends are converted from gauss to the axis unit, so the range matches an axis labelled by
// field_axis with the same unit.
std::string field_range(double lo_gauss, double hi_gauss, io::FieldUnit unit) {
    return "[" + io::format_short(io::in_unit(lo_gauss, unit)) + ":" + io::format_short(io::in_unit(hi_gauss, unit)) +
           "]";
}

std::string script_path(const std::string& csv_path) { return stem_of(csv_path) + ".gp"; }

std::string write_plotted(const std::string& csv_path, const std::function<void(std::ostream&)>& write_csv,
                          const Plot& plot, const io::Header& header, Picture picture) {
    if (io::writes_directly(csv_path)) {
        io::write_file(csv_path, write_csv);
        return {};
    }
    // Script and picture names both derive from the CSV's stem. With Picture::none the image name
    // is still needed, as the script's default output, and ends in ".svg".
    const std::string gp = script_path(csv_path);
    const std::string image = stem_of(csv_path) + (picture == Picture::png ? ".png" : ".svg");
    io::OutputSet set(std::cerr);
    set.add(csv_path, write_csv);
    set.add(gp, [&](std::ostream& out) { write_script(out, plot, header, picture, csv_path, gp, base_of(image)); });
    if (picture == Picture::none) {
        set.commit();
        return {};
    }
    // A missing gnuplot is no error: the CSV and script are still committed, and the old picture
    // is removed because it would no longer match the new data.
    if (!gnuplot_on_path()) {
        std::cerr << "tripletsim: gnuplot not found, so no picture; wrote " << csv_path << " and " << gp
                  << " (run gnuplot on it to draw " << base_of(image) << ")\n";
        set.remove_stale(image);
        set.commit();
        return {};
    }
    // gnuplot draws to the path the set hands out, not to the final name, and reads the CSV and
    // script from their temporary paths, since nothing is committed yet.
    const std::string drawn = set.add_external(image);
    const std::string define =
        "data=" + gnuplot_string(set.temporary(csv_path)) + "; outfile=" + gnuplot_string(drawn);
    // Throwing here leaves before commit, so a failed drawing does not replace the files of an
    // earlier run.
    if (io::run_program({"gnuplot", "-e", define, set.temporary(gp)}, ".") != 0)
        throw engine::InputError("gnuplot failed on " + gp);
    // The header must go in before commit, while the picture is still at its drawn path. A PNG
    // gets no such header.
    if (picture == Picture::svg)
        add_svg_header(drawn, header);
    set.commit();
    return image;
}

void write_plotted_table(const std::string& csv_path, const io::Table& table, const Plot& plot,
                         const io::Header& header, Picture picture, const std::string& summary) {
    const std::string image = write_plotted(
        csv_path, [&](std::ostream& out) { io::write_table(out, table, io::Format::csv, header); }, plot, header,
        picture);
    // An empty image cannot tell direct output from a picture that was not drawn, so the path is
    // tested again; only in the second case are the CSV and script reported.
    if (io::writes_directly(csv_path))
        return;
    std::cerr << "tripletsim: wrote " << csv_path << ", " << script_path(csv_path)
              << (image.empty() ? "" : ", " + image) << " (" << summary << ")\n";
}

}  // namespace cli

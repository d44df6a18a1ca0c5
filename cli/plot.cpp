// plot.cpp: writes gnuplot scripts and runs gnuplot on them.
#include "plot.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <ostream>
#include <sstream>

#include "text.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace cli {
namespace {

std::string dir_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stem_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

std::string gnuplot_string(const std::string& s) {
    std::string out = "'";
    for (const char c : s)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

#ifndef _WIN32
bool gnuplot_on_path() {
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string dirs(path);
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t colon = dirs.find(':', start);
        if (colon == std::string::npos)
            colon = dirs.size();
        const std::string dir = colon > start ? dirs.substr(start, colon - start) : ".";
        if (access((dir + "/gnuplot").c_str(), X_OK) == 0)
            return true;
        start = colon + 1;
    }
    return false;
}

// Runs gnuplot in the script's directory, so that the script's plain file
// names work there as they do when the user runs it by hand. Returns true on
// exit status 0.
bool run_gnuplot(const std::string& dir, const std::string& script, const std::string& outfile) {
    const std::string define = "outfile=" + gnuplot_string(outfile);
    std::cout.flush();
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        execlp("gnuplot", "gnuplot", "-e", define.c_str(), script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#else
bool gnuplot_on_path() { return std::system("gnuplot --version >NUL 2>&1") == 0; }
bool run_gnuplot(const std::string& dir, const std::string& script, const std::string& outfile) {
    const std::string command = "cd /d \"" + dir + "\" && gnuplot -e \"outfile='" + outfile +
                                "'\" \"" + script + "\"";
    return std::system(command.c_str()) == 0;
}
#endif

// The header as an XML comment after the XML declaration, so that the
// picture too records how it was made.
void add_svg_header(const std::string& path, const io::Header& header) {
    std::string svg;
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        svg = all.str();
    }
    std::ostringstream lines;
    io::write_comment_header(lines, header, "  ");
    std::string comment = lines.str();
    for (std::size_t at; (at = comment.find("--")) != std::string::npos;)
        comment.replace(at, 2, "- -");  // "--" may not appear inside an XML comment
    const std::size_t decl = svg.rfind("?>", svg.find("<svg"));
    const std::size_t at = decl == std::string::npos ? 0 : svg.find('\n', decl) + 1;
    svg.insert(at, "<!--\n" + comment + "-->\n");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << svg;
}

}  // namespace

Picture parse_picture(const std::string& text, const char* option) {
    return io::parse_choice<Picture>(text, option, "a picture type",
                                     {{"svg", Picture::svg}, {"png", Picture::png}, {"none", Picture::none}});
}

std::string script_path(const std::string& csv_path) { return stem_of(csv_path) + ".gp"; }

std::string draw(const Plot& plot, const io::Header& header, Picture picture) {
    const std::string gp = script_path(plot.csv_path);
    const char* ext = picture == Picture::png ? ".png" : ".svg";
    const std::string image = stem_of(plot.csv_path) + ext;
    const std::string image_name = base_of(image);

    io::write_file_atomic(gp, [&](std::ostream& out) {
        io::write_comment_header(out, header);
        out << "# Draws " << image_name << " from " << base_of(plot.csv_path)
            << "; run it again with `gnuplot " << base_of(gp) << "`.\n";
        out << "if (!exists(\"outfile\")) outfile = " << gnuplot_string(image_name) << '\n';
        if (picture == Picture::png)
            out << "set terminal pngcairo size 1000,640 enhanced font 'sans,12' background rgb 'white'\n";
        else
            out << "set terminal svg size 1000,640 dynamic enhanced font 'sans,14' background rgb 'white'\n";
        out << "set output outfile\n"
            << "data = " << gnuplot_string(base_of(plot.csv_path)) << '\n'
            << "set datafile separator ','\n"
            << "set datafile commentschars '#'\n"
            << "set key autotitle columnheader\n"
            << "set title " << gnuplot_string(plot.title) << " noenhanced\n"
            << "set xlabel " << gnuplot_string(plot.xlabel) << '\n'
            << "set ylabel " << gnuplot_string(plot.ylabel) << '\n'
            << "set grid lc rgb '#dddddd'\n"
            << plot.settings;
        if (!plot.settings.empty() && plot.settings.back() != '\n')
            out << '\n';
        out << "plot " << plot.plot << '\n';
    });

    if (picture == Picture::none)
        return {};
    if (!gnuplot_on_path()) {
        std::cerr << "tripletsim: gnuplot not found, so no picture; wrote " << plot.csv_path
                  << " and " << gp << " (run gnuplot on it to draw " << image_name << ")\n";
        return {};
    }
    const std::string dir = dir_of(gp);
    const std::string tmp_name = image_name + ".tmp";
    if (!run_gnuplot(dir, base_of(gp), tmp_name)) {
        std::remove((dir + "/" + tmp_name).c_str());
        throw engine::InputError("gnuplot failed on " + gp);
    }
    if (picture == Picture::svg)
        add_svg_header(dir + "/" + tmp_name, header);
#ifdef _WIN32
    std::remove(image.c_str());
#endif
    if (std::rename((dir + "/" + tmp_name).c_str(), image.c_str()) != 0) {
        std::remove((dir + "/" + tmp_name).c_str());
        throw engine::InputError("cannot rename " + dir + "/" + tmp_name + " to " + image);
    }
    return image;
}

}  // namespace cli

// options.cpp: the shared options on the command line.
#include "options.h"

#include "files.h"
#include "loader.h"
#include "text.h"

namespace cli {

using engine::format_number;

engine::Exports Libraries::load() const {
    if (!libdir_.empty())
        return loader::load(needs_, {libdir_});
    return loader::load(needs_, loader::default_dirs(), "; use --libdir DIR");
}

void declare(CLI::App& c, const std::vector<io::Option>& options, io::Values& values, const std::string& whose) {
    for (const io::Option& o : options) {
        const std::string name = o.name;
        CLI::Option* option = c.add_option_function<std::vector<std::string>>(
            "--" + name, [&values, name](const std::vector<std::string>& words) {
                values[name] = io::join_commas(words);
            },
            whose + o.help);
        option->type_name(o.type_name)->expected(1, name == "g" ? 3 : 1);
        if (*o.default_text)
            option->default_str(o.default_text);
    }
}

std::string short_description(const engine::Triplet& t, const engine::Sweep& s) {
    const std::string g = t.g.x == t.g.y && t.g.y == t.g.z
                              ? "g = " + format_number(t.g.z)
                              : "g = (" + format_number(t.g.x) + ", " + format_number(t.g.y) + ", " +
                                    format_number(t.g.z) + ")";
    return g + ", D = " + format_number(t.D) + " cm^-1, E = " + format_number(t.E) + " cm^-1, " +
           format_number(s.freq) + " MHz";
}

void describe(io::Header& h, const engine::Triplet& t, const engine::Sweep& s) {
    h.add_numbers("g (x y z)", format_number(t.g.x) + " " + format_number(t.g.y) + " " + format_number(t.g.z),
                  {t.g.x, t.g.y, t.g.z}, "g");
    h.add_number("D", t.D, "cm^-1", "D_cm-1");
    h.add_number("E", t.E, "cm^-1", "E_cm-1");
    h.add_number("frequency", s.freq, "MHz", "frequency_MHz");
    h.add_numbers("field window", format_number(s.bmin) + " to " + format_number(s.bmax) + " G",
                  {s.bmin, s.bmax}, "field_window_G");
    h.add_number("resolution", s.resolution, "G", "resolution_G");
}

void check_output(const std::string& path, const char* option) {
    if (path.empty() || path == "-")
        return;
    try {
        io::check_writable(path);
    } catch (const io::FileError& e) {
        throw engine::InputError(std::string(option) + ": " + e.what());
    }
}

std::string describe_direction(const engine::Direction& n) {
    return format_number(n.x) + " " + format_number(n.y) + " " + format_number(n.z) +
           " (direction cosines x y z)";
}

}  // namespace cli

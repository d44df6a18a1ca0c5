// options.cpp: the shared options on the command line.
#include "options.h"

#include "files.h"
#include "loader.h"
#include "text.h"

namespace cli {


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
                              ? "g = " + io::format_short(t.g.z)
                              : "g = (" + io::format_short(t.g.x) + ", " + io::format_short(t.g.y) + ", " +
                                    io::format_short(t.g.z) + ")";
    return g + ", D = " + io::format_short(t.D) + " cm^-1, E = " + io::format_short(t.E) + " cm^-1, " +
           io::format_short(s.freq) + " MHz";
}

void describe(io::Header& h, const engine::Triplet& t, const engine::Sweep& s) {
    h.add_numbers("g (x y z)", io::format_short(t.g.x) + " " + io::format_short(t.g.y) + " " + io::format_short(t.g.z),
                  {t.g.x, t.g.y, t.g.z}, "g");
    h.add_number("D", t.D, "cm^-1", "D_cm-1");
    h.add_number("E", t.E, "cm^-1", "E_cm-1");
    h.add_number("frequency", s.freq, "MHz", "frequency_MHz");
    h.add_numbers("field window", io::format_short(s.bmin) + " to " + io::format_short(s.bmax) + " G",
                  {s.bmin, s.bmax}, "field_window_G");
    h.add_number("resolution", s.resolution_used(), "G", "resolution_G");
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

void describe(io::Header& h, const engine::SignalModel& m) {
    h.add("constants", std::string(m.constants.name) + " (Bohr magneton " +
                           io::format_short(m.constants.bohr_cm1_per_gauss) + " cm^-1/G, " +
                           io::format_short(m.constants.cm1_per_mhz) + " cm^-1/MHz)", "constants");
    h.add("field factor", m.field_factor ? "on" : "off", "field_factor");
    const engine::Populations& p = m.populations;
    using Kind = engine::Populations::Kind;
    const std::string three = io::format_short(p.p[0]) + "," + io::format_short(p.p[1]) + "," + io::format_short(p.p[2]);
    h.add("populations", p.kind == Kind::none         ? "none (every transition weight 1)"
                         : p.kind == Kind::zero_field ? "xyz:" + three + " (zero-field Tx, Ty, Tz)"
                         : p.kind == Kind::high_field ? "high:" + three + " (high-field levels by energy)"
                                                      : "Boltzmann at " + io::format_short(p.temperature) + " K");
    const engine::Photoselection& ph = m.photoselection;
    const char* light = ph.light == engine::Photoselection::Light::perpendicular ? "perpendicular"
                        : ph.light == engine::Photoselection::Light::parallel    ? "parallel"
                                                                                 : "unpolarized";
    h.add("photoselection", !ph.on ? "none" : "tdm " + io::format_short(ph.tdm.x) + "," + io::format_short(ph.tdm.y) + "," +
                                                  io::format_short(ph.tdm.z) + ", light " + light + ", scatter " +
                                                  io::format_short(ph.scatter));
}

std::string describe_line(const engine::LineShape& l) {
    using Kind = engine::LineShape::Kind;
    if (l.kind == Kind::voigt)
        return "voigt " + io::format_short(l.gaussian_fwhm) + " G + " + io::format_short(l.lorentzian_fwhm) + " G";
    return std::string(l.kind == Kind::gaussian ? "gaussian " : "lorentzian ") +
           io::format_short(l.kind == Kind::gaussian ? l.gaussian_fwhm : l.lorentzian_fwhm) + " G";
}

void describe(io::Header& h, const engine::LineShape& l) {
    using Kind = engine::LineShape::Kind;
    const char* kind = l.kind == Kind::gaussian ? "gaussian" : l.kind == Kind::lorentzian ? "lorentzian" : "voigt";
    h.add("line", describe_line(l) + " (full width at half maximum" +
                      (l.kind == Kind::voigt ? "s of the Gaussian and the Lorentzian part)" : ")"), "line");
    h.inputs.back().json_value = "\"" + std::string(kind) + "\"";
    h.add_number("Gaussian width", l.gaussian_fwhm, "G", "gaussian_fwhm_G");
    h.add_number("Lorentzian width", l.lorentzian_fwhm, "G", "lorentzian_fwhm_G");
    h.add_number("harmonic", l.harmonic, "", "harmonic");
    h.add_number("modulation", l.mod_amp, "G peak to peak", "mod_amp_G");
}

std::vector<std::string> resonance_columns() {
    return {"pair", "field_G", "perpendicular", "parallel", "field_factor", "population_difference", "signal"};
}

std::vector<io::Cell> resonance_cells(const engine::ExactResonance& r, engine::Mode mode) {
    const auto f = [](double x) { return io::cell(static_cast<float>(x)); };
    return {io::cell(engine::pair_name(r.detail.lower, r.detail.upper)), io::cell_fixed(r.detail.field, 4),
            f(r.detail.perp), f(r.detail.parl), f(r.detail.field_factor), f(r.population_difference),
            f(r.signal(mode) + 0.0)};  // no -0 for a zero intensity
}

std::string describe_direction(const engine::Direction& n) {
    return io::format_short(n.x) + " " + io::format_short(n.y) + " " + io::format_short(n.z) +
           " (direction cosines x y z)";
}

}  // namespace cli

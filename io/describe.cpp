// describe.cpp: what a calculation used, as header lines and titles.
#include "describe.h"

#include "text.h"

namespace io {

std::string short_description(const engine::Triplet& t, const engine::Sweep& s) {
    const std::string g = t.g.x == t.g.y && t.g.y == t.g.z
                              ? "g = " + format_short(t.g.z)
                              : "g = (" + format_short(t.g.x) + ", " + format_short(t.g.y) + ", " +
                                    format_short(t.g.z) + ")";
    return g + ", D = " + format_short(t.D) + " cm^-1, E = " + format_short(t.E) + " cm^-1, " +
           format_short(s.freq) + " MHz";
}

void describe(Header& h, const engine::Triplet& t, const engine::Sweep& s) {
    h.add_numbers("g (x y z)", format_short(t.g.x) + " " + format_short(t.g.y) + " " + format_short(t.g.z),
                  {t.g.x, t.g.y, t.g.z}, "g");
    h.add_number("D", t.D, "cm^-1", "D_cm-1");
    h.add_number("E", t.E, "cm^-1", "E_cm-1");
    h.add_number("frequency", s.freq, "MHz", "frequency_MHz");
    h.add_window("field window", s.bmin, s.bmax, "field_window");
    h.add_field("resolution", s.resolution_used(), "resolution");
}


namespace {

std::string describe_g(const engine::GValues& g) {
    return g.x == g.y && g.y == g.z ? format_short(g.z)
                                    : format_short(g.x) + "," + format_short(g.y) + "," + format_short(g.z);
}

std::string describe_populations(const engine::Populations& p) {
    using Kind = engine::Populations::Kind;
    const std::string three = format_short(p.p[0]) + "," + format_short(p.p[1]) + "," + format_short(p.p[2]);
    return p.kind == Kind::none         ? "none (every transition weight 1)"
           : p.kind == Kind::zero_field ? "xyz:" + three + " (zero-field Tx, Ty, Tz)"
           : p.kind == Kind::high_field ? "high:" + three + " (high-field levels by energy)"
                                        : "Boltzmann at " + format_short(p.temperature) + " K";
}

}  // namespace

std::string describe_component(const engine::Component& c, FieldUnit unit) {
    std::string text = c.name + ": g " + describe_g(c.triplet.g);
    if (c.kind == engine::Component::Kind::triplet) {
        text += ", D " + format_short(c.triplet.D) + " cm^-1, E " + format_short(c.triplet.E) + " cm^-1";
        if (c.strain.D > 0.0 || c.strain.E > 0.0)
            text += ", strain D " + format_short(c.strain.D) + " E " + format_short(c.strain.E) + " cm^-1";
        text += ", populations " + describe_populations(c.populations);
    }
    return text + ", " + describe_line(c.line, unit) + ", weight " + format_short(c.weight);
}

void describe(Header& h, const std::vector<engine::Component>& added) {
    for (const engine::Component& c : added)
        h.add(c.name, describe_component(c, h.unit).substr(c.name.size() + 2), c.name);
}

void describe(Header& h, const engine::SignalModel& m) {
    h.add("constants", std::string(m.constants.name) + " (Bohr magneton " +
                           format_short(m.constants.bohr_cm1_per_gauss) + " cm^-1/G, " +
                           format_short(m.constants.cm1_per_mhz) + " cm^-1/MHz)", "constants");
    h.add("field factor", m.field_factor ? "on" : "off", "field_factor");
    h.add("populations", describe_populations(m.populations));
    const engine::Photoselection& ph = m.photoselection;
    const char* light = ph.light == engine::Photoselection::Light::perpendicular ? "perpendicular"
                        : ph.light == engine::Photoselection::Light::parallel    ? "parallel"
                                                                                 : "unpolarized";
    h.add("photoselection", !ph.on ? "none" : "tdm " + format_short(ph.tdm.x) + "," + format_short(ph.tdm.y) + "," +
                                                  format_short(ph.tdm.z) + ", light " + light + ", scatter " +
                                                  format_short(ph.scatter));
}

std::string describe_line(const engine::LineShape& l, FieldUnit unit) {
    using Kind = engine::LineShape::Kind;
    const auto width = [&](double gauss) { return format_short(in_unit(gauss, unit)) + " " + unit.name; };
    if (l.kind == Kind::voigt)
        return "voigt " + width(l.gaussian_fwhm) + " + " + width(l.lorentzian_fwhm);
    return std::string(l.kind == Kind::gaussian ? "gaussian " : "lorentzian ") +
           width(l.kind == Kind::gaussian ? l.gaussian_fwhm : l.lorentzian_fwhm);
}

void describe(Header& h, const engine::LineShape& l) {
    using Kind = engine::LineShape::Kind;
    const char* kind = l.kind == Kind::gaussian ? "gaussian" : l.kind == Kind::lorentzian ? "lorentzian" : "voigt";
    h.add("line", describe_line(l, h.unit) + " (full width at half maximum" +
                      (l.kind == Kind::voigt ? "s of the Gaussian and the Lorentzian part)" : ")"), "line");
    h.inputs.back().json_value = "\"" + std::string(kind) + "\"";
    h.add_field("Gaussian width", l.gaussian_fwhm, "gaussian_fwhm");
    h.add_field("Lorentzian width", l.lorentzian_fwhm, "lorentzian_fwhm");
    h.add_number("harmonic", l.harmonic, "", "harmonic");
    h.add_field("modulation", l.mod_amp, "mod_amp", " peak to peak");
}

std::vector<std::string> resonance_columns(FieldUnit unit) {
    return {"pair", with_unit("field", unit), "perpendicular", "parallel", "field_factor", "population_difference",
            "signal"};
}

std::vector<Cell> resonance_cells(const engine::ExactResonance& r, engine::Mode mode, FieldUnit unit) {
    const auto f = [](double x) { return cell(static_cast<float>(x)); };
    return {cell(engine::pair_name(r.detail.lower, r.detail.upper)),
            cell_fixed(in_unit(r.detail.field, unit), field_decimals(4, unit)),
            f(r.detail.perp), f(r.detail.parl), f(r.detail.field_factor), f(r.population_difference),
            f(r.signal(mode) + 0.0)};  // no -0 for a zero intensity
}

std::string describe_direction(const engine::Direction& n) {
    return format_short(n.x) + " " + format_short(n.y) + " " + format_short(n.z) +
           " (direction cosines x y z)";
}

Header powder_header(const engine::PowderInput& in, const engine::PowderResult& result, FieldUnit unit) {
    Header header{"powder", {}, unit};
    describe(header, in.triplet, in.sweep);
    header.add("orientations",
               std::to_string(result.orientations) + " (vertices of a triangular grid over the octant, " +
                   std::to_string(result.triangles) + " triangles)");
    header.inputs.back().json_value = std::to_string(result.orientations);
    header.add("level pairs", "1-2, 2-3, 1-3", "level_pairs");
    header.add("mode", in.mode == engine::Mode::parallel ? "parallel" : "perpendicular");
    describe(header, in.model);
    header.add("strain", "D " + format_short(in.strain.D) + " cm^-1, E " + format_short(in.strain.E) +
                             " cm^-1 (FWHM), correlation " + format_short(in.strain.correlation));
    describe(header, in.line);
    header.add_number("points", static_cast<double>(in.points), "", "points");
    header.add("resonances", std::to_string(result.resonances) + " at the vertices");
    return header;
}

const char* spectrum_column(const engine::LineShape& line) {
    const char* columns[3] = {"absorption", "first_derivative", "second_derivative"};
    return columns[line.harmonic];
}

}  // namespace io

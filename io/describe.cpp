// describe.cpp: what a calculation used, as header lines and titles.
#include "describe.h"

#include <cmath>

#include "text.h"

namespace io {

namespace {

// The components are compared exactly, not as printed, so values that differ only beyond the
// printed digits still give the three-part form.
std::string g_text(const engine::GValues& g) {
    return g.x == g.y && g.y == g.z ? "g = " + format_short(g.z)
                                    : "g = (" + format_short(g.x) + ", " + format_short(g.y) + ", " +
                                          format_short(g.z) + ")";
}

}  // namespace

// One-line form for titles. D and E go through zfs_text with false, the value that describe_strain
// passes on as its exact argument; the header lines use add_zfs instead.
std::string short_description(const engine::Triplet& t, const engine::Sweep& s, ZfsStyle zfs) {
    return g_text(t.g) + ", D = " + zfs_text(t.D, zfs, false) + ", E = " + zfs_text(t.E, zfs, false) + ", " +
           format_short(s.freq) + " MHz";
}

std::string convention_note(const engine::Triplet& t, ZfsStyle zfs) {
    // Written as a negated comparison so that a NaN in D or E gives no note. |E| equal to |D|/3
    // gives none either; D = 0.1 with E = 0.05 does, since 0.05 > 0.0333, and so does D = 0 with
    // any nonzero E.
    if (!(std::fabs(t.E) > std::fabs(t.D) / 3))
        return "";
    // The relabelled triplet is used only for this text; t itself stays as given, which the
    // closing words of the note tell the reader.
    const engine::Relabelled r = engine::standard_convention(t);
    return std::string("|E| > |D|/3; the same triplet in the standard convention (|E| <= |D|/3, E/D >= 0; "
                       "its x, y, z along the given ") + r.from[0] + ", " + r.from[1] + ", " + r.from[2] + "): D = " +
           zfs_text(r.triplet.D, zfs) + ", E = " + zfs_text(r.triplet.E, zfs) + ", " + g_text(r.triplet.g) +
           "; computed as given";
}

void describe(Header& h, const engine::Triplet& t, const engine::Sweep& s) {
    h.add_numbers("g (x y z)", format_short(t.g.x) + " " + format_short(t.g.y) + " " + format_short(t.g.z),
                  {t.g.x, t.g.y, t.g.z}, "g");
    h.add_zfs("D", t.D, "D");
    h.add_zfs("E", t.E, "E");
    // The note follows the header's own ZfsStyle, so its D and E are written in the same style as
    // the component and strain texts made from h.zfs. The line is left out when there is nothing
    // to say.
    const std::string note = convention_note(t, h.zfs);
    if (!note.empty())
        h.add("convention", note, "convention");
    h.add_number("frequency", s.freq, "MHz", "frequency_MHz");
    h.add_window("field window", s.bmin, s.bmax, "field_window");
    h.add_field("resolution", s.resolution_used(), "resolution");
}


namespace {

// Compact form of g_text, without "g =" and blanks, for the comma-separated lists of
// describe_component. It keeps the same exact test for equal components.
std::string describe_g(const engine::GValues& g) {
    return g.x == g.y && g.y == g.z ? format_short(g.z)
                                    : format_short(g.x) + "," + format_short(g.y) + "," + format_short(g.z);
}

const char* light_name(engine::Photoselection::Light light) {
    // Any value other than perpendicular and parallel is written as unpolarized.
    return light == engine::Photoselection::Light::perpendicular ? "perpendicular"
           : light == engine::Photoselection::Light::parallel    ? "parallel"
                                                                 : "unpolarized";
}

std::string describe_populations(const engine::Populations& p) {
    using Kind = engine::Populations::Kind;
    // Built before the kind is known, but used only for the zero-field and high-field kinds; the
    // others ignore p.p.
    const std::string three = format_short(p.p[0]) + "," + format_short(p.p[1]) + "," + format_short(p.p[2]);
    // The last branch takes every kind not named before it, so a kind added to the enum would be
    // reported as Boltzmann until it gets its own branch here.
    return p.kind == Kind::none         ? "none (every transition weight 1)"
           : p.kind == Kind::zero_field ? "xyz:" + three + " (zero-field Tx, Ty, Tz)"
           : p.kind == Kind::high_field ? "high:" + three + " (high-field levels by energy)"
                                        : "Boltzmann at " + format_short(p.temperature) + " K";
}

}  // namespace

// Builds the text from left to right, starting with the name and ": ", a prefix that describe
// relies on to cut the name off again. D, E, strain and populations appear only for a triplet; any
// other kind has just g, line and weight. Widths are written in unit, D and E in the style zfs.
std::string describe_component(const engine::Component& c, FieldUnit unit, ZfsStyle zfs) {
    std::string text = c.name + ": g " + describe_g(c.triplet.g);
    if (c.kind == engine::Component::Kind::triplet) {
        text += ", D " + zfs_text(c.triplet.D, zfs) + ", E " + zfs_text(c.triplet.E, zfs);
        // One nonzero width is enough to print both, so a strain in D alone also shows E as zero.
        if (c.strain.D > 0.0 || c.strain.E > 0.0)
            text += ", strain D " + zfs_text(c.strain.D, zfs) + " E " + zfs_text(c.strain.E, zfs);
        text += ", populations " + describe_populations(c.populations);
    }
    return text + ", " + describe_line(c.line, unit) + ", weight " + format_short(c.weight);
}

void describe(Header& h, const std::vector<engine::Component>& added) {
    // The name is already the line's label, so it is cut from the text together with the two
    // characters ": ". For a name of 3 letters the text starts at position 5. Changing that prefix
    // in describe_component means changing the 2 here.
    for (const engine::Component& c : added)
        h.add(c.name, describe_component(c, h.unit, h.zfs).substr(c.name.size() + 2), c.name);
}

void describe(Header& h, const engine::SignalModel& m) {
    h.add("constants", std::string(m.constants.name) + " (Bohr magneton " +
                           format_short(m.constants.bohr_cm1_per_gauss) + " cm^-1/G, " +
                           format_short(m.constants.cm1_per_mhz) + " cm^-1/MHz)", "constants");
    h.add("field factor", m.field_factor ? "on" : "off", "field_factor");
    h.add("populations", describe_populations(m.populations));
    const engine::Photoselection& ph = m.photoselection;
    // When photoselection is off, the dipole direction, light and scatter are not written at all,
    // whatever values they hold. When it is on, scatter is written even if zero, unlike in
    // title_extras.
    h.add("photoselection", !ph.on ? "none" : "tdm " + format_short(ph.tdm.x) + "," + format_short(ph.tdm.y) + "," +
                                                  format_short(ph.tdm.z) + ", light " + light_name(ph.light) +
                                                  ", scatter " + format_short(ph.scatter));
}

namespace {

// Reads three doubles from v, so the caller must pass an array of at least that length, such as
// frame_b or r.
std::string triple(const double* v) { return format_short(v[0]) + "," + format_short(v[1]) + "," + format_short(v[2]); }

// Each text in the switch puts its explanation after " (". The pair's short_description cuts at
// the first such mark to get the bare name and numbers, so new texts should keep that form.
std::string pair_populations_text(const engine::PairPopulations& p) {
    using Kind = engine::PairPopulations::Kind;
    // Joins the first n entries of p.p with commas: 5 for the quintet sublevels and 9 for the
    // eigenstates, two triplets having 3 x 3 = 9 states.
    const auto list = [&](int n) {
        std::string t;
        for (int k = 0; k < n; ++k)
            t += (k ? "," : "") + format_short(p.p[k]);
        return t;
    };
    switch (p.kind) {
    case Kind::none: return "none (every transition weight 1)";
    case Kind::singlet: return "singlet (|<S_TT|psi>|^2)";
    case Kind::quintet: return "quintet:" + list(5) + " (sublevels m = 2..-2 along B0, projected)";
    case Kind::levels: return "levels:" + list(9) + " (eigenstates by energy)";
    }
    // Reached only if kind holds a value outside the four cases; the empty text also passes
    // through the cut in short_description unchanged.
    return "";
}

// D and E are always written in cm^-1 here, as in the pair's header lines; the pair functions take
// no ZfsStyle.
std::string triplet_text(const engine::Triplet& t) {
    const std::string g = t.g.x == t.g.y && t.g.y == t.g.z
                              ? "g = " + format_short(t.g.z)
                              : "g = (" + format_short(t.g.x) + ", " + format_short(t.g.y) + ", " +
                                    format_short(t.g.z) + ")";
    return g + ", D = " + format_short(t.D) + ", E = " + format_short(t.E) + " cm^-1";
}

}  // namespace

// Writes the same three lines for each triplet and tells them apart by a suffix in the key, for
// example g_A and D_A_cm-1, then g_B and D_B_cm-1. The values that belong to the pair as a whole
// follow.
void describe(Header& h, const engine::TripletPair& pair) {
    const engine::Triplet* spins[2] = {&pair.a, &pair.b};
    const char* names[2] = {"A", "B"};
    for (int s = 0; s < 2; ++s) {
        const engine::Triplet& t = *spins[s];
        const std::string tag = std::string("_") + names[s];
        h.add_numbers(std::string("g ") + names[s] + " (x y z)",
                      format_short(t.g.x) + " " + format_short(t.g.y) + " " + format_short(t.g.z), {t.g.x, t.g.y, t.g.z},
                      "g" + tag);
        h.add_number(std::string("D ") + names[s], t.D, "cm^-1", "D" + tag + "_cm-1");
        h.add_number(std::string("E ") + names[s], t.E, "cm^-1", "E" + tag + "_cm-1");
    }
    h.add_numbers("frame of B", triple(pair.frame_b) + " degrees (Euler z-y-z, passive)",
                  {pair.frame_b[0], pair.frame_b[1], pair.frame_b[2]}, "frame_B_deg");
    h.add_number("J", pair.J, "cm^-1 (H = +J S_A.S_B)", "J_cm-1");
    // Both branches use the key r_angstrom, so a reader of the inputs finds it with or without a
    // dipolar coupling: as three numbers in one case, as text in the other.
    if (pair.dipolar)
        h.add_numbers("r", triple(pair.r) + " angstrom (point dipole)", {pair.r[0], pair.r[1], pair.r[2]},
                      "r_angstrom");
    else
        h.add("r", "none (no dipolar coupling)", "r_angstrom");
}

void describe(Header& h, const engine::PairSignalModel& m) {
    h.add("constants", std::string(m.constants.name) + " (Bohr magneton " +
                           format_short(m.constants.bohr_cm1_per_gauss) + " cm^-1/G, " +
                           format_short(m.constants.cm1_per_mhz) + " cm^-1/MHz)", "constants");
    h.add("field factor", m.field_factor ? "on" : "off", "field_factor");
    h.add("pair populations", pair_populations_text(m.populations), "pair_populations");
}

std::string short_description(const engine::TripletPair& pair, const engine::PairSignalModel& model,
                              const engine::Sweep& sweep) {
    // "The same" means exactly equal g, D and E. The frame is left out of the test because it is
    // written separately, so two equal but rotated triplets read, for example, "B: the same at
    // 0,90,0 deg".
    const bool same = pair.b.g.x == pair.a.g.x && pair.b.g.y == pair.a.g.y && pair.b.g.z == pair.a.g.z &&
                      pair.b.D == pair.a.D && pair.b.E == pair.a.E;
    const std::string frame = pair.frame_b[0] == 0.0 && pair.frame_b[1] == 0.0 && pair.frame_b[2] == 0.0
                                  ? ""
                                  : " at " + triple(pair.frame_b) + " deg";
    // The populations text is cut before its explanation: "singlet (|<S_TT|psi>|^2)" becomes
    // "singlet". If no " (" were found, npos would make substr keep the whole text.
    return "A: " + triplet_text(pair.a) + "; B: " + (same ? std::string("the same") : triplet_text(pair.b)) + frame +
           "; J = " + format_short(pair.J) + " cm^-1, " +
           (pair.dipolar ? "dipole r = (" + triple(pair.r) + ") A" : std::string("no dipole")) + ", " +
           pair_populations_text(model.populations).substr(0, pair_populations_text(model.populations).find(" (")) +
           ", " + format_short(sweep.freq) + " MHz";
}

namespace {

// Common start of both pair headers, so that their shared lines have the same keys and order. The
// callers append what belongs to their own calculation after the dropped-line entry.
Header pair_header(const char* what, const engine::TripletPair& pair, const engine::PairSignalModel& model,
                   const engine::Sweep& sweep, engine::Mode mode, FieldUnit unit) {
    Header header{"triplet-pair", {}, unit};
    header.add("computed", what, "computed");
    describe(header, pair);
    header.add_number("frequency", sweep.freq, "MHz", "frequency_MHz");
    header.add_window("field window", sweep.bmin, sweep.bmax, "field_window");
    header.add("mode", mode == engine::Mode::parallel ? "parallel" : "perpendicular");
    describe(header, model);
    header.add_number("lines left out below", engine::kDroppedLineFraction,
                      "of the strongest population-weighted intensity", "dropped_line_fraction");
    return header;
}

}  // namespace

Header triplet_pair_header(const engine::TripletPairFieldsInput& in, FieldUnit unit) {
    Header header = pair_header("resonances at one direction (levels by energy rank, 1 the lowest)", in.pair,
                                in.model, in.sweep, in.mode, unit);
    header.add("direction", describe_direction(in.n), "direction");
    return header;
}

Header triplet_pair_header(const engine::TripletPairPowderInput& in, const engine::TripletPairPowderResult& result,
                           FieldUnit unit) {
    // The 36 in this text is the number of pairs among the 9 levels, 9 x 8 / 2.
    Header header = pair_header("powder spectrum of the coupled pair, all 36 level pairs", in.pair, in.model,
                                in.sweep, in.mode, unit);
    header.add("orientations",
               std::to_string(result.orientations) + " (vertices of a triangular grid over " +
                   (result.octant ? "the octant, the pair having the symmetry of A's axes" : "the hemisphere z >= 0") +
                   ", " + std::to_string(result.triangles) + " triangles)");
    // Replaces the JSON value of the entry just added by the bare count, while the header line
    // keeps the sentence. It must directly follow its add, because back() would otherwise change
    // another entry.
    header.inputs.back().json_value = result.orientations;
    describe(header, in.line);
    header.add_number("points", static_cast<double>(in.points), "", "points");
    header.add("resonances", std::to_string(result.resonances) + " at the vertices; " +
                                 std::to_string(result.followed) + " followed over a triangle and interpolated, " +
                                 std::to_string(result.unfollowed) + " not (a third to each corner)");
    return header;
}

std::string describe_line(const engine::LineShape& l, FieldUnit unit) {
    using Kind = engine::LineShape::Kind;
    // Widths are held in gauss and converted only here, for display.
    const auto width = [&](double gauss) { return format_short(in_unit(gauss, unit)) + " " + unit.name; };
    if (l.kind == Kind::voigt)
        return "voigt " + width(l.gaussian_fwhm) + " + " + width(l.lorentzian_fwhm);
    // Only the width that belongs to the shape is shown. Whatever is neither Voigt nor Gaussian is
    // treated as Lorentzian.
    return std::string(l.kind == Kind::gaussian ? "gaussian " : "lorentzian ") +
           width(l.kind == Kind::gaussian ? l.gaussian_fwhm : l.lorentzian_fwhm);
}

void describe(Header& h, const engine::LineShape& l) {
    using Kind = engine::LineShape::Kind;
    // The bare name of the shape, which becomes the JSON value of the line entry in place of the
    // text with its widths.
    const char* kind = l.kind == Kind::gaussian ? "gaussian" : l.kind == Kind::lorentzian ? "lorentzian" : "voigt";
    h.add("line", describe_line(l, h.unit) + " (full width at half maximum" +
                      (l.kind == Kind::voigt ? "s of the Gaussian and the Lorentzian part)" : ")"), "line");
    h.inputs.back().json_value = kind;
    // Both widths are written for every shape, so the keys do not depend on the kind, even though
    // describe_line shows only the one in use.
    h.add_field("Gaussian width", l.gaussian_fwhm, "gaussian_fwhm");
    h.add_field("Lorentzian width", l.lorentzian_fwhm, "lorentzian_fwhm");
    h.add_number("harmonic", l.harmonic, "", "harmonic");
    h.add_field("modulation", l.mod_amp, "mod_amp", " peak to peak");
}

// The names must stay in step with resonance_cells: seven entries in the same order, as nothing
// here ties a cell to its name.
std::vector<std::string> resonance_columns(FieldUnit unit) {
    return {"pair", with_unit("field", unit), "perpendicular", "parallel", "field_factor", "population_difference",
            "signal"};
}

std::vector<Cell> resonance_cells(const engine::ExactResonance& r, engine::Mode mode, FieldUnit unit) {
    // Narrows intensities and differences to single precision before they are printed. The field
    // does not pass through it and keeps its double value until cell_fixed formats it.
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

// exact is handed on to zfs_text for both widths; title_extras passes false, while powder_header
// leaves it at its default.
std::string describe_strain(const engine::Strain& s, ZfsStyle zfs, bool exact) {
    return "D " + zfs_text(s.D, zfs, exact) + ", E " + zfs_text(s.E, zfs, exact) + " (FWHM), correlation " +
           format_short(s.correlation);
}

// Lists only what departs from the plain model, so the result is empty without populations,
// photoselection and strain. Each part brings its own leading "; ", which lets the whole be
// appended directly to a title.
std::string title_extras(const engine::SignalModel& m, const engine::Strain& strain, ZfsStyle zfs) {
    std::string extras;
    const engine::Populations& p = m.populations;
    if (p.kind != engine::Populations::Kind::none)
        extras += "; populations " + describe_populations(p);
    const engine::Photoselection& ph = m.photoselection;
    if (ph.on)
        extras += "; photoselection tdm " + format_short(ph.tdm.x) + "," + format_short(ph.tdm.y) + "," +
                  format_short(ph.tdm.z) + ", light " + light_name(ph.light) +
                  (ph.scatter > 0.0 ? ", scatter " + format_short(ph.scatter) : "");
    if (strain.D > 0.0 || strain.E > 0.0)
        extras += "; strain " + describe_strain(strain, zfs, false);
    return extras;
}

// The lines are added in reading order: the triplet and sweep, the grid, the signal model, the
// strain, the line shape and the counts. The strain is written even when it is zero, unlike in
// title_extras.
Header powder_header(const engine::PowderInput& in, const engine::PowderResult& result, FieldUnit unit,
                     ZfsStyle zfs) {
    Header header{"powder", {}, unit, zfs};
    describe(header, in.triplet, in.sweep);
    header.add("orientations",
               std::to_string(result.orientations) + " (vertices of a triangular grid over the octant, " +
                   std::to_string(result.triangles) + " triangles)");
    // As for the pair, this must come right after the orientations entry, whose JSON value becomes
    // the count alone.
    header.inputs.back().json_value = result.orientations;
    // Fixed text: three levels have just these 3 x 2 / 2 = 3 pairs.
    header.add("level pairs", "1-2, 2-3, 1-3", "level_pairs");
    header.add("mode", in.mode == engine::Mode::parallel ? "parallel" : "perpendicular");
    describe(header, in.model);
    header.add("strain", describe_strain(in.strain, header.zfs));
    describe(header, in.line);
    header.add_number("points", static_cast<double>(in.points), "", "points");
    header.add("resonances", std::to_string(result.resonances) + " at the vertices");
    return header;
}

const char* spectrum_column(const engine::LineShape& line) {
    const char* columns[3] = {"absorption", "first_derivative", "second_derivative"};
    // harmonic is used directly as the index and must be 0, 1 or 2; 1 gives first_derivative. The
    // array is local, but the returned pointer stays valid because string literals last for the
    // whole run.
    return columns[line.harmonic];
}

}  // namespace io

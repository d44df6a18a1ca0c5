// fit_parameters.cpp: the kinds of parameter a fit varies, their defaults
// and limits, and the table of one fit's parameters.
#include "fit_parameters.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine {
namespace {

// Stands for "no upper limit"; the --bounds message leaves out its upper part for such a kind.
constexpr double kInf = std::numeric_limits<double>::infinity();

// How a parameter's default range is made and where the model allows it:
//   relative  +-50 % around the start, never across zero; +-width at 0
//   absolute  +-width around the start
//   fixed     +-width around the start, or the model's limits at width 0
//   strain    0 to three times the start; to 0.3 |D| at 0
//   width     0.2 to 5 times the start; +-width at 0
enum class Span { relative, absolute, fixed, strain, width };

// One row per name --vary accepts, apart from populations. The limits bind given and default
// ranges alike, whereas span and width shape only the default.
struct ParameterKind {
    const char* name;
    const char* unit;
    Span span;
    double width;            // absolute: half range; relative: half range at a zero start
    double limit_lo, limit_hi;
    bool open_lo;            // the lower limit itself is not allowed
};

// A row added here also needs its branch in get_parameter and set_parameter: both treat an
// unmatched name as a population, and population_index would return -1 as the index.
const ParameterKind kKinds[] = {
    {"D", "cm^-1", Span::relative, 0.01, -1e4, 1e4, false},
    {"E", "cm^-1", Span::relative, 0.005, -1e4, 1e4, false},
    {"g", "", Span::absolute, 0.02, 0.0, 1000.0, true},
    {"gx", "", Span::absolute, 0.02, 0.0, 1000.0, true},
    {"gy", "", Span::absolute, 0.02, 0.0, 1000.0, true},
    {"gz", "", Span::absolute, 0.02, 0.0, 1000.0, true},
    {"width", "G", Span::width, 5.0, 0.0, kMaxLineWidth, true},
    {"width-gaussian", "G", Span::width, 5.0, 0.0, kMaxLineWidth, true},
    {"width-lorentzian", "G", Span::width, 5.0, 0.0, kMaxLineWidth, true},
    {"D-strain", "cm^-1", Span::strain, 0.005, 0.0, 1e4, false},
    {"E-strain", "cm^-1", Span::strain, 0.005, 0.0, 1e4, false},
    {"DE-correlation", "", Span::fixed, 0.5, -1.0, 1.0, false},
    {"temperature", "K", Span::relative, 10.0, 0.0, kInf, true},
    {"light-scatter", "", Span::fixed, 0.0, 0.0, 1.0, false},
    {"Px", "", Span::fixed, 0.0, 0.0, kInf, false},
    {"Py", "", Span::fixed, 0.0, 0.0, kInf, false},
    {"Pz", "", Span::fixed, 0.0, 0.0, kInf, false},
    {"P1", "", Span::fixed, 0.0, 0.0, kInf, false},
    {"P2", "", Span::fixed, 0.0, 0.0, kInf, false},
    {"P3", "", Span::fixed, 0.0, 0.0, kInf, false},
    {"field-offset", "G", Span::absolute, 10.0, -1e4, 1e4, false},
    {"J", "cm^-1", Span::relative, 0.1, -1e4, 1e4, false},
    {"Db", "cm^-1", Span::relative, 0.01, -1e4, 1e4, false},
    {"Eb", "cm^-1", Span::relative, 0.005, -1e4, 1e4, false},
    {"gb", "", Span::absolute, 0.02, 0.0, 1000.0, true},
};

// The parameters only the pair model has, and those of the triplet it has too.
const char* const kPairOnly[] = {"J", "Db", "Eb", "gb"};
// A name in neither this list nor kPairOnly is refused for a pair, so strains, temperature,
// light-scatter and single populations cannot be varied there.
const char* const kPairShares[] = {"D", "E", "g", "gx", "gy", "gz", "width", "width-gaussian", "width-lorentzian",
                                   "field-offset"};

bool listed(const auto& list, const std::string& name) {
    // Comparing with a std::string compares the text; two const char* would compare addresses.
    return std::any_of(std::begin(list), std::end(list), [&](const char* n) { return name == n; });
}

const ParameterKind* find_kind(const std::string& name) {
    for (const ParameterKind& k : kKinds)
        if (name == k.name)
            return &k;
    return nullptr;
}

// The kind of a parameter of the triplet or of a component ("radical.g" is a g).
const ParameterKind* kind_of(const std::string& name) {
    // Only the first dot separates, so the part after it is looked up as a plain kind. An unknown
    // name gives null, which default_bounds tests for.
    const std::size_t dot = name.find('.');
    return find_kind(dot == std::string::npos ? name : name.substr(dot + 1));
}

// What a component of each kind may vary.
bool component_varies(const Component& c, const std::string& parameter) {
    static const char* const radical[] = {"g", "gx", "gy", "gz", "width", "width-gaussian", "width-lorentzian"};
    static const char* const triplet[] = {"D", "E", "g", "gx", "gy", "gz", "width", "width-gaussian",
                                          "width-lorentzian", "D-strain", "E-strain", "DE-correlation"};
    // Populations, temperature and field-offset are in neither list, so a component cannot vary
    // them. from_point relies on this.
    return c.kind == Component::Kind::radical ? listed(radical, parameter) : listed(triplet, parameter);
}

// The population a name stands for (0..2), or -1.
int population_index(const std::string& name) {
    // Both naming schemes share the same three slots: Py and P2 (positions 1 and 4) give 1, Pz and
    // P3 (positions 2 and 5) give 2.
    static const char* const names[] = {"Px", "Py", "Pz", "P1", "P2", "P3"};
    for (int i = 0; i < 6; ++i)
        if (name == names[i])
            return i % 3;
    return -1;
}

// The width "width" stands for: the one the shape has (a Voigt's Gaussian part).
double& shape_width(LineShape& line, const std::string& name) {
    // Returns a reference, so that reading and writing pick the same member. For a Voigt line
    // "width" falls through to the Gaussian part, and its Lorentzian part needs the full name.
    if (name == "width-lorentzian" || (name == "width" && line.kind == LineShape::Kind::lorentzian))
        return line.lorentzian_fwhm;
    return line.gaussian_fwhm;
}

}  // namespace

namespace {

// The component "radical.g" names, and its parameter ("g"); null for a
// parameter of the main triplet.
const Component* component_named(const std::vector<Component>& added, const std::string& name,
                                  std::string& parameter) {
    // Null means only that the name has no dot; parameter is then left untouched. A dotted name
    // with an unknown component throws, so callers need not tell the two cases apart. The pointer
    // points into added and lasts as long as that vector is unchanged.
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos)
        return nullptr;
    parameter = name.substr(dot + 1);
    for (const Component& c : added)
        if (c.name == name.substr(0, dot))
            return &c;
    throw InputError("--vary: '" + name + "' names no component; the components are " +
                     [&] {
                         std::string s;
                         for (const Component& c : added)
                             s += (s.empty() ? "" : ", ") + c.name;
                         return s.empty() ? std::string("none (give --add)") : s;
                     }());
}

// A component as a model point, so that its parameters are read and set as
// the main triplet's are.
ModelPoint as_point(const Component& c) {
    // The point's own list of components stays empty, so the recursion in get_parameter and
    // set_parameter ends after one level.
    ModelPoint p;
    p.powder.triplet = c.triplet;
    p.powder.line = c.line;
    p.powder.strain = c.strain;
    p.powder.model.populations = c.populations;
    return p;
}

// Populations are not copied back although as_point takes them along: component_varies lets no
// parameter change them.
void from_point(Component& c, const ModelPoint& p) {
    c.triplet = p.powder.triplet;
    c.line = p.powder.line;
    c.strain = p.powder.strain;
}

}  // namespace

double get_parameter(const ModelPoint& point, const std::string& name) {
    std::string own;
    // "radical.g" becomes "g" on a point made from that component, so the plain names below serve
    // components too.
    if (const Component* c = component_named(point.added, name, own))
        return get_parameter(as_point(*c), own);
    const PowderInput& in = point.powder;
    if (name == "field-offset") return point.field_offset;
    if (name == "D") return in.triplet.D;
    if (name == "E") return in.triplet.E;
    // One value can stand for all three only if they are equal; expand_names ensures this before
    // it accepts g. The same goes for gb below.
    if (name == "g" || name == "gz") return in.triplet.g.z;
    if (name == "gx") return in.triplet.g.x;
    if (name == "gy") return in.triplet.g.y;
    if (name == "width" || name == "width-gaussian" || name == "width-lorentzian") {
        // shape_width needs a line it could modify and the point is const, so it works on a copy.
        LineShape line = in.line;
        return shape_width(line, name);
    }
    if (name == "D-strain") return in.strain.D;
    if (name == "E-strain") return in.strain.E;
    if (name == "DE-correlation") return in.strain.correlation;
    if (name == "J") return point.pair.J;
    if (name == "Db") return point.pair.b.D;
    if (name == "Eb") return point.pair.b.E;
    if (name == "gb") return point.pair.b.g.z;
    if (name == "temperature") return in.model.populations.temperature;
    if (name == "light-scatter") return in.model.photoselection.scatter;
    // Whatever is left must be one of the six population names; expand_names has turned away
    // unknown names before a table is built.
    return in.model.populations.p[population_index(name)];
}

void set_parameter(ModelPoint& point, const std::string& name, double value) {
    std::string own;
    if (const Component* named = component_named(point.added, name, own)) {
        // The search returns a pointer to const. Its distance from the start of the vector gives
        // the index of the same component in the point being changed.
        Component& c = point.added[static_cast<std::size_t>(named - point.added.data())];
        ModelPoint p = as_point(c);
        set_parameter(p, own, value);
        from_point(c, p);
        return;
    }
    PowderInput& in = point.powder;
    // g and gb write all three axes while gx, gy and gz write one, so setting g after gx would
    // overwrite it. expand_names therefore refuses g together with a single axis.
    if (name == "field-offset") point.field_offset = value;
    else if (name == "D") in.triplet.D = value;
    else if (name == "E") in.triplet.E = value;
    else if (name == "g") in.triplet.g = {value, value, value};
    else if (name == "gx") in.triplet.g.x = value;
    else if (name == "gy") in.triplet.g.y = value;
    else if (name == "gz") in.triplet.g.z = value;
    else if (name == "width" || name == "width-gaussian" || name == "width-lorentzian") shape_width(in.line, name) = value;
    else if (name == "D-strain") in.strain.D = value;
    else if (name == "E-strain") in.strain.E = value;
    else if (name == "DE-correlation") in.strain.correlation = value;
    else if (name == "J") point.pair.J = value;
    else if (name == "Db") point.pair.b.D = value;
    else if (name == "Eb") point.pair.b.E = value;
    else if (name == "gb") point.pair.b.g = {value, value, value};
    else if (name == "temperature") in.model.populations.temperature = value;
    else if (name == "light-scatter") in.model.photoselection.scatter = value;
    else in.model.populations.p[population_index(name)] = value;
}

namespace {

// The strict comparison lets the lowest index win a tie: {0.2, 0.5, 0.5} gives 1, and three equal
// values give 0.
int largest_population(const Populations& p) {
    int k = 0;
    for (int i = 1; i < 3; ++i)
        if (p.p[i] > p.p[k])
            k = i;
    return k;
}

// What --vary names, less `populations` (linear unknowns, not parameters:
// sets `linear_populations`). Refuses names the model cannot vary.
std::vector<std::string> expand_names(const FitInput& in, bool& linear_populations) {
    using Kind = Populations::Kind;
    const Populations& pop = in.model.model.populations;
    std::vector<std::string> names;
    // Catches repeats among the names that become rows. populations never enters this list, so its
    // repeats are caught through the linear_populations flag instead.
    const auto add = [&](const std::string& n) {
        if (std::find(names.begin(), names.end(), n) != names.end())
            throw InputError("--vary: '" + n + "' is named twice");
        names.push_back(n);
    };
    linear_populations = false;
    for (const std::string& n : in.vary) {
        // Component names such as "radical.g" are in neither list, so this also keeps added
        // components out of a pair fit.
        if (in.triplet_pair && !listed(kPairOnly, n) && !listed(kPairShares, n) && n != "populations")
            throw InputError("--vary: --model triplet-pair varies D, E, g, gx, gy, gz, Db, Eb, gb, J, the widths, "
                             "field-offset and populations, not '" + n + "'");
        if (!in.triplet_pair && listed(kPairOnly, n))
            throw InputError("--vary: " + n + " is a parameter of the pair; give --model triplet-pair");
        // Comes before the general populations case because the pair takes its populations from
        // pair_populations; the kind tested further down belongs to the single triplet.
        if (n == "populations" && in.triplet_pair) {
            using PairKind = PairPopulations::Kind;
            const PairKind kind = in.pair_populations.kind;
            if (kind != PairKind::quintet && kind != PairKind::levels)
                throw InputError(std::string("--vary: populations needs --pair-populations quintet:... or levels:...; ") +
                                 (kind == PairKind::singlet ? "singlet" : "none") +
                                 " populations have no unknowns but the scale");
            if (linear_populations)
                throw InputError("--vary: 'populations' is named twice");
            linear_populations = true;
            continue;
        }
        if (n == "populations") {
            if (pop.kind == Kind::boltzmann)
                throw InputError("--vary: populations are fitted as zero-field (xyz:) or high-field (high:) "
                                 "populations, not at a temperature; vary temperature instead");
            if (linear_populations)
                throw InputError("--vary: 'populations' is named twice");
            linear_populations = true;
            continue;
        }
        std::string own;
        // Dotted names are settled here and skip the rest: find_kind knows only plain names, and
        // the later tests look at the main triplet's settings.
        if (const Component* c = component_named(in.added, n, own)) {
            if (!component_varies(*c, own))
                throw InputError("--vary: " + c->name + " has no parameter '" + own + "'; a " +
                                 (c->kind == Component::Kind::radical ? "radical varies g, gx, gy, gz and width"
                                                                      : "triplet varies D, E, g, gx, gy, gz, width "
                                                                        "and its strains"));
            // Varying g sets one value on all axes and starts from the z value. From 2.00, 2.00,
            // 2.01 the fit would silently begin at an isotropic 2.01.
            if (own == "g" && !(c->triplet.g.x == c->triplet.g.y && c->triplet.g.y == c->triplet.g.z))
                throw InputError("--vary: " + n + " varies an isotropic g; for three g-values vary " + c->name +
                                 ".gx, .gy, .gz");
            add(n);
            continue;
        }
        const ParameterKind* kind = find_kind(n);
        if (!kind) {
            std::string known;
            for (const std::string& k : fit_parameter_names())
                known += (known.empty() ? "" : ", ") + k;
            throw InputError("--vary: unknown parameter '" + n + "'; use " + known);
        }
        const int pi = population_index(n);
        // In ASCII the letters x, y, z come after the digits, so the second character separates Px
        // from P1. The first kind needs zero-field starting populations, the second high-field
        // ones.
        const bool axis_name = pi >= 0 && n[1] >= 'x';
        if (pi >= 0 && pop.kind != (axis_name ? Kind::zero_field : Kind::high_field))
            throw InputError("--vary: " + n + " needs --populations " +
                             (axis_name ? "xyz:PX,PY,PZ" : "high:P1,P2,P3") + " to start from");
        if (n == "temperature" && pop.kind != Kind::boltzmann)
            throw InputError("--vary: temperature needs --temperature to start from");
        // The two specific widths require the shape to have that part. Plain width needs no test,
        // as shape_width finds a member for it in every shape.
        const LineShape::Kind shape = in.model.line.kind;
        if (n == "width-lorentzian" && shape == LineShape::Kind::gaussian)
            throw InputError("--vary: width-lorentzian needs a line with a Lorentzian part (--shape lorentzian or "
                             "voigt); a gaussian line's width is 'width'");
        if (n == "width-gaussian" && shape == LineShape::Kind::lorentzian)
            throw InputError("--vary: width-gaussian needs a line with a Gaussian part (--shape gaussian or "
                             "voigt); a lorentzian line's width is 'width'");
        if (n == "light-scatter" && !in.model.model.photoselection.on)
            throw InputError("--vary: light-scatter needs photoselection; give --tdm");
        if (n == "g" && !(in.model.triplet.g.x == in.model.triplet.g.y && in.model.triplet.g.y == in.model.triplet.g.z))
            throw InputError("--vary: g varies an isotropic g; for three g-values vary gx, gy, gz");
        const Triplet& b = in.pair.b;
        if (n == "gb" && !(b.g.x == b.g.y && b.g.y == b.g.z))
            throw InputError("--vary: gb varies an isotropic g of B; B's three g-values are held");
        add(n);
    }
    // With both in the table, the row applied last would decide the axis, and the other parameter
    // would have little or no effect on the fit.
    const bool iso = std::find(names.begin(), names.end(), "g") != names.end();
    for (const char* axis : {"gx", "gy", "gz"})
        if (iso && std::find(names.begin(), names.end(), axis) != names.end())
            throw InputError(std::string("--vary: g and ") + axis + " together; vary either g or the three");
    for (const std::string& n : names)
        if (linear_populations && population_index(n) >= 0)
            throw InputError("--vary: populations and " + n + " together; populations fits all three");
    // populations alone is enough: the table then has no rows, and the linear unknowns are all
    // there is to fit.
    if (names.empty() && !linear_populations)
        throw InputError("--vary: name at least one parameter, e.g. D,E,width");
    return names;
}

// A range around 0.01 for g, -0.01 to 0.03, becomes 0 to 0.03. The result can be empty or a single
// point; bounds_of tests for that afterwards.
std::array<double, 2> clip_to_limits(const ParameterKind& k, double lo, double hi) {
    lo = std::max(lo, k.limit_lo);
    hi = std::min(hi, k.limit_hi);
    return {lo, hi};
}

// Bounds of every varied parameter: given, or default; checked.
std::vector<std::array<double, 2>> bounds_of(const FitInput& in, const std::vector<std::string>& names) {
    for (auto b = in.bounds.begin(); b != in.bounds.end(); ++b) {
        if (std::find(names.begin(), names.end(), b->name) == names.end())
            throw InputError("--bounds: '" + b->name + "' is not among the varied parameters (--vary)");
        // Each entry is compared with those before it, so the second of two ranges for one name is
        // reported.
        if (std::any_of(in.bounds.begin(), b, [&](const ParameterBounds& a) { return a.name == b->name; }))
            throw InputError("--bounds: " + b->name + " is given twice; give one range for it");
    }
    // The lowest window's start: no shifted window may reach below zero field.
    double lowest = in.model.sweep.bmin;
    // The offset is subtracted from the sweep's start, so the lowest start among all spectra
    // limits it. With windows starting at 3000 and 50 the offset may reach 50 at most.
    for (const FitSpectrum& s : in.more)
        lowest = std::min(lowest, s.settings.sweep.bmin);
    std::vector<std::array<double, 2>> out;
    for (const std::string& n : names) {
        // The pointer is not null here, because expand_names has already refused every name
        // without a kind.
        const ParameterKind& kind = *kind_of(n);
        // Read from start_point rather than from the input, since that is where populations may be
        // given a kind and starting values.
        const double start = get_parameter(start_point(in), n);
        std::array<double, 2> range = default_bounds(n, start, in.model.triplet.D);
        // The default for populations has no finite upper end, so the largest starting value
        // closes it. From {0.2, 0.3, 0.5} each may run from 0 to 0.5, and the third starts on its
        // upper bound.
        if (population_index(n) >= 0)
            range = {0.0, in.model.model.populations.p[largest_population(in.model.model.populations)]};
        if (n == "field-offset")
            range[1] = std::min(range[1], lowest);
        for (const ParameterBounds& b : in.bounds) {
            if (b.name != n)
                continue;
            const std::string text = n + "=" + format_number(b.lo) + ":" + format_number(b.hi);
            // Written as a negation so that a NaN at either end is refused as well.
            if (!(b.lo < b.hi))
                throw InputError("--bounds: " + text + " is not a range (the lower end must be below the upper)");
            // For g the lower limit 0 is itself excluded: 0:3 is refused and 0.1:3 accepted. For
            // D-strain a range may begin at 0.
            if (b.lo < kind.limit_lo || (kind.open_lo && b.lo <= kind.limit_lo) || b.hi > kind.limit_hi)
                throw InputError("--bounds: " + text + " leaves the range where the model is defined (" +
                                 std::string(kind.open_lo ? "above " : "from ") + format_number(kind.limit_lo) +
                                 (std::isinf(kind.limit_hi) ? "" : " to " + format_number(kind.limit_hi)) + ")");
            if (n == "field-offset" && b.hi > lowest)
                throw InputError("--bounds: " + text + " shifts the window below zero field; the offset may be " +
                                 format_number(lowest) + " G at most");
            // A given range replaces the default completely; the two are not intersected.
            range = {b.lo, b.hi};
        }
        // Applies to default ranges too, for example when the start lies outside the kind's
        // limits. Populations are named by the option that sets them, as there is none for a
        // single one.
        if (!(start >= range[0] && start <= range[1]))
            throw InputError("--bounds: the start of " + n + ", " + format_number(start) + ", lies outside " +
                             format_number(range[0]) + ":" + format_number(range[1]) +
                             "; change the start (--" + (population_index(n) >= 0 ? std::string("populations") : n) +
                             ") or the bounds");
        // A default can shrink to one point: a zero D-strain with D = 0 gives 0 to 0. The unit
        // cube needs a range of some length, so the user has to supply one.
        if (!(range[0] < range[1]))
            throw InputError("--bounds: give a range for " + n + "; its default around " + format_number(start) +
                             " is empty");
        out.push_back(range);
    }
    return out;
}

}  // namespace

bool FitParameter::at_bound(double x) const {
    // The tolerance applies to the unit coordinate, so one number serves parameters of very
    // different size. A row whose range has no length counts as being at its bound.
    const double u = unit_of(x);
    return u <= 1e-6 || u >= 1.0 - 1e-6 || !(bounds[1] > bounds[0]);
}

std::vector<std::string> ParameterTable::names() const {
    std::vector<std::string> out;
    for (const FitParameter& p : rows)
        out.push_back(p.name);
    return out;
}

std::vector<double> ParameterTable::starts() const {
    std::vector<double> out;
    for (const FitParameter& p : rows)
        out.push_back(p.start);
    return out;
}

// Clamping keeps the model inside its bounds even if a trial point lies slightly outside the cube.
// u must hold one coordinate per row.
std::vector<double> ParameterTable::values(const double* u) const {
    std::vector<double> x(rows.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = rows[i].value(std::clamp(u[i], 0.0, 1.0));
    return x;
}

// The counterpart of values(), used to turn the starts into the search's first point; x is in row
// order.
std::vector<double> ParameterTable::unit_coordinates(const std::vector<double>& x) const {
    std::vector<double> u(rows.size());
    for (std::size_t i = 0; i < u.size(); ++i)
        u[i] = rows[i].unit_of(x[i]);
    return u;
}

// Builds on a copy, so base can serve every evaluation. Shared rows are written at once; rows of a
// single spectrum are only noted in that spectrum's list, and in_spectrum applies them later. base
// must already have one list per spectrum, as start_point provides.
ModelPoint ParameterTable::point_at(const ModelPoint& base, const std::vector<double>& x) const {
    ModelPoint point = base;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].spectrum < 0)
            set_parameter(point, rows[i].parameter, x[i]);
        else
            point.per_spectrum[static_cast<std::size_t>(rows[i].spectrum)].push_back({rows[i].parameter, x[i]});
    }
    return point;
}

// Applies spectrum k's own values over the shared ones. The copy's lists are cleared, so what
// comes back is a plain point for one spectrum; a k beyond the lists gives the shared values
// alone.
ModelPoint ModelPoint::in_spectrum(std::size_t k) const {
    ModelPoint point = *this;
    point.per_spectrum.clear();
    if (k < per_spectrum.size())
        for (const auto& [name, value] : per_spectrum[k])
            set_parameter(point, name, value);
    return point;
}

// The following values are copied when the pair is asked for and not when a parameter is set, so B
// takes the current trial values of the main triplet: if its D is set to 0.05 and b_follows[0]
// holds, B's D is 0.05 too.
TripletPair ModelPoint::pair_of() const {
    TripletPair out = pair;
    out.a = powder.triplet;
    if (b_follows[0])
        out.b.D = out.a.D;
    if (b_follows[1])
        out.b.E = out.a.E;
    if (b_follows[2])
        out.b.g = out.a.g;
    return out;
}

ModelPoint start_point(const FitInput& in) {
    ModelPoint point{in.model, in.field_offset, in.added, in.pair, in.b_follows, {}};
    // B's values varied are its own.
    const auto varied = [&](const char* name) { return std::find(in.vary.begin(), in.vary.end(), name) != in.vary.end(); };
    // A varied Db, Eb or gb must stop following; otherwise pair_of would overwrite each trial
    // value with the main triplet's and the parameter would do nothing.
    point.b_follows = {in.b_follows[0] && !varied("Db"), in.b_follows[1] && !varied("Eb"),
                       in.b_follows[2] && !varied("gb")};
    // The first spectrum is the input's own and the others are in more, so two extra spectra make
    // three lists. point_at indexes them without a check.
    point.per_spectrum.resize(1 + in.more.size());
    // Populations fitted linearly: zero-field ones unless the input says high-field.
    using Kind = Populations::Kind;
    Populations& pop = point.powder.model.populations;
    // High-field populations keep their kind, and Boltzmann ones are left for expand_names to
    // refuse. Any other kind becomes zero-field, with three zeros replaced by ones so that the
    // start is not empty.
    if (!in.triplet_pair && varied("populations") && pop.kind != Kind::high_field && pop.kind != Kind::boltzmann) {
        pop.kind = Kind::zero_field;
        if (pop.p[0] == 0.0 && pop.p[1] == 0.0 && pop.p[2] == 0.0)
            pop.p[0] = pop.p[1] = pop.p[2] = 1.0;
    }
    return point;
}

ParameterTable parameter_table(const FitInput& in) {
    ParameterTable table;
    // The order of these steps matters: bounds_of relies on names that have passed expand_names,
    // which also sets the table's linear_populations.
    const std::vector<std::string> names = expand_names(in, table.linear_populations);
    const std::vector<std::array<double, 2>> bounds = bounds_of(in, names);
    const ModelPoint start = start_point(in);
    // populations is let through although it is not in names: it is solved linearly and has no
    // row.
    for (const std::string& n : in.per_spectrum)
        if (n != "populations" && std::find(names.begin(), names.end(), n) == names.end())
            throw InputError("--per-spectrum: '" + n + "' is not among the varied parameters (--vary)");
    const long spectra = 1 + static_cast<long>(in.more.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The name is stored twice. The first copy may gain a spectrum number for reports, while
        // the last stays plain, because point_at passes it on to set_parameter.
        const FitParameter row{names[i], kind_of(names[i])->unit, get_parameter(start, names[i]), bounds[i], names[i]};
        const bool own = std::find(in.per_spectrum.begin(), in.per_spectrum.end(), names[i]) != in.per_spectrum.end();
        // With a single spectrum, own and shared mean the same, so the row keeps its plain name.
        if (!own || spectra == 1) {
            table.rows.push_back(row);
            continue;
        }
        // For width in a fit of two spectra this adds "width[1]" with spectrum 0 and "width[2]"
        // with spectrum 1. Both begin with the same start and bounds and then vary separately.
        for (long k = 0; k < spectra; ++k) {
            FitParameter one = row;
            one.name += "[" + std::to_string(k + 1) + "]";
            one.spectrum = k;
            table.rows.push_back(one);
        }
    }
    return table;
}

const std::vector<std::string>& fit_parameter_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const ParameterKind& k : kKinds)
            n.push_back(k.name);
        // populations has no row in kKinds but is a valid name for --vary, so it is added for the
        // list in the error message.
        n.push_back("populations");
        return n;
    }();
    return names;
}

std::array<double, 2> default_bounds(const std::string& name, double start, double D) {
    const ParameterKind* kind = kind_of(name);
    if (!kind)
        throw InputError("--vary: unknown parameter '" + name + "'");
    switch (kind->span) {
    case Span::absolute:
        return clip_to_limits(*kind, start - kind->width, start + kind->width);
    case Span::fixed:
        // DE-correlation has a width: from 0.8 the range 0.3 to 1.3 is clipped to 0.3 to 1. A
        // width of 0 means the full limits, so light-scatter gets 0 to 1.
        if (kind->width > 0.0)
            return clip_to_limits(*kind, start - kind->width, start + kind->width);
        return clip_to_limits(*kind, kind->limit_lo, kind->limit_hi);
    case Span::strain:
        // A strain of 0.002 gives 0 to 0.006. A zero strain has no scale of its own and borrows
        // one from D, whose sign is dropped: D = -0.05 gives 0 to 0.015.
        return clip_to_limits(*kind, 0.0, start > 0.0 ? 3.0 * start : 0.3 * std::fabs(D));
    case Span::width:
        // A width of 10 gives 2 to 50. A start of 0 leaves the switch and gets the symmetric range
        // below, which clipping turns from -5 to 5 into 0 to 5.
        if (start > 0.0)
            return clip_to_limits(*kind, 0.2 * start, 5.0 * start);
        break;
    case Span::relative:
        break;
    }
    // Half of zero is zero, so a relative range would have no length here; the kind's width
    // supplies one.
    if (start == 0.0)
        return clip_to_limits(*kind, -kind->width, kind->width);
    const double a = 0.5 * start, b = 1.5 * start;  // same sign as the start: never across zero
    // For a negative start a is the upper end: D = -0.03 gives a = -0.015 and b = -0.045, and the
    // range must run from -0.045 to -0.015.
    return clip_to_limits(*kind, std::min(a, b), std::max(a, b));
}

}  // namespace engine

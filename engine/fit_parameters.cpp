// fit_parameters.cpp: the kinds of parameter a fit varies, their defaults
// and limits, and the table of one fit's parameters.
#include "fit_parameters.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// How a parameter's default range is made and where the model allows it.
enum class Span { relative, absolute, fixed };

struct ParameterKind {
    const char* name;
    const char* unit;
    Span span;
    double width;            // absolute: half range; relative: half range at a zero start
    double limit_lo, limit_hi;
    bool open_lo;            // the lower limit itself is not allowed
};

const ParameterKind kKinds[] = {
    {"D", "cm^-1", Span::relative, 0.01, -1e4, 1e4, false},
    {"E", "cm^-1", Span::relative, 0.005, -1e4, 1e4, false},
    {"g", "", Span::absolute, 0.02, 0.0, 1000.0, true},
    {"gx", "", Span::absolute, 0.02, 0.0, 1000.0, true},
    {"gy", "", Span::absolute, 0.02, 0.0, 1000.0, true},
    {"gz", "", Span::absolute, 0.02, 0.0, 1000.0, true},
    {"width", "G", Span::relative, 5.0, 0.0, kMaxLineWidth, true},
    {"width-gaussian", "G", Span::relative, 5.0, 0.0, kMaxLineWidth, true},
    {"width-lorentzian", "G", Span::relative, 5.0, 0.0, kMaxLineWidth, true},
    {"D-strain", "cm^-1", Span::relative, 0.005, 0.0, 1e4, false},
    {"E-strain", "cm^-1", Span::relative, 0.005, 0.0, 1e4, false},
    {"DE-correlation", "", Span::fixed, 0.5, -1.0, 1.0, false},
    {"temperature", "K", Span::relative, 10.0, 0.0, kInf, true},
    {"light-scatter", "", Span::fixed, 0.0, 0.0, 1.0, false},
    {"Px", "", Span::fixed, 0.0, 0.0, kInf, false},
    {"Py", "", Span::fixed, 0.0, 0.0, kInf, false},
    {"Pz", "", Span::fixed, 0.0, 0.0, kInf, false},
    {"P1", "", Span::fixed, 0.0, 0.0, kInf, false},
    {"P2", "", Span::fixed, 0.0, 0.0, kInf, false},
    {"P3", "", Span::fixed, 0.0, 0.0, kInf, false},
};

const ParameterKind* find_kind(const std::string& name) {
    for (const ParameterKind& k : kKinds)
        if (name == k.name)
            return &k;
    return nullptr;
}

// The population a name stands for (0..2), or -1.
int population_index(const std::string& name) {
    static const char* const names[] = {"Px", "Py", "Pz", "P1", "P2", "P3"};
    for (int i = 0; i < 6; ++i)
        if (name == names[i])
            return i % 3;
    return -1;
}

// The width "width" stands for: the one the shape has (a Voigt's Gaussian part).
double& shape_width(LineShape& line, const std::string& name) {
    if (name == "width-lorentzian" || (name == "width" && line.kind == LineShape::Kind::lorentzian))
        return line.lorentzian_fwhm;
    return line.gaussian_fwhm;
}

}  // namespace

double get_parameter(const PowderInput& in, const std::string& name) {
    if (name == "D") return in.triplet.D;
    if (name == "E") return in.triplet.E;
    if (name == "g" || name == "gz") return in.triplet.g.z;
    if (name == "gx") return in.triplet.g.x;
    if (name == "gy") return in.triplet.g.y;
    if (name == "width" || name == "width-gaussian" || name == "width-lorentzian") {
        LineShape line = in.line;
        return shape_width(line, name);
    }
    if (name == "D-strain") return in.strain.D;
    if (name == "E-strain") return in.strain.E;
    if (name == "DE-correlation") return in.strain.correlation;
    if (name == "temperature") return in.model.populations.temperature;
    if (name == "light-scatter") return in.model.photoselection.scatter;
    return in.model.populations.p[population_index(name)];
}

void set_parameter(PowderInput& in, const std::string& name, double value) {
    if (name == "D") in.triplet.D = value;
    else if (name == "E") in.triplet.E = value;
    else if (name == "g") in.triplet.g = {value, value, value};
    else if (name == "gx") in.triplet.g.x = value;
    else if (name == "gy") in.triplet.g.y = value;
    else if (name == "gz") in.triplet.g.z = value;
    else if (name == "width" || name == "width-gaussian" || name == "width-lorentzian") shape_width(in.line, name) = value;
    else if (name == "D-strain") in.strain.D = value;
    else if (name == "E-strain") in.strain.E = value;
    else if (name == "DE-correlation") in.strain.correlation = value;
    else if (name == "temperature") in.model.populations.temperature = value;
    else if (name == "light-scatter") in.model.photoselection.scatter = value;
    else in.model.populations.p[population_index(name)] = value;
}

namespace {

int largest_population(const Populations& p) {
    int k = 0;
    for (int i = 1; i < 3; ++i)
        if (p.p[i] > p.p[k])
            k = i;
    return k;
}

int smallest_population(const Populations& p) {
    const int largest = largest_population(p);
    int k = largest == 0 ? 1 : 0;
    for (int i = 0; i < 3; ++i)
        if (i != largest && p.p[i] < p.p[k])
            k = i;
    return k;
}

// What --vary names, with `populations` expanded to the middle one of the
// three: the populations enter only through their differences (adding a
// constant to all three changes no line) and the scale carries their size,
// so the largest and the smallest stay fixed at their start values and one
// population is free. Refuses names the model cannot vary.
std::vector<std::string> expand_names(const FitInput& in, std::string& normalisation) {
    using Kind = Populations::Kind;
    const Populations& pop = in.model.model.populations;
    std::vector<std::string> names;
    const auto add = [&](const std::string& n) {
        if (std::find(names.begin(), names.end(), n) != names.end())
            throw InputError("--vary: '" + n + "' is named twice");
        names.push_back(n);
    };
    for (const std::string& n : in.vary) {
        if (n == "populations") {
            if (pop.kind != Kind::zero_field && pop.kind != Kind::high_field)
                throw InputError("--vary: populations needs --populations xyz:... or high:... to start from" +
                                 std::string(pop.kind == Kind::boltzmann ? "; at a temperature, vary temperature" : ""));
            const int hi = largest_population(pop), lo = smallest_population(pop), mid = 3 - hi - lo;
            const char* const names3[2][3] = {{"Px", "Py", "Pz"}, {"P1", "P2", "P3"}};
            const int form = pop.kind == Kind::zero_field ? 0 : 1;
            add(names3[form][mid]);
            normalisation = std::string(names3[form][hi]) + " fixed at " + format_number(pop.p[hi]) +
                            " (the largest given) and " + names3[form][lo] + " at " + format_number(pop.p[lo]) +
                            " (the smallest): lines depend on population differences only, and the scale "
                            "carries their size";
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
        const bool axis_name = pi >= 0 && n[1] >= 'x';
        if (pi >= 0 && pop.kind != (axis_name ? Kind::zero_field : Kind::high_field))
            throw InputError("--vary: " + n + " needs --populations " +
                             (axis_name ? "xyz:PX,PY,PZ" : "high:P1,P2,P3") + " to start from");
        if (n == "temperature" && pop.kind != Kind::boltzmann)
            throw InputError("--vary: temperature needs --temperature to start from");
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
        add(n);
    }
    const bool iso = std::find(names.begin(), names.end(), "g") != names.end();
    for (const char* axis : {"gx", "gy", "gz"})
        if (iso && std::find(names.begin(), names.end(), axis) != names.end())
            throw InputError(std::string("--vary: g and ") + axis + " together; vary either g or the three");
    if (names.empty())
        throw InputError("--vary: name at least one parameter, e.g. D,E,width");
    return names;
}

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
        if (std::any_of(in.bounds.begin(), b, [&](const ParameterBounds& a) { return a.name == b->name; }))
            throw InputError("--bounds: " + b->name + " is given twice; give one range for it");
    }
    std::vector<std::array<double, 2>> out;
    for (const std::string& n : names) {
        const ParameterKind& kind = *find_kind(n);
        const double start = get_parameter(in.model, n);
        std::array<double, 2> range = default_bounds(n, start);
        if (population_index(n) >= 0) {
            const Populations& pop = in.model.model.populations;
            const bool middle = std::find(in.vary.begin(), in.vary.end(), "populations") != in.vary.end();
            range = {middle ? pop.p[smallest_population(pop)] : 0.0, pop.p[largest_population(pop)]};
        }
        for (const ParameterBounds& b : in.bounds) {
            if (b.name != n)
                continue;
            const std::string text = n + "=" + format_number(b.lo) + ":" + format_number(b.hi);
            if (!(b.lo < b.hi))
                throw InputError("--bounds: " + text + " is not a range (the lower end must be below the upper)");
            if (b.lo < kind.limit_lo || (kind.open_lo && b.lo <= kind.limit_lo) || b.hi > kind.limit_hi)
                throw InputError("--bounds: " + text + " leaves the range where the model is defined (" +
                                 std::string(kind.open_lo ? "above " : "from ") + format_number(kind.limit_lo) +
                                 (std::isinf(kind.limit_hi) ? "" : " to " + format_number(kind.limit_hi)) + ")");
            range = {b.lo, b.hi};
        }
        if (!(start >= range[0] && start <= range[1]))
            throw InputError("--bounds: the start of " + n + ", " + format_number(start) + ", lies outside " +
                             format_number(range[0]) + ":" + format_number(range[1]) +
                             "; change the start (--" + (population_index(n) >= 0 ? "populations" : n) +
                             ") or the bounds");
        if (!(range[0] < range[1]))
            throw InputError("--bounds: give a range for " + n + "; its default around " + format_number(start) +
                             " is empty");
        out.push_back(range);
    }
    return out;
}

}  // namespace

bool FitParameter::at_bound(double x) const {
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

std::vector<double> ParameterTable::values(const double* u) const {
    std::vector<double> x(rows.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = rows[i].value(std::clamp(u[i], 0.0, 1.0));
    return x;
}

std::vector<double> ParameterTable::unit_coordinates(const std::vector<double>& x) const {
    std::vector<double> u(rows.size());
    for (std::size_t i = 0; i < u.size(); ++i)
        u[i] = rows[i].unit_of(x[i]);
    return u;
}

PowderInput ParameterTable::model_at(const PowderInput& base, const std::vector<double>& x) const {
    PowderInput in = base;
    for (std::size_t i = 0; i < rows.size(); ++i)
        set_parameter(in, rows[i].name, x[i]);
    return in;
}

ParameterTable parameter_table(const FitInput& in) {
    ParameterTable table;
    const std::vector<std::string> names = expand_names(in, table.normalisation);
    const std::vector<std::array<double, 2>> bounds = bounds_of(in, names);
    for (std::size_t i = 0; i < names.size(); ++i)
        table.rows.push_back({names[i], find_kind(names[i])->unit, get_parameter(in.model, names[i]), bounds[i]});
    return table;
}

const std::vector<std::string>& fit_parameter_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const ParameterKind& k : kKinds)
            n.push_back(k.name);
        n.push_back("populations");
        return n;
    }();
    return names;
}

std::array<double, 2> default_bounds(const std::string& name, double start) {
    const ParameterKind* kind = find_kind(name);
    if (!kind)
        throw InputError("--vary: unknown parameter '" + name + "'");
    switch (kind->span) {
    case Span::absolute:
        return clip_to_limits(*kind, start - kind->width, start + kind->width);
    case Span::fixed:
        if (kind->width > 0.0)
            return clip_to_limits(*kind, start - kind->width, start + kind->width);
        return clip_to_limits(*kind, kind->limit_lo, kind->limit_hi);
    case Span::relative:
        break;
    }
    if (start == 0.0)
        return clip_to_limits(*kind, -kind->width, kind->width);
    const double a = 0.5 * start, b = 1.5 * start;  // same sign as the start: never across zero
    return clip_to_limits(*kind, std::min(a, b), std::max(a, b));
}

}  // namespace engine

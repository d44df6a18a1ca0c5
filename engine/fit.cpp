// fit.cpp: the fit of a triplet to a measured spectrum, as its steps:
// parameters, window and mask, model on its own grid, resampling, linear
// terms, global stage, local stage, uncertainties.
#include "fit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <random>

#include <nlopt.hpp>

#include "broadening.h"
#include "strain.h"

namespace engine {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The global stage: Latin-hypercube starts per parameter (plus 8), and how
// many of the best are refined.
constexpr std::size_t kStartsPerParameter = 8;
constexpr std::size_t kRefinedStarts = 3;
// The smoothed stages' grid: a quarter of the coarse one's vertices, at least 15.
constexpr long kRoughDivisor = 4;
constexpr long kRoughOrientationsMin = 15;

// --- Parameters --------------------------------------------------------------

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
    for (const ParameterBounds& b : in.bounds)
        if (std::find(names.begin(), names.end(), b.name) == names.end())
            throw InputError("--bounds: '" + b.name + "' is not among the varied parameters (--vary)");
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

// --- Window, mask, resampling ------------------------------------------------

struct Window {
    long first = 0, count = 0;    // data points in the window
    std::vector<bool> masked;     // per window point
    long used = 0;                // unmasked points
    bool equally_spaced = true;
};

Window window_of(const FitInput& in) {
    Window w;
    const std::vector<double>& f = in.field;
    const double bmin = in.model.sweep.bmin, bmax = in.model.sweep.bmax;
    long last = -1;
    w.first = -1;
    for (long i = 0; i < static_cast<long>(f.size()); ++i)
        if (f[static_cast<std::size_t>(i)] >= bmin && f[static_cast<std::size_t>(i)] <= bmax) {
            if (w.first < 0)
                w.first = i;
            last = i;
        }
    w.count = w.first < 0 ? 0 : last - w.first + 1;
    if (w.count < 2)
        throw InputError("--bmin, --bmax: the window " + format_number(bmin) + " to " + format_number(bmax) +
                         " G holds " + std::to_string(w.count) + " of the data's points; a fit needs more");
    w.masked.assign(static_cast<std::size_t>(w.count), false);
    for (long i = 0; i < w.count; ++i) {
        const double b = f[static_cast<std::size_t>(w.first + i)];
        for (const FieldRange& r : in.mask)
            if (b >= r.from && b <= r.to)
                w.masked[static_cast<std::size_t>(i)] = true;
        if (!w.masked[static_cast<std::size_t>(i)])
            ++w.used;
    }
    // Equally spaced within 1e-6 of the window's width: dlltesmaro's case.
    const double a = f[static_cast<std::size_t>(w.first)], z = f[static_cast<std::size_t>(last)];
    for (long i = 0; i < w.count; ++i) {
        const double ideal = a + (z - a) * static_cast<double>(i) / static_cast<double>(w.count - 1);
        if (std::fabs(f[static_cast<std::size_t>(w.first + i)] - ideal) > 1e-6 * (z - a))
            w.equally_spaced = false;
    }
    return w;
}

// At least one degree of freedom beyond the parameters, scale and baseline.
void check_enough_points(const Window& w, std::size_t parameters, int baseline, bool masked) {
    const long needed = static_cast<long>(parameters) + 1 + (baseline + 1) + 1;
    if (w.used < needed)
        throw InputError(std::string(masked ? "--mask: " : "DATA: ") + std::to_string(w.used) +
                         " points are left to fit, fewer than " +
                         std::to_string(needed) + " (the parameters, scale and baseline terms, and one more)");
}

// The simulation on its grid, onto the window's points.
std::vector<double> onto_data(const Exports& lib, const std::vector<double>& sim, double bmin, double bmax,
                              const std::vector<double>& field, const Window& w) {
    const std::size_t n = sim.size(), m = static_cast<std::size_t>(w.count);
    if (w.equally_spaced) {
        if (n == m)
            return sim;
        std::vector<double> out(m);
        lib.dlltesmaro(static_cast<int32_t>(n), static_cast<int32_t>(m), sim.data(), out.data());
        return out;
    }
    // Not equally spaced: linear interpolation at each data field.
    std::vector<double> out(m);
    const double spacing = (bmax - bmin) / static_cast<double>(n - 1);
    for (std::size_t i = 0; i < m; ++i) {
        const double u = (field[static_cast<std::size_t>(w.first) + i] - bmin) / spacing;
        const std::size_t k = std::min(n - 2, static_cast<std::size_t>(std::max(0.0, u)));
        const double t = std::clamp(u - static_cast<double>(k), 0.0, 1.0);
        out[i] = sim[k] * (1.0 - t) + sim[k + 1] * t;
    }
    return out;
}

// --- Linear terms: scale >= 0 and baseline ----------------------------------

// Solves the k x k system a x = b (row-major) by elimination with partial
// pivoting; false when singular.
bool solve_small(std::vector<double> a, std::vector<double> b, std::size_t k, std::vector<double>& x) {
    for (std::size_t c = 0; c < k; ++c) {
        std::size_t p = c;
        for (std::size_t r = c + 1; r < k; ++r)
            if (std::fabs(a[r * k + c]) > std::fabs(a[p * k + c]))
                p = r;
        if (!(std::fabs(a[p * k + c]) > 1e-13))
            return false;
        for (std::size_t j = 0; j < k; ++j)
            std::swap(a[c * k + j], a[p * k + j]);
        std::swap(b[c], b[p]);
        for (std::size_t r = c + 1; r < k; ++r) {
            const double f = a[r * k + c] / a[c * k + c];
            for (std::size_t j = c; j < k; ++j)
                a[r * k + j] -= f * a[c * k + j];
            b[r] -= f * b[c];
        }
    }
    x.assign(k, 0.0);
    for (std::size_t c = k; c-- > 0;) {
        double s = b[c];
        for (std::size_t j = c + 1; j < k; ++j)
            s -= a[c * k + j] * x[j];
        x[c] = s / a[c * k + c];
    }
    return true;
}

struct LinearFit {
    double scale = 0.0;
    std::vector<double> baseline;  // coefficients of t^0..t^order
    double ssr = 0.0;
};

// Least squares of y ~ scale * m + sum_j c_j t^j over the columns given;
// columns are normalised first so that the system is well scaled.
bool least_squares(const std::vector<std::vector<double>>& columns, const std::vector<double>& y,
                   std::vector<double>& coef) {
    const std::size_t k = columns.size();
    std::vector<double> norm(k, 0.0);
    for (std::size_t c = 0; c < k; ++c) {
        for (const double v : columns[c])
            norm[c] += v * v;
        norm[c] = std::sqrt(norm[c]);
        if (!(norm[c] > 0.0))
            return false;
    }
    std::vector<double> a(k * k, 0.0), b(k, 0.0);
    for (std::size_t r = 0; r < k; ++r) {
        for (std::size_t c = 0; c < k; ++c) {
            double s = 0.0;
            for (std::size_t i = 0; i < y.size(); ++i)
                s += columns[r][i] * columns[c][i];
            a[r * k + c] = s / (norm[r] * norm[c]);
        }
        double s = 0.0;
        for (std::size_t i = 0; i < y.size(); ++i)
            s += columns[r][i] * y[i];
        b[r] = s / norm[r];
    }
    if (!solve_small(a, b, k, coef))
        return false;
    for (std::size_t c = 0; c < k; ++c)
        coef[c] /= norm[c];
    return true;
}

// The best scale (>= 0) and baseline for model values m at the used points.
LinearFit linear_terms(const std::vector<double>& m, const std::vector<double>& y, const std::vector<double>& t,
                       int order) {
    std::vector<std::vector<double>> base;
    for (int j = 0; j <= order; ++j) {
        std::vector<double> col(t.size());
        for (std::size_t i = 0; i < t.size(); ++i)
            col[i] = j == 0 ? 1.0 : std::pow(t[i], j);
        base.push_back(col);
    }
    LinearFit fit;
    std::vector<double> coef;
    std::vector<std::vector<double>> with_model = base;
    with_model.insert(with_model.begin(), m);
    if (least_squares(with_model, y, coef) && coef[0] >= 0.0) {
        fit.scale = coef[0];
        fit.baseline.assign(coef.begin() + 1, coef.end());
    } else {
        // A negative (or undefined) best scale: the constrained optimum has
        // scale 0, the baseline alone.
        fit.scale = 0.0;
        if (!base.empty() && least_squares(base, y, coef))
            fit.baseline = coef;
        else
            fit.baseline.assign(base.size(), 0.0);
    }
    for (std::size_t i = 0; i < y.size(); ++i) {
        double f = fit.scale * m[i];
        for (std::size_t j = 0; j < fit.baseline.size(); ++j)
            f += fit.baseline[j] * base[j][i];
        const double r = y[i] - f;
        fit.ssr += r * r;
    }
    return fit;
}

// --- The model -----------------------------------------------------------------

// One line per exact resonance at the direction, on the grid's fields.
std::vector<double> crystal_spectrum(const Exports& lib, const PowderInput& in, const Direction& n,
                                     const std::vector<double>& field) {
    const double reach = std::min(line_reach(in.line, in.line.gaussian_fwhm), in.sweep.bmax - in.sweep.bmin);
    Sweep search = in.sweep;
    search.bmin = std::max(0.0, in.sweep.bmin - reach);
    search.bmax = in.sweep.bmax + reach;
    std::vector<ExactResonance> found;
    for (const auto& pair : kPairs)
        exact_resonances(lib, in.triplet, n, search, pair[0], pair[1], in.model, false, found);
    const bool strained = in.strain.D > 0.0 || in.strain.E > 0.0;
    const double base = in.line.kind == LineShape::Kind::lorentzian ? 0.0 : in.line.gaussian_fwhm;
    std::vector<Stick> sticks;
    for (const ExactResonance& r : found) {
        const double width = strained ? strain_width(r.detail, base, in.strain) : base;
        if (std::isfinite(width) && width <= kMaxLineWidth)
            sticks.push_back({r.detail.field, r.signal(in.mode), width});
    }
    return broaden(sticks, field.front(), field.back(), static_cast<long>(field.size()), in.line, 1);
}

class Problem {
public:
    Problem(const Exports& lib, const FitInput& in, const Progress& progress)
        : lib_(lib), in_(in), progress_(progress) {
        names_ = expand_names(in, normalisation_);
        bounds_ = bounds_of(in, names_);
        window_ = window_of(in);
        check_enough_points(window_, names_.size(), in.baseline, !in.mask.empty());
        const std::size_t first = static_cast<std::size_t>(window_.first);
        bmin_ = in.field[first];
        bmax_ = in.field[first + static_cast<std::size_t>(window_.count) - 1];
        for (long i = 0; i < window_.count; ++i)
            if (!window_.masked[static_cast<std::size_t>(i)]) {
                const double b = in.field[first + static_cast<std::size_t>(i)];
                y_.push_back(in.intensity[first + static_cast<std::size_t>(i)]);
                t_.push_back(2.0 * (b - bmin_) / (bmax_ - bmin_) - 1.0);
            }
        for (const double v : y_)
            y_norm_ += v * v;
        if (!(y_norm_ > 0.0))
            y_norm_ = 1.0;
        base_ = in.model;
        base_.sweep.bmin = bmin_;
        base_.sweep.bmax = bmax_;
        if (!in.single_crystal) {
            const long coarse = in.coarse_orientations > 0 ? in.coarse_orientations
                                                           : std::min(in.model.orientations, 200L);
            fine_grid_ = octant_grid(in.model.orientations);
            coarse_grid_ = coarse == in.model.orientations ? fine_grid_ : octant_grid(coarse);
            rough_grid_ = octant_grid(std::max(kRoughOrientationsMin, coarse / kRoughDivisor));
        }
        sim_field_.resize(static_cast<std::size_t>(base_.points));
        for (long j = 0; j < base_.points; ++j)
            sim_field_[static_cast<std::size_t>(j)] =
                bmin_ + (bmax_ - bmin_) * static_cast<double>(j) / static_cast<double>(base_.points - 1);
        if (lib.dlltesmaro == nullptr && window_.equally_spaced && base_.points != window_.count)
            throw InputError("fit: the resampler dlltesmaro is not loaded");
    }

    std::size_t size() const { return names_.size(); }
    const std::vector<std::string>& names() const { return names_; }
    const std::vector<std::array<double, 2>>& bounds() const { return bounds_; }
    const Window& window() const { return window_; }
    const std::string& normalisation() const { return normalisation_; }
    long evaluations = 0, coarse_evaluations = 0, budget = 1;

    double value(std::size_t i, double u) const { return bounds_[i][0] + u * (bounds_[i][1] - bounds_[i][0]); }
    double unit(std::size_t i, double x) const { return (x - bounds_[i][0]) / (bounds_[i][1] - bounds_[i][0]); }

    // The model on the window's points (masked ones too) at parameters x.
    std::vector<double> model_at(const std::vector<double>& x, bool coarse) {
        if (progress_.cancelled())
            throw Cancelled();
        PowderInput in = base_;
        for (std::size_t i = 0; i < names_.size(); ++i)
            set_parameter(in, names_[i], x[i]);
        ++evaluations;
        if (coarse)
            ++coarse_evaluations;
        progress_(std::min(evaluations, budget), budget);
        std::vector<double> sim;
        if (in_.single_crystal) {
            sim = crystal_spectrum(lib_, in, in_.direction, sim_field_);
        } else {
            in.orientations = in_.model.orientations;
            // Smoothing hides the artefacts of a rough grid; without it the
            // coarse grid must be fine enough not to bias the width.
            const OctantGrid& grid = !coarse ? fine_grid_ : kernel_.empty() ? coarse_grid_ : rough_grid_;
            sim = powder_spectrum(lib_, in, grid).spectrum;
        }
        return onto_data(lib_, sim, bmin_, bmax_, in_.field, window_);
    }

    std::vector<double> used(const std::vector<double>& all) const {
        std::vector<double> out;
        out.reserve(y_.size());
        for (std::size_t i = 0; i < all.size(); ++i)
            if (!window_.masked[i])
                out.push_back(all[i]);
        return out;
    }

    LinearFit solve(const std::vector<double>& model_all) const {
        return linear_terms(used(model_all), y_, t_, in_.baseline);
    }

    // The residuals y - fit at the used points.
    std::vector<double> residuals(const std::vector<double>& x, bool coarse = false) {
        const std::vector<double> m = used(model_at(x, coarse));
        const LinearFit f = linear_terms(m, y_, t_, in_.baseline);
        std::vector<double> r(y_.size());
        for (std::size_t i = 0; i < y_.size(); ++i) {
            double b = 0.0;
            for (std::size_t j = 0; j < f.baseline.size(); ++j)
                b += f.baseline[j] * (j == 0 ? 1.0 : std::pow(t_[i], static_cast<double>(j)));
            r[i] = y_[i] - f.scale * m[i] - b;
        }
        return r;
    }

    // SSR relative to the data's sum of squares, at unit coordinates u; with
    // smoothing, of the smoothed model against the smoothed data.
    double objective(const double* u, bool coarse) {
        std::vector<double> x(names_.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = value(i, std::clamp(u[i], 0.0, 1.0));
        const std::vector<double> m = model_at(x, coarse);
        if (kernel_.empty())
            return solve(m).ssr / y_norm_;
        return linear_terms(used(smooth(m)), y_smooth_, t_, in_.baseline).ssr / y_smooth_norm_;
    }

    // Both model and data convolved with a Gaussian of standard deviation
    // sigma (gauss) from now on; 0 ends it. Smoothing widens the basins of
    // the sum of squares, which the global stage needs: a narrow line's
    // spectrum moves out of step with the data long before it is far off.
    void set_smoothing(double sigma) {
        kernel_.clear();
        if (!(sigma > 0.0))
            return;
        const double spacing = (bmax_ - bmin_) / static_cast<double>(window_.count - 1);
        const long reach = std::min(window_.count, static_cast<long>(std::ceil(3.0 * sigma / spacing)));
        for (long k = 0; k <= reach; ++k) {
            const double d = static_cast<double>(k) * spacing / sigma;
            kernel_.push_back(std::exp(-0.5 * d * d));
        }
        std::vector<double> window_data(in_.intensity.begin() + window_.first,
                                        in_.intensity.begin() + window_.first + window_.count);
        y_smooth_ = used(smooth(window_data));
        y_smooth_norm_ = 0.0;
        for (const double v : y_smooth_)
            y_smooth_norm_ += v * v;
        if (!(y_smooth_norm_ > 0.0))
            y_smooth_norm_ = 1.0;
    }

    double window_width() const { return bmax_ - bmin_; }

    // The kernel's weighted mean at every point, the weights renormalised
    // where the kernel reaches past the window's ends.
    std::vector<double> smooth(const std::vector<double>& a) const {
        const long n = static_cast<long>(a.size()), reach = static_cast<long>(kernel_.size()) - 1;
        std::vector<double> out(a.size());
        for (long i = 0; i < n; ++i) {
            double sum = 0.0, weight = 0.0;
            for (long k = std::max(-reach, -i); k <= std::min(reach, n - 1 - i); ++k) {
                const double w = kernel_[static_cast<std::size_t>(k < 0 ? -k : k)];
                sum += w * a[static_cast<std::size_t>(i + k)];
                weight += w;
            }
            out[static_cast<std::size_t>(i)] = sum / weight;
        }
        return out;
    }

    double t_of(double b) const { return 2.0 * (b - bmin_) / (bmax_ - bmin_) - 1.0; }
    long used_count() const { return static_cast<long>(y_.size()); }

private:
    const Exports& lib_;
    const FitInput& in_;
    const Progress& progress_;
    std::vector<std::string> names_;
    std::string normalisation_;
    std::vector<std::array<double, 2>> bounds_;
    Window window_;
    double bmin_ = 0.0, bmax_ = 0.0, y_norm_ = 0.0, y_smooth_norm_ = 1.0;
    std::vector<double> y_, t_, sim_field_, kernel_, y_smooth_;
    PowderInput base_;
    OctantGrid rough_grid_, coarse_grid_, fine_grid_;
};

// --- Optimisation --------------------------------------------------------------

struct Stage {
    Problem* problem;
    bool coarse;
    std::vector<double> best_u;
    double best_f = kInf;
    std::exception_ptr error;
};

double stage_objective(unsigned n, const double* u, double* /*grad*/, void* data) {
    Stage& s = *static_cast<Stage*>(data);
    try {
        const double f = s.problem->objective(u, s.coarse);
        if (f < s.best_f) {
            s.best_f = f;
            s.best_u.assign(u, u + n);
        }
        return f;
    } catch (...) {
        s.error = std::current_exception();
        throw nlopt::forced_stop();
    }
}

// A derivative-free local search in unit coordinates from u, with an
// initial step and a final tolerance per coordinate; returns the best point
// seen and its objective.
double local_search(Problem& problem, bool coarse, std::vector<double>& u, const std::vector<double>& step,
                    int max_evaluations, const std::vector<double>& xtol, double ftol) {
    const unsigned n = static_cast<unsigned>(u.size());
    // BOBYQA needs two unknowns at least; one goes to Nelder-Mead.
    nlopt::opt opt(n >= 2 ? nlopt::LN_BOBYQA : nlopt::LN_NELDERMEAD, n);
    opt.set_lower_bounds(std::vector<double>(n, 0.0));
    opt.set_upper_bounds(std::vector<double>(n, 1.0));
    Stage stage{&problem, coarse, u, kInf, nullptr};
    opt.set_min_objective(stage_objective, &stage);
    opt.set_maxeval(max_evaluations);
    opt.set_xtol_abs(xtol);
    opt.set_ftol_rel(ftol);
    std::vector<double> steps(n);
    for (unsigned i = 0; i < n; ++i)
        steps[i] = std::min(step[i], std::max(u[i], 1.0 - u[i]) * 0.5);
    opt.set_initial_step(steps);
    double f = 0.0;
    try {
        opt.optimize(u, f);
    } catch (const nlopt::forced_stop&) {
    } catch (const nlopt::roundoff_limited&) {
    } catch (const std::runtime_error&) {
        // NLopt's failure codes: keep the best point seen.
    }
    if (stage.error)
        std::rethrow_exception(stage.error);
    if (stage.best_u.empty())
        stage.best_f = problem.objective(u.data(), coarse), stage.best_u = u;
    u = stage.best_u;
    return stage.best_f;
}

double local_search(Problem& problem, bool coarse, std::vector<double>& u, double step, int max_evaluations,
                    double xtol, double ftol) {
    return local_search(problem, coarse, u, std::vector<double>(u.size(), step), max_evaluations,
                        std::vector<double>(u.size(), xtol), ftol);
}

// Latin hypercube of `count` points in the unit cube, from a fixed seed; the
// values are the generator's raw bits scaled by hand, so a seed gives the
// same points with any standard library.
std::vector<std::vector<double>> latin_hypercube(std::size_t dims, std::size_t count) {
    std::mt19937_64 gen(20261223);
    const auto uniform = [&] { return static_cast<double>(gen() >> 11) * 0x1p-53; };
    std::vector<std::vector<double>> points(count, std::vector<double>(dims));
    for (std::size_t d = 0; d < dims; ++d) {
        std::vector<std::size_t> order(count);
        for (std::size_t i = 0; i < count; ++i)
            order[i] = i;
        for (std::size_t i = count; i > 1; --i)
            std::swap(order[i - 1], order[static_cast<std::size_t>(gen() % i)]);
        for (std::size_t i = 0; i < count; ++i)
            points[i][d] = (static_cast<double>(order[i]) + uniform()) / static_cast<double>(count);
    }
    return points;
}

// Global stage, smoothed twice over on a rough grid: the start and a Latin
// hypercube at window/25, the best three refined there, the best of them
// refined at window/100, then without smoothing on the coarse grid. Returns
// the best unit point.
std::vector<double> global_stage(Problem& p, const std::vector<double>& start_u) {
    const std::size_t n = p.size();
    const int budget = static_cast<int>(10 * n + 15);
    p.set_smoothing(p.window_width() / 25.0);
    std::vector<std::vector<double>> candidates = latin_hypercube(n, kStartsPerParameter * n + 8);
    candidates.insert(candidates.begin(), start_u);
    std::vector<std::pair<double, std::size_t>> ranked;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        ranked.push_back({p.objective(candidates[i].data(), true), i});
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<double> best;
    double best_f = kInf;
    for (std::size_t r = 0; r < std::min(kRefinedStarts, ranked.size()); ++r) {
        std::vector<double> u = candidates[ranked[r].second];
        const double f = local_search(p, true, u, 0.1, budget, 2e-3, 1e-6);
        if (f < best_f) {
            best_f = f;
            best = u;
        }
    }
    p.set_smoothing(p.window_width() / 100.0);
    local_search(p, true, best, 0.03, budget, 1e-3, 1e-6);
    // Unsmoothed, still coarse: what smoothing blurs (the line width above
    // all) is found again before the expensive evaluations begin.
    p.set_smoothing(0.0);
    local_search(p, true, best, 0.05, budget, 1e-4, 1e-7);
    return best;
}

// --- Uncertainties --------------------------------------------------------------

// (J^T J)^-1 by Cholesky on the diagonally scaled matrix; empty when not
// positive definite.
std::vector<std::vector<double>> inverse_normal(const std::vector<std::vector<double>>& J, std::size_t p) {
    std::vector<double> a(p * p, 0.0), d(p, 0.0);
    for (std::size_t r = 0; r < p; ++r)
        for (std::size_t c = 0; c < p; ++c) {
            double s = 0.0;
            for (std::size_t i = 0; i < J[r].size(); ++i)
                s += J[r][i] * J[c][i];
            a[r * p + c] = s;
        }
    for (std::size_t i = 0; i < p; ++i) {
        d[i] = std::sqrt(a[i * p + i]);
        if (!(d[i] > 0.0))
            return {};
    }
    for (std::size_t r = 0; r < p; ++r)
        for (std::size_t c = 0; c < p; ++c)
            a[r * p + c] /= d[r] * d[c];
    // Cholesky a = L L^T, in place in the lower triangle.
    for (std::size_t j = 0; j < p; ++j) {
        double s = a[j * p + j];
        for (std::size_t k = 0; k < j; ++k)
            s -= a[j * p + k] * a[j * p + k];
        if (!(s > 1e-12))
            return {};
        a[j * p + j] = std::sqrt(s);
        for (std::size_t i = j + 1; i < p; ++i) {
            double t = a[i * p + j];
            for (std::size_t k = 0; k < j; ++k)
                t -= a[i * p + k] * a[j * p + k];
            a[i * p + j] = t / a[j * p + j];
        }
    }
    // Columns of the inverse: solve L L^T x = e_c.
    std::vector<std::vector<double>> inv(p, std::vector<double>(p, 0.0));
    for (std::size_t c = 0; c < p; ++c) {
        std::vector<double> z(p, 0.0);
        for (std::size_t i = 0; i < p; ++i) {
            double s = i == c ? 1.0 : 0.0;
            for (std::size_t k = 0; k < i; ++k)
                s -= a[i * p + k] * z[k];
            z[i] = s / a[i * p + i];
        }
        for (std::size_t i = p; i-- > 0;) {
            double s = z[i];
            for (std::size_t k = i + 1; k < p; ++k)
                s -= a[k * p + i] * z[k];
            z[i] = s / a[i * p + i];
        }
        for (std::size_t r = 0; r < p; ++r)
            inv[r][c] = z[r] / (d[r] * d[c]);
    }
    return inv;
}

// Column i of the Jacobian of the residuals: central differences, one-sided
// at a bound.
std::vector<double> jacobian_column(Problem& p, std::vector<double> x, std::size_t i, bool coarse = false) {
    const auto& b = p.bounds()[i];
    const double h = 1e-4 * (b[1] - b[0]);
    const double x0 = x[i];
    const double up = std::min(b[1], x0 + h), down = std::max(b[0], x0 - h);
    x[i] = up;
    const std::vector<double> r_up = p.residuals(x, coarse);
    x[i] = down;
    const std::vector<double> r_down = p.residuals(x, coarse);
    std::vector<double> col(r_up.size());
    for (std::size_t k = 0; k < col.size(); ++k)
        col[k] = (r_up[k] - r_down[k]) / (up - down);
    return col;
}

// Standard uncertainties at x as fractions of each range, from the
// Jacobian on the chosen grid; empty when J^T J is singular.
std::vector<double> unit_uncertainties(Problem& p, const std::vector<double>& x, bool coarse) {
    const std::size_t n = p.size();
    std::vector<std::vector<double>> J(n);
    for (std::size_t i = 0; i < n; ++i)
        J[i] = jacobian_column(p, x, i, coarse);
    const std::vector<double> r = p.residuals(x, coarse);
    double ssr = 0.0;
    for (const double v : r)
        ssr += v * v;
    const std::vector<std::vector<double>> inv = inverse_normal(J, n);
    if (inv.empty() || r.size() <= n)
        return {};
    const double s2 = ssr / static_cast<double>(r.size() - n);
    std::vector<double> sigma(n);
    for (std::size_t i = 0; i < n; ++i)
        sigma[i] = std::sqrt(s2 * inv[i][i]) / (p.bounds()[i][1] - p.bounds()[i][0]);
    return sigma;
}

}  // namespace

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

double t_quantile_975(long dof) {
    // Exact values for small dof; beyond, the Cornish-Fisher expansion of t
    // about the normal quantile, within 1e-3 from dof 5 on.
    static const double small[] = {12.706204736, 4.302652730, 3.182446305, 2.776445105};
    if (dof < 1)
        return kNaN;
    if (dof <= 4)
        return small[dof - 1];
    const double z = 1.959963984540054, v = static_cast<double>(dof);
    const double z2 = z * z, z3 = z2 * z, z5 = z3 * z2, z7 = z5 * z2, z9 = z7 * z2;
    const double g1 = (z3 + z) / 4.0;
    const double g2 = (5.0 * z5 + 16.0 * z3 + 3.0 * z) / 96.0;
    const double g3 = (3.0 * z7 + 19.0 * z5 + 17.0 * z3 - 15.0 * z) / 384.0;
    const double g4 = (79.0 * z9 + 776.0 * z7 + 1482.0 * z5 - 1920.0 * z3 - 945.0 * z) / 92160.0;
    return z + g1 / v + g2 / (v * v) + g3 / (v * v * v) + g4 / (v * v * v * v);
}

void FitInput::check() const {
    model.check();
    if (baseline < -1 || baseline > 3)
        throw InputError("--baseline: '" + std::to_string(baseline) + "' must be none or an order from 0 to 3");
    if (field.size() != intensity.size() || field.size() < 2)
        throw InputError("DATA: a fit needs a spectrum of two points at least, with as many intensities as fields");
    for (std::size_t i = 0; i < field.size(); ++i)
        if (!std::isfinite(field[i]) || !std::isfinite(intensity[i]) || (i > 0 && !(field[i] > field[i - 1])))
            throw InputError("DATA: the fields must be finite and ascending and the intensities finite (point " +
                             std::to_string(i + 1) + ")");
    if (field.size() > (1u << 24))
        throw InputError("DATA: at most 16777216 points, not " + std::to_string(field.size()));
    for (const FieldRange& r : mask)
        if (!(r.from <= r.to))
            throw InputError("--mask: " + format_number(r.from) + ":" + format_number(r.to) +
                             " is not a range (FROM must not exceed TO)");
    if (coarse_orientations < 0 || coarse_orientations > 1000000)
        throw InputError("--coarse-orientations: '" + std::to_string(coarse_orientations) +
                         "' must be a whole number from 3 to 1000000");
    std::string normalisation;
    const std::vector<std::string> names = expand_names(*this, normalisation);
    bounds_of(*this, names);
    check_enough_points(window_of(*this), names.size(), baseline, !mask.empty());
}

FitResult fit_spectrum(const Exports& lib, const FitInput& in, const Progress& progress) {
    // --orientations auto: the grid is settled once, at the start values,
    // and kept for every evaluation.
    if (!in.single_crystal && in.model.orientations == kAutoOrientations) {
        FitInput settled = in;
        settled.model.orientations = settled_orientations(lib, in.model, progress);
        settled.coarse_orientations = std::min(settled.coarse_orientations, settled.model.orientations);
        return fit_spectrum(lib, settled, progress);
    }
    const auto began = std::chrono::steady_clock::now();
    in.check();
    Problem p(lib, in, progress);
    const long orientations = in.single_crystal ? 0 : in.model.orientations;
    const std::size_t n = p.size();
    p.budget = static_cast<long>((kStartsPerParameter * n + 9) + (kRefinedStarts + 2) * (10 * n + 15) +
                                 (30 * n + 30) + 6 * n + 2);

    std::vector<double> start(n), start_u(n);
    for (std::size_t i = 0; i < n; ++i) {
        start[i] = get_parameter(in.model, p.names()[i]);
        start_u[i] = p.unit(i, start[i]);
    }

    // Global stage on the coarse grid, then the local one on the requested grid.
    std::vector<double> u = global_stage(p, start_u);
    // The local stage scaled by the uncertainties the coarse grid gives: a
    // first step of three of them and a final trust radius of a hundredth,
    // so that a well-determined parameter does not stop the search before a
    // loosely determined one (the width, often) has converged.
    std::vector<double> x(n), step(n, 0.003), xtol(n, 5e-5);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = p.value(i, u[i]);
    const std::vector<double> sigma = unit_uncertainties(p, x, true);
    for (std::size_t i = 0; i < sigma.size(); ++i) {
        step[i] = std::clamp(3.0 * sigma[i], 1e-4, 0.05);
        xtol[i] = std::clamp(0.01 * sigma[i], 1e-9, 5e-5);
    }
    local_search(p, false, u, step, static_cast<int>(30 * n + 30), xtol, 1e-9);

    FitResult out;
    out.names = p.names();
    out.start = start;
    out.population_normalisation = p.normalisation();
    out.interpolated = !p.window().equally_spaced;
    out.values.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.values[i] = p.value(i, u[i]);
        out.units.push_back(find_kind(out.names[i])->unit);
        out.bounds.push_back(p.bounds()[i]);
        const double range = p.bounds()[i][1] - p.bounds()[i][0];
        out.at_bound.push_back(u[i] <= 1e-6 || u[i] >= 1.0 - 1e-6 || range <= 0.0);
    }

    // The curve at the optimum.
    const std::vector<double> model = p.model_at(out.values, false);
    const LinearFit lin = p.solve(model);
    out.scale = lin.scale;
    out.baseline = lin.baseline;
    const Window& w = p.window();
    const std::size_t first = static_cast<std::size_t>(w.first);
    for (long i = 0; i < w.count; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        const double b = in.field[first + k];
        double f = lin.scale * model[k];
        for (std::size_t j = 0; j < lin.baseline.size(); ++j)
            f += lin.baseline[j] * std::pow(p.t_of(b), static_cast<double>(j));
        out.field.push_back(b);
        out.data.push_back(in.intensity[first + k]);
        out.fit.push_back(f);
        out.residual.push_back(in.intensity[first + k] - f);
        out.masked.push_back(w.masked[k]);
    }
    out.points = p.used_count();
    out.dof = out.points - static_cast<long>(n) - (1 + in.baseline + 1);
    out.rmsd = std::sqrt(lin.ssr / static_cast<double>(out.points));
    out.t_quantile = t_quantile_975(out.dof);

    // Uncertainties from the Jacobian at the optimum.
    std::vector<std::vector<double>> J(n);
    for (std::size_t i = 0; i < n; ++i)
        J[i] = jacobian_column(p, out.values, i);
    const double s2 = lin.ssr / static_cast<double>(out.dof);
    const std::vector<std::vector<double>> inv = inverse_normal(J, n);
    out.correlation.assign(n, std::vector<double>(n, kNaN));
    out.uncertainties.assign(n, kNaN);
    out.ci95.assign(n, {kNaN, kNaN});
    if (!inv.empty()) {
        for (std::size_t i = 0; i < n; ++i) {
            out.uncertainties[i] = std::sqrt(s2 * inv[i][i]);
            out.ci95[i] = {out.values[i] - out.t_quantile * out.uncertainties[i],
                           out.values[i] + out.t_quantile * out.uncertainties[i]};
        }
        for (std::size_t r = 0; r < n; ++r)
            for (std::size_t c = 0; c < n; ++c)
                out.correlation[r][c] = inv[r][c] / std::sqrt(inv[r][r] * inv[c][c]);
    }
    out.evaluations = p.evaluations;
    out.coarse_evaluations = p.coarse_evaluations;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    progress(p.budget, p.budget);
    out.orientations = orientations;
    return out;
}

}  // namespace engine

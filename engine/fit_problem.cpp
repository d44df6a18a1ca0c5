// fit_problem.cpp: the model of a fit at a point, on the data's points, with
// its linear unknowns.
#include "fit_problem.h"

#include <algorithm>
#include <cmath>

#include "broadening.h"
#include "strain.h"

namespace engine {
namespace {

// The smoothed stages' grid: a quarter of the coarse one's vertices, at least 15.
constexpr long kRoughDivisor = 4;
constexpr long kRoughOrientationsMin = 15;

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

}  // namespace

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
        throw InputError(std::string(masked ? "--mask: " : "DATA: ") + count_of(w.used, "point") +
                         (w.used == 1 ? " is" : " are") + " left to fit, fewer than " +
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

Problem::Problem(const Exports& lib, const FitInput& in, const Progress& progress)
    : lib_(lib), in_(in), progress_(progress) {
    table_ = parameter_table(in);
    window_ = window_of(in);
    check_enough_points(window_, table_.size(), in.baseline, !in.mask.empty());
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

std::vector<double> Problem::model_at(const std::vector<double>& x, bool coarse) {
    if (progress_.cancelled())
        throw Cancelled();
    PowderInput in = table_.model_at(base_, x);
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

std::vector<double> Problem::used(const std::vector<double>& all) const {
    std::vector<double> out;
    out.reserve(y_.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!window_.masked[i])
            out.push_back(all[i]);
    return out;
}

LinearFit Problem::solve(const std::vector<double>& model_all) const {
    return linear_terms(used(model_all), y_, t_, in_.baseline);
}

std::vector<double> Problem::residuals(const std::vector<double>& x, bool coarse) {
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

double Problem::objective(const double* u, bool coarse) {
    const std::vector<double> m = model_at(table_.values(u), coarse);
    if (kernel_.empty())
        return solve(m).ssr / y_norm_;
    return linear_terms(used(smooth(m)), y_smooth_, t_, in_.baseline).ssr / y_smooth_norm_;
}

// Smoothing widens the basins of the sum of squares, which the global stage
// needs: a narrow line's spectrum moves out of step with the data long
// before it is far off.
void Problem::set_smoothing(double sigma) {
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

// The kernel's weighted mean at every point, the weights renormalised where
// the kernel reaches past the window's ends.
std::vector<double> Problem::smooth(const std::vector<double>& a) const {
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

}  // namespace engine

// fit_over_time: shared parameters over every slice of a map, each slice's
// population differences and baseline solved linearly.
#include "fit_over_time.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlopt.hpp>

#include "fit_parameters.h"
#include "fit_problem.h"
#include "fit_uncertainties.h"
#include "powder.h"

namespace engine {
namespace {

// The problem: slices as columns of the window's used points, the basis
// S_x, S_y and the baseline's powers as the design matrix.
class OverTime {
public:
    OverTime(const Exports& lib, const OverTimeInput& in, const Progress& progress)
        : lib_(lib), in_(in), progress_(progress), fit_(in.fit) {
        fit_.field = in.map.field;
        fit_.intensity.assign(in.map.field.size(), 0.0);
        table_ = parameter_table(fit_);
        window_ = window_of(fit_);
        first_ = static_cast<std::size_t>(window_.first);
        bmin_ = in.map.field[first_];
        bmax_ = in.map.field[first_ + static_cast<std::size_t>(window_.count) - 1];
        for (long i = 0; i < window_.count; ++i)
            if (!window_.masked[static_cast<std::size_t>(i)])
                used_.push_back(static_cast<std::size_t>(i));
        for (const TimeRange& r : in.slices) {
            const std::vector<double> mean = mean_spectrum(in.map, r, "--slices");
            std::vector<double> y;
            for (const std::size_t i : used_)
                y.push_back(mean[first_ + i]);
            for (const double v : y)
                y_norm_ += v * v;
            y_.push_back(std::move(y));
        }
        if (!(y_norm_ > 0.0))
            y_norm_ = 1.0;
        base_ = in.fit.model;
        base_.sweep.bmin = bmin_;
        base_.sweep.bmax = bmax_;
        const long coarse = in.fit.coarse_orientations > 0 ? in.fit.coarse_orientations
                                                           : std::min(in.fit.model.orientations, 200L);
        fine_grid_ = octant_grid(in.fit.model.orientations);
        coarse_grid_ = coarse == in.fit.model.orientations ? fine_grid_ : octant_grid(coarse);
        linear_ = 2 + static_cast<std::size_t>(in.fit.baseline + 1);
        const long needed = static_cast<long>(table_.size() + linear_ * y_.size()) + 1;
        if (static_cast<long>(used_.size() * y_.size()) < needed)
            throw InputError("--slices: " + std::to_string(used_.size() * y_.size()) +
                             " points are left to fit, fewer than " + std::to_string(needed) +
                             " (the shared parameters, each slice's linear terms, and one more)");
        if (lib.dlltesmaro == nullptr && window_.equally_spaced && base_.points != window_.count)
            throw InputError("fit: the resampler dlltesmaro is not loaded");
    }

    const ParameterTable& table() const { return table_; }
    const Window& window() const { return window_; }
    std::size_t linear() const { return linear_; }
    std::size_t used() const { return used_.size(); }
    long evaluations = 0, budget = 1;

    // The design matrix at x, as columns over the window's points (masked too).
    std::vector<std::vector<double>> design(const std::vector<double>& x, bool coarse) {
        if (progress_.cancelled())
            throw Cancelled();
        ++evaluations;
        progress_(std::min(evaluations, budget), budget);
        PowderInput model = table_.model_at(base_, x);
        model.orientations = in_.fit.model.orientations;
        std::vector<std::vector<double>> columns;
        for (int i = 0; i < 2; ++i) {
            model.model.populations.kind = Populations::Kind::zero_field;
            model.model.populations.p[0] = i == 0 ? 1.0 : 0.0;
            model.model.populations.p[1] = i == 1 ? 1.0 : 0.0;
            model.model.populations.p[2] = 0.0;
            const std::vector<double> sim =
                powder_spectrum(lib_, model, coarse ? coarse_grid_ : fine_grid_).spectrum;
            columns.push_back(onto_data(lib_, sim, bmin_, bmax_, fit_.field, window_));
        }
        for (int j = 0; j <= in_.fit.baseline; ++j) {
            std::vector<double> power(static_cast<std::size_t>(window_.count));
            for (std::size_t i = 0; i < power.size(); ++i)
                power[i] = std::pow(t_of(fit_.field[first_ + i]), static_cast<double>(j));
            columns.push_back(std::move(power));
        }
        return columns;
    }

    // Each slice's linear unknowns for a design, its residuals and the
    // total SSR; (A^T A)^-1 into inverse (empty when singular).
    struct Solution {
        std::vector<std::vector<double>> coefficients, residuals;
        std::vector<std::vector<double>> inverse;
        double ssr = 0.0;
    };
    Solution solve(const std::vector<std::vector<double>>& design) const {
        std::vector<std::vector<double>> A(design.size());
        for (std::size_t c = 0; c < design.size(); ++c)
            for (const std::size_t i : used_)
                A[c].push_back(design[c][i]);
        Solution s;
        s.inverse = inverse_normal(A);
        for (const std::vector<double>& y : y_) {
            std::vector<double> coefficients(A.size(), 0.0);
            if (!s.inverse.empty()) {
                std::vector<double> aty(A.size(), 0.0);
                for (std::size_t c = 0; c < A.size(); ++c)
                    for (std::size_t i = 0; i < y.size(); ++i)
                        aty[c] += A[c][i] * y[i];
                for (std::size_t r = 0; r < A.size(); ++r)
                    for (std::size_t c = 0; c < A.size(); ++c)
                        coefficients[r] += s.inverse[r][c] * aty[c];
            }
            std::vector<double> residual = y;
            for (std::size_t c = 0; c < A.size(); ++c)
                for (std::size_t i = 0; i < y.size(); ++i)
                    residual[i] -= coefficients[c] * A[c][i];
            for (const double r : residual)
                s.ssr += r * r;
            s.coefficients.push_back(std::move(coefficients));
            s.residuals.push_back(std::move(residual));
        }
        return s;
    }

    // Every slice's residuals in one column, at x.
    std::vector<double> residuals(const std::vector<double>& x) {
        std::vector<double> all;
        for (const std::vector<double>& r : solve(design(x, false)).residuals)
            all.insert(all.end(), r.begin(), r.end());
        return all;
    }

    double objective(const double* u, bool coarse) {
        return solve(design(table_.values(u), coarse)).ssr / y_norm_;
    }

    double t_of(double b) const { return 2.0 * (b - bmin_) / (bmax_ - bmin_) - 1.0; }

private:
    const Exports& lib_;
    const OverTimeInput& in_;
    const Progress& progress_;
    FitInput fit_;
    ParameterTable table_;
    Window window_;
    std::size_t first_ = 0, linear_ = 0;
    double bmin_ = 0.0, bmax_ = 0.0, y_norm_ = 0.0;
    std::vector<std::size_t> used_;
    std::vector<std::vector<double>> y_;
    PowderInput base_;
    OctantGrid coarse_grid_, fine_grid_;
};

// BOBYQA (Nelder-Mead for one unknown) from u in the unit cube, which it moves to the best found.
void search(OverTime& p, std::vector<double>& u, bool coarse, double first_step, double tolerance, int evaluations) {
    const unsigned n = static_cast<unsigned>(u.size());
    nlopt::opt opt(n >= 2 ? nlopt::LN_BOBYQA : nlopt::LN_NELDERMEAD, n);
    opt.set_lower_bounds(std::vector<double>(n, 0.0));
    opt.set_upper_bounds(std::vector<double>(n, 1.0));
    opt.set_initial_step(first_step);
    opt.set_xtol_abs(tolerance);
    opt.set_maxeval(evaluations);
    struct Context {
        OverTime* p;
        bool coarse;
        std::exception_ptr error;
    } context{&p, coarse, nullptr};
    opt.set_min_objective(
        [](unsigned, const double* x, double*, void* data) {
            Context& c = *static_cast<Context*>(data);
            try {
                return c.p->objective(x, c.coarse);
            } catch (...) {
                c.error = std::current_exception();
                throw nlopt::forced_stop();
            }
        },
        &context);
    double best = 0.0;
    try {
        opt.optimize(u, best);
    } catch (const nlopt::forced_stop&) {
    } catch (const nlopt::roundoff_limited&) {
    }
    if (context.error)
        std::rethrow_exception(context.error);
}

}  // namespace

void OverTimeInput::check() const {
    fit.check();
    map.check("DATA");
    if (fit.single_crystal)
        throw InputError("--over time: fits a powder; leave out --dir, --theta and --phi");
    for (const std::string& name : fit.vary)
        if (name == "populations" || (name.size() == 2 && name[0] == 'P'))
            throw InputError("--vary: '" + name + "': with --over time every slice has its own populations, "
                             "solved linearly; leave them out");
    if (fit.model.orientations == kAutoOrientations)
        throw InputError("--orientations: give a number with --over time, not auto");
    if (slices.empty())
        throw InputError("--slices: no time slice to fit");
}

std::vector<TimeRange> time_bins(const TransientMap& map, double from, double to, long n) {
    std::vector<TimeRange> bins;
    if (n == 0) {
        for (const std::size_t k : slices_in(map, {from, to}))
            bins.push_back({map.time[k], map.time[k]});
        return bins;
    }
    // Half-open bins, the last closed, so that no time falls in two.
    const double step = map.time.size() > 1 ? (map.time.back() - map.time.front()) /
                                                  static_cast<double>(map.time.size() - 1)
                                            : 1.0;
    for (long j = 0; j < n; ++j) {
        const double lo = from + (to - from) * static_cast<double>(j) / static_cast<double>(n);
        const double hi = from + (to - from) * static_cast<double>(j + 1) / static_cast<double>(n);
        bins.push_back({lo, j + 1 < n ? hi - 1e-6 * step : hi});
    }
    return bins;
}

OverTimeResult fit_over_time(const Exports& lib, const OverTimeInput& in, const Progress& progress) {
    const auto began = std::chrono::steady_clock::now();
    in.check();
    OverTime p(lib, in, progress);
    const ParameterTable& table = p.table();
    const std::size_t n = table.size();
    p.budget = 100 * static_cast<long>(n + 1) + 2 * static_cast<long>(n) + 1;

    // The search: on the coarse grid from the start, then on the requested one.
    std::vector<double> u = table.unit_coordinates(table.starts());
    search(p, u, true, 0.1, 1e-4, 60 * static_cast<int>(n + 1));
    search(p, u, false, 0.01, 1e-6, 40 * static_cast<int>(n + 1));

    OverTimeResult result;
    FitResult& out = result.shared;
    out.scale = std::nan("");  // per slice instead
    out.names = table.names();
    out.start = table.starts();
    out.values = table.values(u.data());
    for (std::size_t i = 0; i < n; ++i) {
        out.units.push_back(table.rows[i].unit);
        out.bounds.push_back(table.rows[i].bounds);
        out.at_bound.push_back(table.rows[i].at_bound(out.values[i]));
    }

    // Each slice at the optimum.
    const std::vector<std::vector<double>> design = p.design(out.values, false);
    const auto solution = p.solve(design);
    const std::size_t slices = in.slices.size();
    out.points = static_cast<long>(p.used() * slices);
    out.dof = out.points - static_cast<long>(n + p.linear() * slices);
    const double s2 = solution.ssr / static_cast<double>(out.dof);
    out.rmsd = std::sqrt(solution.ssr / static_cast<double>(out.points));
    out.t_quantile = t_quantile_975(out.dof);
    for (std::size_t j = 0; j < slices; ++j) {
        const std::vector<std::size_t> times = slices_in(in.map, in.slices[j]);
        double mean = 0.0;
        for (const std::size_t k : times)
            mean += in.map.time[k];
        result.time.push_back(mean / static_cast<double>(times.size()));
        result.slice_times.push_back(static_cast<long>(times.size()));
        const std::vector<double>& c = solution.coefficients[j];
        result.differences.push_back({c[0], c[1]});
        const double nan = std::nan("");
        result.difference_sigma.push_back(solution.inverse.empty()
                                           ? std::array<double, 2>{nan, nan}
                                           : std::array<double, 2>{std::sqrt(s2 * solution.inverse[0][0]),
                                                                   std::sqrt(s2 * solution.inverse[1][1])});
        double ssr = 0.0;
        for (const double r : solution.residuals[j])
            ssr += r * r;
        result.slice_rms.push_back(std::sqrt(ssr / static_cast<double>(p.used())));
    }
    // The residual map over the window, masked points as NaN.
    const Window& w = p.window();
    for (long i = 0; i < w.count; ++i) {
        result.field.push_back(in.map.field[static_cast<std::size_t>(w.first + i)]);
        result.masked.push_back(w.masked[static_cast<std::size_t>(i)]);
    }
    for (std::size_t j = 0; j < slices; ++j) {
        std::size_t next = 0;
        for (long i = 0; i < w.count; ++i)
            result.residual.push_back(w.masked[static_cast<std::size_t>(i)] ? std::nan("")
                                                                         : solution.residuals[j][next++]);
    }

    // Uncertainties of the shared parameters, the linear unknowns solved at every step.
    std::vector<std::vector<double>> J;
    for (std::size_t i = 0; i < n; ++i) {
        const FitParameter& row = table.rows[i];
        const double h = 1e-4 * (row.bounds[1] - row.bounds[0]);
        std::vector<double> lo = out.values, hi = out.values;
        hi[i] = std::min(row.bounds[1], out.values[i] + h);
        lo[i] = std::max(row.bounds[0], out.values[i] - h);
        const std::vector<double> rh = p.residuals(hi), rl = p.residuals(lo);
        std::vector<double> column(rh.size());
        for (std::size_t k = 0; k < rh.size(); ++k)
            column[k] = (rh[k] - rl[k]) / (hi[i] - lo[i]);
        J.push_back(std::move(column));
    }
    const std::vector<std::vector<double>> inverse = inverse_normal(J);
    out.correlation.assign(n, std::vector<double>(n, std::nan("")));
    for (std::size_t i = 0; i < n; ++i) {
        out.uncertainties.push_back(inverse.empty() ? std::nan("") : std::sqrt(s2 * inverse[i][i]));
        for (std::size_t k = 0; k < n && !inverse.empty(); ++k)
            out.correlation[i][k] = inverse[i][k] / std::sqrt(inverse[i][i] * inverse[k][k]);
        out.ci95.push_back({out.values[i] - out.t_quantile * out.uncertainties[i],
                            out.values[i] + out.t_quantile * out.uncertainties[i]});
    }

    result.status = "converged";
    for (std::size_t i = 0; i < n; ++i)
        if (std::isnan(out.uncertainties[i]))
            result.status = "undetermined: " + out.names[i];
        else if (out.at_bound[i] && result.status == "converged")
            result.status = "at a bound: " + out.names[i];
    out.evaluations = p.evaluations;
    out.orientations = in.fit.model.orientations;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    progress(p.budget, p.budget);
    return result;
}

}  // namespace engine

// fit_over_time: shared parameters over every slice of a map, each slice's
// population differences and baseline solved linearly.
#include "fit_over_time.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "fit_linear.h"
#include "fit_parameters.h"
#include "fit_problem.h"
#include "fit_stages.h"
#include "powder.h"

namespace engine {
namespace {

// The problem: slices as columns of the window's used points, the basis
// S_x, S_y and the baseline's powers as the design matrix.
class OverTime {
public:
    // Fixes what stays the same over the search: the averaged data of each slice, the two
    // orientation grids and the count of linear unknowns. It keeps references to its three
    // arguments, so they must outlive the object.
    OverTime(const Exports& lib, const OverTimeInput& in, const Progress& progress)
        : lib_(lib), in_(in), progress_(progress), w_(map_window(lib, in)) {
        for (const TimeRange& r : in.slices) {
            const std::vector<double> mean = mean_spectrum(in.map, r, "--slices");
            std::vector<double> y;
            // The mean spectrum covers the whole map axis while used counts from the window's
            // start, hence the shift by first. With first = 100, used point 3 reads mean[103].
            for (const std::size_t i : w_.used)
                y.push_back(mean[w_.first + i]);
            for (const double v : y)
                y_norm_ += v * v;
            y_.push_back(std::move(y));
        }
        // The norm divides every objective value. Data that are zero throughout would give 0/0, so
        // they are divided by 1 instead; the negated test catches a NaN sum too.
        if (!(y_norm_ > 0.0))
            y_norm_ = 1.0;
        // Without a given count the coarse grid has at most 200 orientations: a request for 1000
        // searches on 200 first, a request for 150 uses the same grid in both stages.
        const long coarse = in.fit.coarse_orientations > 0 ? in.fit.coarse_orientations
                                                           : std::min(in.fit.model.orientations, 200L);
        fine_grid_ = octant_grid(in.fit.model.orientations);
        coarse_grid_ = coarse == in.fit.model.orientations ? fine_grid_ : octant_grid(coarse);
        // Two population differences plus baseline + 1 powers: order 1 gives 4 unknowns per slice,
        // order -1 (no baseline) gives 2.
        linear_ = 2 + static_cast<std::size_t>(in.fit.baseline + 1);
        // The extra point keeps the degrees of freedom at 1 or more, and fit_over_time divides by
        // them. Three shared parameters, 10 slices and a baseline of order 1 need 3 + 4 * 10 + 1 =
        // 44 points.
        const long needed = static_cast<long>(w_.table.size() + linear_ * y_.size()) + 1;
        if (static_cast<long>(w_.used.size() * y_.size()) < needed)
            throw InputError("--slices: " + std::to_string(w_.used.size() * y_.size()) +
                             " points are left to fit, fewer than " + std::to_string(needed) +
                             " (the shared parameters, each slice's linear terms, and one more)");
    }

    const ParameterTable& table() const { return w_.table; }
    const Window& window() const { return w_.window; }
    std::size_t linear() const { return linear_; }
    std::size_t used() const { return w_.used.size(); }
    // The budget depends on the table's size, which is known only after construction, so
    // fit_over_time sets it before the first evaluation.
    long evaluations = 0, budget = 1;

    // The design matrix at x, as columns over the window's points (masked too).
    std::vector<std::vector<double>> design(const std::vector<double>& x, bool coarse) {
        // Both the search and the Jacobian come through design(), so testing here lets a cancel
        // take effect before the next powder calculation.
        if (progress_.cancelled())
            throw Cancelled();
        ++evaluations;
        // The budget is only an estimate for display; the count is capped so that progress never
        // passes it.
        progress_(std::min(evaluations, budget), budget);
        // Tx alone and Ty alone: the columns of Px - Pz and Py - Pz.
        std::vector<std::vector<double>> columns = w_.zero_field_columns(lib_, x, coarse ? coarse_grid_ : fine_grid_);
        // The baseline is evaluated at masked fields as well, to give columns as long as the
        // simulated ones; solve() drops the masked points from all of them together.
        std::vector<double> t(static_cast<std::size_t>(w_.window.count));
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = t_of(w_.fit.field[w_.first + i]);
        for (LinearColumn& c : baseline_columns(t, in_.fit.baseline))
            columns.push_back(std::move(c.values));
        return columns;
    }

    // Each slice's linear unknowns for a design, its residuals and the
    // total SSR; (A^T A)^-1 into inverse (empty when singular).
    struct Solution {
        std::vector<std::vector<double>> coefficients, residuals;
        std::vector<std::vector<double>> inverse;
        double ssr = 0.0;
    };
    // Changes no member and computes no spectrum: the costly part is design(), and its result
    // serves every slice here.
    Solution solve(const std::vector<std::vector<double>>& design) const {
        // The same columns for every slice: Px - Pz, Py - Pz, the baseline's powers.
        std::vector<LinearColumn> columns;
        std::vector<std::vector<double>> A;
        for (std::size_t c = 0; c < design.size(); ++c) {
            std::vector<double> values = w_.used_of(design[c]);
            // A takes its copy before values is moved into columns on the next statement; in the
            // other order it would receive an emptied vector.
            A.push_back(values);
            columns.push_back({c == 0 ? "Px-Pz" : c == 1 ? "Py-Pz" : "baseline", std::move(values), false});
        }
        Solution s;
        // The inverse depends on the columns alone and not on the data, so one matrix holds for
        // all slices.
        s.inverse = inverse_normal(A);
        for (const std::vector<double>& y : y_) {
            const LinearSolution linear = solve_linear(columns, y);
            const std::vector<double> fit = combine(columns, linear.coefficients, y.size());
            std::vector<double> residual(y.size());
            for (std::size_t i = 0; i < y.size(); ++i)
                residual[i] = y[i] - fit[i];
            s.ssr += linear.ssr;
            s.coefficients.push_back(linear.coefficients);
            s.residuals.push_back(std::move(residual));
        }
        return s;
    }

    // Every slice's residuals in one column, at x.
    std::vector<double> residuals(const std::vector<double>& x) {
        // Slices follow one another, each in field order. That order is the same at every x, which
        // lets the Jacobian subtract two results element by element.
        std::vector<double> all;
        for (const std::vector<double>& r : solve(design(x, false)).residuals)
            all.insert(all.end(), r.begin(), r.end());
        return all;
    }

    double objective(const double* u, bool coarse) {
        // Here u holds unit-cube coordinates, which values() clamps and turns into parameter
        // values; design() and residuals() take the parameter values themselves.
        return solve(design(w_.table.values(u), coarse)).ssr / y_norm_;
    }

    // Maps the window linearly onto [-1, 1], which keeps the powers of t comparable in size. In a
    // window from 3300 to 3500, a field of 3400 gives 0 and 3450 gives 0.5.
    double t_of(double b) const { return 2.0 * (b - w_.bmin) / (w_.bmax - w_.bmin) - 1.0; }

private:
    const Exports& lib_;
    const OverTimeInput& in_;
    const Progress& progress_;
    MapWindow w_;
    std::size_t linear_ = 0;
    double y_norm_ = 0.0;
    std::vector<std::vector<double>> y_;
    OctantGrid coarse_grid_, fine_grid_;
};

}  // namespace

MapWindow map_window(const Exports& lib, const OverTimeInput& in) {
    MapWindow w;
    w.fit = in.fit;
    w.fit.field = in.map.field;
    // The fit input needs data as long as its field axis. Zeros fill that place, because the
    // slices' intensities are held in OverTime::y_.
    w.fit.intensity.assign(in.map.field.size(), 0.0);
    w.table = parameter_table(w.fit);
    w.window = window_of(w.fit);
    w.first = static_cast<std::size_t>(w.window.first);
    // The window's ends are taken from the axis whether or not they are masked, so masking an end
    // point does not change the simulated range.
    w.bmin = in.map.field[w.first];
    w.bmax = in.map.field[w.first + static_cast<std::size_t>(w.window.count) - 1];
    for (long i = 0; i < w.window.count; ++i)
        if (!w.window.masked[static_cast<std::size_t>(i)])
            w.used.push_back(static_cast<std::size_t>(i));
    w.base = start_point(w.fit);
    // Resampling is needed when an equally spaced window and the simulation differ in their number
    // of points. Testing for it here reports a missing function before any spectrum is calculated.
    if (lib.dlltesmaro == nullptr && w.window.equally_spaced && w.base.powder.points != w.window.count)
        throw InputError("fit: the resampler dlltesmaro is not loaded");
    return w;
}

PowderInput MapWindow::model_at(const std::vector<double>& x) const {
    const ModelPoint point = table.point_at(base, x);
    PowderInput model = point.powder;
    model.orientations = fit.model.orientations;
    // With a window from 3300 to 3500 and an offset of 5 the model is simulated from 3295 to 3495;
    // zero_field_columns then places it on 3300 to 3500, which moves the spectrum up by 5.
    model.sweep.bmin = bmin - point.field_offset;  // S(B - offset) at B
    model.sweep.bmax = bmax - point.field_offset;
    return model;
}

std::vector<std::vector<double>> MapWindow::zero_field_columns(const Exports& lib, const std::vector<double>& x,
                                                               const OctantGrid& grid) const {
    // Set 0 populates x and set 1 populates y. The order matters: solve() names the columns by it,
    // and fit_over_time reads coefficients 0 and 1 as the two differences.
    std::vector<Populations> sets(2);
    for (std::size_t i = 0; i < 2; ++i) {
        sets[i].kind = Populations::Kind::zero_field;
        sets[i].p[i] = 1.0;
    }
    std::vector<std::vector<double>> columns;
    // Both sets go through one powder calculation. The result is laid on the unshifted bmin and
    // bmax, since model_at has already put the offset into the sweep.
    for (const std::vector<double>& sim : powder_spectra(lib, model_at(x), grid, sets))
        columns.push_back(onto_data(lib, sim, bmin, bmax, fit.field, window));
    return columns;
}

std::vector<double> MapWindow::used_of(const std::vector<double>& window_values) const {
    std::vector<double> v;
    // Follows the order of used, as the constructor does for y_, so that columns and data stay
    // aligned row by row.
    for (const std::size_t i : used)
        v.push_back(window_values[i]);
    return v;
}

void OverTimeInput::check() const {
    fit.check();
    map.check("DATA");
    if (fit.single_crystal)
        throw InputError("--over time: fits a powder; leave out --dir, --theta and --phi");
    // Refuses populations and the two-letter names beginning with P, such as Px or P1. As
    // nonlinear parameters they would compete with the linear unknowns of each slice.
    for (const std::string& name : fit.vary)
        if (name == "populations" || (name.size() == 2 && name[0] == 'P'))
            throw InputError("--vary: '" + name + "': with --over time every slice has its own populations, "
                             "solved linearly; leave them out");
    if (fit.model.orientations == kAutoOrientations)
        throw InputError("--orientations: give a number with --over time, not auto");
    if (slices.empty())
        throw InputError("--slices: no time slice to fit");
}

OverTimeResult fit_over_time(const Exports& lib, const OverTimeInput& in, const Progress& progress) {
    const auto began = std::chrono::steady_clock::now();
    in.check();
    OverTime p(lib, in, progress);
    const ParameterTable& table = p.table();
    const std::size_t n = table.size();
    // The two searches may take 60 and 40 evaluations per n + 1, the Jacobian takes 2n and the
    // final design one. For n = 3 that makes 400 + 6 + 1 = 407.
    p.budget = 100 * static_cast<long>(n + 1) + 2 * static_cast<long>(n) + 1;

    // The search: on the coarse grid from the start, then on the requested one.
    std::vector<double> u = table.unit_coordinates(table.starts());
    minimise_in_unit_cube([&](const double* x) { return p.objective(x, true); }, u, 0.1, 1e-4, 60 * static_cast<int>(n + 1));
    // Starts from the u the coarse search left, with a tenth of its first step, so it refines that
    // minimum on the requested grid.
    minimise_in_unit_cube([&](const double* x) { return p.objective(x, false); }, u, 0.01, 1e-6,
                          40 * static_cast<int>(n + 1));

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
    // The design is computed afresh at the optimum, because the last point a search tried need not
    // be its best one.
    const auto solution = p.solve(design);
    const std::size_t slices = in.slices.size();
    out.points = static_cast<long>(p.used() * slices);
    // Every slice spends its own linear unknowns, while the shared parameters are counted once.
    // The constructor's check on the number of points keeps this positive.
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
        // All slices have the same columns and share s2, pooled over the whole map, so their
        // sigmas are equal. An empty inverse means the columns do not determine the differences,
        // and NaN says so.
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
        // Residuals exist for used points only, so next advances only where the point is unmasked;
        // this puts each one back at its field.
        for (long i = 0; i < w.count; ++i)
            result.residual.push_back(w.masked[static_cast<std::size_t>(i)] ? std::nan("")
                                                                         : solution.residuals[j][next++]);
    }

    // Uncertainties of the shared parameters, the linear unknowns solved at every step.
    std::vector<std::vector<double>> J;
    for (std::size_t i = 0; i < n; ++i) {
        const FitParameter& row = table.rows[i];
        // The step is 1e-4 of the bounds' range, and both ends are clipped to the bounds. For
        // bounds 0 to 10 it is 0.001; at the value 10 the pair is 9.999 and 10, a one-sided
        // difference divided by the 0.001 actually spanned.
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
    // These are derivatives of data minus fit, so their sign is opposite to the model's; it
    // cancels in J^T J.
    const std::vector<std::vector<double>> inverse = inverse_normal(J);
    out.correlation.assign(n, std::vector<double>(n, std::nan("")));
    for (std::size_t i = 0; i < n; ++i) {
        out.uncertainties.push_back(inverse.empty() ? std::nan("") : std::sqrt(s2 * inverse[i][i]));
        // With no inverse the loop does not run and the row keeps its NaN, as do the uncertainty
        // and the interval built from it.
        for (std::size_t k = 0; k < n && !inverse.empty(); ++k)
            out.correlation[i][k] = inverse[i][k] / std::sqrt(inverse[i][i] * inverse[k][k]);
        out.ci95.push_back({out.values[i] - out.t_quantile * out.uncertainties[i],
                            out.values[i] + out.t_quantile * out.uncertainties[i]});
    }

    // The status, as a fit of one spectrum gives it.
    for (std::size_t i = 0; i < n; ++i)
        if (std::isnan(out.uncertainties[i]))
            out.undetermined.push_back(out.names[i]);
    settle_status(out);
    out.evaluations = p.evaluations;
    out.orientations = in.fit.model.orientations;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // The searches may stop well short of their limits, so the last report sets progress to
    // complete.
    progress(p.budget, p.budget);
    return result;
}

}  // namespace engine

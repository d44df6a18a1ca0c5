// fit_kinetics: rates, rise time and populating ratios of the kinetic model,
// fitted to the trajectories of the fit over time or to the whole map.
#include "fit_kinetics.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "fit_linear.h"
#include "fit_stages.h"
#include "powder.h"

namespace engine {
namespace {

// A kinetic parameter's box; rates are searched in log space.
struct KineticRow {
    std::string name, unit;
    double lo = 0.0, hi = 1.0;
    bool log = false;
    double value(double u) const {
        u = std::clamp(u, 0.0, 1.0);
        return log ? lo * std::pow(hi / lo, u) : lo + u * (hi - lo);
    }
    double unit_of(double x) const { return log ? std::log(x / lo) / std::log(hi / lo) : (x - lo) / (hi - lo); }
};

// The times of each slice, ns.
std::vector<std::vector<double>> slice_times(const OverTimeInput& in) {
    std::vector<std::vector<double>> times;
    for (const TimeRange& r : in.slices) {
        std::vector<double> t;
        for (const std::size_t k : slices_in(in.map, r))
            t.push_back(in.map.time[k]);
        times.push_back(std::move(t));
    }
    return times;
}

// The boxes: the defaults from the slices' times, replaced by kin.bounds.
std::vector<KineticRow> kinetic_rows(const KineticFitInput& kin, const std::vector<std::vector<double>>& times) {
    double last = 0.0;
    for (const std::vector<double>& t : times)
        last = std::max(last, t.back());
    const double first_start = times.front().front(), last_start = times.back().front();
    const double spacing =
        times.size() > 1 ? (last_start - first_start) / static_cast<double>(times.size() - 1) : last;
    if (!(last > 0.0) || !(spacing > 0.0))
        throw InputError("--kinetics: the fitted slices must lie after the flash (times above 0)");
    const double kmin = 0.05 / last * 1e9, kmax = 5.0 / spacing * 1e9;
    std::vector<KineticRow> rows;
    for (int i = 0; i < 3; ++i)
        rows.push_back({kKineticParameters[i], "s^-1", kmin, kmax, true});
    rows.push_back({"rise", "ns", 0.0, last / 3.0, false});
    if (kin.vary_slr)
        rows.push_back({"slr", "s^-1", 1e-3 * kmin, kmax, true});
    for (const ParameterBounds& b : kin.bounds) {
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const KineticRow& r) { return r.name == b.name; });
        row->lo = b.lo;
        row->hi = b.hi;
    }
    return rows;
}

// The model at the rows' values x (kx, ky, kz, rise[, slr]).
Kinetics kinetics_at(const KineticFitInput& kin, const double* x) {
    Kinetics k;
    k.model = kin.model;
    k.decay = {x[0], x[1], x[2]};
    k.rise = x[3];
    k.slr = kin.vary_slr ? x[4] : kin.slr;
    return k;
}

// e_i per slice: the detector's view of exp(-k_i t), averaged over the slice's times.
std::array<std::vector<double>, 3> traces(const Kinetics& k, const std::vector<std::vector<double>>& times) {
    std::array<std::vector<double>, 3> e;
    for (std::size_t i = 0; i < 3; ++i)
        for (const std::vector<double>& slice : times) {
            double sum = 0.0;
            for (const double t : slice)
                sum += rise_and_decay(k.decay[i], k.rise, t);
            e[i].push_back(sum / static_cast<double>(slice.size()));
        }
    return e;
}

// The trajectories as one weighted least-squares problem: rows 2j (d_xz)
// and 2j + 1 (d_yz) of slice j, those without a finite positive sigma left out.
class Trajectories {
public:
    Trajectories(const OverTimeResult& over, const std::vector<std::vector<double>>& times, const KineticFitInput& kin)
        : times_(times), kin_(kin) {
        for (std::size_t j = 0; j < over.time.size(); ++j)
            for (std::size_t d = 0; d < 2; ++d) {
                const double s = over.difference_sigma[j][d];
                if (std::isfinite(s) && s > 0.0 && std::isfinite(over.differences[j][d])) {
                    rows_.push_back(2 * j + d);
                    weight_.push_back(1.0 / s);
                    y_.push_back(over.differences[j][d] / s);
                }
            }
    }

    std::size_t used() const { return rows_.size(); }
    long evaluations = 0;

    // The weighted columns of a_x, a_y, a_z at the model k.
    std::vector<LinearColumn> columns(const Kinetics& k) {
        ++evaluations;
        const std::array<std::vector<double>, 3> e = traces(k, times_);
        std::vector<LinearColumn> c{{"ax", {}, false}, {"ay", {}, false}, {"az", {}, false}};
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            const std::size_t j = rows_[r] / 2, d = rows_[r] % 2;
            c[0].values.push_back(d == 0 ? weight_[r] * e[0][j] : 0.0);
            c[1].values.push_back(d == 1 ? weight_[r] * e[1][j] : 0.0);
            c[2].values.push_back(-weight_[r] * e[2][j]);
        }
        return c;
    }
    LinearSolution solve(const std::vector<double>& x) { return solve_linear(columns(kinetics_at(kin_, x.data())), y_); }
    // The weighted model at x with the linear unknowns a held.
    std::vector<double> model(const std::vector<double>& x, const std::vector<double>& a) {
        const std::vector<LinearColumn> c = columns(kinetics_at(kin_, x.data()));
        return combine(c, a, y_.size());
    }
    const std::vector<double>& y() const { return y_; }

private:
    const std::vector<std::vector<double>>& times_;
    const KineticFitInput& kin_;
    std::vector<std::size_t> rows_;
    std::vector<double> weight_, y_;
};

std::vector<double> values_at(const std::vector<KineticRow>& rows, const double* u) {
    std::vector<double> x;
    for (std::size_t i = 0; i < rows.size(); ++i)
        x.push_back(rows[i].value(u[i]));
    return x;
}

// The global stage over the unit cube of the rows: the box's middle and a
// Latin hypercube ranked by f, the best few refined by BOBYQA, the best of
// them polished.
std::vector<double> global_search(const std::function<double(const double*)>& f, std::size_t n) {
    std::vector<std::vector<double>> candidates = latin_hypercube(n, 64 * n);
    candidates.insert(candidates.begin(), std::vector<double>(n, 0.5));
    std::vector<std::pair<double, std::size_t>> ranked;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        ranked.push_back({f(candidates[i].data()), i});
    std::sort(ranked.begin(), ranked.end());
    std::vector<double> best;
    double best_f = 0.0;
    for (std::size_t r = 0; r < std::min<std::size_t>(24, ranked.size()); ++r) {
        std::vector<double> u = candidates[ranked[r].second];
        minimise_in_unit_cube(f, u, 0.05, 1e-7, 60 * static_cast<int>(n) + 200);
        const double value = f(u.data());
        if (best.empty() || value < best_f) {
            best = u;
            best_f = value;
        }
    }
    minimise_in_unit_cube(f, best, 0.005, 1e-10, 100 * static_cast<int>(n) + 200);
    return best;
}

// The result's rows at values x, their intervals from the covariance
// s2 inverse of all unknowns (the rows first), and the status.
void fill_parameters(FitResult& out, const std::vector<KineticRow>& rows, const std::vector<double>& start,
                     const std::vector<double>& x, const std::vector<std::vector<double>>& inverse, double s2,
                     std::size_t first) {
    const double nan = std::nan("");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::size_t k = first + i;
        out.names.push_back(rows[i].name);
        out.units.push_back(rows[i].unit);
        out.start.push_back(start[i]);
        out.values.push_back(x[i]);
        out.bounds.push_back({rows[i].lo, rows[i].hi});
        const double u = rows[i].unit_of(x[i]);
        out.at_bound.push_back(u < 1e-6 || u > 1.0 - 1e-6);
        const double sigma = inverse.empty() || !(inverse[k][k] >= 0.0) ? nan : std::sqrt(s2 * inverse[k][k]);
        out.uncertainties.push_back(sigma);
        out.ci95.push_back({x[i] - out.t_quantile * sigma, x[i] + out.t_quantile * sigma});
    }
}

// Correlation of the nonlinear parameters (the first n of inverse).
void fill_correlation(FitResult& out, const std::vector<std::vector<double>>& inverse) {
    const std::size_t n = out.names.size();
    out.correlation.assign(n, std::vector<double>(n, std::nan("")));
    for (std::size_t i = 0; i < n && !inverse.empty(); ++i)
        for (std::size_t k = 0; k < n; ++k)
            out.correlation[i][k] = inverse[i][k] / std::sqrt(inverse[i][i] * inverse[k][k]);
}

// The status, as for a fit of a spectrum: a parameter whose uncertainty is
// unknown or wider than its box is not fixed by the data, nor are the
// ratios when one's uncertainty exceeds 1 (they lie between 0 and 1).
void settle_kinetic_status(KineticFit& r) {
    FitResult& out = r.fit;
    for (std::size_t i = 0; i < out.names.size(); ++i)
        if (!(out.uncertainties[i] <= out.bounds[i][1] - out.bounds[i][0]))
            out.undetermined.push_back(out.names[i]);
    if (std::any_of(r.ratio_sigma.begin(), r.ratio_sigma.end(), [](double sigma) { return !(sigma <= 1.0); }))
        out.undetermined.push_back("ratios");
    settle_status(out);
}

// Ratios a_i / sum a with their propagated uncertainties, from the
// covariance s2 inverse whose rows first .. first + 2 are the a_i.
void fill_ratios(KineticFit& r, const std::vector<double>& a, const std::vector<std::vector<double>>& inverse,
                 double s2, std::size_t first) {
    const double sum = a[0] + a[1] + a[2];
    r.scale = sum;
    const double nan = std::nan("");
    double scale_var = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
        r.ratios[i] = a[i] / sum;
        double var = 0.0;
        for (std::size_t p = 0; p < 3 && !inverse.empty(); ++p)
            for (std::size_t q = 0; q < 3; ++q) {
                const double gp = ((p == i ? sum : 0.0) - a[i]) / (sum * sum);
                const double gq = ((q == i ? sum : 0.0) - a[i]) / (sum * sum);
                var += gp * gq * s2 * inverse[first + p][first + q];
                if (i == 0)
                    scale_var += s2 * inverse[first + p][first + q];
            }
        r.ratio_sigma[i] = inverse.empty() ? nan : std::sqrt(std::max(0.0, var));
        r.ratio_ci95[i] = {r.ratios[i] - r.fit.t_quantile * r.ratio_sigma[i],
                           r.ratios[i] + r.fit.t_quantile * r.ratio_sigma[i]};
    }
    r.scale_sigma = inverse.empty() ? nan : std::sqrt(std::max(0.0, scale_var));
    r.kinetics.populating = r.ratios;
}

// Central differences of model(x) in each row, within the box: one column
// per row, over the model's points.
std::vector<std::vector<double>> jacobian(const std::function<std::vector<double>(const std::vector<double>&)>& model,
                                          const std::vector<KineticRow>& rows, const std::vector<double>& x) {
    std::vector<std::vector<double>> J;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double h = 1e-5 * (rows[i].log ? x[i] : rows[i].hi - rows[i].lo);
        std::vector<double> lo = x, hi = x;
        hi[i] = std::min(rows[i].hi, x[i] + h);
        lo[i] = std::max(rows[i].lo, x[i] - h);
        const std::vector<double> mh = model(hi), ml = model(lo);
        std::vector<double> column(mh.size());
        for (std::size_t k = 0; k < mh.size(); ++k)
            column[k] = (mh[k] - ml[k]) / (hi[i] - lo[i]);
        J.push_back(std::move(column));
    }
    return J;
}

// The model's d_xz, d_yz per slice (zero-field model, a the scaled ratios).
std::vector<std::array<double, 2>> trajectory_model(const Kinetics& k, const std::vector<double>& a,
                                                    const std::vector<std::vector<double>>& times) {
    const std::array<std::vector<double>, 3> e = traces(k, times);
    std::vector<std::array<double, 2>> out;
    for (std::size_t j = 0; j < times.size(); ++j)
        out.push_back({a[0] * e[0][j] - a[2] * e[2][j], a[1] * e[1][j] - a[2] * e[2][j]});
    return out;
}


// The high-field model's global stage runs on a grid of this many orientations at most.
constexpr long kGlobalOrientations = 100;

// The whole map as one problem: the slices' means over the window's used
// fields, each slice's baseline projected out (so that it is solved at
// every step), and the three columns of a_x, a_y, a_z.
class MapProblem {
public:
    MapProblem(const Exports& lib, const OverTimeInput& in, const KineticFitInput& kin,
               const std::vector<std::vector<double>>& times, const Progress& progress)
        : lib_(lib), kin_(kin), times_(times), progress_(progress), w_(map_window(lib, in)) {
        grid_ = octant_grid(in.fit.model.orientations);
        coarse_grid_ = octant_grid(std::min<long>(in.fit.model.orientations, kGlobalOrientations));
        // The baseline's columns over the used fields, orthonormal (Gram-Schmidt twice over).
        std::vector<double> t;
        for (const std::size_t i : w_.used)
            t.push_back(2.0 * (in.map.field[w_.first + i] - w_.bmin) / (w_.bmax - w_.bmin) - 1.0);
        for (LinearColumn& c : baseline_columns(t, in.fit.baseline)) {
            for (int pass = 0; pass < 2; ++pass)
                project(c.values);
            double norm = 0.0;
            for (const double v : c.values)
                norm += v * v;
            for (double& v : c.values)
                v /= std::sqrt(norm);
            basis_.push_back(std::move(c.values));
        }
        for (const TimeRange& r : in.slices) {
            std::vector<double> mean = mean_spectrum(in.map, r, "--slices");
            std::vector<double> y;
            for (const std::size_t i : w_.used)
                y.push_back(mean[w_.first + i]);
            project(y);
            y_.insert(y_.end(), y.begin(), y.end());
        }
    }

    const ParameterTable& table() const { return w_.table; }
    const Window& window() const { return w_.window; }
    std::size_t used() const { return w_.used.size(); }
    std::size_t baseline_terms() const { return basis_.size(); }
    const std::vector<double>& y() const { return y_; }
    long evaluations = 0, budget = 1;

    // The columns of a_x, a_y, a_z at x (the table's rows, then the kinetic
    // ones), on the requested grid or the global stage's.
    std::vector<LinearColumn> columns(const std::vector<double>& x, bool coarse = false) {
        const OctantGrid& grid = coarse ? coarse_grid_ : grid_;
        if (progress_.cancelled())
            throw Cancelled();
        ++evaluations;
        progress_(std::min(evaluations, budget), budget);
        const std::size_t ns = w_.table.size();
        const std::vector<double> shared(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(ns));
        const Kinetics k = kinetics_at(kin_, x.data() + ns);
        // slice_spectra[i][j]: column i's spectrum at slice j, over the used fields.
        std::array<std::vector<std::vector<double>>, 3> slice_spectra;
        if (k.model == Kinetics::Model::zero_field) {
            std::array<std::vector<double>, 3> S;
            const std::vector<std::vector<double>> xy = w_.zero_field_columns(lib_, shared, grid);
            for (std::size_t i = 0; i < 2; ++i)
                S[i] = w_.used_of(xy[i]);
            for (std::size_t b = 0; b < S[0].size(); ++b)
                S[2].push_back(-S[0][b] - S[1][b]);  // S_x + S_y + S_z = 0
            const std::array<std::vector<double>, 3> e = traces(k, times_);
            for (std::size_t c = 0; c < 3; ++c)
                for (std::size_t j = 0; j < times_.size(); ++j) {
                    std::vector<double> v = S[c];
                    for (double& value : v)
                        value *= e[c][j];
                    slice_spectra[c].push_back(std::move(v));
                }
        } else {
            const auto S = high_field_spectra(lib_, w_.model_at(shared), grid, k, times_);
            for (std::size_t c = 0; c < 3; ++c)
                for (const std::vector<double>& sim : S[c])
                    slice_spectra[c].push_back(
                        w_.used_of(onto_data(lib_, sim, w_.bmin, w_.bmax, w_.fit.field, w_.window)));
        }
        std::vector<LinearColumn> out{{"ax", {}, false}, {"ay", {}, false}, {"az", {}, false}};
        for (std::size_t c = 0; c < 3; ++c)
            for (std::vector<double>& v : slice_spectra[c]) {
                project(v);
                out[c].values.insert(out[c].values.end(), v.begin(), v.end());
            }
        return out;
    }

private:
    // v less its part in the baseline's span.
    void project(std::vector<double>& v) const {
        for (const std::vector<double>& q : basis_) {
            double dot = 0.0;
            for (std::size_t i = 0; i < v.size(); ++i)
                dot += q[i] * v[i];
            for (std::size_t i = 0; i < v.size(); ++i)
                v[i] -= dot * q[i];
        }
    }

    const Exports& lib_;
    const KineticFitInput& kin_;
    const std::vector<std::vector<double>>& times_;
    const Progress& progress_;
    MapWindow w_;
    std::vector<std::vector<double>> basis_;
    std::vector<double> y_;
    OctantGrid grid_, coarse_grid_;
};

}  // namespace

KineticFit fit_kinetics(const OverTimeInput& in, const OverTimeResult& over, const KineticFitInput& kin) {
    const auto began = std::chrono::steady_clock::now();
    kin.check();
    if (kin.model != Kinetics::Model::zero_field)
        throw InputError("--slr: the trajectories are zero-field population differences; fit the high-field model "
                         "to the whole map (--kinetics-fit map)");
    const std::vector<std::vector<double>> times = slice_times(in);
    const std::vector<KineticRow> rows = kinetic_rows(kin, times);
    const std::size_t n = rows.size();
    Trajectories p(over, times, kin);
    if (p.used() < n + 3 + 1)
        throw InputError("--kinetics: " + std::to_string(p.used()) + " population differences with an uncertainty "
                         "are left to fit, fewer than " + std::to_string(n + 4) +
                         " (the rates, the rise time, three ratios and one more)");
    const auto chi2 = [&](const double* u) { return p.solve(values_at(rows, u)).ssr; };
    const std::vector<double> u = global_search(chi2, n);
    const std::vector<double> x = values_at(rows, u.data());
    const LinearSolution linear = p.solve(x);

    KineticFit r;
    r.fitted_to = "trajectories";
    FitResult& out = r.fit;
    out.points = static_cast<long>(p.used());
    out.dof = out.points - static_cast<long>(n + 3);
    out.t_quantile = t_quantile_975(out.dof);
    r.chi2 = linear.ssr;
    const double s2 = linear.ssr / static_cast<double>(out.dof);

    // All unknowns: the rows' derivatives with a held, then the a columns.
    std::vector<std::vector<double>> J =
        jacobian([&](const std::vector<double>& at) { return p.model(at, linear.coefficients); }, rows, x);
    for (LinearColumn& c : p.columns(kinetics_at(kin, x.data())))
        J.push_back(std::move(c.values));
    const std::vector<std::vector<double>> inverse = inverse_normal(J);
    fill_parameters(out, rows, values_at(rows, std::vector<double>(n, 0.5).data()), x, inverse, s2, 0);
    fill_correlation(out, inverse);
    r.kinetics = kinetics_at(kin, x.data());
    fill_ratios(r, linear.coefficients, inverse, s2, n);
    settle_kinetic_status(r);
    out.scale = r.scale;
    r.model = trajectory_model(r.kinetics, linear.coefficients, times);
    // rmsd in the trajectories' own units, over the differences fitted.
    double ssr = 0.0;
    long used = 0;
    for (std::size_t j = 0; j < r.model.size(); ++j)
        for (std::size_t d = 0; d < 2; ++d)
            if (std::isfinite(over.difference_sigma[j][d]) && over.difference_sigma[j][d] > 0.0) {
                const double e = over.differences[j][d] - r.model[j][d];
                ssr += e * e;
                ++used;
            }
    out.rmsd = std::sqrt(ssr / static_cast<double>(used));
    out.evaluations = p.evaluations;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return r;
}

KineticFit fit_kinetics_to_map(const Exports& lib, const OverTimeInput& in, const OverTimeResult& over,
                               const KineticFitInput& kin, const Progress& progress) {
    const auto began = std::chrono::steady_clock::now();
    kin.check();
    // The start: the zero-field kinetics of the trajectories.
    KineticFitInput zero = kin;
    zero.model = Kinetics::Model::zero_field;
    zero.slr = 0.0;
    zero.vary_slr = false;
    zero.bounds.erase(std::remove_if(zero.bounds.begin(), zero.bounds.end(),
                                     [](const ParameterBounds& b) { return b.name == "slr"; }),
                      zero.bounds.end());
    const KineticFit trajectories = fit_kinetics(in, over, zero);

    const std::vector<std::vector<double>> times = slice_times(in);
    MapProblem p(lib, in, kin, times, progress);
    std::vector<KineticRow> rows;
    const ParameterTable& table = p.table();
    for (const FitParameter& row : table.rows)
        rows.push_back({row.name, row.unit, row.bounds[0], row.bounds[1], false});
    const std::size_t ns = rows.size();
    for (const KineticRow& row : kinetic_rows(kin, times))
        rows.push_back(row);
    const std::size_t n = rows.size();
    std::vector<double> start = over.shared.values;
    for (std::size_t i = 0; i < 4; ++i)
        start.push_back(std::clamp(trajectories.fit.values[i], rows[ns + i].lo, rows[ns + i].hi));
    const std::size_t linear_per_slice = p.baseline_terms();
    const long points = static_cast<long>(p.used() * times.size());
    const long dof = points - static_cast<long>(n + 3 + linear_per_slice * times.size());
    if (dof < 1)
        throw InputError("--kinetics-fit: " + std::to_string(points) + " points of the map are left to fit, too few "
                         "for the parameters, the ratios and each slice's baseline");
    const std::size_t nk = n - ns;
    const std::size_t candidates = kin.model == Kinetics::Model::high_field ? 8 * nk + 9 : 0;  // start included
    p.budget = static_cast<long>(candidates + 3 * (10 * nk + 15)) + 40 * static_cast<long>(n + 1) +
               2 * static_cast<long>(n) + 12;
    const auto ssr_at = [&](const double* u, bool coarse) {
        return solve_linear(p.columns(values_at(rows, u), coarse), p.y()).ssr;
    };
    std::vector<double> u;
    for (std::size_t i = 0; i < n; ++i)
        u.push_back(i < ns + 4 ? std::clamp(rows[i].unit_of(start[i]), 0.0, 1.0) : 0.5);
    if (kin.vary_slr && kin.slr > 0.0)
        u[n - 1] = std::clamp(rows[n - 1].unit_of(kin.slr), 0.0, 1.0);
    if (candidates > 0) {
        // The high-field model's rates lie below the zero-field start's
        // where W takes over part of the decay, and W anywhere: a global
        // stage on a rough grid, the spectrum's parameters and the rise held,
        // over a box around the start (each rate from 1/30 to twice its
        // start, W from 1/100 of the slowest to three times the fastest):
        // the start and a Latin hypercube, the best three refined by BOBYQA.
        const double slowest = *std::min_element(start.begin() + static_cast<std::ptrdiff_t>(ns),
                                                 start.begin() + static_cast<std::ptrdiff_t>(ns + 3));
        const double fastest = *std::max_element(start.begin() + static_cast<std::ptrdiff_t>(ns),
                                                 start.begin() + static_cast<std::ptrdiff_t>(ns + 3));
        std::vector<KineticRow> box;  // kx, ky, kz[, slr]
        for (std::size_t i = 0; i < 3; ++i)
            box.push_back({"", "", std::max(rows[ns + i].lo, start[ns + i] / 30.0),
                           std::min(rows[ns + i].hi, 2.0 * start[ns + i]), true});
        if (kin.vary_slr)
            box.push_back({"", "", std::max(rows[n - 1].lo, slowest / 100.0), std::min(rows[n - 1].hi, 3.0 * fastest),
                           true});
        const auto full_u = [&](const double* v) {
            std::vector<double> full = u;
            for (std::size_t i = 0; i < box.size(); ++i)
                full[i < 3 ? ns + i : n - 1] = rows[i < 3 ? ns + i : n - 1].unit_of(box[i].value(v[i]));
            return full;
        };
        const auto kinetic_ssr = [&](const double* v) { return ssr_at(full_u(v).data(), true); };
        std::vector<std::vector<double>> candidates_u = latin_hypercube(box.size(), candidates - 1);
        std::vector<double> start_v;
        for (std::size_t i = 0; i < box.size(); ++i)
            start_v.push_back(std::clamp(box[i].unit_of(rows[i < 3 ? ns + i : n - 1].value(u[i < 3 ? ns + i : n - 1])),
                                         0.0, 1.0));
        candidates_u.insert(candidates_u.begin(), start_v);
        std::vector<std::pair<double, std::size_t>> ranked;
        for (std::size_t c = 0; c < candidates_u.size(); ++c)
            ranked.push_back({kinetic_ssr(candidates_u[c].data()), c});
        std::sort(ranked.begin(), ranked.end());
        double best = 0.0;
        std::vector<double> best_v;
        for (std::size_t r = 0; r < 3 && r < ranked.size(); ++r) {
            std::vector<double> v = candidates_u[ranked[r].second];
            minimise_in_unit_cube(kinetic_ssr, v, 0.05, 1e-4, 10 * static_cast<int>(box.size()) + 15);
            const double value = kinetic_ssr(v.data());
            if (best_v.empty() || value < best) {
                best = value;
                best_v = v;
            }
        }
        u = full_u(best_v.data());
    }
    for (std::size_t i = 0; i < n; ++i)
        start[i] = rows[i].value(u[i]);
    start.resize(n);
    minimise_in_unit_cube([&](const double* x) { return ssr_at(x, false); }, u, 0.02, 1e-6,
                          40 * static_cast<int>(n + 1));
    const std::vector<double> x = values_at(rows, u.data());
    const std::vector<LinearColumn> columns = p.columns(x);
    const LinearSolution linear = solve_linear(columns, p.y());

    KineticFit r;
    r.fitted_to = "map";
    FitResult& out = r.fit;
    out.points = points;
    out.dof = dof;
    out.t_quantile = t_quantile_975(dof);
    r.chi2 = linear.ssr;
    const double s2 = linear.ssr / static_cast<double>(dof);
    std::vector<std::vector<double>> J = jacobian(
        [&](const std::vector<double>& at) { return combine(p.columns(at), linear.coefficients, p.y().size()); },
        rows, x);
    for (const LinearColumn& c : columns)
        J.push_back(c.values);
    const std::vector<std::vector<double>> inverse = inverse_normal(J);
    fill_parameters(out, rows, start, x, inverse, s2, 0);
    fill_correlation(out, inverse);
    r.kinetics = kinetics_at(kin, x.data() + ns);
    fill_ratios(r, linear.coefficients, inverse, s2, n);
    settle_kinetic_status(r);
    out.scale = r.scale;
    out.rmsd = std::sqrt(linear.ssr / static_cast<double>(points));
    if (r.kinetics.model == Kinetics::Model::zero_field)
        r.model = trajectory_model(r.kinetics, linear.coefficients, times);
    else
        r.model.assign(times.size(), {std::nan(""), std::nan("")});
    // The residual map over the window, masked points NaN (the baseline removed).
    const std::vector<double> fit = combine(columns, linear.coefficients, p.y().size());
    const Window& w = p.window();
    for (long i = 0; i < w.count; ++i)
        r.field.push_back(in.map.field[static_cast<std::size_t>(w.first + i)]);
    std::size_t next = 0;
    for (std::size_t j = 0; j < times.size(); ++j)
        for (long i = 0; i < w.count; ++i) {
            const bool masked = w.masked[static_cast<std::size_t>(i)];
            r.residual.push_back(masked ? std::nan("") : p.y()[next] - fit[next]);
            next += masked ? 0 : 1;
        }
    out.evaluations = p.evaluations;
    out.orientations = in.fit.model.orientations;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    progress(p.budget, p.budget);
    return r;
}

}  // namespace engine

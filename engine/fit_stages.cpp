// fit_stages.cpp: the global and the local search of a fit.
#include "fit_stages.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <random>

#include <nlopt.hpp>

#include "fit_uncertainties.h"

namespace engine {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The global stage: Latin-hypercube starts per parameter (plus 8), and how
// many of the best are refined.
constexpr std::size_t kStartsPerParameter = 8;
constexpr std::size_t kRefinedStarts = 3;

// The budgets of the searches: one refinement, and the local stage.
int refine_budget(std::size_t n) { return static_cast<int>(10 * n + 15); }
int local_budget(std::size_t n) { return static_cast<int>(30 * n + 30); }

// One NLopt run over the unit cube, for every search of the fits: BOBYQA
// (Nelder-Mead for one unknown) of f from u, with an initial step and a
// final tolerance per coordinate. NLopt's stops and failure codes end the
// run at the point it reached; an exception in f is rethrown here.
void run_in_unit_cube(const std::function<double(const double*)>& f, std::vector<double>& u,
                      const std::vector<double>& steps, const std::vector<double>& xtol, double ftol,
                      int evaluations) {
    const unsigned n = static_cast<unsigned>(u.size());
    nlopt::opt opt(n >= 2 ? nlopt::LN_BOBYQA : nlopt::LN_NELDERMEAD, n);
    opt.set_lower_bounds(std::vector<double>(n, 0.0));
    opt.set_upper_bounds(std::vector<double>(n, 1.0));
    struct Context {
        const std::function<double(const double*)>* f;
        std::exception_ptr error;
    } context{&f, nullptr};
    opt.set_min_objective(
        [](unsigned, const double* x, double*, void* data) {
            Context& c = *static_cast<Context*>(data);
            try {
                return (*c.f)(x);
            } catch (...) {
                c.error = std::current_exception();
                throw nlopt::forced_stop();
            }
        },
        &context);
    opt.set_maxeval(evaluations);
    opt.set_xtol_abs(xtol);
    opt.set_ftol_rel(ftol);
    opt.set_initial_step(steps);
    double best = 0.0;
    try {
        opt.optimize(u, best);
    } catch (const nlopt::forced_stop&) {
    } catch (const nlopt::roundoff_limited&) {
    } catch (const std::runtime_error&) {
    }
    if (context.error)
        std::rethrow_exception(context.error);
}

// A derivative-free local search of the fit's objective in unit
// coordinates from u, with an initial step and a final tolerance per
// coordinate; returns the best point seen and its objective.
double local_search(Problem& problem, bool coarse, std::vector<double>& u, const std::vector<double>& step,
                    int max_evaluations, const std::vector<double>& xtol, double ftol) {
    const std::size_t n = u.size();
    std::vector<double> steps(n);
    for (std::size_t i = 0; i < n; ++i)
        steps[i] = std::min(step[i], std::max(u[i], 1.0 - u[i]) * 0.5);
    std::vector<double> best_u = u;
    double best_f = kInf;
    run_in_unit_cube(
        [&](const double* x) {
            const double f = problem.objective(x, coarse);
            if (f < best_f) {
                best_f = f;
                best_u.assign(x, x + n);
            }
            return f;
        },
        u, steps, xtol, ftol, max_evaluations);
    if (best_u.empty())
        best_f = problem.objective(u.data(), coarse), best_u = u;
    u = best_u;
    return best_f;
}

double local_search(Problem& problem, bool coarse, std::vector<double>& u, double step, int max_evaluations,
                    double xtol, double ftol) {
    return local_search(problem, coarse, u, std::vector<double>(u.size(), step), max_evaluations,
                        std::vector<double>(u.size(), xtol), ftol);
}

}  // namespace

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

long stage_budget(std::size_t n) {
    return static_cast<long>((kStartsPerParameter * n + 9) + (kRefinedStarts + 2) * refine_budget(n) +
                             local_budget(n) + 6 * n + 2);
}

// Global stage, smoothed twice over on a rough grid: the start and a Latin
// hypercube at window/25, the best three refined there, the best of them
// refined at window/100, then without smoothing on the coarse grid. Returns
// the best unit point.
std::vector<double> global_stage(Problem& p, const std::vector<double>& start_u) {
    const std::size_t n = p.size();
    const int budget = refine_budget(n);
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

void local_stage(Problem& p, std::vector<double>& u) {
    // Steps scaled by the uncertainties the coarse grid gives: a first step
    // of three of them and a final trust radius of a hundredth, so that a
    // well-determined parameter does not stop the search before a loosely
    // determined one (the width, often) has converged.
    const std::size_t n = p.size();
    std::vector<double> step(n, 0.003), xtol(n, 5e-5);
    const ParameterErrors errors = parameter_errors(p, p.parameters().values(u.data()), true);
    for (std::size_t i = 0; i < n; ++i) {
        const FitParameter& row = p.parameters().rows[i];
        const double sigma = errors.sigma[i] / (row.bounds[1] - row.bounds[0]);
        if (!std::isfinite(sigma))
            continue;
        step[i] = std::clamp(3.0 * sigma, 1e-4, 0.05);
        xtol[i] = std::clamp(0.01 * sigma, 1e-9, 5e-5);
    }
    local_search(p, false, u, step, local_budget(n), xtol, 1e-9);
}

void minimise_in_unit_cube(const std::function<double(const double*)>& f, std::vector<double>& u, double first_step,
                           double tolerance, int evaluations) {
    run_in_unit_cube(f, u, std::vector<double>(u.size(), first_step), std::vector<double>(u.size(), tolerance), 0.0,
                     evaluations);
}

}  // namespace engine

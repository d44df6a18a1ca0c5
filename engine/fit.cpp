// fit.cpp: the fit of a triplet to a measured spectrum, as its steps:
// parameters, problem, global stage, local stage, result, uncertainties.
#include "fit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "fit_stages.h"
#include "fit_uncertainties.h"

namespace engine {
double t_quantile_975(long dof) {
    // Exact values for small dof; beyond, the Cornish-Fisher expansion of t
    // about the normal quantile, within 1e-3 from dof 5 on.
    static const double small[] = {12.706204736, 4.302652730, 3.182446305, 2.776445105};
    if (dof < 1)
        return std::numeric_limits<double>::quiet_NaN();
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
    for (std::size_t i = 0; i < field.size(); ++i) {
        const std::string point = "DATA: point " + std::to_string(i + 1);
        if (!std::isfinite(field[i]))
            throw InputError(point + ": the field is not finite");
        if (!std::isfinite(intensity[i]))
            throw InputError(point + ": the intensity is not finite");
        if (i > 0 && field[i] == field[i - 1])
            throw InputError(point + " repeats the field of point " + std::to_string(i) + ", " +
                             format_number(field[i]) + " G: a fit takes each field once");
        if (i > 0 && !(field[i] > field[i - 1]))
            throw InputError(point + ": the fields must ascend, and " + format_number(field[i]) + " G comes after " +
                             format_number(field[i - 1]) + " G");
    }
    if (field.size() > (1u << 24))
        throw InputError("DATA: at most 16777216 points, not " + std::to_string(field.size()));
    for (const FieldRange& r : mask)
        if (!(r.from <= r.to))
            throw InputError("--mask: " + format_number(r.from) + ":" + format_number(r.to) +
                             " is not a range (FROM must not exceed TO)");
    if (coarse_orientations < 0 || coarse_orientations > 1000000)
        throw InputError("--coarse-orientations: '" + std::to_string(coarse_orientations) +
                         "' must be a whole number from 3 to 1000000");
    check_enough_points(window_of(*this), parameter_table(*this).size(), baseline, !mask.empty());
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
    const ParameterTable& table = p.parameters();
    p.budget = stage_budget(n);

    // Global stage on the coarse grid, then the local one on the requested grid.
    std::vector<double> u = global_stage(p, table.unit_coordinates(table.starts()));
    local_stage(p, u);

    FitResult out;
    out.names = table.names();
    out.start = table.starts();
    out.population_normalisation = table.normalisation;
    out.interpolated = !p.window().equally_spaced;
    out.values = table.values(u.data());
    for (std::size_t i = 0; i < n; ++i) {
        out.units.push_back(table.rows[i].unit);
        out.bounds.push_back(table.rows[i].bounds);
        out.at_bound.push_back(table.rows[i].at_bound(out.values[i]));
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
    const ParameterErrors errors = parameter_errors(p, out.values, lin.ssr / static_cast<double>(out.dof));
    out.uncertainties = errors.sigma;
    out.correlation = errors.correlation;
    for (std::size_t i = 0; i < n; ++i)
        out.ci95.push_back({out.values[i] - out.t_quantile * out.uncertainties[i],
                            out.values[i] + out.t_quantile * out.uncertainties[i]});
    out.evaluations = p.evaluations;
    out.coarse_evaluations = p.coarse_evaluations;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    progress(p.budget, p.budget);
    out.orientations = orientations;
    return out;
}

}  // namespace engine

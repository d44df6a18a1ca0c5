// fit.cpp: the fit of a triplet to a measured spectrum, as its steps:
// parameters, problem, global stage, local stage, result, uncertainties.
#include "fit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "fit_stages.h"
#include "fit_uncertainties.h"

namespace engine {
namespace {

// Stands for a number the fit cannot give: the uncertainty of a difference absent from the errors'
// unknowns, shares of populations that are all equal, or the scale when populations are fitted
// linearly. Sums and products with it stay NaN, so an interval built on such an uncertainty is NaN
// too.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names)
        s += (s.empty() ? "" : ", ") + n;
    return s;
}

// Each spectrum's linear unknowns, rmsd and fitted curve over its whole
// window (masked points too), at the optimum's linear coefficients.
std::vector<SpectrumFit> spectrum_fits(Problem& p, const FitInput& in, const ModelPoint& point,
                                       const std::vector<Evaluation>& all) {
    // Works from evaluations already solved at the optimum: the linear coefficients are kept, and
    // the columns are built again over the full field axis so that the curve also covers masked
    // points. The entries of all must be in the order of p.datasets(), since both are read with
    // the same index.
    std::vector<SpectrumFit> out;
    for (std::size_t di = 0; di < all.size(); ++di) {
        const FitDataset& d = p.datasets()[di];
        const Evaluation& e = all[di];
        SpectrumFit s;
        s.name = d.name;
        s.frequency = d.settings.sweep.freq;
        s.harmonic = d.settings.harmonic;
        for (const LinearColumn& c : e.columns)
            s.linear_names.push_back(c.name);
        s.linear = e.linear.coefficients;
        // The rmsd divides by the size of y, whereas fit, data and residual below have the length
        // of field; the two lengths can differ when points are masked.
        s.points = static_cast<long>(d.y.size());
        s.rmsd = std::sqrt(e.linear.ssr / static_cast<double>(s.points));
        // Model columns come first and baseline columns after them, because combine pairs columns
        // with coefficients by position. Another order would multiply the wrong curves without any
        // error.
        std::vector<LinearColumn> columns = p.model_columns(point, false, di);
        std::vector<double> t;
        // Maps the window onto [-1, 1]: bmin gives -1, bmax gives 1. For a window from 3300 to
        // 3500 G, the field 3350 G gives 2 * 50 / 200 - 1 = -0.5. The baseline coefficients hold
        // only for this variable, not for gauss.
        for (const double b : d.field)
            t.push_back(2.0 * (b - d.bmin) / (d.bmax - d.bmin) - 1.0);
        for (const LinearColumn& c : baseline_columns(t, in.baseline))
            columns.push_back(c);
        s.fit = combine(columns, e.linear.coefficients, d.field.size());
        s.field = d.field;
        s.data = d.data;
        for (std::size_t k = 0; k < d.field.size(); ++k)
            s.residual.push_back(d.data[k] - s.fit[k]);
        s.masked = d.window.masked;
        out.push_back(std::move(s));
    }
    return out;
}

// Index of an unknown by name among the errors' unknowns, or -1.
long unknown_index(const ParameterErrors& e, const std::string& name) {
    // Callers must test for -1 before casting the result to an index.
    const auto at = std::find(e.names.begin(), e.names.end(), name);
    return at == e.names.end() ? -1 : static_cast<long>(at - e.names.begin());
}

// Populations v (the reference one 0) shifted so that the smallest is 0 and
// scaled to sum 1.
std::vector<double> normalised(const std::vector<double>& v) {
    // Needs at least one population, since the smallest is dereferenced. Example: {0, 2, -1} has
    // low = -1 and sum = 1 + 3 + 0 = 4, which gives {0.25, 0.75, 0}.
    const double low = *std::min_element(v.begin(), v.end());
    double sum = 0.0;
    for (const double x : v)
        sum += x - low;
    // Equal populations leave sum at 0 and have no defined shares, so the result stays NaN instead
    // of being divided by zero.
    std::vector<double> q(v.size(), kNaN);
    if (sum > 0.0)
        for (std::size_t i = 0; i < v.size(); ++i)
            q[i] = (v[i] - low) / sum;
    return q;
}

// The differences with their covariance, the normalised populations with
// their uncertainties (to first order), and the mirror's triple.
void write_populations(PopulationFit& pop, const ParameterErrors& e, const TripletBasis& basis, double t) {
    // Looks up each difference by name among the errors' unknowns, copies its value, variance and
    // covariances, then carries them over to the normalised populations through the derivatives of
    // that normalisation. t is the Student factor that turns a standard deviation into a 95%
    // half-width.
    pop.fitted = true;
    pop.kind = basis.kind;
    pop.zero_field = basis.kind == "zero-field";
    pop.names = basis.population_names;
    const std::size_t n = pop.names.size(), k = basis.names.size();
    std::vector<long> at(k);
    for (std::size_t c = 0; c < k; ++c) {
        pop.difference_names.push_back(basis.names[c]);
        // A difference the errors do not list counts as 0 with a NaN uncertainty, so its interval
        // is NaN and not a falsely exact 0.
        at[c] = unknown_index(e, basis.names[c]);
        const double value = at[c] < 0 ? 0.0 : e.values[static_cast<std::size_t>(at[c])];
        const double sigma = at[c] < 0 ? kNaN : e.sigma[static_cast<std::size_t>(at[c])];
        pop.differences.push_back(value);
        pop.difference_uncertainties.push_back(sigma);
        pop.difference_ci95.push_back({value - t * sigma, value + t * sigma});
    }
    // Rows and columns of differences without an entry in the errors stay NaN, and so do their
    // correlations. The copy into pop.correlation sets its size; its values are overwritten below.
    std::vector<std::vector<double>> cov(k, std::vector<double>(k, kNaN));
    pop.correlation = cov;
    for (std::size_t r = 0; r < k; ++r)
        for (std::size_t c = 0; c < k; ++c)
            if (at[r] >= 0 && at[c] >= 0)
                cov[r][c] = e.covariance[static_cast<std::size_t>(at[r])][static_cast<std::size_t>(at[c])];
    for (std::size_t r = 0; r < k; ++r)
        for (std::size_t c = 0; c < k; ++c)
            pop.correlation[r][c] = cov[r][c] / std::sqrt(cov[r][r] * cov[c][c]);
    // Holds just the first pair of differences; the full matrix is in pop.correlation.
    pop.difference_correlation = k > 1 ? pop.correlation[0][1] : kNaN;

    // The reference population has no column of its own, so it keeps the 0 set here while the
    // fitted differences fill the other places.
    std::vector<double> v(n, 0.0);
    for (std::size_t c = 0; c < k; ++c)
        v[static_cast<std::size_t>(basis.column_population[c])] = pop.differences[c];
    pop.normalised = normalised(v);
    // dq_i/dv_j = ((i == j) - (m == j)) / S - q_i (1 - n (m == j)) / S, m the smallest.
    const std::size_t m = static_cast<std::size_t>(std::min_element(v.begin(), v.end()) - v.begin());
    // The same S that normalised divided by, needed again for the derivatives.
    double sum = 0.0;
    for (const double x : v)
        sum += x - v[m];
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> g(k);
        for (std::size_t c = 0; c < k; ++c) {
            const std::size_t j = static_cast<std::size_t>(basis.column_population[c]);
            // Moving the smallest population shifts all the others and changes S by 1 - n, hence
            // the extra terms when m == j. For v = {0, 2, -1}, S = 4 and m = 2: the share q_1 =
            // 0.75 changes by 1/4 - 0.75/4 = 0.0625 per unit of v_1, and by -1/4 + 0.75 * 2/4 =
            // 0.125 per unit of v_2.
            g[c] = ((i == j ? 1.0 : 0.0) - (m == j ? 1.0 : 0.0)) / sum -
                   pop.normalised[i] * (1.0 - (m == j ? static_cast<double>(n) : 0.0)) / sum;
        }
        // The variance is g cov g with the off-diagonal terms included, because the differences
        // come from one fit and are generally correlated.
        double var = 0.0;
        for (std::size_t r = 0; r < k; ++r)
            for (std::size_t c = 0; c < k; ++c)
                var += g[r] * g[c] * cov[r][c];
        const double sigma = std::sqrt(std::max(0.0, var));
        pop.normalised_uncertainties.push_back(sigma);
        pop.normalised_ci95.push_back({pop.normalised[i] - t * sigma, pop.normalised[i] + t * sigma});
    }
    if (pop.zero_field) {
        // Negating turns p into c - p up to the shift that normalised removes, and places 0 and 1
        // are exchanged to match the swap of x and y in mirror_of. Example: {0.25, 0.75, 0}
        // becomes {-0.75, -0.25, 0}, then {0, 0.4, 0.6}. Three populations are required here.
        const std::vector<double> q = normalised({-pop.normalised[1], -pop.normalised[0], -pop.normalised[2]});
        pop.mirror_normalised = {q[0], q[1], q[2]};
    }
}

// (-D, E) with x and y exchanged: minus the zero-field tensor, which with
// populations c - p gives the same spectrum.
ModelPoint mirror_of(ModelPoint point) {
    // Negating the tensor alone would give (-D, -E); exchanging x and y turns the sign of E back,
    // so E is left as it is. Whatever is given along the molecular axes must follow the same
    // exchange, here g and the transition dipole. The point is taken by value, so the caller's
    // optimum is unchanged.
    Triplet& t = point.powder.triplet;
    t.D = -t.D;
    std::swap(t.g.x, t.g.y);
    // A correlation between D and E changes sign when just one of them does.
    point.powder.strain.correlation = -point.powder.strain.correlation;
    Direction& tdm = point.powder.model.photoselection.tdm;
    std::swap(tdm.x, tdm.y);
    return point;
}

// A spectrum a fit can use, or a message naming it.
void check_data(const std::string& name, const std::vector<double>& field, const std::vector<double>& intensity) {
    if (field.size() != intensity.size() || field.size() < 2)
        throw InputError(name + ": a fit needs a spectrum of two points at least, with as many intensities as fields");
    // Finiteness is tested before order, so field[i - 1] is already known to be finite when it is
    // compared. A repeated field is caught ahead of the general order test to get its own message.
    // Point numbers in messages count from 1.
    for (std::size_t i = 0; i < field.size(); ++i) {
        const std::string point = name + ": point " + std::to_string(i + 1);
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
        throw InputError(name + ": at most 16777216 points, not " + std::to_string(field.size()));
}

bool finite_all(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// The one status, worst first, and its one line.
void write_status(FitResult& out, const Problem& p, const Evaluation& e) {
    // Reads the values, bounds flags, undetermined names and rmsd already stored in out, so it
    // must run after they are filled. The tests on columns and coefficients look at the evaluation
    // passed in, which is the first spectrum's.
    const FitDataset& d = p.datasets()[0];
    // Exact zeros are meant: lines out of reach of the axis are dropped, so a model without
    // resonances there gives columns of 0.0. One nonzero value clears the flag.
    bool model_zero = true;
    for (std::size_t j = 0; j < e.model_columns; ++j)
        for (const double v : e.columns[j].values)
            model_zero = model_zero && v == 0.0;
    std::vector<std::string> at_bounds;
    for (std::size_t i = 0; i < out.names.size(); ++i)
        if (out.at_bound[i])
            at_bounds.push_back(out.names[i]);
    // Comes first because NaN slips through the later tests: NaN == 0.0 is false, so a NaN column
    // would not count as an empty model.
    if (!finite_all(out.values) || !std::isfinite(out.rmsd) || !finite_all(e.linear.coefficients)) {
        out.status = FitStatus::failed;
        out.status_detail = "the model gives values that are not finite at the best point";
    } else if (model_zero) {
        out.status = FitStatus::failed;
        out.status_detail = "the model has no resonance between " + format_number(d.bmin) + " and " +
                            format_number(d.bmax) + " G";
    } else if (!p.parameters().linear_populations && !(e.linear.coefficients[0] > 0.0)) {
        // Applies when the first coefficient is a scale. With linear populations the coefficients
        // are population differences, which may have either sign, so the test is skipped.
        out.status = FitStatus::failed;
        out.status_detail = "the best scale is 0: the model's lines do not match the data with a positive sign; "
                            "for a spin-polarised spectrum fit the populations (--vary populations)";
    } else if (!out.undetermined.empty()) {
        // Ranks above a parameter at its bound: if both hold, the status names the undetermined
        // unknowns and the bound stays visible in at_bound alone.
        out.status = FitStatus::undetermined;
        out.status_detail = "the data do not fix " + joined(out.undetermined);
    } else if (!at_bounds.empty()) {
        out.status = FitStatus::at_bounds;
        out.status_detail = joined(at_bounds) + " at a bound";
    } else {
        out.status = FitStatus::converged;
    }
}

// The fit's grid against one of twice as many orientations at the optimum,
// each with its own linear unknowns (the scale absorbs what the grid only
// rescales). The intervals hold the noise only: where the rms change of the
// fitted curves exceeds half the residual's rms, the grid's share of the
// misfit is no longer small beside the noise's, and that is said.
std::string grid_warning(const Exports& lib, const FitInput& in, Problem& p, const ModelPoint& best,
                         const std::vector<Evaluation>& all, double rmsd, const Progress& progress) {
    // A single crystal has no orientation grid, and an rmsd of 0 or NaN cannot serve as the
    // divisor of the ratio below.
    if (in.single_crystal || !(rmsd > 0.0))
        return "";
    // Relies on in.model.orientations being a real count by now; fit_spectrum replaces the
    // automatic setting before it gets here. A grid already at its limit cannot be doubled, so
    // there is nothing to compare and no warning.
    FitInput doubled = in;
    doubled.model.orientations = std::min(2 * in.model.orientations,
                                          in.triplet_pair ? kMostPairOrientations : kMostOrientations);
    if (doubled.model.orientations <= in.model.orientations)
        return "";
    // Keeps cancellation but passes no report callback, so this extra problem does not disturb the
    // progress of the main fit.
    const Progress quiet{{}, progress.cancel};
    Problem finer(lib, doubled, quiet);
    const auto coefficients = [](const std::vector<Evaluation>& evaluations) {
        std::vector<std::vector<double>> c;
        for (const Evaluation& e : evaluations)
            c.push_back(e.linear.coefficients);
        return c;
    };
    const std::vector<double> a = p.fitted(best, coefficients(all), false);
    // Both curves use the same nonlinear parameters, but the finer grid solves its own linear
    // unknowns. A difference in overall size or baseline is thereby absorbed, and what remains is
    // a change of shape.
    const std::vector<double> b = finer.fitted(best, coefficients(finer.evaluate(best, false)), false);
    double d2 = 0.0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        d2 += (b[i] - a[i]) * (b[i] - a[i]);
    // Example: an rms change of 0.03 against an rmsd of 0.04 gives 0.75, which is above 0.5 and is
    // reported. A change of 0.01 gives 0.25 and passes silently.
    const double ratio = std::sqrt(d2 / static_cast<double>(std::max<std::size_t>(1, a.size()))) / rmsd;
    if (!(ratio > 0.5))
        return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", ratio);
    return "grid: " + std::to_string(doubled.model.orientations) + " orientations instead of " +
           std::to_string(in.model.orientations) + " change the fitted curve by " + buf +
           " times the residual's rms, a misfit the intervals leave out; use --orientations auto or a finer grid";
}

// An unpolarised spectrum is the same for (D, E) and (-D, -E): a fit whose
// bounds let D cross zero finds a sign the data cannot tell.
std::string sign_warning(const FitInput& in, const ParameterTable& table, const std::vector<std::string>& names) {
    // Concerns a single triplet without spin polarisation; with polarised populations the sign of
    // D shows in the spectrum.
    if (in.triplet_pair || in.model.model.populations.kind != Populations::Kind::none)
        return "";
    // names and table.rows must run in the same order. The comparison is strict: bounds of -500 to
    // 500 warn, while 0 to 500 do not, as they already choose the sign.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == "D" && table.rows[i].bounds[0] < 0.0 && table.rows[i].bounds[1] > 0.0)
            return "sign: the bounds of D cross zero, and an unpolarised spectrum is the same for D and -D "
                   "(with E to -E): the sign found is not fixed by the data";
    return "";
}

}  // namespace

// Derives the status afresh from undetermined and at_bound, with undetermined ranking first as in
// write_status. It overwrites whatever was there, a failed status included, and the detail becomes
// the bare list of names without a sentence around it.
void settle_status(FitResult& out) {
    std::vector<std::string> at_bounds;
    for (std::size_t i = 0; i < out.names.size(); ++i)
        if (out.at_bound[i])
            at_bounds.push_back(out.names[i]);
    out.status = FitStatus::converged;
    out.status_detail.clear();
    if (!out.undetermined.empty()) {
        out.status = FitStatus::undetermined;
        out.status_detail = joined(out.undetermined);
    } else if (!at_bounds.empty()) {
        out.status = FitStatus::at_bounds;
        out.status_detail = joined(at_bounds);
    }
}

const char* status_name(FitStatus status) {
    switch (status) {
    case FitStatus::failed: return "failed";
    case FitStatus::undetermined: return "undetermined";
    case FitStatus::at_bounds: return "at-bounds";
    case FitStatus::converged: return "converged";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
    // warn when a new status is not handled.
    return "failed";
}

// Gives the factor for two-sided 95% intervals, with 2.5% in each tail. It falls towards 1.96 as
// dof grows.
double t_quantile_975(long dof) {
    // Exact values for small dof; beyond, the Cornish-Fisher expansion of t
    // about the normal quantile, within 1e-3 from dof 5 on.
    static const double small[] = {12.706204736, 4.302652730, 3.182446305, 2.776445105};
    // Must precede the table lookup, which indexes with dof - 1. Without degrees of freedom the
    // factor is NaN, and the intervals built with it are NaN as well.
    if (dof < 1)
        return std::numeric_limits<double>::quiet_NaN();
    if (dof <= 4)
        return small[dof - 1];
    // Example for dof 5: 1.9600 + 0.4745 + 0.1129 + 0.0204 + 0.0025 = 2.5703, against the exact
    // 2.5706. The neglected terms grow as dof shrinks, hence the table up to 4.
    const double z = 1.959963984540054, v = static_cast<double>(dof);
    const double z2 = z * z, z3 = z2 * z, z5 = z3 * z2, z7 = z5 * z2, z9 = z7 * z2;
    const double g1 = (z3 + z) / 4.0;
    const double g2 = (5.0 * z5 + 16.0 * z3 + 3.0 * z) / 96.0;
    const double g3 = (3.0 * z7 + 19.0 * z5 + 17.0 * z3 - 15.0 * z) / 384.0;
    const double g4 = (79.0 * z9 + 776.0 * z7 + 1482.0 * z5 - 1920.0 * z3 - 945.0 * z) / 92160.0;
    return z + g1 / v + g2 / (v * v) + g3 / (v * v * v) + g4 / (v * v * v * v);
}

// Throws InputError at the first problem found. The tests go from single values to combinations,
// and the parameter table and window are built last, from input that has passed the earlier tests.
void FitInput::check() const {
    model.check();
    // -1 stands for no baseline; 0 to 3 is the polynomial order.
    if (baseline < -1 || baseline > 3)
        throw InputError("--baseline: '" + std::to_string(baseline) + "' must be none or an order from 0 to 3");
    // A lone spectrum is called DATA in messages; with several, its own name tells the user which
    // one is meant.
    check_data(more.empty() ? "DATA" : name, field, intensity);
    // Written as a negated comparison so that a NaN end is refused too. A range with equal ends is
    // accepted.
    for (const FieldRange& r : mask)
        if (!(r.from <= r.to))
            throw InputError("--mask: " + format_number(r.from) + ":" + format_number(r.to) +
                             " is not a range (FROM must not exceed TO)");
    if (coarse_orientations < 0 || coarse_orientations > 1000000)
        throw InputError("--coarse-orientations: '" + std::to_string(coarse_orientations) +
                         "' must be a whole number from 3 to 1000000");
    if (!std::isfinite(field_offset))
        throw InputError("--field-offset: the offset must be a finite number of gauss");
    for (const Component& c : added)
        c.check();
    if (!added.empty() && single_crystal)
        throw InputError("--add: further species are fitted as powders; leave out --dir and --theta");
    // Further spectra share the model but have settings of their own, so the model is checked
    // again under each of them.
    for (const FitSpectrum& s : more) {
        check_data(s.name, s.field, s.intensity);
        with_settings(model, s.settings).check();
    }
    if (triplet_pair) {
        if (single_crystal)
            throw InputError("--dir, --theta: --model triplet-pair fits a powder; leave out the direction");
        // A pair has a lower limit on orientations of its own, tested in addition to what
        // model.check() accepts.
        if (model.orientations > kMostPairOrientations)
            throw InputError("--orientations: '" + std::to_string(model.orientations) +
                             "' must be a whole number from 3 to " + std::to_string(kMostPairOrientations) +
                             " for a pair");
        pair.check();
        pair_populations.check();
    }
    // more leaves out the first spectrum, so 15 further ones make the 16 allowed.
    if (more.size() > 15)
        throw InputError("DATA: at most 16 spectra in one fit, not " + std::to_string(more.size() + 1));
    // Weighs the points left in the window after masking against all unknowns, the nonlinear ones
    // of the table and the linear ones together.
    const ParameterTable table = parameter_table(*this);
    check_enough_points(window_of(*this), table.size(), linear_unknowns(*this, table), !mask.empty());
}

FitResult fit_spectrum(const Exports& lib, const FitInput& in, const Progress& progress) {
    // --orientations auto: the grid is settled once, at the start values,
    // and kept for every evaluation.
    if (!in.single_crystal && in.model.orientations == kAutoOrientations) {
        // Works on a copy, as the input is const, and calls itself once with a fixed count;
        // settled_orientations must therefore not return kAutoOrientations. A grid that changed
        // between evaluations would put steps into the misfit that the search could mistake for
        // structure. The coarse grid is capped so that it is never finer than the settled one.
        FitInput settled = in;
        settled.model.orientations = settled_orientations(lib, start_point(in).powder, progress);
        settled.coarse_orientations = std::min(settled.coarse_orientations, settled.model.orientations);
        return fit_spectrum(lib, settled, progress);
    }
    // Starts after the grid has been settled, so seconds leaves that time out.
    const auto began = std::chrono::steady_clock::now();
    // Must come before the Problem is built, so that bad input ends in a message for the user.
    in.check();
    Problem p(lib, in, progress);
    const std::size_t n = p.size();
    const ParameterTable& table = p.parameters();
    // Total against which progress is reported; the last progress call of this function reports it
    // as complete.
    p.budget = stage_budget(n) + 3;

    // Global stage on the coarse grid, then the local one on the requested
    // grid; with no nonlinear parameter, only the linear solution.
    std::vector<double> u = table.unit_coordinates(table.starts());
    if (n > 0) {
        u = global_stage(p, u);
        local_stage(p, u);
    }

    FitResult out;
    out.names = table.names();
    out.start = table.starts();
    out.interpolated = !p.datasets()[0].window.equally_spaced;
    out.values = table.values(u.data());
    // n counts nonlinear parameters; the linear unknowns are reported through scale, baseline,
    // populations and spectra instead.
    for (std::size_t i = 0; i < n; ++i) {
        out.units.push_back(table.rows[i].unit);
        out.bounds.push_back(table.rows[i].bounds);
        out.at_bound.push_back(table.rows[i].at_bound(out.values[i]));
    }

    // The linear unknowns and the curves at the optimum.
    const ModelPoint best = p.point_at(out.values);
    // Solves the linear unknowns again at the final values, so that coefficients, curves and rmsd
    // belong to exactly the parameters reported.
    const std::vector<Evaluation> all = p.evaluate(best, false);
    const Evaluation& e = all[0];
    // Splits the coefficients: the first k belong to the model, the rest to the baseline. With k =
    // 1 and three coefficients, entry 0 is the scale and entries 1 and 2 are the baseline.
    const std::size_t k = e.model_columns;
    out.scale = table.linear_populations ? kNaN : e.linear.coefficients[0];
    out.baseline.assign(e.linear.coefficients.begin() + static_cast<long>(k), e.linear.coefficients.end());
    out.spectra = spectrum_fits(p, in, best, all);
    // The curves at the top level of the result are those of the first spectrum; the others are
    // found in out.spectra.
    const SpectrumFit& first = out.spectra[0];
    out.field = first.field;
    out.data = first.data;
    out.fit = first.fit;
    out.residual = first.residual;
    out.masked = first.masked;
    out.points = p.used_count();
    // Pools the squared residuals of all spectra before the root. Two spectra of 100 points with
    // sums 4 and 12 have rmsds of 0.2 and 0.346, and together sqrt(16 / 200) = 0.283.
    double ssr = 0.0;
    for (const Evaluation& one : all)
        ssr += one.linear.ssr;
    out.rmsd = std::sqrt(ssr / static_cast<double>(out.points));

    // Uncertainties from the Jacobian at the optimum, in all unknowns.
    const ParameterErrors errors = parameter_errors(p, out.values);
    out.dof = errors.dof;
    out.t_quantile = t_quantile_975(out.dof);
    out.undetermined = errors.undetermined;
    out.uncertainties.assign(errors.sigma.begin(), errors.sigma.begin() + static_cast<long>(n));
    out.correlation.assign(n, std::vector<double>(n, kNaN));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j)
            out.correlation[i][j] = errors.correlation[i][j];
        out.ci95.push_back({out.values[i] - out.t_quantile * out.uncertainties[i],
                            out.values[i] + out.t_quantile * out.uncertainties[i]});
    }
    if (table.linear_populations) {
        // Takes the complete errors, not the part copied above, because the population differences
        // are linear unknowns and lie beyond the first n.
        write_populations(out.populations, errors, p.basis(), out.t_quantile);
        if (out.populations.zero_field) {
            // The mirrored point is evaluated without a new search; its linear unknowns are solved
            // anew.
            const ModelPoint mirror = mirror_of(best);
            out.populations.mirror = true;
            out.populations.mirror_D = mirror.powder.triplet.D;
            out.populations.mirror_E = mirror.powder.triplet.E;
            out.populations.mirror_rmsd =
                std::sqrt(p.evaluate(mirror, false)[0].linear.ssr / static_cast<double>(out.points));
        }
    }
    // Needs at_bound, undetermined and rmsd, which are all set by now.
    write_status(out, p, e);
    // A failed fit gets no warnings, which also saves the evaluation on the doubled grid.
    if (out.status != FitStatus::failed)
        for (const std::string& w : {sign_warning(in, table, out.names),
                                     grid_warning(lib, in, p, best, all, out.rmsd, progress)})
            if (!w.empty())
                out.warnings.push_back(w);

    // Read at the end so that evaluations made on p after the two stages can be counted as well.
    out.evaluations = p.evaluations;
    out.coarse_evaluations = p.coarse_evaluations;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    progress(p.budget, p.budget);
    // 0 tells that no powder grid was used; otherwise this is the count actually used, also when
    // it was chosen automatically.
    out.orientations = in.single_crystal ? 0 : in.model.orientations;
    return out;
}

}  // namespace engine

// fit.h: a triplet fitted to a measured spectrum.
//
// The model is the powder spectrum of PowderInput (or, with a direction, the
// single-crystal spectrum: one line at each exact resonance of the three
// level pairs), times a positive scale, plus a polynomial baseline. The
// parameters named in `vary` are found by least squares over the data points
// that are not masked:
//   scale and baseline   solved by linear least squares at every evaluation,
//                        the scale constrained to be >= 0;
//   global stage         a Latin hypercube of starts over the bounds (fixed
//                        seed) and the start itself, evaluated on a coarse
//                        grid of orientations, the best few refined there by
//                        BOBYQA;
//   local stage          BOBYQA from the best of those on the requested grid;
//   uncertainties        from the central-difference Jacobian J of the
//                        residuals at the optimum: covariance s^2 (J^T J)^-1,
//                        s^2 = SSR / (n - p - k), k the linear terms (scale
//                        and baseline), 95 % interval value +- t(0.975, n-p-k)
//                        sigma.
// Everything is deterministic: the same data and input give the same result
// for any thread count.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "powder.h"

namespace engine {

// A field range left out of the fit, gauss, ends included.
struct FieldRange {
    double from, to;
};

// Explicit bounds of one parameter, in its unit (cm^-1, gauss, K, ...).
struct ParameterBounds {
    std::string name;
    double lo, hi;
};

struct FitInput {
    PowderInput model;                   // start values, window, grid, line, threads
    bool single_crystal = false;         // one direction instead of the powder
    Direction direction{0.0, 0.0, 1.0};  // single crystal only
    std::vector<std::string> vary;       // parameter names, see fit_parameter_names()
    std::vector<ParameterBounds> bounds; // the rest take default_bounds()
    int baseline = 0;                    // polynomial order 0..3; -1 none
    std::vector<FieldRange> mask;
    std::vector<double> field;           // data, gauss, ascending, at least 2 points
    std::vector<double> intensity;
    long coarse_orientations = 0;        // global stage; 0: min(model.orientations, 200)
    // The names known and not repeated, bounds that hold their start and
    // stay where the model is defined, a window that holds data, enough
    // unmasked points for the parameters and linear terms. Messages name
    // --vary, --bounds, --mask, --baseline.
    void check() const;
};

struct FitResult {
    std::vector<std::string> names;      // the varied parameters, as expanded (populations -> P1, P3 ...)
    std::vector<std::string> units;      // "cm^-1", "G", "" ...
    std::vector<double> start, values, uncertainties;
    std::vector<std::array<double, 2>> ci95;
    std::vector<std::array<double, 2>> bounds;
    std::vector<bool> at_bound;          // within 1e-6 of the range from a bound
    std::vector<std::vector<double>> correlation;  // p x p; NaN where J^T J is singular
    double scale = 0.0;
    std::vector<double> baseline;        // coefficients of t^0..t^k, t the field mapped to [-1, 1]
    double rmsd = 0.0;                   // sqrt(SSR / n) over the fitted points
    double t_quantile = 0.0;             // t(0.975, dof)
    long points = 0;                     // fitted (unmasked, in the window)
    long dof = 0;                        // points - parameters - linear terms
    long evaluations = 0;                // model spectra computed, all stages
    long coarse_evaluations = 0;
    long orientations = 0;               // the powder grid's target count (settled, with auto)
    double seconds = 0.0;
    std::string population_normalisation;  // "" or e.g. "Pz fixed at 1 (the largest)"
    bool interpolated = false;           // data not equally spaced: linear interpolation, not dlltesmaro
    std::vector<double> field, data, fit, residual;  // over the window, masked points included
    std::vector<bool> masked;
};

// The names --vary accepts.
const std::vector<std::string>& fit_parameter_names();

// The range a parameter takes when --bounds does not name it: +-50 % around
// the start (never across zero, and within the model's limits), or an
// absolute span for starts near zero and for g.
std::array<double, 2> default_bounds(const std::string& name, double start);

// Student's t quantile at probability 0.975 for dof >= 1.
double t_quantile_975(long dof);

// Needs lib.quorlane and lib.dllsefmira, and lib.dlltesmaro when the
// simulation's points differ from the data's. progress hears of evaluations
// (done of an upper bound) and may stop the fit.
FitResult fit_spectrum(const Exports& lib, const FitInput& in, const Progress& progress = {});

}  // namespace engine

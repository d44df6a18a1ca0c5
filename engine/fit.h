// fit.h: a triplet fitted to a measured spectrum.
//
// The model is the powder spectrum of PowderInput (or, with a direction, the
// single-crystal spectrum: one line at each exact resonance of the three
// level pairs), its field axis shifted by the field offset, plus a
// polynomial baseline. For fixed nonlinear parameters the spectrum is linear
// in the populations, so the fit has two kinds of unknowns:
//   linear       solved by least squares (QR) at every evaluation: the
//                baseline, and either the scale (>= 0) of the spectrum or,
//                with `populations` varied, two signed population
//                differences that carry the scale as well (the three
//                single-population spectra sum to zero);
//   nonlinear    the parameters named in `vary`, searched in the box of
//                their bounds:
//   global stage   a Latin hypercube of starts over the whole box (fixed
//                  seed) and the start itself, on a coarse grid of
//                  orientations, the best few refined there by BOBYQA;
//   local stage    BOBYQA from the best of those on the requested grid;
//   uncertainties  from the singular value decomposition of the Jacobian J
//                  of the fitted curve in all unknowns at the optimum:
//                  covariance s^2 (J^T J)^+, s^2 = SSR / (n - p - k), k the
//                  linear unknowns; directions the data do not fix within
//                  the box are named and left out, the rest keep their
//                  intervals, value +- t(0.975, n-p-k) sigma.
// Everything is deterministic: the same data and input give the same result
// for any thread count.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "sample.h"
#include "triplet_pair.h"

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

// A further spectrum fitted together with the first: the same sample at
// another frequency, temperature or time. It shares the varied parameters
// (but those named per spectrum) and has its own window, frequency,
// detection, scale, weights and baseline.
struct FitSpectrum {
    std::string name;                    // as the report and messages name it (the file)
    SpectrumSettings settings;           // window, frequency, harmonic, modulation, simulation points
    std::vector<double> field;           // data, gauss, ascending, at least 2 points
    std::vector<double> intensity;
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
    double field_offset = 0.0;           // start of the field offset, G
    std::string name = "DATA";           // the first spectrum's, as the report names it
    std::vector<Component> added;        // species beside the triplet: their weights are linear
                                         // unknowns, their parameters named radical.g, triplet2.D, ...
    std::vector<FitSpectrum> more;       // spectra fitted with the first
    std::vector<std::string> per_spectrum;  // varied parameters with a value of their own in each spectrum
    // --model triplet-pair: the powder spectrum of a coupled pair whose
    // triplet A is model.triplet (the window, line, grid, mode, constants
    // and field factor are the model's; its strain, photoselection and
    // populations unused). `pair` gives B, its frame, J and the separation
    // (pair.a is not read); B's D, E and g follow A's where b_follows says
    // so (not given), also while A's are varied.
    bool triplet_pair = false;
    TripletPair pair;
    PairPopulations pair_populations;
    std::array<bool, 3> b_follows{false, false, false};  // B's D, E, g
    // The names known and not repeated, bounds that hold their start and
    // stay where the model is defined, a window that holds data, enough
    // unmasked points for the parameters and linear terms. Messages name
    // --vary, --bounds, --mask, --baseline.
    void check() const;
};

// How a fit ended, worst first.
enum class FitStatus {
    failed,        // the model does not overlap the data: no result to quote
    undetermined,  // parameters or combinations the data do not fix
    at_bounds,     // parameters at a bound of their box
    converged,
};
// "failed", "undetermined", "at-bounds", "converged".
const char* status_name(FitStatus status);

// Populations fitted linearly: the differences from the reference
// population and the populations they give. A triplet has three (two
// differences), a pair's quintet five (four), a pair's levels nine (eight).
struct PopulationFit {
    bool fitted = false;
    // "zero-field" (Px, Py, Pz), "high-field" (P1, P2, P3 by energy at the
    // resonance), "quintet" (P2, P1, P0, P-1, P-2 by m), "levels" (P1 .. P9
    // by energy at the resonance)
    std::string kind = "zero-field";
    bool zero_field = true;
    std::vector<std::string> names;
    std::vector<std::string> difference_names;   // "Px-Pz", "Py-Pz"; "P1-P2", "P3-P2"; "P1-P2" ...; "P2-P1" ...
    std::vector<double> differences, difference_uncertainties;
    std::vector<std::array<double, 2>> difference_ci95;
    double difference_correlation = 0.0;         // of the first two
    std::vector<std::vector<double>> correlation;  // of all the differences
    // Shifted so that the smallest is 0 and scaled to sum 1; NaN when all
    // are equal (no polarisation).
    std::vector<double> normalised, normalised_uncertainties;
    std::vector<std::array<double, 2>> normalised_ci95;
    // Zero-field only: (-D, E) with x and y exchanged (gx and gy, the
    // transition dipole's x and y, the strain correlation's sign) and the
    // populations c - p with Px and Py exchanged fits the same data.
    bool mirror = false;
    double mirror_D = 0.0, mirror_E = 0.0, mirror_rmsd = 0.0;
    std::string mirror_unit = "cm^-1";       // of mirror_D and mirror_E
    std::array<double, 3> mirror_normalised{};
};

// What a fit gives for each of its spectra.
struct SpectrumFit {
    std::string name;
    double frequency = 0.0;              // MHz
    int harmonic = 0;
    std::vector<std::string> linear_names;  // "scale" (or population differences), added components, "baseline t^k"
    std::vector<double> linear;          // their coefficients
    double rmsd = 0.0;
    long points = 0;
    std::vector<double> field, data, fit, residual;  // over its window, masked points included
    std::vector<bool> masked;
};

struct FitResult {
    FitStatus status = FitStatus::converged;
    std::string status_detail;           // one line: the reason of a failure, or the parameters named
    std::vector<std::string> warnings;   // one line each, "grid: ...", "sign: ...": what the intervals leave out
    std::vector<std::string> undetermined;  // parameters, or "combination of A, B", the data do not fix
    std::vector<std::string> names;      // the varied nonlinear parameters
    std::vector<std::string> units;      // "cm^-1", "G", "" ...
    std::vector<double> start, values, uncertainties;
    std::vector<std::array<double, 2>> ci95;
    std::vector<std::array<double, 2>> bounds;
    std::vector<bool> at_bound;          // within 1e-6 of the range from a bound
    std::vector<std::vector<double>> correlation;  // p x p; NaN where J^T J is singular
    double scale = 0.0;                  // NaN when the population differences carry it
    std::vector<double> baseline;        // coefficients of t^0..t^k, t the field mapped to [-1, 1]
    double rmsd = 0.0;                   // sqrt(SSR / n) over the fitted points
    double t_quantile = 0.0;             // t(0.975, dof)
    long points = 0;                     // fitted (unmasked, in the window)
    long dof = 0;                        // points - parameters - linear terms
    long evaluations = 0;                // model spectra computed, all stages
    long coarse_evaluations = 0;
    long orientations = 0;               // the powder grid's target count (settled, with auto)
    double seconds = 0.0;
    PopulationFit populations;
    bool interpolated = false;           // data not equally spaced: linear interpolation, not dlltesmaro
    std::vector<double> field, data, fit, residual;  // over the window, masked points included
    std::vector<bool> masked;
    std::vector<SpectrumFit> spectra;    // every spectrum, the first one's curves repeated above
};

// The verdict of a fit that did not fail: undetermined naming
// out.undetermined, else at-bounds naming the parameters at a bound, else
// converged.
void settle_status(FitResult& out);

// The names --vary accepts.
const std::vector<std::string>& fit_parameter_names();

// The range a parameter takes when --bounds does not name it, within the
// model's limits: strains 0 to three times the start (0.3 |D| at 0), widths
// 0.2 to 5 times the start, D and E +-50 % around the start (never across
// zero), g +-0.02, the field offset +-10 G.
std::array<double, 2> default_bounds(const std::string& name, double start, double D);

// Student's t quantile at probability 0.975 for dof >= 1.
double t_quantile_975(long dof);

// Needs lib.quorlane and lib.dllsefmira, and lib.dlltesmaro when the
// simulation's points differ from the data's. progress hears of evaluations
// (done of an upper bound) and may stop the fit. A fit that fails returns
// status failed with its reason: front ends report it as an error, not as a
// result.
FitResult fit_spectrum(const Exports& lib, const FitInput& in, const Progress& progress = {});

}  // namespace engine

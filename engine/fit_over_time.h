// fit_over_time.h: one fit over every time slice of a field x time map.
//
// The slices share the field axis and every parameter named in `vary` (D,
// E, width, ...); each has its own populations. A spectrum of zero-field
// populations p is sum_i p_i S_i with S_x + S_y + S_z = 0 (equal
// populations give no signal), so it is
//     (px - pz) S_x + (py - pz) S_y:
// per slice two linear unknowns, the population differences times the
// scale, and the baseline's coefficients. One model evaluation (S_x and S_y
// on the shared axis, in one pass of the powder pipeline) serves all slices:
// every slice's linear unknowns are solved on the same columns by the fit's
// linear solver (solve_linear), and the nonlinear search
// (BOBYQA in the unit cube of the bounds, from the start on the coarse grid,
// then on the requested grid) minimises the SSR summed over the slices.
// Uncertainties of the shared parameters come from the Jacobian of all
// residuals with the linear unknowns solved again at every step (s^2 (J^T
// J)^-1, s^2 = SSR / (n - p - k), k all linear unknowns); those of each
// slice's differences from its normal matrix at the optimum, the shared
// parameters held.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "fit.h"
#include "fit_parameters.h"
#include "fit_problem.h"
#include "transient.h"

namespace engine {

struct OverTimeInput {
    FitInput fit;           // model, vary, bounds, baseline, mask, orientations; its field and intensity unused
    TransientMap map;       // the corrected map
    std::vector<TimeRange> slices;  // each fitted spectrum: the mean over the times in its range
    // Everything of FitInput::check, a powder (not a single crystal),
    // population parameters left out of vary (each slice has its own), and
    // every slice holding at least one time. Messages name --vary, --slices, ...
    void check() const;
};

struct OverTimeResult {
    // The shared parameters as a fit of one spectrum reports them (status,
    // names, values, uncertainties, ci95, correlation, rmsd over every
    // fitted point, points, dof, evaluations, seconds); no scale or
    // baseline there.
    FitResult shared;
    std::vector<double> time;                            // each slice's mean time, ns
    std::vector<long> slice_times;                       // times averaged into each slice
    std::vector<std::array<double, 2>> differences;      // scale (px - pz), scale (py - pz)
    std::vector<std::array<double, 2>> difference_sigma;
    std::vector<double> slice_rms;                       // each slice's residual rms
    std::vector<double> field;                           // the window's fields, gauss
    std::vector<bool> masked;                            // per window field
    std::vector<double> residual;                        // field fastest, one column per slice
};

// The window of a fit over a map, shared by the fits of its times: the fit's
// input on the map's field axis, its parameter table, the window and its
// used (unmasked) fields, and the model it starts from.
struct MapWindow {
    FitInput fit;
    ParameterTable table;
    Window window;
    std::size_t first = 0;           // the window's first field in the map
    double bmin = 0.0, bmax = 0.0;   // the window's first and last field
    std::vector<std::size_t> used;   // unmasked window points
    ModelPoint base;
    // S_x and S_y (Tx or Ty alone populated) at the table's values x, on
    // grid, over the window's fields (masked ones too).
    std::vector<std::vector<double>> zero_field_columns(const Exports& lib, const std::vector<double>& x,
                                                        const OctantGrid& grid) const;
    // The powder model at x, over the window shifted by the field offset.
    PowderInput model_at(const std::vector<double>& x) const;
    // Values over the window's points, at its used ones only.
    std::vector<double> used_of(const std::vector<double>& window_values) const;
};
MapWindow map_window(const Exports& lib, const OverTimeInput& in);

// Needs quorlane and dllsefmira, dlltesmaro when the simulation's points
// differ from the data's.
OverTimeResult fit_over_time(const Exports& lib, const OverTimeInput& in, const Progress& progress = {});

}  // namespace engine

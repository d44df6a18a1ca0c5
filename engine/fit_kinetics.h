// fit_kinetics.h: the kinetic model (kinetics.h) fitted to a map's time
// dependence.
//
// To the trajectories of the fit over time (fit_kinetics, zero-field model):
// each slice's population differences are, with e_i(t) the detector's view
// of exp(-k_i t) (rise_and_decay) averaged over the slice's times,
//     d_xz = a_x e_x - a_z e_z,   d_yz = a_y e_y - a_z e_z,
// a_i = s p_i the populating ratios times the scale. The a_i are linear
// unknowns, solved by weighted least squares (weights 1 / sigma of each
// difference) at every step; the nonlinear ones are kx, ky, kz (searched in
// log space) and the rise time.
//
// To the whole map (fit_kinetics_to_map): M(B, t) = sum_i a_i e_i(t) S_i(B)
// in the zero-field model (S_i the spectra with Tx, Ty or Tz alone
// populated), or every resonance weighed by its P_lo(t) - P_hi(t) in the
// high-field model (the a_i as populating ratios times scale again, the
// model linear in them). The shared parameters of the fit over time (--vary)
// are fitted with the kinetics, from the fit over time's values and the
// trajectories' kinetics, each slice's model the mean over its times.
//
// Both: a global stage (the start and a Latin hypercube over the box, fixed
// seed, the best few refined by BOBYQA) for the trajectories, BOBYQA from
// there for the map; uncertainties s^2 (J^T J)^-1 from the Jacobian of all
// residuals in every unknown (nonlinear by central differences, linear by
// their columns), s^2 = SSR / dof. The ratios are normalised to sum 1 (the
// scale absorbs the norm) with their uncertainties propagated.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "fit.h"
#include "fit_over_time.h"
#include "kinetics.h"

namespace engine {

// The kinetic parameters' names, as --bounds and the results name them.
inline constexpr const char* kKineticParameters[] = {"kx", "ky", "kz", "rise", "slr"};

struct KineticFitInput {
    Kinetics::Model model = Kinetics::Model::zero_field;
    double slr = 0.0;       // W, s^-1: the start when varied, else held (high-field model)
    bool vary_slr = false;
    // Boxes of kx, ky, kz, rise, slr replacing the defaults: rates 0.05 /
    // t_last to 5 / (the slices' spacing), the rise 0 to t_last / 3, W from
    // 1e-3 of the lowest rate bound to the highest.
    std::vector<ParameterBounds> bounds;
    // Known names in bounds, boxes positive for rates, W only in the
    // high-field model. Messages name --bounds, --slr, --vary.
    void check() const;
};

struct KineticFit {
    // kx, ky, kz (s^-1), rise (ns), slr (s^-1) when varied, after the map's
    // shared parameters when fitted to the map: values, uncertainties, ci95,
    // bounds, correlation, status, rmsd, points, dof, evaluations.
    FitResult fit;
    std::string fitted_to;                    // "trajectories" or "map"
    Kinetics kinetics;                        // the fitted model, ratios normalised
    std::array<double, 3> ratios{}, ratio_sigma{};   // px:py:pz to sum 1
    std::array<std::array<double, 2>, 3> ratio_ci95{};
    double scale = 0.0, scale_sigma = 0.0;    // a_x + a_y + a_z
    double chi2 = 0.0;                        // trajectories: the weighted SSR; map: SSR
    // Per slice of the fit over time: the model's d_xz and d_yz (the
    // trajectories' model; with the map, its projection on the zero-field
    // differences is not defined in the high-field model and is NaN there).
    std::vector<std::array<double, 2>> model;
    // Fitted to the map: the residual over the window's fields (field
    // fastest, one column per slice, each slice's baseline removed, masked
    // points NaN). Empty for the trajectories.
    std::vector<double> field, residual;
};

// The kinetics of the trajectories `over` that fit_over_time gave for `in`.
KineticFit fit_kinetics(const OverTimeInput& in, const OverTimeResult& over, const KineticFitInput& kin);

// The kinetics and in.fit.vary's shared parameters fitted to the whole map,
// from over's shared values and the zero-field kinetics of its
// trajectories. Needs what fit_over_time needs.
KineticFit fit_kinetics_to_map(const Exports& lib, const OverTimeInput& in, const OverTimeResult& over,
                               const KineticFitInput& kin, const Progress& progress = {});

}  // namespace engine

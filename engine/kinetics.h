// kinetics.h: how the triplet's sublevels are populated and decay after the
// laser flash, as the detector sees it.
//
// Zero-field model (the default): intersystem crossing populates the
// zero-field sublevels Tx, Ty, Tz at t = 0 in the ratios px:py:pz (normalised
// to sum 1); each decays to the ground state at its own rate k_i, and no
// population moves between them:
//     n_i(t) = p_i exp(-k_i t)                               (t >= 0)
// The spectrum at time t is then sum_i n_i(t) S_i(B), S_i the spectrum with
// Tx, Ty or Tz alone populated, so a map is three spectra times three traces.
// This keeps the zero-field basis at every field: it neglects that in a high
// field the eigenstates, not Tx, Ty, Tz, are the ones that decay (exact when
// kx = ky = kz, and where the Zeeman mixing is small).
//
// High-field model (with spin-lattice relaxation W): per resonance, the
// three high-field levels m (by energy) get the projected rates
//     p_m = sum_i w_mi p_i,   k_m = sum_i w_mi k_i,   w_mi = |<T_i|psi_m>|^2,
// and relax between neighbours (1-2, 2-3) at W both ways (the high-temperature
// limit, no Boltzmann bias):
//     dP/dt = -diag(k_m) P + W L P,   L = [[-1, 1, 0], [1, -2, 1], [0, 1, -1]]
// with coherences between the levels neglected (secular approximation).
//
// Detector: a first-order response of time constant tau (the rise time),
// y' = (P - y) / tau, y(0) = 0; tau = 0 passes the populations unchanged.
// Rates are in s^-1, times in ns.
#pragma once

#include <array>
#include <vector>

#include "powder.h"
#include "transient.h"

namespace engine {

struct Kinetics {
    enum class Model { zero_field, high_field };
    Model model = Model::zero_field;
    std::array<double, 3> populating{1.0, 1.0, 1.0};  // px:py:pz, relative
    std::array<double, 3> decay{0.0, 0.0, 0.0};       // kx, ky, kz, s^-1
    double rise = 0.0;                                // tau, ns
    double slr = 0.0;                                 // W, s^-1 (high-field model)
    // Ratios finite, non-negative, not all zero; rates, rise time and W
    // finite and non-negative, W 0 in the zero-field model. Messages name
    // --populating, --decay, --rise, --slr.
    void check() const;
};

// exp(-k t) seen through the detector: the convolution of it with the
// response (1/tau) exp(-t/tau), 0 before t = 0. k in s^-1, t and tau in ns.
double rise_and_decay(double k_per_s, double tau_ns, double t_ns);

// n_i(t) of the zero-field model as the detector sees them (p normalised).
std::array<double, 3> zero_field_populations(const Kinetics& kinetics, double t_ns);

// The high-field model's populations P_1..P_3 as the detector sees them at
// each of times (ns, ascending), for a resonance whose levels have the
// zero-field weights w[m][i] = |<T_i|psi_m>|^2 (levels by energy).
std::vector<std::array<double, 3>> high_field_populations(const Kinetics& kinetics,
                                                          const std::array<std::array<double, 3>, 3>& w,
                                                          const std::vector<double>& times_ns);

// The spectra S_x, S_y, S_z of `in` with only Tx, Ty or Tz populated (its
// own populations are replaced), on its own field axis. Any population
// spectrum of the zero-field kind is sum_i p_i S_i.
struct ZeroFieldSpectra {
    std::vector<double> field;                  // gauss
    std::array<std::vector<double>, 3> S;       // S_x, S_y, S_z over field
};
ZeroFieldSpectra zero_field_spectra(const Exports& lib, const PowderInput& in, const Progress& progress = {});

// P_lo - P_hi of a resonance in the high-field model at each of times (ns,
// ascending), its levels' weights w_mi from the resonance's eigenvectors.
std::vector<double> high_field_differences(const Kinetics& kinetics, const ResonanceDetail& detail,
                                           const std::vector<double>& times_ns);

// The high-field model's spectra with T_x, T_y or T_z alone populated, each
// the mean over the times (ns) of one slice (S[i][j] over the field axis of
// in; slices ascending, each non-empty): the model is linear in the
// populating ratios, so any map of it is sum_i p_i S[i] / sum p. One search
// per group of slices, the groups keeping the search's sticks to a few
// million; in.model.populations and kinetics.populating are not used.
std::array<std::vector<std::vector<double>>, 3> high_field_spectra(
    const Exports& lib, const PowderInput& in, const OctantGrid& grid, const Kinetics& kinetics,
    const std::vector<std::vector<double>>& slices, const Progress& progress = {});

// The field x time map at times (ns, ascending) over the spectrum's own
// field axis. Zero-field model: sum_i n_i(t) S_i(B), three spectra. High-field
// model: every resonance of the powder weighed by its own P_lo(t) - P_hi(t)
// (high_field_differences, by high_field_spectra), so a fine grid costs
// time, not memory. in.model.populations is not used.
TransientMap kinetic_map(const Exports& lib, const PowderInput& in, const Kinetics& kinetics,
                         const std::vector<double>& times_ns, const Progress& progress = {});

}  // namespace engine

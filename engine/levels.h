// levels.h: the three levels of a triplet at one field, exact resonance
// fields, and the quantities of one resonance that the powder pipeline weighs
// lines with (intensities, field factor, derivatives for strain).
//
// Basis: the zero-field states (Tx, Ty, Tz), the states with no spin
// projection along x, y and z. In it (S_k)_ij = -i eps_kij, so the zero-field
// term is diag(D/3 - E, D/3 + E, -2D/3) and the Zeeman term
// muB B sum_k g_k n_k S_k is purely imaginary and antisymmetric. Eigenvector
// components are amplitudes <T_i|psi>, so zero-field populations follow from
// their squares without a change of basis.
#pragma once

#include <complex>

#include "model.h"

namespace engine {

// The levels at one field, by energy rank: energy[k] is level k + 1.
struct TripletLevels {
    double energy[3];                   // cm^-1, ascending
    std::complex<double> vector[3][3];  // vector[k][i] = <T_i|psi_k>, i = x, y, z; unit norm
};

// Diagonalises H at field_gauss along n (direction cosines, used as given, as
// quorlane does) with exports.dllsefmira, which must not be null.
TripletLevels triplet_levels(const Exports& exports, const Triplet& triplet, const Direction& n,
                             double field_gauss, const Constants& constants);

// The field within [approx_field - bracket_halfwidth, approx_field +
// bracket_halfwidth] at which E(level2) - E(level1) = hnu_cm1, to double
// precision: Newton steps on the mismatch with its Hellmann-Feynman slope,
// kept inside a bracket that bisection shrinks whenever a step would leave it.
// The bracket is first sampled at nine fields (eight pieces), so that two
// roots inside it (a looping line) still give the one nearest approx_field;
// a call costs about fifteen 3 x 3 diagonalisations. Returns NaN when the
// mismatch changes sign nowhere in the bracket, or when the bracket is empty
// or not finite. Levels are energy ranks 1..3 and must differ
// (std::invalid_argument otherwise). The triplet is used as given: check it
// first (Triplet::check).
double refine_resonance(const Exports& exports, const Triplet& triplet, const Direction& n,
                        double hnu_cm1, int level1, int level2, double approx_field,
                        double bracket_halfwidth, const Constants& constants);

// One resonance of the level pair (lower, upper), both energy ranks.
struct ResonanceDetail {
    int lower, upper;      // energy ranks 1..3, lower < upper
    double field;          // gauss
    double perp, parl;     // intensities, microwave field perpendicular / parallel to B0
    double slope;          // d(E_upper - E_lower)/dB, cm^-1 per gauss (signed; Hellmann-
                           // Feynman, so meaningless where two levels are degenerate)
    double field_factor;   // gbar muB / |slope|: 1 for an allowed line of isotropic g at high field
    double dD, dE;         // d(E_upper - E_lower)/dD and /dE, dimensionless
    TripletLevels levels;  // the levels at the field
};

// Everything of the resonance of levels level1 and level2 (in either order)
// at field_gauss, from one diagonalisation. The intensities are quorlane's,
// computed in double: v = <lower| g.S |upper>, perp = (|v|^2 - |n.v|^2)/2,
// parl = |n.v|^2.
ResonanceDetail resonance_detail(const Exports& exports, const Triplet& triplet,
                                 const Direction& n, double field_gauss, int level1, int level2,
                                 const Constants& constants);

}  // namespace engine

// strain.h: line widths from a distribution of zero-field parameters.
//
// A Gaussian spread of D and E (FWHM Gamma_D, Gamma_E in cm^-1, correlation
// R) moves a resonance by dB = -(dD dD' + dE dE') / slope, with dD, dE the
// derivatives of the transition energy (ResonanceDetail::dD, dE) and slope its
// field derivative. Adding that spread to the base width in quadrature:
//   Gamma^2 = Gamma0^2 + a^2 + b^2 + 2 R a b,
//   a = Fg dD Gamma_D,  b = Fg dE Gamma_E,  Fg = 1 / |slope| (G per cm^-1).
// For |R| <= 1 the added term is at least (|a| - |b|)^2, so Gamma >= Gamma0.
#pragma once

#include "levels.h"

namespace engine {

struct Strain {
    double D = 0.0;            // FWHM of D, cm^-1
    double E = 0.0;            // FWHM of E, cm^-1
    double correlation = 0.0;  // R, -1..1
    // Strains finite and non-negative, |R| <= 1. Messages name --D-strain,
    // --E-strain and --DE-correlation.
    void check() const;
};

// Gamma above, gauss; base_fwhm_gauss is Gamma0. Infinite where the slope
// vanishes and a strain is given.
double strain_width(const ResonanceDetail& detail, double base_fwhm_gauss, double D_strain,
                    double E_strain, double correlation);
double strain_width(const ResonanceDetail& detail, double base_fwhm_gauss, const Strain& strain);

}  // namespace engine

// lines.h: the line shape of a spectrum (profile, widths, detected harmonic,
// field modulation) and the unit-area profiles with their first and second derivatives.
#pragma once

#include <string>
#include <string_view>

#include "model.h"

namespace engine {

// The line every resonance is broadened with. Widths are full widths at half
// maximum of the absorption, gauss. A Voigt profile is the convolution of the
// Gaussian and the Lorentzian of these widths.
struct LineShape {
    enum class Kind { gaussian, lorentzian, voigt } kind = Kind::gaussian;
    double gaussian_fwhm = 0.0;    // gauss; used by gaussian and voigt
    double lorentzian_fwhm = 0.0;  // gauss; used by lorentzian and voigt
    int harmonic = 1;              // 0 absorption, 1 first derivative, 2 second
    double mod_amp = 0.0;          // peak-to-peak field modulation, gauss; 0 = none
    // The widths the kind uses are positive, the others zero; every width and
    // the modulation up to kMaxLineWidth; harmonic 0, 1 or 2.
    void check() const;
};

inline constexpr double kMaxLineWidth = 1e5;  // gauss: ten tesla

// One unit-area profile: Gaussian (sigma > 0, gamma = 0), Lorentzian
// (sigma = 0, gamma > 0) or Voigt (both > 0). sigma is the Gaussian standard
// deviation (FWHM / sqrt(8 ln 2)), gamma the Lorentzian half width at half
// maximum (FWHM / 2), both in gauss.
struct Profile {
    double sigma, gamma;
};
Profile profile_of(double gaussian_fwhm, double lorentzian_fwhm);

// The profile at offset x (gauss) from its centre, or its first or second
// derivative in x: derivative 0, 1 or 2. Per gauss^(1 + derivative).
// The Voigt comes from the Faddeeva function w(z), z = (x + i gamma) /
// (sigma sqrt 2): V = Re w / (sigma sqrt(2 pi)), with w' = -2 z w + 2i/sqrt(pi).
// Those derivatives cancel where sigma << gamma: relative to their peak they
// lose about 1e-16 (gamma / sigma)^4, which is why broaden keeps sigma above
// gamma / 141.
double profile_value(const Profile& p, double x, int derivative);

// The integral of the profile from -infinity to x, in [0, 1].
double profile_cumulative(const Profile& p, double x);

// The integral of the profile from x1 to x2 (x1 <= x2), to full relative
// precision in the tails.
double profile_integral(const Profile& p, double x1, double x2);

// Full width at half maximum of the profile, gauss (the Voigt's from a
// bracketed root of V(x) = V(0)/2).
double profile_fwhm(const Profile& p);

}  // namespace engine

// lines.cpp: line shape checks and parsers, and the unit-area profiles.
#include "lines.h"

#ifdef TRIPLETSIM_HAVE_CERF
#include <cerf.h>
#endif

#include <charconv>
#include <cmath>
#include <cstdio>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

namespace engine {
namespace {

// A number as a message shows it: up to 6 significant digits.
std::string shown(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}


constexpr double kSqrt2 = std::numbers::sqrt2;
constexpr double kSqrtPi = 1.7724538509055160273;    // sqrt(pi)
constexpr double kSqrt8Ln2 = 2.3548200450309493820;  // Gaussian FWHM / sigma

void check_width(const char* what, double w, bool used) {
    if (used ? !(w > 0.0 && w <= kMaxLineWidth) : w != 0.0)
        throw InputError(std::string("--width: the ") + what + " width must be " +
                         (used ? "positive and at most 1e5 G" : "0 for this shape") + ", not " +
                         shown(w));
}

// Gauss-Legendre nodes and weights on [-1, 1], 8 points.
constexpr double kGLx[4] = {0.1834346424956498049, 0.5255324099163289858, 0.7966664774136267396,
                            0.9602898564975362317};
constexpr double kGLw[4] = {0.3626837833783619830, 0.3137066458778872873, 0.2223810344533744706,
                            0.1012285362903762592};

// Integral of the Voigt profile from x1 to x2 (x1 <= x2), in the variable
// theta = atan(x / c): the profile times c / cos^2 theta is smooth and
// bounded on (-pi/2, pi/2) for Gaussian and Lorentzian tails alike, so
// panels of pi/64 in theta give it to rounding.
double voigt_integral(const Profile& p, double x1, double x2) {
    const double fg = p.sigma * kSqrt8Ln2, fl = 2.0 * p.gamma;
    const double c = 0.5 * (0.5346 * fl + std::sqrt(0.2166 * fl * fl + fg * fg));  // about the HWHM
    const double t1 = std::atan(x1 / c), t2 = std::atan(x2 / c);
    const long panels = std::max(1L, static_cast<long>(std::ceil((t2 - t1) / (std::numbers::pi / 64.0))));
    const double width = (t2 - t1) / static_cast<double>(panels);
    double sum = 0.0;
    for (long k = 0; k < panels; ++k) {
        const double mid = t1 + width * (static_cast<double>(k) + 0.5);
        for (int i = 0; i < 4; ++i)
            for (const double sgn : {-1.0, 1.0}) {
                const double t = mid + sgn * 0.5 * width * kGLx[i];
                const double cos_t = std::cos(t);
                sum += kGLw[i] * profile_value(p, c * std::tan(t), 0) * c / (cos_t * cos_t);
            }
    }
    return 0.5 * width * sum;
}

// w(z) for z = x + iy; LineShape::check refuses the Voigt shape where the
// build has no libcerf.
std::complex<double> faddeeva(std::complex<double> z) {
#ifdef TRIPLETSIM_HAVE_CERF
    return {re_w_of_z(z.real(), z.imag()), im_w_of_z(z.real(), z.imag())};
#else
    (void)z;
    return {std::numeric_limits<double>::quiet_NaN(), 0.0};
#endif
}

}  // namespace

void LineShape::check() const {
#ifndef TRIPLETSIM_HAVE_CERF
    if (kind == Kind::voigt)
        throw InputError("--shape: this build has no Voigt profile (it needs libcerf); use gaussian or lorentzian");
#endif
    const bool gauss = kind != Kind::lorentzian, lorentz = kind != Kind::gaussian;
    check_width("Gaussian", gaussian_fwhm, gauss);
    check_width("Lorentzian", lorentzian_fwhm, lorentz);
    if (harmonic < 0 || harmonic > 2)
        throw InputError("--harmonic: the harmonic must be 0, 1 or 2, not " + std::to_string(harmonic));
    if (!(mod_amp >= 0.0 && mod_amp <= kMaxLineWidth))
        throw InputError("--mod-amp: the modulation amplitude must be at least 0 and at most 1e5 G, not " +
                         shown(mod_amp));
}

Profile profile_of(double gaussian_fwhm, double lorentzian_fwhm) {
    return {gaussian_fwhm / kSqrt8Ln2, 0.5 * lorentzian_fwhm};
}

double profile_value(const Profile& p, double x, int derivative) {
    if (p.gamma == 0.0) {
        // G = exp(-u^2 / 2) / (sigma sqrt(2 pi)), u = x / sigma.
        const double u = x / p.sigma;
        const double g = std::exp(-0.5 * u * u) / (p.sigma * kSqrt2 * kSqrtPi);
        if (derivative == 0)
            return g;
        if (derivative == 1)
            return -u / p.sigma * g;
        return (u * u - 1.0) / (p.sigma * p.sigma) * g;
    }
    if (p.sigma == 0.0) {
        // L = (gamma / pi) / (x^2 + gamma^2).
        const double d = x * x + p.gamma * p.gamma;
        if (derivative == 0)
            return p.gamma / (std::numbers::pi * d);
        if (derivative == 1)
            return -2.0 * p.gamma * x / (std::numbers::pi * d * d);
        return 2.0 * p.gamma * (3.0 * x * x - p.gamma * p.gamma) / (std::numbers::pi * d * d * d);
    }
    const std::complex<double> z = std::complex<double>(x, p.gamma) / (p.sigma * kSqrt2);
    const std::complex<double> w = faddeeva(z);
    const double norm = 1.0 / (p.sigma * kSqrt2 * kSqrtPi);
    if (derivative == 0)
        return norm * w.real();
    const std::complex<double> i_over_sqrtpi(0.0, 1.0 / kSqrtPi);
    const std::complex<double> w1 = -2.0 * z * w + 2.0 * i_over_sqrtpi;  // dw/dz
    const double dz_dx = 1.0 / (p.sigma * kSqrt2);
    if (derivative == 1)
        return norm * w1.real() * dz_dx;
    const std::complex<double> w2 = -2.0 * w - 2.0 * z * w1;  // d2w/dz2
    return norm * w2.real() * dz_dx * dz_dx;
}

double profile_cumulative(const Profile& p, double x) {
    if (p.gamma == 0.0)
        return 0.5 * std::erfc(-x / (p.sigma * kSqrt2));
    if (p.sigma == 0.0)
        return 0.5 + std::atan(x / p.gamma) / std::numbers::pi;
    return x < 0.0 ? 0.5 - voigt_integral(p, x, 0.0) : 0.5 + voigt_integral(p, 0.0, x);
}

double profile_integral(const Profile& p, double x1, double x2) {
    if (p.gamma == 0.0) {
        // erfc on the side of the tail keeps both tails to full relative precision.
        const double s = p.sigma * kSqrt2;
        if (x1 >= 0.0)
            return 0.5 * (std::erfc(x1 / s) - std::erfc(x2 / s));
        if (x2 <= 0.0)
            return 0.5 * (std::erfc(-x2 / s) - std::erfc(-x1 / s));
        return 0.5 * (std::erf(x2 / s) - std::erf(x1 / s));
    }
    if (p.sigma == 0.0) {
        // atan u2 - atan u1 = atan((u2 - u1) / (1 + u1 u2)) while 1 + u1 u2 > 0.
        const double u1 = x1 / p.gamma, u2 = x2 / p.gamma;
        const double q = 1.0 + u1 * u2;
        if (q > 0.0)
            return std::atan((u2 - u1) / q) / std::numbers::pi;
        return (std::atan(u2) - std::atan(u1)) / std::numbers::pi;
    }
    return voigt_integral(p, x1, x2);
}

double profile_fwhm(const Profile& p) {
    const double fg = p.sigma * kSqrt8Ln2, fl = 2.0 * p.gamma;
    if (p.gamma == 0.0)
        return fg;
    if (p.sigma == 0.0)
        return fl;
    // Bisection of V(x) = V(0) / 2 around the 2e-4 approximation
    // 0.5346 fL + sqrt(0.2166 fL^2 + fG^2).
    const double guess = 0.5346 * fl + std::sqrt(0.2166 * fl * fl + fg * fg);
    const double half = 0.5 * profile_value(p, 0.0, 0);
    double lo = 0.49 * guess, hi = 0.51 * guess;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (profile_value(p, mid, 0) > half ? lo : hi) = mid;
    }
    return lo + hi;
}

}  // namespace engine

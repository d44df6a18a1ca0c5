// lines.cpp: line shape checks and parsers, and the unit-area profiles.
#include "lines.h"

#include <cerf.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <complex>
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
const double kSqrt2Ln2 = std::sqrt(2.0 * std::numbers::ln2);
const double kSqrt3 = std::sqrt(3.0);

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Splits "a,b" at commas; "a" gives one field.
std::vector<std::string_view> split_commas(std::string_view s) {
    std::vector<std::string_view> out;
    for (std::size_t at; (at = s.find(',')) != std::string_view::npos; s.remove_prefix(at + 1))
        out.push_back(s.substr(0, at));
    out.push_back(s);
    return out;
}

// A finite positive width in gauss (zero allowed where zero_ok).
double parse_width_value(std::string_view option, std::string_view text, bool zero_ok) {
    const double w = parse_field(option, text);
    if (!(w > 0.0 || (zero_ok && w == 0.0)) || w > kMaxLineWidth)
        throw InputError(std::string(option) + ": the width must be " +
                         (zero_ok ? "at least 0" : "positive") + " and at most 1e5 G, not " +
                         quoted(text));
    return w;
}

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

// w(z) for z = x + iy.
std::complex<double> faddeeva(std::complex<double> z) {
    return {re_w_of_z(z.real(), z.imag()), im_w_of_z(z.real(), z.imag())};
}

}  // namespace

void LineShape::check() const {
    const bool gauss = kind != Kind::lorentzian, lorentz = kind != Kind::gaussian;
    check_width("Gaussian", gaussian_fwhm, gauss);
    check_width("Lorentzian", lorentzian_fwhm, lorentz);
    if (harmonic < 0 || harmonic > 2)
        throw InputError("--harmonic: the harmonic must be 0, 1 or 2, not " + std::to_string(harmonic));
    if (!(mod_amp >= 0.0 && mod_amp <= kMaxLineWidth))
        throw InputError("--mod-amp: the modulation amplitude must be at least 0 and at most 1e5 G, not " +
                         shown(mod_amp));
}

double parse_field(std::string_view option, std::string_view text) {
    std::string_view s = trim(text);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    std::string_view unit = trim(s.substr(static_cast<std::size_t>(end - s.data())));
    double scale = 0.0;
    if (unit.empty() || unit == "G")
        scale = 1.0;
    else if (unit == "mT")
        scale = 10.0;
    else if (unit == "T")
        scale = 1e4;
    if (ec != std::errc() || end == s.data() || scale == 0.0 || !std::isfinite(value * scale))
        throw InputError(std::string(option) + ": " + quoted(text) +
                         " is not a field; write gauss, e.g. 12.5, or with a suffix: 12.5G, 1.25mT, 0.00125T");
    return value * scale;
}

LineShape::Kind parse_shape(std::string_view text) {
    if (text == "gaussian")
        return LineShape::Kind::gaussian;
    if (text == "lorentzian")
        return LineShape::Kind::lorentzian;
    if (text == "voigt")
        return LineShape::Kind::voigt;
    throw InputError("--shape: " + quoted(text) + " is not a line shape; write gaussian, lorentzian or voigt");
}

int parse_harmonic(std::string_view text) {
    const std::string_view s = trim(text);
    if (s == "0" || s == "1" || s == "2")
        return s[0] - '0';
    throw InputError("--harmonic: " + quoted(text) + " is not a harmonic; write 0 (absorption), 1 or 2");
}

LineShape parse_line_shape(const LineShapeText& text) {
    LineShape shape;
    shape.kind = parse_shape(text.shape);
    shape.harmonic = parse_harmonic(text.harmonic);
    shape.mod_amp = parse_field("--mod-amp", text.mod_amp);
    if (!(shape.mod_amp >= 0.0) || shape.mod_amp > kMaxLineWidth)
        throw InputError("--mod-amp: the modulation amplitude must be at least 0 and at most 1e5 G, not " +
                         quoted(text.mod_amp));

    if (!text.width.empty() && !text.width_pp.empty())
        throw InputError("--width-pp: give either --width (FWHM) or --width-pp (peak to peak), not both");
    if (text.width.empty() && text.width_pp.empty())
        throw InputError("--width: no line width; give --width (FWHM) or --width-pp (peak to peak)");
    const bool pp = text.width.empty();
    const char* option = pp ? "--width-pp" : "--width";
    const std::vector<std::string_view> fields = split_commas(pp ? text.width_pp : text.width);

    // The peak-to-peak width of a derivative converts to its absorption's FWHM.
    const double to_gauss = pp ? kSqrt2Ln2 : 1.0, to_lorentz = pp ? kSqrt3 : 1.0;
    if (shape.kind == LineShape::Kind::voigt) {
        if (fields.size() != 2)
            throw InputError(std::string(option) + ": a Voigt width without two values; write G,L, e.g. 3,1.5 " +
                             "(Gaussian and Lorentzian component" + (pp ? ", peak to peak)" : ", FWHM)"));
        shape.gaussian_fwhm = parse_width_value(option, fields[0], false) * to_gauss;
        shape.lorentzian_fwhm = parse_width_value(option, fields[1], false) * to_lorentz;
    } else {
        if (fields.size() != 1)
            throw InputError(std::string(option) + ": " + quoted(pp ? text.width_pp : text.width) +
                             " has two values, but only a Voigt line has two widths");
        const double w = parse_width_value(option, fields[0], false);
        if (shape.kind == LineShape::Kind::gaussian)
            shape.gaussian_fwhm = w * to_gauss;
        else
            shape.lorentzian_fwhm = w * to_lorentz;
    }
    shape.check();
    return shape;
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

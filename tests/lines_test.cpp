// Line shapes and broadening: option parsing, the profiles against closed
// forms and a numeric convolution, area and width at any width, field
// modulation against the closed form of a modulated Lorentzian, and the
// classed, threaded broadening against a plain sum over the sticks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "broadening.h"
#include "lines.h"
#include "physics_text.h"

namespace {

using engine::Convolution;
using engine::LineShape;
using engine::Stick;
using Kind = LineShape::Kind;

constexpr double kPi = std::numbers::pi;
constexpr double kLn2 = std::numbers::ln2;

// Tolerances, relative to the quantity's peak or scale.
constexpr double kTolRounding = 1e-12;
constexpr double kTolQuadrature = 1e-9;
constexpr double kTolShape = 1e-6;
constexpr double kTolClasses = 1e-4;
constexpr double kTolArea = 1e-3;

LineShape gaussian(double fwhm, int harmonic = 0, double mod = 0.0) {
    return {Kind::gaussian, fwhm, 0.0, harmonic, mod};
}
LineShape lorentzian(double fwhm, int harmonic = 0, double mod = 0.0) {
    return {Kind::lorentzian, 0.0, fwhm, harmonic, mod};
}
LineShape voigt(double g, double l, int harmonic = 0) { return {Kind::voigt, g, l, harmonic, 0.0}; }

double peak_abs(const std::vector<double>& v) {
    double m = 0.0;
    for (const double x : v)
        m = std::max(m, std::fabs(x));
    return m;
}

double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

// ---- independent closed forms, written from the FWHM ----

// Gaussian: sqrt(c/pi) exp(-c x^2), c = 4 ln 2 / w^2.
double gauss_ref(double w, double x, int n) {
    const double c = 4.0 * kLn2 / (w * w);
    const double g = std::sqrt(c / kPi) * std::exp(-c * x * x);
    const double d[3] = {g, -2.0 * c * x * g, (4.0 * c * c * x * x - 2.0 * c) * g};
    return d[n];
}

// Lorentzian: (w / 2 pi) / (x^2 + w^2 / 4).
double lorentz_ref(double w, double x, int n) {
    const double q = w * w / 4.0;
    const double d = x * x + q;
    const double v[3] = {w / (2.0 * kPi) / d, -w * x / (kPi * d * d), w * (3.0 * x * x - q) / (kPi * d * d * d)};
    return v[n];
}

// The Voigt (and its derivatives, carried by the Lorentzian) as the numeric
// convolution int G(s) L(x - s) ds: Simpson over +-12 sigma of the Gaussian.
double voigt_ref(double fg, double fl, double x, int n) {
    const double sigma = fg / std::sqrt(8.0 * kLn2);
    const long steps = 8000;
    const double lo = -12.0 * sigma, step = 24.0 * sigma / static_cast<double>(steps);
    double sum = 0.0;
    for (long k = 0; k <= steps; ++k) {
        const double s = lo + step * static_cast<double>(k);
        const double w = (k == 0 || k == steps) ? 1.0 : (k % 2 ? 4.0 : 2.0);
        sum += w * gauss_ref(fg, s, 0) * lorentz_ref(fl, x - s, n);
    }
    return sum * step / 3.0;
}

// ---- parsing ----

struct ParseCase {
    const char* name;
    io::LineShapeText text;
    LineShape want;
};
const double kRt2Ln2 = std::sqrt(2.0 * kLn2), kRt3 = std::sqrt(3.0);
const ParseCase kParse[] = {
    {"GaussianFwhm", {"gaussian", "15", "", "1", "0"}, {Kind::gaussian, 15.0, 0.0, 1, 0.0}},
    {"Millitesla", {"gaussian", "1.5mT", "", "0", "0.2mT"}, {Kind::gaussian, 15.0, 0.0, 0, 2.0}},
    {"Tesla", {"lorentzian", "0.001T", "", "2", "1G"}, {Kind::lorentzian, 0.0, 10.0, 2, 1.0}},
    {"VoigtPair", {"voigt", "3,1.5", "", "1", "0"}, {Kind::voigt, 3.0, 1.5, 1, 0.0}},
    {"SpacesAndSign", {"voigt", " +3 G, 0.15mT ", "", " 2 ", "+0"}, {Kind::voigt, 3.0, 1.5, 2, 0.0}},
    // peak-to-peak widths convert exactly, per component for voigt
    {"GaussianPp", {"gaussian", "", "10", "1", "0"}, {Kind::gaussian, 10.0 * kRt2Ln2, 0.0, 1, 0.0}},
    {"LorentzianPp", {"lorentzian", "", "10", "1", "0"}, {Kind::lorentzian, 0.0, 10.0 * kRt3, 1, 0.0}},
    {"VoigtPp", {"voigt", "", "4,2", "1", "0"}, {Kind::voigt, 4.0 * kRt2Ln2, 2.0 * kRt3, 1, 0.0}},
};
class LinesParse : public ::testing::TestWithParam<ParseCase> {};
TEST_P(LinesParse, GivesTheShape) {
    const ParseCase& c = GetParam();
    const LineShape s = io::parse_line_shape(c.text);
    EXPECT_EQ(s.kind, c.want.kind);
    EXPECT_DOUBLE_EQ(s.gaussian_fwhm, c.want.gaussian_fwhm);
    EXPECT_DOUBLE_EQ(s.lorentzian_fwhm, c.want.lorentzian_fwhm);
    EXPECT_EQ(s.harmonic, c.want.harmonic);
    EXPECT_DOUBLE_EQ(s.mod_amp, c.want.mod_amp);
}
INSTANTIATE_TEST_SUITE_P(Cases, LinesParse, ::testing::ValuesIn(kParse),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct BadCase {
    const char* name;
    io::LineShapeText text;
    const char* message_start;  // the option the message must name first
};
const BadCase kBad[] = {
    {"UnknownShape", {"gauss", "15", "", "1", "0"}, "--shape: 'gauss'"},
    {"VoigtOneWidth", {"voigt", "3", "", "1", "0"}, "--width: a Voigt width without two values"},
    {"VoigtOnePp", {"voigt", "", "3", "1", "0"}, "--width-pp: a Voigt width without two values"},
    {"TwoWidthsNotVoigt", {"gaussian", "3,1", "", "1", "0"}, "--width: '3,1' has two values"},
    {"NoWidth", {"gaussian", "", "", "1", "0"}, "--width: no line width"},
    {"BothWidths", {"gaussian", "3", "3", "1", "0"}, "--width-pp: give either"},
    {"ZeroWidth", {"gaussian", "0", "", "1", "0"}, "--width: the width must be positive"},
    {"NegativeWidth", {"lorentzian", "-2", "", "1", "0"}, "--width: the width must not be negative"},
    {"HugeWidth", {"gaussian", "20T", "", "1", "0"}, "--width: the width must be positive"},
    {"NanWidth", {"gaussian", "nan", "", "1", "0"}, "--width: 'nan' is not a field"},
    {"BadUnit", {"gaussian", "3 mt", "", "1", "0"}, "--width: '3 mt' is not a field"},
    {"Harmonic3", {"gaussian", "3", "", "3", "0"}, "--harmonic: '3'"},
    {"NegativeMod", {"gaussian", "3", "", "1", "-1"}, "--mod-amp: the modulation amplitude"},
    {"ModNotField", {"gaussian", "3", "", "1", "x"}, "--mod-amp: 'x' is not a field"},
};
class LinesParseError : public ::testing::TestWithParam<BadCase> {};
TEST_P(LinesParseError, NamesTheOption) {
    const BadCase& c = GetParam();
    try {
        io::parse_line_shape(c.text);
        FAIL() << "accepted";
    } catch (const engine::InputError& e) {
        const std::string m = e.what();
        EXPECT_EQ(m.rfind(c.message_start, 0), 0u) << m;
        EXPECT_EQ(m.find('\n'), std::string::npos) << m;
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, LinesParseError, ::testing::ValuesIn(kBad),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Lines, CheckRefusesWidthsTheKindDoesNotUse) {
    EXPECT_THROW((LineShape{Kind::gaussian, 3.0, 1.0, 1, 0.0}.check()), engine::InputError);
    EXPECT_THROW((LineShape{Kind::voigt, 3.0, 0.0, 1, 0.0}.check()), engine::InputError);
    EXPECT_THROW((LineShape{Kind::lorentzian, 0.0, 1.0, -1, 0.0}.check()), engine::InputError);
    EXPECT_NO_THROW((LineShape{Kind::voigt, 3.0, 1.0, 2, 5.0}.check()));
}

// ---- profiles ----

TEST(Lines, GaussianAndLorentzianMatchClosedForms) {
    for (const double w : {0.01, 1.0, 37.0})
        for (int n = 0; n <= 2; ++n)
            for (const double u : {0.0, 0.2, -0.7, 1.3, 3.0}) {
                const double x = u * w;
                const double g_scale = std::fabs(gauss_ref(w, n == 1 ? 0.3 * w : 0.0, n));
                const double l_scale = std::fabs(lorentz_ref(w, n == 1 ? 0.3 * w : 0.0, n));
                EXPECT_NEAR(engine::profile_value(engine::profile_of(w, 0.0), x, n), gauss_ref(w, x, n),
                            kTolRounding * g_scale);
                EXPECT_NEAR(engine::profile_value(engine::profile_of(0.0, w), x, n), lorentz_ref(w, x, n),
                            kTolRounding * l_scale);
            }
}

TEST(Lines, VoigtMatchesNumericConvolutionAndLimits) {
    const double fg = 3.0, fl = 1.5;
    const engine::Profile p = engine::profile_of(fg, fl);
    for (int n = 0; n <= 2; ++n) {
        const double scale = std::fabs(voigt_ref(fg, fl, n == 1 ? 1.0 : 0.0, n));
        for (const double x : {0.0, 0.4, -1.1, 2.5, 7.0})
            EXPECT_NEAR(engine::profile_value(p, x, n), voigt_ref(fg, fl, x, n), kTolQuadrature * scale)
                << "n = " << n << ", x = " << x;
    }
    // A vanishing Lorentzian part leaves the Gaussian, a vanishing Gaussian the Lorentzian.
    for (int n = 0; n <= 2; ++n)
        for (const double x : {0.0, 0.5, -1.7}) {
            EXPECT_NEAR(engine::profile_value(engine::profile_of(2.0, 1e-7), x, n), gauss_ref(2.0, x, n),
                        1e-6 * std::fabs(gauss_ref(2.0, n == 1 ? 0.5 : 0.0, n)));
            EXPECT_NEAR(engine::profile_value(engine::profile_of(0.005, 2.0), x, n), lorentz_ref(2.0, x, n),
                        1e-4 * std::fabs(lorentz_ref(2.0, n == 1 ? 0.5 : 0.0, n)));
        }
    // Its cumulative integral against the numeric convolution integrated by Simpson.
    double area = 0.0;
    const long steps = 4000;
    for (long k = 0; k <= steps; ++k) {
        const double x = 4.0 * static_cast<double>(k) / steps;
        area += ((k == 0 || k == steps) ? 1.0 : (k % 2 ? 4.0 : 2.0)) * voigt_ref(fg, fl, x, 0);
    }
    area *= (4.0 / steps) / 3.0;
    EXPECT_NEAR(engine::profile_integral(p, 0.0, 4.0), area, kTolQuadrature);
    EXPECT_NEAR(engine::profile_cumulative(p, 4.0), 0.5 + area, kTolQuadrature);
    EXPECT_NEAR(engine::profile_integral(p, -1e6, 1e6), 1.0 - 2.0 * 0.75 / (kPi * 1e6), 1e-9);
}

// ---- broadening one line ----

struct AreaCase {
    const char* name;
    LineShape shape;
};
const AreaCase kArea[] = {
    {"Gaussian", gaussian(1.0)},
    {"Lorentzian", lorentzian(1.0)},
    {"Voigt", voigt(1.0, 0.5)},
};
class LinesArea : public ::testing::TestWithParam<AreaCase> {};
// Today a line narrower than the spacing loses or gains area (a 0.001 G
// Gaussian sampled at 2.5 G came out with area 9641): every width keeps it.
TEST_P(LinesArea, HoldsFromAThousandthToAThousandGauss) {
    const double bmin = 0.0, bmax = 10000.0;
    const long points = 4001;  // 2.5 G spacing
    const double h = (bmax - bmin) / (points - 1);
    const double centre = 5000.37;
    for (const double w : {0.001, 0.01, 0.1, 1.0, 2.5, 5.0, 7.5, 10.0, 100.0, 1000.0}) {
        LineShape s = GetParam().shape;
        const double scale = w / (s.kind == Kind::lorentzian ? s.lorentzian_fwhm : s.gaussian_fwhm);
        s.gaussian_fwhm *= scale;
        s.lorentzian_fwhm *= scale;
        const double width = s.kind == Kind::lorentzian ? 0.0 : s.gaussian_fwhm;
        const std::vector<double> y = engine::broaden({{centre, 1.0, width}}, bmin, bmax, points, s, 2);
        double sum = 0.0;
        for (const double v : y)
            sum += v;
        // The share of the line over the axis' intervals, [bmin - h/2, bmax + h/2].
        const engine::Profile p = engine::profile_of(s.gaussian_fwhm, s.lorentzian_fwhm);
        const double share = engine::profile_integral(p, bmin - 0.5 * h - centre, bmax + 0.5 * h - centre);
        EXPECT_NEAR(sum * h, share, kTolArea * share) << "width " << w;
        // Never negative, but for the neglected tail where a kernel is cut.
        EXPECT_GE(*std::min_element(y.begin(), y.end()), -kTolShape * peak_abs(y)) << "width " << w;
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, LinesArea, ::testing::ValuesIn(kArea),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Field where a sampled curve crosses `level` between points j and j + 1.
double crossing(const std::vector<double>& x, const std::vector<double>& y, std::size_t j, double level) {
    return x[j] + (level - y[j]) * (x[j + 1] - x[j]) / (y[j + 1] - y[j]);
}

// Field of the extremum near point j from the parabola through j - 1, j, j + 1.
double vertex(const std::vector<double>& x, const std::vector<double>& y, std::size_t j) {
    const double d = y[j - 1] - 2.0 * y[j] + y[j + 1];
    return x[j] + 0.5 * (x[1] - x[0]) * (y[j - 1] - y[j + 1]) / d;
}

TEST(Lines, HalfWidthAndPeakToPeakMatchTheShape) {
    for (const Kind kind : {Kind::gaussian, Kind::lorentzian}) {
        const double w = 10.0;
        LineShape s = kind == Kind::gaussian ? gaussian(w) : lorentzian(w);
        const std::vector<double> b = engine::field_axis(0.0, 200.0, 4001);  // 0.05 G spacing
        const double width = kind == Kind::gaussian ? w : 0.0;
        const std::vector<double> y = engine::broaden({{100.0, 1.0, width}}, 0.0, 200.0, 4001, s, 1);
        const double half = 0.5 * *std::max_element(y.begin(), y.end());
        std::size_t lo = 0, hi = y.size() - 1;
        while (y[lo + 1] < half)
            ++lo;
        while (y[hi - 1] < half)
            --hi;
        const double fwhm = crossing(b, y, hi - 1, half) - crossing(b, y, lo, half);
        EXPECT_NEAR(fwhm, w, kTolArea * w);

        // The first derivative's extrema lie Wpp apart: FWHM / sqrt(2 ln 2) or FWHM / sqrt(3).
        s.harmonic = 1;
        const std::vector<double> d = engine::broaden({{100.0, 1.0, width}}, 0.0, 200.0, 4001, s, 1);
        const auto top = std::max_element(d.begin(), d.end()), bottom = std::min_element(d.begin(), d.end());
        const double wpp = vertex(b, d, static_cast<std::size_t>(bottom - d.begin())) -
                           vertex(b, d, static_cast<std::size_t>(top - d.begin()));
        const double want = kind == Kind::gaussian ? w / kRt2Ln2 : w / kRt3;
        EXPECT_NEAR(wpp, want, kTolArea * want);
    }
}

// A line wide against the spacing is its point values: a stick on a point
// gives exactly the closed form at every offset (and its derivatives).
TEST(Lines, WideLinesArePointSamples) {
    const double bmin = 3000.0, bmax = 4000.0;
    const long points = 401;
    const std::vector<double> b = engine::field_axis(bmin, bmax, points);
    for (int n = 0; n <= 2; ++n) {
        const LineShape g = gaussian(15.0, n), l = lorentzian(15.0, n);
        const std::vector<double> yg = engine::broaden({{b[200], 2.0, 15.0}}, bmin, bmax, points, g, 1);
        const std::vector<double> yl = engine::broaden({{b[200], 2.0, 0.0}}, bmin, bmax, points, l, 1);
        std::vector<double> rg(b.size()), rl(b.size());
        for (std::size_t j = 0; j < b.size(); ++j) {
            rg[j] = 2.0 * gauss_ref(15.0, b[j] - b[200], n);
            rl[j] = 2.0 * lorentz_ref(15.0, b[j] - b[200], n);
        }
        EXPECT_LE(max_diff(yg, rg), kTolShape * peak_abs(rg)) << "harmonic " << n;
        EXPECT_LE(max_diff(yl, rl), kTolShape * peak_abs(rl)) << "harmonic " << n;
    }
}

// A stick between two points gives its line at its own field; split between
// the two points only, a 15 G line on 2.5 G spacing was 1.8 % (absorption)
// and 4.1 % (first derivative) of its peak off.
TEST(Lines, SticksBetweenPointsKeepTheirLine) {
    const std::vector<double> b = engine::field_axis(3000.0, 3500.0, 201);
    for (int n = 0; n <= 2; ++n)
        for (const double t : {0.5, 0.27}) {
            const double f = b[100] + t * (b[1] - b[0]);
            const std::vector<double> y = engine::broaden({{f, 1.0, 15.0}}, 3000.0, 3500.0, 201, gaussian(15.0, n), 1);
            std::vector<double> want(b.size());
            for (std::size_t j = 0; j < b.size(); ++j)
                want[j] = gauss_ref(15.0, b[j] - f, n);
            EXPECT_LE(max_diff(y, want), kTolClasses * peak_abs(want)) << "harmonic " << n << ", t = " << t;
        }
}

// Harmonic 1 and 2 of a narrow line are the differences of the profile and
// of its derivative over each point's interval, divided by the spacing.
TEST(Lines, NarrowDerivativesAreIntervalDifferences) {
    const double h = 2.5;
    for (int n = 1; n <= 2; ++n) {
        const std::vector<double> k = engine::line_kernel(gaussian(0.5, n), 0.5, h, 3);
        for (long j = -3; j <= 3; ++j) {
            const double x = static_cast<double>(j) * h;
            const double want = (gauss_ref(0.5, x + h / 2, n - 1) - gauss_ref(0.5, x - h / 2, n - 1)) / h;
            EXPECT_NEAR(k[static_cast<std::size_t>(j + 3)], want, kTolRounding / h);
        }
    }
}

TEST(Lines, ReachNeglectsOnlyASmallTail) {
    // Gaussian: below 1e-12 of the peak for the line and both derivatives.
    for (int n = 0; n <= 2; ++n) {
        const double r = engine::line_reach(gaussian(10.0, n), 10.0);
        EXPECT_DOUBLE_EQ(r, 35.0);
        const double peak = std::fabs(gauss_ref(10.0, n == 1 ? 10.0 / std::sqrt(8.0 * kLn2) : 0.0, n));
        EXPECT_LT(std::fabs(gauss_ref(10.0, r, n)), 1e-12 * peak);
    }
    // Lorentzian: below 1e-6 of the peak.
    for (int n = 0; n <= 2; ++n) {
        const double r = engine::line_reach(lorentzian(4.0, n), 0.0);
        const double peak = std::fabs(lorentz_ref(4.0, n == 1 ? 2.0 / kRt3 : 0.0, n));
        EXPECT_LT(std::fabs(lorentz_ref(4.0, r, n)), 1e-6 * peak) << "harmonic " << n;
        EXPECT_GT(std::fabs(lorentz_ref(4.0, 0.5 * r, n)), 1e-6 * peak) << "harmonic " << n;
    }
    // Voigt: the absorption's tail below 1e-6 of its peak too.
    const LineShape v = voigt(6.0, 2.0);
    const engine::Profile pv = engine::profile_of(6.0, 2.0);
    EXPECT_LT(engine::profile_value(pv, engine::line_reach(v, 0.0), 0), 1e-6 * engine::profile_value(pv, 0.0, 0));
    // A stick's own Gaussian part and the modulation widen it.
    EXPECT_DOUBLE_EQ(engine::line_reach(gaussian(10.0, 1, 8.0), 20.0), 70.0 + 4.0);
}

// ---- field modulation ----

// The Lorentzian through a modulation a cos t in closed form:
//   (2/pi) int_0^pi cos(n t) / (z + a cos t) dt = (2 / r) ((r - z) / a)^n,
//   r = sqrt(z^2 - a^2) on the branch with |r - z| < a,
// and L(x) = Im(1 / (x - i gamma)) / pi; normalised as the engine documents.
double modulated_lorentz_ref(double fwhm, double app, int n, double x) {
    const double a = 0.5 * app;
    const std::complex<double> z(x, -0.5 * fwhm);
    std::complex<double> r = std::sqrt(z * z - a * a);
    if (std::abs(r - z) > a)
        r = -r;
    const std::complex<double> c = 2.0 / r * std::pow((r - z) / a, n);
    const double cn = c.imag() / kPi;
    return n == 1 ? cn / a : 4.0 * cn / (a * a);
}

TEST(Lines, TinyModulationGivesTheDerivative) {
    const double bmin = 3300.0, bmax = 3500.0;
    const long points = 801;
    const std::vector<Stick> sticks = {{3390.3, 1.0, 6.0}, {3412.0, 0.5, 6.0}};
    for (int n = 0; n <= 2; ++n)
        for (const Kind kind : {Kind::gaussian, Kind::lorentzian}) {
            LineShape s = kind == Kind::gaussian ? gaussian(6.0, n) : lorentzian(6.0, n);
            const std::vector<Stick> st = kind == Kind::gaussian ? sticks : std::vector<Stick>{
                {3390.3, 1.0, 0.0}, {3412.0, 0.5, 0.0}};
            const std::vector<double> plain = engine::broaden(st, bmin, bmax, points, s, 1);
            s.mod_amp = 0.006;
            const std::vector<double> mod = engine::broaden(st, bmin, bmax, points, s, 1);
            EXPECT_LE(max_diff(mod, plain), kTolShape * peak_abs(plain)) << "harmonic " << n;
        }
}

TEST(Lines, OvermodulatedLorentzianMatchesClosedForm) {
    const double fwhm = 4.0;
    const double bmin = 900.0, bmax = 1100.0;
    const long points = 2001;  // 0.1 G spacing: point samples
    const std::vector<double> b = engine::field_axis(bmin, bmax, points);
    for (int n = 1; n <= 2; ++n)
        for (const double app : {1.0, 4.0, 12.0, 40.0}) {
            const LineShape s = lorentzian(fwhm, n, app);
            const std::vector<double> y = engine::broaden({{1000.0, 1.0, 0.0}}, bmin, bmax, points, s, 2);
            std::vector<double> want(b.size());
            for (std::size_t j = 0; j < b.size(); ++j)
                want[j] = modulated_lorentz_ref(fwhm, app, n, b[j] - 1000.0);
            EXPECT_LE(max_diff(y, want), kTolShape * peak_abs(want)) << "harmonic " << n << ", A = " << app;
        }
}

TEST(Lines, OvermodulationWidensAndTheSignalSaturates) {
    const double fwhm = 4.0, wpp = fwhm / kRt3;
    const std::vector<double> b = engine::field_axis(800.0, 1200.0, 8001);
    double last_width = 0.0;
    std::vector<double> signal;  // peak-to-peak of the unnormalised first harmonic
    const double amplitudes[] = {0.01, 0.02, 1.0, 2.0, 4.0, 8.0, 16.0, 32.0};
    for (const double app : amplitudes) {
        const std::vector<double> y =
            engine::broaden({{1000.0, 1.0, 0.0}}, 800.0, 1200.0, 8001, lorentzian(fwhm, 1, app), 2);
        const auto top = std::max_element(y.begin(), y.end()), bottom = std::min_element(y.begin(), y.end());
        const double width = vertex(b, y, static_cast<std::size_t>(bottom - y.begin())) -
                             vertex(b, y, static_cast<std::size_t>(top - y.begin()));
        EXPECT_GT(width, last_width) << "A = " << app;
        last_width = width;
        signal.push_back((*top - *bottom) * 0.5 * app);
    }
    EXPECT_NEAR(signal[1] / signal[0], 2.0, 1e-4);  // linear in A while small
    // Largest near A = 2 sqrt(3) Wpp, then falling: saturated.
    EXPECT_GT(signal[4], signal[3]);
    EXPECT_GT(signal[5], signal[7]);
    EXPECT_LT(signal[7] / signal[6], 1.0);
    // Far overmodulated, the extrema sit about A apart.
    EXPECT_NEAR(last_width, 32.0, 0.2 * 32.0);
    EXPECT_GT(last_width, 10.0 * wpp);
}

// ---- many sticks ----

std::vector<Stick> strain_sticks(long count, double lo, double hi, std::uint64_t seed) {
    std::mt19937_64 g(seed);
    auto unit = [&g] { return static_cast<double>(g() >> 11) * 0x1p-53; };
    std::vector<Stick> s(static_cast<std::size_t>(count));
    for (Stick& st : s)
        st = {lo + (hi - lo) * unit(), 0.2 + unit(), 15.0 + 25.0 * unit()};
    return s;
}

// The spectrum as a plain sum: each stick's own line at its own field, at
// every point (no splitting, no classes, no FFT).
std::vector<double> reference_sum(const std::vector<Stick>& sticks, double bmin, double bmax, long points,
                                  const LineShape& shape) {
    const std::vector<double> b = engine::field_axis(bmin, bmax, points);
    const double h = b[1] - b[0];
    const double reach = engine::line_reach(shape, 40.0);
    std::vector<double> y(b.size(), 0.0);
    for (const Stick& s : sticks)
        for (std::size_t i = 0; i < b.size(); ++i)
            if (std::fabs(b[i] - s.field) <= reach)
                y[i] += s.height * engine::line_value(shape, s.width, h, b[i] - s.field);
    return y;
}

TEST(Lines, WidthClassesMatchThePlainSum) {
    const double bmin = 3000.0, bmax = 3500.0;
    const long points = 201;
    // Sticks beyond both ends too: their tails belong on the axis.
    const std::vector<Stick> sticks = strain_sticks(300, 2900.0, 3600.0, 7);
    for (const LineShape& s : {gaussian(20.0, 0), gaussian(20.0, 1), voigt(20.0, 3.0, 1), gaussian(20.0, 2, 10.0)}) {
        const std::vector<double> want = reference_sum(sticks, bmin, bmax, points, s);
        for (const Convolution m : {Convolution::direct, Convolution::fft}) {
            const std::vector<double> got = engine::broaden(sticks, bmin, bmax, points, s, 3, m);
            EXPECT_LE(max_diff(got, want), kTolClasses * peak_abs(want))
                << "harmonic " << s.harmonic << ", kind " << static_cast<int>(s.kind);
        }
    }
}

TEST(Lines, DirectAndFftAgree) {
    const std::vector<Stick> sticks = strain_sticks(2000, 2900.0, 3600.0, 11);
    for (const LineShape& s : {gaussian(20.0, 1), lorentzian(5.0, 0), voigt(10.0, 4.0, 2)}) {
        std::vector<Stick> st = sticks;
        if (s.kind == Kind::lorentzian)
            for (Stick& x : st)
                x.width = 0.0;
        const std::vector<double> d = engine::broaden(st, 3000.0, 3500.0, 1001, s, 4, Convolution::direct);
        const std::vector<double> f = engine::broaden(st, 3000.0, 3500.0, 1001, s, 4, Convolution::fft);
        EXPECT_LE(max_diff(d, f), kTolRounding * 1e2 * peak_abs(d));
    }
}

TEST(Lines, SameBitsForEveryThreadCount) {
    // More sticks than one partial histogram takes, in several width classes.
    const std::vector<Stick> sticks = strain_sticks(70000, 2950.0, 3550.0, 3);
    for (const Convolution m : {Convolution::automatic, Convolution::direct, Convolution::fft}) {
        const std::vector<double> one = engine::broaden(sticks, 3000.0, 3500.0, 2001, gaussian(20.0, 1), 1, m);
        for (const int threads : {2, 5, 16}) {
            const std::vector<double> many =
                engine::broaden(sticks, 3000.0, 3500.0, 2001, gaussian(20.0, 1), threads, m);
            EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(double)), 0)
                << threads << " threads";
        }
    }
}

// FFTW's planner is shared: calls on several threads at once give what one call gives.
TEST(Lines, ConcurrentCallsAgree) {
    const std::vector<Stick> sticks = strain_sticks(3000, 2900.0, 3600.0, 5);
    const LineShape s = voigt(20.0, 2.0, 1);
    const std::vector<double> want = engine::broaden(sticks, 3000.0, 3500.0, 1001, s, 1, Convolution::fft);
    std::vector<std::vector<double>> got(4);
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < got.size(); ++t)
        pool.emplace_back([&, t] { got[t] = engine::broaden(sticks, 3000.0, 3500.0, 1001, s, 1, Convolution::fft); });
    for (std::thread& t : pool)
        t.join();
    for (const std::vector<double>& g : got)
        EXPECT_EQ(std::memcmp(g.data(), want.data(), want.size() * sizeof(double)), 0);
}

TEST(Lines, SticksBeyondTheAxisAddTheirTails) {
    // A stick 30 G past bmax on a narrow axis gives what a wide axis shows there.
    const LineShape s = gaussian(20.0, 1);
    const std::vector<Stick> sticks = {{3530.0, 1.0, 20.0}};
    const std::vector<double> narrow = engine::broaden(sticks, 3000.0, 3500.0, 201, s, 1);
    const std::vector<double> wide = engine::broaden(sticks, 3000.0, 3600.0, 241, s, 1);
    EXPECT_GT(peak_abs(narrow), 1e-3 * peak_abs(wide));
    for (std::size_t j = 0; j < narrow.size(); ++j)
        EXPECT_NEAR(narrow[j], wide[j], kTolRounding * peak_abs(wide));
    // Beyond the reach it is dropped.
    const double far = 3500.0 + engine::line_reach(s, 20.0) + 10.0;
    const std::vector<double> none = engine::broaden({{far, 1.0, 20.0}}, 3000.0, 3500.0, 201, s, 1);
    EXPECT_EQ(peak_abs(none), 0.0);
}

TEST(Lines, HistogramPathMatchesSticksOnPoints) {
    const std::vector<double> b = engine::field_axis(3000.0, 3500.0, 501);
    std::vector<double> hist(b.size(), 0.0);
    std::vector<Stick> sticks;
    for (std::size_t j = 40; j < 460; j += 7) {
        hist[j] = 1.0 + 0.01 * static_cast<double>(j);
        sticks.push_back({b[j], hist[j], 12.0});
    }
    for (const LineShape& s : {gaussian(12.0, 1), voigt(12.0, 2.0, 0)}) {
        const std::vector<double> a = engine::broaden_histogram(hist, 3000.0, 3500.0, s, 2);
        const std::vector<double> c = engine::broaden(sticks, 3000.0, 3500.0, 501, s, 2);
        EXPECT_LE(max_diff(a, c), kTolRounding * 1e2 * peak_abs(c));
    }
}

TEST(Lines, BroadenRefusesBadInput) {
    const LineShape s = gaussian(10.0, 1);
    EXPECT_THROW(engine::broaden({}, 10.0, 10.0, 100, s, 1), engine::InputError);
    EXPECT_THROW(engine::broaden({}, 0.0, 10.0, 1, s, 1), engine::InputError);
    EXPECT_THROW(engine::broaden({{5.0, 1.0, NAN}}, 0.0, 10.0, 100, s, 1), std::invalid_argument);
    EXPECT_THROW(engine::broaden({{5.0, 1.0, -1.0}}, 0.0, 10.0, 100, s, 1), std::invalid_argument);
    // A Lorentzian reaching a million gauss on a 0.01 G spacing would need 2e8 points.
    EXPECT_THROW(engine::broaden({{5.0, 1.0, 0.0}}, 0.0, 10.0, 1001, lorentzian(2000.0), 1), engine::InputError);
    // An axis of 2^21 points still broadens: with fewer internal points per spacing.
    const std::vector<double> big = engine::broaden({{5.0, 1.0, 1e-5}}, 0.0, 10.0, 1L << 21, s, 2);
    EXPECT_EQ(big.size(), std::size_t{1} << 21);
    const std::vector<double> b = engine::field_axis(1.0, 2.0, 4);
    EXPECT_EQ(b.back(), 2.0);
    EXPECT_EQ(engine::broaden({}, 0.0, 10.0, 11, s, 1), std::vector<double>(11, 0.0));
}

}  // namespace

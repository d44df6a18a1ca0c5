// Quorlane: the spline, the Hamiltonian, the intensities and the resonance
// driver, bit for bit where the results are fixed, and the driver's fields
// against an independent double-precision diagonalisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#if defined(_WIN32) && defined(__GLIBCXX__) && !defined(_GLIBCXX_HAS_GTHREADS)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <thread>
#endif

#include "eigen.h"
#include "quorlane.h"
#include "support/bits.h"
#include "support/guarded.h"
#include "support/tolerance.h"
#include "support/random.h"
#include "tripletsim/exports.h"

namespace {

using quorlane_core::Complex32;

static_assert(std::is_same_v<decltype(&quorlane), quorlane_fn>);

int CountLines(const std::string& text, const std::string& line) {
    int count = 0;
    std::size_t at = 0;
    while ((at = text.find(line + "\n", at)) != std::string::npos) {
        ++count;
        at += line.size() + 1;
    }
    return count;
}

// ---------------------------------------------------------------------------
// SPLIN0 and SPLINT

TEST(QuorlaneSpline, ReturnsOrdinatesExactlyAtTableAbscissae) {
    // Uneven spacing and curved data, so that every second derivative is non-zero.
    std::vector<float> X(32), Y(32), Y2(32);
    for (int i = 0; i < 32; ++i) {
        X[i] = 100.0f + 7.0f * static_cast<float>(i) + 0.25f * static_cast<float>(i * i % 5);
        Y[i] = std::sin(static_cast<float>(i) * 0.4f) + 2.0f;
    }
    quorlane_core::SPLIN0(X.data(), Y.data(), 32, Y2.data());
    for (int i = 0; i < 32; ++i) {
        float YP = PoisonFloat();
        quorlane_core::SPLINT(X.data(), Y.data(), Y2.data(), 32, X[i], YP);
        EXPECT_TRUE(SameBits(YP, Y[i])) << "X(" << i + 1 << ")";
    }
}

TEST(QuorlaneSpline, SmallTableMatchesHandComputedSpline) {
    // Through (0,0), (1,1), (2,0): Y2 = (0, -3, 0) exactly. Between and beyond
    // the points the cubic of the bracketing (or end) interval applies.
    const float X[] = {0.0f, 1.0f, 2.0f}, Y[] = {0.0f, 1.0f, 0.0f};
    float Y2[3];
    quorlane_core::SPLIN0(X, Y, 3, Y2);
    EXPECT_TRUE(SameBits(Y2[0], 0.0f));
    EXPECT_TRUE(SameBits(Y2[1], -3.0f));
    EXPECT_TRUE(SameBits(Y2[2], 0.0f));

    struct Point { float xp, yp; };
    const Point points[] = {
        {0.5f, 0.6875f},
        {1.5f, 0.6875f},
        {2.5f, -0.6875f},   // above the table: last interval's cubic
        {-0.5f, -0.6875f},  // below the table: first interval's cubic
        // (b * b) * b, two roundings; a correctly rounded cube gives 0x1.befd2ap-2.
        {0x1.3335ap-2f, 0x1.befd2cp-2f},
    };
    testing::internal::CaptureStderr();
    for (const Point& p : points) {
        float YP = PoisonFloat();
        quorlane_core::SPLINT(X, Y, Y2, 3, p.xp, YP);
        EXPECT_TRUE(SameBits(YP, p.yp)) << "XP = " << p.xp;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(QuorlaneSpline, TwoPointsInterpolateAndExtrapolateLinearly) {
    const float X[] = {0.0f, 1.0f}, Y[] = {1.0f, 3.0f};
    float Y2[2] = {PoisonFloat(), PoisonFloat()};
    quorlane_core::SPLIN0(X, Y, 2, Y2);
    EXPECT_TRUE(SameBits(Y2[0], 0.0f));
    EXPECT_TRUE(SameBits(Y2[1], 0.0f));
    const float xp[] = {-1.0f, 0.25f, 2.0f}, yp[] = {-1.0f, 1.5f, 5.0f};
    for (int i = 0; i < 3; ++i) {
        float YP;
        quorlane_core::SPLINT(X, Y, Y2, 2, xp[i], YP);
        EXPECT_TRUE(SameBits(YP, yp[i])) << "XP = " << xp[i];
    }
}

TEST(QuorlaneSpline, LinearDataGivesNearlyZeroSecondDerivatives) {
    std::vector<float> X(32), Y(32), Y2(32);
    for (int i = 0; i < 32; ++i) {
        X[i] = 3000.0f + 1000.0f / 31.0f * static_cast<float>(i);
        Y[i] = -0.2f + 1.0e-4f * X[i];
    }
    quorlane_core::SPLIN0(X.data(), Y.data(), 32, Y2.data());
    for (int i = 0; i < 32; ++i)
        EXPECT_LT(std::fabs(Y2[i]), tol::flt0 * 1e-2) << "Y2(" << i + 1 << ")";  // curvature of a straight line, per G^2
    for (float xp = 3000.5f; xp < 4000.0f; xp += 37.0f) {
        float YP;
        quorlane_core::SPLINT(X.data(), Y.data(), Y2.data(), 32, xp, YP);
        EXPECT_NEAR(YP, -0.2f + 1.0e-4f * xp, tol::flt1 * 0.5) << "XP = " << xp;  // |YP| < 0.2
    }
}

TEST(QuorlaneSpline, EqualAbscissaeReportEveryEvaluationAndGiveNaN) {
    const float X[] = {5.0f, 5.0f, 5.0f}, Y[] = {1.0f, 2.0f, 3.0f};
    float Y2[3];
    quorlane_core::SPLIN0(X, Y, 3, Y2);
    for (float y2 : Y2)
        EXPECT_TRUE(std::isnan(y2));
    float Y2two[2];
    quorlane_core::SPLIN0(X, Y, 2, Y2two);
    EXPECT_TRUE(SameBits(Y2two[0], 0.0f));
    EXPECT_TRUE(SameBits(Y2two[1], 0.0f));

    testing::internal::CaptureStderr();
    float YP = 0.0f;
    quorlane_core::SPLINT(X, Y, Y2, 3, 5.0f, YP);
    EXPECT_TRUE(std::isnan(YP));
    quorlane_core::SPLINT(X, Y, Y2two, 2, 4.0f, YP);
    EXPECT_TRUE(std::isnan(YP));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad XA input.\nBad XA input.\n");
}

// The driver's sweep must give SPLINT's bits and reports for every table and
// every order of points, not only the ascending grid it walks fastest.
TEST(QuorlaneSpline, SweepMatchesPointwiseEvaluation) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Table { const char* name; std::vector<float> x; };
    const Table tables[] = {
        {"Increasing", {0.0f, 0.5f, 2.0f, 2.25f, 4.0f, 7.0f, 7.5f, 9.0f}},
        {"RepeatedAbscissa", {0.0f, 1.0f, 1.0f, 3.0f, 4.0f}},
        {"Decreasing", {9.0f, 7.0f, 4.0f, 2.0f, 0.0f}},
        {"NaNInside", {0.0f, 1.0f, nan, 3.0f, 4.0f}},
        {"InfiniteEnd", {0.0f, 1.0f, 2.0f, inf}},
        {"TwoPoints", {1.0f, 3.0f}},
    };
    std::vector<float> xp;
    for (int j = 0; j < 64; ++j)
        xp.push_back(-2.0f + 0.2f * static_cast<float>(j));  // ascending, past both ends
    const float scattered[] = {0.5f, 2.0f, 2.0f, 2.25f, 7.0f, 9.0f,  // ascending through abscissae
                               5.0f, 1.0f, 1.0f, nan, 3.0f, -inf, inf, 2.0f, 0.0f, -0.0f, 9.0f, 4.0f};
    xp.insert(xp.end(), std::begin(scattered), std::end(scattered));
    for (const Table& t : tables) {
        const std::int32_t N = static_cast<std::int32_t>(t.x.size());
        std::vector<float> y(t.x.size()), y2(t.x.size());
        for (std::size_t i = 0; i < y.size(); ++i)
            y[i] = std::cos(static_cast<float>(i));
        quorlane_core::SPLIN0(t.x.data(), y.data(), N, y2.data());

        std::vector<float> want(xp.size()), got(xp.size());
        testing::internal::CaptureStderr();
        for (std::size_t j = 0; j < xp.size(); ++j)
            quorlane_core::SPLINT(t.x.data(), y.data(), y2.data(), N, xp[j], want[j]);
        const std::string want_err = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        quorlane_core::spline_sweep(t.x.data(), y.data(), y2.data(), N, xp.data(),
                                    static_cast<std::int32_t>(xp.size()), got.data());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), want_err) << t.name;
        for (std::size_t j = 0; j < xp.size(); ++j)
            EXPECT_EQ(BitsOf(got[j]), BitsOf(want[j])) << t.name << ", XP = " << xp[j];
    }
}

// Two splines over one table in one sweep: each output is spline_sweep's, bit
// for bit, along ascending points (run ends found by bisection, with runs
// through repeated points and past both ends) and along scattered ones; over
// a table that does not increase nothing is written.
TEST(QuorlaneSpline, PairSweepMatchesOneSplineAtATime) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Table { const char* name; std::vector<float> x; bool increasing; };
    const Table tables[] = {
        {"Increasing", {0.0f, 0.5f, 2.0f, 2.25f, 4.0f, 7.0f, 7.5f, 9.0f}, true},
        {"TwoPoints", {1.0f, 3.0f}, true},
        {"InfiniteEnd", {0.0f, 1.0f, 2.0f, inf}, true},
        {"RepeatedAbscissa", {0.0f, 1.0f, 1.0f, 3.0f, 4.0f}, false},
        {"NaNInside", {0.0f, 1.0f, nan, 3.0f, 4.0f}, false},
        {"OnePoint", {1.0f}, false},
    };
    std::vector<float> ascending;
    for (int j = 0; j < 64; ++j)
        ascending.push_back(-2.0f + 0.2f * static_cast<float>(j));
    ascending.insert(ascending.begin() + 20, 5, ascending[20]);  // a repeated point
    std::vector<float> scattered = ascending;
    const float extra[] = {5.0f, 1.0f, 1.0f, nan, 3.0f, -inf, inf, 2.0f, 0.0f, -0.0f, 9.0f, 4.0f};
    scattered.insert(scattered.end(), std::begin(extra), std::end(extra));
    for (const Table& t : tables) {
        const std::int32_t N = static_cast<std::int32_t>(t.x.size());
        EXPECT_EQ(quorlane_core::increasing_table(t.x.data(), N), t.increasing) << t.name;
        std::vector<float> y1(t.x.size()), y2(t.x.size()), d1(t.x.size()), d2(t.x.size());
        for (std::size_t i = 0; i < y1.size(); ++i) {
            y1[i] = std::cos(static_cast<float>(i));
            y2[i] = 3.0f * std::sin(0.7f * static_cast<float>(i)) - 1.0f;
        }
        quorlane_core::SPLIN0(t.x.data(), y1.data(), N, d1.data());
        quorlane_core::SPLIN0(t.x.data(), y2.data(), N, d2.data());
        for (const std::vector<float>* xp : {&ascending, &scattered}) {
            const std::int32_t M = static_cast<std::int32_t>(xp->size());
            std::vector<float> want1(xp->size()), want2(xp->size());
            testing::internal::CaptureStderr();
            quorlane_core::spline_sweep(t.x.data(), y1.data(), d1.data(), N, xp->data(), M, want1.data());
            quorlane_core::spline_sweep(t.x.data(), y2.data(), d2.data(), N, xp->data(), M, want2.data());
            testing::internal::GetCapturedStderr();
            std::vector<float> got1(xp->size(), PoisonFloat()), got2 = got1;
            quorlane_core::spline_sweep_pair(t.x.data(), y1.data(), d1.data(), y2.data(), d2.data(), N,
                                             xp->data(), M, got1.data(), got2.data());
            for (std::size_t j = 0; j < xp->size(); ++j) {
                const float w1 = t.increasing ? want1[j] : PoisonFloat();
                const float w2 = t.increasing ? want2[j] : PoisonFloat();
                EXPECT_EQ(BitsOf(got1[j]), BitsOf(w1)) << t.name << ", XP = " << (*xp)[j];
                EXPECT_EQ(BitsOf(got2[j]), BitsOf(w2)) << t.name << ", XP = " << (*xp)[j];
            }
        }
    }
}

// Arrays sit in the middle of poisoned buffers; ASan sees reads past a
// vector's end.
TEST(QuorlaneSpline, SizesOutsideTheSupportedRangeStayInsideTheArrays) {
    for (const std::int32_t N : {-3, 0, 1, 52, 60}) {
        const std::size_t n = static_cast<std::size_t>(std::max(N, 0));
        std::vector<float> X(n), Y(n);
        Guarded<float> Y2(n);
        for (std::size_t i = 0; i < n; ++i) {
            X[i] = static_cast<float>(i);
            Y[i] = static_cast<float>(i % 3);
        }
        quorlane_core::SPLIN0(n ? X.data() : nullptr, n ? Y.data() : nullptr, N,
                              Y2.data());
        EXPECT_TRUE(Y2.GuardsIntact()) << "N = " << N;
        for (std::size_t i = 0; i < n; ++i) {
            if (N == 1)
                EXPECT_TRUE(SameBits(Y2.at(i), 0.0f));
            else  // more points than the sweep's work array holds: no result
                EXPECT_TRUE(std::isnan(Y2.at(i)) && !Y2.IsPoison(i))
                    << "N = " << N << ", Y2(" << i + 1 << ")";
        }
    }

    testing::internal::CaptureStderr();
    float YP = 0.0f;
    quorlane_core::SPLINT(nullptr, nullptr, nullptr, 0, 1.0f, YP);  // nothing to read
    EXPECT_TRUE(std::isnan(YP));
    quorlane_core::SPLINT(nullptr, nullptr, nullptr, -7, 1.0f, YP);
    EXPECT_TRUE(std::isnan(YP));
    const std::vector<float> one{2.0f}, one_y{4.0f}, one_y2{0.0f};  // a single point: no width
    quorlane_core::SPLINT(one.data(), one_y.data(), one_y2.data(), 1, 2.5f, YP);
    EXPECT_TRUE(std::isnan(YP));
    EXPECT_EQ(CountLines(testing::internal::GetCapturedStderr(), "Bad XA input."), 3);
}

// ---------------------------------------------------------------------------
// MACHINE_PRECISION, PREM2H and DIAM2H

TEST(QuorlaneHamiltonian, MachinePrecisionIsSingleUnitRoundoff) {
    double MACHEP = 0.0;
    quorlane_core::MACHINE_PRECISION(MACHEP);
    EXPECT_TRUE(SameBits(MACHEP, 0x1p-24));
}

struct Field {
    const char* name;
    float GZ, GY, GX, D, E, ZL, YL, XL, B;
    // Expected lower triangles (1,1) (2,1) (3,1) (2,2) (3,2) (3,3).
    double areal[6], aimgy[6];
};
// Test names show the case's name, not its bytes.
inline void PrintTo(const Field& c, std::ostream* os) { *os << c.name; }

// mu = 0x1.87a626p-15 (from 4.66882e-5), mu * r = 0x1.14f00cp-15 with
// r = 0x1.6a09e8p-1 (from 0.7071068, one unit above the float nearest 1/sqrt 2).
const Field kFields[] = {
    // Zero field: the zero-field matrix alone, diagonal D3, D3, -2 D3 and E
    // (0.0 + -0.0 stores +0.0). AIMGY(3,2) is -(hy r) b, a -0.0 for hy = 0.
    {"ZeroField", 2.0f, 2.0f, 2.0f, 0.25f, -0.0f, 0.6f, 0.0f, 0.8f, 0.0f,
     {0.25, 0.0, 0.0, 0.25, 0.0, -0.5}, {0.0, 0.0, 0.0, 0.0, -0.0, 0.0}},
    // Along z: diagonal D3 +- mu B; the imaginary parts stay zero.
    {"AlongZ", 1.0f, 1.0f, 1.0f, 0.0f, 0.125f, 1.0f, 0.0f, 0.0f, 2.0f,
     {0x1.87a626p-14, 0.125, 0.0, -0x1.87a626p-14, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0, -0.0, 0.0}},
    // Along x: real couplings to M_S = 0, AIMGY zero.
    {"AlongX", 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f,
     {0.0, 0.0, 0x1.14f00cp-15, 0.0, 0x1.14f00cp-15, 0.0}, {0.0, 0.0, 0.0, 0.0, -0.0, 0.0}},
    // Along y: imaginary couplings of opposite sign, real ones zero.
    {"AlongY", 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, -4.0f,
     {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, -0x1.14f00cp-13, 0.0, 0x1.14f00cp-13, 0.0}},
};

class QuorlaneFields : public testing::TestWithParam<Field> {};

TEST_P(QuorlaneFields, LowerTrianglesMatch) {
    const Field& c = GetParam();
    double EMAT[9], ZMAT[9], AREAL[9], AIMGY[9];
    std::fill(std::begin(AREAL), std::end(AREAL), PoisonDouble());
    std::fill(std::begin(AIMGY), std::end(AIMGY), PoisonDouble());
    quorlane_core::PREM2H(c.GZ, c.GY, c.GX, c.D, c.E, c.ZL, c.YL, c.XL, EMAT, ZMAT);
    quorlane_core::DIAM2H(c.B, EMAT, ZMAT, AREAL, AIMGY);
    const int lower[6] = {0, 1, 2, 4, 5, 8};  // offsets of (1,1) (2,1) (3,1) (2,2) (3,2) (3,3)
    for (int k = 0; k < 6; ++k) {
        EXPECT_TRUE(SameBits(AREAL[lower[k]], c.areal[k])) << "AREAL offset " << lower[k];
        EXPECT_TRUE(SameBits(AIMGY[lower[k]], c.aimgy[k])) << "AIMGY offset " << lower[k];
    }
    for (int upper : {3, 6, 7}) {  // never written
        EXPECT_EQ(BitsOf(AREAL[upper]), BitsOf(PoisonDouble()));
        EXPECT_EQ(BitsOf(AIMGY[upper]), BitsOf(PoisonDouble()));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QuorlaneFields, testing::ValuesIn(kFields),
                         [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------
// INTNS2H and INTENS

struct Intensity {
    const char* name;
    std::int32_t LEVEL1, LEVEL2;
    float XL, YL, ZL;
    float perp, parl;
};
// Test names show the case's name, not its bytes.
inline void PrintTo(const Intensity& c, std::ostream* os) { *os << c.name; }

// Basis states as eigenvectors, all g = 2. The values one unit above 2 and 1
// come from s = 1.41421366 and the rounding order; a different constant or
// order gives 2 and 1.
const Intensity kIdentity[] = {
    {"PlusToZeroAlongZ", 1, 3, 0.0f, 0.0f, 1.0f, 0x1.000002p+1f, 0.0f},
    {"PlusToZeroAlongX", 1, 3, 1.0f, 0.0f, 0.0f, 0x1.000002p+0f, 0x1.000002p+1f},
    {"ZeroToPlusAlongZ", 3, 1, 0.0f, 0.0f, 1.0f, 0x1.000002p+1f, 0.0f},
    {"ZeroToPlusAlongX", 3, 1, 1.0f, 0.0f, 0.0f, 0x1.000002p+0f, 0x1.000002p+1f},
    {"MinusToZeroAlongY", 2, 3, 0.0f, 1.0f, 0.0f, 0x1.000002p+0f, 0x1.000002p+1f},
    {"PlusToMinus", 1, 2, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f},         // Delta M_S = 2
    {"PlusWithItselfAlongZ", 1, 1, 0.0f, 0.0f, 1.0f, 0.0f, 4.0f},  // squared <Sz>
    {"PlusWithItselfAlongX", 1, 1, 1.0f, 0.0f, 0.0f, 2.0f, 0.0f},
    {"NoDirection", 1, 3, 0.0f, 0.0f, 0.0f, 0x1.000002p+1f, 0.0f},  // n used as given
    // Levels outside 1..3 read nothing.
    {"LevelZero", 0, 1, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f},
    {"LevelFour", 1, 4, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f},
    {"LevelMin", INT32_MIN, INT32_MAX, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f},
};

class QuorlaneIdentity : public testing::TestWithParam<Intensity> {};

TEST_P(QuorlaneIdentity, MatchesExpectedBits) {
    const Intensity& c = GetParam();
    std::vector<Complex32> CM(9, Complex32{0.0f, 0.0f});
    for (int j = 0; j < 3; ++j)
        CM[static_cast<std::size_t>(4 * j)] = {1.0f, 0.0f};
    const bool in_range = c.LEVEL1 >= 1 && c.LEVEL1 <= 3 && c.LEVEL2 >= 1 && c.LEVEL2 <= 3;
    float PERP = PoisonFloat(), PARL = PoisonFloat();
    quorlane_core::INTNS2H(c.LEVEL1, c.LEVEL2, c.XL, c.YL, c.ZL, PERP, PARL, 2.0f, 2.0f, 2.0f,
                           in_range ? CM.data() : nullptr);
    EXPECT_TRUE(SameBits(PERP, c.perp)) << "PERP";
    EXPECT_TRUE(SameBits(PARL, c.parl)) << "PARL";
}

INSTANTIATE_TEST_SUITE_P(Cases, QuorlaneIdentity, testing::ValuesIn(kIdentity),
                         [](const auto& test) { return std::string(test.param.name); });

// Moments of random complex vectors against |n . v|^2 and (|v|^2 - |n . v|^2)/2
// in double: catches a wrong conjugation, sign of Sy or operator element.
TEST(QuorlaneIntensity, RandomVectorsMatchDoublePrecisionMoments) {
    Random g(20261222);
    const auto uniform = [&] { return g.uniform(-1.0, 1.0); };
    using C = std::complex<double>;
    const double r2 = std::sqrt(2.0);
    for (int trial = 0; trial < 200; ++trial) {
        Complex32 CM[9];
        for (Complex32& z : CM)
            z = {static_cast<float>(uniform()), static_cast<float>(uniform())};
        double n[3] = {uniform(), uniform(), uniform()};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        float nf[3];
        for (int k = 0; k < 3; ++k)
            nf[k] = static_cast<float>(n[k] / len);
        const float GX = 2.0023f, GY = 1.98f, GZ = 2.01f;
        const std::int32_t l1 = trial % 3 + 1, l2 = (trial / 3) % 3 + 1;

        // S+ in the basis M_S = +1, -1, 0: <+1|S+|0> = <0|S+|-1> = sqrt 2.
        C Sp[3][3] = {};
        Sp[0][2] = r2;
        Sp[2][1] = r2;
        C c[3], d[3];
        for (int i = 0; i < 3; ++i) {
            c[i] = C(CM[3 * (l1 - 1) + i].re, CM[3 * (l1 - 1) + i].im);
            d[i] = C(CM[3 * (l2 - 1) + i].re, CM[3 * (l2 - 1) + i].im);
        }
        C plus = 0.0, minus = 0.0, z = 0.0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                plus += std::conj(c[i]) * Sp[i][j] * d[j];
                minus += std::conj(c[i]) * std::conj(Sp[j][i]) * d[j];
            }
        z = std::conj(c[0]) * d[0] - std::conj(c[1]) * d[1];
        const C v[3] = {double(GX) * (plus + minus) / 2.0,
                        double(GY) * (plus - minus) / C(0.0, 2.0), double(GZ) * z};
        const C nv = double(nf[0]) * v[0] + double(nf[1]) * v[1] + double(nf[2]) * v[2];
        const double vv = std::norm(v[0]) + std::norm(v[1]) + std::norm(v[2]);
        const double parl = std::norm(nv);
        const double perp = (vv - parl) / 2.0;

        float PERP, PARL;
        quorlane_core::INTNS2H(l1, l2, nf[0], nf[1], nf[2], PERP, PARL, GX, GY, GZ, CM);
        const double scale = tol::flt1 * (vv + 1.0);
        EXPECT_NEAR(PARL, parl, scale) << "trial " << trial;
        EXPECT_NEAR(PERP, perp, scale) << "trial " << trial;
    }
}

// ---------------------------------------------------------------------------
// The driver

struct Call {
    float GZ = 2.0f, GY = 2.0f, GX = 2.0f, DZFS = 0.0f, EZFS = 0.0f;
    float BMIN = 3000.0f, BMAX = 4000.0f, FREQ = 9500.0f;
    std::int32_t LEVEL1 = 1, LEVEL2 = 2;
    float ZL = 1.0f, YL = 0.0f, XL = 0.0f;
};

struct Result {
    float BRES[2], APERP[2], APARL[2];
};

Result CallQuorlane(const Call& c, float bres1, float bres2) {
    Result r{{bres1, bres2}, {PoisonFloat(), PoisonFloat()}, {PoisonFloat(), PoisonFloat()}};
    quorlane(c.GZ, c.GY, c.GX, c.DZFS, c.EZFS, c.BMIN, c.BMAX, c.FREQ, c.LEVEL1, c.LEVEL2, c.ZL,
             c.YL, c.XL, r.BRES, r.APERP, r.APARL);
    return r;
}

void ExpectSame(const Result& got, const Result& want, const std::string& what) {
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(BitsOf(got.BRES[k]), BitsOf(want.BRES[k])) << what << " BRES " << k + 1;
        EXPECT_EQ(BitsOf(got.APERP[k]), BitsOf(want.APERP[k])) << what << " APERP " << k + 1;
        EXPECT_EQ(BitsOf(got.APARL[k]), BitsOf(want.APARL[k])) << what << " APARL " << k + 1;
    }
}

float FineStep(const Call& c) { return (c.BMAX - c.BMIN) / 1023.0f; }

// Isotropic triplet without zero-field splitting along z: levels -2 mu B, 0,
// +2 mu B, so levels 1 and 2 resonate where 2 mu B = h nu.
TEST(QuorlaneDriver, IsotropicResonanceIsTheMidpointOfItsFineInterval) {
    const Call c;
    const Result r = CallQuorlane(c, 0.0f, -1.0f);

    const float hnu = 3.3361e-5f * 9500.0f;
    const double exact = static_cast<double>(hnu) / static_cast<double>(2.0f * 4.66882e-5f);
    const float STEP = FineStep(c);
    int j = 2;  // the first fine point above the resonance
    while (static_cast<double>(c.BMIN + (static_cast<float>(j) - 1.0f) * STEP) < exact)
        ++j;
    ASSERT_GT(static_cast<double>(c.BMIN + (static_cast<float>(j) - 1.0f) * STEP) - exact, 0.01);
    ASSERT_GT(exact - static_cast<double>(c.BMIN + (static_cast<float>(j) - 2.0f) * STEP), 0.01);

    EXPECT_TRUE(SameBits(r.BRES[0], c.BMIN + (static_cast<float>(j) - 1.5f) * STEP));
    EXPECT_TRUE(SameBits(r.BRES[1], -1.0f));  // one crossing: the caller's value stays
    EXPECT_GT(r.APERP[0], 1.0f);
    EXPECT_TRUE(SameBits(r.APARL[0], 0.0f));  // Delta M_S = 1 needs a perpendicular field
    EXPECT_TRUE(SameBits(r.APERP[1], 0.0f));  // negative slot: skipped
    EXPECT_TRUE(SameBits(r.APARL[1], 0.0f));

    Call upper = c;  // levels 1 and 3 meet h nu at half the field, outside the window
    upper.LEVEL2 = 3;
    const Result none = CallQuorlane(upper, -2.0f, -3.0f);
    EXPECT_TRUE(SameBits(none.BRES[0], -2.0f));
    EXPECT_TRUE(SameBits(none.BRES[1], -3.0f));
}

// With D > 0, E = 0 along z, E(2) - E(1) = |D - g mu |B||: a V about each
// field where the M_S = -1 level crosses M_S = 0, with resonances on both
// sides of each V.
Call VShape(float BMIN, float BMAX) {
    Call c;
    c.DZFS = 0.3f;
    c.FREQ = 3000.0f;
    c.BMIN = BMIN;
    c.BMAX = BMAX;
    return c;
}
const double kInner = (0.3 - 3.3361e-5 * 3000.0) / (2.0 * 4.66882e-5);  // ~2141.9 G
const double kOuter = (0.3 + 3.3361e-5 * 3000.0) / (2.0 * 4.66882e-5);  // ~4283.8 G

TEST(QuorlaneDriver, TwoCrossingsFillBothSlotsInAscendingOrder) {
    const Call c = VShape(0.0f, 6000.0f);
    const Result r = CallQuorlane(c, 0.0f, 0.0f);
    EXPECT_NEAR(r.BRES[0], kInner, FineStep(c));
    EXPECT_NEAR(r.BRES[1], kOuter, FineStep(c));
    EXPECT_GT(r.APERP[0], 0.0f);
    EXPECT_GT(r.APERP[1], 0.0f);
}

TEST(QuorlaneDriver, LaterCrossingsReplaceTheSecondSlot) {
    // Crossings at -2142, 2142 and 4284 G: the third overwrites the second, and
    // the negative field keeps intensities of 0.
    const Call c = VShape(-3000.0f, 6000.0f);
    const Result r = CallQuorlane(c, 0.0f, 0.0f);
    EXPECT_NEAR(r.BRES[0], -kInner, FineStep(c));
    EXPECT_NEAR(r.BRES[1], kOuter, FineStep(c));
    EXPECT_TRUE(SameBits(r.APERP[0], 0.0f));
    EXPECT_TRUE(SameBits(r.APARL[0], 0.0f));
    EXPECT_GT(r.APERP[1], 0.0f);
}

TEST(QuorlaneDriver, EqualLevelsAtZeroFrequencyDetectEveryFinePoint) {
    Call c;
    c.FREQ = 0.0f;
    c.LEVEL2 = 1;
    c.DZFS = 0.1003f;
    c.EZFS = 0.0137f;
    const Result r = CallQuorlane(c, -1.0f, -1.0f);
    const float STEP = FineStep(c);
    EXPECT_TRUE(SameBits(r.BRES[0], c.BMIN + 0.5f * STEP));
    EXPECT_TRUE(SameBits(r.BRES[1], c.BMIN + (1024.0f - 1.5f) * STEP));
}

TEST(QuorlaneDriver, ZeroWidthWindowReportsEverySplineEvaluationAndKeepsBres) {
    Call c;
    c.DZFS = 0.1003f;
    c.EZFS = 0.0137f;
    c.XL = 0.6f;
    c.ZL = 0.8f;
    c.BMAX = c.BMIN;
    testing::internal::CaptureStderr();
    const Result r = CallQuorlane(c, 1500.0f, -1.0f);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountLines(err, "Bad XA input."), 3072);
    EXPECT_EQ(err.size(), 3072u * std::string("Bad XA input.\n").size());  // nothing else
    EXPECT_TRUE(SameBits(r.BRES[0], 1500.0f));
    EXPECT_TRUE(SameBits(r.BRES[1], -1.0f));

    // The caller's positive slot gets the intensities of its field, as in any
    // window without crossings.
    Call quiet = c;
    quiet.BMIN = 10.0f;
    quiet.BMAX = 20.0f;
    const Result q = CallQuorlane(quiet, 1500.0f, -1.0f);
    ASSERT_TRUE(SameBits(q.BRES[0], 1500.0f));
    ExpectSame(r, q, "zero width");
    EXPECT_GT(r.APERP[0], 0.0f);
}

TEST(QuorlaneDriver, CallerFieldInTheSecondSlotGetsIntensities) {
    const Call c;  // one crossing near 3394 G
    const Result r = CallQuorlane(c, 0.0f, 3800.0f);
    Call quiet = c;
    quiet.FREQ = 1.0e6f;  // no crossing anywhere in the window
    const Result q = CallQuorlane(quiet, 0.0f, 3800.0f);
    ASSERT_TRUE(SameBits(q.BRES[0], 0.0f));
    EXPECT_TRUE(SameBits(r.APERP[1], q.APERP[1]));
    EXPECT_TRUE(SameBits(r.APARL[1], q.APARL[1]));
    EXPECT_TRUE(SameBits(q.APERP[0], 0.0f));  // a slot holding 0 means none

    // Zero, negative and NaN fields are skipped, their intensities 0.
    for (const float field : {-0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN()}) {
        const Result skipped = CallQuorlane(quiet, field, field);
        for (int k = 0; k < 2; ++k) {
            EXPECT_TRUE(SameBits(skipped.APERP[k], 0.0f)) << field;
            EXPECT_TRUE(SameBits(skipped.APARL[k], 0.0f)) << field;
        }
    }
}

const Call kTriplets[] = {
    [] { Call c; return c; }(),
    [] { Call c = VShape(-3000.0f, 6000.0f); return c; }(),
    [] {
        Call c;
        c.GZ = 2.003f; c.GY = 2.002f; c.GX = 2.004f; c.DZFS = 0.1003f; c.EZFS = 0.0137f;
        c.BMIN = 0.0f; c.BMAX = 5000.0f; c.LEVEL1 = 1; c.LEVEL2 = 3;
        c.ZL = 0.64f; c.YL = 0.6f; c.XL = 0.48f;
        return c;
    }(),
    [] {
        Call c;
        c.DZFS = -0.05f; c.EZFS = 0.01f; c.BMIN = 100.0f; c.BMAX = 4100.0f; c.LEVEL1 = 2;
        c.LEVEL2 = 3; c.ZL = 0.0f; c.XL = 1.0f;
        return c;
    }(),
};

TEST(QuorlaneDriver, ReversedWindowGivesTheSameResults) {
    for (const Call& c : kTriplets) {
        Call reversed = c;
        std::swap(reversed.BMIN, reversed.BMAX);
        ExpectSame(CallQuorlane(reversed, 0.0f, 0.0f), CallQuorlane(c, 0.0f, 0.0f),
                   "window " + std::to_string(c.BMIN) + " to " + std::to_string(c.BMAX));
    }
}

TEST(QuorlaneDriver, LevelsOutsideOneToThreeGiveZeroIntensitiesAndKeepBres) {
    const std::int32_t levels[][2] = {{0, 1}, {1, 4}, {-1, 2}, {3, 0}, {4, 4},
                                      {INT32_MIN, 2}, {2, INT32_MAX}};
    for (const auto& l : levels) {
        Call c;
        c.LEVEL1 = l[0];
        c.LEVEL2 = l[1];
        const Result r = CallQuorlane(c, 3500.0f, PoisonFloat());
        EXPECT_EQ(BitsOf(r.BRES[0]), BitsOf(3500.0f));
        EXPECT_EQ(BitsOf(r.BRES[1]), BitsOf(PoisonFloat()));
        for (int k = 0; k < 2; ++k) {
            EXPECT_TRUE(SameBits(r.APERP[k], 0.0f)) << l[0] << ", " << l[1];
            EXPECT_TRUE(SameBits(r.APARL[k], 0.0f)) << l[0] << ", " << l[1];
        }
    }
}

TEST(QuorlaneDriver, WritesNothingOutsideItsThreeArrays) {
    Guarded<float> bres(std::vector<float>{0.0f, 0.0f}), aperp(2), aparl(2);
    const Call c = VShape(0.0f, 6000.0f);
    quorlane(c.GZ, c.GY, c.GX, c.DZFS, c.EZFS, c.BMIN, c.BMAX, c.FREQ, c.LEVEL1, c.LEVEL2, c.ZL,
             c.YL, c.XL, bres.data(), aperp.data(), aparl.data());
    for (const Guarded<float>* v : {&bres, &aperp, &aparl}) {
        EXPECT_TRUE(v->GuardsIntact());
        EXPECT_TRUE(v->AllWritten());
    }
}

// ---------------------------------------------------------------------------
// Reentrancy: concurrent calls get exactly their serial results.

#if defined(_WIN32) && defined(__GLIBCXX__) && !defined(_GLIBCXX_HAS_GTHREADS)
template <class F>
void RunThreads(int count, F work) {
    struct Arg { F* work; int index; };
    std::vector<Arg> args;
    for (int t = 0; t < count; ++t)
        args.push_back({&work, t});
    std::vector<HANDLE> handles;
    for (Arg& a : args)
        handles.push_back(CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                Arg* arg = static_cast<Arg*>(p);
                (*arg->work)(arg->index);
                return 0;
            },
            &a, 0, nullptr));
    for (HANDLE h : handles) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
}
#else
template <class F>
void RunThreads(int count, F work) {
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back(work, t);
    for (std::thread& t : threads)
        t.join();
}
#endif

// The driver as it was written first, one Hamiltonian at a time: every knot
// diagonalised by HTRIDI and TQL2 alone, each level's spline fitted and swept
// on its own, every fine field tested in turn.
Result OneAtATime(const Call& c, float bres1, float bres2) {
    Result r{{bres1, bres2}, {PoisonFloat(), PoisonFloat()}, {PoisonFloat(), PoisonFloat()}};
    if (c.LEVEL1 < 1 || c.LEVEL1 > 3 || c.LEVEL2 < 1 || c.LEVEL2 > 3) {
        r.APERP[0] = r.APERP[1] = r.APARL[0] = r.APARL[1] = 0.0f;
        return r;
    }
    float BMIN = c.BMIN, BMAX = c.BMAX;
    if (BMAX < BMIN)
        std::swap(BMIN, BMAX);
    const float RANGE = BMAX - BMIN;
    const float STEP = RANGE / 1023.0f;
    double MACHEP;
    quorlane_core::MACHINE_PRECISION(MACHEP);
    double EMAT[9], ZMAT[9];
    quorlane_core::PREM2H(c.GZ, c.GY, c.GX, c.DZFS / 3.0f, c.EZFS, c.ZL, c.YL, c.XL, EMAT, ZMAT);
    const float HNU = 3.3361e-5f * c.FREQ;
    double AR[9], AI[9], D[3], E[3], E2[3], TAU[6], ZR[9], ZI[9];
    const auto diagonalise = [&](float B, bool vectors) {
        quorlane_core::DIAM2H(B, EMAT, ZMAT, AR, AI);
        for (int k = 0; k < 9; ++k) {
            ZR[k] = k % 4 == 0 ? 1.0 : 0.0;
            ZI[k] = 0.0;
        }
        std::int32_t IERR = 0;
        eigen::HTRIDI(3, 3, AR, AI, D, E, E2, TAU);
        eigen::TQL2(MACHEP, 3, 3, D, E, ZR, IERR);
        if (vectors)
            eigen::HTRIBK(3, 3, AR, AI, TAU, 3, ZR, ZI);
    };

    float BB[32], EN[3][32], EN2[3][32], BF[1024], ER[3][1024];
    const float coarse_step = RANGE / 31.0f;
    for (int j = 0; j < 32; ++j) {
        BB[j] = BMIN + static_cast<float>(j) * coarse_step;
        diagonalise(BB[j], false);
        for (int i = 0; i < 3; ++i)
            EN[i][j] = static_cast<float>(D[i]);
    }
    for (int j = 0; j < 1024; ++j)
        BF[j] = BMIN + (static_cast<float>(j + 1) - 1.0f) * STEP;
    for (int i = 0; i < 3; ++i) {
        quorlane_core::SPLIN0(BB, EN[i], 32, EN2[i]);
        quorlane_core::spline_sweep(BB, EN[i], EN2[i], 32, BF, 1024, ER[i]);
    }
    const auto shifted = [&](float x) {
        return static_cast<float>(static_cast<double>(x) + (MACHEP + MACHEP));
    };
    const auto mismatch = [&](int j) { return (ER[c.LEVEL2 - 1][j] - ER[c.LEVEL1 - 1][j]) - HNU; };
    float PREV = shifted(mismatch(0));
    int NRES = 0;
    for (int j = 1; j < 1024; ++j) {
        const float ENERGY = mismatch(j);
        if (std::fabs(ENERGY) <= 1e-6f || ENERGY / PREV < 0.0f) {
            r.BRES[NRES] = BMIN + (static_cast<float>(j + 1) - 1.5f) * STEP;
            NRES = 1;
        }
        PREV = shifted(ENERGY);
    }
    for (int k = 0; k < 2; ++k) {
        r.APERP[k] = r.APARL[k] = 0.0f;
        if (!(r.BRES[k] > 0.0f))
            continue;
        diagonalise(r.BRES[k], true);
        Complex32 CM[9];
        for (int e = 0; e < 9; ++e)
            CM[e] = {static_cast<float>(ZR[e]), static_cast<float>(ZI[e])};
        quorlane_core::INTNS2H(c.LEVEL1, c.LEVEL2, c.XL, c.YL, c.ZL, r.APERP[k], r.APARL[k], c.GX,
                               c.GY, c.GZ, CM);
    }
    return r;
}

// The export against the one-at-a-time driver, every output bit and every
// report, over random triplets, directions (axes included, where elements of
// the Hamiltonian vanish), windows (reversed, zero-width, negative, huge) and
// level pairs, with non-finite values among the inputs. Neighbouring knots
// take different numbers of QL steps, so the knot lanes run apart.
TEST(QuorlaneDriver, MatchesTheOneAtATimeDriverBitForBit) {
    std::mt19937_64 g(37);
    const auto uniform = [&](float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>(g() >> 40) * 0x1p-24f;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {nan, inf, -inf, 0.0f, -0.0f, 1e30f, 1e-30f};
    for (int trial = 0; trial < 600; ++trial) {
        Call c;
        c.GZ = uniform(1.9f, 2.1f);
        c.GY = trial % 3 == 0 ? c.GZ : uniform(1.9f, 2.1f);
        c.GX = trial % 3 == 0 ? c.GZ : uniform(1.9f, 2.1f);
        c.DZFS = uniform(-0.5f, 0.5f);
        c.EZFS = uniform(-0.1f, 0.1f);
        c.FREQ = uniform(1000.0f, 100000.0f);
        c.LEVEL1 = 1 + static_cast<std::int32_t>(g() % 3);
        c.LEVEL2 = 1 + static_cast<std::int32_t>(g() % 3);
        if (trial % 5 == 0) {  // along an axis or in a principal plane
            float* cosines[] = {&c.XL, &c.YL, &c.ZL};
            c.XL = c.YL = c.ZL = 0.0f;
            *cosines[g() % 3] = 1.0f;
            if (trial % 10 == 5)
                *cosines[g() % 3] = 1.0f;
        } else {
            const float th = uniform(0.0f, 3.14159f), ph = uniform(0.0f, 6.28318f);
            c.ZL = std::cos(th);
            c.XL = std::sin(th) * std::cos(ph);
            c.YL = std::sin(th) * std::sin(ph);
        }
        c.BMIN = uniform(-2000.0f, 10000.0f);
        c.BMAX = c.BMIN + uniform(-3000.0f, 20000.0f);
        switch (trial % 20) {
        case 1: c.BMAX = c.BMIN; break;                   // zero width
        case 2: c.BMIN = 0.0f, c.BMAX = 1e9f; break;      // huge window
        case 3: c.BMAX = c.BMIN + 1e-3f; break;           // knots a few floats apart
        case 4: {                                         // a special value somewhere
            float* fields[] = {&c.GZ, &c.DZFS, &c.EZFS, &c.BMIN, &c.BMAX, &c.FREQ, &c.ZL, &c.XL};
            *fields[g() % std::size(fields)] = specials[g() % std::size(specials)];
            break;
        }
        default: break;
        }
        const float bres1 = trial % 4 == 0 ? uniform(0.0f, 5000.0f) : 0.0f;
        const float bres2 = trial % 7 == 0 ? uniform(-100.0f, 5000.0f) : 0.0f;
        SCOPED_TRACE("trial " + std::to_string(trial));

        testing::internal::CaptureStderr();
        const Result want = OneAtATime(c, bres1, bres2);
        const std::string want_err = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        const Result got = CallQuorlane(c, bres1, bres2);
        const std::string got_err = testing::internal::GetCapturedStderr();
        ExpectSame(got, want, "");
        EXPECT_EQ(got_err, want_err);
        if (HasFailure())
            return;
    }
}

TEST(QuorlaneDriver, ConcurrentCallsGetTheirSerialResults) {
    constexpr int n_calls = static_cast<int>(std::size(kTriplets));
    Result serial[n_calls];
    for (int i = 0; i < n_calls; ++i)
        serial[i] = CallQuorlane(kTriplets[i], 0.0f, 0.0f);

    constexpr int n_threads = 4, rounds = 25;
    std::vector<int> mismatches(n_threads, 0);
    RunThreads(n_threads, [&](int t) {
        for (int round = 0; round < rounds; ++round) {
            const int i = (t + round) % n_calls;  // neighbours run different inputs
            const Result r = CallQuorlane(kTriplets[i], 0.0f, 0.0f);
            for (int k = 0; k < 2; ++k)
                if (BitsOf(r.BRES[k]) != BitsOf(serial[i].BRES[k]) ||
                    BitsOf(r.APERP[k]) != BitsOf(serial[i].APERP[k]) ||
                    BitsOf(r.APARL[k]) != BitsOf(serial[i].APARL[k]))
                    ++mismatches[static_cast<std::size_t>(t)];
        }
    });
    for (int t = 0; t < n_threads; ++t)
        EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

// ---------------------------------------------------------------------------
// Physics: resonance fields against an independent double-precision solution.
// The Hamiltonian is built here from the spin operators, its eigenvalues come
// from the closed-form roots of the characteristic cubic, and exact fields
// from bisection.

using C = std::complex<double>;
using M3 = std::array<std::array<C, 3>, 3>;

M3 Mul(const M3& a, const M3& b) {
    M3 p{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                p[i][j] += a[i][k] * b[k][j];
    return p;
}

struct Triplet {
    double gx, gy, gz, D, E, lx, ly, lz;
};

// H(B) = H0 + B H1 in the basis M_S = +1, -1, 0:
//   H0 = D (Sz^2 - 2/3) + E (Sx^2 - Sy^2),  H1 = mu (gx lx Sx + gy ly Sy + gz lz Sz).
struct Hamiltonian {
    M3 H0, H1;
};

Hamiltonian Build(const Triplet& t) {
    const double mu = 4.66882e-5, r2 = std::sqrt(2.0);
    M3 Sp{}, Sm{}, Sx{}, Sy{}, Sz{};
    Sp[0][2] = r2;  // <+1|S+|0>
    Sp[2][1] = r2;  // <0|S+|-1>
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            Sm[i][j] = std::conj(Sp[j][i]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            Sx[i][j] = (Sp[i][j] + Sm[i][j]) / 2.0;
            Sy[i][j] = (Sp[i][j] - Sm[i][j]) / C(0.0, 2.0);
        }
    Sz[0][0] = 1.0;
    Sz[1][1] = -1.0;
    const M3 Sx2 = Mul(Sx, Sx), Sy2 = Mul(Sy, Sy), Sz2 = Mul(Sz, Sz);
    Hamiltonian h{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            h.H0[i][j] = t.D * (Sz2[i][j] - (i == j ? 2.0 / 3.0 : 0.0)) + t.E * (Sx2[i][j] - Sy2[i][j]);
            h.H1[i][j] = mu * (t.gx * t.lx * Sx[i][j] + t.gy * t.ly * Sy[i][j] + t.gz * t.lz * Sz[i][j]);
        }
    return h;
}

// Energies in ascending order at field B (gauss).
std::array<double, 3> Levels(const Hamiltonian& h, double B) {
    M3 H;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            H[i][j] = h.H0[i][j] + B * h.H1[i][j];

    // Roots of det(H - x) = 0 by the trigonometric form for a Hermitian matrix.
    const double q = (H[0][0].real() + H[1][1].real() + H[2][2].real()) / 3.0;
    const double p1 = std::norm(H[0][1]) + std::norm(H[0][2]) + std::norm(H[1][2]);
    const double p2 = std::pow(H[0][0].real() - q, 2) + std::pow(H[1][1].real() - q, 2) +
                      std::pow(H[2][2].real() - q, 2) + 2.0 * p1;
    const double p = std::sqrt(p2 / 6.0);
    if (p == 0.0)
        return {q, q, q};
    M3 Bm = H;
    for (int i = 0; i < 3; ++i)
        Bm[i][i] -= q;
    for (auto& row : Bm)
        for (C& x : row)
            x /= p;
    const C det = Bm[0][0] * (Bm[1][1] * Bm[2][2] - Bm[1][2] * Bm[2][1]) -
                  Bm[0][1] * (Bm[1][0] * Bm[2][2] - Bm[1][2] * Bm[2][0]) +
                  Bm[0][2] * (Bm[1][0] * Bm[2][1] - Bm[1][1] * Bm[2][0]);
    const double half = std::clamp(det.real() / 2.0, -1.0, 1.0);
    const double phi = std::acos(half) / 3.0;
    const double pi = std::acos(-1.0);
    const double top = q + 2.0 * p * std::cos(phi);
    const double bottom = q + 2.0 * p * std::cos(phi + 2.0 * pi / 3.0);
    return {bottom, 3.0 * q - top - bottom, top};
}

// Every field in [lo, hi] where E(l2) - E(l1) = h nu, by a scan in steps 20
// times finer than quorlane's and bisection.
std::vector<double> ExactResonances(const Triplet& t, int l1, int l2, double hnu, double lo,
                                    double hi) {
    const Hamiltonian h = Build(t);
    const auto f = [&](double B) {
        const auto e = Levels(h, B);
        return e[static_cast<std::size_t>(l2 - 1)] - e[static_cast<std::size_t>(l1 - 1)] - hnu;
    };
    std::vector<double> roots;
    const int n = 20 * 1023;
    double b0 = lo, f0 = f(lo);
    for (int i = 1; i <= n; ++i) {
        const double b1 = lo + (hi - lo) * i / n, f1 = f(b1);
        if ((f0 < 0.0) != (f1 < 0.0)) {
            double a = b0, b = b1, fa = f0;
            for (int it = 0; it < 60; ++it) {
                const double m = 0.5 * (a + b), fm = f(m);
                if ((fm < 0.0) == (fa < 0.0)) {
                    a = m;
                    fa = fm;
                } else {
                    b = m;
                }
            }
            roots.push_back(0.5 * (a + b));
        }
        b0 = b1;
        f0 = f1;
    }
    return roots;
}

struct Physics {
    const char* name;
    float gx, gy, gz, D, E, FREQ, BMAX;
    int resonances;  // how many the exact solution has, all pairs and directions
};
// Test names show the case's name, not its bytes.
inline void PrintTo(const Physics& c, std::ostream* os) { *os << c.name; }

const Physics kPhysics[] = {
    {"XBand", 2.003f, 2.003f, 2.003f, 0.1003f, 0.0137f, 9500.0f, 5000.0f, 12},
    {"XBandNegativeD", 2.001f, 2.004f, 2.006f, -0.06f, 0.018f, 9500.0f, 5000.0f, 12},
    {"QBand", 2.002f, 2.003f, 2.004f, 0.25f, 0.03f, 34000.0f, 16000.0f, 12},
    {"XBandLargeD", 2.0f, 2.0f, 2.0f, 0.35f, 0.06f, 9500.0f, 8000.0f, 8},
    {"LBand", 2.003f, 2.003f, 2.003f, 0.1003f, 0.0137f, 1500.0f, 3000.0f, 6},  // two in one window
};

class QuorlanePhysics : public testing::TestWithParam<Physics> {};

TEST_P(QuorlanePhysics, ResonanceFieldsMatchExactDiagonalisation) {
    const Physics& p = GetParam();
    const float dirs[][3] = {{1.0f, 0.0f, 0.0f},     // x
                             {0.0f, 1.0f, 0.0f},     // y
                             {0.0f, 0.0f, 1.0f},     // z
                             {0.48f, 0.6f, 0.64f}};  // oblique, unit length
    const double hnu = 3.3361e-5 * static_cast<double>(p.FREQ);
    int total = 0;
    for (const auto& n : dirs) {
        const Triplet t{static_cast<double>(p.gx), static_cast<double>(p.gy), static_cast<double>(p.gz),
                        static_cast<double>(p.D), static_cast<double>(p.E), static_cast<double>(n[0]),
                        static_cast<double>(n[1]), static_cast<double>(n[2])};
        for (const auto& pair : {std::array<int, 2>{1, 2}, {1, 3}, {2, 3}}) {
            const std::vector<double> exact =
                ExactResonances(t, pair[0], pair[1], hnu, 0.0, static_cast<double>(p.BMAX));
            // quorlane reports at most two per call: the whole range is one window.
            ASSERT_LE(exact.size(), 2u);
            const std::array<std::array<float, 2>, 1> windows = {{{0.0f, p.BMAX}}};
            for (const auto& w : windows) {
                Call c;
                c.GZ = p.gz;
                c.GY = p.gy;
                c.GX = p.gx;
                c.DZFS = p.D;
                c.EZFS = p.E;
                c.FREQ = p.FREQ;
                c.BMIN = w[0];
                c.BMAX = w[1];
                c.LEVEL1 = pair[0];
                c.LEVEL2 = pair[1];
                c.XL = n[0];
                c.YL = n[1];
                c.ZL = n[2];
                const Result r = CallQuorlane(c, -1.0f, -1.0f);
                const double step = static_cast<double>(FineStep(c));
                const std::string where = "levels " + std::to_string(pair[0]) + "-" +
                                          std::to_string(pair[1]) + ", n = (" + std::to_string(n[0]) +
                                          ", " + std::to_string(n[1]) + ", " + std::to_string(n[2]) +
                                          "), window " + std::to_string(w[0]) + " to " +
                                          std::to_string(w[1]);
                const double bres[2] = {static_cast<double>(r.BRES[0]), static_cast<double>(r.BRES[1])};
                const double lo = static_cast<double>(w[0]), hi = static_cast<double>(w[1]);
                // Every reported field lies within a fine step of an exact one...
                for (int k = 0; k < 2; ++k) {
                    if (r.BRES[k] == -1.0f)
                        continue;
                    const bool near_exact = std::any_of(exact.begin(), exact.end(), [&](double e) {
                        return std::fabs(bres[k] - e) <= step;
                    });
                    EXPECT_TRUE(near_exact) << where << ": BRES " << k + 1 << " = " << bres[k];
                }
                // ...and every exact field in the window is reported.
                for (double e : exact) {
                    if (e < lo + step || e > hi - step)
                        continue;
                    ++total;
                    const bool found = std::fabs(bres[0] - e) <= step ||
                                       (r.BRES[1] != -1.0f && std::fabs(bres[1] - e) <= step);
                    EXPECT_TRUE(found) << where << ": missed " << e;
                }
            }
        }
    }
    EXPECT_EQ(total, p.resonances);  // the exact solution's count for this triplet
}

INSTANTIATE_TEST_SUITE_P(Triplets, QuorlanePhysics, testing::ValuesIn(kPhysics),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace

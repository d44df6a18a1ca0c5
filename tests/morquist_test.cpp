// dllmorquist: intensities of a transition between two nine-level eigenstates.
#include <tripletsim/exports.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "support/bits.h"
#include "support/guarded.h"
#include "support/random.h"
#include "support/tolerance.h"

static_assert(std::is_same_v<decltype(&dllmorquist), dllmorquist_fn>);

namespace {

// 1-based column-major element (i, j) of a 9 x 9 array.
constexpr int At(int i, int j) { return (j - 1) * 9 + (i - 1); }

// The call with INTENSITIES inside a poisoned guard zone; the inputs are
// checked unchanged and both results written.
struct Result {
    double perp, parl;
};
Result Call(int32_t level1, int32_t level2, const double* dircos, const double* ga,
            const double* vr, const double* vi) {
    Guarded<double> out(2);
    double dircos_copy[3], ga_copy[3], vr_copy[81], vi_copy[81];
    std::memcpy(dircos_copy, dircos, sizeof dircos_copy);
    std::memcpy(ga_copy, ga, sizeof ga_copy);
    std::memcpy(vr_copy, vr, sizeof vr_copy);
    std::memcpy(vi_copy, vi, sizeof vi_copy);
    dllmorquist(level1, level2, dircos_copy, ga_copy, vr_copy, vi_copy, out.data());
    EXPECT_TRUE(out.GuardsIntact());
    EXPECT_TRUE(out.AllWritten());
    EXPECT_EQ(std::memcmp(dircos_copy, dircos, sizeof dircos_copy), 0);
    EXPECT_EQ(std::memcmp(ga_copy, ga, sizeof ga_copy), 0);
    EXPECT_EQ(std::memcmp(vr_copy, vr, sizeof vr_copy), 0);
    EXPECT_EQ(std::memcmp(vi_copy, vi, sizeof vi_copy), 0);
    return {out[0], out[1]};
}

struct Identity {
    double vr[81] = {};
    double vi[81] = {};
    Identity() {
        for (int k = 1; k <= 9; ++k)
            vr[At(k, k)] = 1.0;
    }
};

constexpr double kZ[3] = {0, 0, 1};
constexpr double kX[3] = {1, 0, 0};
constexpr double kNone[3] = {0, 0, 0};
constexpr double kG2[3] = {2, 2, 2};

struct BasisCase {
    const char* name;
    int32_t level1, level2;
    const double* dircos;
    double perp, parl;
};
// Test names show the case's name, not its bytes.
inline void PrintTo(const BasisCase& c, std::ostream* os) { *os << c.name; }

// Eigenvectors are basis states, g = 2. The float nearest sqrt(2) lies below
// sqrt(2), so an allowed transition gives the floats next below 2 and 1:
// a wrong constant or a missed rounding point changes the last bit.
const BasisCase kBasis[] = {
    {"SpinAFlipAlongZ", 1, 4, kZ, 2 - 0x1p-23, 0},
    {"SpinAFlipAlongX", 1, 4, kX, 1 - 0x1p-24, 2 - 0x1p-23},
    {"SpinAFlipLowerPairAlongZ", 4, 7, kZ, 2 - 0x1p-23, 0},
    {"ExchangedLevelsAlongZ", 4, 1, kZ, 2 - 0x1p-23, 0},
    {"ExchangedLevelsAlongX", 4, 1, kX, 1 - 0x1p-24, 2 - 0x1p-23},
    {"ExchangedLowerPair", 7, 4, kZ, 2 - 0x1p-23, 0},
    // The direction is not normalised: n = 0 leaves |v|^2 / 2.
    {"ZeroDirection", 1, 4, kNone, 2 - 0x1p-23, 0},
    // Spin B's transitions carry no intensity.
    {"SpinBFlip", 1, 2, kZ, 0, 0},
    {"SpinBFlipAlongX", 5, 6, kX, 0, 0},
    {"DoubleQuantum", 1, 7, kZ, 0, 0},
    // A level with itself: the squared expectation value of the moment.
    {"SameLevelAlongZ", 1, 1, kZ, 0, 4},
    {"SameLevelAlongX", 1, 1, kX, 2, 0},
    {"MiddleLevelHasNoMoment", 5, 5, kZ, 0, 0},
};

class MorquistBasis : public ::testing::TestWithParam<BasisCase> {};

TEST_P(MorquistBasis, MatchesExpectedBits) {
    const BasisCase& c = GetParam();
    const Identity v;
    const Result r = Call(c.level1, c.level2, c.dircos, kG2, v.vr, v.vi);
    EXPECT_TRUE(SameBits(r.perp, c.perp)) << "perpendicular";
    EXPECT_TRUE(SameBits(r.parl, c.parl)) << "parallel";
}

INSTANTIATE_TEST_SUITE_P(Cases, MorquistBasis, ::testing::ValuesIn(kBasis),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A level that is no column: both results +0.0, and no array but
// INTENSITIES is touched (null pointers would fault).
TEST(Morquist, LevelOutsideOneToNineGivesZeros) {
    const int32_t pairs[][2] = {{0, 1}, {1, 0}, {10, 1}, {1, 10}, {-1, 5},
                                {std::numeric_limits<int32_t>::min(), 1},
                                {1, std::numeric_limits<int32_t>::max()}};
    for (const auto& p : pairs) {
        double out[4] = {PoisonDouble(), PoisonDouble(), PoisonDouble(), PoisonDouble()};
        dllmorquist(p[0], p[1], nullptr, nullptr, nullptr, nullptr, out + 1);
        EXPECT_TRUE(SameBits(out[1], 0.0)) << p[0] << ", " << p[1];
        EXPECT_TRUE(SameBits(out[2], 0.0)) << p[0] << ", " << p[1];
        EXPECT_EQ(BitsOf(out[0]), BitsOf(PoisonDouble()));
        EXPECT_EQ(BitsOf(out[3]), BitsOf(PoisonDouble()));
    }
}

// Random complex columns, random direction with three non-zero components.
class MorquistRandom : public ::testing::Test {
  protected:
    Random gen{20261222};
    double Uniform() { return gen.uniform(-1.0, 1.0); }

    double vr[81], vi[81], dircos[3], ga[3];
    void Fill() {
        for (int k = 0; k < 81; ++k) {
            vr[k] = Uniform() / 3.0;
            vi[k] = Uniform() / 3.0;
        }
        const std::array<double, 3> n = gen.direction();
        std::copy(n.begin(), n.end(), dircos);
        for (double& g : ga)
            g = 2.0 + 0.2 * Uniform();
    }
};

// Changing any column but LEVEL1 and LEVEL2 changes nothing, even to NaN.
TEST_F(MorquistRandom, OtherColumnsAreIgnored) {
    for (int trial = 0; trial < 20; ++trial) {
        Fill();
        const int32_t l1 = gen.integer(1, 9), l2 = gen.integer(1, 9);
        const Result want = Call(l1, l2, dircos, ga, vr, vi);
        for (int j = 1; j <= 9; ++j) {
            if (j == l1 || j == l2)
                continue;
            for (int i = 1; i <= 9; ++i) {
                vr[At(i, j)] = std::numeric_limits<double>::quiet_NaN();
                vi[At(i, j)] = 1e300;
            }
        }
        const Result got = Call(l1, l2, dircos, ga, vr, vi);
        EXPECT_TRUE(SameBits(got.perp, want.perp)) << l1 << ", " << l2;
        EXPECT_TRUE(SameBits(got.parl, want.parl)) << l1 << ", " << l2;
    }
}

// The intensities equal |n . v|^2 and (|v|^2 - |n . v|^2) / 2 of the moment
// v_k = g_k <c| S_A,k |d>, built here in double with spin-1 matrices in the
// order +1, 0, -1, to within the single-precision rounding of the vectors.
TEST_F(MorquistRandom, AgreesWithSpinMatrixElements) {
    using cd = std::complex<double>;
    const double h = 1.0 / std::sqrt(2.0);
    const cd sx[3][3] = {{0, h, 0}, {h, 0, h}, {0, h, 0}};
    const cd sy[3][3] = {{0, cd(0, -h), 0}, {cd(0, h), 0, cd(0, -h)}, {0, cd(0, h), 0}};
    const cd sz[3][3] = {{1, 0, 0}, {0, 0, 0}, {0, 0, -1}};
    const cd(*ops[3])[3] = {sx, sy, sz};
    for (int trial = 0; trial < 50; ++trial) {
        Fill();
        const int32_t l1 = gen.integer(1, 9), l2 = gen.integer(1, 9);
        cd v[3] = {};
        for (int k = 0; k < 3; ++k) {
            // <c| O (x) 1 |d>, states 3 (a - 1) + b
            for (int a = 1; a <= 3; ++a)
                for (int a2 = 1; a2 <= 3; ++a2)
                    for (int b = 1; b <= 3; ++b) {
                        const int i = 3 * (a - 1) + b, j = 3 * (a2 - 1) + b;
                        const cd ci(vr[At(i, l1)], vi[At(i, l1)]);
                        const cd dj(vr[At(j, l2)], vi[At(j, l2)]);
                        v[k] += std::conj(ci) * ops[k][a - 1][a2 - 1] * dj;
                    }
            v[k] *= ga[k];
        }
        const cd nv = dircos[0] * v[0] + dircos[1] * v[1] + dircos[2] * v[2];
        const double vv = std::norm(v[0]) + std::norm(v[1]) + std::norm(v[2]);
        const double parl = std::norm(nv);
        const double perp = (vv - parl) / 2;
        const Result got = Call(l1, l2, dircos, ga, vr, vi);
        EXPECT_NEAR(got.parl, parl, tol::flt1 * (vv + 1)) << l1 << ", " << l2;
        EXPECT_NEAR(got.perp, perp, tol::flt1 * (vv + 1)) << l1 << ", " << l2;
    }
}

}  // namespace

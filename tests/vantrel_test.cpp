// dllvantrel: the nine-level Hamiltonian matrices.
#include <tripletsim/exports.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "support/bits.h"
#include "support/guarded.h"
#include "support/ninelevel.h"
#include "support/tolerance.h"

static_assert(std::is_same_v<decltype(&dllvantrel), dllvantrel_fn>);

namespace {

using ninelevel::Pair;

constexpr double kMu = static_cast<double>(4.668909e-5f);
constexpr double kBeta = static_cast<double>(9274.01f);
constexpr double kS = static_cast<double>(1.41421356f);

// 1-based column-major element (i, j) of a 9 x 9 array.
constexpr int At(int i, int j) { return (j - 1) * 9 + (i - 1); }

// The five outputs, each inside a poisoned guard zone.
struct Outputs {
    std::vector<Guarded<double>> guarded = std::vector<Guarded<double>>(5, Guarded<double>(81));
    double* matrix(int m) { return guarded[static_cast<std::size_t>(m)].data(); }
    const double* matrix(int m) const { return guarded[static_cast<std::size_t>(m)].data(); }
    // The five matrices, guards included, equal byte for byte.
    bool operator==(const Outputs& other) const {
        for (std::size_t m = 0; m < 5; ++m)
            if (std::memcmp(guarded[m].buffer().data(), other.guarded[m].buffer().data(),
                            guarded[m].buffer().size() * sizeof(double)) != 0)
                return false;
        return true;
    }
    const double* BREALA() const { return matrix(0); }
    const double* BIMAGA() const { return matrix(1); }
    const double* ZMREAL() const { return matrix(2); }
    const double* ZMIMAG() const { return matrix(3); }
    const double* ZFSMATRIX() const { return matrix(4); }
};

const char* const kNames[5] = {"BREALA", "BIMAGA", "ZMREAL", "ZMIMAG", "ZFSMATRIX"};

// dllvantrel as a host calls it, with the guard zones checked, every output
// element checked written and the read-only inputs checked unchanged.
Outputs Call(const Pair& p) {
    Pair in = p;
    Outputs out;
    dllvantrel(in.dircos, in.D, in.E, in.ga, in.gb, in.rvec, in.rdist, out.matrix(0), out.matrix(1),
               out.matrix(2), out.matrix(3), out.matrix(4));
    EXPECT_EQ(std::memcmp(&in, &p, sizeof in), 0) << "inputs changed";
    for (std::size_t m = 0; m < 5; ++m) {
        EXPECT_TRUE(out.guarded[m].GuardsIntact()) << kNames[m];
        EXPECT_TRUE(out.guarded[m].AllWritten()) << kNames[m];
    }
    return out;
}

Pair Basic() {
    Pair p{};
    p.dircos[2] = 1;
    p.ga[0] = p.ga[1] = p.ga[2] = 2;
    p.gb[0] = p.gb[4] = p.gb[8] = 2;
    p.rvec[2] = 10;
    p.rdist = 10;
    return p;
}

// Bits of a 9 x 9 matrix against a list of non-zero elements; every other
// element must be exactly `rest` (sign of zero included).
struct Element {
    int i, j;
    double value;
};
void ExpectMatrix(const double* m, std::initializer_list<Element> nonzero, double rest,
                  const char* name) {
    bool listed[81] = {};
    for (const Element& e : nonzero) {
        listed[At(e.i, e.j)] = true;
        EXPECT_TRUE(SameBits(m[At(e.i, e.j)], e.value)) << name << "(" << e.i << "," << e.j << ")";
    }
    for (int j = 1; j <= 9; ++j)
        for (int i = 1; i <= 9; ++i)
            if (!listed[At(i, j)]) {
                EXPECT_TRUE(SameBits(m[At(i, j)], rest)) << name << "(" << i << "," << j << ")";
            }
}

TEST(Vantrel, ZeroFieldMatrix) {
    Pair p = Basic();
    p.D = 0.1;
    p.E = 0.01;
    const Outputs out = Call(p);
    const double third = 0.1 / 3.0, zero_state = -((0.1 + 0.1) / 3.0);
    ExpectMatrix(out.ZFSMATRIX(),
                 {{1, 1, third}, {2, 2, third}, {3, 3, third}, {7, 7, third}, {8, 8, third},
                  {9, 9, third}, {4, 4, zero_state}, {5, 5, zero_state}, {6, 6, zero_state},
                  {1, 7, 0.01}, {2, 8, 0.01}, {3, 9, 0.01}, {7, 1, 0.01}, {8, 2, 0.01}, {9, 3, 0.01}},
                 0.0, "ZFSMATRIX");
}

// Imaginary mirror elements are negated by flipping the sign bit, so an
// upper +0.0 gives -0.0 below and the upper -0.0 = -(s h_y) gives +0.0.
TEST(Vantrel, ZeemanAlongZ) {
    const Outputs out = Call(Basic());
    const double two_mu = kMu + kMu;
    ExpectMatrix(out.BREALA(),
                 {{1, 1, two_mu}, {2, 2, two_mu}, {3, 3, two_mu}, {7, 7, -two_mu}, {8, 8, -two_mu},
                  {9, 9, -two_mu}},
                 0.0, "BREALA");
    for (int j = 1; j <= 9; ++j)
        for (int i = 1; i <= 9; ++i) {
            const bool pair = j == i + 3 || i == j + 3;  // <m_A| |m_A - 1> and its mirror
            const double want = (i < j && pair) || (i > j && !pair) ? -0.0 : 0.0;
            EXPECT_TRUE(SameBits(out.BIMAGA()[At(i, j)], want)) << "BIMAGA(" << i << "," << j << ")";
        }
}

TEST(Vantrel, ZeemanAlongYHasNegatedMirror) {
    Pair p = Basic();
    p.dircos[1] = 1;
    p.dircos[2] = 0;
    const Outputs out = Call(p);
    const double up = -(kS * kMu);  // -(s h_y), h_y = ((mu 2) 1) 0.5 = mu
    ExpectMatrix(out.BREALA(), {{7, 7, -0.0}, {8, 8, -0.0}, {9, 9, -0.0}}, 0.0, "BREALA");
    for (int j = 1; j <= 9; ++j)
        for (int i = 1; i <= 9; ++i) {
            double want = i > j ? -0.0 : 0.0;
            if (j == i + 3)
                want = up;
            if (i == j + 3)
                want = -up;
            EXPECT_TRUE(SameBits(out.BIMAGA()[At(i, j)], want)) << "BIMAGA(" << i << "," << j << ")";
        }
}

TEST(Vantrel, DipolarAlongTheAxis) {
    const Outputs out = Call(Basic());
    const double mb = kMu * kBeta;
    const double a = (mb * -8.0) / 1000.0, b = (mb * 8.0) / 1000.0, c = (mb * 4.0) / 1000.0;
    for (int j = 1; j <= 9; ++j)
        for (int i = 1; i <= 9; ++i) {
            const double re = out.ZMREAL()[At(i, j)];
            const auto is = [&](int r, int s) { return (i == r && j == s) || (i == s && j == r); };
            if (is(1, 1) || is(9, 9))
                EXPECT_TRUE(SameBits(re, a)) << i << "," << j;
            else if (is(3, 3) || is(7, 7))
                EXPECT_TRUE(SameBits(re, b)) << i << "," << j;
            else if (is(2, 4) || is(3, 5) || is(5, 7) || is(6, 8))
                EXPECT_TRUE(SameBits(re, c)) << i << "," << j;
            else
                EXPECT_EQ(re, 0.0) << i << "," << j;
            EXPECT_EQ(out.ZMIMAG()[At(i, j)], 0.0) << i << "," << j;
        }
}

// Random inputs for the property tests, from a fixed seed.
class VantrelRandom : public ::testing::Test {
  protected:
    Random gen{4242};
};

// RDIST = 0 makes only the dipolar matrices non-finite.
TEST_F(VantrelRandom, ZeroDistance) {
    const Pair p = ninelevel::RandomPair(gen);
    Pair q = p;
    q.rdist = 0;
    const Outputs normal = Call(p), zero = Call(q);
    for (int k = 0; k < 81; ++k) {
        EXPECT_FALSE(std::isfinite(zero.ZMREAL()[k])) << k;
        EXPECT_FALSE(std::isfinite(zero.ZMIMAG()[k])) << k;
    }
    for (int m : {0, 1, 4})
        EXPECT_EQ(std::memcmp(zero.matrix(m), normal.matrix(m), 81 * sizeof(double)), 0) << kNames[m];
}

// RVEC enters quadratically: its sense changes no bit; and nothing of an
// earlier call reaches a later one.
TEST_F(VantrelRandom, RvecSignAndRepeatedCalls) {
    for (int trial = 0; trial < 10; ++trial) {
        const Pair p = ninelevel::RandomPair(gen);
        Pair q = p;
        for (double& x : q.rvec)
            x = -x;
        const Outputs first = Call(p);
        const Outputs negated = Call(q);
        (void)Call(ninelevel::RandomPair(gen));
        const Outputs again = Call(p);
        EXPECT_TRUE(first == negated);
        EXPECT_TRUE(first == again);
    }
}

// Every output is the full Hermitian matrix: the lower triangle of a real
// part is the upper one bit for bit, that of an imaginary part differs from
// the upper one in the sign bit alone; imaginary diagonals are zero.
TEST_F(VantrelRandom, OutputsAreFullHermitianMatrices) {
    for (int trial = 0; trial < 10; ++trial) {
        const Outputs out = Call(ninelevel::RandomPair(gen));
        for (int m = 0; m < 5; ++m) {
            const bool imaginary = m == 1 || m == 3;
            const double* a = out.matrix(m);
            for (int j = 1; j <= 9; ++j) {
                if (imaginary) {
                    EXPECT_EQ(a[At(j, j)], 0.0) << kNames[m] << " diagonal " << j;
                }
                for (int i = j + 1; i <= 9; ++i) {
                    const std::uint64_t sign = imaginary ? 1ULL << 63 : 0;
                    EXPECT_EQ(BitsOf(a[At(i, j)]), BitsOf(a[At(j, i)]) ^ sign)
                        << kNames[m] << "(" << i << "," << j << ")";
                }
            }
        }
        // Equal elements by the symmetry of the pattern, for any finite input
        for (int m : {2, 3}) {
            const double* a = out.matrix(m);
            EXPECT_TRUE(SameBits(a[At(2, 3)], a[At(1, 2)])) << kNames[m];
            EXPECT_TRUE(SameBits(a[At(7, 8)], -a[At(1, 2)])) << kNames[m];
            EXPECT_TRUE(SameBits(a[At(8, 9)], -a[At(1, 2)])) << kNames[m];
        }
        for (int k : {4, 5, 6})
            EXPECT_EQ(out.BREALA()[At(k, k)], 0.0);
        for (int k : {2, 4, 5, 6, 8})
            EXPECT_EQ(out.ZMREAL()[At(k, k)], 0.0);
    }
}

// The independent physics check: each term, and the host's sum at a field
// B0, equals the operator built from Kronecker products of spin-1 matrices
// with the point-dipole formula, to within the single-precision constants.
TEST_F(VantrelRandom, MatchesKroneckerProductOperators) {
    for (int trial = 0; trial < 25; ++trial) {
        const Pair p = ninelevel::RandomPair(gen);
        const Outputs out = Call(p);
        const ninelevel::Terms ref = ninelevel::Reference(p);
        const double B0 = 3000.0 + 10000.0 * (gen.uniform(-1.0, 1.0) + 1.0);

        struct Check {
            const char* name;
            const ninelevel::Op9& want;
            const double *re, *im;
        };
        const Check checks[] = {{"zero-field", ref.zfs, out.ZFSMATRIX(), nullptr},
                                {"Zeeman", ref.zeeman, out.BREALA(), out.BIMAGA()},
                                {"dipolar", ref.dipolar, out.ZMREAL(), out.ZMIMAG()}};
        for (const Check& c : checks) {
            double scale = 0;
            for (const auto& row : c.want)
                for (const auto& x : row)
                    scale = std::fmax(scale, std::abs(x));
            for (int i = 1; i <= 9; ++i)
                for (int j = 1; j <= 9; ++j) {
                    const ninelevel::cd got(c.re[At(i, j)], c.im ? c.im[At(i, j)] : 0.0);
                    EXPECT_LE(std::abs(got - c.want[i - 1][j - 1]), tol::flt0 * scale)
                        << c.name << " (" << i << "," << j << ") trial " << trial;
                }
        }

        const ninelevel::Op9 h = ninelevel::Axpy(B0, ref.zeeman, ninelevel::Axpy(1.0, ref.dipolar, ref.zfs));
        double scale = 0;
        for (const auto& row : h)
            for (const auto& x : row)
                scale = std::fmax(scale, std::abs(x));
        for (int i = 1; i <= 9; ++i)
            for (int j = 1; j <= 9; ++j) {
                const int k = At(i, j);
                const double re = (out.ZFSMATRIX()[k] + out.ZMREAL()[k]) + B0 * out.BREALA()[k];
                const double im = out.ZMIMAG()[k] + B0 * out.BIMAGA()[k];
                EXPECT_LE(std::abs(ninelevel::cd(re, im) - h[i - 1][j - 1]), tol::flt0 * scale)
                    << "H(" << i << "," << j << ") trial " << trial;
            }
    }
}

}  // namespace

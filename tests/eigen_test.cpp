// The solver routines one by one: the cases their results are pinned to,
// leading dimensions beyond the order, non-finite input, and bit identity
// with the plain routines.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "eigen.h"
#include "support/bits.h"
#include "support/eigen_reference.h"
#include "support/hermitian.h"
#include "support/lapack.h"
#include "support/random.h"
#include "support/tolerance.h"
#include "support/tolerance.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr double kMachep = DBL_EPSILON;

// What HTRIDI leaves: the reduced matrix and its transformation data.
struct Reduction {
    std::int32_t N;
    std::vector<double> AR, AI, D, E, E2, TAU;
    double tau(std::int32_t r, std::int32_t k) const { return TAU[static_cast<std::size_t>(2 * (k - 1) + (r - 1))]; }
    double e(std::int32_t i) const { return E[static_cast<std::size_t>(i - 1)]; }
};

Reduction Reduce(const Hermitian& a) {
    const std::size_t n = static_cast<std::size_t>(a.N);
    Reduction r{a.N, a.AR, a.AI, std::vector<double>(n, PoisonDouble()),
                std::vector<double>(n, PoisonDouble()), std::vector<double>(n, PoisonDouble()),
                std::vector<double>(2 * n, PoisonDouble())};
    eigen::HTRIDI(a.N, a.N, r.AR.data(), r.AI.data(), r.D.data(), r.E.data(), r.E2.data(), r.TAU.data());
    return r;
}

void ExpectSameBits(const std::vector<double>& got, const std::vector<double>& want, const char* name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(SameBits(got[i], want[i])) << name << "[" << i << "]";
}

std::vector<double> Identity(std::int32_t N, std::int32_t NM) {
    std::vector<double> z(static_cast<std::size_t>(NM) * static_cast<std::size_t>(N), 0.0);
    for (std::int32_t i = 1; i <= N; ++i)
        z[static_cast<std::size_t>((i - 1) * NM + (i - 1))] = 1.0;
    return z;
}

}  // namespace

TEST(Eigen, HtridiOrderOne) {
    Hermitian a = ZeroHermitian(1);
    a.ar(1, 1) = 3.25;
    const Reduction r = Reduce(a);
    EXPECT_TRUE(SameBits(r.tau(1, 1), 1.0));
    EXPECT_TRUE(SameBits(r.tau(2, 1), 0.0));
    EXPECT_TRUE(SameBits(r.D[0], 3.25));
    EXPECT_TRUE(SameBits(r.E[0], 0.0));
    EXPECT_TRUE(SameBits(r.E2[0], 0.0));
    EXPECT_TRUE(SameBits(r.AR[0], 3.25));
    EXPECT_TRUE(SameBits(r.AI[0], 0.0));
}

// A row that is zero left of the diagonal resets the phase of the row above
// it to (1, 0), whatever its own phase, and carries no reflection.
TEST(Eigen, HtridiZeroRowResetsPhaseAbove) {
    // Blocks {1, 2}, {3, 4, 5}, {6}: row 6 is zero left of the diagonal from
    // the start, row 3 still is when its step comes.
    Hermitian a = RandomHermitian(6, 21);
    auto block = [](std::int32_t i) { return i <= 2 ? 0 : i <= 5 ? 1 : 2; };
    for (std::int32_t j = 1; j <= 6; ++j)
        for (std::int32_t i = 1; i <= 6; ++i)
            if (block(i) != block(j))
                a.ar(i, j) = a.ai(i, j) = 0.0;
    const Reduction r = Reduce(a);
    for (std::int32_t row : {6, 3}) {
        SCOPED_TRACE("row " + std::to_string(row));
        EXPECT_TRUE(SameBits(r.e(row), 0.0));
        EXPECT_TRUE(SameBits(r.E2[static_cast<std::size_t>(row - 1)], 0.0));
        EXPECT_TRUE(SameBits(r.tau(1, row - 1), 1.0));
        EXPECT_TRUE(SameBits(r.tau(2, row - 1), 0.0));
        EXPECT_TRUE(SameBits(r.AI[a.at(row, row)], 0.0));
    }
}

// Element (N, N-1) zero while the rest of row N is not: f = 0, the phase of
// row N-1 is the negated phase of row N, and AR(N, N-1) = scale * sqrt(h).
TEST(Eigen, HtridiZeroNextToDiagonal) {
    Hermitian a = RandomHermitian(3, 22);
    a.ar(3, 1) = 2.0;
    a.ai(3, 1) = 0.0;
    a.ar(3, 2) = a.ai(3, 2) = 0.0;
    const Reduction r = Reduce(a);
    // scale = 2, the scaled row is (1, 0), h = 1: AR(3, 2) = 2 * sqrt(1).
    EXPECT_TRUE(SameBits(r.AR[a.at(3, 2)], 2.0));
    EXPECT_TRUE(SameBits(r.AI[a.at(3, 2)], 0.0));
    EXPECT_TRUE(SameBits(r.tau(1, 2), -1.0));
    EXPECT_TRUE(SameBits(r.tau(2, 2), -0.0));
    EXPECT_TRUE(SameBits(r.e(3), 2.0));
    EXPECT_TRUE(SameBits(r.AI[a.at(3, 3)], 2.0));  // scale * sqrt(h), h unchanged by f * g
}

TEST(Eigen, HtridiRealSymmetricKeepsImaginaryPartsZero) {
    Hermitian a = RandomHermitian(8, 23);
    std::fill(a.AI.begin(), a.AI.end(), 0.0);
    const Reduction r = Reduce(a);
    for (std::int32_t k = 1; k <= a.N; ++k) {
        EXPECT_EQ(r.tau(2, k), 0.0) << "TAU(2, " << k << ")";
        EXPECT_EQ(std::fabs(r.tau(1, k)), 1.0) << "TAU(1, " << k << ")";
        EXPECT_GE(r.e(k), 0.0);
        for (std::int32_t i = k + 1; i <= a.N; ++i)
            EXPECT_EQ(r.AI[a.at(i, k)], 0.0) << "AI(" << i << ", " << k << ")";
    }
    EXPECT_TRUE(SameBits(r.E[0], 0.0));
}

TEST(Eigen, HtribkWithoutColumnsTouchesNothing) {
    const Reduction r = Reduce(RandomHermitian(4, 24));
    for (std::int32_t M : {0, -1, -5}) {
        std::vector<double> zr(16, PoisonDouble()), zi(16, PoisonDouble());
        eigen::HTRIBK(4, 4, r.AR.data(), r.AI.data(), r.TAU.data(), M, zr.data(), zi.data());
        for (std::size_t i = 0; i < zr.size(); ++i) {
            EXPECT_EQ(BitsOf(zr[i]), BitsOf(PoisonDouble()));
            EXPECT_EQ(BitsOf(zi[i]), BitsOf(PoisonDouble()));
        }
    }
}

// With phase (1, 0) the imaginary part is the negated product ZR * 0.0.
TEST(Eigen, HtribkOrderOneSignsOfZero) {
    const double ar[1] = {5.0}, ai[1] = {0.0}, tau[2] = {1.0, 0.0};
    double zr[4] = {2.0, -3.0, 0.0, -0.0};
    double zi[4] = {PoisonDouble(), PoisonDouble(), PoisonDouble(), PoisonDouble()};
    eigen::HTRIBK(1, 1, ar, ai, tau, 4, zr, zi);
    const double want_zr[4] = {2.0, -3.0, 0.0, -0.0};
    const double want_zi[4] = {-0.0, 0.0, -0.0, 0.0};
    for (int j = 0; j < 4; ++j) {
        EXPECT_TRUE(SameBits(zr[j], want_zr[j])) << "ZR(1, " << j + 1 << ")";
        EXPECT_TRUE(SameBits(zi[j], want_zi[j])) << "ZI(1, " << j + 1 << ")";
    }
}

// Transforming M columns at once gives the bits of transforming each alone.
TEST(Eigen, HtribkColumnsAreIndependent) {
    const std::int32_t N = 11;
    const Reduction r = Reduce(RandomHermitian(N, 25));
    Random g(26);
    std::vector<double> zr(static_cast<std::size_t>(N * N));
    for (double& x : zr)
        x = g.uniform(-1.0, 1.0);
    std::vector<double> all_r = zr, all_i(zr.size());
    eigen::HTRIBK(N, N, r.AR.data(), r.AI.data(), r.TAU.data(), N, all_r.data(), all_i.data());
    for (std::int32_t j = 0; j < N; ++j) {
        std::vector<double> col_r(zr.begin() + j * N, zr.begin() + (j + 1) * N), col_i(static_cast<std::size_t>(N));
        eigen::HTRIBK(N, N, r.AR.data(), r.AI.data(), r.TAU.data(), 1, col_r.data(), col_i.data());
        for (std::int32_t k = 0; k < N; ++k) {
            ASSERT_TRUE(SameBits(all_r[static_cast<std::size_t>(j * N + k)], col_r[static_cast<std::size_t>(k)]));
            ASSERT_TRUE(SameBits(all_i[static_cast<std::size_t>(j * N + k)], col_i[static_cast<std::size_t>(k)]));
        }
    }
}

TEST(Eigen, Tql2OrderOneChangesNothing) {
    double d[1] = {-0.0}, e[1] = {PoisonDouble()}, z[1] = {7.0};
    std::int32_t IERR = 99;
    eigen::TQL2(kMachep, 1, 1, d, e, z, IERR);
    EXPECT_EQ(IERR, 0);
    EXPECT_TRUE(SameBits(d[0], -0.0));
    EXPECT_EQ(BitsOf(e[0]), BitsOf(PoisonDouble()));
    EXPECT_TRUE(SameBits(z[0], 7.0));
}

// Zero sub-diagonal: no iteration, each D(l) + 0.0, then the selection sort
// (lowest index among equals, exchanges, not stable).
struct SortCase {
    const char* name;
    std::vector<double> d, want;
    std::vector<int> unit_column;
};
// Test names show the case's name, not its bytes.
inline void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }

class EigenTql2Sort : public ::testing::TestWithParam<SortCase> {};

TEST_P(EigenTql2Sort, SortsAndPermutesColumns) {
    const SortCase& c = GetParam();
    const std::int32_t N = static_cast<std::int32_t>(c.d.size());
    std::vector<double> d = c.d, e(c.d.size(), 0.0), z = Identity(N, N);
    e[0] = PoisonDouble();  // E(1) is ignored
    std::int32_t IERR = 99;
    eigen::TQL2(kMachep, N, N, d.data(), e.data(), z.data(), IERR);
    EXPECT_EQ(IERR, 0);
    ExpectSameBits(d, c.want, "D");
    for (std::int32_t j = 0; j < N; ++j)
        for (std::int32_t i = 0; i < N; ++i)
            EXPECT_TRUE(SameBits(z[static_cast<std::size_t>(j * N + i)], i + 1 == c.unit_column[static_cast<std::size_t>(j)] ? 1.0 : 0.0))
                << "Z(" << i + 1 << ", " << j + 1 << ")";
}

INSTANTIATE_TEST_SUITE_P(Cases, EigenTql2Sort,
                         ::testing::Values(SortCase{"Pairs", {2, 1, 2, 1}, {1, 1, 2, 2}, {2, 4, 3, 1}},
                                           SortCase{"NegativeZero", {-0.0, 5, -2}, {-2, 0.0, 5}, {3, 1, 2}},
                                           SortCase{"Reversed", {3, 2, 1}, {1, 2, 3}, {3, 2, 1}}),
                         [](const auto& row) { return std::string(row.param.name); });

// 2 x 2: the roots of x^2 - (a + d) x + (a d - b^2), ascending.
TEST(Eigen, Tql2OrderTwoRoots) {
    const double cases[][3] = {{1, 3, 1}, {0, 0, 1}, {-2, 5, 1e-3}, {4, 4, 2}, {1e3, -1e3, 7}, {1, 1, 0.0}};
    for (const auto& c : cases) {
        const double a = c[0], dd = c[1], b = c[2];
        double d[2] = {a, dd}, e[2] = {PoisonDouble(), b}, z[4] = {1, 0, 0, 1};
        std::int32_t IERR = 99;
        eigen::TQL2(kMachep, 2, 2, d, e, z, IERR);
        EXPECT_EQ(IERR, 0);
        const double mean = (a + dd) / 2, radius = std::sqrt((a - dd) * (a - dd) / 4 + b * b);
        const double bound = tol::dbl0 * (std::fabs(mean) + radius);
        EXPECT_NEAR(d[0], mean - radius, bound) << a << " " << dd << " " << b;
        EXPECT_NEAR(d[1], mean + radius, bound) << a << " " << dd << " " << b;
    }
}

// MACHEP = 0 makes only exact zeros negligible: more iterations, the same
// eigenvalues to within rounding.
TEST(Eigen, Tql2MachepZeroOnlyIteratesLonger) {
    const std::int32_t N = 20;
    const Reduction r = Reduce(RandomHermitian(N, 27));
    std::vector<double> d = r.D, e = r.E, z = Identity(N, N);
    std::vector<double> d_eps = r.D, e_eps = r.E, z_eps = z;
    std::int32_t IERR = 99, IERR_eps = 99;
    eigen::TQL2(0.0, N, N, d.data(), e.data(), z.data(), IERR);
    eigen::TQL2(kMachep, N, N, d_eps.data(), e_eps.data(), z_eps.data(), IERR_eps);
    EXPECT_EQ(IERR, 0);
    EXPECT_EQ(IERR_eps, 0);
    for (std::size_t j = 0; j < d.size(); ++j)
        EXPECT_NEAR(d[j], d_eps[j], 2 * N * tol::dbl0 * (std::fabs(d_eps.front()) + std::fabs(d_eps.back())));
}

// With NaNs no sub-diagonal element tests negligible; the search must stop
// at E(N). E ends right before a page that may not be read.
TEST(Eigen, Tql2NaNSearchStopsAtOrderN) {
    const std::int32_t N = 5;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double* e = nullptr;
#if defined(__linux__)
    const long page = sysconf(_SC_PAGESIZE);
    void* map = mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* fence = static_cast<char*>(map) + page;
    ASSERT_EQ(mprotect(fence, static_cast<std::size_t>(page), PROT_NONE), 0);
    e = reinterpret_cast<double*>(fence) - N;
#else
    std::vector<double> e_store(N);
    e = e_store.data();
#endif
    for (const double* dn : {&nan, &kMachep}) {
        double d[N] = {1, *dn, 3, 4, 5};
        for (std::int32_t i = 0; i < N; ++i)
            e[i] = nan;
        std::vector<double> z = Identity(N, N);
        std::int32_t IERR = 99;
        eigen::TQL2(kMachep, N, N, d, e, z.data(), IERR);
        EXPECT_GE(IERR, 0);
        EXPECT_LE(IERR, N);
    }
#if defined(__linux__)
    munmap(map, static_cast<std::size_t>(2 * page));
#endif
}

TEST(Eigen, OrderBelowOneTouchesNothing) {
    for (std::int32_t N : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        std::int32_t IERR = 77;
        eigen::HTRIDI(1, N, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        eigen::TQL2(kMachep, 1, N, nullptr, nullptr, nullptr, IERR);
        eigen::HTRIBK(1, N, nullptr, nullptr, nullptr, 3, nullptr, nullptr);
        EXPECT_EQ(IERR, 77);
    }
}

// The chain with a leading dimension beyond the order: rows N+1..NM are
// never touched, and the results are those of the packed arrays.
TEST(Eigen, LeadingDimensionBeyondOrder) {
    for (std::int32_t N : {3, 7}) {
        const std::int32_t NM = N + 3;
        const Hermitian a = RandomHermitian(N, 28);
        std::vector<double> ar(static_cast<std::size_t>(NM * N), PoisonDouble()), ai = ar;
        for (std::int32_t j = 1; j <= N; ++j) {
            for (std::int32_t i = 1; i <= N; ++i) {
                ar[static_cast<std::size_t>((j - 1) * NM + (i - 1))] = a.ar(i, j);
                ai[static_cast<std::size_t>((j - 1) * NM + (i - 1))] = a.ai(i, j);
            }
        }
        const std::size_t n = static_cast<std::size_t>(N);
        std::vector<double> d(n), e(n), e2(n), tau(2 * n), zr = Identity(N, NM), zi(zr.size(), PoisonDouble());
        for (std::int32_t j = 1; j <= N; ++j)
            for (std::int32_t i = N + 1; i <= NM; ++i)
                zr[static_cast<std::size_t>((j - 1) * NM + (i - 1))] = PoisonDouble();
        std::int32_t IERR = 99;
        eigen::HTRIDI(NM, N, ar.data(), ai.data(), d.data(), e.data(), e2.data(), tau.data());
        eigen::TQL2(kMachep, NM, N, d.data(), e.data(), zr.data(), IERR);
        eigen::HTRIBK(NM, N, ar.data(), ai.data(), tau.data(), N, zr.data(), zi.data());

        Hermitian packed = a;
        std::vector<double> pd(n), pe(n), pe2(n), ptau(2 * n), pzr = Identity(N, N), pzi(pzr.size());
        eigen::HTRIDI(N, N, packed.AR.data(), packed.AI.data(), pd.data(), pe.data(), pe2.data(), ptau.data());
        eigen::TQL2(kMachep, N, N, pd.data(), pe.data(), pzr.data(), IERR);
        eigen::HTRIBK(N, N, packed.AR.data(), packed.AI.data(), ptau.data(), N, pzr.data(), pzi.data());

        ExpectSameBits(d, pd, "D");
        for (std::int32_t j = 1; j <= N; ++j) {
            for (std::int32_t i = 1; i <= NM; ++i) {
                const std::size_t at = static_cast<std::size_t>((j - 1) * NM + (i - 1));
                if (i > N) {
                    for (const std::vector<double>* v : {&ar, &ai, &zr, &zi})
                        ASSERT_EQ(BitsOf((*v)[at]), BitsOf(PoisonDouble())) << "row " << i;
                    continue;
                }
                ASSERT_TRUE(SameBits(ar[at], packed.ar(i, j)));
                ASSERT_TRUE(SameBits(ai[at], packed.ai(i, j)));
                ASSERT_TRUE(SameBits(zr[at], pzr[a.at(i, j)]));
                ASSERT_TRUE(SameBits(zi[at], pzi[a.at(i, j)]));
            }
        }
    }
}

// Each tuned routine against its plain form, every output array bit for bit,
// on random matrices with zero patterns, and on partial column counts; the
// transposed back-transformation against the plain one.
TEST(Eigen, MatchesPlainRoutinesBitForBit) {
    Random g(29);
    for (int trial = 0; trial < 300; ++trial) {
        const std::int32_t N = trial < 40 ? 1 + trial % 10 : 1 + static_cast<std::int32_t>(g.bits() % 70);
        Hermitian a = RandomHermitian(N, g.bits());
        if (trial % 3 == 1) {  // sparse: zero rows and zero elements next to the diagonal
            for (std::size_t i = 0; i < a.AR.size(); ++i) {
                if (g.bits() % 3 == 0)
                    a.AR[i] = a.AI[i] = 0.0;
            }
        }
        if (trial % 3 == 2)
            std::fill(a.AI.begin(), a.AI.end(), 0.0);
        for (std::int32_t i = 1; i <= N; ++i)
            a.ai(i, i) = 0.0;
        const std::size_t n = static_cast<std::size_t>(N);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", N = " + std::to_string(N));

        Hermitian b = a;
        std::vector<double> d(n), e(n), e2(n), tau(2 * n);
        std::vector<double> bd(n), be(n), be2(n), btau(2 * n);
        eigen::HTRIDI(N, N, a.AR.data(), a.AI.data(), d.data(), e.data(), e2.data(), tau.data());
        eigen_reference::HTRIDI(N, N, b.AR.data(), b.AI.data(), bd.data(), be.data(), be2.data(), btau.data());
        ExpectSameBits(a.AR, b.AR, "AR");
        ExpectSameBits(a.AI, b.AI, "AI");
        ExpectSameBits(d, bd, "D");
        ExpectSameBits(e, be, "E");
        ExpectSameBits(e2, be2, "E2");
        ExpectSameBits(tau, btau, "TAU");

        std::vector<double> z = Identity(N, N), bz = z;
        std::int32_t IERR = -1, bIERR = -1;
        const double MACHEP = trial % 7 == 0 ? 0.0 : kMachep;
        eigen::TQL2(MACHEP, N, N, d.data(), e.data(), z.data(), IERR);
        eigen_reference::TQL2(MACHEP, N, N, bd.data(), be.data(), bz.data(), bIERR);
        EXPECT_EQ(IERR, bIERR);
        ExpectSameBits(d, bd, "D");
        ExpectSameBits(z, bz, "Z");

        std::vector<double> tzr = z, tzi(z.size(), PoisonDouble()), work(2 * n * n + 2 * n);
        eigen::HTRIBK_TRANSPOSED(N, a.AR.data(), a.AI.data(), tau.data(), tzr.data(), tzi.data(),
                                 work.data());

        const std::int32_t M = trial % 4 == 0 ? static_cast<std::int32_t>(g.bits() % n) + 1 : N;
        std::vector<double> zi(z.size(), PoisonDouble()), bzi = zi;
        eigen::HTRIBK(N, N, a.AR.data(), a.AI.data(), tau.data(), M, z.data(), zi.data());
        eigen_reference::HTRIBK(N, N, b.AR.data(), b.AI.data(), btau.data(), M, bz.data(), bzi.data());
        ExpectSameBits(z, bz, "ZR");
        ExpectSameBits(zi, bzi, "ZI");
        if (M == N) {
            ExpectSameBits(tzr, bz, "ZR transposed");
            ExpectSameBits(tzi, bzi, "ZI transposed");
        }
        if (HasFatalFailure())
            return;
    }
}

// TQL2 against an independent solver, LAPACK's dstev, on tridiagonal
// matrices of the kinds that test a QL iteration: random, nearly diagonal
// (tiny off-diagonals split the matrix), graded over ten decades, and
// clustered (a repeated diagonal gives near-degenerate pairs). Eigenvalues
// agree to rounding of the matrix's norm; eigenvectors to rounding over the
// eigenvalue's gap (up to sign); both solvers' residuals are at rounding.
struct Tridiagonal {
    const char* name;
    std::int32_t N;
    double (*diagonal)(Random& g, std::int32_t i);
    double (*off)(Random& g, std::int32_t i);
};

const Tridiagonal kTridiagonal[] = {
    {"Random", 40, [](Random& g, std::int32_t) { return g.uniform(-1, 1); },
     [](Random& g, std::int32_t) { return g.uniform(-1, 1); }},
    {"NearlyDiagonal", 30, [](Random& g, std::int32_t) { return g.uniform(-1, 1); },
     [](Random& g, std::int32_t i) { return i % 5 == 0 ? 0.0 : 1e-9 * g.uniform(-1, 1); }},
    {"Graded", 20, [](Random&, std::int32_t i) { return std::pow(10.0, -0.5 * i); },
     [](Random&, std::int32_t i) { return std::pow(10.0, -0.5 * i - 0.25); }},
    {"Clustered", 33, [](Random& g, std::int32_t) { return 1.0 + 1e-6 * g.uniform(-1, 1); },
     [](Random& g, std::int32_t) { return g.uniform(-1, 1); }},
    {"OrderTwo", 2, [](Random& g, std::int32_t) { return g.uniform(-1, 1); },
     [](Random& g, std::int32_t) { return g.uniform(-1, 1); }},
    {"Wilkinson", 21, [](Random&, std::int32_t i) { return std::fabs(static_cast<double>(i - 11)); },
     [](Random&, std::int32_t) { return 1.0; }},  // pairs of eigenvalues within 1e-14 of each other
};

class EigenTql2Lapack : public ::testing::TestWithParam<Tridiagonal> {};

TEST_P(EigenTql2Lapack, AgreesWithAnIndependentSolver) {
    const Tridiagonal& c = GetParam();
    Random g(71);
    const std::int32_t N = c.N;
    const std::size_t n = static_cast<std::size_t>(N);
    std::vector<double> d(n), e(n, 0.0);  // E(1) unused: E(i) couples i - 1 and i
    for (std::int32_t i = 1; i <= N; ++i) {
        d[static_cast<std::size_t>(i - 1)] = c.diagonal(g, i);
        if (i > 1)
            e[static_cast<std::size_t>(i - 1)] = c.off(g, i);
    }
    double norm = 0.0;  // the largest row sum of |T|
    for (std::size_t i = 0; i < n; ++i)
        norm = std::max(norm, std::fabs(d[i]) + std::fabs(e[i]) + (i + 1 < n ? std::fabs(e[i + 1]) : 0.0));
    const auto residual = [&](const std::vector<double>& z, std::size_t j, double lambda) {
        double worst = 0.0;  // of T z_j - lambda z_j
        for (std::size_t i = 0; i < n; ++i) {
            double t = (d[i] - lambda) * z[j * n + i];
            if (i > 0)
                t += e[i] * z[j * n + i - 1];
            if (i + 1 < n)
                t += e[i + 1] * z[j * n + i + 1];
            worst = std::max(worst, std::fabs(t));
        }
        return worst;
    };

    std::vector<double> td = d, te = e, tz = Identity(N, N);
    std::int32_t IERR = -1;
    eigen::TQL2(kMachep, N, N, td.data(), te.data(), tz.data(), IERR);
    ASSERT_EQ(IERR, 0);
    std::vector<double> ld = d, le(e.begin() + 1, e.end()), lz(n * n), work(std::max<std::size_t>(1, 2 * n - 2));
    le.push_back(0.0);
    int info = -1;
    const int order = N;
    dstev_("V", &order, ld.data(), le.data(), lz.data(), &order, work.data(), &info, 1);
    ASSERT_EQ(info, 0);

    for (std::size_t j = 0; j < n; ++j) {
        SCOPED_TRACE("eigenvalue " + std::to_string(j + 1));
        EXPECT_NEAR(td[j], ld[j], tol::dbl3 * norm);
        EXPECT_LE(residual(tz, j, td[j]), tol::dbl3 * norm);
        EXPECT_LE(residual(lz, j, ld[j]), tol::dbl3 * norm);
        double gap = std::numeric_limits<double>::infinity(), dot = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            if (k != j)
                gap = std::min(gap, std::fabs(ld[k] - ld[j]));
            dot += tz[j * n + k] * lz[j * n + k];
        }
        if (gap > 1e-8 * norm) {  // a vector of a (near) multiple eigenvalue is any in its space
            EXPECT_LE(1.0 - std::fabs(dot), tol::dbl4 * norm / gap) << "gap " << gap;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EigenTql2Lapack, ::testing::ValuesIn(kTridiagonal),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The interleaved order-3 eigenvalues against HTRIDI and TQL2 one matrix at a
// time, over batches that put different cases side by side in the lanes:
// diagonal matrices (no QL step), dense ones (several steps, of different
// counts per lane), zero rows and zeros next to the diagonal, real symmetric
// ones, huge entries that overflow the scaling, subnormal ones, and NaN or
// infinite entries (TQL2 gives up after 30 steps); MACHEP = 0 iterates until
// E is exactly zero or gives up. D beyond the batch stays untouched, and the
// strict upper triangles are not read.
TEST(Eigen, InterleavedOrderThreeMatchesOneAtATime) {
    // Lower triangles, AR (1,1) (2,1) (3,1) (2,2) (3,2) (3,3) and AI (2,1)
    // (3,1) (3,2): overflow inside TQL2 (IERR = 1 and 2), and a row 2 whose
    // scale overflows, so that it reflects the 1 x 1 block above it.
    const double fixed[][9] = {
        {-1.7e308, 1.82, 1e300, -3.35, 1.46, 0.5, -1.7e308, -1.56, -4.14},
        {-1.7e308, -1.7e308, 0.56, -1.0, 2.89, 1.93, 0.36, 1e300, -2.96},
        {1.92, -1.87, 2.34, -1.7e308, 0.0, -1.7e308, -1.0, -1.7e308, 4.9e-324},
        {-1.7e308, 0.92, -0.22, 1.06, -1.7e308, -1.7e308, 1.0, -1.0, 1.01},
        {1.0, -1.7e308, 0.0, 2.0, 0.0, 3.0, -1.7e308, 0.0, 0.0},
    };
    std::mt19937_64 g(31);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double specials[] = {0.0, -0.0, 1e300, -1.7e308, 4.9e-324, 1e-310, inf, -inf, nan};
    int plain_steps_seen[2] = {0, 0};  // batches with and without an unconverged matrix
    for (int trial = 0; trial < 400; ++trial) {
        const std::int32_t COUNT = static_cast<std::int32_t>(g() % 13);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", COUNT = " + std::to_string(COUNT));
        std::vector<double> ar, ai;
        for (std::int32_t c = 0; c < COUNT; ++c) {
            Hermitian a = RandomHermitian(3, g());
            switch (g() % 10) {
            case 0:  // diagonal
                for (std::int32_t j = 1; j <= 3; ++j)
                    for (std::int32_t i = j + 1; i <= 3; ++i)
                        a.ar(i, j) = a.ai(i, j) = 0.0;
                break;
            case 1:  // zero elements anywhere in the lower triangle
                for (std::int32_t j = 1; j <= 3; ++j)
                    for (std::int32_t i = j; i <= 3; ++i)
                        if (g() % 2 == 0)
                            a.ar(i, j) = a.ai(i, j) = 0.0;
                break;
            case 2:  // real symmetric
                std::fill(a.AI.begin(), a.AI.end(), 0.0);
                break;
            case 3:
            case 4: {  // up to four special values
                const int n_special = 1 + static_cast<int>(g() % 4);
                for (int s = 0; s < n_special; ++s) {
                    const std::size_t at = static_cast<std::size_t>(g() % 9);
                    const double v = specials[g() % std::size(specials)];
                    if (g() % 2 == 0 || at % 4 == 0)
                        a.AR[at] = v;
                    else
                        a.AI[at] = v;
                }
                break;
            }
            case 5:  // a scale of its own, from subnormal to near overflow
                for (double& x : a.AR)
                    x = std::ldexp(x, static_cast<int>(g() % 2000) - 1040);
                break;
            case 6:  // nearly degenerate: the same diagonal, small couplings
                a.ar(2, 2) = a.ar(1, 1);
                a.ar(3, 3) = a.ar(1, 1);
                for (std::int32_t j = 1; j <= 3; ++j)
                    for (std::int32_t i = j + 1; i <= 3; ++i) {
                        a.ar(i, j) *= 1e-9;
                        a.ai(i, j) *= 1e-9;
                    }
                break;
            case 7: {  // a fixed case
                const double* const x = fixed[g() % std::size(fixed)];
                a = ZeroHermitian(3);
                a.ar(1, 1) = x[0], a.ar(2, 1) = x[1], a.ar(3, 1) = x[2];
                a.ar(2, 2) = x[3], a.ar(3, 2) = x[4], a.ar(3, 3) = x[5];
                a.ai(2, 1) = x[6], a.ai(3, 1) = x[7], a.ai(3, 2) = x[8];
                break;
            }
            default:  // dense
                break;
            }
            for (std::int32_t i = 1; i <= 3; ++i)
                a.ai(i, i) = 0.0;
            ar.insert(ar.end(), a.AR.begin(), a.AR.end());
            ai.insert(ai.end(), a.AI.begin(), a.AI.end());
        }
        const double MACHEP = trial % 5 == 0 ? 0.0 : trial % 5 == 1 ? 0x1p-24 : kMachep;

        const std::size_t n = static_cast<std::size_t>(COUNT);
        std::vector<double> want(3 * n + 3, PoisonDouble()), got = want;
        bool any_unconverged = false;
        for (std::size_t c = 0; c < n; ++c) {
            std::vector<double> AR(ar.begin() + static_cast<std::ptrdiff_t>(9 * c),
                                   ar.begin() + static_cast<std::ptrdiff_t>(9 * c + 9));
            std::vector<double> AI(ai.begin() + static_cast<std::ptrdiff_t>(9 * c),
                                   ai.begin() + static_cast<std::ptrdiff_t>(9 * c + 9));
            std::vector<double> E(3), E2(3), TAU(6), Z = Identity(3, 3);
            std::int32_t IERR = -1;
            eigen::HTRIDI(3, 3, AR.data(), AI.data(), &want[3 * c], E.data(), E2.data(), TAU.data());
            eigen::TQL2(MACHEP, 3, 3, &want[3 * c], E.data(), Z.data(), IERR);
            any_unconverged = any_unconverged || IERR != 0;
        }
        ++plain_steps_seen[any_unconverged ? 1 : 0];
        // Only the lower triangles are read: NaNs above them change nothing.
        for (std::size_t c = 0; c < n; ++c)
            for (std::size_t e : {3u, 6u, 7u})
                ar[9 * c + e] = ai[9 * c + e] = std::numeric_limits<double>::quiet_NaN();
        const std::vector<double> ar0 = ar, ai0 = ai;
        eigen::HTRIDI_TQL2_INTERLEAVED(MACHEP, COUNT, ar.data(), ai.data(), got.data());
        ExpectSameBits(got, want, "D");
        ExpectSameBits(ar, ar0, "AR");
        ExpectSameBits(ai, ai0, "AI");
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(plain_steps_seen[0], 0);
    EXPECT_GT(plain_steps_seen[1], 0);
}

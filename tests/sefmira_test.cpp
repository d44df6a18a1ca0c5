// dllsefmira: pinned results, properties on random Hermitian matrices, a table
// of special matrices, guard zones, and bit identity with the plain routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "support/bits.h"
#include "support/guarded.h"
#include "support/eigen_reference.h"
#include "support/eigenpairs.h"
#include "support/hermitian.h"
#include "support/lapack.h"
#include "tripletsim/exports.h"

// Checks the Hermitian eigenvalue export dllsefmira against answers that are known exactly or
// computed another way. Solve runs the export on copies of a matrix and returns the five arrays as
// a Solution; SolveReference builds the same Solution from the plain routines, and LAPACK supplies
// a second set of eigenvalues. The Expect helpers then compare by bit pattern where the result is
// fixed exactly, and within a rounding bound against LAPACK. The allocation tests at the end share
// two globals with the replaced operator new[]: a test sets them just before a call and lifts the
// size limit right after it, before checking results.
static_assert(std::is_same_v<decltype(&dllsefmira), dllsefmira_fn>);

namespace {

// The same MACHEP has to reach the export and the plain TQL2, since it decides when an
// off-diagonal element counts as zero; a different value could change the iterations and so the
// last bits.
constexpr double kMachep = DBL_EPSILON;

// The square arrays are column-major. AR and AI start as copies of the input and end as whatever
// the reduction leaves there, so they are results to compare as well.
struct Solution {
    std::vector<double> EIGVAL, VECRE, VECIM, AR, AI;
};

// Expects a.N of at least 1: a negative order would turn into a huge size here, which is why the
// test of orders below one calls the export directly. The outputs start as poison, so an element
// the export leaves unwritten shows up in the later comparisons.
Solution Solve(std::int32_t IVEC, const Hermitian& a, double MACHEP = kMachep) {
    const std::size_t n = static_cast<std::size_t>(a.N);
    Solution s{std::vector<double>(n, PoisonDouble()), std::vector<double>(n * n, PoisonDouble()),
               std::vector<double>(n * n, PoisonDouble()), a.AR, a.AI};
    dllsefmira(IVEC, a.N, MACHEP, s.AR.data(), s.AI.data(), s.EIGVAL.data(), s.VECRE.data(),
               s.VECIM.data());
    return s;
}

// The export's chain written with the plain routines.
Solution SolveReference(std::int32_t IVEC, const Hermitian& a, double MACHEP = kMachep) {
    const std::int32_t N = a.N;
    const std::size_t n = static_cast<std::size_t>(N);
    // Zeros instead of poison: VECRE is completed to the identity below, and VECIM has to stay
    // +0.0 when the back-transformation is skipped.
    Solution s{std::vector<double>(n), std::vector<double>(n * n, 0.0),
               std::vector<double>(n * n, 0.0), a.AR, a.AI};
    // TAU holds two values per row, the real and imaginary part of a phase factor, hence 2 * n.
    std::vector<double> E(n), E2(n), TAU(2 * n);
    // TQL2 multiplies its rotations into the matrix it is given, so starting from the identity
    // yields the eigenvectors of the tridiagonal matrix T itself.
    for (std::int32_t i = 1; i <= N; ++i)
        s.VECRE[a.at(i, i)] = 1.0;
    // Reduces the matrix to a real tridiagonal T, with its diagonal in EIGVAL and its off-diagonal
    // in E. The reflections stay in AR, AI and TAU, which must not change before HTRIBK reads
    // them.
    eigen_reference::HTRIDI(N, N, s.AR.data(), s.AI.data(), s.EIGVAL.data(), E.data(), E2.data(),
                            TAU.data());
    std::int32_t IERR = 0;
    // Overwrites the diagonal in EIGVAL with the eigenvalues in ascending order and permutes the
    // columns of VECRE to match.
    eigen_reference::TQL2(MACHEP, N, N, s.EIGVAL.data(), E.data(), s.VECRE.data(), IERR);
    // Only the exact value 1 asks for eigenvectors of the input matrix; 0, 2 and -1 alike leave
    // those of T.
    if (IVEC == 1)
        eigen_reference::HTRIBK(N, N, s.AR.data(), s.AI.data(), TAU.data(), N, s.VECRE.data(),
                                s.VECIM.data());
    return s;
}

// Comparing bits tells -0.0 from 0.0 and lets identical NaNs match. The size check comes first
// because the loop indexes both vectors. A failed ASSERT leaves only this function, so a caller
// that wants to stop has to ask HasFatalFailure itself.
void ExpectSameBits(const std::vector<double>& got, const std::vector<double>& want,
                    const char* name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(SameBits(got[i], want[i])) << name << "[" << i << "]";
}

void ExpectSameSolution(const Solution& got, const Solution& want) {
    ExpectSameBits(got.EIGVAL, want.EIGVAL, "EIGVAL");
    ExpectSameBits(got.VECRE, want.VECRE, "VECRE");
    ExpectSameBits(got.VECIM, want.VECIM, "VECIM");
    ExpectSameBits(got.AR, want.AR, "AR");
    ExpectSameBits(got.AI, want.AI, "AI");
}

// Eigenvalues from LAPACK, reading the lower triangle as dllsefmira does.
std::vector<double> LapackEigenvalues(const Hermitian& a) {
    const int n = a.N;
    // zheev overwrites its matrix, so it works on this copy.
    std::vector<Complex> m(a.AR.size());
    for (std::size_t i = 0; i < m.size(); ++i)
        m[i] = {a.AR[i], a.AI[i]};
    std::vector<double> w(static_cast<std::size_t>(n)), rwork(static_cast<std::size_t>(3 * n));
    // Above the 2 * n - 1 that zheev needs at least, as 3 * n is above the 3 * n - 2 for rwork.
    const int lwork = 4 * n;
    std::vector<Complex> work(static_cast<std::size_t>(lwork));
    int info = 0;
    // "N" asks for eigenvalues only and "L" selects the lower triangle. The two trailing ones are
    // the hidden Fortran lengths of these strings.
    zheev_("N", "L", &n, m.data(), &n, w.data(), work.data(), &lwork, rwork.data(), &info, 1, 1);
    EXPECT_EQ(info, 0);
    return w;
}

// Eigenpair properties, and eigenvalues within rounding of LAPACK's.
void ExpectSolves(const Hermitian& a, const Solution& s) {
    ExpectEigenpairs(a, s.EIGVAL, s.VECRE, s.VECIM);
    const std::vector<double> w = LapackEigenvalues(a);
    // The bound grows with the order and the size of the entries. For the zero matrix it is 0, so
    // the eigenvalues must then equal LAPACK's exactly.
    const double bound = kRoundingFactor * a.N * DBL_EPSILON * FrobeniusNorm(a);
    // Pairing by index works because both sides come in ascending order.
    for (std::size_t j = 0; j < w.size(); ++j)
        EXPECT_LE(std::fabs(s.EIGVAL[j] - w[j]), bound) << "EIGVAL(" << j + 1 << ")";
}

// The last component of every eigenvector is real: VECRE(N, j) is row N of
// the eigenvectors of T, VECIM(N, j) a zero of the opposite sign.
void ExpectRealLastRow(const Solution& with_vectors, const Solution& of_t, std::int32_t N) {
    for (std::int32_t j = 1; j <= N; ++j) {
        // Column-major position of (N, j): (j - 1) * N + N - 1. For N = 3 and j = 2 this is 5.
        const std::size_t at = static_cast<std::size_t>(j) * static_cast<std::size_t>(N) - 1;
        EXPECT_TRUE(SameBits(with_vectors.VECRE[at], of_t.VECRE[at])) << "VECRE(N, " << j << ")";
        // The back-transformation forms the imaginary part as the negated product of the real part
        // and 0.0: 0.5 gives -0.0, and -0.5 gives +0.0.
        const double zero = std::signbit(of_t.VECRE[at]) ? 0.0 : -0.0;
        EXPECT_TRUE(SameBits(with_vectors.VECIM[at], zero)) << "VECIM(N, " << j << ")";
    }
}

Hermitian Diagonal(std::initializer_list<double> d) {
    Hermitian a = ZeroHermitian(static_cast<std::int32_t>(d.size()));
    std::int32_t i = 1;
    for (double x : d) {
        a.ar(i, i) = x;
        ++i;
    }
    return a;
}

}  // namespace

TEST(Sefmira, OrderOneIsPinned) {
    Hermitian a = ZeroHermitian(1);
    a.ar(1, 1) = -2.5;
    for (std::int32_t IVEC : {0, 1, 2}) {
        const Solution s = Solve(IVEC, a);
        EXPECT_TRUE(SameBits(s.EIGVAL[0], -2.5));
        EXPECT_TRUE(SameBits(s.VECRE[0], 1.0));
        // HTRIBK negates the product 1.0 * 0.0; without it the zero of the start stays.
        EXPECT_TRUE(SameBits(s.VECIM[0], IVEC == 1 ? -0.0 : 0.0)) << "IVEC " << IVEC;
        EXPECT_TRUE(SameBits(s.AR[0], -2.5));
        EXPECT_TRUE(SameBits(s.AI[0], 0.0));
    }
}

// Diagonal input: no reflection, no rotation, only the sort. The sort takes
// the lowest index among equal values, and D(l) + 0.0 turns -0.0 into +0.0.
struct DiagonalCase {
    const char* name;
    Hermitian a;
    // Ascending, and compared by bits, so the sign of a zero matters.
    std::vector<double> eigval;
    std::vector<std::int32_t> unit_column;  // VECRE(:, j) is unit vector unit_column[j]
};
// Test names show the case's name, not its bytes.
inline void PrintTo(const DiagonalCase& c, std::ostream* os) { *os << c.name; }

class SefmiraDiagonal : public ::testing::TestWithParam<DiagonalCase> {};

TEST_P(SefmiraDiagonal, SortsAndPermutes) {
    const DiagonalCase& c = GetParam();
    const std::int32_t N = c.a.N;
    for (std::int32_t IVEC : {0, 1, 2}) {
        const Solution s = Solve(IVEC, c.a);
        ExpectSameBits(s.EIGVAL, c.eigval, "EIGVAL");
        for (std::int32_t j = 1; j <= N; ++j) {
            for (std::int32_t i = 1; i <= N; ++i) {
                const double one = i == c.unit_column[static_cast<std::size_t>(j - 1)] ? 1.0 : 0.0;
                EXPECT_TRUE(SameBits(s.VECRE[c.a.at(i, j)], one)) << "VECRE(" << i << ", " << j << ")";
                // With IVEC 1 each entry is a negated product of 0.0 or 1.0 with 0.0, hence -0.0
                // throughout.
                EXPECT_TRUE(SameBits(s.VECIM[c.a.at(i, j)], IVEC == 1 ? -0.0 : 0.0))
                    << "VECIM(" << i << ", " << j << ") IVEC " << IVEC;
            }
        }
    }
}

// Permuted, traced: from 2 1 2 1 the first swap brings up column 2 and gives 1 2 2 1 with columns
// 2 1 3 4; the second swaps positions 2 and 4 and gives 1 1 2 2 with columns 2 4 3 1. Equal values
// therefore need not keep their input order.
INSTANTIATE_TEST_SUITE_P(
    Cases, SefmiraDiagonal,
    ::testing::Values(DiagonalCase{"Permuted", Diagonal({2, 1, 2, 1}), {1, 1, 2, 2}, {2, 4, 3, 1}},
                      DiagonalCase{"NegativeZero", Diagonal({-0.0, 3, -1}), {-1, 0.0, 3}, {3, 1, 2}},
                      DiagonalCase{"Sorted", Diagonal({-1, 0, 7}), {-1, 0, 7}, {1, 2, 3}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Sefmira, RealSymmetricGivesRealEigenvectors) {
    Hermitian a = RandomHermitian(7, 17);
    std::fill(a.AI.begin(), a.AI.end(), 0.0);
    const Solution s = Solve(1, a);
    ExpectSolves(a, s);
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so a zero of either sign passes here.
    for (std::size_t i = 0; i < s.VECIM.size(); ++i)
        EXPECT_EQ(s.VECIM[i], 0.0) << "VECIM[" << i << "]";
}

// Properties on random matrices of every order the host plausibly uses and
// beyond the stack work arrays; IVEC variants against each other.
class SefmiraRandom : public RandomHermitianTest {};

TEST_P(SefmiraRandom, SolvesAndKeepsContract) {
    const std::int32_t N = A.N;
    const Solution s = Solve(1, A);
    ExpectSolves(A, s);

    // IVEC other than 1: eigenvalues unchanged, eigenvectors of T, VECIM +0.0.
    const Solution t = Solve(0, A);
    ExpectSameBits(t.EIGVAL, s.EIGVAL, "EIGVAL");
    for (double x : t.VECIM)
        ASSERT_TRUE(SameBits(x, 0.0));
    // 2 and -1 must behave exactly like 0, down to what is left in AR and AI.
    ExpectSameSolution(Solve(2, A), t);
    ExpectSameSolution(Solve(-1, A), t);
    ExpectRealLastRow(s, t, N);

    // The diagonal of AR comes back bit for bit.
    for (std::int32_t i = 1; i <= N; ++i)
        EXPECT_TRUE(SameBits(s.AR[A.at(i, i)], A.ar(i, i))) << "AR(" << i << ", " << i << ")";

    // The strict upper triangles are neither read nor written.
    Hermitian lower = A;
    // Plants values above the diagonal that would spoil the results if they were read, and that
    // would be missed afterwards if they were overwritten.
    for (std::int32_t j = 2; j <= N; ++j) {
        for (std::int32_t i = 1; i < j; ++i) {
            lower.ar(i, j) = PoisonDouble();
            lower.ai(i, j) = -1e300;
        }
    }
    Solution g = Solve(1, lower);
    ExpectSameBits(g.EIGVAL, s.EIGVAL, "EIGVAL");
    ExpectSameBits(g.VECRE, s.VECRE, "VECRE");
    ExpectSameBits(g.VECIM, s.VECIM, "VECIM");
    for (std::int32_t j = 1; j <= N; ++j) {
        for (std::int32_t i = 1; i <= N; ++i) {
            // Above the diagonal the planted value must still be there; on and below it the array
            // must match the run on the full matrix.
            const double want_ar = i < j ? lower.ar(i, j) : s.AR[A.at(i, j)];
            const double want_ai = i < j ? lower.ai(i, j) : s.AI[A.at(i, j)];
            ASSERT_EQ(BitsOf(g.AR[A.at(i, j)]), BitsOf(want_ar)) << "AR(" << i << ", " << j << ")";
            ASSERT_EQ(BitsOf(g.AI[A.at(i, j)]), BitsOf(want_ai)) << "AI(" << i << ", " << j << ")";
        }
    }
}

// Range leaves out its end, so the orders are 1 to 64. Larger ones are covered by the bit-for-bit
// test.
INSTANTIATE_TEST_SUITE_P(Orders, SefmiraRandom, ::testing::Range<std::int32_t>(1, 65));

// Matrices that take the special branches of the reduction, or have
// repeated eigenvalues.
struct SpecialCase {
    const char* name;
    // A function, so the matrix is built when the test runs and not when the table is set up.
    std::function<Hermitian()> make;
};
// Test names show the case's name, not its bytes.
inline void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.name; }

Hermitian AllOnes(std::int32_t N) {  // eigenvalues 0 (N - 1 times) and N
    Hermitian a = ZeroHermitian(N);
    std::fill(a.AR.begin(), a.AR.end(), 1.0);
    return a;
}

Hermitian ComplexRankOne(std::int32_t N) {  // v v^H with v(k) = i^k, exact entries
    const Complex unit[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    Hermitian a = ZeroHermitian(N);
    for (std::int32_t j = 1; j <= N; ++j) {
        for (std::int32_t i = 1; i <= N; ++i) {
            // For i = 2, j = 1 this is -1 times the conjugate of i, which is i; for i = 1, j = 2
            // it is -i, the conjugate, as a Hermitian matrix needs.
            const Complex x = unit[i % 4] * std::conj(unit[j % 4]);
            a.ar(i, j) = x.real();
            a.ai(i, j) = i == j ? 0.0 : x.imag();
        }
    }
    return a;
}

// Clears the mirrored elements too, so the matrix stays Hermitian. With row equal to N the last
// row is cut off from the others, and the reduction, which begins there, finds nothing to
// eliminate.
Hermitian ZeroLeftOfDiagonal(std::int32_t N, std::int32_t row, std::uint64_t seed) {
    Hermitian a = RandomHermitian(N, seed);
    for (std::int32_t k = 1; k < row; ++k) {
        a.ar(row, k) = a.ai(row, k) = 0.0;
        a.ar(k, row) = a.ai(k, row) = 0.0;
    }
    return a;
}

// The rest of row N keeps its random values, so a reflection is still needed, but its phase cannot
// come from dividing by the size of element (N, N-1). This takes N of at least 3; at 2 the matrix
// would simply be diagonal.
Hermitian ZeroNextToDiagonal(std::int32_t N, std::uint64_t seed) {  // element (N, N-1) zero
    Hermitian a = RandomHermitian(N, seed);
    a.ar(N, N - 1) = a.ai(N, N - 1) = 0.0;
    a.ar(N - 1, N) = a.ai(N - 1, N) = 0.0;
    return a;
}

Hermitian RepeatedBlock(std::int32_t half, std::uint64_t seed) {  // B (+) B: every eigenvalue twice
    const Hermitian b = RandomHermitian(half, seed);
    Hermitian a = ZeroHermitian(2 * half);
    for (std::int32_t j = 1; j <= half; ++j) {
        for (std::int32_t i = 1; i <= half; ++i) {
            // One assignment fills both diagonal blocks; the blocks that would couple them stay
            // zero.
            a.ar(i, j) = a.ar(i + half, j + half) = b.ar(i, j);
            a.ai(i, j) = a.ai(i + half, j + half) = b.ai(i, j);
        }
    }
    return a;
}

Hermitian Tridiagonal(std::int32_t N, std::uint64_t seed) {
    Hermitian a = RandomHermitian(N, seed);
    for (std::int32_t j = 1; j <= N; ++j) {
        for (std::int32_t i = 1; i <= N; ++i) {
            // Keeps the elements with i and j at most 1 apart. Those beside the diagonal are still
            // complex, while T has to be real.
            if (i > j + 1 || j > i + 1)
                a.ar(i, j) = a.ai(i, j) = 0.0;
        }
    }
    return a;
}

// RepeatedBlockLarge has order 2 * 35 = 70, above the 64 up to which the library must manage
// without allocating.
const SpecialCase kSpecial[] = {
    {"Zero", [] { return ZeroHermitian(5); }},
    {"AllOnes", [] { return AllOnes(6); }},
    {"ComplexRankOne", [] { return ComplexRankOne(7); }},
    {"Identity", [] { return Diagonal({1, 1, 1, 1}); }},
    {"RepeatedBlock", [] { return RepeatedBlock(4, 3); }},
    {"RepeatedBlockLarge", [] { return RepeatedBlock(35, 4); }},
    {"LastRowZeroLeftOfDiagonal", [] { return ZeroLeftOfDiagonal(6, 6, 5); }},
    {"MiddleRowZeroLeftOfDiagonal", [] { return ZeroLeftOfDiagonal(7, 4, 6); }},
    {"SecondRowZeroLeftOfDiagonal", [] { return ZeroLeftOfDiagonal(5, 2, 7); }},
    {"ZeroNextToDiagonal", [] { return ZeroNextToDiagonal(6, 8); }},
    {"Tridiagonal", [] { return Tridiagonal(8, 10); }},
};

class SefmiraSpecial : public ::testing::TestWithParam<SpecialCase> {};

TEST_P(SefmiraSpecial, Solves) {
    const Hermitian a = GetParam().make();
    const Solution s = Solve(1, a);
    ExpectSolves(a, s);
    ExpectRealLastRow(s, Solve(0, a), a.N);
    ExpectSameSolution(s, SolveReference(1, a));
}

// The names become part of the test names, so gtest requires them to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SefmiraSpecial, ::testing::ValuesIn(kSpecial),
                         [](const auto& row) { return std::string(row.param.name); });

// The tuned library against the plain routines, bit for bit in every array,
// over orders on both sides of the stack limit and both IVEC paths.
TEST(Sefmira, MatchesPlainRoutinesBitForBit) {
    for (std::int32_t N = 1; N <= 72; ++N) {
        for (std::uint64_t seed = 0; seed < 4; ++seed) {
            // Gives each pair its own seed, since N stays below 1000: seed 3 with N = 72 uses
            // 3072.
            const Hermitian a = RandomHermitian(N, 1000 * seed + static_cast<std::uint64_t>(N));
            const std::int32_t IVEC = seed % 2 == 0 ? 1 : 0;
            SCOPED_TRACE("N = " + std::to_string(N) + ", seed " + std::to_string(seed));
            ExpectSameSolution(Solve(IVEC, a), SolveReference(IVEC, a));
            // The ASSERT inside the helper ends only the helper. Without this check one difference
            // would be reported again for order after order.
            if (HasFatalFailure())
                return;
        }
    }
    for (std::int32_t N : {100, 129}) {
        const Hermitian a = RandomHermitian(N, 77);
        ExpectSameSolution(Solve(1, a), SolveReference(1, a));
    }
}

TEST(Sefmira, WritesEveryOutputAndNothingOutside) {
    // 64 and 65 lie on either side of the step from stack to allocated work arrays.
    for (std::int32_t N : {1, 2, 9, 64, 65, 90}) {
        for (std::int32_t IVEC : {0, 1}) {
            SCOPED_TRACE("N = " + std::to_string(N) + ", IVEC " + std::to_string(IVEC));
            Hermitian a = RandomHermitian(N, 99);
            for (std::int32_t j = 2; j <= N; ++j)  // poison marks the untouched upper triangle
                for (std::int32_t i = 1; i < j; ++i)
                    a.ar(i, j) = a.ai(i, j) = PoisonDouble();
            const std::size_t n = static_cast<std::size_t>(N);
            Guarded<double> AR(a.AR), AI(a.AI), EIGVAL(n), VECRE(n * n), VECIM(n * n);
            dllsefmira(IVEC, N, kMachep, AR.data(), AI.data(), EIGVAL.data(), VECRE.data(),
                       VECIM.data());
            for (Guarded<double>* g : {&AR, &AI, &EIGVAL, &VECRE, &VECIM})
                EXPECT_TRUE(g->GuardsIntact());
            EXPECT_TRUE(EIGVAL.AllWritten());
            EXPECT_TRUE(VECRE.AllWritten());
            EXPECT_TRUE(VECIM.AllWritten());
            for (std::int32_t j = 1; j <= N; ++j) {
                for (std::int32_t i = 1; i <= N; ++i) {
                    const bool upper = i < j;
                    // Checks both directions at once: an element above the diagonal must still be
                    // poison, and one on or below it must not be.
                    EXPECT_EQ(BitsOf(AR.at(a.at(i, j))) == BitsOf(PoisonDouble()), upper)
                        << "AR(" << i << ", " << j << ")";
                    EXPECT_EQ(BitsOf(AI.at(a.at(i, j))) == BitsOf(PoisonDouble()), upper)
                        << "AI(" << i << ", " << j << ")";
                }
            }
        }
    }
}

TEST(Sefmira, OrderBelowOneTouchesNothing) {
    // The smallest int32 would overflow if it were negated or squared, so the order has to be
    // rejected before any size is computed from it.
    for (std::int32_t N : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        Guarded<double> AR(4), AI(4), EIGVAL(4), VECRE(4), VECIM(4);
        dllsefmira(1, N, kMachep, AR.data(), AI.data(), EIGVAL.data(), VECRE.data(), VECIM.data());
        for (Guarded<double>* g : {&AR, &AI, &EIGVAL, &VECRE, &VECIM}) {
            EXPECT_TRUE(g->GuardsIntact());
            EXPECT_TRUE(g->Untouched()) << "N = " << N;
        }
        // There is nothing to compare here: the call only has to return, which it can do only if
        // it leaves the null pointers alone.
        dllsefmira(1, N, kMachep, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

// The test binary replaces the array forms of operator new, so it can count
// the library's allocations and make them fail. A Windows DLL carries its
// own allocator, which this cannot reach.
#ifndef _WIN32
namespace {
// Both forms of new[] raise it. The vectors in Solve and SolveReference use the scalar operator
// new and do not count.
int g_array_allocations = 0;
// Only the nothrow form obeys this limit. It must go back to the maximum after the call under
// test, or later nothrow requests would fail as well.
std::size_t g_fail_from_bytes = std::numeric_limits<std::size_t>::max();  // 0: fail every one
}  // namespace

// Zero bytes become one because malloc(0) may return null, which would look like a failure.
void* operator new[](std::size_t size) {
    ++g_array_allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Counts before it looks at the limit, so a refused request is counted too. Refusal is a null
// return, as the nothrow form must not throw.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    ++g_array_allocations;
    return size >= g_fail_from_bytes ? nullptr : std::malloc(size ? size : 1);
}
// Memory from the replaced new[] comes from malloc, so each array form of delete has to hand it to
// free.
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

TEST(Sefmira, SmallOrdersAllocateNothing) {
    for (std::int32_t N : {1, 3, 9, 32, 64}) {
        const Hermitian a = RandomHermitian(N, 5);
        g_array_allocations = 0;
        // Refusing every request means a stray allocation would show in the results as well as in
        // the count.
        g_fail_from_bytes = 0;
        const Solution s = Solve(1, a);  // allocates only outside the call
        g_fail_from_bytes = std::numeric_limits<std::size_t>::max();
        EXPECT_EQ(g_array_allocations, 0) << "N = " << N;
        ExpectSameSolution(s, SolveReference(1, a));
    }
}

TEST(Sefmira, FailedAllocationGivesNaNResults) {
    for (std::int32_t IVEC : {0, 1}) {
        // The smallest order above 64, so the work arrays have to be allocated.
        const std::int32_t N = 65;
        const Hermitian a = RandomHermitian(N, 6);
        const std::size_t n = static_cast<std::size_t>(N);
        // Built before the limit is set, so that the refusal can hit only requests made during the
        // call.
        Guarded<double> AR(a.AR), AI(a.AI), EIGVAL(n), VECRE(n * n), VECIM(n * n);
        g_fail_from_bytes = 0;
        dllsefmira(IVEC, N, kMachep, AR.data(), AI.data(), EIGVAL.data(), VECRE.data(), VECIM.data());
        g_fail_from_bytes = std::numeric_limits<std::size_t>::max();
        for (Guarded<double>* g : {&EIGVAL, &VECRE, &VECIM}) {
            EXPECT_TRUE(g->GuardsIntact());
            for (std::size_t i = 0; i < g->size(); ++i) {
                ASSERT_TRUE(std::isnan(g->at(i)));
                // This mask is bit 51, the top fraction bit of a double, which marks a NaN as
                // quiet.
                ASSERT_NE(BitsOf(g->at(i)) & 0x0008000000000000u, 0u) << "quiet NaN";
                ASSERT_NE(BitsOf(g->at(i)), BitsOf(PoisonDouble())) << "written";
            }
        }
        // The input must come back unchanged, so the failure has to be noticed before the
        // reduction starts to overwrite it.
        ExpectSameBits(std::vector<double>(AR.data(), AR.data() + n * n), a.AR, "AR");
        ExpectSameBits(std::vector<double>(AI.data(), AI.data() + n * n), a.AI, "AI");
    }
}
// Large orders ask for extra room for a faster back-transformation; when
// only the plain work arrays can be had, the results are the same.
TEST(Sefmira, RefusedExtraRoomGivesSameResults) {
    const std::int32_t N = 70;
    const Hermitian a = RandomHermitian(N, 7);
    g_array_allocations = 0;
    // The plain work arrays E, E2 and TAU come to 4 * N doubles. For N = 70 that is 2240 bytes,
    // which still passes; the limit is 2248, so a request even one double larger is refused.
    g_fail_from_bytes = (4 * static_cast<std::size_t>(N) + 1) * sizeof(double);
    const Solution s = Solve(1, a);
    g_fail_from_bytes = std::numeric_limits<std::size_t>::max();
    // Refused requests are included in this count.
    EXPECT_EQ(g_array_allocations, 2);
    ExpectSameSolution(s, SolveReference(1, a));
}
#endif

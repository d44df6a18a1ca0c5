// The nine-level chain as a host runs it: dllvantrel once per orientation,
// the sum for a field B0, dllsefmira, dllmorquist; checked against LAPACK's
// zheev on the operator built from Kronecker products of spin-1 matrices.
#include <tripletsim/exports.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "support/ninelevel.h"
#include "support/lapack.h"
#include "support/tolerance.h"

namespace {

using ninelevel::cd;
using ninelevel::Pair;

constexpr int At(int i, int j) { return (j - 1) * 9 + (i - 1); }

// Eigenvalues (ascending) and eigenvectors, column j for level j.
struct Levels {
    double eigval[9];
    double vecre[81], vecim[81];
};

// zheev on a Hermitian matrix given by its upper triangle.
Levels Diagonalise(cd (&a)[81]) {
    const int n = 9, lwork = 64;
    cd work[64];
    double rwork[3 * 9];
    int info = 0;
    Levels lv;
    zheev_("V", "U", &n, a, &n, lv.eigval, work, &lwork, rwork, &info, 1, 1);
    EXPECT_EQ(info, 0);
    for (int k = 0; k < 81; ++k) {
        lv.vecre[k] = a[k].real();
        lv.vecim[k] = a[k].imag();
    }
    return lv;
}

// What the host does for one field value; `host_sum` receives the matrix
// handed to dllsefmira.
Levels RunChain(const Pair& p, double B0, cd (&host_sum)[81]) {
    double breala[81], bimaga[81], zmreal[81], zmimag[81], zfsmatrix[81];
    dllvantrel(p.dircos, p.D, p.E, p.ga, p.gb, p.rvec, p.rdist, breala, bimaga, zmreal, zmimag,
               zfsmatrix);
    double ar[81], ai[81];
    for (int k = 0; k < 81; ++k) {
        ar[k] = (zfsmatrix[k] + zmreal[k]) + B0 * breala[k];
        ai[k] = zmimag[k] + B0 * bimaga[k];
        host_sum[k] = cd(ar[k], ai[k]);
    }
    Levels lv;
    dllsefmira(1, 9, 0x1p-52, ar, ai, lv.eigval, lv.vecre, lv.vecim);
    return lv;
}

// The Hamiltonian built from Kronecker products, diagonalised independently.
Levels Reference(const Pair& p, double B0) {
    const ninelevel::Terms t = ninelevel::Reference(p);
    const ninelevel::Op9 h = ninelevel::Axpy(B0, t.zeeman, ninelevel::Axpy(1.0, t.dipolar, t.zfs));
    cd a[81];
    for (int i = 1; i <= 9; ++i)
        for (int j = 1; j <= 9; ++j)
            a[At(i, j)] = h[i - 1][j - 1];
    return Diagonalise(a);
}

struct Intensity {
    double perp, parl;
};

// |n . v|^2 and (|v|^2 - |n . v|^2) / 2 with v_k = g_k <level1| S_A,k |level2>.
Intensity ReferenceIntensity(const Levels& lv, int level1, int level2, const Pair& p) {
    static const ninelevel::Operators op;
    cd v[3] = {};
    for (int k = 0; k < 3; ++k) {
        for (int i = 1; i <= 9; ++i)
            for (int j = 1; j <= 9; ++j) {
                const cd c(lv.vecre[At(i, level1)], lv.vecim[At(i, level1)]);
                const cd d(lv.vecre[At(j, level2)], lv.vecim[At(j, level2)]);
                v[k] += std::conj(c) * op.A[k][i - 1][j - 1] * d;
            }
        v[k] *= p.ga[k];
    }
    const cd nv = p.dircos[0] * v[0] + p.dircos[1] * v[1] + p.dircos[2] * v[2];
    const double vv = std::norm(v[0]) + std::norm(v[1]) + std::norm(v[2]);
    return {(vv - std::norm(nv)) / 2, std::norm(nv)};
}

Intensity ChainIntensity(const Levels& lv, int level1, int level2, const Pair& p) {
    double out[2];
    dllmorquist(level1, level2, p.dircos, p.ga, lv.vecre, lv.vecim, out);
    return {out[0], out[1]};
}

// Levels grouped by energy: degenerate eigenvectors are fixed only up to a
// unitary mix, so intensities are compared as sums over groups.
std::vector<std::vector<int>> Groups(const double (&eigval)[9]) {
    std::vector<std::vector<int>> groups{{1}};
    for (int k = 2; k <= 9; ++k) {
        if (eigval[k - 1] - eigval[k - 2] > 1e-9)
            groups.emplace_back();
        groups.back().push_back(k);
    }
    return groups;
}

template <class F>
Intensity GroupSum(const std::vector<int>& g1, const std::vector<int>& g2, F intensity) {
    Intensity sum{0, 0};
    for (int a : g1)
        for (int b : g2) {
            const Intensity x = intensity(a, b);
            sum.perp += x.perp;
            sum.parl += x.parl;
        }
    return sum;
}

// The eigenvalues agree with zheev's of the matrix the host formed, and to
// within the single-precision constants with those of the Kronecker-product
// operator. Every transition's intensities (summed over degenerate levels)
// agree with those of the operator's own eigenvectors. Returns the chain's
// group sums, [group1][group2].
std::vector<std::vector<Intensity>> CheckChain(const Pair& p, double B0) {
    cd host_sum[81];
    const Levels chain = RunChain(p, B0, host_sum);
    const Levels same = Diagonalise(host_sum);
    const Levels ref = Reference(p, B0);
    double norm = 0;
    for (double e : ref.eigval)
        norm = std::fmax(norm, std::fabs(e));
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(chain.eigval[k], same.eigval[k], tol::dbl1 * (norm + 1)) << "level " << k + 1;
        EXPECT_NEAR(chain.eigval[k], ref.eigval[k], tol::flt0 * (norm + 1)) << "level " << k + 1;
    }

    const auto groups = Groups(ref.eigval);
    std::vector<std::vector<Intensity>> sums(groups.size(), std::vector<Intensity>(groups.size()));
    for (std::size_t g1 = 0; g1 < groups.size(); ++g1)
        for (std::size_t g2 = 0; g2 < groups.size(); ++g2) {
            const Intensity got = GroupSum(groups[g1], groups[g2], [&](int a, int b) {
                return ChainIntensity(chain, a, b, p);
            });
            const Intensity want = GroupSum(groups[g1], groups[g2], [&](int a, int b) {
                return ReferenceIntensity(ref, a, b, p);
            });
            EXPECT_NEAR(got.perp, want.perp, tol::flt2) << "groups " << g1 + 1 << ", " << g2 + 1;
            EXPECT_NEAR(got.parl, want.parl, tol::flt2) << "groups " << g1 + 1 << ", " << g2 + 1;
            sums[g1][g2] = got;
        }
    return sums;
}

// Spin A alone at a field along (1, 1, 0) / sqrt(2): a y component with an
// x component. A solver that saw the complex conjugate of H would quantise
// the triplet along (1, -1, 0) and give the allowed transitions a
// parallel-mode intensity of about 2 instead of about 1e-4.
TEST(NineLevelChain, TripletAloneAtFieldInXYPlane) {
    Pair p{};
    const double c = 1.0 / std::sqrt(2.0);
    p.dircos[0] = c;
    p.dircos[1] = c;
    p.D = 0.05;
    p.E = 0.01;
    p.ga[0] = p.ga[1] = p.ga[2] = 2;
    p.rvec[2] = 1000;
    p.rdist = 1000;
    const auto sums = CheckChain(p, 12000);
    ASSERT_EQ(sums.size(), 3u);  // three triplet levels, each with the three states of spin B
    for (auto [g1, g2] : {std::pair{0, 1}, std::pair{1, 2}}) {
        // Three degenerate pairs of states per transition carry it.
        EXPECT_LT(sums[g1][g2].parl, 3 * 1e-3) << g1 + 1 << " -> " << g2 + 1;
        EXPECT_GT(sums[g1][g2].perp, 3 * 1.0) << g1 + 1 << " -> " << g2 + 1;
    }
}

// Coupled pairs with random geometry, g-tensors and field directions.
TEST(NineLevelChain, RandomPairsAgreeWithIndependentDiagonalisation) {
    Random gen(777);
    for (int trial = 0; trial < 12; ++trial) {
        const Pair p = ninelevel::RandomPair(gen);
        const double B0 = 7000.0 + 6000.0 * gen.uniform(-1.0, 1.0);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ", B0 " << B0);
        CheckChain(p, B0);
    }
}

}  // namespace

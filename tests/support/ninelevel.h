// Reference physics of the nine-level system for tests: spin A (a triplet)
// and spin B (a spin-1), the operators built as Kronecker products of spin-1
// matrices in the order +1, 0, -1, spin A the slow index. Independent of the
// libraries: exact sqrt(2), the decimal constants, std::complex<double>.
#pragma once
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>

#include "support/random.h"

namespace ninelevel {

using cd = std::complex<double>;
using Spin1 = std::array<std::array<cd, 3>, 3>;
// Element (i, j), 1-based, of a 9 x 9 operator: op[i - 1][j - 1].
using Op9 = std::array<std::array<cd, 9>, 9>;

constexpr double kBohr = 4.668909e-5;       // Bohr magneton, cm^-1 per gauss
constexpr double kBohrField = 9274.01;      // Bohr magneton over one cubic angstrom, gauss

// One pair of spins at one field direction, in spin A's frame.
struct Pair {
    double dircos[3];
    double D, E;     // cm^-1
    double ga[3];    // principal g-values of spin A
    double gb[9];    // spin B's g-tensor, column-major 3 x 3
    double rvec[3];  // angstrom
    double rdist;    // angstrom
};

// S_x, S_y, S_z of a spin 1.
inline std::array<Spin1, 3> SpinOne() {
    const double h = 1.0 / std::sqrt(2.0);
    const cd i(0, 1);
    Spin1 sx{}, sy{}, sz{};
    sx[0][1] = sx[1][0] = sx[1][2] = sx[2][1] = h;
    sy[0][1] = sy[1][2] = -i * h;
    sy[1][0] = sy[2][1] = i * h;
    sz[0][0] = 1;
    sz[2][2] = -1;
    return {sx, sy, sz};
}

inline Spin1 Unit3() {
    Spin1 u{};
    for (int k = 0; k < 3; ++k)
        u[k][k] = 1;
    return u;
}

// (a (x) b)(3 (p - 1) + q, 3 (r - 1) + s) = a(p, r) b(q, s)
inline Op9 Kron(const Spin1& a, const Spin1& b) {
    Op9 m{};
    for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q)
            for (int r = 0; r < 3; ++r)
                for (int s = 0; s < 3; ++s)
                    m[3 * p + q][3 * r + s] = a[p][r] * b[q][s];
    return m;
}

inline Op9 Mul(const Op9& a, const Op9& b) {
    Op9 m{};
    for (int i = 0; i < 9; ++i)
        for (int k = 0; k < 9; ++k)
            for (int j = 0; j < 9; ++j)
                m[i][j] += a[i][k] * b[k][j];
    return m;
}

inline Op9 Axpy(cd alpha, const Op9& x, const Op9& y) {  // alpha x + y
    Op9 m = y;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            m[i][j] += alpha * x[i][j];
    return m;
}

// Spin A's and spin B's operators in the product basis.
struct Operators {
    Op9 A[3], B[3];
    Operators() {
        const auto s = SpinOne();
        for (int k = 0; k < 3; ++k) {
            A[k] = Kron(s[k], Unit3());
            B[k] = Kron(Unit3(), s[k]);
        }
    }
};

struct Terms {
    Op9 zfs;     // D (S_z^2 - 2/3) + E (S_x^2 - S_y^2) of spin A, cm^-1
    Op9 zeeman;  // mu sum_k g_k n_k S_A,k, cm^-1 per gauss
    Op9 dipolar; // mu beta [(m_A . m_B) / r^3 - 3 (m_A . q)(m_B . q) / r^5], cm^-1
};

inline Terms Reference(const Pair& p) {
    const Operators op;
    Terms t{};
    Op9 unit{};
    for (int k = 0; k < 9; ++k)
        unit[k][k] = 1;
    t.zfs = Axpy(p.D, Mul(op.A[2], op.A[2]), Axpy(-2.0 * p.D / 3.0, unit, Op9{}));
    t.zfs = Axpy(p.E, Axpy(-1.0, Mul(op.A[1], op.A[1]), Mul(op.A[0], op.A[0])), t.zfs);
    for (int k = 0; k < 3; ++k)
        t.zeeman = Axpy(kBohr * p.ga[k] * p.dircos[k], op.A[k], t.zeeman);

    // Magnetic moments in Bohr magnetons: m_A,k = g_k S_A,k, m_B,k = sum_l GB(k, l) S_B,l
    Op9 ma[3]{}, mb[3]{};
    for (int k = 0; k < 3; ++k) {
        ma[k] = Axpy(p.ga[k], op.A[k], Op9{});
        for (int l = 0; l < 3; ++l)
            mb[k] = Axpy(p.gb[l * 3 + k], op.B[l], mb[k]);
    }
    Op9 ma_q{}, mb_q{}, dot{};
    for (int k = 0; k < 3; ++k) {
        ma_q = Axpy(p.rvec[k], ma[k], ma_q);
        mb_q = Axpy(p.rvec[k], mb[k], mb_q);
        dot = Axpy(1.0, Mul(ma[k], mb[k]), dot);
    }
    const double r = p.rdist;
    t.dipolar = Axpy(kBohr * kBohrField / (r * r * r), dot, Op9{});
    t.dipolar = Axpy(-3.0 * kBohr * kBohrField / (r * r * r * r * r), Mul(ma_q, mb_q), t.dipolar);
    return t;
}

// A random pair with spins 2.5 to 7 angstrom apart and a field direction
// with three non-zero components.
inline Pair RandomPair(Random& gen) {
    Pair p{};
    const std::array<double, 3> n = gen.direction();
    for (int k = 0; k < 3; ++k)
        p.dircos[k] = n[static_cast<std::size_t>(k)];
    p.D = 0.2 * gen.uniform(-1.0, 1.0);
    p.E = 0.05 * gen.uniform(-1.0, 1.0);
    for (double& g : p.ga)
        g = 2.0 + 0.05 * gen.uniform(-1.0, 1.0);
    for (int k = 0; k < 9; ++k)
        p.gb[k] = (k % 4 == 0 ? 2.0 : 0.0) + 0.3 * gen.uniform(-1.0, 1.0);
    double r2 = 0;
    for (double& q : p.rvec) {
        q = 4.0 * gen.uniform(-1.0, 1.0);
        r2 += q * q;
    }
    const double scale = (4.75 + 2.25 * gen.uniform(-1.0, 1.0)) / std::sqrt(r2);
    for (double& q : p.rvec)
        q *= scale;
    p.rdist = std::sqrt(p.rvec[0] * p.rvec[0] + p.rvec[1] * p.rvec[1] + p.rvec[2] * p.rvec[2]);
    return p;
}

}  // namespace ninelevel

// The engine's triplet physics (levels, exact fields, resonance details,
// populations, photoselection, strain) against an independent model: the
// Hamiltonian built from spin matrices in the basis |+1>, |0>, |-1>,
// diagonalised by LAPACK's zheev, with roots found by bisection and
// derivatives by Richardson-extrapolated finite differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <new>
#include <stdexcept>
#include <ostream>
#include <cstddef>
#include <string>
#include <vector>

#include "support/linked_exports.h"
#include "inputs.h"
#include "levels.h"
#include "parallel.h"
#include "powder.h"
#include "rotation.h"
#include "physics_text.h"
#include "photoselection.h"
#include "polarisation.h"
#include "strain.h"
#include "support/lapack.h"
#include "support/tolerance.h"

namespace {

using cplx = std::complex<double>;
using engine::Constants;
using engine::Direction;
using engine::Triplet;

// Tolerances, tightest first.
// From the ladder of support/tolerance.h, scaled to the quantities compared.
constexpr double kTolEnergy = tol::dbl2;         // cm^-1, two diagonalisations of energies below 1 cm^-1
// The factor 1e4 turns a relative tolerance into gauss at the top of the field range, so it is an
// absolute bound at any field.
constexpr double kTolField = tol::dbl6 * 1e4;    // gauss, exact fields (up to 10^4 G) of two models
constexpr double kTolDerivative = tol::flt1;     // relative, Hellmann-Feynman against differences
constexpr double kTolFloat = tol::flt2;          // relative, double against quorlane's float

// One table of entry points shared by the tests and handed to each engine call that takes one. The
// Threads test deliberately passes an empty table instead.
const engine::Exports kExports = linked_exports();
const Constants& kC = engine::kLibraryConstants;

// ---- The independent model ------------------------------------------------

struct Mat3 {
    // The zero initialiser is needed: the matrix product accumulates into a fresh Mat3 with +=,
    // and Spin sets just its non-zero elements.
    cplx a[3][3] = {};  // a[row][column]
};

Mat3 operator+(const Mat3& p, const Mat3& q) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.a[i][j] = p.a[i][j] + q.a[i][j];
    return r;
}
Mat3 operator*(cplx s, const Mat3& p) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.a[i][j] = s * p.a[i][j];
    return r;
}
Mat3 operator*(const Mat3& p, const Mat3& q) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r.a[i][j] += p.a[i][k] * q.a[k][j];
    return r;
}

// Spin-1 matrices in |+1>, |0>, |-1>.
struct Spin {
    Mat3 x, y, z, one;
    Spin() {
        const double r = 1.0 / std::sqrt(2.0);
        const cplx i(0.0, 1.0);
        x.a[0][1] = x.a[1][0] = x.a[1][2] = x.a[2][1] = r;
        // The imaginary elements change sign across the diagonal, which keeps Sy Hermitian. With a
        // wrong sign the solver would not complain, because it reads one triangle of H only.
        y.a[0][1] = -i * r;
        y.a[1][0] = i * r;
        y.a[1][2] = -i * r;
        y.a[2][1] = i * r;
        z.a[0][0] = 1.0;
        z.a[2][2] = -1.0;
        for (int k = 0; k < 3; ++k)
            one.a[k][k] = 1.0;
    }
};
const Spin kS;

// The energies w come back from zheev in ascending order, so level l, counted from 1 as in the
// engine's calls, is index l - 1 here.
struct Eigen3 {
    double w[3];
    cplx v[3][3];  // v[k] = eigenvector k in |+1>, |0>, |-1>
};

// Spin Hamiltonian in cm^-1 for a field of B gauss along the unit vector n, with g, D and E
// sharing the same principal axes. The constants are a parameter because the CODATA tests must use
// the same set on both sides of a comparison.
Mat3 hamiltonian(const Triplet& t, const Direction& n, double B, const Constants& c) {
    const double mu = c.bohr_cm1_per_gauss * B;
    const Mat3 zeeman = cplx(mu * t.g.x * n.x) * kS.x + cplx(mu * t.g.y * n.y) * kS.y +
                        cplx(mu * t.g.z * n.z) * kS.z;
    // Sz^2 - 2/3 has zero trace, as has Sx^2 - Sy^2, so the three energies sum to zero at any
    // field. The tests compare absolute energies with the engine's, so dropping the -2/3 would
    // shift all levels by 2D/3 and fail them, although the gaps would be unchanged.
    const Mat3 zfs = cplx(t.D) * (kS.z * kS.z + cplx(-2.0 / 3.0) * kS.one) +
                     cplx(t.E) * (kS.x * kS.x + cplx(-1.0) * (kS.y * kS.y));
    return zeeman + zfs;
}

// Diagonalises H from scratch at one field. Nothing is carried from one call to the next, so
// levels are labelled purely by energy order and may exchange character as B changes.
Eigen3 solve(const Triplet& t, const Direction& n, double B, const Constants& c = kC) {
    const Mat3 h = hamiltonian(t, n, B, c);
    cplx a[9];
    // LAPACK expects Fortran column-major storage, so element (i, j) goes to a[j * 3 + i]. Filling
    // it row by row would hand over the transpose, which for a Hermitian matrix is the complex
    // conjugate: the energies would survive but the eigenvectors would be conjugated.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            a[j * 3 + i] = h.a[i][j];
    // For order 3 zheev needs at least 2 * 3 - 1 = 5 complex work elements and 3 * 3 - 2 = 7 real
    // ones, so the sizes 16 and 9 are enough.
    const int order = 3, lwork = 16;
    cplx work[16];
    double rwork[9];
    int info = 0;
    Eigen3 e;
    // "V" asks for eigenvectors, which overwrite a, and "L" makes zheev read the lower triangle.
    // The two trailing ones are the hidden lengths that Fortran passes for the character
    // arguments.
    zheev_("V", "L", &order, a, &order, e.w, work, &lwork, rwork, &info, 1, 1);
    // ASSERT_EQ would not compile in a function that returns a value, so a failed diagonalisation
    // is recorded and the caller goes on with whatever e holds.
    EXPECT_EQ(info, 0);
    // Column k of a is eigenvector k; it is stored as row k of v so that e.v[k] can be passed on
    // as a plain array of three components.
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i)
            e.v[k][i] = a[k * 3 + i];
    return e;
}

double mismatch(const Triplet& t, const Direction& n, double hnu, int l1, int l2, double B,
                const Constants& c = kC) {
    // The sign is kept, since the root search relies on it: negative means that the gap from l1 to
    // l2 is smaller than the photon energy, positive that it is larger. The levels count from 1,
    // with l1 below l2.
    const Eigen3 e = solve(t, n, B, c);
    return e.w[l2 - 1] - e.w[l1 - 1] - hnu;
}

// All roots in [lo, hi]: sign changes on a fine grid, then bisection.
std::vector<double> reference_roots(const Triplet& t, const Direction& n, double hnu, int l1,
                                    int l2, double lo, double hi, const Constants& c = kC) {
    std::vector<double> roots;
    // Two roots inside one grid interval leave no sign change and are missed. The spacing is (hi -
    // lo) / 4000, for example 1.25 G for a window of 5000 G, so a caller that expects close pairs
    // should narrow the window.
    const int pieces = 4000;
    double a = lo, fa = mismatch(t, n, hnu, l1, l2, a, c);
    for (int k = 1; k <= pieces; ++k) {
        const double b = lo + (hi - lo) * k / pieces;
        const double fb = mismatch(t, n, hnu, l1, l2, b, c);
        // Zero counts as not negative, so a crossing that falls exactly on a grid point is seen in
        // one of the two intervals next to it and not in both.
        if ((fa < 0.0) != (fb < 0.0)) {
            double x = a, y = b, fx = fa;
            // The width limit is relative to the field. From 1.25 G at 3000 G it takes about 29
            // halvings to reach 3e-9 G; the cap of 200 ends the loop when the root is so close to
            // zero field that the relative limit can hardly be met.
            for (int it = 0; it < 200 && y - x > 1e-12 * y; ++it) {
                const double m = 0.5 * (x + y);
                const double fm = mismatch(t, n, hnu, l1, l2, m, c);
                // Keeps the half whose ends differ in sign. The lower end x has the same sign
                // throughout, so fx is needed for its sign alone.
                if ((fm < 0.0) == (fx < 0.0)) {
                    x = m;
                    fx = fm;
                } else
                    y = m;
            }
            roots.push_back(0.5 * (x + y));
        }
        // The upper end becomes the next lower end, which saves a second diagonalisation at each
        // grid point.
        a = b;
        fa = fb;
    }
    return roots;
}

// Richardson-extrapolated central difference of f at x with step h.
template <class F>
double derivative(F f, double x, double h) {
    const auto central = [&](double s) { return (f(x + s) - f(x - s)) / (2.0 * s); };
    // The error of a central difference starts with a term in h^2, and this combination cancels
    // it. For f = x^3 at x = 1 with h = 1 the differences are 4 at h and 3.25 at h / 2, and (4 *
    // 3.25 - 4) / 3 gives the exact slope 3.
    return (4.0 * central(h / 2.0) - central(h)) / 3.0;
}

// Zero-field states in |+1>, |0>, |-1>: the null vectors of Sx, Sy, Sz.
const cplx kT[3][3] = {
    {-1.0 / std::sqrt(2.0), 0.0, 1.0 / std::sqrt(2.0)},
    {cplx(0.0, 1.0 / std::sqrt(2.0)), 0.0, cplx(0.0, 1.0 / std::sqrt(2.0))},
    {0.0, 1.0, 0.0},
};

// The squared magnitude does not depend on the phase of either vector. That matters because an
// eigenvector's phase is arbitrary and differs between LAPACK and the engine.
double overlap_squared(const cplx a[3], const cplx b[3]) {
    cplx s = 0.0;
    for (int i = 0; i < 3; ++i)
        s += std::conj(a[i]) * b[i];
    // std::norm of a complex number is already the squared magnitude, so no further square is
    // taken.
    return std::norm(s);
}

cplx element(const cplx bra[3], const Mat3& op, const cplx ket[3]) {
    cplx s = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s += std::conj(bra[i]) * op.a[i][j] * ket[j];
    return s;
}

// perp and parl from v_k = g_k <lo|S_k|hi>.
void reference_intensities(const Triplet& t, const Direction& n, const Eigen3& e, int lo, int hi,
                           double& perp, double& parl) {
    // For a microwave field along the unit vector e the intensity goes as |e.v|^2. Along n this is
    // parl; averaged over all e normal to n it is half of what remains of |v|^2, which is perp.
    // For v = (1, i, 0) and n along z, parl is 0 and perp is (1 + 1) / 2 = 1.
    const cplx* a = e.v[lo - 1];
    const cplx* b = e.v[hi - 1];
    const cplx v[3] = {t.g.x * element(a, kS.x, b), t.g.y * element(a, kS.y, b),
                       t.g.z * element(a, kS.z, b)};
    // The projection is summed as complex amplitudes before squaring; adding the squared
    // components separately would lose the interference between them.
    const cplx nv = n.x * v[0] + n.y * v[1] + n.z * v[2];
    parl = std::norm(nv);
    perp = (std::norm(v[0]) + std::norm(v[1]) + std::norm(v[2]) - parl) / 2.0;
}

// ---- Systems and directions -------------------------------------------------

struct System {
    const char* name;
    Triplet triplet;
    double freq;        // MHz
    double bmax;        // gauss, the window 0..bmax
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in place of the
// raw bytes of the struct.
void PrintTo(const System& c, std::ostream* os) { *os << c.name; }

// Tests refer to entries 0 and 2 by index, so new systems belong at the end. RhombicLimitQ has E =
// D / 3, which puts its zero-field levels at -0.06, 0 and 0.06 cm^-1, equally spaced. No system
// here has two equal zero-field energies, so its states at B = 0 are well defined.
const System kSystems[] = {
    {"NaphthaleneX", {{2.003, 2.003, 2.003}, 0.1003, 0.0137}, 9500.0, 5000.0},
    {"NegativeDX", {{2.0023, 2.0023, 2.0023}, -0.1003, -0.0137}, 9500.0, 5000.0},
    {"RhombicLimitQ", {{2.010, 2.004, 1.998}, 0.09, 0.03}, 34000.0, 15000.0},
    {"AnisotropicGQ", {{1.95, 2.10, 2.03}, -0.25, 0.04}, 34000.0, 16000.0},
};

// Angles in degrees, theta from z and phi from x towards y. The result has unit length by
// construction, which the Hamiltonian and the intensity formulas assume.
Direction polar(double theta_deg, double phi_deg) {
    const double t = theta_deg * M_PI / 180.0, p = phi_deg * M_PI / 180.0;
    return {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
}

// A field along a principal axis mixes just two of the zero-field states and leaves the third
// pure; the two oblique directions mix all three.
const Direction kDirections[] = {
    {0.0, 0.0, 1.0}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, polar(50.0, 20.0), polar(73.0, 61.0)};
// Level pairs as (lower, upper), counted from 1. The order matters: canonical_pattern takes the
// first two rows as the neighbouring levels, and the field factor test lists its expected values
// in this order.
const int kPairs[3][2] = {{1, 2}, {2, 3}, {1, 3}};

// Photon energy in cm^-1 with the library constants. It goes together with kC in the engine calls;
// the tests with CODATA constants work out their own value, because mixing the two sets would
// shift the fields.
double hnu_of(const System& s) { return kC.cm1_per_mhz * s.freq; }
double gbar_of(const Triplet& t) { return (t.g.x + t.g.y + t.g.z) / 3.0; }

class LevelsPerSystem : public ::testing::TestWithParam<System> {};

// GoogleTest builds the test name from this, so each system name must be unique and hold only
// letters, digits and underscores.
std::string system_name(const ::testing::TestParamInfo<System>& info) {
    return info.param.name;
}

// ---- Levels -----------------------------------------------------------------

TEST(Levels, ZeroFieldStatesAreTheNullVectorsOfSpin) {
    const Mat3* S[3] = {&kS.x, &kS.y, &kS.z};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) {
            cplx s = 0.0;
            for (int j = 0; j < 3; ++j)
                s += S[k]->a[i][j] * kT[k][j];
            EXPECT_LT(std::abs(s), tol::dbl1) << "S_" << k << " T_" << k;
        }
}

TEST(Levels, ZeroFieldEnergiesBelongToTheirAxes) {
    const Triplet t{{2.0, 2.0, 2.0}, 0.1, 0.02};
    const engine::TripletLevels L = engine::triplet_levels(kExports, t, {0, 0, 1}, 0.0, kC);
    // Ascending: Tz (-2D/3), Tx (D/3 - E), Ty (D/3 + E), each a pure T state.
    const double want[3] = {-2.0 * 0.1 / 3.0, 0.1 / 3.0 - 0.02, 0.1 / 3.0 + 0.02};
    // Index of the pure state, x = 0, y = 1, z = 2, for each level in ascending order. With D =
    // 0.1 and E = 0.02 the energies are -0.0667 for z, 0.0133 for x and 0.0533 for y, so the order
    // is 2, 0, 1. The direction passed above plays no part at zero field.
    const int axis[3] = {2, 0, 1};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(L.energy[k], want[k], kTolEnergy);
        EXPECT_NEAR(std::norm(L.vector[k][axis[k]]), 1.0, tol::dbl1);
    }
}

TEST_P(LevelsPerSystem, LevelsMatchTheModel) {
    const System& s = GetParam();
    for (const Direction& n : kDirections)
        for (double B : {0.0, 1234.5, 3300.0, 12000.0}) {
            const engine::TripletLevels L = engine::triplet_levels(kExports, s.triplet, n, B, kC);
            const Eigen3 e = solve(s.triplet, n, B);
            // The engine gives its vectors in the zero-field states, the model in |+1>, |0>, |-1>.
            // The overlap with kT brings the model's vector to the same basis before the squared
            // components are compared.
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(L.energy[k], e.w[k], kTolEnergy) << "level " << k + 1 << " at " << B;
                // Zero-field character |<T_i|psi_k>|^2, which populations use.
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(std::norm(L.vector[k][i]), overlap_squared(kT[i], e.v[k]), tol::dbl3);
            }
        }
}

// ---- Exact fields and resonance details ---------------------------------------

TEST_P(LevelsPerSystem, RefinedFieldsMatchTheModelsRoots) {
    const System& s = GetParam();
    // Spacing of 1024 evenly spaced points over the window, for example 4.89 G for 5000 G. The
    // start of 0.4 step is then about 2 G off the root and well inside one step on either side.
    const double step = s.bmax / 1023.0;
    int found = 0;
    for (const Direction& n : kDirections)
        for (const auto& pair : kPairs)
            for (double root : reference_roots(s.triplet, n, hnu_of(s), pair[0], pair[1], 0.0,
                                               s.bmax)) {
                // Start off the root by part of a step, as quorlane's midpoints are.
                const double B = engine::refine_resonance(kExports, s.triplet, n, hnu_of(s),
                                                          pair[0], pair[1], root + 0.4 * step,
                                                          step, kC);
                EXPECT_NEAR(B, root, kTolField) << pair[0] << "-" << pair[1];
                ++found;
            }
    // Without a minimum count the test would pass with nothing compared if the reference search
    // returned no roots.
    EXPECT_GE(found, 10);
}

TEST_P(LevelsPerSystem, QuorlaneFieldsRefineAndIntensitiesAgree) {
    const System& s = GetParam();
    const Triplet& t = s.triplet;
    const float step = static_cast<float>(s.bmax) / 1023.0f;
    int compared = 0;
    for (const Direction& n : kDirections)
        for (const auto& pair : kPairs) {
            // The fields start at zero because a positive field is what marks a slot as filled;
            // the intensity arrays are read for filled slots only and need no initial value.
            float bres[2] = {0.0f, 0.0f}, aperp[2], aparl[2];
            // quorlane takes both the g values and the direction in the order z, y, x, the reverse
            // of the structs. An exchange would go unnoticed for an isotropic g along a symmetric
            // direction, but not for AnisotropicGQ.
            quorlane(float(t.g.z), float(t.g.y), float(t.g.x), float(t.D), float(t.E), 0.0f,
                     float(s.bmax), float(s.freq), pair[0], pair[1], float(n.z), float(n.y),
                     float(n.x), bres, aperp, aparl);
            for (int k = 0; k < 2; ++k) {
                // Written as a negated comparison so that a NaN field is skipped along with zero
                // and negative ones.
                if (!(bres[k] > 0.0f))
                    continue;
                // Intensities at quorlane's own field, in double.
                const engine::ResonanceDetail d = engine::resonance_detail(
                    kExports, t, n, double(bres[k]), pair[0], pair[1], kC);
                // Each component is judged against the total intensity, since one of them may
                // vanish by symmetry and leave no scale of its own. The 1e-3 keeps the bound above
                // zero when both are tiny.
                const double scale = d.perp + d.parl + 1e-3;
                EXPECT_NEAR(d.perp, double(aperp[k]), kTolFloat * scale);
                EXPECT_NEAR(d.parl, double(aparl[k]), kTolFloat * scale);
                // The exact field lies within about a step of quorlane's.
                const double B = engine::refine_resonance(kExports, t, n, hnu_of(s), pair[0],
                                                          pair[1], double(bres[k]),
                                                          double(step), kC);
                // Must stop here on NaN: the next check would build a Hamiltonian from B and pass
                // it to LAPACK.
                ASSERT_TRUE(std::isfinite(B)) << "no root near " << bres[k];
                // Checks the energy balance at the refined field and not a particular root, so it
                // holds whichever of several nearby roots the refinement settled on.
                EXPECT_NEAR(mismatch(t, n, hnu_of(s), pair[0], pair[1], B), 0.0, tol::dbl2);
                ++compared;
            }
        }
    EXPECT_GE(compared, 10);
}

TEST_P(LevelsPerSystem, DetailMatchesTheModelAndItsDerivatives) {
    const System& s = GetParam();
    const Triplet& t = s.triplet;
    for (const Direction& n : kDirections)
        for (const auto& pair : kPairs)
            for (double root :
                 reference_roots(t, n, hnu_of(s), pair[0], pair[1], 0.0, s.bmax)) {
                const int lo = pair[0], hi = pair[1];
                // The pair goes in as (hi, lo) on purpose. The detail must report it sorted by
                // energy, and the signs of slope, dD and dE below refer to upper minus lower.
                const engine::ResonanceDetail d =
                    engine::resonance_detail(kExports, t, n, root, hi, lo, kC);  // either order
                ASSERT_EQ(d.lower, lo);
                ASSERT_EQ(d.upper, hi);
                double perp, parl;
                reference_intensities(t, n, solve(t, n, root), lo, hi, perp, parl);
                EXPECT_NEAR(d.perp, perp, tol::dbl3 * (perp + parl + 1.0));
                EXPECT_NEAR(d.parl, parl, tol::dbl3 * (perp + parl + 1.0));

                // Transition energy as a function of B, D and E.
                const auto gap = [&](Triplet u, double B) {
                    const Eigen3 e = solve(u, n, B);
                    return e.w[hi - 1] - e.w[lo - 1];
                };
                // The field step is a thousandth of the root, 3 G at 3000 G. The slope may be
                // negative, as on the falling branch of a looping line, so the tolerance uses its
                // absolute value.
                const double slope =
                    derivative([&](double B) { return gap(t, B); }, root, 1e-3 * root);
                // Taken at fixed B, so this is the change of the gap and not the shift of the
                // line. The field moves by -dD / slope per unit of D, which the strain test checks
                // from the other side.
                const double dD = derivative(
                    [&](double D) { Triplet u = t; u.D = D; return gap(u, root); }, t.D, 1e-3);
                const double dE = derivative(
                    [&](double E) { Triplet u = t; u.E = E; return gap(u, root); }, t.E, 1e-3);
                EXPECT_NEAR(d.slope, slope, kTolDerivative * std::fabs(slope));
                // The added 1e-3 keeps the bound usable when the derivative is near zero, where a
                // purely relative one would shrink to nothing.
                EXPECT_NEAR(d.dD, dD, kTolDerivative * (std::fabs(dD) + 1e-3));
                EXPECT_NEAR(d.dE, dE, kTolDerivative * (std::fabs(dE) + 1e-3));
                // Compares the line's slope with that of a plain g muB B gap. A transition whose
                // gap grows twice as fast, as 1-3 does at high field, gets 0.5.
                const double factor = gbar_of(t) * kC.bohr_cm1_per_gauss / std::fabs(slope);
                EXPECT_NEAR(d.field_factor, factor, kTolDerivative * factor);
            }
}

// Four parameterised tests over four systems make 16 tests, with names that end in the system
// name, such as Systems/LevelsPerSystem.LevelsMatchTheModel/NegativeDX.
INSTANTIATE_TEST_SUITE_P(Systems, LevelsPerSystem, ::testing::ValuesIn(kSystems), system_name);

TEST(Levels, NoRootInTheBracketIsNaN) {
    const System& s = kSystems[0];
    // The 1-2 line along z lies near 3900 G; nothing changes sign near 1000 G.
    EXPECT_TRUE(std::isnan(engine::refine_resonance(kExports, s.triplet, {0, 0, 1}, hnu_of(s), 1,
                                                    2, 1000.0, 5.0, kC)));
    // A zero step gives a bracket without width, which is answered with NaN like a bracket without
    // a root. A level paired with itself is an error in the call and throws.
    EXPECT_TRUE(std::isnan(engine::refine_resonance(kExports, s.triplet, {0, 0, 1}, hnu_of(s), 1,
                                                    2, 1000.0, 0.0, kC)));
    EXPECT_THROW(engine::refine_resonance(kExports, s.triplet, {0, 0, 1}, hnu_of(s), 2, 2, 1000.0,
                                          5.0, kC),
                 std::invalid_argument);
}

TEST(Levels, PureZeemanFieldsAreAnalyticWithEitherConstants) {
    // D = E = 0: levels 0 and +-g muB B, so B = hnu / (g muB) and half that at 1-3.
    const Triplet t{{2.0023, 2.0023, 2.0023}, 0.0, 0.0};
    // With an isotropic g and no zero-field splitting the direction must not matter, so an
    // arbitrary oblique one is used.
    const Direction n = polar(33.0, 71.0);
    for (const Constants* c : {&engine::kLibraryConstants, &engine::kCodataConstants}) {
        const double hnu = c->cm1_per_mhz * 9500.0;
        // About 3390 G for 9500 MHz. The starts 3 G above and 2 G below the two expected fields
        // lie inside the 5 G step, so the result shows convergence and not a returned starting
        // value.
        const double B = hnu / (2.0023 * c->bohr_cm1_per_gauss);
        EXPECT_NEAR(engine::refine_resonance(kExports, t, n, hnu, 1, 2, B + 3.0, 5.0, *c), B, 1e-9)
            << c->name;
        EXPECT_NEAR(engine::refine_resonance(kExports, t, n, hnu, 1, 3, B / 2 - 2.0, 5.0, *c),
                    B / 2, 1e-9)
            << c->name;
    }
}

TEST(Levels, TwoRootsInOneBracketGiveTheNearest) {
    // A looping 1-2 line (D just above hnu at X band): two roots 15 G apart,
    // both inside a 40 G bracket, whose ends so have the same sign.
    const Triplet t{{2.0, 2.0, 2.0}, 0.34, 0.0};
    const Direction n = polar(57.602, 0.0);
    const double hnu = kC.cm1_per_mhz * 9500.0;
    // The narrow window makes the reference grid 0.025 G, far finer than the distance between the
    // two roots.
    const auto roots = reference_roots(t, n, hnu, 1, 2, 900.0, 1000.0);
    ASSERT_EQ(roots.size(), 2u);
    // Starting 1 G above each root, the other one is about 14 or 16 G away and so still within the
    // 20 G step. A plain sign test of the bracket's ends would find nothing, and a search that
    // took the first root it met would return the wrong one for one of the starts.
    for (double root : roots)
        EXPECT_NEAR(engine::refine_resonance(kExports, t, n, hnu, 1, 2, root + 1.0, 20.0, kC), root,
                    kTolField);
}

// Fields with CODATA constants, where the root lies farther from quorlane's
// field than a scaling by the constants' ratio: half-field lines and lines
// with D near hnu, whose slope is far from g muB.
struct CodataCase {
    const char* name;
    const char* g;
    const char* D;  // cm^-1
    const char* E;  // cm^-1
    const char* freq;  // MHz
    const char* bmax;  // G; the window sets quorlane's resolution
    const char* dir;
};

// The values are text because they go through io::read_fields, so the parsing and the choice of
// constants are tested along with the fields. HalfFieldX, HalfFieldOblique and QBand are at or
// within rounding of the limit E = D / 3.
const CodataCase kCodataCases[] = {
    {"HalfFieldX", "1.98,2.00,2.03", "0.2", "0.0666666666667", "9500", "8000", "x"},
    {"HalfFieldOblique", "1.98,2.00,2.03", "0.2", "0.0666666666667", "9500", "8000", "0.3,0.9,0.3"},
    {"HalfFieldAxialY", "2.0023,2.0023,2.0023", "0.2", "0", "9500", "8000", "y"},
    {"DNearHnu", "2.0,2.0,2.0", "0.3", "0.05", "9500", "8000", "0.8,0.1,0.6"},
    {"NegativeD", "2.01,2.00,1.99", "-0.2", "-0.06", "9500", "8000", "x"},
    {"QBand", "2.0023,2.0023,2.0023", "0.6", "0.2", "34000", "16000", "0.5,0.5,0.7"},
};

TEST(Levels, CodataFieldsAreTheRootsWithCodataConstants) {
    const Constants& codata = engine::kCodataConstants;
    for (const CodataCase& k : kCodataCases) {
        const engine::FieldsInput in =
            io::read_fields({{"g", k.g}, {"D", k.D}, {"E", k.E}, {"freq", k.freq}, {"bmin", "0"},
                             {"bmax", k.bmax}, {"dir", k.dir}, {"constants", "codata"}});
        const std::vector<engine::ExactResonance> found = engine::resonance_fields(kExports, in);
        // The photon energy must come from the same constants that reference_roots receives below;
        // with the library's set the reference itself would be displaced.
        const double hnu = codata.cm1_per_mhz * in.sweep.freq;
        std::size_t roots = 0;
        for (const auto& pair : kPairs) {
            const std::vector<double> want =
                reference_roots(in.triplet, in.n, hnu, pair[0], pair[1], 0.0, in.sweep.bmax, codata);
            std::vector<double> got;
            for (const engine::ExactResonance& r : found)
                if (r.detail.lower == pair[0] && r.detail.upper == pair[1])
                    got.push_back(r.detail.field);
            // The reference roots are ascending by construction, while the order of the engine's
            // list is not relied on, so the fields are sorted before they are paired by index.
            std::sort(got.begin(), got.end());
            // A count that differs reveals a lost or repeated root, and stopping here keeps the
            // index loop below within got.
            ASSERT_EQ(got.size(), want.size()) << k.name << " " << pair[0] << "-" << pair[1];
            for (std::size_t i = 0; i < want.size(); ++i)
                EXPECT_NEAR(got[i], want[i], kTolField) << k.name << " " << pair[0] << "-" << pair[1];
            roots += want.size();
        }
        // Guards against a case in which both sides agree on having no lines at all.
        EXPECT_GE(roots, 2u) << k.name;
    }
}

TEST(Levels, FieldFactorIsOneForAllowedAndHalfForHalfFieldLines) {
    // Nearly isotropic system at Q band: high-field limit to about D / (g muB B).
    const Triplet t{{2.0023, 2.0023, 2.0023}, 1e-3, 2e-4};
    const Direction n = polar(40.0, 30.0);
    const double hnu = kC.cm1_per_mhz * 34000.0;
    const double want[3] = {1.0, 1.0, 0.5};
    for (int p = 0; p < 3; ++p) {
        const auto roots = reference_roots(t, n, hnu, kPairs[p][0], kPairs[p][1], 1000.0, 16000.0);
        ASSERT_EQ(roots.size(), 1u);
        const auto d =
            engine::resonance_detail(kExports, t, n, roots[0], kPairs[p][0], kPairs[p][1], kC);
        EXPECT_NEAR(d.field_factor, want[p], 1e-3) << kPairs[p][0] << "-" << kPairs[p][1];
    }
}

// ---- Failures on several threads ----------------------------------------------

// A failing block stops the calculation with its exception on the caller's
// thread, whatever the thread count; a worker's exception used to abort.
TEST(Threads, AFailingBlockIsThrownToTheCaller) {
    // A table with no entry points, which both calculations below must turn into
    // std::invalid_argument.
    const engine::Exports none{};
    const auto rotation = [&](const std::string& threads) {
        engine::rotation_pattern(none, io::read_rotation({{"steps", "200"}, {"threads", threads}}));
    };
    const auto powder = [&](const std::string& threads) {
        engine::powder_spectrum(none, io::read_powder({{"orientations", "200"}, {"threads", threads}}));
    };
    // Throws a type that differs from the other two cases, so the test also shows that the
    // exception keeps its type on the way to the caller. Block 37 lies in the middle of the 64,
    // with others before and after it.
    const auto blocks = [](const std::string& threads) {
        engine::parallel_blocks(std::stoi(threads), 64, [](long b) {
            if (b == 37)
                throw std::bad_alloc();
        });
    };
    // The count is text since the readers parse it. One thread and four must behave alike from the
    // caller's side.
    for (const std::string threads : {"1", "4"}) {
        EXPECT_THROW(rotation(threads), std::invalid_argument) << threads << " threads";
        EXPECT_THROW(powder(threads), std::invalid_argument) << threads << " threads";
        EXPECT_THROW(blocks(threads), std::bad_alloc) << threads << " threads";
    }
}

// ---- Populations ---------------------------------------------------------------

TEST(Populations, EachModeMatchesTheModel) {
    const System& s = kSystems[2];
    const Triplet& t = s.triplet;
    const Direction n = polar(50.0, 20.0);
    engine::Populations zero_field = io::parse_populations("xyz:0.5,0.3,0.2");
    engine::Populations high = io::parse_populations("high:0.1,0.7,0.2");
    engine::Populations t0 = io::parse_populations("T0");
    engine::Populations thermal = io::choose_populations("", "4K");
    // Confirms that the unit in 4K was read and that a temperature selects the Boltzmann model,
    // since the reference below has 4 K written into it.
    ASSERT_EQ(thermal.kind, engine::Populations::Kind::boltzmann);
    ASSERT_EQ(thermal.temperature, 4.0);
    for (const auto& pair : kPairs)
        for (double root : reference_roots(t, n, hnu_of(s), pair[0], pair[1], 0.0, s.bmax)) {
            const int lo = pair[0], hi = pair[1];
            const auto d = engine::resonance_detail(kExports, t, n, root, lo, hi, kC);
            const Eigen3 e = solve(t, n, root);
            double P[3], Q[3], sum = 0.0;
            for (int k = 0; k < 3; ++k) {
                // Zero-field populations carry over by character: level k receives each p_i times
                // |<T_i|k>|^2. The three overlaps of a level sum to one, so the total population
                // is unchanged.
                P[k] = 0.5 * overlap_squared(kT[0], e.v[k]) +
                       0.3 * overlap_squared(kT[1], e.v[k]) + 0.2 * overlap_squared(kT[2], e.v[k]);
                // Energies are counted from the lowest level. The common factor cancels in the
                // normalised difference, and the largest exponential is then 1, so none can
                // overflow at low temperature.
                Q[k] = std::exp(-(e.w[k] - e.w[0]) / (engine::kBoltzmannCm1PerKelvin * 4.0));
                sum += Q[k];
            }
            EXPECT_EQ(engine::population_difference({}, d), 1.0);
            EXPECT_NEAR(engine::population_difference(zero_field, d), P[lo - 1] - P[hi - 1], tol::dbl3);
            // High-field populations belong to the levels by energy order and need no overlaps, so
            // exact equality is expected: 0.1 - 0.7 for 1-2, 0.7 - 0.2 for 2-3 and 0.1 - 0.2 for
            // 1-3.
            EXPECT_EQ(engine::population_difference(high, d), high.p[lo - 1] - high.p[hi - 1]);
            // T0 puts the whole population in the middle level. Lower minus upper is then 0 - 1 =
            // -1 for 1-2, 1 - 0 = 1 for 2-3 and 0 for 1-3; the remaining entries are not reached.
            const double t0_want[3][3] = {{0, -1, 0}, {0, 0, 1}, {0, 0, 0}};  // [lo][hi]
            EXPECT_EQ(engine::population_difference(t0, d), t0_want[lo - 1][hi - 1]);
            EXPECT_NEAR(engine::population_difference(thermal, d), (Q[lo - 1] - Q[hi - 1]) / sum,
                        tol::dbl3);
        }
}

TEST(Populations, HighTemperatureGivesSmallPositiveDifferences) {
    // P_lo - P_hi -> (E_hi - E_lo) / (3 kT) = hnu / (3 kT) at every resonance.
    const double kelvin = 1e4;
    const engine::Populations thermal = io::choose_populations("", "10000");
    for (const System& s : kSystems)
        for (const auto& pair : kPairs)
            for (double root : reference_roots(s.triplet, polar(30.0, 10.0), hnu_of(s), pair[0],
                                               pair[1], 0.0, s.bmax)) {
                const auto d = engine::resonance_detail(kExports, s.triplet, polar(30.0, 10.0),
                                                        root, pair[0], pair[1], kC);
                // To first order each level holds 1/3 of the population, which gives the factor 3.
                // At 9500 MHz and 10^4 K the result is about 1.5e-5, and the neglected terms are
                // smaller by roughly the level energies over kT, well within the 1e-3 allowed.
                const double want = hnu_of(s) / (3.0 * engine::kBoltzmannCm1PerKelvin * kelvin);
                EXPECT_NEAR(engine::population_difference(thermal, d), want, 1e-3 * want);
            }
}

TEST(Populations, LowTemperatureFillsTheLowestLevel) {
    const System& s = kSystems[0];
    const auto roots = reference_roots(s.triplet, {0, 0, 1}, hnu_of(s), 1, 2, 0.0, s.bmax);
    ASSERT_EQ(roots.size(), 1u);
    const auto d = engine::resonance_detail(kExports, s.triplet, {0, 0, 1}, roots[0], 1, 2, kC);
    // Exact equality is justified: kT is about 7e-4 cm^-1 against a gap of 0.317 cm^-1, so the
    // upper level's weight is near exp(-456) and vanishes when added to 1.
    EXPECT_EQ(engine::population_difference(io::choose_populations("", "0.001 K"), d), 1.0);
}

// Canonical lines (B along x, y, z; pairs 1-2 and 2-3) as (field, sign).
std::vector<std::pair<double, double>> canonical_pattern(const Triplet& t, double hnu,
                                                         const engine::Populations& pop) {
    std::vector<std::pair<double, double>> lines;
    for (const Direction& n : {Direction{1, 0, 0}, Direction{0, 1, 0}, Direction{0, 0, 1}})
        for (int p = 0; p < 2; ++p)
            for (double root :
                 reference_roots(t, n, hnu, kPairs[p][0], kPairs[p][1], 0.0, 6000.0)) {
                // The engine starts at the reference root with a 1 G step, so the field recorded
                // is the engine's own and stays on the same line.
                const double B = engine::refine_resonance(kExports, t, n, hnu, kPairs[p][0],
                                                          kPairs[p][1], root, 1.0, kC);
                const auto d =
                    engine::resonance_detail(kExports, t, n, B, kPairs[p][0], kPairs[p][1], kC);
                // Keeps only the sign of the population difference, positive for absorption and
                // negative for emission; the magnitude depends on the mixing and is not compared.
                lines.push_back({B, std::copysign(1.0, engine::population_difference(pop, d))});
            }
    // Sorting by field mixes the three directions. Two lists can be compared entry by entry as
    // long as their fields agree, which the caller checks before it trusts the signs.
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(Populations, CanonicalSignPatternFlipsWithTheSignOfD) {
    // H(-D, -E, B) = -H(D, E, -B): the same fields, levels in reverse order,
    // so every zero-field-populated line turns from absorption to emission.
    const engine::Populations pop = io::parse_populations("xyz:0.5,0.3,0.2");
    const Triplet plus{{2.003, 2.003, 2.003}, 0.1003, 0.0137};
    const Triplet minus{{2.003, 2.003, 2.003}, -0.1003, -0.0137};
    const double hnu = kC.cm1_per_mhz * 9500.0;
    const auto a = canonical_pattern(plus, hnu, pop);
    const auto b = canonical_pattern(minus, hnu, pop);
    // Three directions times two pairs, each with one root in the window. The sizes must match
    // before the loop below uses one index for both lists.
    ASSERT_EQ(a.size(), 6u);
    ASSERT_EQ(b.size(), 6u);
    int absorptions = 0;
    // Reversing the level order turns pair 1-2 of one sign of D into pair 2-3 of the other at the
    // same field. Lower and upper exchange their populations, so the difference changes sign.
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a[i].first, b[i].first, kTolField);
        EXPECT_EQ(a[i].second, -b[i].second) << "line at " << a[i].first << " G";
        absorptions += a[i].second > 0.0;
    }
    EXPECT_GT(absorptions, 0);  // a mixed pattern, not all of one sign
    EXPECT_LT(absorptions, 6);
}

// ---- Photoselection --------------------------------------------------------------

engine::Photoselection light(Direction tdm, engine::Photoselection::Light l, double scatter) {
    engine::Photoselection p;
    p.on = true;
    p.tdm = tdm;
    p.light = l;
    p.scatter = scatter;
    // Throws for a zero dipole or a scatter outside 0 to 1. The bad input cases TdmCheck and
    // ScatterCheck depend on this call.
    p.check();
    return p;
}

using Light = engine::Photoselection::Light;
const Light kLights[] = {Light::perpendicular, Light::parallel, Light::unpolarized};

TEST(Photoselection, WeightsAreThePolarisationAverages) {
    // Average |t.e|^2 over e directly: perpendicular light e uniform normal to
    // n; unpolarised light along k uniform normal to n, e uniform normal to k.
    const Direction t = io::parse_tdm("0.3,-0.5,0.8");
    const Direction n = polar(37.0, 112.0);
    const auto dot = [](Direction a, Direction b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    const auto cross = [](Direction a, Direction b) {
        return Direction{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    const auto unit = [&](Direction a) {
        const double r = std::sqrt(dot(a, a));
        return Direction{a.x / r, a.y / r, a.z / r};
    };
    const auto circle = [&](Direction axis, double phi) {  // unit vector normal to axis
        // Fails for an axis along x, where the cross product has zero length. Here n is polar(37,
        // 112) and its normals k are never along x, because n has an x component. The second
        // vector needs no scaling, being the product of two perpendicular unit vectors.
        const Direction u = unit(cross(axis, Direction{1, 0, 0}));
        const Direction v = cross(axis, u);
        return Direction{std::cos(phi) * u.x + std::sin(phi) * v.x,
                         std::cos(phi) * u.y + std::sin(phi) * v.y,
                         std::cos(phi) * u.z + std::sin(phi) * v.z};
    };
    // The squared projection varies with the angle as a constant plus a term in twice the angle,
    // so an evenly spaced sum of 64 points gives the average exactly up to rounding, and the tight
    // tolerance is fair.
    const int m = 64;
    double perp = 0.0, unpol = 0.0;
    for (int i = 0; i < m; ++i) {
        const Direction e = circle(n, 2.0 * M_PI * i / m);
        perp += dot(t, e) * dot(t, e) / m;
        // The beam of unpolarised light is normal to the field, so each vector of the outer circle
        // serves both as a perpendicular polarisation and as a beam direction.
        const Direction k = e;
        for (int j = 0; j < m; ++j) {
            const Direction f = circle(k, 2.0 * M_PI * j / m);
            unpol += dot(t, f) * dot(t, f) / (m * m);
        }
    }
    const double par = dot(t, n) * dot(t, n);
    const auto weight = [&](Light l, double scatter) {
        return engine::photoselection_weight(light(t, l, scatter), n);
    };
    // An isotropic average of |t.e|^2 is 1/3, and the factor 3 scales the weights so that random
    // orientation gives 1.
    EXPECT_NEAR(weight(Light::perpendicular, 0.0), 3 * perp, tol::dbl2);
    EXPECT_NEAR(weight(Light::parallel, 0.0), 3 * par, tol::dbl2);
    EXPECT_NEAR(weight(Light::unpolarized, 0.0), 3 * unpol, tol::dbl2);
    // A scattered share replaces that part of the selected light by the isotropic 1/3. At a share
    // of 1 nothing of the selection is left, so the weight is exactly 1, the same as with
    // photoselection switched off.
    EXPECT_NEAR(weight(Light::parallel, 0.25), 3 * (0.75 * par + 0.25 / 3), tol::dbl2);
    EXPECT_EQ(weight(Light::perpendicular, 1.0), 1.0);
    EXPECT_EQ(engine::photoselection_weight(engine::Photoselection{}, n), 1.0);
}

TEST(Photoselection, OrientationAverageIsOne) {
    // Midpoints in cos(theta) and phi over the sphere, and over the octant for
    // the mirror-averaged weight.
    const int m = 400;
    for (Direction t : {Direction{0, 0, 1}, io::parse_tdm("1,2,-2")})
        for (Light l : kLights)
            for (double scatter : {0.0, 0.3}) {
                const auto p = light(t, l, scatter);
                double sphere = 0.0, octant = 0.0;
                for (int i = 0; i < m; ++i)
                    for (int j = 0; j < m; ++j) {
                        // Equal steps in cos(theta) cover equal solid angles, so the plain mean
                        // needs no sin(theta) factor.
                        const double u = -1.0 + 2.0 * (i + 0.5) / m;
                        const double phi = 2.0 * M_PI * (j + 0.5) / m;
                        const double r = std::sqrt(1.0 - u * u);
                        sphere += engine::photoselection_weight(
                            p, {r * std::cos(phi), r * std::sin(phi), u});
                        // The octant runs over cos(theta) from 0 to 1 and phi from 0 to 90
                        // degrees, which is enough only because that weight already averages over
                        // the mirror images.
                        const double uo = (i + 0.5) / m, phio = 0.5 * M_PI * (j + 0.5) / m;
                        const double ro = std::sqrt(1.0 - uo * uo);
                        octant += engine::photoselection_weight_octant(
                            p, {ro * std::cos(phio), ro * std::sin(phio), uo});
                    }
                // The midpoint rule leaves an error near 1 / m^2. For parallel light with the
                // dipole along z the mean of 3u^2 falls short of 1 by exactly 1 / 400^2 = 6.25e-6,
                // just inside the bound.
                EXPECT_NEAR(sphere / (m * m), 1.0, 1e-5);
                EXPECT_NEAR(octant / (m * m), 1.0, 1e-5);
            }
}

TEST(Photoselection, OctantWeightIsTheMeanOfTheMirrorImages) {
    const auto p = light(io::parse_tdm("1,2,-2"), Light::unpolarized, 0.1);
    const Direction n = polar(61.0, 33.0);
    // The dipole has three non-zero components, so the eight images really have different weights:
    // the cross terms such as t_x t_y n_x n_y change sign and cancel in the mean.
    double mean = 0.0;
    for (double sx : {-1.0, 1.0})
        for (double sy : {-1.0, 1.0})
            for (double sz : {-1.0, 1.0})
                mean += engine::photoselection_weight(p, {sx * n.x, sy * n.y, sz * n.z}) / 8.0;
    EXPECT_NEAR(engine::photoselection_weight_octant(p, n), mean, tol::dbl1);
}

TEST(Photoselection, ParsesDirectionsAndLight) {
    // Surrounding blanks are accepted and the vector is scaled to unit length: 0,3,4 has length 5
    // and becomes 0, 0.6, 0.8.
    const Direction d = io::parse_tdm(" 0,3,4 ");
    EXPECT_DOUBLE_EQ(d.y, 0.6);
    EXPECT_DOUBLE_EQ(d.z, 0.8);
    EXPECT_EQ(io::parse_tdm("y").y, 1.0);
    // Capitals and the spelling with s are accepted too.
    EXPECT_EQ(io::parse_light("Unpolarised"), Light::unpolarized);
    EXPECT_EQ(io::parse_light("parallel"), Light::parallel);
    EXPECT_EQ(io::parse_light_scatter("0.25"), 0.25);
}

// ---- Strain ---------------------------------------------------------------------

TEST(Strain, WidthsFollowTheShiftOfTheExactField) {
    // a = dB/dD Gamma_D and b = dB/dE Gamma_E from re-solved exact fields.
    const System& s = kSystems[2];
    const Direction n = polar(50.0, 20.0);
    const double gD = 0.004, gE = 0.002, base = 5.0;
    for (const auto& pair : kPairs) {
        const auto roots = reference_roots(s.triplet, n, hnu_of(s), pair[0], pair[1], 0.0, s.bmax);
        // Stops before roots[0] is read from an empty list.
        ASSERT_FALSE(roots.empty());
        const auto d =
            engine::resonance_detail(kExports, s.triplet, n, roots[0], pair[0], pair[1], kC);
        // Field along the line (D, E) = (D0 + gD x, E0 + sE gE x).
        const auto field_along = [&](double sE) {
            // sE is captured by value because it is a parameter of the outer lambda and is gone by
            // the time the returned one runs. The rest are captured by reference and live until
            // the end of the loop body.
            return [&, sE](double x) {
                Triplet u = s.triplet;
                u.D += gD * x;
                u.E += sE * gE * x;
                return engine::refine_resonance(kExports, u, n, hnu_of(s), pair[0], pair[1],
                                                roots[0], 10.0, kC);
            };
        };
        // x counts in full widths, so the derivative at 0 is the shift of the line for one FWHM of
        // strain. Moving D and E together gives a + b, as for correlation 1, and moving them in
        // opposite directions gives a - b, as for -1.
        const double a_plus_b = derivative(field_along(1.0), 0.0, 0.05);
        const double a_minus_b = derivative(field_along(-1.0), 0.0, 0.05);
        const double a = derivative(field_along(0.0), 0.0, 0.05);
        // b follows from the difference, so the sign between a and b is preserved; it decides
        // which of the two fully correlated widths is the larger.
        const double b = a_plus_b - a;
        const auto width = [&](double gd, double ge, double r) {
            return engine::strain_width(d, base, gd, ge, r);
        };
        const double bound = kTolDerivative * (std::fabs(a) + std::fabs(b) + base);
        EXPECT_NEAR(width(gD, 0, 0), std::hypot(base, a), bound);
        EXPECT_NEAR(width(0, gE, 0), std::hypot(base, b), bound);
        // Uncorrelated shares add in quadrature, while fully correlated shifts add with their
        // signs first and join the base width afterwards. All three cases fit sqrt(base^2 + a^2 +
        // b^2 + 2 r a b).
        EXPECT_NEAR(width(gD, gE, 0), std::sqrt(base * base + a * a + b * b), bound);
        EXPECT_NEAR(width(gD, gE, 1), std::hypot(base, a_plus_b), bound);
        EXPECT_NEAR(width(gD, gE, -1), std::hypot(base, a_minus_b), bound);
        EXPECT_EQ(engine::strain_width(d, base, engine::Strain{}), base);
    }
}

// ---- Bad input -----------------------------------------------------------------

struct BadInput {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and each case
    // must build its own input.
    void (*call)();
    const char* message;
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// Most cases give text to a parser; those that call check() build the struct directly and test
// that values are refused without the parser as well. The names become test names and must be
// unique.
const BadInput kBadInput[] = {
    {"UnknownForm", [] { io::parse_populations("zfs:1,0,0"); },
     "--populations: unknown form 'zfs:1,0,0'; write xyz:PX,PY,PZ, high:P1,P2,P3 or T0"},
    {"TwoValues", [] { io::parse_populations("xyz:1,0"); },
     "--populations: xyz:PX,PY,PZ needs three values, got 2"},
    {"FourValues", [] { io::parse_populations("high:1,0,0,1"); },
     "--populations: high:P1,P2,P3 needs three values, got 4"},
    {"NotANumber", [] { io::parse_populations("xyz:1,a,0"); },
     "--populations: 'a' is not a number"},
    {"EmptyValue", [] { io::parse_populations("xyz:1,,0"); },
     "--populations: '' is not a number"},
    {"Negative", [] { io::parse_populations("high:1,-0.5,0"); },
     "--populations: populations must not be negative, not '-0.5'"},
    {"NotFinite", [] { io::parse_populations("xyz:inf,0,0"); }, "--populations: 'inf' is not a number"},
    {"CheckedNotFinite",
     [] { engine::Populations{engine::Populations::Kind::high_field, {0, HUGE_VAL, 0}, 0}.check(); },
     "--populations: populations must be finite numbers, not 'inf'"},
    {"AllZero", [] { io::parse_populations("xyz:0,0,0"); },
     "--populations: at least one population must be positive"},
    {"CheckedModel",
     [] { engine::Populations{engine::Populations::Kind::zero_field, {0, -1, 0}, 0}.check(); },
     "--populations: populations must not be negative, not '-1'"},
    {"Both", [] { io::choose_populations("T0", "4K"); },
     "--populations: cannot be combined with --temperature; give one of them"},
    {"TemperatureText", [] { io::parse_temperature("4C"); },
     "--temperature: '4C' is not a temperature; write 4 or 4K"},
    {"TemperatureZero", [] { io::parse_temperature("0K"); },
     "--temperature: the temperature must be positive and finite, not '0 K'"},
    {"TemperatureNegative", [] { io::parse_temperature("-3"); },
     "--temperature: the temperature must be positive and finite, not '-3 K'"},
    {"TemperatureNaN", [] { io::choose_populations("", "nan"); },
     "--temperature: 'nan' is not a temperature; write 4 or 4K"},
    {"TdmZero", [] { io::parse_tdm("0,0,0"); },
     "--tdm: the transition dipole must be a finite, non-zero vector, not '0,0,0'"},
    {"TdmText", [] { io::parse_tdm("w"); },
     "--tdm: 'w' is not a direction; write x, y, z or a,b,c"},
    {"TdmCount", [] { io::parse_tdm("1,2"); },
     "--tdm: '1,2' is not a direction; write x, y, z or a,b,c"},
    {"TdmCheck", [] { light({0, 0, 0}, Light::parallel, 0.0); },
     "--tdm: the transition dipole must be a finite, non-zero vector"},
    {"Light", [] { io::parse_light("circular"); },
     "--light: 'circular' is not a polarisation; write perpendicular, parallel or unpolarized"},
    {"ScatterRange", [] { io::parse_light_scatter("1.5"); },
     "--light-scatter: the scattered share must be a number from 0 to 1, not '1.5'"},
    {"ScatterCheck", [] { light({0, 0, 1}, Light::parallel, -0.1); },
     "--light-scatter: the scattered share must be from 0 to 1, not '-0.1'"},
    {"DStrain", [] { engine::Strain{-0.001, 0.0, 0.0}.check(); },
     "--D-strain: the strain must be a finite, non-negative FWHM in cm^-1, not '-0.001'"},
    {"EStrain", [] { engine::Strain{0.0, NAN, 0.0}.check(); },
     "--E-strain: the strain must be a finite, non-negative FWHM in cm^-1, not 'nan'"},
    {"Correlation", [] { engine::Strain{0.0, 0.0, 1.5}.check(); },
     "--DE-correlation: the correlation must be from -1 to 1, not '1.5'"},
};

class PhysicsBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(PhysicsBadInput, IsRefusedWithItsMessage) {
    try {
        GetParam().call();
        // Reached when the call returns normally. An exception of another type is not caught here
        // and is reported by GoogleTest as a failure.
        FAIL() << "accepted";
    } catch (const engine::InputError& e) {
        // The whole text is compared, so rewording a message in the engine means updating the
        // table too.
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PhysicsBadInput, ::testing::ValuesIn(kBadInput),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

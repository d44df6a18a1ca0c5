// Levels, exact resonance fields and resonance details of a spin triplet, in
// the zero-field basis (Tx, Ty, Tz) described in levels.h.
#include "levels.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "colmajor.h"

namespace engine {

namespace {

using cplx = std::complex<double>;

constexpr double kMachep = 0x1p-52;  // the double epsilon, as dllsefmira expects
constexpr int kScanPieces = 8;       // pieces of the bracket searched for a sign change
constexpr int kMaxIterations = 100;
constexpr double kFieldTolerance = 1e-10;  // relative, of the Newton step
constexpr int kPlainSteps = 8;         // Newton steps from the located field before a bracket search

// Zeeman coefficients per gauss: h_k = muB g_k n_k, cm^-1/G.
void zeeman_per_gauss(const Triplet& t, const Direction& n, const Constants& c, double h[3]) {
    h[0] = c.bohr_cm1_per_gauss * t.g.x * n.x;
    h[1] = c.bohr_cm1_per_gauss * t.g.y * n.y;
    h[2] = c.bohr_cm1_per_gauss * t.g.z * n.z;
}

// Lower triangle of H in (Tx, Ty, Tz): zero-field energies on the diagonal of
// AR; H_ij = -i B sum_k h_k eps_kij gives AI(2,1) = B h_z, AI(3,1) = -B h_y,
// AI(3,2) = B h_x. The strict upper triangles are left zero.
void fill_hamiltonian(const Triplet& t, const double h[3], double B, double* ar, double* ai) {
    const Mat1<double> AR{ar, 3};
    const Mat1<double> AI{ai, 3};
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) {
            AR(i, j) = 0.0;
            AI(i, j) = 0.0;
        }
    AR(1, 1) = t.D / 3.0 - t.E;
    AR(2, 2) = t.D / 3.0 + t.E;
    AR(3, 3) = -2.0 * t.D / 3.0;
    AI(2, 1) = B * h[2];
    AI(3, 1) = -(B * h[1]);
    AI(3, 2) = B * h[0];
}

// (conj(u) x w)_k, the common factor of <u|S_k|w> = -i (conj(u) x w)_k.
void conj_cross(const cplx u[3], const cplx w[3], cplx out[3]) {
    out[0] = std::conj(u[1]) * w[2] - std::conj(u[2]) * w[1];
    out[1] = std::conj(u[2]) * w[0] - std::conj(u[0]) * w[2];
    out[2] = std::conj(u[0]) * w[1] - std::conj(u[1]) * w[0];
}

// <psi| n.g.S |psi> muB, cm^-1/G: the slope of one level (Hellmann-Feynman).
// For u = w, (conj(u) x u)_k is imaginary, so -i times it is its imaginary part.
double level_slope(const cplx psi[3], const double h[3]) {
    cplx c[3];
    conj_cross(psi, psi, c);
    return h[0] * c[0].imag() + h[1] * c[1].imag() + h[2] * c[2].imag();
}

// sum_i weight_i |psi_i|^2: the expectation of an operator diagonal in (Tx, Ty, Tz).
double diagonal_expectation(const cplx psi[3], const double weight[3]) {
    return weight[0] * std::norm(psi[0]) + weight[1] * std::norm(psi[1]) +
           weight[2] * std::norm(psi[2]);
}

void check_levels(int level1, int level2) {
    if (level1 < 1 || level1 > 3 || level2 < 1 || level2 > 3 || level1 == level2)
        throw std::invalid_argument("levels must be two different energy ranks 1..3");
}

// Mismatch E(level2) - E(level1) - hnu and its slope, at one field.
struct Mismatch {
    double value, slope;
};

struct MismatchFunction {
    const Exports& exports;
    const Triplet& triplet;
    const Direction& n;
    const Constants& constants;
    double hnu;
    int level1, level2;

    Mismatch operator()(double B) const {
        const TripletLevels L = triplet_levels(exports, triplet, n, B, constants);
        double h[3];
        zeeman_per_gauss(triplet, n, constants, h);
        const int a = level1 - 1, b = level2 - 1;
        return {L.energy[b] - L.energy[a] - hnu,
                level_slope(L.vector[b], h) - level_slope(L.vector[a], h)};
    }
};

bool opposite_signs(double fa, double fb) { return (fa < 0.0) != (fb < 0.0); }

// Distance from x to the interval [a, b].
double distance_to(double x, double a, double b) {
    return x < a ? a - x : (x > b ? x - b : 0.0);
}

// The piece of [lo, hi] with a sign change nearest approx; false if none.
// An exact zero at a sample point is returned as a piece of width zero.
bool find_sign_change(const MismatchFunction& f, double lo, double hi, double approx,
                      double& a, double& b) {
    bool found = false;
    double best = 0.0;
    double x_prev = lo;
    double f_prev = f(lo).value;
    for (int k = 0; k <= kScanPieces; ++k) {
        const double x = k == kScanPieces ? hi : lo + (hi - lo) * k / kScanPieces;
        const double fx = k == 0 ? f_prev : f(x).value;
        const bool zero = fx == 0.0;
        const bool change = k > 0 && std::isfinite(f_prev) && std::isfinite(fx) &&
                            opposite_signs(f_prev, fx);
        if (zero || change) {
            const double xa = zero ? x : x_prev;
            const double d = distance_to(approx, xa, x);
            if (!found || d < best) {
                found = true;
                best = d;
                a = xa;
                b = x;
            }
        }
        x_prev = x;
        f_prev = fx;
    }
    return found;
}

// Newton on f inside [a, b], where f(a) and f(b) differ in sign; a step that
// would leave the bracket, or a zero slope, is replaced by bisection.
double safeguarded_newton(const MismatchFunction& f, double a, double b, double x) {
    double fa = f(a).value;
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        const Mismatch m = f(x);
        if (m.value == 0.0)
            return x;
        if (opposite_signs(fa, m.value))
            b = x;
        else {
            a = x;
            fa = m.value;
        }
        double next = x - m.value / m.slope;
        if (!(next > a && next < b))
            next = 0.5 * (a + b);
        const double scale = std::fmax(std::fabs(next), 1.0);
        if (std::fabs(next - x) < kFieldTolerance * scale || b - a < kFieldTolerance * scale)
            return next;
        x = next;
    }
    return x;
}

// Newton from x0 alone: the root if the steps settle within kPlainSteps
// without leaving x0 +- halfwidth, else NaN.
double plain_newton(const MismatchFunction& f, double x0, double halfwidth) {
    double x = x0;
    for (int step = 0; step < kPlainSteps; ++step) {
        const Mismatch m = f(x);
        if (m.value == 0.0)
            return x;
        const double next = x - m.value / m.slope;
        if (!(std::fabs(next - x0) <= halfwidth))
            return std::numeric_limits<double>::quiet_NaN();
        if (std::fabs(next - x) < kFieldTolerance * std::fmax(std::fabs(next), 1.0))
            return next;
        x = next;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

TripletLevels triplet_levels(const Exports& exports, const Triplet& triplet, const Direction& n,
                             double field_gauss, const Constants& constants) {
    double h[3];
    zeeman_per_gauss(triplet, n, constants, h);
    double ar[9], ai[9], eigval[3], vecre[9], vecim[9];
    fill_hamiltonian(triplet, h, field_gauss, ar, ai);
    exports.dllsefmira(1, 3, kMachep, ar, ai, eigval, vecre, vecim);

    const Mat1<const double> VECRE{vecre, 3};
    const Mat1<const double> VECIM{vecim, 3};
    TripletLevels L;
    for (int k = 1; k <= 3; ++k) {
        L.energy[k - 1] = eigval[k - 1];
        for (int i = 1; i <= 3; ++i)
            L.vector[k - 1][i - 1] = cplx(VECRE(i, k), VECIM(i, k));
    }
    return L;
}

double refine_resonance(const Exports& exports, const Triplet& triplet, const Direction& n,
                        double hnu_cm1, int level1, int level2, double approx_field,
                        double bracket_halfwidth, const Constants& constants) {
    check_levels(level1, level2);
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    if (!std::isfinite(approx_field) || !(bracket_halfwidth > 0.0) ||
        !std::isfinite(bracket_halfwidth))
        return none;

    // Newton from quorlane's field converges in a few steps where it lies
    // near a single root, as it almost always does; only when that fails is
    // the bracket searched for a sign change and closed in on.
    const MismatchFunction f{exports, triplet, n, constants, hnu_cm1, level1, level2};
    const double direct = plain_newton(f, approx_field, bracket_halfwidth);
    if (std::isfinite(direct))
        return direct;
    double a = 0.0, b = 0.0;
    if (!find_sign_change(f, approx_field - bracket_halfwidth, approx_field + bracket_halfwidth,
                          approx_field, a, b))
        return none;
    if (a == b)
        return a;
    const double start = approx_field > a && approx_field < b ? approx_field : 0.5 * (a + b);
    return safeguarded_newton(f, a, b, start);
}

ResonanceDetail resonance_detail(const Exports& exports, const Triplet& triplet,
                                 const Direction& n, double field_gauss, int level1, int level2,
                                 const Constants& constants) {
    check_levels(level1, level2);
    ResonanceDetail r;
    r.lower = level1 < level2 ? level1 : level2;
    r.upper = level1 < level2 ? level2 : level1;
    r.field = field_gauss;
    r.levels = triplet_levels(exports, triplet, n, field_gauss, constants);
    const cplx* lo = r.levels.vector[r.lower - 1];
    const cplx* hi = r.levels.vector[r.upper - 1];

    // Transition moment v_k = g_k <lo|S_k|hi> = -i g_k (conj(lo) x hi)_k.
    cplx c[3];
    conj_cross(lo, hi, c);
    const double g[3] = {triplet.g.x, triplet.g.y, triplet.g.z};
    const double nk[3] = {n.x, n.y, n.z};
    cplx n_dot_v = 0.0;
    double v_squared = 0.0;
    for (int k = 0; k < 3; ++k) {
        const cplx v = cplx(0.0, -1.0) * c[k] * g[k];
        n_dot_v += nk[k] * v;
        v_squared += std::norm(v);
    }
    r.parl = std::norm(n_dot_v);
    r.perp = std::fabs(0.5 * (v_squared - r.parl));  // a negative rounding residue made positive

    // Slope and field factor, normalised by the slope gbar muB of an allowed
    // high-field line of isotropic g.
    double h[3];
    zeeman_per_gauss(triplet, n, constants, h);
    r.slope = level_slope(hi, h) - level_slope(lo, h);
    const double gbar = (triplet.g.x + triplet.g.y + triplet.g.z) / 3.0;
    r.field_factor = gbar * constants.bohr_cm1_per_gauss / std::fabs(r.slope);

    // dH/dD = Sz^2 - 2/3 and dH/dE = Sx^2 - Sy^2 are diagonal in (Tx, Ty, Tz).
    constexpr double dH_dD[3] = {1.0 / 3.0, 1.0 / 3.0, -2.0 / 3.0};
    constexpr double dH_dE[3] = {-1.0, 1.0, 0.0};
    r.dD = diagonal_expectation(hi, dH_dD) - diagonal_expectation(lo, dH_dD);
    r.dE = diagonal_expectation(hi, dH_dE) - diagonal_expectation(lo, dH_dE);
    return r;
}

}  // namespace engine

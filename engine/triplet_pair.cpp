// triplet_pair.cpp: the coupled pair's Hamiltonian, its populations, and
// the search for every resonance of its 36 level pairs.
#include "triplet_pair.h"

#include <colmajor.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "nine_level.h"

namespace engine {
namespace {

using cplx = std::complex<double>;
using Op = PairHamiltonian::Op;

constexpr double kMachep = 0x1p-52;
constexpr int kMaxNewton = 100;
constexpr double kFieldTolerance = 1e-10;  // relative, of the Newton step

// S_x, S_y, S_z of a spin 1 in the order +1, 0, -1.
struct Spin1 {
    cplx s[3][3][3] = {};
    Spin1() {
        const double h = std::sqrt(0.5);
        s[0][0][1] = s[0][1][0] = s[0][1][2] = s[0][2][1] = h;
        s[1][0][1] = s[1][1][2] = cplx(0.0, -h);
        s[1][1][0] = s[1][2][1] = cplx(0.0, h);
        s[2][0][0] = 1.0;
        s[2][2][2] = -1.0;
    }
};

// (S_k of spin A or B)(i, j) in the product basis i = 3 a + b.
cplx spin_element(const Spin1& s1, bool spin_b, int k, int i, int j) {
    const int ai = i / 3, bi = i % 3, aj = j / 3, bj = j % 3;
    if (spin_b)
        return ai == aj ? s1.s[k][bi][bj] : 0.0;
    return bi == bj ? s1.s[k][ai][aj] : 0.0;
}

void clear(Op& m) {
    for (auto& row : m)
        for (cplx& x : row)
            x = 0.0;
}

// m += c * X * Y for 9 x 9 operators.
void add_product(Op& m, cplx c, const Op& x, const Op& y) {
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) {
            cplx sum = 0.0;
            for (int k = 0; k < 9; ++k)
                sum += x[i][k] * y[k][j];
            m[i][j] += c * sum;
        }
}

// The operator whose diagonal and upper triangle dllvantrel writes as RE + i IM.
void add_upper(Op& m, double scale, const double* re, const double* im) {
    const Mat1<const double> R{re, 9}, I{im, 9};
    for (int j = 1; j <= 9; ++j)
        for (int i = 1; i <= j; ++i) {
            const cplx x = scale * cplx(R(i, j), I(i, j));
            m[i - 1][j - 1] += x;
            if (i != j)
                m[j - 1][i - 1] += std::conj(x);
        }
}

// The eigenvectors of S_tot^2 + n.S_tot, whose nine eigenvalues 0 (S = 0),
// 1..3 (S = 1) and 4..8 (S = 2, m = -2..2) are distinct: the singlet and the
// quintet states quantised along n.
void spin_states(const Exports& lib, const Op S[2][3], const Direction& n, PairHamiltonian& h) {
    Op total[3], K;
    clear(K);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 9; ++i)
            for (int j = 0; j < 9; ++j)
                total[k][i][j] = S[0][k][i][j] + S[1][k][i][j];
    const double nk[3] = {n.x, n.y, n.z};
    for (int k = 0; k < 3; ++k) {
        add_product(K, 1.0, total[k], total[k]);
        for (int i = 0; i < 9; ++i)
            for (int j = 0; j < 9; ++j)
                K[i][j] += nk[k] * total[k][i][j];
    }
    double ar[81], ai[81], eigval[9], vecre[81], vecim[81];
    const Mat1<double> AR{ar, 9}, AI{ai, 9};
    for (int i = 1; i <= 9; ++i)
        for (int j = 1; j <= 9; ++j) {
            AR(i, j) = K[i - 1][j - 1].real();
            AI(i, j) = K[i - 1][j - 1].imag();
        }
    lib.dllsefmira(1, 9, kMachep, ar, ai, eigval, vecre, vecim);
    const Mat1<const double> VR{vecre, 9}, VI{vecim, 9};
    for (int i = 1; i <= 9; ++i) {
        h.singlet[i - 1] = cplx(VR(i, 1), VI(i, 1));
        for (int m = 2; m >= -2; --m)  // column 7 + m holds m
            h.quintet[2 - m][i - 1] = cplx(VR(i, 7 + m), VI(i, 7 + m));
    }
}

double norm3(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

double mean_g(const Triplet& t) { return (t.g.x + t.g.y + t.g.z) / 3.0; }

}  // namespace

void TripletPair::check() const {
    a.check();
    // B's messages name B's options.
    try {
        b.check();
    } catch (const InputError& e) {
        const std::string m = e.what();
        const std::size_t end = m.find(':');
        throw InputError(m.substr(0, end) + "b" + m.substr(end));
    }
    for (const double angle : frame_b)
        if (!std::isfinite(angle) || std::fabs(angle) > 1e6)
            throw InputError("--frame-b: Euler angles must be finite numbers of degrees");
    if (!std::isfinite(J) || std::fabs(J) > 1e4)
        throw InputError("--J: the exchange must be a finite number of cm^-1 up to 10000, not '" + format_number(J) +
                         "'");
    if (dipolar) {
        const double distance = norm3(r[0], r[1], r[2]);
        if (!std::isfinite(distance) || distance < kMinDistance)
            throw InputError("--r: the spins must be at least 0.5 angstrom apart, not " + format_number(distance));
        if (distance > 1e4)
            throw InputError("--r: spins more than 10000 angstrom apart have no dipolar coupling to speak of; leave --r out");
    }
}

void PairPopulations::check() const {
    const int count = kind == Kind::quintet ? 5 : kind == Kind::levels ? 9 : 0;
    double sum = 0.0;
    for (int k = 0; k < count; ++k) {
        if (!std::isfinite(p[k]) || p[k] < 0.0)
            throw InputError("--pair-populations: populations must be finite and not negative, not '" +
                             format_number(p[k]) + "'");
        sum += p[k];
    }
    if (count > 0 && !(sum > 0.0))
        throw InputError("--pair-populations: the populations are all zero");
}

void tensor_in_frame_a(const double frame_b_deg[3], const double t[3], double out[3][3]) {
    double ca, sa, cb, sb, cg, sg;
    cos_sin_degrees(frame_b_deg[0], ca, sa);
    cos_sin_degrees(frame_b_deg[1], cb, sb);
    cos_sin_degrees(frame_b_deg[2], cg, sg);
    // Passive rotations: Rz(phi) = [c s 0; -s c 0; 0 0 1], Ry(theta) = [c 0 -s; 0 1 0; s 0 c].
    const double Rz_a[3][3] = {{ca, sa, 0.0}, {-sa, ca, 0.0}, {0.0, 0.0, 1.0}};
    const double Ry_b[3][3] = {{cb, 0.0, -sb}, {0.0, 1.0, 0.0}, {sb, 0.0, cb}};
    const double Rz_g[3][3] = {{cg, sg, 0.0}, {-sg, cg, 0.0}, {0.0, 0.0, 1.0}};
    double yz[3][3] = {}, R[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                yz[i][j] += Ry_b[i][k] * Rz_a[k][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                R[i][j] += Rz_g[i][k] * yz[k][j];
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) {
            out[k][l] = 0.0;
            for (int m = 0; m < 3; ++m)
                out[k][l] += R[m][k] * t[m] * R[m][l];
        }
}

namespace {

void b_tensors(const TripletPair& pair, double gb[3][3], double zfs[3][3]) {
    const double g[3] = {pair.b.g.x, pair.b.g.y, pair.b.g.z};
    const double t[3] = {-pair.b.D / 3.0 + pair.b.E, -pair.b.D / 3.0 - pair.b.E, 2.0 * pair.b.D / 3.0};
    tensor_in_frame_a(pair.frame_b, g, gb);
    tensor_in_frame_a(pair.frame_b, t, zfs);
}

}  // namespace

void pair_hamiltonian(const Exports& lib, const TripletPair& pair, const Direction& n, const Constants& constants,
                      PairHamiltonian& h) {
    double gb[3][3], tb[3][3];
    b_tensors(pair, gb, tb);

    // dllvantrel: A's zero-field and Zeeman terms and the dipole, B's g in A's frame.
    double DIRCOS[3] = {n.x, n.y, n.z};
    double GA[3] = {pair.a.g.x, pair.a.g.y, pair.a.g.z};
    double GB[9];
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l)
            GB[l * 3 + k] = gb[k][l];
    double RVEC[3] = {0.0, 0.0, 1.0}, RDIST = 1.0;  // any finite separation where there is no dipole
    if (pair.dipolar) {
        for (int k = 0; k < 3; ++k)
            RVEC[k] = pair.r[k];
        RDIST = norm3(pair.r[0], pair.r[1], pair.r[2]);
    }
    NineLevelMatrices m;
    lib.dllvantrel(DIRCOS, pair.a.D, pair.a.E, GA, GB, RVEC, RDIST, m.BREALA, m.BIMAGA, m.ZMREAL, m.ZMIMAG,
                   m.ZFSMATRIX);
    static const double zero[81] = {};
    // The library's Zeeman matrices carry its own magneton, the single-precision 4.668909e-5.
    const double vantrel_bohr = static_cast<double>(static_cast<float>(TRIPLETSIM_VANTREL_BOHR_CM1_PER_GAUSS));
    const double bohr_ratio = constants.bohr_cm1_per_gauss / vantrel_bohr;
    clear(h.H0);
    clear(h.V);
    add_upper(h.H0, 1.0, m.ZFSMATRIX, zero);
    if (pair.dipolar)
        add_upper(h.H0, 1.0, m.ZMREAL, m.ZMIMAG);
    add_upper(h.V, bohr_ratio, m.BREALA, m.BIMAGA);

    // B's Zeeman term muB (g_B n).S_B from the same library, so that two
    // identical triplets stay identical to the last bit: a spin-A Zeeman
    // term along g_B n with unit g, with the two spins' indices swapped.
    double gbn[3] = {gb[0][0] * n.x + gb[0][1] * n.y + gb[0][2] * n.z, gb[1][0] * n.x + gb[1][1] * n.y + gb[1][2] * n.z,
                     gb[2][0] * n.x + gb[2][1] * n.y + gb[2][2] * n.z};
    double unit_g[3] = {1.0, 1.0, 1.0};
    NineLevelMatrices mb;
    lib.dllvantrel(gbn, 0.0, 0.0, unit_g, GB, RVEC, RDIST, mb.BREALA, mb.BIMAGA, mb.ZMREAL, mb.ZMIMAG, mb.ZFSMATRIX);
    Op zeeman_b;
    clear(zeeman_b);
    add_upper(zeeman_b, bohr_ratio, mb.BREALA, mb.BIMAGA);
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            h.V[(i % 3) * 3 + i / 3][(j % 3) * 3 + j / 3] += zeeman_b[i][j];

    // B's zero-field and Zeeman terms, the exchange, and the moments.
    static const Spin1 s1;
    Op S[2][3];
    for (int spin = 0; spin < 2; ++spin)
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 9; ++i)
                for (int j = 0; j < 9; ++j)
                    S[spin][k][i][j] = spin_element(s1, spin == 1, k, i, j);
    for (int k = 0; k < 3; ++k) {
        add_product(h.H0, pair.J, S[0][k], S[1][k]);
        for (int l = 0; l < 3; ++l)
            add_product(h.H0, tb[k][l], S[1][k], S[1][l]);
    }
    for (int k = 0; k < 3; ++k) {
        clear(h.M[k]);
        for (int i = 0; i < 9; ++i)
            for (int j = 0; j < 9; ++j) {
                cplx moment_b = 0.0;
                for (int l = 0; l < 3; ++l)
                    moment_b += gb[k][l] * S[1][l][i][j];
                h.M[k][i][j] = GA[k] * S[0][k][i][j] + moment_b;
            }
    }
    h.n = n;
    h.bohr = constants.bohr_cm1_per_gauss;
    h.gbar = 0.5 * (mean_g(pair.a) + mean_g(pair.b));
    h.moment_bound = norm3(GA[0] * n.x, GA[1] * n.y, GA[2] * n.z) + norm3(gbn[0], gbn[1], gbn[2]);
    spin_states(lib, S, n, h);
}

void pair_levels(const Exports& lib, const PairHamiltonian& h, double field, PairLevels& L) {
    double ar[81], ai[81], vecre[81], vecim[81];
    const Mat1<double> AR{ar, 9}, AI{ai, 9};
    for (int i = 1; i <= 9; ++i)
        for (int j = 1; j <= 9; ++j) {
            const cplx x = h.H0[i - 1][j - 1] + field * h.V[i - 1][j - 1];
            AR(i, j) = x.real();
            AI(i, j) = x.imag();
        }
    lib.dllsefmira(1, 9, kMachep, ar, ai, L.energy, vecre, vecim);
    const Mat1<const double> VR{vecre, 9}, VI{vecim, 9};
    L.field = field;
    for (int k = 1; k <= 9; ++k) {
        for (int i = 1; i <= 9; ++i)
            L.vec[k - 1][i - 1] = cplx(VR(i, k), VI(i, k));
        // <psi|V|psi>, real for Hermitian V.
        double slope = 0.0;
        for (int i = 0; i < 9; ++i) {
            cplx vi = 0.0;
            for (int j = 0; j < 9; ++j)
                vi += h.V[i][j] * L.vec[k - 1][j];
            slope += (std::conj(L.vec[k - 1][i]) * vi).real();
        }
        L.slope[k - 1] = slope;
    }
}

namespace {

// ---- The search ---------------------------------------------------------

// The 36 level pairs (i, j), 0-based ranks i < j.
struct LevelPairs {
    int i[36], j[36];
    LevelPairs() {
        int p = 0;
        for (int a = 0; a < 9; ++a)
            for (int b = a + 1; b < 9; ++b) {
                i[p] = a;
                j[p] = b;
                ++p;
            }
    }
};
const LevelPairs kLevelPairs;

// One field's levels with the top sums T_k (the k highest energies) and
// their Hellmann-Feynman slopes, k = 0..9.
struct Sample {
    PairLevels levels;
    double T[10], g[10];
    double scale;  // max |E|
};

void fill_sums(Sample& s) {
    s.T[0] = s.g[0] = 0.0;
    s.scale = 0.0;
    for (int k = 1; k <= 9; ++k) {
        s.T[k] = s.T[k - 1] + s.levels.energy[9 - k];
        s.g[k] = s.g[k - 1] + s.levels.slope[9 - k];
        s.scale = std::max(s.scale, std::fabs(s.levels.energy[9 - k]));
    }
}

// A convex function on [x0, x1] known by its values and subgradients at both ends.
struct ConvexEnds {
    double c0, g0, c1, g1;
};

// Its lower bound: the larger end tangent, at x.
double tangent_bound(const ConvexEnds& c, double x0, double x1, double x) {
    return std::max(c.c0 + c.g0 * (x - x0), c.c1 + c.g1 * (x - x1));
}
double chord(const ConvexEnds& c, double x0, double x1, double x) {
    return c.c0 + (c.c1 - c.c0) * ((x - x0) / (x1 - x0));
}
// Where the two end tangents meet, clamped into the interval.
double tangent_kink(const ConvexEnds& c, double x0, double x1) {
    if (!(c.g1 > c.g0))
        return x0;
    const double x = (c.c1 - c.g1 * x1 - c.c0 + c.g0 * x0) / (c.g0 - c.g1);
    return std::clamp(std::isfinite(x) ? x : x0, x0, x1);
}

// What the bounds say of one level pair on [a, b].
enum class Verdict { none, one_root, undecided };

struct PairEnds {
    double f0, f1;  // the mismatch at the ends
    ConvexEnds C1, C2;
};

PairEnds pair_ends(const Sample& a, const Sample& b, int p, double hnu) {
    // E_j - E_i = (T[9-j] + T[8-i]) - (T[8-j] + T[9-i]).
    const int i = kLevelPairs.i[p], j = kLevelPairs.j[p];
    const int u = 9 - j, v = 8 - i, w = 8 - j, z = 9 - i;
    PairEnds e;
    e.C1 = {a.T[u] + a.T[v], a.g[u] + a.g[v], b.T[u] + b.T[v], b.g[u] + b.g[v]};
    e.C2 = {a.T[w] + a.T[z], a.g[w] + a.g[z], b.T[w] + b.T[z], b.g[w] + b.g[z]};
    e.f0 = (a.levels.energy[j] - a.levels.energy[i]) - hnu;
    e.f1 = (b.levels.energy[j] - b.levels.energy[i]) - hnu;
    return e;
}

bool sign_change(double f0, double f1) { return (f0 < 0.0) != (f1 < 0.0); }

Verdict judge(const Sample& a, const Sample& b, int p, double hnu, double moment) {
    const double x0 = a.levels.field, x1 = b.levels.field;
    const PairEnds e = pair_ends(a, b, p, hnu);
    // Rounding of nine eigenvalues and of the slopes: far below any physics.
    const double margin = 1e-12 * (std::max(a.scale, b.scale) + hnu + 1.0);
    const double slope_margin = 1e-9 * moment;

    // f >= tangents(C1) - chord(C2) - hnu: convex and piecewise linear, least at an end or C1's kink.
    double low = HUGE_VAL;
    for (const double x : {x0, x1, tangent_kink(e.C1, x0, x1)})
        low = std::min(low, tangent_bound(e.C1, x0, x1, x) - chord(e.C2, x0, x1, x) - hnu);
    double high = -HUGE_VAL;
    for (const double x : {x0, x1, tangent_kink(e.C2, x0, x1)})
        high = std::max(high, chord(e.C1, x0, x1, x) - tangent_bound(e.C2, x0, x1, x) - hnu);
    if (low > margin || high < -margin)
        return Verdict::none;
    // The slope lies in [C1'(x0) - C2'(x1), C1'(x1) - C2'(x0)].
    const double slope_low = e.C1.g0 - e.C2.g1, slope_high = e.C1.g1 - e.C2.g0;
    if (slope_low > slope_margin || slope_high < -slope_margin)
        return sign_change(e.f0, e.f1) ? Verdict::one_root : Verdict::none;
    if (x1 - x0 <= kPairRootResolution)
        return sign_change(e.f0, e.f1) ? Verdict::one_root : Verdict::none;
    return Verdict::undecided;
}

struct Search {
    const Exports& lib;
    const PairHamiltonian& h;
    double hnu;
    long diagonalisations = 0;

    Sample sample(double B) {
        Sample s;
        pair_levels(lib, h, B, s.levels);
        fill_sums(s);
        ++diagonalisations;
        return s;
    }

    double mismatch(const Sample& s, int p) const {
        return (s.levels.energy[kLevelPairs.j[p]] - s.levels.energy[kLevelPairs.i[p]]) - hnu;
    }
    double mismatch_slope(const Sample& s, int p) const {
        return s.levels.slope[kLevelPairs.j[p]] - s.levels.slope[kLevelPairs.i[p]];
    }

    // Newton inside [a, b], whose ends differ in sign; bisection where a step leaves it.
    Sample refine(Sample a, Sample b, int p) {
        double fa = mismatch(a, p), fb = mismatch(b, p);
        double x = a.levels.field - fa * (b.levels.field - a.levels.field) / (fb - fa);
        if (!(x > a.levels.field && x < b.levels.field))
            x = 0.5 * (a.levels.field + b.levels.field);
        Sample s = sample(x);
        for (int iteration = 0; iteration < kMaxNewton; ++iteration) {
            const double f = mismatch(s, p);
            if (f == 0.0)
                return s;
            if (sign_change(fa, f)) {
                b = s;
                fb = f;
            } else {
                a = s;
                fa = f;
            }
            const double lo = a.levels.field, hi = b.levels.field;
            double next = s.levels.field - f / mismatch_slope(s, p);
            if (!(next > lo && next < hi))
                next = 0.5 * (lo + hi);
            const double tolerance = kFieldTolerance * std::fmax(std::fabs(next), 1.0);
            const bool done = std::fabs(next - s.levels.field) < tolerance || hi - lo < tolerance;
            if (next == s.levels.field)
                return s;
            s = sample(next);
            if (done)
                return s;
        }
        return s;
    }
};

// ---- One resonance's intensities and populations ------------------------

// The degenerate set of rank k: [first, last].
void degenerate_set(const PairLevels& L, int k, int& first, int& last) {
    double scale = 0.0;
    for (const double e : L.energy)
        scale = std::max(scale, std::fabs(e));
    const double tolerance = kDegenerateCm1 * (1.0 + scale);
    first = last = k;
    while (first > 0 && L.energy[first] - L.energy[first - 1] <= tolerance)
        --first;
    while (last < 8 && L.energy[last + 1] - L.energy[last] <= tolerance)
        ++last;
}

// <x|y> for vectors of components.
cplx braket(const cplx* x, const cplx* y) {
    cplx s = 0.0;
    for (int i = 0; i < 9; ++i)
        s += std::conj(x[i]) * y[i];
    return s;
}

void apply(const Op& O, const cplx* y, cplx* out) {
    for (int i = 0; i < 9; ++i) {
        out[i] = 0.0;
        for (int j = 0; j < 9; ++j)
            out[i] += O[i][j] * y[j];
    }
}

// The population states with their weights: the singlet, or the five quintet states.
int population_states(const PairHamiltonian& h, const PairPopulations& pop, const cplx* states[5], double w[5]) {
    if (pop.kind == PairPopulations::Kind::singlet) {
        states[0] = h.singlet;
        w[0] = 1.0;
        return 1;
    }
    if (pop.kind == PairPopulations::Kind::quintet) {
        for (int m = 0; m < 5; ++m) {
            states[m] = h.quintet[m];
            w[m] = pop.p[m];
        }
        return 5;
    }
    return 0;
}

// Totals over the set pair (A, B) for one operator O: sum |<a|O|b>|^2 and
// the population-weighted Tr(rho_A O P_B O^+) - Tr(rho_B O^+ P_A O).
// state[k]: the weighted total per unit population of state k alone (the
// quintet's m = 2..-2, or the level of rank k), so that weighted = sum_k
// p_k state[k]: the spectrum is linear in the populations.
struct SetTotals {
    double plain = 0.0, weighted = 0.0;
    double state[9] = {};
};

SetTotals set_totals(const Op& O, const PairLevels& L, int a0, int a1, int b0, int b1, const PairHamiltonian& h,
                     const PairPopulations& pop) {
    cplx w[9][9];  // w[a][b] = <a|O|b>
    for (int b = b0; b <= b1; ++b) {
        cplx Ob[9];
        apply(O, L.vec[b], Ob);
        for (int a = a0; a <= a1; ++a)
            w[a][b] = braket(L.vec[a], Ob);
    }
    SetTotals t;
    for (int a = a0; a <= a1; ++a)
        for (int b = b0; b <= b1; ++b)
            t.plain += std::norm(w[a][b]);
    using Kind = PairPopulations::Kind;
    if (pop.kind == Kind::none) {
        t.weighted = t.plain;
        return t;
    }
    if (pop.kind == Kind::levels) {
        double pa = 0.0, pb = 0.0;
        for (int a = a0; a <= a1; ++a)
            pa += pop.p[a];
        for (int b = b0; b <= b1; ++b)
            pb += pop.p[b];
        t.weighted = (pa / (a1 - a0 + 1) - pb / (b1 - b0 + 1)) * t.plain;
        for (int a = a0; a <= a1; ++a)
            t.state[a] += t.plain / (a1 - a0 + 1);
        for (int b = b0; b <= b1; ++b)
            t.state[b] -= t.plain / (b1 - b0 + 1);
        return t;
    }
    // Tr(rho_A X) = sum_m p_m sum_b |sum_a <Q_m|a> <a|O|b>|^2, and for B likewise.
    const cplx* states[5];
    double p[5];
    const int count = population_states(h, pop, states, p);
    for (int m = 0; m < count; ++m) {
        for (int b = b0; b <= b1; ++b) {
            cplx s = 0.0;
            for (int a = a0; a <= a1; ++a)
                s += braket(states[m], L.vec[a]) * w[a][b];
            t.weighted += p[m] * std::norm(s);
            t.state[m] += std::norm(s);
        }
        for (int a = a0; a <= a1; ++a) {
            cplx s = 0.0;
            for (int b = b0; b <= b1; ++b)
                s += w[a][b] * braket(L.vec[b], states[m]);
            t.weighted -= p[m] * std::norm(s);
            t.state[m] -= std::norm(s);
        }
    }
    return t;
}

// Mean expectation of O over the set [k0, k1].
double set_mean(const Op& O, const PairLevels& L, int k0, int k1) {
    double sum = 0.0;
    for (int k = k0; k <= k1; ++k) {
        cplx Ok[9];
        apply(O, L.vec[k], Ok);
        sum += braket(L.vec[k], Ok).real();
    }
    return sum / (k1 - k0 + 1);
}

}  // namespace

TripletPairResonance pair_resonance(const PairLevels& L, int lower, int upper, const PairHamiltonian& h,
                                    const PairSignalModel& model) {
    int a0, a1, b0, b1;
    degenerate_set(L, lower, a0, a1);
    degenerate_set(L, upper, b0, b1);
    TripletPairResonance r{};
    r.lower = lower + 1;
    r.upper = upper + 1;
    r.lower_set = a1 - a0 + 1;
    r.upper_set = b1 - b0 + 1;
    r.field = L.field;
    const double share = 1.0 / (r.lower_set * r.upper_set);

    // Along the field: n.M; |v|^2: the three components.
    Op nM;
    const double nk[3] = {h.n.x, h.n.y, h.n.z};
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            nM[i][j] = nk[0] * h.M[0][i][j] + nk[1] * h.M[1][i][j] + nk[2] * h.M[2][i][j];
    const SetTotals along = set_totals(nM, L, a0, a1, b0, b1, h, model.populations);
    SetTotals all;
    double moment_change[3];
    for (int k = 0; k < 3; ++k) {
        const SetTotals c = set_totals(h.M[k], L, a0, a1, b0, b1, h, model.populations);
        all.plain += c.plain;
        all.weighted += c.weighted;
        for (int q = 0; q < 9; ++q)
            all.state[q] += c.state[q];
        r.moment[0][k] = set_mean(h.M[k], L, a0, a1);
        r.moment[1][k] = set_mean(h.M[k], L, b0, b1);
        moment_change[k] = r.moment[1][k] - r.moment[0][k];
    }
    const int sets[2][2] = {{a0, a1}, {b0, b1}};
    for (int s = 0; s < 2; ++s) {
        r.energy[s] = L.energy[sets[s][0]];
        r.gap[s] = HUGE_VAL;
        if (sets[s][0] > 0)
            r.gap[s] = L.energy[sets[s][0]] - L.energy[sets[s][0] - 1];
        if (sets[s][1] < 8)
            r.gap[s] = std::min(r.gap[s], L.energy[sets[s][1] + 1] - L.energy[sets[s][1]]);
    }
    r.parl = share * along.plain;
    r.perp = share * std::fabs(0.5 * (all.plain - along.plain));  // a negative rounding residue made positive
    r.weighted_parl = share * along.weighted;
    r.weighted_perp = share * 0.5 * (all.weighted - along.weighted);
    for (int q = 0; q < 9; ++q) {
        r.state_parl[q] = share * along.state[q];
        r.state_perp[q] = share * 0.5 * (all.state[q] - along.state[q]);
    }

    // Hellmann-Feynman: d(E_B - E_A)/dB = muB n.(m_B - m_A); the field moves
    // with n as -B (m_B - m_A) / (n.(m_B - m_A)).
    const double n_dot = nk[0] * moment_change[0] + nk[1] * moment_change[1] + nk[2] * moment_change[2];
    r.slope = h.bohr * n_dot;
    r.field_factor = h.gbar * h.bohr / std::fabs(r.slope);
    for (int k = 0; k < 3; ++k)
        r.gradient[k] = -L.field * moment_change[k] / n_dot;
    r.factor = model.field_factor ? r.field_factor : 1.0;
    return r;
}

std::vector<TripletPairResonance> triplet_pair_resonances(const Exports& lib, const TripletPair& pair,
                                                          const PairSignalModel& model, const Direction& n,
                                                          const Sweep& sweep, long* diagonalisations) {
    if (!lib.dllsefmira || !lib.dllvantrel)
        throw std::invalid_argument("the pair needs dllsefmira and dllvantrel in the table of exports");
    PairHamiltonian h;
    pair_hamiltonian(lib, pair, n, model.constants, h);
    Search search{lib, h, model.constants.cm1_per_mhz * sweep.freq};
    const double moment = h.bohr * h.moment_bound;

    // Intervals still to judge, each with the level pairs not yet settled on it.
    struct Interval {
        Sample a, b;
        std::vector<int> live;
    };
    std::vector<Interval> todo;
    std::vector<int> all(36);
    for (int p = 0; p < 36; ++p)
        all[static_cast<std::size_t>(p)] = p;
    todo.push_back({search.sample(sweep.bmin), search.sample(sweep.bmax), all});
    std::vector<TripletPairResonance> found;
    while (!todo.empty()) {
        Interval iv = std::move(todo.back());
        todo.pop_back();
        std::vector<int> undecided;
        for (const int p : iv.live) {
            const Verdict v = judge(iv.a, iv.b, p, search.hnu, moment);
            if (v == Verdict::undecided)
                undecided.push_back(p);
            else if (v == Verdict::one_root) {
                const Sample root = search.refine(iv.a, iv.b, p);
                TripletPairResonance r = pair_resonance(root.levels, kLevelPairs.i[p], kLevelPairs.j[p], h, model);
                if (std::isfinite(r.field_factor) && root.levels.field >= sweep.bmin &&
                    root.levels.field <= sweep.bmax)
                    found.push_back(r);
            }
        }
        if (undecided.empty())
            continue;
        const Sample mid = search.sample(0.5 * (iv.a.levels.field + iv.b.levels.field));
        todo.push_back({mid, iv.b, undecided});
        todo.push_back({iv.a, mid, std::move(undecided)});
    }
    std::sort(found.begin(), found.end(), [](const TripletPairResonance& x, const TripletPairResonance& y) {
        return x.field != y.field ? x.field < y.field : (x.lower != y.lower ? x.lower < y.lower : x.upper < y.upper);
    });
    if (diagonalisations)
        *diagonalisations += search.diagonalisations;
    return found;
}

double pair_weight(const TripletPairResonance& r, const PairPopulations& set, Mode mode) {
    using Kind = PairPopulations::Kind;
    if (set.kind == Kind::none)
        return r.intensity(mode);
    const double* state = mode == Mode::parallel ? r.state_parl : r.state_perp;
    if (set.kind == Kind::singlet)
        return state[0];
    double w = 0.0;
    for (int k = 0; k < (set.kind == Kind::quintet ? 5 : 9); ++k)
        w += set.p[k] * state[k];
    return w;
}

void TripletPairFieldsInput::check() const {
    pair.check();
    model.populations.check();
    sweep.check();
}

std::vector<TripletPairResonance> triplet_pair_fields(const Exports& lib, const TripletPairFieldsInput& in) {
    in.check();
    std::vector<TripletPairResonance> all = triplet_pair_resonances(lib, in.pair, in.model, in.n, in.sweep);
    double strongest = 0.0;
    for (const TripletPairResonance& r : all)
        strongest = std::max(strongest, std::fabs(r.weighted(in.mode)));
    std::vector<TripletPairResonance> kept;
    for (const TripletPairResonance& r : all)
        if (std::fabs(r.weighted(in.mode)) >= kDroppedLineFraction * strongest && strongest > 0.0)
            kept.push_back(r);
    return kept;
}

}  // namespace engine

// Two coupled triplets against an independent model written here: the
// Hamiltonian from Kronecker products of spin-1 matrices, LAPACK's zheev,
// every root of every level pair from a dense field scan, populations from
// Clebsch-Gordan states; and the limits a spectroscopist checks (no
// coupling: the two triplets' own spectra; strong exchange: an S = 2 centre
// with the projected zero-field tensor).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "powder.h"
#include "support/lapack.h"
#include "support/linked_exports.h"
#include "support/ninelevel.h"
#include "support/random.h"
#include "support/curve_compare.h"
#include "triplet_pair.h"

namespace {

using cd = std::complex<double>;
using ninelevel::Op9;

constexpr double kBohr = 4.66882e-5;      // the library constants: cm^-1 per gauss
constexpr double kCm1PerMhz = 3.3361e-5;  // cm^-1 per MHz
// The point dipole's constants as dllvantrel holds them, in single precision.
const double kDipoleBohr = static_cast<double>(4.668909e-5f);
const double kDipoleField = static_cast<double>(9274.01f);

// ---- The independent model ------------------------------------------------

struct System {
    double ga[3], Da, Ea;
    double gb[3], Db, Eb;
    double frame[3];  // degrees
    double J;
    bool dipolar;
    double r[3];
};

// The z-y-z passive rotation in closed form: rows are B's axes in A's frame.
void euler(const double deg[3], double R[3][3]) {
    const double a = deg[0] * std::numbers::pi / 180, b = deg[1] * std::numbers::pi / 180,
                 g = deg[2] * std::numbers::pi / 180;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cg = std::cos(g),
                 sg = std::sin(g);
    const double m[3][3] = {{ca * cb * cg - sa * sg, sa * cb * cg + ca * sg, -sb * cg},
                            {-ca * cb * sg - sa * cg, -sa * cb * sg + ca * cg, sb * sg},
                            {ca * sb, sa * sb, cb}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R[i][j] = m[i][j];
}

// B's tensor with principal values t in A's frame.
void in_a(const System& s, const double t[3], double out[3][3]) {
    double R[3][3];
    euler(s.frame, R);
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) {
            out[k][l] = 0;
            for (int m = 0; m < 3; ++m)
                out[k][l] += R[m][k] * t[m] * R[m][l];
        }
}

struct Model {
    Op9 H0{}, V{};  // cm^-1 and cm^-1 per gauss
    Op9 M[3]{};     // moments, Bohr magnetons
    double n[3];
};

Model build(const System& s, const double n[3]) {
    const ninelevel::Operators op;
    Model m;
    for (int k = 0; k < 3; ++k)
        m.n[k] = n[k];
    const double ta[3] = {-s.Da / 3 + s.Ea, -s.Da / 3 - s.Ea, 2 * s.Da / 3};
    const double tb[3] = {-s.Db / 3 + s.Eb, -s.Db / 3 - s.Eb, 2 * s.Db / 3};
    double TB[3][3], GB[3][3];
    in_a(s, tb, TB);
    in_a(s, s.gb, GB);
    for (int k = 0; k < 3; ++k) {
        m.H0 = ninelevel::Axpy(ta[k], ninelevel::Mul(op.A[k], op.A[k]), m.H0);
        m.H0 = ninelevel::Axpy(s.J, ninelevel::Mul(op.A[k], op.B[k]), m.H0);
        for (int l = 0; l < 3; ++l)
            m.H0 = ninelevel::Axpy(TB[k][l], ninelevel::Mul(op.B[k], op.B[l]), m.H0);
    }
    Op9 mb[3]{};
    for (int k = 0; k < 3; ++k) {
        for (int l = 0; l < 3; ++l)
            mb[k] = ninelevel::Axpy(GB[k][l], op.B[l], mb[k]);
        m.M[k] = ninelevel::Axpy(s.ga[k], op.A[k], mb[k]);
        m.V = ninelevel::Axpy(kBohr * n[k], m.M[k], m.V);
    }
    if (s.dipolar) {
        const double r2 = s.r[0] * s.r[0] + s.r[1] * s.r[1] + s.r[2] * s.r[2], r = std::sqrt(r2);
        Op9 dot{}, ma_r{}, mb_r{};
        for (int k = 0; k < 3; ++k) {
            const Op9 ma = ninelevel::Axpy(s.ga[k], op.A[k], Op9{});
            dot = ninelevel::Axpy(1.0, ninelevel::Mul(ma, mb[k]), dot);
            ma_r = ninelevel::Axpy(s.r[k], ma, ma_r);
            mb_r = ninelevel::Axpy(s.r[k], mb[k], mb_r);
        }
        m.H0 = ninelevel::Axpy(kDipoleBohr * kDipoleField / (r2 * r), dot, m.H0);
        m.H0 = ninelevel::Axpy(-3 * kDipoleBohr * kDipoleField / (r2 * r2 * r), ninelevel::Mul(ma_r, mb_r), m.H0);
    }
    return m;
}

struct Eigen {
    double E[9];
    cd v[9][9];  // v[k][i]: component i of eigenvector k
};

template <int N>
void zheev(const cd* h, double* E, cd* vectors) {  // vectors column-major
    cd a[N * N], work[4 * N];
    double rwork[3 * N];
    for (int i = 0; i < N * N; ++i)
        a[i] = h[i];
    const int n = N, lwork = 4 * N;
    int info = 0;
    zheev_("V", "L", &n, a, &n, E, work, &lwork, rwork, &info, 1, 1);
    for (int i = 0; i < N * N; ++i)
        vectors[i] = a[i];
}

Eigen solve(const Model& m, double B) {
    cd h[81], vec[81];
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            h[j * 9 + i] = m.H0[i][j] + B * m.V[i][j];
    Eigen e;
    zheev<9>(h, e.E, vec);
    for (int k = 0; k < 9; ++k)
        for (int i = 0; i < 9; ++i)
            e.v[k][i] = vec[k * 9 + i];
    return e;
}

cd element(const Op9& O, const cd* a, const cd* b) {
    cd s = 0;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            s += std::conj(a[i]) * O[i][j] * b[j];
    return s;
}

// The spin-1 states along n by the ladder from the top, then the quintet
// and singlet of the pair from Clebsch-Gordan coefficients.
struct PairStates {
    cd quintet[5][9];  // m = 2..-2
    cd singlet[9];
};

PairStates pair_states(const double n[3]) {
    const auto s = ninelevel::SpinOne();
    // Two axes perpendicular to n.
    double e1[3] = {1, 0, 0};
    if (std::fabs(n[0]) > 0.9) {
        e1[0] = 0;
        e1[1] = 1;
    }
    const double d = e1[0] * n[0] + e1[1] * n[1] + e1[2] * n[2];
    double nrm = 0;
    for (int k = 0; k < 3; ++k) {
        e1[k] -= d * n[k];
        nrm += e1[k] * e1[k];
    }
    for (double& x : e1)
        x /= std::sqrt(nrm);
    const double e2[3] = {n[1] * e1[2] - n[2] * e1[1], n[2] * e1[0] - n[0] * e1[2], n[0] * e1[1] - n[1] * e1[0]};
    cd nS[9], lower[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            nS[j * 3 + i] = n[0] * s[0][i][j] + n[1] * s[1][i][j] + n[2] * s[2][i][j];
            lower[j * 3 + i] = e1[0] * s[0][i][j] + e1[1] * s[1][i][j] + e1[2] * s[2][i][j] -
                               cd(0, 1) * (e2[0] * s[0][i][j] + e2[1] * s[1][i][j] + e2[2] * s[2][i][j]);
        }
    double w[3];
    cd vec[9];
    zheev<3>(nS, w, vec);
    cd one[3][3];  // m = +1, 0, -1 along n
    for (int i = 0; i < 3; ++i)
        one[0][i] = vec[2 * 3 + i];
    for (int m = 1; m < 3; ++m)
        for (int i = 0; i < 3; ++i) {
            one[m][i] = 0;
            for (int j = 0; j < 3; ++j)
                one[m][i] += lower[j * 3 + i] * one[m - 1][j] / std::sqrt(2.0);
        }
    const auto product = [&](int ma, int mb, int i) { return one[ma][i / 3] * one[mb][i % 3]; };  // indices of +1,0,-1
    PairStates p;
    const double r2 = std::sqrt(0.5), r6 = 1 / std::sqrt(6.0), r3 = 1 / std::sqrt(3.0);
    for (int i = 0; i < 9; ++i) {
        p.quintet[0][i] = product(0, 0, i);
        p.quintet[1][i] = r2 * (product(0, 1, i) + product(1, 0, i));
        p.quintet[2][i] = r6 * (product(0, 2, i) + 2.0 * product(1, 1, i) + product(2, 0, i));
        p.quintet[3][i] = r2 * (product(1, 2, i) + product(2, 1, i));
        p.quintet[4][i] = product(2, 2, i);
        p.singlet[i] = r3 * (product(0, 2, i) - product(1, 1, i) + product(2, 0, i));
    }
    return p;
}

// A root of the model: field, population-weighted perpendicular intensity, signal.
struct Root {
    double field, weighted, signal;
};

using Pops = engine::PairPopulations;

double population(const Pops& pop, const PairStates& st, const Eigen& e, int k) {
    const auto overlap = [&](const cd* x) {
        cd s = 0;
        for (int i = 0; i < 9; ++i)
            s += std::conj(x[i]) * e.v[k][i];
        return std::norm(s);
    };
    switch (pop.kind) {
    case Pops::Kind::none: return 0;
    case Pops::Kind::singlet: return overlap(st.singlet);
    case Pops::Kind::quintet: {
        double p = 0;
        for (int m = 0; m < 5; ++m)
            p += pop.p[m] * overlap(st.quintet[m]);
        return p;
    }
    case Pops::Kind::levels: return pop.p[k];
    }
    return 0;
}

// Every root of every level pair from a scan at `step` gauss and bisection.
std::vector<Root> model_roots(const System& s, const Pops& pop, const double n[3], double bmin, double bmax,
                              double step, double freq) {
    const Model m = build(s, n);
    const PairStates st = pair_states(n);
    const double hnu = kCm1PerMhz * freq;
    const double gbar = (s.ga[0] + s.ga[1] + s.ga[2] + s.gb[0] + s.gb[1] + s.gb[2]) / 6;
    const long steps = static_cast<long>(std::ceil((bmax - bmin) / step));
    std::vector<Eigen> scan(static_cast<std::size_t>(steps + 1));
    for (long k = 0; k <= steps; ++k)
        scan[static_cast<std::size_t>(k)] = solve(m, bmin + (bmax - bmin) * k / steps);
    std::vector<Root> roots;
    for (int i = 0; i < 9; ++i)
        for (int j = i + 1; j < 9; ++j)
            for (long k = 0; k < steps; ++k) {
                const auto f = [&](const Eigen& e) { return e.E[j] - e.E[i] - hnu; };
                double lo = bmin + (bmax - bmin) * k / steps, hi = bmin + (bmax - bmin) * (k + 1) / steps;
                double flo = f(scan[static_cast<std::size_t>(k)]);
                if ((flo < 0) == (f(scan[static_cast<std::size_t>(k + 1)]) < 0))
                    continue;
                while (hi - lo > 1e-9) {
                    const double mid = 0.5 * (lo + hi), fm = f(solve(m, mid));
                    if ((fm < 0) == (flo < 0)) {
                        lo = mid;
                        flo = fm;
                    } else
                        hi = mid;
                }
                const double B = 0.5 * (lo + hi);
                const Eigen e = solve(m, B);
                cd v[3], nv = 0;
                double v2 = 0;
                for (int c = 0; c < 3; ++c) {
                    v[c] = element(m.M[c], e.v[i], e.v[j]);
                    nv += n[c] * v[c];
                    v2 += std::norm(v[c]);
                }
                const double perp = 0.5 * (v2 - std::norm(nv));
                const double slope = (element(m.V, e.v[j], e.v[j]) - element(m.V, e.v[i], e.v[i])).real();
                const double pd = pop.kind == Pops::Kind::none ? 1.0
                                                               : population(pop, st, e, i) - population(pop, st, e, j);
                roots.push_back({B, perp * pd, perp * pd * gbar * kBohr / std::fabs(slope)});
            }
    std::sort(roots.begin(), roots.end(), [](const Root& a, const Root& b) { return a.field < b.field; });
    return roots;
}

// ---- The engine's side ----------------------------------------------------

engine::TripletPair engine_pair(const System& s) {
    engine::TripletPair p;
    p.a = {{s.ga[0], s.ga[1], s.ga[2]}, s.Da, s.Ea};
    p.b = {{s.gb[0], s.gb[1], s.gb[2]}, s.Db, s.Eb};
    for (int k = 0; k < 3; ++k) {
        p.frame_b[k] = s.frame[k];
        p.r[k] = s.r[k];
    }
    p.J = s.J;
    p.dipolar = s.dipolar;
    return p;
}

engine::Direction direction(double theta, double phi) { return engine::polar_direction(theta, phi); }

Pops pops(Pops::Kind kind, std::initializer_list<double> p = {}) {
    Pops x;
    x.kind = kind;
    int k = 0;
    for (const double v : p)
        x.p[k++] = v;
    return x;
}

const System kNaphthalenes{{2.003, 2.003, 2.003}, 0.1003, 0.0137, {2.003, 2.003, 2.003}, 0.1003, 0.0137,
                           {0, 0, 0}, 0.0, false, {0, 0, 0}};

System with(System s, double J, std::array<double, 3> frame = {0, 0, 0}) {
    s.J = J;
    for (int k = 0; k < 3; ++k)
        s.frame[k] = frame[static_cast<std::size_t>(k)];
    return s;
}

// ---- The Hamiltonian ------------------------------------------------------

struct HamiltonianCase {
    const char* name;
    System system;
};

const HamiltonianCase kHamiltonianCases[] = {
    {"ParallelNoDipole", kNaphthalenes},
    {"TurnedWithDipoleAndExchange",
     {{2.003, 2.002, 2.0}, 0.1003, 0.0137, {2.004, 2.001, 1.999}, -0.08, 0.02, {30, 50, 70}, 0.37, true, {3, -4, 6}}},
    {"NegativeExchangeAxisDipole",
     {{2.0, 2.0, 2.0}, -0.05, 0.0, {2.0, 2.0, 2.0}, 0.12, -0.01, {0, 90, 0}, -2.5, true, {0, 0, 4}}},
};

class PairHamiltonianTable : public ::testing::TestWithParam<HamiltonianCase> {};

// dllvantrel's matrices, B's terms and the exchange assembled by the engine
// equal the operator built from spin matrices, at a field with all three
// components, for each part: H0, the Zeeman term and the moments. A's
// Zeeman and the dipole come from the library, whose sqrt(2) is the
// single-precision one: relative 1.7e-8 in their off-diagonal elements.
TEST_P(PairHamiltonianTable, MatchesSpinMatrices) {
    const System& s = GetParam().system;
    const engine::Direction n = direction(57, 23);
    const double nv[3] = {n.x, n.y, n.z};
    const Model ref = build(s, nv);
    engine::PairHamiltonian h;
    engine::pair_hamiltonian(linked_exports(), engine_pair(s), n, engine::kLibraryConstants, h);
    System undipolar = s;
    undipolar.dipolar = false;
    const Model without = build(undipolar, nv);
    double scale = 0, dipole = 0;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) {
            scale = std::max(scale, std::abs(ref.H0[i][j]));
            dipole = std::max(dipole, std::abs(ref.H0[i][j] - without.H0[i][j]));
        }
    constexpr double single_sqrt2 = 3e-8;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) {
            EXPECT_NEAR(std::abs(h.H0[i][j] - ref.H0[i][j]), 0.0, 1e-13 * scale + single_sqrt2 * dipole) << i << "," << j;
            EXPECT_NEAR(std::abs(h.V[i][j] - ref.V[i][j]), 0.0, single_sqrt2 * 2 * kBohr) << i << "," << j;
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(std::abs(h.M[k][i][j] - ref.M[k][i][j]), 0.0, 1e-13) << k << ": " << i << "," << j;
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, PairHamiltonianTable, ::testing::ValuesIn(kHamiltonianCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Every resonance at one direction --------------------------------------

struct DirectionCase {
    const char* name;
    System system;
    Pops populations;
    double theta, phi, bmin, bmax, step;  // the model's scan step, gauss
};

const DirectionCase kDirectionCases[] = {
    // No coupling, identical parallel triplets: every pair level is doubly degenerate.
    {"UncoupledIdentical", kNaphthalenes, pops(Pops::Kind::none), 37, 21, 0, 5000, 0.25},
    // Intermediate exchange, singlet-born: the populations follow the singlet's mixing.
    {"IntermediateSinglet", with(kNaphthalenes, 0.05), pops(Pops::Kind::singlet), 63, 12, 0, 5000, 0.25},
    {"StrongQuintet", with(kNaphthalenes, 3.0), pops(Pops::Kind::quintet, {0.1, 0.2, 1.0, 0.3, 0.05}), 20, 70, 0, 5000,
     0.25},
    {"DipolarTurned",
     {{2.003, 2.002, 2.0}, 0.1003, 0.0137, {2.004, 2.001, 1.999}, -0.08, 0.02, {30, 50, 70}, 0.02, true, {3, -4, 6}},
     pops(Pops::Kind::singlet), 48, 133, 0, 5000, 0.25},
    {"LevelsNegativeExchange", with(kNaphthalenes, -0.2, {10, 30, 0}),
     pops(Pops::Kind::levels, {0.3, 0.1, 0.0, 0.2, 0.05, 0.9, 0.4, 0.0, 0.6}), 80, 40, 0, 5000, 0.25},
    // A weak far dipole splits each line by a fraction of a gauss: the
    // search must see both of each close pair.
    {"CloseLinesFarDipole",
     {{2.003, 2.003, 2.003}, 0.1003, 0.0137, {2.003, 2.003, 2.003}, 0.1004, 0.0137, {0, 0, 0}, 0.0, true, {0, 9, 25}},
     pops(Pops::Kind::none), 75, 35, 3000, 3800, 0.004},
};

class PairDirectionTable : public ::testing::TestWithParam<DirectionCase> {};

// The engine's resonances against the model's roots. Lines at one field
// (within 1e-3 G: degenerate sets, coincident lines) are summed on both
// sides, since within a degenerate set the split among its states is the
// solver's choice; every sum must agree, so a missed or spurious line fails.
TEST_P(PairDirectionTable, EveryResonanceMatchesDenseScan) {
    const DirectionCase& c = GetParam();
    const engine::Direction n = direction(c.theta, c.phi);
    const double nv[3] = {n.x, n.y, n.z};
    const std::vector<Root> ref = model_roots(c.system, c.populations, nv, c.bmin, c.bmax, c.step, 9500);
    engine::PairSignalModel model;
    model.populations = c.populations;
    const engine::Sweep sweep{c.bmin, c.bmax, 9500, 0.1};
    const std::vector<engine::TripletPairResonance> got =
        engine::triplet_pair_resonances(linked_exports(), engine_pair(c.system), model, n, sweep);

    struct Cluster {
        double field, ref_w = 0, got_w = 0, ref_s = 0, got_s = 0;
        int ref_n = 0, got_n = 0;
    };
    std::vector<Cluster> clusters;
    const auto at = [&](double field) -> Cluster& {
        for (Cluster& k : clusters)
            if (std::fabs(k.field - field) < 1e-3)
                return k;
        clusters.push_back({field});
        return clusters.back();
    };
    double strongest = 0, strongest_signal = 0;
    for (const Root& r : ref) {
        Cluster& k = at(r.field);
        k.ref_w += r.weighted;
        k.ref_s += r.signal;
        ++k.ref_n;
        strongest = std::max(strongest, std::fabs(r.weighted));
        strongest_signal = std::max(strongest_signal, std::fabs(r.signal));
    }
    for (const engine::TripletPairResonance& r : got) {
        Cluster& k = at(r.field);
        k.got_w += r.weighted(engine::Mode::perpendicular);
        k.got_s += r.signal(engine::Mode::perpendicular);
        ++k.got_n;
    }
    ASSERT_GT(strongest, 0.0);
    for (const Cluster& k : clusters) {
        EXPECT_NEAR(k.got_w, k.ref_w, 1e-4 * strongest) << "at " << k.field << " G: " << k.got_n << " found, model "
                                                       << k.ref_n;
        EXPECT_NEAR(k.got_s, k.ref_s, 1e-4 * strongest_signal) << "at " << k.field << " G";
    }
    EXPECT_GE(got.size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PairDirectionTable, ::testing::ValuesIn(kDirectionCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Degenerate states ----------------------------------------------------

// With J = 0, no dipole and identical parallel triplets, |i,j> and |j,i> are
// degenerate at every field. Whatever basis of each degenerate set the
// solver returns, the set pairs' intensities, weights and field factors
// are the same: turning every set's basis by a unitary changes nothing.
TEST(PairDegenerate, SpectrumDoesNotDependOnTheBasisWithinDegenerateSets) {
    const engine::Exports lib = linked_exports();
    const engine::Direction n = direction(41, 17);
    engine::PairHamiltonian h;
    engine::pair_hamiltonian(lib, engine_pair(kNaphthalenes), n, engine::kLibraryConstants, h);
    engine::PairLevels levels;
    engine::pair_levels(lib, h, 3123.4, levels);
    int degenerate_pairs = 0;
    engine::PairLevels turned = levels;
    Random gen(24);
    for (int k = 0; k + 1 < 9; ++k) {
        if (levels.energy[k + 1] - levels.energy[k] > 1e-10)
            continue;
        ++degenerate_pairs;
        // A random unitary of the two: a rotation with phases.
        const double t = gen.uniform(0, 3), p = gen.uniform(0, 6), q = gen.uniform(0, 6);
        const cd u00 = std::cos(t), u01 = std::sin(t) * std::polar(1.0, p), u10 = -std::sin(t) * std::polar(1.0, q),
                 u11 = std::cos(t) * std::polar(1.0, p + q);
        for (int i = 0; i < 9; ++i) {
            const cd a = levels.vec[k][i], b = levels.vec[k + 1][i];
            turned.vec[k][i] = u00 * a + u10 * b;
            turned.vec[k + 1][i] = u01 * a + u11 * b;
        }
        ++k;
    }
    ASSERT_GE(degenerate_pairs, 3);

    for (const Pops& pop : {pops(Pops::Kind::singlet), pops(Pops::Kind::quintet, {0.2, 0.5, 1.0, 0.1, 0.0}),
                            pops(Pops::Kind::levels, {1, 2, 3, 4, 5, 6, 7, 8, 9}), pops(Pops::Kind::none)}) {
        engine::PairSignalModel model;
        model.populations = pop;
        for (int i = 0; i < 9; ++i)
            for (int j = i + 1; j < 9; ++j) {
                const engine::TripletPairResonance a = engine::pair_resonance(levels, i, j, h, model);
                const engine::TripletPairResonance b = engine::pair_resonance(turned, i, j, h, model);
                for (const engine::Mode mode : {engine::Mode::perpendicular, engine::Mode::parallel}) {
                    EXPECT_NEAR(a.intensity(mode), b.intensity(mode), 1e-12) << i << "-" << j;
                    EXPECT_NEAR(a.weighted(mode), b.weighted(mode), 1e-12) << i << "-" << j;
                }
                EXPECT_NEAR(a.slope, b.slope, 1e-15) << i << "-" << j;
            }
    }
}

// ---- Powder limits --------------------------------------------------------

engine::LineShape gaussian(double fwhm) {
    engine::LineShape line;
    line.kind = engine::LineShape::Kind::gaussian;
    line.gaussian_fwhm = fwhm;
    line.harmonic = 0;
    return line;
}

engine::TripletPairPowderInput pair_powder(const System& s, const Pops& pop, long orientations) {
    engine::TripletPairPowderInput in{};
    in.pair = engine_pair(s);
    in.model.populations = pop;
    in.sweep = {0, 5000, 9500, 0.1};
    in.orientations = orientations;
    in.mode = engine::Mode::perpendicular;
    in.line = gaussian(20);
    in.points = 1001;
    in.threads = 4;
    return in;
}

// Without coupling each transition of one triplet appears once for each of
// the other's three states: the pair's spectrum with weight 1 per line is
// three times the sum of the two triplets' own (B turned and different).
TEST(PairPowder, UncoupledPairIsTheSumOfBothTriplets) {
    const engine::Exports lib = linked_exports();
    const System s{{2.003, 2.003, 2.003}, 0.1003, 0.0137, {2.003, 2.003, 2.003}, 0.08, 0.01, {10, 40, 70},
                   0.0, false, {0, 0, 0}};
    const engine::TripletPairPowderResult pair = engine::triplet_pair_powder(lib, pair_powder(s, pops(Pops::Kind::none), 3000));
    EXPECT_FALSE(pair.octant);
    std::vector<double> sum(pair.spectrum.size(), 0.0);
    for (const engine::Triplet& t : {engine::Triplet{{2.003, 2.003, 2.003}, 0.1003, 0.0137},
                                     engine::Triplet{{2.003, 2.003, 2.003}, 0.08, 0.01}}) {
        engine::PowderInput in{};
        in.triplet = t;
        in.sweep = {0, 5000, 9500, engine::default_powder_resolution(0, 5000)};
        in.orientations = 10000;
        in.mode = engine::Mode::perpendicular;
        in.line = gaussian(20);
        in.points = 1001;
        in.threads = 4;
        const engine::PowderResult one = engine::powder_spectrum(lib, in);
        for (std::size_t k = 0; k < sum.size(); ++k)
            sum[k] += 3.0 * one.spectrum[k];
    }
    EXPECT_LT(difference_of_peak(pair.spectrum, sum), 0.005);
}

// The spectrum is linear in the populations, the fit's premise: from one
// search, the spectra of single populations weighted by p sum to the
// spectrum of p (but for lines weaker than a millionth of the strongest),
// which equals triplet_pair_powder's spectrum but for rounding.
TEST(PairPowder, SpectraOfSinglePopulationsAddUp) {
    const engine::Exports lib = linked_exports();
    const System turned{{2.003, 2.003, 2.003}, 0.06, 0.006, {2.003, 2.003, 2.003}, 0.05, 0.004, {20, 60, 0},
                        0.12, true, {0, 3, 5}};
    const struct {
        Pops p;
        int n;
    } cases[] = {{pops(Pops::Kind::quintet, {0.2, 0.5, 1, 0.3, 0.1}), 5},
                 {pops(Pops::Kind::levels, {0.1, 0.7, 0, 0.4, 1, 0.2, 0, 0.9, 0.3}), 9}};
    for (const auto& c : cases) {
        const engine::TripletPairPowderInput in = pair_powder(turned, c.p, 60);
        std::vector<engine::PairPopulations> singles;
        for (int k = 0; k < c.n; ++k) {
            Pops one = pops(c.p.kind);
            one.p[k] = 1.0;
            singles.push_back(one);
        }
        singles.push_back(c.p);
        const std::vector<std::vector<double>> spectra = engine::triplet_pair_powder_sets(lib, in, singles);
        std::vector<double> sum(spectra[0].size(), 0.0);
        for (int k = 0; k < c.n; ++k)
            for (std::size_t j = 0; j < sum.size(); ++j)
                sum[j] += c.p.p[k] * spectra[static_cast<std::size_t>(k)][j];
        EXPECT_LT(difference_of_peak(sum, spectra.back()), 1e-5) << c.n;
        EXPECT_LT(difference_of_peak(spectra.back(), engine::triplet_pair_powder(lib, in).spectrum), 1e-12) << c.n;
    }
}

// ---- The strong-exchange limit: an S = 2 centre ---------------------------

using Op5 = std::array<std::array<cd, 5>, 5>;

// S = 2 with the zero-field tensor T (cm^-1), isotropic g, populated in
// |m = 0> along the field: every resonance at direction n, by scan and bisection.
struct QuintetCentre {
    double T[3][3];
    double g;

    std::array<Op5, 3> spin() const {
        std::array<Op5, 3> s{};
        for (int a = 0; a < 5; ++a) {
            const double m = 2 - a;
            s[2][a][a] = m;
            if (a + 1 < 5) {
                const double up = std::sqrt(6 - m * (m - 1)) / 2;  // <m|S+|m-1>/2
                s[0][a][a + 1] = s[0][a + 1][a] = up;
                s[1][a][a + 1] = cd(0, -up);
                s[1][a + 1][a] = cd(0, up);
            }
        }
        return s;
    }

    std::vector<Root> roots(const double n[3], double bmin, double bmax, double freq) const {
        const auto s = spin();
        cd h0[25] = {}, v[25] = {}, nS[25] = {};
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j)
                for (int k = 0; k < 3; ++k) {
                    nS[j * 5 + i] += n[k] * s[k][i][j];
                    for (int l = 0; l < 3; ++l)
                        for (int m = 0; m < 5; ++m)
                            h0[j * 5 + i] += T[k][l] * s[k][i][m] * s[l][m][j];
                }
        for (int i = 0; i < 25; ++i)
            v[i] = kBohr * g * nS[i];
        double w[5];
        cd zero_n[25];
        zheev<5>(nS, w, zero_n);  // column 3: m = 0 along n
        const auto levels = [&](double B, double* E, cd* vec) {
            cd h[25];
            for (int i = 0; i < 25; ++i)
                h[i] = h0[i] + B * v[i];
            zheev<5>(h, E, vec);
        };
        const auto elem = [&](const cd* O, const cd* x, const cd* y) {
            cd r = 0;
            for (int i = 0; i < 5; ++i)
                for (int j = 0; j < 5; ++j)
                    r += std::conj(x[i]) * O[j * 5 + i] * y[j];
            return r;
        };
        const double hnu = kCm1PerMhz * freq;
        std::vector<Root> out;
        const int steps = 500;
        for (int a = 0; a < 5; ++a)
            for (int b = a + 1; b < 5; ++b) {
                double E[5];
                cd vec[25];
                levels(bmin, E, vec);
                double prev = E[b] - E[a] - hnu;
                for (int k = 1; k <= steps; ++k) {
                    double lo = bmin + (bmax - bmin) * (k - 1) / steps, hi = bmin + (bmax - bmin) * k / steps;
                    levels(hi, E, vec);
                    const double now = E[b] - E[a] - hnu;
                    if ((prev < 0) != (now < 0)) {
                        double flo = prev;
                        while (hi - lo > 1e-7) {
                            const double mid = 0.5 * (lo + hi);
                            levels(mid, E, vec);
                            const double fm = E[b] - E[a] - hnu;
                            ((fm < 0) == (flo < 0) ? lo : hi) = mid;
                            if ((fm < 0) == (flo < 0))
                                flo = fm;
                        }
                        const double B = 0.5 * (lo + hi);
                        levels(B, E, vec);
                        const cd* x = vec + a * 5;
                        const cd* y = vec + b * 5;
                        cd comp[3], nv = 0;
                        double v2 = 0;
                        for (int c = 0; c < 3; ++c) {
                            cd Sc[25];
                            for (int i = 0; i < 5; ++i)
                                for (int j = 0; j < 5; ++j)
                                    Sc[j * 5 + i] = g * s[c][i][j];
                            comp[c] = elem(Sc, x, y);
                            nv += n[c] * comp[c];
                            v2 += std::norm(comp[c]);
                        }
                        const auto p0 = [&](const cd* psi) {
                            cd o = 0;
                            for (int i = 0; i < 5; ++i)
                                o += std::conj(zero_n[2 * 5 + i]) * psi[i];
                            return std::norm(o);
                        };
                        const double perp = 0.5 * (v2 - std::norm(nv));
                        const double slope = (elem(v, y, y) - elem(v, x, x)).real();
                        const double weighted = perp * (p0(x) - p0(y));
                        out.push_back({B, weighted, weighted * g * kBohr / std::fabs(slope)});
                    }
                    prev = now;
                }
            }
        std::sort(out.begin(), out.end(), [](const Root& x, const Root& y) { return x.field < y.field; });
        return out;
    }
};

// The quintet of parallel triplets: T_Q = T/3, i.e. D_Q = D/3, E_Q = E/3.
QuintetCentre parallel_quintet(double D, double E) {
    QuintetCentre q{};
    q.T[0][0] = (-D / 3 + E) / 3;
    q.T[1][1] = (-D / 3 - E) / 3;
    q.T[2][2] = (2 * D / 3) / 3;
    q.g = 2.003;
    return q;
}

// Largest field difference and largest signal difference (of the strongest)
// between the quintet lines of the pair and the centre's, at several directions.
void quintet_differences(const System& s, const QuintetCentre& q, double& field, double& signal) {
    field = signal = 0;
    engine::PairSignalModel model;
    model.populations = pops(Pops::Kind::quintet, {0, 0, 1, 0, 0});
    for (const auto& [theta, phi] : {std::pair{10.0, 20.0}, {35.0, 60.0}, {62.0, 5.0}, {80.0, 45.0}}) {
        const engine::Direction n = direction(theta, phi);
        const double nv[3] = {n.x, n.y, n.z};
        const std::vector<Root> ref = q.roots(nv, 1000, 5000, 9500);
        const std::vector<engine::TripletPairResonance> got = engine::triplet_pair_resonances(
            linked_exports(), engine_pair(s), model, n, engine::Sweep{1000, 5000, 9500, 0.1});
        double strongest = 0;
        for (const Root& r : ref)
            strongest = std::max(strongest, std::fabs(r.signal));
        for (const Root& r : ref) {
            if (std::fabs(r.signal) < 0.01 * strongest)
                continue;
            const engine::TripletPairResonance* near = nullptr;
            for (const engine::TripletPairResonance& g : got)
                if (g.lower >= 5 && (!near || std::fabs(g.field - r.field) < std::fabs(near->field - r.field)))
                    near = &g;
            ASSERT_NE(near, nullptr);
            field = std::max(field, std::fabs(near->field - r.field));
            signal = std::max(signal, std::fabs(near->signal(engine::Mode::perpendicular) - r.signal) / strongest);
        }
    }
}

// As J grows, the pair's quintet lines approach the centre's, falling like
// D^2/J: within 3 G at J = 10 cm^-1 (the quintet mixes with the singlet,
// 3J below), four times closer at J = 40.
TEST(PairStrongExchange, QuintetApproachesTheSpinTwoCentre) {
    const QuintetCentre q = parallel_quintet(0.1003, 0.0137);
    double field10, signal10, field40, signal40;
    quintet_differences(with(kNaphthalenes, 10), q, field10, signal10);
    quintet_differences(with(kNaphthalenes, 40), q, field40, signal40);
    EXPECT_LT(field10, 3.0);
    EXPECT_LT(signal10, 1e-3);
    EXPECT_NEAR(field40 / field10, 0.25, 0.03);
    EXPECT_LT(signal40, 0.4 * signal10);
}

// The powder spectrum shows the same approach: its distance from the
// strong-exchange limit (J = 4000 cm^-1, whose own distance is a thousandth
// of J = 10's) falls like 1/J.
TEST(PairStrongExchange, PowderApproachesTheLimitAsOneOverJ) {
    const engine::Exports lib = linked_exports();
    const Pops q0 = pops(Pops::Kind::quintet, {0, 0, 1, 0, 0});
    const auto spectrum = [&](double J) {
        return engine::triplet_pair_powder(lib, pair_powder(with(kNaphthalenes, J), q0, 1500)).spectrum;
    };
    const std::vector<double> limit = spectrum(4000);
    const double at10 = difference_of_peak(spectrum(10), limit), at40 = difference_of_peak(spectrum(40), limit);
    EXPECT_LT(at10, 0.12);
    EXPECT_NEAR(at40 / at10, 0.25, 0.05);
}

// B turned 90 degrees about y: the quintet's zero-field tensor is the mean of
// A's and B's tensors over 3.
TEST(PairStrongExchange, TurnedPartnerAveragesTheTensors) {
    const double D = 0.1003, E = 0.0137;
    const System s = with(kNaphthalenes, 2000, {0, 90, 0});
    const double ta[3] = {-D / 3 + E, -D / 3 - E, 2 * D / 3};
    double tb[3][3];
    in_a(s, ta, tb);
    QuintetCentre q{};
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l)
            q.T[k][l] = ((k == l ? ta[k] : 0.0) + tb[k][l]) / 6;
    q.g = 2.003;
    double field, signal;
    quintet_differences(s, q, field, signal);
    EXPECT_LT(field, 0.05);
    EXPECT_LT(signal, 0.005);
}

}  // namespace

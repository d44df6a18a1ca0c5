// Powder spectra of the engine against an independent model written here:
// the triplet Hamiltonian built from spin-1 matrices in |+1>, |0>, |-1>,
// diagonalised by LAPACK's zheev; each resonance found by scan and bisection
// at the pole and followed by Newton steps from orientation to orientation
// down theta (systems whose lines do not loop have one root per level pair);
// every factor of the signal from the model's own eigenvectors; a fine
// theta-phi midpoint grid over the octant with exact zone weights; sticks
// broadened by the unit-area Gaussian evaluated exactly at each field point.
// Then the classic checks on the engine alone: the sign of a zero-field
// populated spectrum follows D, Boltzmann populations tend to hnu/3kT at high
// temperature, and a zoomed window repeats the fields of a wider one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/linked_exports.h"
#include "inputs.h"
#include "powder.h"

extern "C" void zheev_(const char* jobz, const char* uplo, const int* n, std::complex<double>* a,
                       const int* lda, double* w, std::complex<double>* work, const int* lwork,
                       double* rwork, int* info, std::size_t jobz_len, std::size_t uplo_len);

namespace {

using cplx = std::complex<double>;

// The libraries' constants, and the Boltzmann constant in cm^-1 per kelvin.
constexpr double kBohr = 4.66882e-5;      // cm^-1 per gauss
constexpr double kCm1PerMHz = 3.3361e-5;  // cm^-1 per MHz
constexpr double kBoltzmann = 0.6950348;  // cm^-1 per kelvin

constexpr int kThreads = 2;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const engine::Exports kExports = linked_exports();

std::string text(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

// ---- The Hamiltonian and its levels -----------------------------------------

struct Mat3 {
    cplx a[3][3] = {};  // a[row][column]
};

Mat3 product(const Mat3& p, const Mat3& q) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r.a[i][j] += p.a[i][k] * q.a[k][j];
    return r;
}

// Spin-1 matrices in |+1>, |0>, |-1> and the two zero-field operators.
struct SpinOne {
    Mat3 S[3];  // x, y, z
    Mat3 zfs_D, zfs_E;  // Sz^2 - 2/3, Sx^2 - Sy^2
    SpinOne() {
        const double r = 1.0 / std::sqrt(2.0);
        const cplx i(0.0, 1.0);
        S[0].a[0][1] = S[0].a[1][0] = S[0].a[1][2] = S[0].a[2][1] = r;
        S[1].a[0][1] = S[1].a[1][2] = -i * r;
        S[1].a[1][0] = S[1].a[2][1] = i * r;
        S[2].a[0][0] = 1.0;
        S[2].a[2][2] = -1.0;
        const Mat3 zz = product(S[2], S[2]), xx = product(S[0], S[0]), yy = product(S[1], S[1]);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                zfs_D.a[a][b] = zz.a[a][b] - (a == b ? 2.0 / 3.0 : 0.0);
                zfs_E.a[a][b] = xx.a[a][b] - yy.a[a][b];
            }
    }
};
const SpinOne kSpin;

// Zero-field states Tx, Ty, Tz in |+1>, |0>, |-1>.
const cplx kT[3][3] = {
    {-1.0 / std::sqrt(2.0), 0.0, 1.0 / std::sqrt(2.0)},
    {cplx(0.0, 1.0 / std::sqrt(2.0)), 0.0, cplx(0.0, 1.0 / std::sqrt(2.0))},
    {0.0, 1.0, 0.0},
};

struct Triplet {
    double g[3];  // x, y, z
    double D, E;  // cm^-1
};

struct Levels {
    double w[3];     // ascending
    cplx v[3][3];    // v[k] = eigenvector k in |+1>, |0>, |-1>
};

Levels levels(const Triplet& t, const double n[3], double B) {
    cplx a[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            cplx h = t.D * kSpin.zfs_D.a[i][j] + t.E * kSpin.zfs_E.a[i][j];
            for (int k = 0; k < 3; ++k)
                h += kBohr * B * t.g[k] * n[k] * kSpin.S[k].a[i][j];
            a[j * 3 + i] = h;
        }
    const int order = 3, lwork = 16;
    cplx work[16];
    double rwork[9];
    int info = 0;
    Levels L;
    zheev_("V", "L", &order, a, &order, L.w, work, &lwork, rwork, &info, 1, 1);
    if (info != 0)
        ADD_FAILURE() << "zheev info " << info;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i)
            L.v[k][i] = a[k * 3 + i];
    return L;
}

cplx element(const cplx bra[3], const Mat3& op, const cplx ket[3]) {
    cplx s = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s += std::conj(bra[i]) * op.a[i][j] * ket[j];
    return s;
}

// dE_k/dB by Hellmann-Feynman: <k| muB g.n.S |k>.
double energy_slope(const Triplet& t, const double n[3], const Levels& L, int k) {
    double s = 0.0;
    for (int c = 0; c < 3; ++c)
        s += kBohr * t.g[c] * n[c] * element(L.v[k], kSpin.S[c], L.v[k]).real();
    return s;
}

// ---- Resonances ---------------------------------------------------------------

// Level pairs by energy rank, 0-based.
const int kPair[3][2] = {{0, 1}, {1, 2}, {0, 2}};

double mismatch(const Levels& L, int p, double hnu) { return L.w[kPair[p][1]] - L.w[kPair[p][0]] - hnu; }

// Newton steps on the mismatch from `guess`; NaN when they do not settle.
double newton_root(const Triplet& t, const double n[3], double hnu, int p, double guess) {
    double B = guess;
    for (int it = 0; it < 60; ++it) {
        const Levels L = levels(t, n, B);
        const double slope = energy_slope(t, n, L, kPair[p][1]) - energy_slope(t, n, L, kPair[p][0]);
        const double step = mismatch(L, p, hnu) / slope;
        B -= step;
        if (!std::isfinite(B) || B < 0.0)
            return kNaN;
        if (std::fabs(step) <= 1e-11 * std::max(B, 1.0))
            return B;
    }
    return kNaN;
}

// Every root of pair p in [0, bcap]: sign changes on a scan, then bisection
// and a Newton polish.
std::vector<double> scanned_roots(const Triplet& t, const double n[3], double hnu, int p, double bcap) {
    std::vector<double> roots;
    constexpr int pieces = 600;
    double a = 0.0, fa = mismatch(levels(t, n, a), p, hnu);
    for (int k = 1; k <= pieces; ++k) {
        const double b = bcap * k / pieces, fb = mismatch(levels(t, n, b), p, hnu);
        if ((fa < 0.0) != (fb < 0.0)) {
            double x = a, y = b, fx = fa;
            for (int it = 0; it < 40; ++it) {
                const double m = 0.5 * (x + y), fm = mismatch(levels(t, n, m), p, hnu);
                if ((fm < 0.0) == (fx < 0.0)) {
                    x = m;
                    fx = fm;
                } else {
                    y = m;
                }
            }
            const double polished = newton_root(t, n, hnu, p, 0.5 * (x + y));
            roots.push_back(std::isfinite(polished) ? polished : 0.5 * (x + y));
        }
        a = b;
        fa = fb;
    }
    return roots;
}

// One resonance with what every variant of the signal needs.
struct Stick {
    double field;      // gauss
    double solid;      // share of the octant's solid angle
    double perp, parl;
    double slope;      // d(E_hi - E_lo)/dB, cm^-1/G
    double zero_field[3];  // |<T_i|lo>|^2 - |<T_i|hi>|^2
    double energy[3];  // the three levels at the field
    int lo, hi;        // energy ranks, 0-based
    double n[3];
    double dB_dD, dB_dE;  // G per cm^-1, central differences of the root
};

struct System {
    const char* name;
    Triplet triplet;
    double freq;   // MHz
    double bmax;   // window 0..bmax
    double width;  // Gaussian FWHM, G
    long points;
};

double overlap_squared(const cplx a[3], const cplx b[3]) {
    cplx s = 0.0;
    for (int i = 0; i < 3; ++i)
        s += std::conj(a[i]) * b[i];
    return std::norm(s);
}

Stick make_stick(const Triplet& t, const double n[3], double hnu, int p, double B, double solid,
                 bool derivatives) {
    const Levels L = levels(t, n, B);
    Stick s{};
    s.field = B;
    s.solid = solid;
    s.lo = kPair[p][0];
    s.hi = kPair[p][1];
    for (int c = 0; c < 3; ++c)
        s.n[c] = n[c];
    // v = <lo| g.S |hi>
    cplx v[3], nv = 0.0;
    for (int c = 0; c < 3; ++c) {
        v[c] = t.g[c] * element(L.v[s.lo], kSpin.S[c], L.v[s.hi]);
        nv += n[c] * v[c];
    }
    s.parl = std::norm(nv);
    s.perp = (std::norm(v[0]) + std::norm(v[1]) + std::norm(v[2]) - s.parl) / 2.0;
    s.slope = energy_slope(t, n, L, s.hi) - energy_slope(t, n, L, s.lo);
    for (int i = 0; i < 3; ++i) {
        s.zero_field[i] = overlap_squared(kT[i], L.v[s.lo]) - overlap_squared(kT[i], L.v[s.hi]);
        s.energy[i] = L.w[i];
    }
    if (!derivatives)
        return s;
    // Field derivatives by D and E: the root itself moved with the parameter.
    constexpr double h = 1e-5;
    Triplet u = t;
    u.D = t.D + h;
    const double bDp = newton_root(u, n, hnu, p, B);
    u.D = t.D - h;
    const double bDm = newton_root(u, n, hnu, p, B);
    u = t;
    u.E = t.E + h;
    const double bEp = newton_root(u, n, hnu, p, B);
    u.E = t.E - h;
    const double bEm = newton_root(u, n, hnu, p, B);
    s.dB_dD = (bDp - bDm) / (2.0 * h);
    s.dB_dE = (bEp - bEm) / (2.0 * h);
    return s;
}

// The model's sticks over a theta-phi midpoint grid of the octant, columns of
// phi shared among threads, each column followed down theta by continuation.
std::vector<Stick> model_sticks(const System& sys, int n_theta, int n_phi, bool derivatives) {
    const double hnu = kCm1PerMHz * sys.freq;
    const double bcap = 2.0 * sys.bmax;
    const double dtheta = std::numbers::pi / 2.0 / n_theta, dphi = std::numbers::pi / 2.0 / n_phi;
    std::vector<std::vector<Stick>> columns(static_cast<std::size_t>(n_phi));
    std::mutex failure_lock;
    std::string failure;
    const auto column = [&](int j) {
        const double phi = (j + 0.5) * dphi;
        std::vector<Stick>& out = columns[static_cast<std::size_t>(j)];
        double previous[3] = {kNaN, kNaN, kNaN}, before[3] = {kNaN, kNaN, kNaN};
        for (int i = 0; i < n_theta; ++i) {
            const double theta = (i + 0.5) * dtheta;
            const double n[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                 std::cos(theta)};
            // Exact zone weight over the octant's pi/2.
            const double solid = (std::cos(i * dtheta) - std::cos((i + 1) * dtheta)) * dphi /
                                 (std::numbers::pi / 2.0);
            for (int p = 0; p < 3; ++p) {
                // Start from the line through the two previous roots.
                const double guess = i < 2 ? previous[p] : 2.0 * previous[p] - before[p];
                double B = i == 0 ? kNaN : newton_root(sys.triplet, n, hnu, p, guess);
                if (!(std::fabs(B - previous[p]) < 200.0)) {
                    const std::vector<double> roots = scanned_roots(sys.triplet, n, hnu, p, bcap);
                    if (roots.size() != 1) {
                        std::lock_guard<std::mutex> lock(failure_lock);
                        failure = std::to_string(roots.size()) + " roots of pair " + std::to_string(p) +
                                  " at theta " + text(theta) + ", phi " + text(phi);
                        return;
                    }
                    B = roots[0];
                }
                before[p] = previous[p];
                previous[p] = B;
                out.push_back(make_stick(sys.triplet, n, hnu, p, B, solid, derivatives));
            }
        }
    };
    std::vector<std::thread> pool;
    for (int w = 0; w < kThreads; ++w)
        pool.emplace_back([&, w] {
            for (int j = w; j < n_phi; j += kThreads)
                column(j);
        });
    for (std::thread& th : pool)
        th.join();
    EXPECT_EQ(failure, "") << "the model needs one root per level pair";
    std::vector<Stick> all;
    for (const auto& c : columns)
        all.insert(all.end(), c.begin(), c.end());
    return all;
}

// ---- Signal and spectrum of the model --------------------------------------------

struct Variant {
    const char* name;
    bool field_factor = true;
    int populations = 0;        // 0 none, 1 zero field, 2 high field, 3 Boltzmann
    double p[3] = {0.0, 0.0, 0.0};
    double temperature = 0.0;
    bool photoselection = false;
    double tdm[3] = {1.0, 2.0, 2.0};
    int light = 0;              // polarised perpendicular to B0, parallel, unpolarised
    double scatter = 0.0;
    double D_strain = 0.0, E_strain = 0.0, correlation = 0.0;
    bool parallel = false;
    int harmonic = 0;
};

// The light's weight, averaged over the eight mirror images of n.
double photoselection_weight(const Variant& v, const double n[3]) {
    const double r = std::sqrt(v.tdm[0] * v.tdm[0] + v.tdm[1] * v.tdm[1] + v.tdm[2] * v.tdm[2]);
    double sum = 0.0;
    for (int m = 0; m < 8; ++m) {
        const double c = (m & 1 ? -1.0 : 1.0) * v.tdm[0] * n[0] + (m & 2 ? -1.0 : 1.0) * v.tdm[1] * n[1] +
                         (m & 4 ? -1.0 : 1.0) * v.tdm[2] * n[2];
        const double c2 = c * c / (r * r);
        const double w = v.light == 0 ? (1.0 - c2) / 2.0 : v.light == 1 ? c2 : (1.0 + c2) / 4.0;
        sum += 3.0 * ((1.0 - v.scatter) * w + v.scatter / 3.0);
    }
    return sum / 8.0;
}

double population_difference(const Variant& v, const Stick& s) {
    switch (v.populations) {
    case 1:
        return v.p[0] * s.zero_field[0] + v.p[1] * s.zero_field[1] + v.p[2] * s.zero_field[2];
    case 2:
        return v.p[s.lo] - v.p[s.hi];
    case 3: {
        const double kt = kBoltzmann * v.temperature;
        double P[3], Z = 0.0;
        for (int k = 0; k < 3; ++k)
            Z += P[k] = std::exp(-(s.energy[k] - s.energy[0]) / kt);
        return (P[s.lo] - P[s.hi]) / Z;
    }
    default:
        return 1.0;
    }
}

double signal(const System& sys, const Variant& v, const Stick& s) {
    const double gbar = (sys.triplet.g[0] + sys.triplet.g[1] + sys.triplet.g[2]) / 3.0;
    double x = v.parallel ? s.parl : s.perp;
    if (v.field_factor)
        x *= gbar * kBohr / std::fabs(s.slope);
    x *= population_difference(v, s);
    if (v.photoselection)
        x *= photoselection_weight(v, s.n);
    return x * s.solid;
}

double strain_fwhm(const System& sys, const Variant& v, const Stick& s) {
    const double a = s.dB_dD * v.D_strain, b = s.dB_dE * v.E_strain;
    return std::sqrt(sys.width * sys.width + a * a + b * b + 2.0 * v.correlation * a * b);
}

// The sticks broadened by unit-area Gaussians (or their derivatives) at the
// fields bmin + k step.
std::vector<double> model_spectrum(const System& sys, const Variant& v, const std::vector<Stick>& sticks) {
    const long points = sys.points;
    const double step = sys.bmax / static_cast<double>(points - 1);
    std::vector<std::vector<double>> partial(kThreads, std::vector<double>(static_cast<std::size_t>(points), 0.0));
    std::vector<std::thread> pool;
    for (int w = 0; w < kThreads; ++w)
        pool.emplace_back([&, w] {
            std::vector<double>& out = partial[static_cast<std::size_t>(w)];
            for (std::size_t k = static_cast<std::size_t>(w); k < sticks.size(); k += kThreads) {
                const Stick& s = sticks[k];
                const double height = signal(sys, v, s);
                const double fwhm = strain_fwhm(sys, v, s);
                const double a = 4.0 * std::numbers::ln2 / (fwhm * fwhm);
                const double norm = std::sqrt(a / std::numbers::pi);
                const long first = std::max(0L, static_cast<long>(std::ceil((s.field - 8.0 * fwhm) / step)));
                const long last = std::min(points - 1, static_cast<long>(std::floor((s.field + 8.0 * fwhm) / step)));
                for (long j = first; j <= last; ++j) {
                    const double x = static_cast<double>(j) * step - s.field;  // bmin = 0
                    const double g = norm * std::exp(-a * x * x);
                    out[static_cast<std::size_t>(j)] += height * (v.harmonic == 0 ? g : -2.0 * a * x * g);
                }
            }
        });
    for (std::thread& th : pool)
        th.join();
    std::vector<double> total(static_cast<std::size_t>(points), 0.0);
    for (const auto& part : partial)
        for (std::size_t j = 0; j < total.size(); ++j)
            total[j] += part[j];
    return total;
}

// ---- The engine's spectrum through the options a user writes --------------------------

io::Values engine_values(const System& sys, const Variant& v, long orientations) {
    const Triplet& t = sys.triplet;
    io::Values o{{"g", text(t.g[0]) + "," + text(t.g[1]) + "," + text(t.g[2])},
                 {"D", text(t.D)},
                 {"E", text(t.E)},
                 {"freq", text(sys.freq)},
                 {"bmin", "0"},
                 {"bmax", text(sys.bmax)},
                 {"orientations", std::to_string(orientations)},
                 {"mode", v.parallel ? "parallel" : "perpendicular"},
                 {"shape", "gaussian"},
                 {"width", text(sys.width)},
                 {"harmonic", std::to_string(v.harmonic)},
                 {"points", std::to_string(sys.points)},
                 {"threads", std::to_string(kThreads)},
                 {"field-factor", v.field_factor ? "on" : "off"},
                 {"constants", "library"}};  // the model's
    if (v.populations == 1)
        o["populations"] = "xyz:" + text(v.p[0]) + "," + text(v.p[1]) + "," + text(v.p[2]);
    if (v.populations == 2)
        o["populations"] = "high:" + text(v.p[0]) + "," + text(v.p[1]) + "," + text(v.p[2]);
    if (v.populations == 3)
        o["temperature"] = text(v.temperature);
    if (v.photoselection) {
        o["tdm"] = text(v.tdm[0]) + "," + text(v.tdm[1]) + "," + text(v.tdm[2]);
        o["light"] = v.light == 0 ? "perpendicular" : v.light == 1 ? "parallel" : "unpolarized";
        o["light-scatter"] = text(v.scatter);
    }
    if (v.D_strain > 0.0 || v.E_strain > 0.0) {
        o["D-strain"] = text(v.D_strain);
        o["E-strain"] = text(v.E_strain);
        o["DE-correlation"] = text(v.correlation);
    }
    return o;
}

// The engine's spectrum for these options, computed once per process (the
// classic checks reuse the cases' spectra when run with them).
const std::vector<double>& engine_spectrum(const io::Values& values) {
    static std::map<std::string, std::vector<double>> made;
    static std::mutex lock;
    std::string key;
    for (const auto& [name, value] : values)
        key += name + "=" + value + ";";
    std::lock_guard<std::mutex> hold(lock);
    auto it = made.find(key);
    if (it == made.end())
        it = made.emplace(key, engine::powder_spectrum(kExports, io::read_powder(values)).spectrum).first;
    return it->second;
}

double peak_of(const std::vector<double>& s) {
    double m = 0.0;
    for (const double x : s)
        m = std::max(m, std::fabs(x));
    return m;
}

// max |a - b| over the peak of |b|.
double relative_deviation(const std::vector<double>& a, const std::vector<double>& b, std::size_t* where = nullptr) {
    double m = 0.0;
    for (std::size_t j = 0; j < b.size(); ++j)
        if (std::fabs(a[j] - b[j]) > m) {
            m = std::fabs(a[j] - b[j]);
            if (where)
                *where = j;
        }
    return m / peak_of(b);
}

// ---- Systems and variants ---------------------------------------------------------

// Every system has hnu well above its zero-field splittings, so no line
// loops. NegativeDX mirrors PositiveDX (D and E negated, the same g). The
// axis has a spacing of an eighth (X band) or a fifth (Q band) of the line
// width.
const System kPositiveDX{"PositiveDX", {{2.003, 2.003, 2.003}, 0.1, 0.1 / 3.0}, 9500.0, 5000.0, 20.0, 2001};
const System kNegativeDX{"NegativeDX", {{2.003, 2.003, 2.003}, -0.1, -0.1 / 3.0}, 9500.0, 5000.0, 20.0, 2001};
const System kAnisotropicGQ{"AnisotropicGQ", {{2.03, 1.99, 2.006}, 0.12, 0.04}, 34000.0, 16000.0, 40.0, 2001};
const System kNegativeDQ{"NegativeDAnisotropicGQ", {{1.98, 2.02, 2.01}, -0.09, -0.03}, 34000.0, 16000.0, 40.0, 2001};

Variant variant(const char* name) {
    Variant v;
    v.name = name;
    return v;
}

Variant plain() { return variant("Plain"); }
Variant no_field_factor() {
    Variant v = variant("NoFieldFactor");
    v.field_factor = false;
    return v;
}
Variant zero_field_populations() {
    Variant v = variant("ZeroFieldPopulations");
    v.populations = 1;
    v.p[0] = 0.6;
    v.p[1] = 0.3;
    v.p[2] = 0.1;
    return v;
}
Variant high_field_populations() {
    Variant v = variant("HighFieldPopulations");
    v.populations = 2;
    v.p[0] = 0.2;
    v.p[1] = 0.7;
    v.p[2] = 0.1;
    return v;
}
Variant boltzmann(const char* name, double kelvin) {
    Variant v = variant(name);
    v.populations = 3;
    v.temperature = kelvin;
    return v;
}
Variant photoselection() {
    Variant v = variant("Photoselection");
    v.photoselection = true;  // tdm 1,2,2, light perpendicular to B0
    return v;
}
Variant strain() {
    Variant v = variant("Strain");
    v.D_strain = v.E_strain = 0.003;
    v.correlation = 0.5;
    return v;
}
Variant photoselection_other_light(int light) {
    Variant v = variant(light == 1 ? "PhotoselectionParallelLight" : "PhotoselectionUnpolarisedLight");
    v.photoselection = true;
    v.tdm[0] = 0.3;
    v.tdm[1] = 0.5;
    v.tdm[2] = 0.8;
    v.light = light;
    v.scatter = 0.25;
    return v;
}
Variant derivative() {
    Variant v = variant("Derivative");
    v.harmonic = 1;
    return v;
}
Variant parallel_mode() {
    Variant v = variant("Parallel");
    v.parallel = true;
    return v;
}

struct Case {
    System system;
    Variant variant;
    long points = 0;  // the axis, when not the system's
    System with_axis() const {
        System s = system;
        if (points > 0)
            s.points = points;
        return s;
    }
    std::string name() const {
        std::string n = system.name;
        n += "_";
        n += variant.name;
        if (points > 0) {
            n += "_";
            n += std::to_string(points);
            n += "Points";
        }
        return n;
    }
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name(); }

// Every variant on one system of each band; the mirror system and the second
// Q-band system with the factors that depend on the sign of D or on g.
std::vector<Case> cases() {
    const std::vector<Variant> every{plain(), no_field_factor(), zero_field_populations(), high_field_populations(),
                                     boltzmann("Boltzmann5K", 5.0), photoselection(), strain(), parallel_mode()};
    std::vector<Case> all;
    for (const System& s : {kPositiveDX, kAnisotropicGQ}) {
        for (const Variant& v : every)
            all.push_back({s, v});
        // The first derivative on a finer axis.
        all.push_back({s, derivative(), 4001});
    }
    for (const Variant& v : {plain(), zero_field_populations()})
        all.push_back({kNegativeDX, v});
    for (const Variant& v : {plain(), zero_field_populations(), boltzmann("Boltzmann5K", 5.0), photoselection()})
        all.push_back({kNegativeDQ, v});
    all.push_back({kPositiveDX, photoselection_other_light(2)});
    all.push_back({kAnisotropicGQ, photoselection_other_light(1)});
    // The binning of the engine's sticks on a coarser axis: a quarter of the
    // line width (X band), and the derivative at a fifth (Q band).
    all.push_back({kPositiveDX, plain(), 1001});
    all.push_back({kAnisotropicGQ, derivative()});
    return all;
}

// Model grid: halving both steps changes no absorption spectrum here by more
// than 1e-4 of its peak, no derivative by more than 1e-3
// (DISABLED_HalvingTheStepsChangesLittle).
constexpr int kModelTheta = 200, kModelPhi = 200;
constexpr long kEngineOrientations = 10000;

// The model's sticks of each system, made once per process.
const std::vector<Stick>& sticks_of(const System& sys, bool derivatives) {
    static std::map<std::string, std::vector<Stick>> made;
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    const std::string key = std::string(sys.name) + (derivatives ? "+d" : "");
    auto it = made.find(key);
    if (it == made.end())
        it = made.emplace(key, model_sticks(sys, kModelTheta, kModelPhi, derivatives)).first;
    return it->second;
}

bool strained(const Variant& v) { return v.D_strain > 0.0 || v.E_strain > 0.0; }

std::vector<double> model_of(const System& sys, const Variant& v) {
    return model_spectrum(sys, v, sticks_of(sys, strained(v)));
}

class PowderModel : public ::testing::TestWithParam<Case> {};

TEST_P(PowderModel, EngineMatchesTheModel) {
    const Case& c = GetParam();
    const System sys = c.with_axis();
    const std::vector<double> model = model_of(sys, c.variant);
    const std::vector<double>& got = engine_spectrum(engine_values(sys, c.variant, kEngineOrientations));
    ASSERT_EQ(got.size(), model.size());
    std::size_t where = 0;
    const double deviation = relative_deviation(got, model, &where);
    const double step = sys.bmax / static_cast<double>(sys.points - 1);
    std::printf("[ deviation ] %s: %.3g%% of the peak %.4g, at %.1f G\n", c.name().c_str(), 100.0 * deviation,
                peak_of(model), step * static_cast<double>(where));
    EXPECT_LE(deviation, 0.01) << "at " << step * static_cast<double>(where) << " G: engine " << got[where]
                               << ", model " << model[where];
}

INSTANTIATE_TEST_SUITE_P(Cases, PowderModel, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return param.param.name(); });

// ---- Classic checks on the engine alone ----------------------------------------------

// H(-D, -E) = -T H(D, E) T^-1 with T time reversal: the same gaps and
// intensities, the levels in reverse order, and zero-field characters kept
// (the T_i are real under T). So P_lo - P_hi, and the whole spectrum of a
// zero-field populated triplet, change sign with D.
TEST(PowderClassic, ZeroFieldPopulatedSpectrumChangesSignWithD) {
    const Variant v = zero_field_populations();
    const std::vector<double>& pos = engine_spectrum(engine_values(kPositiveDX, v, kEngineOrientations));
    const std::vector<double>& neg = engine_spectrum(engine_values(kNegativeDX, v, kEngineOrientations));
    const double peak = peak_of(pos);
    double lowest = 0.0, highest = 0.0, mismatch_of_sum = 0.0;
    for (std::size_t j = 0; j < pos.size(); ++j) {
        lowest = std::min(lowest, pos[j]);
        highest = std::max(highest, pos[j]);
        mismatch_of_sum = std::max(mismatch_of_sum, std::fabs(pos[j] + neg[j]));
    }
    // Polarised: absorptive and emissive features, each a good part of the peak.
    EXPECT_GT(highest, 0.2 * peak);
    EXPECT_LT(lowest, -0.2 * peak);
    std::printf("[ sign ] max |S(D) + S(-D)| = %.3g of the peak\n", mismatch_of_sum / peak);
    EXPECT_LE(mismatch_of_sum, 1e-3 * peak);
}

// Boltzmann populations for small x_k = E_k/kT: with H traceless, Z = 3 +
// O(x^2), so P_lo - P_hi = (E_hi - E_lo)/(3kT) (1 + O(x)) = hnu/(3kT) at
// every resonance: the spectrum times 3kT/hnu tends to the unpolarised one.
TEST(PowderClassic, HotBoltzmannSpectrumTendsToHnuOver3kT) {
    const double kelvin = 2000.0;
    const std::vector<double>& hot =
        engine_spectrum(engine_values(kPositiveDX, boltzmann("Boltzmann2000K", kelvin), kEngineOrientations));
    const std::vector<double>& none = engine_spectrum(engine_values(kPositiveDX, plain(), kEngineOrientations));
    const double scale = 3.0 * kBoltzmann * kelvin / (kCm1PerMHz * kPositiveDX.freq);
    std::vector<double> scaled(hot.size());
    for (std::size_t j = 0; j < hot.size(); ++j)
        scaled[j] = hot[j] * scale;
    const double deviation = relative_deviation(scaled, none);
    std::printf("[ hot ] 3kT/hnu x S(2000 K) against S: %.3g of the peak\n", deviation);
    // Each resonance's next correction is -(E_lo + E_hi)/(2kT), about 1e-4
    // here; over the powder the corrections of the lines meeting at a field
    // largely cancel (the model too gives a few 1e-8).
    EXPECT_LE(deviation, 1e-3);
}

// A window inside another, on the same field points, gives the same values.
class ZoomedWindow : public ::testing::TestWithParam<int> {};

TEST_P(ZoomedWindow, RepeatsTheFieldsOfTheWideOne) {
    const int harmonic = GetParam();
    io::Values wide = engine_values(kPositiveDX, plain(), kEngineOrientations);
    wide["harmonic"] = std::to_string(harmonic);
    const double step = kPositiveDX.bmax / static_cast<double>(kPositiveDX.points - 1);  // 2.5 G
    io::Values zoom = wide;
    zoom["bmin"] = "2900";
    zoom["bmax"] = "3800";
    const long first = 1160, points = 361;  // 2900 / 2.5, (3800 - 2900) / 2.5 + 1
    zoom["points"] = std::to_string(points);
    const engine::PowderResult w = engine::powder_spectrum(kExports, io::read_powder(wide));
    const engine::PowderResult z = engine::powder_spectrum(kExports, io::read_powder(zoom));
    ASSERT_EQ(z.field.size(), static_cast<std::size_t>(points));
    const double peak = peak_of(w.spectrum);
    double deviation = 0.0;
    for (long j = 0; j < points; ++j) {
        const std::size_t k = static_cast<std::size_t>(first + j);
        ASSERT_NEAR(z.field[static_cast<std::size_t>(j)], w.field[k], 1e-9 * step);
        deviation = std::max(deviation, std::fabs(z.spectrum[static_cast<std::size_t>(j)] - w.spectrum[k]));
    }
    std::printf("[ zoom ] harmonic %d: %.3g of the peak\n", harmonic, deviation / peak);
    EXPECT_LE(deviation, 1e-3 * peak);
}

INSTANTIATE_TEST_SUITE_P(Harmonics, ZoomedWindow, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return param.param == 0 ? std::string("Absorption") : std::string("Derivative");
                         });

// Offline: the model's own grid convergence (--gtest_also_run_disabled_tests).
// The grid's own error, against a 40,000-orientation spectrum (field factor
// off, the spectrum the tool made before it had one): 10,000 orientations lie
// within 0.04 % of its peak and 1,000 within 0.5 %; --orientations auto
// settles within its tolerance of the fine grid.
double grid_deviation(const std::vector<double>& a, const std::vector<double>& reference) {
    double worst = 0.0, peak = 0.0;
    for (std::size_t k = 0; k < reference.size(); ++k) {
        worst = std::max(worst, std::fabs(a[k] - reference[k]));
        peak = std::max(peak, std::fabs(reference[k]));
    }
    return worst / peak;
}

TEST(PowderGrid, CoarserGridsStayNearAFineOne) {
    const auto spectrum = [](const char* orientations) {
        const io::Values v{{"field-factor", "off"}, {"orientations", orientations}, {"threads", "2"}};
        return engine::powder_spectrum(kExports, io::read_powder(v)).spectrum;
    };
    const std::vector<double> reference = spectrum("40000");
    EXPECT_LT(grid_deviation(spectrum("10000"), reference), 4e-4);
    EXPECT_LT(grid_deviation(spectrum("1000"), reference), 5e-3);
    EXPECT_LT(grid_deviation(spectrum("auto"), reference), 5e-3);
}

TEST(PowderModelGrid, DISABLED_HalvingTheStepsChangesLittle) {
    for (const System& sys : {kPositiveDX, kAnisotropicGQ, kNegativeDQ}) {
        for (const Variant& v : {plain(), strain(), derivative()}) {
            const bool d = strained(v);
            const std::vector<double> coarse = model_spectrum(sys, v, model_sticks(sys, kModelTheta, kModelPhi, d));
            const std::vector<double> fine =
                model_spectrum(sys, v, model_sticks(sys, 2 * kModelTheta, 2 * kModelPhi, d));
            std::size_t where = 0;
            const double deviation = relative_deviation(coarse, fine, &where);
            std::printf("[ grid ] %s/%s: %.3g%% at point %zu\n", sys.name, v.name, 100.0 * deviation, where);
            EXPECT_LE(deviation, v.harmonic == 0 ? 1e-4 : 1e-3);
        }
    }
}

// Offline: the strain width against the distribution it stands for, the
// unstrained model averaged over correlated Gaussian D and E (five-point
// Gauss-Hermite rule in each of two independent normal variables). The width
// leaves out how a line's intensity changes with D and E along with its
// field; that matters most for the X-band half-field line, whose intensity
// grows about as D^2 (1.2 % of the peak at its low-field edge; 0.03 % at Q
// band).
TEST(PowderModelGrid, DISABLED_StrainWidthMatchesAveragedParameters) {
    const double node[5] = {-2.856970013872806, -1.355626179974266, 0.0, 1.355626179974266, 2.856970013872806};
    const double weight[5] = {0.011257411327721, 0.222075922005613, 0.533333333333333, 0.222075922005613,
                              0.011257411327721};
    const Variant v = strain();
    const double to_sigma = 1.0 / (2.0 * std::sqrt(2.0 * std::numbers::ln2));
    for (const System& sys : {kPositiveDX, kAnisotropicGQ}) {
        std::vector<double> averaged(static_cast<std::size_t>(sys.points), 0.0);
        for (int a = 0; a < 5; ++a)
            for (int b = 0; b < 5; ++b) {
                System u = sys;
                u.triplet.D += v.D_strain * to_sigma * node[a];
                u.triplet.E += v.E_strain * to_sigma *
                               (v.correlation * node[a] + std::sqrt(1.0 - v.correlation * v.correlation) * node[b]);
                const std::vector<double> s = model_spectrum(u, plain(), model_sticks(u, kModelTheta, kModelPhi, false));
                for (std::size_t j = 0; j < s.size(); ++j)
                    averaged[j] += weight[a] * weight[b] * s[j];
            }
        std::size_t where = 0;
        const double deviation = relative_deviation(model_of(sys, v), averaged, &where);
        std::printf("[ strain ] %s: %.3g%% of the peak, at %.1f G\n", sys.name, 100.0 * deviation,
                    sys.bmax * static_cast<double>(where) / static_cast<double>(sys.points - 1));
        EXPECT_LE(deviation, 0.02);
    }
}

}  // namespace

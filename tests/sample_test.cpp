// Samples of several species: the S = 1/2 radical's powder spectrum against
// an independent model written here (the spin-1/2 levels from Pauli
// matrices, every factor from their eigenvectors, a fine theta-phi midpoint
// grid over the octant, each stick an exact Gaussian), the sum of the
// components, and the reader of --add.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "support/linked_exports.h"
#include "radical.h"
#include "sample.h"
#include "sample_inputs.h"

namespace {

using cplx = std::complex<double>;

constexpr double kBohr = 4.66882e-5;      // cm^-1 per gauss, the libraries' constants
constexpr double kCm1PerMHz = 3.3361e-5;  // cm^-1 per MHz

const engine::Exports kExports = linked_exports();

// ---- The model: H = muB B (g.n).S for S = 1/2 --------------------------------

struct Spin2 {
    cplx a[2][2];
};

// S_k = sigma_k / 2.
Spin2 spin(int k) {
    const cplx i(0.0, 1.0);
    if (k == 0)
        return {{{0.0, 0.5}, {0.5, 0.0}}};
    if (k == 1)
        return {{{0.0, -0.5 * i}, {0.5 * i, 0.0}}};
    return {{{0.5, 0.0}, {0.0, -0.5}}};
}

struct ModelLine {
    double field, signal;  // gauss; perpendicular intensity times field factor
};

// The resonance at direction n from the eigenvectors of (g.n).S.
ModelLine model_line(const double g[3], const double n[3], double freq) {
    const double h[3] = {g[0] * n[0], g[1] * n[1], g[2] * n[2]};
    const double len = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    const double theta = std::acos(h[2] / len), phi = std::atan2(h[1], h[0]);
    // Eigenvectors of u.sigma: up (+1/2) and down (-1/2).
    const cplx up[2] = {std::cos(theta / 2), std::polar(std::sin(theta / 2), phi)};
    const cplx down[2] = {-std::polar(std::sin(theta / 2), -phi), std::cos(theta / 2)};
    cplx v[3];
    for (int k = 0; k < 3; ++k) {
        const Spin2 s = spin(k);
        cplx m = 0.0;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                m += std::conj(down[r]) * s.a[r][c] * up[c];
        v[k] = g[k] * m;
    }
    const cplx nv = n[0] * v[0] + n[1] * v[1] + n[2] * v[2];
    const double v2 = std::norm(v[0]) + std::norm(v[1]) + std::norm(v[2]);
    const double perp = 0.5 * (v2 - std::norm(nv));
    // The splitting is muB B |g.n|: its slope per gauss is muB |g.n|.
    const double factor = (g[0] + g[1] + g[2]) / 3.0 / len;
    return {freq * kCm1PerMHz / (kBohr * len), perp * factor};
}

// The powder spectrum on `field`: a midpoint grid in theta and phi over the
// octant, each cell weighted by its solid angle, each line a unit-area
// Gaussian of this FWHM.
std::vector<double> model_powder(const double g[3], double freq, double fwhm, const std::vector<double>& field) {
    constexpr int kCells = 600;
    const double sigma = fwhm / std::sqrt(8.0 * std::numbers::ln2);
    const double dt = std::numbers::pi / 2 / kCells, dp = dt;
    std::vector<double> out(field.size(), 0.0);
    for (int i = 0; i < kCells; ++i) {
        const double t = (i + 0.5) * dt;
        // Exact solid angle of the band, shared over its cells, over the octant's pi/2.
        const double weight = (std::cos(i * dt) - std::cos((i + 1) * dt)) * dp / (std::numbers::pi / 2);
        for (int j = 0; j < kCells; ++j) {
            const double p = (j + 0.5) * dp;
            const double n[3] = {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
            const ModelLine line = model_line(g, n, freq);
            for (std::size_t k = 0; k < field.size(); ++k) {
                const double x = (field[k] - line.field) / sigma;
                if (std::fabs(x) < 8.0)
                    out[k] += weight * line.signal * std::exp(-0.5 * x * x) / (sigma * std::sqrt(2 * std::numbers::pi));
            }
        }
    }
    return out;
}

engine::RadicalSpectrumInput radical_input(const engine::GValues& g, double bmin, double bmax, double fwhm) {
    engine::RadicalSpectrumInput in{};
    in.g = g;
    in.sweep = {bmin, bmax, 9500.0, 1.0};
    in.mode = engine::Mode::perpendicular;
    in.constants = engine::kLibraryConstants;
    in.field_factor = true;
    in.line.kind = engine::LineShape::Kind::gaussian;
    in.line.gaussian_fwhm = fwhm;
    in.line.harmonic = 0;
    in.points = 241;
    in.threads = 2;
    return in;
}

double peak(const std::vector<double>& a) {
    double p = 0.0;
    for (const double v : a)
        p = std::max(p, std::fabs(v));
    return p;
}

// ---- The radical ----------------------------------------------------------------

TEST(Radical, ResonanceMatchesTheSpinHalfLevels) {
    const double g[3] = {2.0020, 2.0045, 2.0090};
    for (const engine::Direction n : {engine::Direction{1, 0, 0}, engine::Direction{0, 0, 1},
                                      engine::Direction{0.48, 0.6, 0.64}}) {
        const double nn[3] = {n.x, n.y, n.z};
        const ModelLine model = model_line(g, nn, 9500.0);
        const engine::RadicalResonance r =
            engine::radical_resonance({g[0], g[1], g[2]}, n, 9500.0, engine::kLibraryConstants);
        EXPECT_NEAR(r.field, model.field, 1e-9 * model.field);
        EXPECT_NEAR(r.perp * r.field_factor, model.signal, 1e-12);
        EXPECT_EQ(r.parl, 0.0);
    }
    // g = 2 isotropic: intensity 1 (half an allowed triplet line's 2), factor 1.
    const engine::RadicalResonance free = engine::radical_resonance({2, 2, 2}, {0, 0, 1}, 9500.0, engine::kLibraryConstants);
    EXPECT_NEAR(free.perp, 1.0, 1e-15);
    EXPECT_NEAR(free.field_factor, 1.0, 1e-15);
}

TEST(Radical, PowderSpectrumMatchesTheModel) {
    // Organic radicals, and a metal centre whose field factor spans 0.85 to 1.1.
    struct Case {
        engine::GValues g;
        double fwhm, bmin, bmax;
    } cases[] = {{{2.0020, 2.0045, 2.0090}, 1.5, 3360, 3408},
                 {{2.0023, 2.0023, 2.0080}, 2.0, 3360, 3408},
                 {{2.0030, 2.0030, 2.0030}, 4.0, 3360, 3408},
                 {{1.95, 2.05, 2.30}, 12.0, 2860, 3540}};
    for (const Case& c : cases) {
        const engine::RadicalSpectrumInput in = radical_input(c.g, c.bmin, c.bmax, c.fwhm);
        const std::vector<double> engine_spectrum = engine::radical_spectrum(in, engine::octant_grid(20000));
        const double g[3] = {c.g.x, c.g.y, c.g.z};
        const std::vector<double> model = model_powder(g, 9500.0, c.fwhm, engine::field_axis(c.bmin, c.bmax, 241));
        const double top = peak(model);
        for (std::size_t k = 0; k < model.size(); ++k)
            ASSERT_NEAR(engine_spectrum[k], model[k], 2e-3 * top) << "g " << c.g.x << "," << c.g.y << "," << c.g.z
                                                                 << " at point " << k;
    }
}

TEST(Radical, ParallelModeHasNoSignal) {
    engine::RadicalSpectrumInput in = radical_input({2.002, 2.004, 2.009}, 3360.0, 3408.0, 2.0);
    in.mode = engine::Mode::parallel;
    EXPECT_EQ(peak(engine::radical_spectrum(in, engine::octant_grid(500))), 0.0);
}

// ---- The sample -------------------------------------------------------------------

io::Values powder_values() {
    return {{"D", "0.05"}, {"E", "0.005"}, {"bmin", "3000"}, {"bmax", "3800"}, {"orientations", "800"},
            {"points", "401"}, {"harmonic", "1"}, {"width", "12"}, {"threads", "2"}};
}

TEST(Sample, SpectrumIsTheWeightedSumOfItsComponents) {
    io::Values v = powder_values();
    v["add"] = "radical:g=2.0030,width=8G,weight=0.3;triplet:D=0.03,E=0.002,weight=-0.5";
    const engine::Sample s = io::read_sample(v);
    const engine::SampleSpectrum r = engine::sample_spectrum(kExports, s, 0);

    // The main triplet is the powder command's spectrum, bit for bit.
    const engine::PowderResult alone = engine::powder_spectrum(kExports, s.main);
    EXPECT_EQ(r.main.spectrum, alone.spectrum);
    const engine::OctantGrid grid = engine::octant_grid(800);
    ASSERT_EQ(r.added.size(), 2u);
    for (std::size_t c = 1; c <= 2; ++c) {
        const std::vector<double> unit = engine::component_spectrum(kExports, s, c, 0, grid);
        for (std::size_t j = 0; j < unit.size(); ++j)
            ASSERT_EQ(r.added[c - 1][j], unit[j] * s.added[c - 1].weight);
    }
    for (std::size_t j = 0; j < r.total.size(); ++j)
        ASSERT_EQ(r.total[j], r.main.spectrum[j] + r.added[0][j] + r.added[1][j]);
    // The radical, first derivative, crosses zero at its isotropic field.
    const double b0 = 9500.0 * kCm1PerMHz / (2.0030 * kBohr);
    const std::vector<double>& radical = r.added[0];
    const std::size_t at = static_cast<std::size_t>(std::lround((b0 - 3000.0) / 2.0));
    EXPECT_GT(radical[at - 2], 0.0);
    EXPECT_LT(radical[at + 2], 0.0);
}

TEST(Sample, AddReadsEachKindWithWhatItInherits) {
    io::Values v = powder_values();
    v["populations"] = "xyz:0,0,1";
    v["add"] = "radical:g=2.002,2.003,2.004,width-pp=5;triplet:D=-0.03,E=0.002,weight=0.25;radical";
    const std::vector<engine::Component> added = io::read_components(v);
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(added[0].name, "radical");
    EXPECT_EQ(added[0].kind, engine::Component::Kind::radical);
    EXPECT_DOUBLE_EQ(added[0].triplet.g.z, 2.004);
    EXPECT_NEAR(added[0].line.gaussian_fwhm, 5 * std::sqrt(2 * std::numbers::ln2), 1e-12);
    EXPECT_EQ(added[1].name, "triplet2");
    EXPECT_DOUBLE_EQ(added[1].triplet.D, -0.03);
    EXPECT_DOUBLE_EQ(added[1].line.gaussian_fwhm, 12.0);  // the main's width
    EXPECT_EQ(added[1].populations.kind, engine::Populations::Kind::zero_field);
    EXPECT_DOUBLE_EQ(added[1].weight, 0.25);
    EXPECT_EQ(added[2].name, "radical2");
    EXPECT_DOUBLE_EQ(added[2].triplet.g.x, 2.0023);
    EXPECT_DOUBLE_EQ(added[2].weight, 1.0);
}

TEST(Sample, AddRefusesWhatItCannotUse) {
    const struct {
        const char* add;
        const char* message;
    } cases[] = {
        {"radicle:g=2", "--add: 'radicle:g=2' is not KIND:KEY=VALUE"},
        {"radical:D=0.1", "--add radical: a radical has no 'D'; give g, shape, width, width-pp, weight"},
        {"radical:g=-2", "--add radical: g:"},
        {"radical:width=0", "--add radical: width:"},
        {"triplet:D=0.05,D=0.06", "--add triplet2: D is given twice"},
        {"triplet:E=1e5", "--add triplet2: E:"},
        {"radical:weight=abc", "--add radical: weight:"},
        {"radical:weight=1e7", "--add radical: weight: the weight must be a number from -1e6 to 1e6"},
        {"radical:8G", "--add radical: '8G' is not KEY=VALUE"},
    };
    for (const auto& c : cases) {
        io::Values v = powder_values();
        v["add"] = c.add;
        try {
            io::read_sample(v);
            ADD_FAILURE() << c.add << " was accepted";
        } catch (const engine::InputError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.add << ": " << e.what();
        }
    }
}

}  // namespace

// The fit: honest uncertainties on simulated spectra with known parameters
// and seeded noise, the result independent of the thread count, the scale
// kept positive, bad input refused; and the fit and convert commands end to
// end.
#include <gtest/gtest.h>

#include "support/linked_exports.h"
#include "support/tool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fit.h"
#include "fit_inputs.h"
#include "powder.h"
#include "support/polarised_triplet.h"

namespace {

const engine::Exports kLib = linked_exports();

// The truth: the naphthalene triplet at 9.5 GHz, first derivative, over the
// allowed lines, on a small grid so that twenty fits stay quick.
constexpr double kD = 0.1003, kE = 0.0137, kWidth = 15.0;  // cm^-1, cm^-1, G
constexpr long kDataPoints = 512, kSimPoints = 1024;

engine::PowderInput truth_model(long orientations) {
    engine::PowderInput in{};
    in.triplet = {{2.003, 2.003, 2.003}, kD, kE};
    in.sweep = {2400.0, 4400.0, 9500.0, engine::default_powder_resolution(2400.0, 4400.0)};
    in.orientations = orientations;
    in.mode = engine::Mode::perpendicular;
    in.line = {engine::LineShape::Kind::gaussian, kWidth, 0.0, 1, 0.0};
    in.points = kSimPoints;
    in.threads = 1;
    return in;
}

// Standard normal deviates from raw generator output (Box-Muller), so that a
// seed gives the same noise with any standard library.
std::vector<double> gaussian_noise(std::uint64_t seed, std::size_t n) {
    std::mt19937_64 gen(seed);
    const auto uniform = [&] { return (static_cast<double>(gen() >> 11) + 0.5) * 0x1p-53; };
    std::vector<double> z(n);
    for (std::size_t i = 0; i < n; i += 2) {
        const double r = std::sqrt(-2.0 * std::log(uniform())), a = 2.0 * std::numbers::pi * uniform();
        z[i] = r * std::cos(a);
        if (i + 1 < n)
            z[i + 1] = r * std::sin(a);
    }
    return z;
}

// Data made as the fit makes its model (powder on its own grid, dlltesmaro
// onto the data's points), times 3, plus a baseline of 0.2 and noise of 5 %
// (or `noise`) of the largest value.
engine::FitInput noisy_fit(std::uint64_t seed, long orientations, double noise = 0.05) {
    const engine::PowderInput truth = truth_model(orientations);
    const engine::PowderResult sim = engine::powder_spectrum(kLib, truth);
    std::vector<double> y(static_cast<std::size_t>(kDataPoints));
    dlltesmaro(static_cast<int32_t>(kSimPoints), static_cast<int32_t>(kDataPoints), sim.spectrum.data(), y.data());
    double peak = 0.0;
    for (double& v : y)
        peak = std::max(peak, std::fabs(v *= 3.0));
    const std::vector<double> z = gaussian_noise(seed, y.size());
    engine::FitInput in;
    in.model = truth;
    in.model.triplet.D = 0.104;  // starts a few per cent off
    in.model.triplet.E = 0.0143;
    in.model.line.gaussian_fwhm = 16.0;
    in.vary = {"D", "E", "width"};
    in.baseline = 0;
    in.coarse_orientations = 100;
    for (long i = 0; i < kDataPoints; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        in.field.push_back(2400.0 + 2000.0 * static_cast<double>(i) / static_cast<double>(kDataPoints - 1));
        in.intensity.push_back(y[k] + 0.2 + noise * peak * z[k]);
    }
    return in;
}

// (Suite FitLong: twenty fits, labelled long, so the sanitized run leaves it out.)
// The truth lies within the 95 % interval in at least 17 of 20 fits, for
// each parameter (the expected count is 19; fewer than 17 has a chance of
// about 1.6 % for honest intervals).
TEST(FitLong, TruthWithinTheIntervalIn17Of20) {
    constexpr int kSeeds = 20;
    std::vector<engine::FitResult> results(kSeeds);
    std::vector<std::string> errors(kSeeds);
    std::atomic<int> next{0};
    auto work = [&] {
        for (int s; (s = next.fetch_add(1)) < kSeeds;) {
            try {
                results[static_cast<std::size_t>(s)] =
                    engine::fit_spectrum(kLib, noisy_fit(1000 + static_cast<std::uint64_t>(s), 150));
            } catch (const std::exception& e) {
                errors[static_cast<std::size_t>(s)] = e.what();
            }
        }
    };
    std::vector<std::thread> pool;
    const unsigned threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(work);
    for (std::thread& t : pool)
        t.join();
    const double truth[] = {kD, kE, kWidth};
    int inside[3] = {0, 0, 0};
    for (int s = 0; s < kSeeds; ++s) {
        ASSERT_EQ(errors[static_cast<std::size_t>(s)], "") << "seed " << s;
        const engine::FitResult& r = results[static_cast<std::size_t>(s)];
        ASSERT_EQ(r.names, (std::vector<std::string>{"D", "E", "width"}));
        for (int p = 0; p < 3; ++p) {
            const auto& ci = r.ci95[static_cast<std::size_t>(p)];
            EXPECT_TRUE(std::isfinite(r.uncertainties[static_cast<std::size_t>(p)]) &&
                        r.uncertainties[static_cast<std::size_t>(p)] > 0.0);
            if (ci[0] <= truth[p] && truth[p] <= ci[1])
                ++inside[p];
        }
    }
    for (int p = 0; p < 3; ++p)
        EXPECT_GE(inside[p], 17) << results[0].names[static_cast<std::size_t>(p)];
}

// What the intervals leave out is said: a grid too coarse for the noise
// (data made on 2000 orientations with 0.1 % noise, fitted on 150), and
// bounds of an unpolarised fit that let D change sign; a grid of 600 that
// does for 5 % noise, within D's own sign, says nothing.
// (A suite ending in Long: labelled long, its fits are left out of the sanitized run.)
TEST(FitLong, WarnsOfACoarseGridAndOfDsSign) {
    struct Case {
        long data_orientations, fit_orientations;
        double noise;
        bool D_across_zero;
        std::vector<std::string> tags;
    };
    const Case cases[] = {
        {2000, 150, 0.001, false, {"grid"}},
        {600, 600, 0.05, true, {"sign"}},
        {600, 600, 0.05, false, {}},
    };
    for (const Case& c : cases) {
        engine::FitInput in = noisy_fit(11, c.data_orientations, c.noise);
        in.model.orientations = c.fit_orientations;
        if (c.D_across_zero)
            in.bounds = {{"D", -0.2, 0.2}};
        const engine::FitResult r = engine::fit_spectrum(kLib, in);
        std::vector<std::string> tags;
        for (const std::string& w : r.warnings)
            tags.push_back(w.substr(0, w.find(':')));
        EXPECT_EQ(tags, c.tags) << c.data_orientations << " / " << c.fit_orientations << ": "
                                << (r.warnings.empty() ? "" : r.warnings[0]);
        EXPECT_NE(r.status, engine::FitStatus::failed) << r.status_detail;
    }
}

// The same fit on one thread and on three: the same bits.
TEST(Fit, SameResultForAnyThreadCount) {
    engine::FitInput one = noisy_fit(7, 60);
    one.coarse_orientations = 30;
    engine::FitInput three = one;
    three.model.threads = 3;
    const engine::FitResult a = engine::fit_spectrum(kLib, one), b = engine::fit_spectrum(kLib, three);
    EXPECT_EQ(a.values, b.values);
    EXPECT_EQ(a.uncertainties, b.uncertainties);
    EXPECT_EQ(a.evaluations, b.evaluations);
}

// Lines of a single crystal at the exact fields, with a little noise.
engine::FitInput crystal_fit(int harmonic, const engine::Populations& populations = {}) {
    engine::FitInput in;
    in.model = truth_model(10);
    in.model.line.harmonic = harmonic;
    in.model.model.populations = populations;
    in.single_crystal = true;
    in.direction = engine::polar_direction(40.0, 25.0);
    in.model.points = 2000;
    const engine::PowderInput truth = in.model;
    std::vector<engine::ExactResonance> found;
    for (const auto& pair : engine::kPairs)
        engine::exact_resonances(kLib, truth.triplet, in.direction, truth.sweep, pair[0], pair[1], truth.model,
                                 false, found);
    EXPECT_GE(found.size(), 2u);
    const std::vector<double> z = gaussian_noise(99, 2000);
    for (int i = 0; i < 2000; ++i) {
        const double b = 2400.0 + 2000.0 * i / 1999.0;
        double y = 0.0;
        for (const engine::ExactResonance& r : found)
            y += r.signal(truth.mode) * engine::line_value(truth.line, truth.line.gaussian_fwhm, 1e-6, b - r.detail.field);
        in.field.push_back(b);
        in.intensity.push_back(y + 1e-4 * z[static_cast<std::size_t>(i)]);
    }
    in.model.triplet.D = 0.097;
    in.model.triplet.E = 0.0132;
    in.model.line.gaussian_fwhm = 14.0;
    return in;
}

TEST(Fit, SingleCrystalAlongAGeneralDirection) {
    engine::FitInput in = crystal_fit(1);
    in.vary = {"D", "E", "width"};
    const engine::FitResult r = engine::fit_spectrum(kLib, in);
    const double want[] = {kD, kE, kWidth};
    for (std::size_t p = 0; p < 3; ++p)
        EXPECT_NEAR(r.values[p], want[p], 5.0 * r.uncertainties[p]) << r.names[p];
    EXPECT_GT(r.scale, 0.0);
}

// Spin-polarised lines (zero-field populations, some in emission) fitted
// with the populations as linear unknowns, from no start populations: the
// differences are the truth's exactly (the data have no scale of their
// own), and the normalised triple follows. Varying two populations as
// parameters beside the scale leaves one combination undetermined, named.
TEST(Fit, PopulationsLinearFromNoStart) {
    engine::Populations truth;
    truth.kind = engine::Populations::Kind::zero_field;
    truth.p[0] = 0.2, truth.p[1] = 0.5, truth.p[2] = 1.0;
    engine::FitInput in = crystal_fit(1, truth);
    in.model.triplet.D = kD, in.model.triplet.E = kE, in.model.line.gaussian_fwhm = kWidth;
    in.model.model.populations = {};
    in.vary = {"populations"};
    engine::FitResult r = engine::fit_spectrum(kLib, in);
    EXPECT_EQ(r.status, engine::FitStatus::converged) << r.status_detail;
    EXPECT_TRUE(r.names.empty());
    ASSERT_TRUE(r.populations.fitted);
    EXPECT_EQ(r.populations.difference_names[0], "Px-Pz");
    EXPECT_NEAR(r.populations.differences[0], -0.8, 5.0 * r.populations.difference_uncertainties[0]);
    EXPECT_NEAR(r.populations.differences[1], -0.5, 5.0 * r.populations.difference_uncertainties[1]);
    const double want[] = {0.0, 0.3 / 1.1, 0.8 / 1.1};
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(r.populations.normalised[k], want[k], 4.0 * r.populations.normalised_uncertainties[k] + 1e-12)
            << r.populations.names[k];
    EXPECT_TRUE(std::isnan(r.scale));

    in.model.model.populations = truth;
    in.vary = {"Px", "Py"};
    r = engine::fit_spectrum(kLib, in);
    EXPECT_EQ(r.status, engine::FitStatus::undetermined);
    ASSERT_EQ(r.undetermined.size(), 1u);
    EXPECT_NE(r.undetermined[0].find("combination of"), std::string::npos) << r.undetermined[0];
}

// Absorption lines turned into emission, without a baseline: every positive
// scale is worse than none (sum (y - s m)^2 >= sum y^2 for y <= 0 <= m), so
// the best scale is 0 and the fit fails: the lines are never turned over.
TEST(Fit, WrongSignWithoutPopulationsFails) {
    engine::FitInput in = crystal_fit(0);
    in.vary = {"D"};
    in.baseline = -1;
    for (double& y : in.intensity)
        y = -std::fabs(y);
    const engine::FitResult r = engine::fit_spectrum(kLib, in);
    EXPECT_EQ(r.status, engine::FitStatus::failed);
    EXPECT_NE(r.status_detail.find("the best scale is 0"), std::string::npos) << r.status_detail;
    EXPECT_EQ(r.scale, 0.0);
    EXPECT_EQ(*std::max_element(r.fit.begin(), r.fit.end()), 0.0);
    EXPECT_EQ(*std::min_element(r.fit.begin(), r.fit.end()), 0.0);
}

// A window with no resonance of the model at all: failed, named.
TEST(Fit, NoResonanceInTheWindowFails) {
    engine::FitInput in = crystal_fit(1);
    in.model.sweep.bmin = 4500.0, in.model.sweep.bmax = 5000.0;
    in.field.clear(), in.intensity.clear();
    for (int i = 0; i < 200; ++i) {
        in.field.push_back(4500.0 + 2.5 * i);
        in.intensity.push_back(1e-4 * std::sin(0.1 * i));
    }
    in.model.points = 200;
    in.vary = {"width"};
    const engine::FitResult r = engine::fit_spectrum(kLib, in);
    EXPECT_EQ(r.status, engine::FitStatus::failed);
    EXPECT_NE(r.status_detail.find("no resonance between 4500 and 4997.5 G"), std::string::npos) << r.status_detail;
}

// The other verdicts on a spin-polarised powder spectrum. With the width
// held at 11 G against lines of 10 G, any strain only widens them further,
// so the E-strain goes to 0, where the data do not fix it: undetermined and
// named, the rest keeping finite intervals. A width bounded above the
// truth's is held at its bound: at-bounds, named.
struct Verdict {
    const char* name;
    std::vector<std::string> vary;
    std::vector<engine::ParameterBounds> bounds;
    double width, E_strain;  // starts
    engine::FitStatus status;
    const char* detail;
};
const Verdict kVerdicts[] = {
    {"StrainAtZero", {"D", "E", "E-strain", "populations"}, {}, 11.0, 0.001, engine::FitStatus::undetermined,
     "the data do not fix E-strain"},
    {"BoundHit", {"D", "E", "width", "populations"}, {{"width", 11.0, 20.0}}, 12.0, 0.0,
     engine::FitStatus::at_bounds, "width at a bound"},
};
class FitVerdicts : public ::testing::TestWithParam<Verdict> {};
TEST_P(FitVerdicts, StatusNamesTheParameter) {
    const Verdict& c = GetParam();
    engine::FitInput in = polarised_fit(kLib, {0.025, 0.0045, 10.0, {0.0, 0.3, 0.7}}, 11, 150, 2);
    in.vary = c.vary;
    in.bounds = c.bounds;
    in.model.line.gaussian_fwhm = c.width;
    in.model.strain.E = c.E_strain;
    in.coarse_orientations = 60;
    const engine::FitResult r = engine::fit_spectrum(kLib, in);
    EXPECT_EQ(r.status, c.status) << engine::status_name(r.status) << ": " << r.status_detail;
    EXPECT_EQ(r.status_detail, c.detail);
    for (std::size_t i = 0; i < r.names.size(); ++i) {
        const bool named = r.names[i] == "E-strain";
        EXPECT_EQ(std::isfinite(r.uncertainties[i]), !named || c.status != engine::FitStatus::undetermined)
            << r.names[i];
    }
    EXPECT_TRUE(std::isfinite(r.populations.normalised_uncertainties[2]));
}
INSTANTIATE_TEST_SUITE_P(Fit, FitVerdicts, ::testing::ValuesIn(kVerdicts),
                         [](const auto& row) { return std::string(row.param.name); });

// --- Spin-polarised triplets: populations as linear unknowns ----------------

// Each ordering of the zero-field populations, with either sign of D, fitted
// from one neutral start (D > 0, no populations): every fit lands on the
// truth, D, E, the width and the normalised populations each within four
// standard uncertainties, and the 95 % intervals hold the truth in at least
// 54 of the 60 cases (57 expected; fewer than 54 has a chance of about 3 %
// for honest intervals). For D < 0 the start's sign leads to the mirror
// solution, (-D, E) with Px and Py exchanged and p -> c - p, which the data
// cannot tell apart: the fit must name it, with the same rmsd, and the truth
// is then the mirror of what it found.
struct Ordering {
    const char* name;  // the populations from the smallest up, and the sign of D
    std::array<double, 3> p;
    double D;
};
const Ordering kOrderings[] = {
    {"XYZ, D > 0", {0.0, 0.3, 0.7}, 0.025},  {"XZY, D > 0", {0.0, 0.7, 0.3}, 0.025},
    {"YXZ, D > 0", {0.3, 0.0, 0.7}, 0.025},  {"YZX, D > 0", {0.7, 0.0, 0.3}, 0.025},
    {"ZXY, D > 0", {0.3, 0.7, 0.0}, 0.025},  {"ZYX, D > 0", {0.7, 0.3, 0.0}, 0.025},
    {"XYZ, D < 0", {0.0, 0.3, 0.7}, -0.025}, {"XZY, D < 0", {0.0, 0.7, 0.3}, -0.025},
    {"YXZ, D < 0", {0.3, 0.0, 0.7}, -0.025}, {"YZX, D < 0", {0.7, 0.0, 0.3}, -0.025},
    {"ZXY, D < 0", {0.3, 0.7, 0.0}, -0.025}, {"ZYX, D < 0", {0.7, 0.3, 0.0}, -0.025},
};
constexpr double kPolarisedE = 0.0045, kPolarisedWidth = 10.0;

// The normalised mirror of p: c - p with Px and Py exchanged.
std::array<double, 3> mirrored(const std::array<double, 3>& p) {
    const std::array<double, 3> q{-p[1], -p[0], -p[2]};
    const double low = std::min({q[0], q[1], q[2]});
    const double sum = q[0] + q[1] + q[2] - 3.0 * low;
    return {(q[0] - low) / sum, (q[1] - low) / sum, (q[2] - low) / sum};
}

// Fits of every row, four at a time.
std::vector<engine::FitResult> fit_orderings() {
    constexpr std::size_t n = std::size(kOrderings);
    std::vector<engine::FitResult> results(n);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < n;) {
            const Ordering& c = kOrderings[k];
            results[k] = engine::fit_spectrum(
                kLib, polarised_fit(kLib, {c.D, kPolarisedE, kPolarisedWidth, c.p}, 7000 + k, 300, 1));
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t)
        pool.emplace_back(work);
    for (std::thread& t : pool)
        t.join();
    return results;
}

// (A suite ending in Long: labelled long, its fits are left out of the sanitized run.)
TEST(FitLong, EveryOrderingOfPopulationsFromANeutralStart) {
    const std::vector<engine::FitResult> results = fit_orderings();
    int inside = 0, checked = 0;
    const auto check = [&](const std::string& what, double value, double sigma, const std::array<double, 2>& ci,
                           double truth) {
        EXPECT_LT(std::fabs(value - truth), 4.0 * sigma) << what << " = " << value << " +- " << sigma << ", truth " << truth;
        ++checked;
        inside += ci[0] <= truth && truth <= ci[1];
    };
    for (std::size_t k = 0; k < results.size(); ++k) {
        const Ordering& c = kOrderings[k];
        const engine::FitResult& r = results[k];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(r.names, (std::vector<std::string>{"D", "E", "width"}));
        EXPECT_EQ(r.status, engine::FitStatus::converged) << r.status_detail;
        const engine::PopulationFit& pop = r.populations;
        ASSERT_TRUE(pop.fitted && pop.mirror);
        // The truth as the fit's sign of D sees it.
        const bool mirror = (r.values[0] > 0.0) != (c.D > 0.0);
        const double want[] = {mirror ? -c.D : c.D, kPolarisedE, kPolarisedWidth};
        const std::array<double, 3> want_p = mirror ? mirrored(c.p) : c.p;
        for (std::size_t i = 0; i < 3; ++i)
            check(r.names[i], r.values[i], r.uncertainties[i], r.ci95[i], want[i]);
        for (std::size_t i = 0; i < 3; ++i) {
            if (want_p[i] == 0.0)  // the smallest is 0 by construction
                EXPECT_NEAR(pop.normalised[i], 0.0, 1e-12) << pop.names[i];
            else
                check(pop.names[i], pop.normalised[i], pop.normalised_uncertainties[i], pop.normalised_ci95[i],
                      want_p[i]);
        }
        // The mirror: the other reading of the same data.
        EXPECT_EQ(pop.mirror_D, -r.values[0]);
        EXPECT_NEAR(pop.mirror_rmsd, r.rmsd, 0.02 * r.rmsd);
        const std::array<double, 3> back = mirrored(pop.mirror_normalised);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(back[i], pop.normalised[i], 1e-12);
    }
    EXPECT_EQ(checked, 60);
    EXPECT_GE(inside, 54);
}

TEST(Fit, TQuantile) {
    EXPECT_NEAR(engine::t_quantile_975(1), 12.7062, 1e-4);
    EXPECT_NEAR(engine::t_quantile_975(5), 2.5706, 2e-3);
    EXPECT_NEAR(engine::t_quantile_975(10), 2.2281, 1e-3);
    EXPECT_NEAR(engine::t_quantile_975(30), 2.0423, 1e-4);
    EXPECT_NEAR(engine::t_quantile_975(100000), 1.95998, 1e-4);
}

// --- The commands end to end ------------------------------------------------

using tool::Outcome;
using tool::slurp;

using Tool = tool::Test;

// A single crystal's spectrum along z as text in mT: lines of 15 G at the
// exact fields (2316 and 4461 G), first derivative, on 600 points from 210
// to 470 mT.
std::string crystal_text() {
    engine::PowderInput truth = truth_model(10);
    truth.sweep.bmin = 2100.0;
    truth.sweep.bmax = 4700.0;
    std::vector<engine::ExactResonance> found;
    for (const auto& pair : engine::kPairs)
        engine::exact_resonances(kLib, truth.triplet, {0.0, 0.0, 1.0}, truth.sweep, pair[0], pair[1], truth.model,
                                 false, found);
    const std::vector<double> z = gaussian_noise(5, 600);
    std::ostringstream s;
    s.precision(17);
    s << "B/mT\tsignal\n";
    for (int i = 0; i < 600; ++i) {
        const double b = 2100.0 + 2600.0 * i / 599.0;
        double y = 0.0;
        for (const engine::ExactResonance& r : found)
            y += r.signal(truth.mode) * engine::line_value(truth.line, truth.line.gaussian_fwhm, 1e-6, b - r.detail.field);
        s << b / 10.0 << '\t' << y + 1e-4 * z[static_cast<std::size_t>(i)] << '\n';
    }
    return s.str();
}

// JSON numbers after "key": in the text, in order.
double json_after(const std::string& text, const std::string& key, std::size_t skip = 0) {
    std::size_t at = text.find("\"" + key + "\":");
    for (; skip > 0 && at != std::string::npos; --skip)
        at = text.find("\"" + key + "\":", at + 1);
    if (at == std::string::npos)
        return std::nan("");
    std::size_t start = text.find_first_of("-0123456789", at + key.size() + 3);
    return std::strtod(text.c_str() + start, nullptr);
}

// The simulation on 4096 points: the data's lines are exact and the noise is
// small, so a coarser axis would show as a bias of D beyond its uncertainty.
TEST_F(Tool, FitWritesReportCurvesAndJson) {
    write("z.txt", crystal_text());
    const Outcome r = run("fit z.txt --freq 9500 --dir z --harmonic 1 --D 0.097 --E 0.0132 --width 14 "
                          "--vary D,E,width --bounds D=0.09:0.11,E=0.012:0.015 --baseline 1 --mask 3000:3050 --points 4096 "
                          "-o report.json --picture none");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("status: ", 0), 0u) << r.out;  // the verdict comes first
    EXPECT_NE(r.out.find("correlation"), std::string::npos);
    EXPECT_NE(r.out.find("rmsd"), std::string::npos);
    const std::string json = slurp(dir_ + "/report.json");
    const double D = json_after(json, "D\": {\"value"), uD = json_after(json, "uncertainty");
    EXPECT_NEAR(D, kD, 5.0 * uD);
    EXPECT_GT(uD, 0.0);
    for (const char* key : {"\"status\": \"", "\"populations\": null", "\"ci95\": [", "\"rmsd\":", "\"evaluations\":", "\"seconds\":", "\"correlation\":",
                            "\"E\": {\"value\":", "\"width\": {\"value\":"})
        EXPECT_NE(json.find(key), std::string::npos) << key;
    const std::string curve = slurp(dir_ + "/report.fit.csv");
    EXPECT_NE(curve.find("field_G,data,fit,residual,masked"), std::string::npos);
    EXPECT_NE(curve.find(",1\n"), std::string::npos);  // the masked points are marked
    EXPECT_TRUE(std::ifstream(dir_ + "/report.fit.gp").good());
}

// A fit whose model cannot match the data (absorption lines against data
// in emission, the populations not fitted): exit 3, one line with the
// reason, and nothing that looks like a result.
TEST_F(Tool, FailedFitExitsThreeAndWritesNothing) {
    std::istringstream text(crystal_text());
    std::ostringstream flipped;
    std::string line;
    std::getline(text, line);
    flipped << line << '\n';
    for (double b, y; text >> b >> y;)
        flipped << b << '\t' << -std::fabs(y) << '\n';
    write("z.txt", flipped.str());
    const Outcome r = run("fit z.txt --freq 9500 --dir z --D 0.1003 --E 0.0137 --width 15 --vary D "
                          "--baseline none -o report.json");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("tripletsim: fit failed: the best scale is 0", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    for (const char* file : {"report.json", "report.fit.csv", "report.fit.gp", "report.fit.svg"})
        EXPECT_FALSE(std::ifstream(path(file)).good()) << file;
}

struct BadFit {
    const char* name;
    const char* args;
    const char* message;
};
const BadFit kBadFits[] = {
    {"UnknownParameter", "--vary D,Q", "--vary: unknown parameter 'Q'"},
    {"BoundsExcludeStart", "--bounds D=0.2:0.3", "--bounds: the start of D, 0.097, lies outside 0.2:0.3"},
    {"BoundsOutsideModel", "--vary D,D-strain --bounds D-strain=-0.01:0.01",
     "--bounds: D-strain=-0.01:0.01 leaves the range where the model is defined"},
    {"MaskLeavesTooFew", "--mask 2100:4690", "points are left to fit, fewer than 6"},
    {"MaskLeavesOne", "--mask 2100:4696", "--mask: 1 point is left to fit, fewer than 6"},
    // The width a Gaussian line lacks: not "--width: the Lorentzian width must be 0".
    {"LorentzianWidthOfAGaussian", "--vary width-lorentzian", "--vary: width-lorentzian needs a line with a Lorentzian part"},
    {"GaussianWidthOfALorentzian", "--shape lorentzian --vary width-gaussian",
     "--vary: width-gaussian needs a line with a Gaussian part"},
    {"BoundsTwice", "--bounds D=0.09:0.11,D=0.08:0.12", "--bounds: D is given twice; give one range for it"},
    {"BaselineOrder", "--baseline 5", "--baseline: '5' is not none or an order from 0 to 3"},
    {"PopulationsAtATemperature", "--vary populations --temperature 20",
     "--vary: populations are fitted as zero-field (xyz:) or high-field (high:) populations"},
    {"PopulationsTwice", "--vary populations,Px --populations xyz:1,0,0", "--vary: populations and Px together"},
    {"OffsetBelowZeroField", "--vary D,field-offset --bounds field-offset=-5:3000",
     "--bounds: field-offset=-5:3000 shifts the window below zero field"},
};
class FitRefuses : public Tool, public ::testing::WithParamInterface<BadFit> {};
TEST_P(FitRefuses, OneLineStatusTwo) {
    write("z.txt", crystal_text());
    const Outcome r = run(std::string("fit z.txt --dir z --D 0.097 --picture none --freq 9500 ") + GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}
INSTANTIATE_TEST_SUITE_P(Fit, FitRefuses, ::testing::ValuesIn(kBadFits),
                         [](const auto& row) { return std::string(row.param.name); });

// A descriptor whose only axis is time: no field to fit against; and a text
// file gives no frequency.
TEST_F(Tool, FitRefusesDataWithoutFieldOrFrequency) {
    write("t.DSC", "#DESC\nBSEQ BIG\nIKKF REAL\nIRFMT D\nXTYP IDX\nXPTS 3\nXMIN 0\nXWID 2\nXUNI 's'\n");
    write("t.DTA", std::string(24, '\0'));
    Outcome r = run("fit t.DSC --freq 9500");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("DATA: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no field axis"), std::string::npos) << r.err;
    write("z.txt", crystal_text());
    r = run("fit z.txt --dir z");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--freq: the data give no microwave frequency"), std::string::npos) << r.err;
}

// Complex BES3T data in mT with a frequency: either part as the tool's CSV.
TEST_F(Tool, ConvertWritesFieldIntensityAndFrequency) {
    std::string dta;
    for (const double v : {1.0, -1.0, 2.0, -2.0, 3.0, -3.0}) {
        unsigned char b[8];
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int k = 0; k < 8; ++k)
            b[k] = static_cast<unsigned char>(bits >> (56 - 8 * k));
        dta.append(reinterpret_cast<const char*>(b), 8);
    }
    write("s.DSC", "#DESC\nBSEQ BIG\nIKKF CPLX\nIRFMT D\nIIFMT D\nXTYP IDX\nXPTS 3\nXMIN 340\nXWID 2\nXUNI 'mT'\n"
                   "#SPL\nMWFQ 9.5e9\n");
    write("s.DTA", dta);
    Outcome r = run("convert s.DSC -o s.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string csv = slurp(dir_ + "/s.csv");
    EXPECT_NE(csv.find("# frequency = 9500 MHz"), std::string::npos) << csv;
    EXPECT_NE(csv.find("# source = "), std::string::npos) << csv;
    EXPECT_NE(csv.find("field_G,intensity\n3400,1\n3410,2\n3420,3\n"), std::string::npos) << csv;
    r = run("convert s.DSC --imag");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("field_G,intensity\n3400,-1\n3410,-2\n3420,-3\n"), std::string::npos) << r.out;
    r = run("convert s.DSC --real --imag");
    EXPECT_EQ(r.status, 2);
}

}  // namespace

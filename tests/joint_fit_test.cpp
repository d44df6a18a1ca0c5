// Fits of several spectra and several species on simulated data with known
// parameters and seeded noise: an X- and a Q-band spectrum of one triplet
// fitted together pin D and E down better than either alone; a triplet and
// a radical give back both weights and the radical's g.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/linked_exports.h"
#include "support/powder_truth.h"
#include "fit.h"
#include "fit_inputs.h"
#include "sample.h"

namespace {

const engine::Exports kLib = linked_exports();

constexpr double kD = 0.05, kE = 0.005, kWidth = 15.0;  // cm^-1, cm^-1, G
constexpr long kOrientations = 300, kSimPoints = 512, kDataPoints = 400;

engine::PowderInput triplet_at(double freq, double bmin, double bmax, int harmonic) {
    return gaussian_triplet(kD, kE, kWidth, {freq, bmin, bmax, harmonic}, kOrientations, kSimPoints, 2);
}

struct Data {
    std::vector<double> field, intensity;
};

// The sample's spectrum as the fit makes its model (its own axis, dlltesmaro
// onto the data's points), times `scale`, plus an offset of 0.1 of the peak
// and noise of `noise` of the peak.
Data measured(const engine::Sample& truth, double scale, double noise, std::uint64_t seed) {
    const engine::SampleSpectrum sim = engine::sample_spectrum(kLib, truth, 0);
    std::vector<double> y(static_cast<std::size_t>(kDataPoints));
    dlltesmaro(static_cast<int32_t>(sim.total.size()), static_cast<int32_t>(kDataPoints), sim.total.data(), y.data());
    double peak = 0.0;
    for (double& v : y)
        peak = std::max(peak, std::fabs(v *= scale));
    const std::vector<double> z = gaussian_noise(seed, y.size());
    Data d{engine::field_axis(truth.main.sweep.bmin, truth.main.sweep.bmax, kDataPoints), y};
    for (std::size_t i = 0; i < y.size(); ++i)
        d.intensity[i] += 0.1 * peak + noise * peak * z[i];
    return d;
}

// A fit of D, E and the width from a start beside the truth.
engine::FitInput fit_of(const engine::PowderInput& model, const Data& data, std::string name) {
    engine::FitInput in;
    in.model = model;
    in.model.triplet.D = 0.054;
    in.model.triplet.E = 0.0046;
    in.model.line.gaussian_fwhm = 17.0;
    in.vary = {"D", "E", "width"};
    in.coarse_orientations = 120;
    in.field = data.field;
    in.intensity = data.intensity;
    in.name = std::move(name);
    return in;
}

engine::FitSpectrum spectrum_of(const engine::FitInput& alone) {
    return {alone.name, engine::settings_of(alone.model), alone.field, alone.intensity};
}

double interval(const engine::FitResult& r, std::size_t i) { return r.ci95[i][1] - r.ci95[i][0]; }

// (A suite ending in Long: labelled long, its fits are left out of the sanitized run.)
TEST(JointFitLong, XAndQBandTogetherNarrowDAndE) {
    // X band, first derivative; Q band, absorption (as an echo-detected sweep).
    const engine::PowderInput x = triplet_at(9500.0, 2700.0, 4100.0, 1);
    const engine::PowderInput q = triplet_at(34000.0, 11400.0, 12860.0, 0);
    const engine::FitInput x_alone = fit_of(x, measured(engine::one_spectrum(x), 2.0, 0.05, 11), "X.DSC");
    const engine::FitInput q_alone = fit_of(q, measured(engine::one_spectrum(q), 0.5, 0.05, 12), "Q.DSC");
    engine::FitInput both = x_alone;
    both.more = {spectrum_of(q_alone)};

    const engine::FitResult rx = engine::fit_spectrum(kLib, x_alone);
    const engine::FitResult rq = engine::fit_spectrum(kLib, q_alone);
    const engine::FitResult rb = engine::fit_spectrum(kLib, both);
    ASSERT_EQ(rb.spectra.size(), 2u);
    EXPECT_EQ(rb.spectra[1].name, "Q.DSC");
    EXPECT_EQ(rb.spectra[1].harmonic, 0);
    for (std::size_t i = 0; i < 2; ++i) {
        const char* name = i == 0 ? "D" : "E";
        std::printf("%s 95 %% interval: X alone %.3g, Q alone %.3g, both %.3g cm^-1\n", name, interval(rx, i),
                    interval(rq, i), interval(rb, i));
        EXPECT_LT(interval(rb, i), interval(rx, i)) << name;
        EXPECT_LT(interval(rb, i), interval(rq, i)) << name;
        const double truth = i == 0 ? kD : kE;
        EXPECT_LE(rb.ci95[i][0], truth) << name;
        EXPECT_GE(rb.ci95[i][1], truth) << name;
    }
    // Each spectrum has its own scale and baseline, and its own rms near its noise.
    EXPECT_NEAR(rb.spectra[0].linear[0] / rb.spectra[1].linear[0], 4.0, 0.4);
    EXPECT_GT(rb.spectra[0].rmsd, 0.0);
}

// (A suite ending in Long: labelled long, its fits are left out of the sanitized run.)
TEST(JointFitLong, TripletAndRadicalGiveBothWeightsAndTheRadicalsG) {
    engine::PowderInput x = triplet_at(9500.0, 2900.0, 3900.0, 1);
    engine::Component radical;
    radical.kind = engine::Component::Kind::radical;
    radical.name = "radical";
    radical.triplet = {{2.0050, 2.0050, 2.0050}, 0.0, 0.0};
    radical.line = {engine::LineShape::Kind::gaussian, 6.0, 0.0, 1, 0.0};
    radical.weight = 0.02;
    const Data data = measured(engine::one_spectrum(x, {radical}), 2.0, 0.03, 21);

    engine::FitInput in = fit_of(x, data, "DATA");
    in.added = {radical};
    in.added[0].triplet.g = {2.0042, 2.0042, 2.0042};
    in.vary = {"D", "E", "width", "radical.g"};
    in.bounds = {{"radical.g", 2.0030, 2.0070}};
    const engine::FitResult r = engine::fit_spectrum(kLib, in);
    ASSERT_EQ(r.names.back(), "radical.g");
    EXPECT_LE(r.ci95.back()[0], 2.0050);
    EXPECT_GE(r.ci95.back()[1], 2.0050);
    const engine::SpectrumFit& s = r.spectra[0];
    ASSERT_GE(s.linear_names.size(), 2u);
    EXPECT_EQ(s.linear_names[0], "scale");
    EXPECT_EQ(s.linear_names[1], "radical");
    EXPECT_NEAR(s.linear[0], 2.0, 0.1);
    EXPECT_NEAR(s.linear[1], 2.0 * 0.02, 0.004);
}

}  // namespace

namespace {

io::Spectrum spectrum(double freq) {
    io::Spectrum s;
    s.field = engine::field_axis(3000.0, 3800.0, 200);
    s.intensity.assign(200, 0.0);
    s.intensity[100] = 1.0;
    s.frequency_mhz = freq;
    return s;
}

TEST(JointFitInputs, EachSpectrumHasItsFrequencyAndHarmonic) {
    const io::Values values{{"freq", "9.5GHz,9.6GHz"}, {"harmonic", "1,0"}, {"vary", "D,E,width"},
                            {"per-spectrum", "width"}, {"add", "radical:g=2.003,width=5G"}};
    const engine::FitInput in = io::read_fit(values, {spectrum(NAN), spectrum(NAN)}, {"X.txt", "Y.txt"});
    EXPECT_EQ(in.model.sweep.freq, 9500.0);
    EXPECT_EQ(in.model.line.harmonic, 1);
    ASSERT_EQ(in.more.size(), 1u);
    EXPECT_EQ(in.more[0].name, "Y.txt");
    EXPECT_EQ(in.more[0].settings.sweep.freq, 9600.0);
    EXPECT_EQ(in.more[0].settings.harmonic, 0);
    EXPECT_EQ(in.per_spectrum, std::vector<std::string>{"width"});
    ASSERT_EQ(in.added.size(), 1u);
    EXPECT_EQ(in.added[0].name, "radical");
    // The files' own frequencies where --freq is not given.
    EXPECT_EQ(io::read_fit({{"vary", "D"}}, {spectrum(9400.0), spectrum(34000.0)}, {"X", "Q"}).more[0].settings.sweep.freq,
              34000.0);
}

TEST(JointFitInputs, RefusesWhatItCannotUse) {
    const struct {
        io::Values values;
        double second_freq;
        const char* message;
    } cases[] = {
        {{{"vary", "D"}}, NAN, "--freq: Q.txt gives no microwave frequency; give --freq once per file, in order"},
        {{{"vary", "D"}, {"freq", "9.5GHz,34GHz,35GHz"}}, 34000.0,
         "--freq: give one value for every spectrum or one per spectrum in order (2), not 3"},
        {{{"vary", "D"}, {"per-spectrum", "E"}}, 34000.0, "--per-spectrum: 'E' is not among the varied parameters"},
        {{{"vary", "D,radical2.g"}, {"add", "radical"}}, 34000.0, "--vary: 'radical2.g' names no component"},
        {{{"vary", "D,radical.D"}, {"add", "radical"}}, 34000.0, "--vary: radical has no parameter 'D'"},
    };
    for (const auto& c : cases) {
        try {
            io::read_fit(c.values, {spectrum(9500.0), spectrum(c.second_freq)}, {"X.DSC", "Q.txt"});
            ADD_FAILURE() << c.message;
        } catch (const engine::InputError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

}  // namespace

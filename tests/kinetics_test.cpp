// The kinetic models after the flash against independent integrations, the
// map they make, and the fit over all times of a synthetic noisy map.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "fit_over_time.h"
#include "support/tool.h"
#include "kinetics.h"
#include "support/transient_map.h"
#include "transient_map.h"

namespace {

// The detector's view of exp(-k t) by the trapezoid rule over the response.
double convolved_numerically(double k_per_s, double tau, double t) {
    const int n = 20000;
    double sum = 0.0;
    for (int j = 0; j <= n; ++j) {
        const double s = t * j / n;
        const double f = std::exp(-(t - s) / tau) / tau * std::exp(-k_per_s * 1e-9 * s);
        sum += (j == 0 || j == n ? 0.5 : 1.0) * f;
    }
    return sum * t / n;
}

TEST(Kinetics, RiseAndDecayIsTheConvolution) {
    struct Case {
        double k, tau, t;
    };
    // The last two rows sit on and next to k tau = 1, where the closed form divides by zero.
    const Case cases[] = {{2e5, 100.0, 50.0}, {2e5, 100.0, 800.0}, {0.0, 30.0, 200.0}, {1e7, 100.0, 150.0},
                          {1e7 * (1 + 1e-8), 100.0, 150.0}};
    for (const Case& c : cases)
        EXPECT_NEAR(engine::rise_and_decay(c.k, c.tau, c.t), convolved_numerically(c.k, c.tau, c.t), 1e-7)
            << c.k << " " << c.tau << " " << c.t;
    EXPECT_EQ(engine::rise_and_decay(2e5, 100.0, -1.0), 0.0);
    EXPECT_DOUBLE_EQ(engine::rise_and_decay(2e5, 0.0, 1000.0), std::exp(-0.2));
}

// The three-level master equation by fourth-order Runge-Kutta, detector included.
std::array<double, 3> master_equation_rk4(const engine::Kinetics& kin, const std::array<std::array<double, 3>, 3>& w,
                                          double t_end) {
    double P[3] = {}, y[3] = {}, k[3] = {};
    const double total = kin.populating[0] + kin.populating[1] + kin.populating[2];
    for (int m = 0; m < 3; ++m)
        for (int i = 0; i < 3; ++i) {
            P[m] += w[m][i] * kin.populating[i] / total;
            k[m] += w[m][i] * kin.decay[i] * 1e-9;
        }
    const double W = kin.slr * 1e-9;
    auto rates = [&](const double* s, double* d) {
        d[0] = -k[0] * s[0] + W * (s[1] - s[0]);
        d[1] = -k[1] * s[1] + W * (s[0] - s[1]) + W * (s[2] - s[1]);
        d[2] = -k[2] * s[2] + W * (s[1] - s[2]);
        for (int m = 0; m < 3; ++m)
            d[3 + m] = (s[m] - s[3 + m]) / kin.rise;
    };
    double s[6] = {P[0], P[1], P[2], y[0], y[1], y[2]};
    const int n = 20000;
    const double h = t_end / n;
    for (int step = 0; step < n; ++step) {
        double k1[6], k2[6], k3[6], k4[6], tmp[6];
        rates(s, k1);
        for (int i = 0; i < 6; ++i) tmp[i] = s[i] + 0.5 * h * k1[i];
        rates(tmp, k2);
        for (int i = 0; i < 6; ++i) tmp[i] = s[i] + 0.5 * h * k2[i];
        rates(tmp, k3);
        for (int i = 0; i < 6; ++i) tmp[i] = s[i] + h * k3[i];
        rates(tmp, k4);
        for (int i = 0; i < 6; ++i) s[i] += h / 6.0 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
    }
    return {s[3], s[4], s[5]};
}

TEST(Kinetics, HighFieldMasterEquation) {
    // Levels mixing the zero-field states (rows sum to 1, as |<T_i|psi_m>|^2 do).
    const std::array<std::array<double, 3>, 3> w{{{0.5, 0.3, 0.2}, {0.1, 0.2, 0.7}, {0.4, 0.5, 0.1}}};
    engine::Kinetics kin;
    kin.populating = {0.6, 0.3, 0.1};
    kin.decay = {3e5, 1e5, 5e4};
    kin.rise = 80.0;
    for (const double W : {0.0, 4e5}) {
        kin.slr = W;
        const std::vector<double> times = synthetic::times(0.0, 250.0, 25);
        const auto P = engine::high_field_populations(kin, w, times);
        for (const std::size_t k : {4u, 12u, 24u}) {
            const auto want = master_equation_rk4(kin, w, times[k]);
            for (int m = 0; m < 3; ++m)
                EXPECT_NEAR(P[k][m], want[m], 1e-9) << "W " << W << " t " << times[k] << " level " << m;
        }
    }
    // Without relaxation each level decays alone, at its projected rate.
    kin.slr = 0.0;
    const auto P = engine::high_field_populations(kin, w, {1000.0});
    const double p1 = 0.5 * 0.6 + 0.3 * 0.3 + 0.2 * 0.1, k1 = 0.5 * 3e5 + 0.3 * 1e5 + 0.2 * 5e4;
    EXPECT_NEAR(P[0][0], p1 * engine::rise_and_decay(k1, 80.0, 1000.0), 1e-14);
}

TEST(Kinetics, RefusesWithTheOption) {
    engine::Kinetics kin;
    kin.decay = {1e5, -1.0, 0.0};
    EXPECT_THROW(kin.check(), engine::InputError);
    kin.decay = {1e5, 1e5, 1e5};
    kin.populating = {0.0, 0.0, 0.0};
    EXPECT_THROW(kin.check(), engine::InputError);
}

// 200 times before the flash and 71 after it, 100 ns apart.
synthetic::MapSpec pentacene_like() { return synthetic::triplet_map_spec(synthetic::times(-20000.0, 100.0, 271)); }

TEST(Kinetics, MapIsThreeSpectraTimesThreeTraces) {
    const synthetic::MapSpec spec = pentacene_like();
    const engine::TransientMap map = engine::kinetic_map(linked_exports(), spec.model, spec.kinetics, spec.time);
    const engine::ZeroFieldSpectra zf = engine::zero_field_spectra(linked_exports(), spec.model);
    ASSERT_EQ(map.field.size(), 276u);
    const std::array<double, 3> n = engine::zero_field_populations(spec.kinetics, map.time[230]);
    for (std::size_t i = 0; i < 276; i += 25)
        EXPECT_DOUBLE_EQ(map.at(i, 230), n[0] * zf.S[0][i] + n[1] * zf.S[1][i] + n[2] * zf.S[2][i]);
    for (std::size_t i = 0; i < 276; ++i) {
        EXPECT_EQ(map.at(i, 199), 0.0);  // before the flash
        EXPECT_NEAR(zf.S[0][i] + zf.S[1][i] + zf.S[2][i], 0.0, 1e-12 * std::fabs(zf.S[0][i]) + 1e-300);
    }
    engine::Kinetics relaxing = spec.kinetics;
    relaxing.slr = 1e5;
    EXPECT_THROW(engine::kinetic_map(linked_exports(), spec.model, relaxing, spec.time), engine::InputError);
}

// The map made with the kinetic model, noise 2 % of its peak and a baseline
// of 5 % that differs from field to field, corrected by its pre-trigger mean
// and fitted over every time after the flash from starts 5 % off.
// (A suite ending in Long: labelled long, its fits are left out of the sanitized run.)
TEST(FitOverTimeLong, RecoversSharedParametersAndTrajectories) {
    const synthetic::MapSpec spec = pentacene_like();
    engine::TransientMap clean;
    engine::OverTimeInput in;
    in.map = synthetic::noisy_map(spec, &clean);
    io::apply_pretrigger(in.map, "auto");
    in.fit.model = spec.model;
    in.fit.model.triplet.D = 0.1003 * 1.05;
    in.fit.model.triplet.E = 0.0137 * 0.95;
    in.fit.model.line.gaussian_fwhm = 20.0 * 1.05;
    in.fit.vary = {"D", "E", "width"};
    in.fit.field = in.map.field;
    in.fit.intensity.assign(in.map.field.size(), 0.0);
    in.fit.coarse_orientations = 300;
    in.slices = engine::time_bins(in.map, 50.0, 7050.0, 35);
    const engine::OverTimeResult r = engine::fit_over_time(linked_exports(), in);
    ASSERT_EQ(r.time.size(), 35u);
    EXPECT_EQ(r.shared.status, engine::FitStatus::converged);
    const double truth[] = {0.1003, 0.0137, 20.0};
    const engine::FitResult& shared = r.shared;
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(truth[i] >= shared.ci95[i][0] && truth[i] <= shared.ci95[i][1])
            << shared.names[i] << " " << shared.values[i] << " +- " << shared.uncertainties[i];
    // The trajectories are the zero-field populations' differences (px - pz,
    // py - pz) of the model, within a few of their uncertainties.
    int outside = 0;
    for (std::size_t j = 0; j < r.time.size(); ++j) {
        const std::array<double, 3> n = engine::zero_field_populations(spec.kinetics, r.time[j]);
        const double want[] = {n[0] - n[2], n[1] - n[2]};
        for (int d = 0; d < 2; ++d)
            outside += std::fabs(r.differences[j][d] - want[d]) > 3.0 * r.difference_sigma[j][d];
    }
    EXPECT_LE(outside, 3);
}

// The command end to end on the synthetic map stored as a measured file
// (time along X, the field descending along Y): fewer, wider slices, the
// report as JSON and the tables beside it.
class FitOverTimeTool : public tool::Test {};
TEST_F(FitOverTimeTool, WritesReportTrajectoriesAndResidual) {
    synthetic::MapSpec spec = pentacene_like();
    synthetic::write_bes3t(synthetic::noisy_map(spec), path("syn"), true);
    const tool::Outcome r =
        run("fit syn.DSC --over time --slices 14 --from 50ns --to 7050ns --pretrigger auto --harmonic 0 "
            "--vary D,E,width --D 0.105 --E 0.013 --width 21 --orientations 300 --coarse-orientations 300 "
            "--points 276 --constants library --picture none -o r.json");
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(tool::slurp(path("r.json")));
    EXPECT_EQ(j["status"], "converged");
    const double truth[] = {0.1003, 0.0137, 20.0};
    const char* names[] = {"D", "E", "width"};
    for (int i = 0; i < 3; ++i) {
        const auto& p = j["parameters"][names[i]];
        EXPECT_LE(p["ci95"][0].get<double>(), truth[i]) << names[i];
        EXPECT_GE(p["ci95"][1].get<double>(), truth[i]) << names[i];
    }
    ASSERT_EQ(j["slices"].size(), 14u);
    EXPECT_EQ(j["slices"][0]["times"], 5);
    EXPECT_GT(j["slices"][3]["differences"][0].get<double>(), 0.0);  // Px above Pz after the rise
    EXPECT_GT(j["points"].get<long>(), 14 * 270);
    EXPECT_NE(tool::slurp(path("r.populations.csv")).find("time_ns,difference_xz,difference_xz_sigma"),
              std::string::npos);
    EXPECT_NE(tool::slurp(path("r.residual.csv")).find("# residual rms = "), std::string::npos);

    // Populations are each slice's own; a time range without data is refused.
    const tool::Outcome vary = run("fit syn.DSC --over time --vary D,populations --populations xyz:1,1,0 --picture none");
    EXPECT_EQ(vary.status, 2);
    EXPECT_NE(vary.err.find("--vary: 'populations'"), std::string::npos) << vary.err;
    const tool::Outcome range = run("fit syn.DSC --over time --from 8us --to 9us --picture none");
    EXPECT_EQ(range.status, 2);
    EXPECT_NE(range.err.find("--from, --to: no time"), std::string::npos) << range.err;
    const tool::Outcome plain = run("fit syn.DSC --slices 3 --picture none");
    EXPECT_EQ(plain.status, 2);
    EXPECT_NE(plain.err.find("--slices: only with --over time"), std::string::npos) << plain.err;
}

}  // namespace

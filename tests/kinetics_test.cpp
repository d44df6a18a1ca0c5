// The kinetic models after the flash against independent integrations, the
// map they make, and the fit over all times of a synthetic noisy map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "fit_kinetics.h"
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

// The detector's view of exp(A t) P0 for the symmetric rate matrix A of a
// resonance, by the matrix's own eigenvectors (cyclic Jacobi rotations):
// P(t) = sum_j v_j (v_j . P0) exp(lambda_j t), each exponential seen through the rise.
std::vector<std::array<double, 3>> relaxing_populations(double A[3][3], const double P0[3], double rise,
                                                        const std::vector<double>& times) {
    double V[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int sweep = 0; sweep < 50; ++sweep)
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                if (std::fabs(A[p][q]) < 1e-300)
                    continue;
                const double theta = 0.5 * std::atan2(2.0 * A[p][q], A[q][q] - A[p][p]);
                const double c = std::cos(theta), s = std::sin(theta);
                for (int k = 0; k < 3; ++k) {  // A <- A J, then J^T A
                    const double akp = A[k][p], akq = A[k][q];
                    A[k][p] = c * akp - s * akq;
                    A[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 3; ++k) {
                    const double apk = A[p][k], aqk = A[q][k];
                    A[p][k] = c * apk - s * aqk;
                    A[q][k] = s * apk + c * aqk;
                }
                for (int k = 0; k < 3; ++k) {
                    const double vkp = V[k][p], vkq = V[k][q];
                    V[k][p] = c * vkp - s * vkq;
                    V[k][q] = s * vkp + c * vkq;
                }
            }
    std::vector<std::array<double, 3>> out;
    for (const double t : times) {
        std::array<double, 3> P{};
        for (int j = 0; j < 3; ++j) {
            const double c = V[0][j] * P0[0] + V[1][j] * P0[1] + V[2][j] * P0[2];
            const double seen = engine::rise_and_decay(-A[j][j] * 1e9, rise, t);
            for (int m = 0; m < 3; ++m)
                P[static_cast<std::size_t>(m)] += V[m][j] * c * seen;
        }
        out.push_back(P);
    }
    return out;
}

// The powder map with spin-lattice relaxation against a direct sum written
// here: the resonances at 24000 directions spread evenly over a hemisphere,
// each weighed by its levels' populations from its own rate matrix, with
// Gaussian lines laid by hand (the sum's own graininess is some 0.6 % of the
// peak; 6000 directions give 1.5 %). Long: its sum takes seconds.
TEST(KineticsLong, RelaxingPowderMapAgainstDirectSum) {
    const std::vector<double> times{60.0, 400.0, 1500.0, 5000.0};
    synthetic::MapSpec spec = synthetic::triplet_map_spec(times);
    spec.model.orientations = 3000;
    engine::Kinetics kin = spec.kinetics;
    kin.model = engine::Kinetics::Model::high_field;
    kin.slr = 2e5;
    const engine::TransientMap map = engine::kinetic_map(linked_exports(), spec.model, kin, times);

    const engine::PowderInput& in = spec.model;
    std::vector<double> want(map.values.size(), 0.0);
    engine::FieldsInput fi{in.triplet, in.sweep, {0, 0, 1}, {0, 1, 2}, in.model, engine::Mode::perpendicular};
    fi.sweep.bmin -= 80.0;  // lines from just outside reach in
    fi.sweep.bmax += 80.0;
    const int n = 24000;
    const double fwhm = in.line.gaussian_fwhm, a = 4.0 * std::log(2.0) / (fwhm * fwhm);
    const double total = kin.populating[0] + kin.populating[1] + kin.populating[2];
    for (int d = 0; d < n; ++d) {
        const double z = (d + 0.5) / n, r = std::sqrt(1.0 - z * z), phi = 2.399963229728653 * d;
        fi.n = {r * std::cos(phi), r * std::sin(phi), z};
        for (const engine::ExactResonance& res : engine::resonance_fields(linked_exports(), fi)) {
            double P0[3] = {}, k[3] = {};
            for (int m = 0; m < 3; ++m)
                for (int i = 0; i < 3; ++i) {
                    const double w = std::norm(res.detail.levels.vector[m][i]);
                    P0[m] += w * kin.populating[static_cast<std::size_t>(i)] / total;
                    k[m] += w * kin.decay[static_cast<std::size_t>(i)] * 1e-9;
                }
            const double W = kin.slr * 1e-9;
            double A[3][3] = {{-k[0] - W, W, 0.0}, {W, -k[1] - 2.0 * W, W}, {0.0, W, -k[2] - W}};
            const auto P = relaxing_populations(A, P0, kin.rise, times);
            for (std::size_t t = 0; t < times.size(); ++t) {
                const double h = res.signal(engine::Mode::perpendicular) *
                                 (P[t][static_cast<std::size_t>(res.detail.lower - 1)] -
                                  P[t][static_cast<std::size_t>(res.detail.upper - 1)]) / n;
                for (std::size_t b = 0; b < map.field.size(); ++b) {
                    const double x = map.field[b] - res.detail.field;
                    want[b + map.field.size() * t] += h * std::sqrt(a / M_PI) * std::exp(-a * x * x);
                }
            }
        }
    }
    for (std::size_t t = 0; t < times.size(); ++t) {
        double peak = 0.0, worst = 0.0;
        for (std::size_t b = 0; b < map.field.size(); ++b) {
            peak = std::max(peak, std::fabs(want[b + map.field.size() * t]));
            worst = std::max(worst, std::fabs(map.at(b, t) - want[b + map.field.size() * t]));
        }
        EXPECT_LT(worst, 0.01 * peak) << "t " << times[t] << " ns: peak " << peak << ", worst " << worst;
    }
}

// Without relaxation and with one decay rate, the high-field model is the
// zero-field one, whatever the levels' mixing.
TEST(Kinetics, RelaxingMapWithoutRelaxationIsTheZeroFieldMap) {
    const std::vector<double> times{-100.0, 60.0, 400.0, 1500.0};
    synthetic::MapSpec spec = synthetic::triplet_map_spec(times);
    engine::Kinetics kin = spec.kinetics;
    kin.model = engine::Kinetics::Model::high_field;
    kin.decay = {1e5, 1e5, 1e5};
    engine::Kinetics zero = kin;
    zero.model = engine::Kinetics::Model::zero_field;
    const engine::TransientMap high = engine::kinetic_map(linked_exports(), spec.model, kin, times);
    const engine::TransientMap plain = engine::kinetic_map(linked_exports(), spec.model, zero, times);
    ASSERT_EQ(high.values.size(), plain.values.size());
    double peak = 0.0;
    for (const double v : plain.values)
        peak = std::max(peak, std::fabs(v));
    for (std::size_t i = 0; i < plain.values.size(); ++i)
        EXPECT_NEAR(high.values[i], plain.values[i], 1e-12 * peak) << i;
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
// The fit over time of the synthetic map from starts 5 % off: 35 slices of 200 ns.
engine::OverTimeInput over_time_input(const synthetic::MapSpec& spec) {
    engine::OverTimeInput in;
    in.map = synthetic::noisy_map(spec);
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
    return in;
}

TEST(FitOverTimeLong, RecoversSharedParametersAndTrajectories) {
    const synthetic::MapSpec spec = pentacene_like();
    const engine::OverTimeInput in = over_time_input(spec);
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

// A kinetic fit converged, its parameters `names` and the ratios 0.6:0.3:0.1
// with the truth inside their 95 % intervals.
void expect_recovered(const engine::KineticFit& k, const std::vector<std::string>& names,
                      const std::vector<double>& truth) {
    EXPECT_EQ(k.fit.status, engine::FitStatus::converged) << k.fit.status_detail;
    ASSERT_EQ(k.fit.names, names);
    for (std::size_t i = 0; i < truth.size(); ++i)
        EXPECT_TRUE(truth[i] >= k.fit.ci95[i][0] && truth[i] <= k.fit.ci95[i][1])
            << k.fit.names[i] << " " << k.fit.values[i] << " +- " << k.fit.uncertainties[i];
    const double ratios[] = {0.6, 0.3, 0.1};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(ratios[i] >= k.ratio_ci95[i][0] && ratios[i] <= k.ratio_ci95[i][1])
            << "p" << i << " " << k.ratios[i] << " +- " << k.ratio_sigma[i];
}

// The zero-field kinetics of those trajectories, from no starts: the rates,
// the rise time and the ratios 0.6:0.3:0.1 within their 95 % intervals.
TEST(FitOverTimeLong, KineticsOfTheTrajectories) {
    const synthetic::MapSpec spec = pentacene_like();
    const engine::OverTimeInput in = over_time_input(spec);
    const engine::OverTimeResult over = engine::fit_over_time(linked_exports(), in);
    const engine::KineticFit k = engine::fit_kinetics(in, over, {});
    expect_recovered(k, {"kx", "ky", "kz", "rise"}, {3e5, 1e5, 5e4, 150.0});
    EXPECT_NEAR(k.ratios[0] + k.ratios[1] + k.ratios[2], 1.0, 1e-12);
    ASSERT_EQ(k.model.size(), over.time.size());
}

// A map of the high-field model with relaxation W = 2e5 s^-1, with noise:
// the map's fit with --vary slr recovers W, the rates, the ratios and D, E,
// width within their intervals, from no starts (the fit over time's and the
// trajectories' zero-field values, then the global stage).
TEST(FitOverTimeLong, RecoversSpinLatticeRelaxationFromTheMap) {
    synthetic::MapSpec spec = synthetic::triplet_map_spec(synthetic::times(-20000.0, 100.0, 271), 4);
    spec.kinetics.model = engine::Kinetics::Model::high_field;
    spec.kinetics.slr = 2e5;
    engine::OverTimeInput in = over_time_input(spec);
    in.slices = engine::time_bins(in.map, 50.0, 7050.0, 14);
    const engine::OverTimeResult over = engine::fit_over_time(linked_exports(), in);
    engine::KineticFitInput kin;
    kin.model = engine::Kinetics::Model::high_field;
    kin.vary_slr = true;
    const engine::KineticFit k = engine::fit_kinetics_to_map(linked_exports(), in, over, kin);
    expect_recovered(k, {"D", "E", "width", "kx", "ky", "kz", "rise", "slr"},
                     {0.1003, 0.0137, 20.0, 3e5, 1e5, 5e4, 150.0, 2e5});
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

namespace {

bool holds(const nlohmann::json& p, double truth) {
    return p["ci95"][0].get<double>() <= truth && truth <= p["ci95"][1].get<double>();
}

// --kinetics on the command line: the trajectories' fit and the map's, their
// reports and tables (long: three fits over time).
class FitOverTimeToolLong : public tool::Test {};
TEST_F(FitOverTimeToolLong, KineticsOfTheTrajectoriesAndTheMap) {
    synthetic::MapSpec spec = pentacene_like();
    synthetic::write_bes3t(synthetic::noisy_map(spec), path("syn"), true);
    const std::string common =
        "fit syn.DSC --over time --slices 35 --from 50ns --to 7050ns --harmonic 0 --vary D,E,width --D 0.105 "
        "--E 0.013 --width 21 --orientations 300 --coarse-orientations 300 --points 276 --constants library "
        "--kinetics zero-field --picture none ";
    const char* names[] = {"kx", "ky", "kz", "rise"};
    const double rates[] = {3e5, 1e5, 5e4, 150.0};
    const char* ratio_names[] = {"px", "py", "pz"};
    const double ratios[] = {0.6, 0.3, 0.1};
    for (const char* target : {"trajectories", "map"}) {
        const tool::Outcome r = run(common + "--kinetics-fit " + target + " -o " + target + ".json");
        ASSERT_EQ(r.status, 0) << r.err;
        const nlohmann::json j = nlohmann::json::parse(tool::slurp(path(std::string(target) + ".json")));
        const nlohmann::json& k = j["kinetics"];
        EXPECT_EQ(k["status"], "converged") << target;
        EXPECT_EQ(k["fitted_to"], target);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(holds(k["parameters"][names[i]], rates[i])) << target << " " << k["parameters"][names[i]];
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(holds(k["ratios"][ratio_names[i]], ratios[i])) << target << " " << k["ratios"][ratio_names[i]];
        EXPECT_EQ(k["model_differences"].size(), 35u);
        EXPECT_NE(r.out.find("kinetics: zero-field model fitted to the " + std::string(target)), std::string::npos);
        const std::string table = tool::slurp(path(std::string(target) + ".populations.csv"));
        EXPECT_NE(table.find("# kinetics = zero-field, fitted to the " + std::string(target)), std::string::npos);
        EXPECT_NE(table.find(",model_xz,model_yz"), std::string::npos);
    }
    EXPECT_TRUE(holds(nlohmann::json::parse(tool::slurp(path("map.json")))["kinetics"]["parameters"]["D"], 0.1003));
    EXPECT_NE(tool::slurp(path("map.kinetics-residual.csv")).find("# residual rms = "), std::string::npos);
    const tool::Outcome csv = run(common + "-o t.csv");
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_NE(tool::slurp(path("t.csv")).find("\nkinetics.kx,s^-1,"), std::string::npos);
}

// Four slices of the measured pentacene map give eight differences for
// seven unknowns, and the rates' intervals come out far wider than their
// box: the status names what the data do not fix instead of "converged".
TEST_F(FitOverTimeTool, KineticsTheSlicesCannotFixAreUndetermined) {
    for (const char* ext : {".DSC", ".DTA"})
        std::filesystem::copy_file(std::string(TRIPLETSIM_DATA) + "/pentacen-transient-field-vs-time" + ext,
                                   path(std::string("t") + ext));
    const tool::Outcome r = run("fit t.DSC --over time --slices 4 --from 1.5us --to 6us --vary D,E --D 0.047 "
                                "--E 0.0017 --orientations 30 --coarse-orientations 30 --kinetics zero-field "
                                "--picture none --format json -o k.json");
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json k = nlohmann::json::parse(tool::slurp(path("k.json")))["kinetics"];
    EXPECT_EQ(k["status"], "undetermined") << k.dump();
}

// The kinetic options refused before any fit, each in one line naming the option.
TEST_F(FitOverTimeTool, RefusesKineticCombinations) {
    synthetic::MapSpec spec = pentacene_like();
    synthetic::write_bes3t(synthetic::noisy_map(spec), path("syn"), true);
    struct Refused {
        const char* options;
        const char* message;
    };
    const Refused refused[] = {
        {"--kinetics zero-field", "--kinetics: only with --over time"},
        {"--over time --kinetics high-field", "--kinetics: 'high-field' is not a kinetic model"},
        {"--over time --kinetics zero-field --slr 1e5", "--slr: the trajectories are zero-field"},
        {"--over time --slr 1e5", "--slr: only with --kinetics zero-field"},
        {"--over time --kinetics zero-field --kinetics-fit all", "--kinetics-fit: 'all' is neither"},
        {"--over time --kinetics zero-field --bounds kx=5:1", "--bounds: kx needs LO < HI"},
        {"--over time --kinetics zero-field --bounds slr=1:5", "--bounds: 'slr' is not fitted here"},
        {"--over time --vary D,slr", "--vary: 'slr' is a kinetic parameter: only with --kinetics"},
    };
    for (const Refused& c : refused) {
        const tool::Outcome e = run(std::string("fit syn.DSC --picture none ") + c.options);
        EXPECT_EQ(e.status, 2) << c.options;
        EXPECT_NE(e.err.find(c.message), std::string::npos) << c.options << ": " << e.err;
        EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
    }
}

}  // namespace

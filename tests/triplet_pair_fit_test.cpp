// The fit of a coupled triplet pair: simulated spectra with noise and a
// baseline, fitted from starts off the truth, give back D, E, J and the
// populations within their intervals; the pair's options refused where they
// do not belong; and the report of the command end to end.
#include <gtest/gtest.h>

#include "support/linked_exports.h"
#include "support/tool.h"

#include <cmath>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fit.h"
#include "fit_inputs.h"
#include "triplet_pair_inputs.h"

namespace {

const engine::Exports kLib = linked_exports();

constexpr double kD = 0.06, kE = 0.006, kJ = 0.12, kWidth = 15.0;  // cm^-1, cm^-1, cm^-1, G
constexpr long kPoints = 401;
constexpr const char* kOrientations = "300";  // the truth's grid and the fit's

// The truth: a pair of identical parallel triplets at 9.7 GHz on the fit's
// own grid, times 2, plus a sloping baseline of 5 % and noise of 2 % of the
// peak.
io::Spectrum noisy_pair(double J, const std::string& populations, std::uint64_t seed) {
    io::Values v{{"D", std::to_string(kD)}, {"E", std::to_string(kE)}, {"J", std::to_string(J)},
                 {"width", std::to_string(kWidth)}, {"freq", "9700"}, {"bmin", "2600"}, {"bmax", "4300"},
                 {"orientations", kOrientations}, {"points", std::to_string(kPoints)},
                 {"pair-populations", populations}, {"threads", "2"}};
    const engine::TripletPairPowderResult sim =
        engine::triplet_pair_powder(kLib, io::read_triplet_pair_powder(v));
    double peak = 0.0;
    for (const double y : sim.spectrum)
        peak = std::max(peak, std::fabs(2.0 * y));
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> noise(0.0, 0.02 * peak);
    io::Spectrum s;
    s.frequency_mhz = 9700;
    s.description = "simulated pair";
    for (std::size_t k = 0; k < sim.field.size(); ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(sim.field.size() - 1);
        s.field.push_back(sim.field[k]);
        s.intensity.push_back(2.0 * sim.spectrum[k] + 0.05 * peak * (1.0 + 0.5 * t) + noise(gen));
    }
    return s;
}

// The fit's options: starts 15 to 20 % off the truth, default bounds.
io::Values pair_fit(double J, const std::string& vary, const std::string& populations) {
    return {{"model", "triplet-pair"}, {"D", "0.05"}, {"E", "0.005"}, {"J", std::to_string(J)},
            {"width", "12"}, {"vary", vary}, {"pair-populations", populations}, {"baseline", "1"},
            {"orientations", kOrientations}, {"coarse-orientations", "60"}, {"points", std::to_string(kPoints)},
            {"threads", "2"}};
}

double value_of(const engine::FitResult& r, const std::string& name) {
    for (std::size_t i = 0; i < r.names.size(); ++i)
        if (r.names[i] == name)
            return r.values[i];
    return NAN;
}

void expect_within_intervals(const engine::FitResult& r, const std::vector<std::pair<std::string, double>>& truth) {
    for (const auto& [name, value] : truth)
        for (std::size_t i = 0; i < r.names.size(); ++i)
            if (r.names[i] == name) {
                EXPECT_GE(value, r.ci95[i][0]) << name << " = " << r.values[i] << " +- " << r.uncertainties[i];
                EXPECT_LE(value, r.ci95[i][1]) << name << " = " << r.values[i] << " +- " << r.uncertainties[i];
            }
}

// The normalised populations within four standard deviations of the truth's.
void expect_populations(const engine::PopulationFit& pop, const std::vector<double>& truth) {
    ASSERT_EQ(pop.normalised.size(), truth.size());
    double sum = 0.0;
    for (const double p : truth)
        sum += p;
    for (std::size_t k = 0; k < truth.size(); ++k)
        EXPECT_NEAR(pop.normalised[k], truth[k] / sum, 4.0 * pop.normalised_uncertainties[k] + 1e-9) << pop.names[k];
}

struct QuintetCase {
    const char* name;
    double J;
    const char* vary;
    const char* truth;
    std::vector<double> populations;  // P2 .. P-2
    const char* add;                  // a species beside the pair, absent from the data
};

const QuintetCase kQuintetCases[] = {
    // Intermediate exchange: the spectrum depends on J, which is fitted.
    {"IntermediateExchange", kJ, "D,E,J,width,populations", "quintet:0,0.5,0,0.5,0", {0, 0.5, 0, 0.5, 0}, ""},
    // Strong exchange: the quintet alone, D_Q = D/3; J is held.
    {"StrongExchange", 5.0, "D,E,width,populations", "quintet:0,0,1,0,0", {0, 0, 1, 0, 0}, ""},
    // J held, and a radical's weight beside the pair: the smoothed global
    // stage on a grid too rough for the pair once ended far off here.
    {"RadicalBeside", kJ, "D,E,width,populations", "quintet:0,0.5,0,0.5,0", {0, 0.5, 0, 0.5, 0},
     "radical:g=2.003,width=8G"},
};

class TripletPairFitLong : public ::testing::TestWithParam<QuintetCase> {};

// From the default populations (quintet:0,0,1,0,0 only names the kind).
TEST_P(TripletPairFitLong, RecoversParametersAndQuintetPopulations) {
    const QuintetCase& c = GetParam();
    const io::Spectrum data = noisy_pair(c.J, c.truth, 11);
    const bool fits_J = std::string(c.vary).find('J') != std::string::npos;
    io::Values values = pair_fit(fits_J ? 0.1 : c.J, c.vary, "quintet:0,0,1,0,0");
    if (*c.add)
        values["add"] = c.add;
    const engine::FitInput in = io::read_fit(values, data);
    const engine::FitResult r = engine::fit_spectrum(kLib, in);
    ASSERT_EQ(r.status, engine::FitStatus::converged) << r.status_detail;
    expect_within_intervals(r, {{"D", kD}, {"E", kE}, {"J", kJ}});
    EXPECT_NEAR(value_of(r, "width"), kWidth, 0.05 * kWidth);
    ASSERT_TRUE(r.populations.fitted);
    EXPECT_EQ(r.populations.kind, "quintet");
    EXPECT_EQ(r.populations.difference_names,
              (std::vector<std::string>{"P1-P2", "P0-P2", "P-1-P2", "P-2-P2"}));
    // The differences carry the data's scale of 2.
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(r.populations.differences[k], 2.0 * c.populations[k + 1],
                    4.0 * r.populations.difference_uncertainties[k])
            << r.populations.difference_names[k];
    expect_populations(r.populations, c.populations);
    EXPECT_TRUE(std::isnan(r.scale));
}
INSTANTIATE_TEST_SUITE_P(Pair, TripletPairFitLong, ::testing::ValuesIn(kQuintetCases),
                         [](const auto& row) { return std::string(row.param.name); });

struct BadPairFit {
    const char* name;
    io::Values values;
    const char* message;
};

// Refused before any spectrum is computed, each with its one line.
TEST(TripletPairFit, RefusesWhatThePairDoesNotHave) {
    const BadPairFit cases[] = {
        {"SingletHasNoPopulationUnknowns",
         {{"model", "triplet-pair"}, {"pair-populations", "singlet"}, {"vary", "D,populations"}},
         "--vary: populations needs --pair-populations quintet:... or levels:...; singlet populations have no "
         "unknowns but the scale"},
        {"NoneHasNoPopulationUnknowns",
         {{"model", "triplet-pair"}, {"pair-populations", "none"}, {"vary", "populations"}},
         "none populations have no unknowns"},
        {"StrainOfThePair", {{"model", "triplet-pair"}, {"vary", "D,D-strain"}},
         "--vary: --model triplet-pair varies D, E, g, gx, gy, gz, Db, Eb, gb, J, the widths, field-offset and "
         "populations, not 'D-strain'"},
        {"TripletPopulationOfThePair", {{"model", "triplet-pair"}, {"vary", "P1"}}, "not 'P1'"},
        {"StrainOption", {{"model", "triplet-pair"}, {"D-strain", "0.01"}},
         "--D-strain: not an option of --model triplet-pair"},
        {"SingleCrystal", {{"model", "triplet-pair"}, {"dir", "z"}},
         "--dir, --theta: --model triplet-pair fits a powder"},
        {"AutoGrid", {{"model", "triplet-pair"}, {"orientations", "auto"}},
         "--orientations: --model triplet-pair takes a number of orientations"},
        {"ExchangeOfATriplet", {{"vary", "D,J"}}, "--vary: J is a parameter of the pair; give --model triplet-pair"},
        {"PairOptionOfATriplet", {{"J", "1"}}, "--J: only with --model triplet-pair"},
        {"UnknownModel", {{"model", "quartet"}}, "--model: 'quartet' is not a model; use triplet or triplet-pair"},
        {"AnisotropicGb", {{"model", "triplet-pair"}, {"gb", "2.0,2.0,2.01"}, {"vary", "gb"}},
         "--vary: gb varies an isotropic g of B"},
    };
    io::Spectrum data;
    data.frequency_mhz = 9700;
    for (int k = 0; k < 200; ++k) {
        data.field.push_back(2600 + 8.5 * k);
        data.intensity.push_back(std::sin(0.1 * k));
    }
    for (const BadPairFit& c : cases) {
        try {
            io::read_fit(c.values, data);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const engine::InputError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << c.name;
        }
    }
}

class PairToolLong : public tool::Test {};

// Nine level populations through the command: eight differences from P1,
// the normalised nine in the JSON report with the fitted D and E (J held:
// with nine free populations the levels' order, which J and D set, makes
// the sum of squares too rugged to search in J from a start off the truth),
// and a one-line error (exit 2) for the pair fitted at one direction.
TEST_F(PairToolLong, FitsLevelPopulationsAndReportsThemInJson) {
    const std::vector<double> truth{0, 0, 0.2, 1, 0.5, 0, 0.3, 0, 0};
    const io::Spectrum s = noisy_pair(kJ, "levels:0,0,0.2,1,0.5,0,0.3,0,0", 15);
    std::ostringstream text;
    text << std::setprecision(12) << "# field/G intensity\n";
    for (std::size_t k = 0; k < s.field.size(); ++k)
        text << s.field[k] << ' ' << s.intensity[k] << '\n';
    write("pair.txt", text.str());
    const std::string common = std::string("fit pair.txt --freq 9700 --model triplet-pair --D 0.05 --E 0.005 ") +
                               "--J 0.12 --width 12 --pair-populations levels:1,1,1,1,1,1,1,1,1 --orientations " +
                               kOrientations + " --coarse-orientations 60 --points 401 --threads 2 --baseline 1 ";
    const tool::Outcome bad = run(common + "--theta 30 --vary D");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "tripletsim: error: --dir, --theta: --model triplet-pair fits a powder; leave out the "
                       "direction\n");

    const tool::Outcome r = run(common + "--vary D,E,width,populations -o report.json --picture none");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("P9 (normalised)"), std::string::npos) << r.out;
    const nlohmann::json j = nlohmann::json::parse(tool::slurp(path("report.json")));
    EXPECT_EQ(j["status"], "converged");
    EXPECT_EQ(j["tripletsim"]["inputs"]["model"], "coupled triplet pair, powder, 300 orientations (60 in the global stage)");
    const nlohmann::json& pop = j["populations"];
    EXPECT_EQ(pop["kind"], "levels");
    EXPECT_EQ(pop["differences"].size(), 8u);
    EXPECT_EQ(pop["correlation"].size(), 8u);
    double sum = 0.0;
    for (const double p : truth)
        sum += p;
    for (int k = 0; k < 9; ++k) {
        const nlohmann::json& q = pop["normalised"]["P" + std::to_string(k + 1)];
        EXPECT_NEAR(q["value"].get<double>(), truth[static_cast<std::size_t>(k)] / sum,
                    4.0 * q["uncertainty"].get<double>() + 1e-9)
            << k + 1;
    }
    for (const auto& [name, value] : {std::pair<const char*, double>{"D", kD}, {"E", kE}}) {
        const nlohmann::json& p = j["parameters"][name];
        EXPECT_GE(value, p["ci95"][0].get<double>()) << name;
        EXPECT_LE(value, p["ci95"][1].get<double>()) << name;
    }
}

}  // namespace

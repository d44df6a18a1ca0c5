// `tripletsim triplet-pair` end to end: the direction table with its level
// pairs, the powder's files and header, and bad input refused with one line.
#include <gtest/gtest.h>

#include <string>

#include "support/tool.h"

namespace {

class TripletPairTool : public tool::Test {};

// One direction: a table of resonances labelled by their level pairs
// (energy ranks), with the model in the header; strong exchange and Q0
// populations give the quintet's four lines, emissive below absorptive.
TEST_F(TripletPairTool, DirectionTableNamesLevelPairsAndTheModel) {
    const tool::Outcome r = run("triplet-pair --theta 30 --phi 20 --format csv");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* text : {"# J = 10 cm^-1 (H = +J S_A.S_B)", "# pair populations = quintet:0,0,1,0,0",
                             "# r = none (no dipolar coupling)", "pair,field_G,perpendicular", "\n7-8,", "\n6-7,",
                             ",1x1\n"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    // Q0 -> Q+1 absorbs (upper ranks 7-8), Q-1 -> Q0 emits (6-7).
    const std::size_t absorptive = r.out.find("\n7-8,"), emissive = r.out.find("\n6-7,");
    const std::string row78 = r.out.substr(absorptive + 1, r.out.find('\n', absorptive + 1) - absorptive - 1);
    const std::string row67 = r.out.substr(emissive + 1, r.out.find('\n', emissive + 1) - emissive - 1);
    EXPECT_EQ(row78.find(",-"), std::string::npos) << row78;
    EXPECT_NE(row67.find(",-"), std::string::npos) << row67;
}

// The powder: CSV, script and picture, the header saying what was computed
// and which grid.
TEST_F(TripletPairTool, PowderWritesItsFilesWithWhatWasComputed) {
    const tool::Outcome r = run("triplet-pair --orientations 300 --frame-b 0,30,0 --picture none -o p.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string csv = tool::slurp(path("p.csv"));
    for (const char* text : {"# computed = powder spectrum of the coupled pair, all 36 level pairs",
                             "over the hemisphere z >= 0", "# frame of B = 0,30,0 degrees", "followed over a triangle",
                             "field_G,absorption"})
        EXPECT_NE(csv.find(text), std::string::npos) << text;
    EXPECT_NE(r.err.find("wrote p.csv, p.gp"), std::string::npos) << r.err;
}

struct Refusal {
    const char* name;
    const char* args;
    const char* message;
};

const Refusal kRefusals[] = {
    {"UnknownPopulations", "--pair-populations triplet", "--pair-populations: 'triplet' is not a population"},
    {"ShortQuintet", "--pair-populations quintet:1,0,0", "needs 5 populations, not 3"},
    {"NegativeLevel", "--pair-populations levels:1,1,1,1,-1,1,1,1,1", "must be finite and not negative"},
    {"TwoAngles", "--frame-b 10,20", "--frame-b: '10,20' is not three Euler angles"},
    {"AutoGrid", "--orientations auto", "--orientations: triplet-pair takes a number"},
    // Every vertex keeps its resonances until interpolation: the grid is bounded.
    {"GridTooFine", "--orientations 40001", "--orientations"},
    {"HugeExchange", "--J 2e4", "--J: the exchange must be a finite number"},
    {"SpinsTogether", "--r 0.1,0,0", "--r: the spins must be at least 0.5 angstrom apart"},
    {"BadGb", "--gb -2", "--gb"},
    {"BadDb", "--Db 2e5", "--Db: zero-field parameters beyond 10000"},
};

class TripletPairRefusal : public tool::Test, public ::testing::WithParamInterface<Refusal> {};

TEST_P(TripletPairRefusal, OneLineAndStatusTwoAndNoFile) {
    const Refusal& c = GetParam();
    const tool::Outcome r = run(std::string("triplet-pair ") + c.args + " -o x.csv");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_TRUE(tool::slurp(path("x.csv")).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, TripletPairRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

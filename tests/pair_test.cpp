// End-to-end tests of `tripletsim pair` and `tripletsim resample`: each runs
// the built tool and reads what it writes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A scratch directory per test binary run.
const std::string& scratch() {
    static const std::string dir = [] {
        char name[] = "/tmp/tripletsim_pair_XXXXXX";
        const char* made = mkdtemp(name);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

// Runs the tool with `args` (shell words), standard input from `input_path`
// if given.
ToolRun tool(const std::string& args, const std::string& input_path = "/dev/null") {
    const std::string out = scratch() + "/stdout";
    const std::string err = scratch() + "/stderr";
    const std::string command = std::string("'") + TRIPLETSIM_TOOL + "' " + args + " <'" + input_path +
                                "' >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(out), read_text(err)};
}

// A CSV as the tool writes it: '#' comment lines, a line of column names,
// then rows.
struct Csv {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;

    std::size_t column(const std::string& name) const {
        const auto it = std::find(columns.begin(), columns.end(), name);
        EXPECT_NE(it, columns.end()) << "no column " << name;
        return static_cast<std::size_t>(it - columns.begin());
    }
    double number(std::size_t row, const std::string& name) const {
        return std::stod(rows[row][column(name)]);
    }
};

Csv parse_csv(const std::string& text) {
    Csv csv;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::istringstream fs(line);
        std::string f;
        while (std::getline(fs, f, ','))
            fields.push_back(f);
        if (csv.columns.empty())
            csv.columns = fields;
        else
            csv.rows.push_back(fields);
    }
    return csv;
}

struct Line {
    int level1, level2;
    double field, perp, parl;
};

std::vector<Line> pair_lines(const std::string& args) {
    const ToolRun r = tool("pair --format csv " + args);
    EXPECT_EQ(r.status, 0) << r.err;
    const Csv csv = parse_csv(r.out);
    std::vector<Line> lines;
    for (std::size_t i = 0; i < csv.rows.size(); ++i)
        lines.push_back({static_cast<int>(csv.number(i, "level1")), static_cast<int>(csv.number(i, "level2")),
                         csv.number(i, "field_G"), csv.number(i, "perpendicular"),
                         csv.number(i, "parallel")});
    return lines;
}

double strongest(const std::vector<Line>& lines) {
    double s = 0.0;
    for (const Line& l : lines)
        s = std::max({s, l.perp, l.parl});
    return s;
}

// The naphthalene triplet at a field direction off every axis.
const std::string kTriplet = "--g 2.003 --D 0.1003 --E 0.0137 --freq 9500 --bmin 0 --bmax 5000 "
                             "--theta 50 --phi 30";

// With spin B far away its three states are degenerate, so each triplet level
// becomes a group of three levels (ranks 3a-2..3a). Every triplet resonance
// a-b turns into the nine pairs between the groups at the same field, and the
// intensity from each of the three levels of group a, summed over group b, is
// the triplet's: three copies, one per state of spin B. (How that intensity
// spreads over the three upper levels depends on the vanishing coupling.)
// The two resonance libraries carry different single-precision Bohr
// magnetons (4.66882e-5 and 4.668909e-5 cm^-1/G); the Zeeman term is their
// only field dependence, so the same resonance lies at fields in their ratio.
TEST(Pair, FarSpinBRepeatsTheTripletThreeTimes) {
    const double kResolution = 0.1;  // gauss, for `fields`
    const double kMuRatio = 4.66882e-5 / 4.668908877647482e-05;
    const ToolRun fields = tool("fields --format csv --resolution 0.1 --constants library " + kTriplet);
    ASSERT_EQ(fields.status, 0) << fields.err;
    const Csv triplet = parse_csv(fields.out);
    ASSERT_FALSE(triplet.rows.empty());
    const std::vector<Line> pair =
        pair_lines(kTriplet + " --gb 2.0023 --distance 1000 --r-theta 30 --min-intensity 0 --tolerance 1e-4");

    double triplet_strongest = 0.0;
    for (std::size_t t = 0; t < triplet.rows.size(); ++t)
        triplet_strongest = std::max(triplet_strongest, triplet.number(t, "perpendicular"));

    std::vector<bool> matched(pair.size(), false);
    for (std::size_t t = 0; t < triplet.rows.size(); ++t) {
        const std::string name = triplet.rows[t][triplet.column("pair")];
        const int a = name[0] - '0', b = name[2] - '0';
        const double field = triplet.number(t, "field_G") * kMuRatio;
        SCOPED_TRACE("triplet pair " + name + " at " + std::to_string(field) + " G");
        std::map<int, double> perp_from, parl_from;  // by lower level
        int copies = 0;
        for (std::size_t p = 0; p < pair.size(); ++p) {
            const Line& l = pair[p];
            if ((l.level1 - 1) / 3 + 1 != a || (l.level2 - 1) / 3 + 1 != b ||
                std::fabs(l.field - field) > kResolution)
                continue;
            matched[p] = true;
            perp_from[l.level1] += l.perp;
            parl_from[l.level1] += l.parl;
            ++copies;
        }
        EXPECT_EQ(copies, 9);
        const double tol = 1e-4 * triplet_strongest;
        for (int lower = 3 * a - 2; lower <= 3 * a; ++lower) {
            EXPECT_NEAR(perp_from[lower], triplet.number(t, "perpendicular"), tol) << "from level " << lower;
            EXPECT_NEAR(parl_from[lower], triplet.number(t, "parallel"), tol) << "from level " << lower;
        }
    }
    for (std::size_t p = 0; p < pair.size(); ++p)
        EXPECT_TRUE(matched[p]) << "pair " << pair[p].level1 << "-" << pair[p].level2 << " at "
                                << pair[p].field << " G has no triplet resonance";
}

// At high field the allowed transitions are driven by the microwave field
// perpendicular to the static one; parallel-mode intensity is of order
// (D / h nu)^2. A field direction with all three components non-zero makes
// both real and imaginary parts of the Hamiltonian matter, so this also
// fails if the eigenvectors of the conjugate Hamiltonian are used.
TEST(Pair, AllowedLinesHaveNoParallelIntensityAtHighField) {
    const std::vector<Line> lines =
        pair_lines("--g 2.003 --D 0.1003 --E 0.0137 --freq 94GHz --bmin 30000 --bmax 36000 --step 2 "
                   "--theta 50 --phi 30 --gb 2.0023 --distance 15 --r-theta 40 --r-phi 70 "
                   "--min-intensity 0.05");
    ASSERT_GE(lines.size(), 6u);
    for (const Line& l : lines) {
        EXPECT_GT(l.perp, 0.1) << l.level1 << "-" << l.level2;
        EXPECT_LT(l.parl, 1e-3 * l.perp) << l.level1 << "-" << l.level2 << " at " << l.field << " G";
    }
}

// Both g = 2, no zero-field splitting, the spins 20 angstrom apart along z:
// spin A's line splits into three, one per state of spin B, spaced by the
// dipolar field of spin B, beta g_B |1 - 3 cos^2 theta| / r^3 with beta the
// field of one Bohr magneton at 1 angstrom (9274.01 G), theta the angle
// between field and distance vector, and centred where h nu = 2 mu B.
TEST(Pair, AxialDipolarSplittingIsThePointDipoleField) {
    struct Case {
        const char* dir;
        double angular;  // |1 - 3 cos^2 theta|
    };
    const double beta = 9274.009765625, g_b = 2.0, r = 20.0;
    const double centre = 3.3361e-5 * 9500 / (2 * 4.668908877647482e-05);
    for (const Case c : {Case{"z", 2.0}, Case{"x", 1.0}}) {
        SCOPED_TRACE(std::string("field along ") + c.dir);
        const std::vector<Line> lines =
            pair_lines(std::string("--g 2 --gb 2 --D 0 --E 0 --r 0,0,20 --freq 9500 --bmin 3000 --bmax 3800 "
                                   "--tolerance 1e-5 --min-intensity 0.01 --dir ") + c.dir);
        // Lines closer than 0.05 G are one line: the three levels with spin A
        // in m = 0 are degenerate to first order.
        std::vector<double> fields;
        for (const Line& l : lines)
            if (fields.empty() || l.field - fields.back() > 0.05)
                fields.push_back(l.field);
        ASSERT_EQ(fields.size(), 3u);
        const double splitting = beta * g_b * c.angular / (r * r * r);
        EXPECT_NEAR(fields[1] - fields[0], splitting, 0.01);
        EXPECT_NEAR(fields[2] - fields[1], splitting, 0.01);
        EXPECT_NEAR(fields[1], centre, 0.01);
    }
}

// The level diagram: nine ascending energies at every sweep point, and one
// marker in the gnuplot script for every resonance in the table.
TEST(Pair, LevelDiagramHoldsEverySweepPoint) {
    const std::string csv_path = scratch() + "/levels.csv";
    const std::string args = kTriplet + " --distance 8 --step 10 --min-intensity 0.01";
    const std::vector<Line> lines = pair_lines(args + " --levels '" + csv_path + "' --picture none");
    const Csv levels = parse_csv(read_text(csv_path));
    ASSERT_EQ(levels.columns.size(), 10u);
    ASSERT_EQ(levels.rows.size(), 501u);
    for (std::size_t i = 0; i < levels.rows.size(); ++i) {
        EXPECT_DOUBLE_EQ(levels.number(i, "field_G"), 10.0 * static_cast<double>(i));
        for (std::size_t k = 2; k < 10; ++k)
            EXPECT_LE(std::stod(levels.rows[i][k - 1]), std::stod(levels.rows[i][k])) << "row " << i;
    }
    const std::string script = read_text(scratch() + "/levels.gp");
    std::size_t arrows = 0;
    for (std::size_t pos = script.find("set arrow"); pos != std::string::npos;
         pos = script.find("set arrow", pos + 1))
        ++arrows;
    EXPECT_EQ(arrows, lines.size());
    EXPECT_FALSE(lines.empty());
}

// --min-intensity keeps exactly the lines whose stronger mode reaches the
// fraction of the strongest intensity.
TEST(Pair, IntensityThresholdDropsOnlyWeakLines) {
    const std::string args = kTriplet + " --distance 8 --step 5";
    const std::vector<Line> all = pair_lines(args + " --min-intensity 0");
    const std::vector<Line> kept = pair_lines(args + " --min-intensity 0.1");
    const double top = strongest(all);
    std::size_t strong = 0;
    for (const Line& l : all)
        strong += std::max(l.perp, l.parl) >= 0.1 * top;
    EXPECT_EQ(kept.size(), strong);
    EXPECT_LT(kept.size(), all.size());
    for (const Line& l : kept)
        EXPECT_GE(std::max(l.perp, l.parl), 0.1 * top);
}

// Spin B has no Zeeman term, so turning its spin frame (g-tensor G -> G Q, Q
// a rotation) changes nothing, while turning its moments (G -> Q G) does.
// The nine-element --gb is read row by row: diag(1.9, 2, 2.1) times a
// quarter turn about z, written by rows, must give the principal values'
// lines; read by columns it would be the turned moments, whose x and y
// values are swapped.
TEST(Pair, FullSpinBTensorIsReadRowByRow) {
    const std::string args = kTriplet + " --r 3,4,5 --step 5 --min-intensity 0.01 --tolerance 1e-4 --gb ";
    const std::vector<Line> principal = pair_lines(args + "1.9,2,2.1");
    const std::vector<Line> tensor = pair_lines(args + "0,-1.9,0,2,0,0,0,0,2.1");
    const std::vector<Line> swapped = pair_lines(args + "2,1.9,2.1");
    ASSERT_EQ(tensor.size(), principal.size());
    for (std::size_t i = 0; i < tensor.size(); ++i) {
        EXPECT_EQ(tensor[i].level1, principal[i].level1);
        EXPECT_EQ(tensor[i].level2, principal[i].level2);
        EXPECT_NEAR(tensor[i].field, principal[i].field, 2e-4);
        EXPECT_NEAR(tensor[i].perp, principal[i].perp, 1e-5);
        EXPECT_NEAR(tensor[i].parl, principal[i].parl, 1e-5);
    }
    double largest_shift = swapped.size() == principal.size() ? 0.0 : 1.0;
    for (std::size_t i = 0; i < swapped.size() && i < principal.size(); ++i)
        largest_shift = std::max(largest_shift, std::fabs(swapped[i].field - principal[i].field));
    EXPECT_GT(largest_shift, 0.1);
}

TEST(Pair, BadInputGetsOneMessageAndStatusTwo) {
    const char* bad[] = {
        "pair",                                    // no distance
        "pair --distance 0",                       // spins on top of each other
        "pair --r 0,0,0",
        "pair --r 1,2",                            // not a vector
        "pair --distance 5 --r 0,0,5",             // both forms of the distance
        "pair --distance 5 --gb 2 2",              // neither 1, 3 nor 9 values
        "pair --distance 5 --step 0",
        "pair --distance 5 --step 1e-6",           // billions of sweep points
        "pair --distance 5 --tolerance -1",
        "pair --distance 5 --min-intensity 1.5",
        "pair --distance 5 --bmin 4000 --bmax 3000",
        "pair --distance 5 --dir 0,0,0",
        "pair --distance 5 --freq -9.5GHz",
        "pair --distance 5 --format xml",
    };
    for (const char* args : bad) {
        const ToolRun r = tool(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
        EXPECT_EQ(r.err.rfind("tripletsim: error: ", 0), 0u) << args << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << args;
    }
}

std::vector<std::string> values_of(const ToolRun& r) {
    const Csv csv = parse_csv(r.out);
    std::vector<std::string> v;
    for (const auto& row : csv.rows)
        v.push_back(row.at(0));
    return v;
}

struct ResampleCase {
    const char* name;
    const char* input;  // file contents
    const char* args;
    std::vector<std::string> want;  // exactly as printed
};
// Test names show the case's name, not its bytes.
inline void PrintTo(const ResampleCase& c, std::ostream* os) { *os << c.name; }

const ResampleCase kResample[] = {
    {"Upsample", "1\n4\n9\n16\n", "-m 7", {"1", "2.5", "4", "6.5", "9", "12.5", "16"}},
    // Points between the new positions are skipped, not averaged.
    {"Downsample", "1\n4\n9\n16\n25\n36\n49\n", "-m 4", {"1", "9", "25", "49"}},
    {"Line", "0\n1\n", "-m 5", {"0", "0.25", "0.5", "0.75", "1"}},
    // The step 2/3 is rounded to single precision, so the third value is not 1.
    {"SinglePrecisionStep", "0\n0\n3\n", "-m 4", {"0", "0", "1.0000001192092896", "3"}},
    {"OnePointIsTheLast", "5\n6\n7\n", "-m 1", {"7"}},
    {"CsvColumnByName", "# made by hand\nfield,signal\n0,1\n1,4\n2,9\n3,16\n", "-m 7 --column signal",
     {"1", "2.5", "4", "6.5", "9", "12.5", "16"}},
    {"CsvColumnByNumber", "0, 0\n1, 1\n", "-m 3 --column 2", {"0", "0.5", "1"}},
    {"BlanksAndSigns", "  +1e0\n\n  -2 \n", "-m 3", {"1", "-0.5", "-2"}},
};

class ResampleTable : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(ResampleTable, PrintsTheResampledColumn) {
    const ResampleCase& c = GetParam();
    const std::string path = scratch() + "/resample_input";
    write_text(path, c.input);
    const ToolRun from_file = tool(std::string("resample '") + path + "' " + c.args);
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_EQ(values_of(from_file), c.want);
    const ToolRun from_stdin = tool(std::string("resample ") + c.args, path);
    ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
    EXPECT_EQ(values_of(from_stdin), c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResampleTable, ::testing::ValuesIn(kResample),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(Resample, BadInputGetsOneMessageAndStatusTwo) {
    struct Bad {
        const char* input;
        const char* args;
        const char* says;  // part of the message
    };
    const Bad bad[] = {
        {"", "-m 3", "no numbers"},
        {"# only a comment\n\n", "-m 3", "no numbers"},
        {"1\n2\nthree\n4\n", "-m 3", "line 3: 'three' is not a number"},
        {"1\n2e\n", "-m 3", "'2e' is not a number"},
        {"1\nnan\n", "-m 3", "'nan' is not a number"},
        {"1\n2\n", "-m 0", "at least 1"},
        {"1\n2\n", "-m -4", "at least 1"},
        {"1\n2\n", "-m 2.5", "whole number"},
        {"1\n2\n", "-m many", "not a number"},
        {"1\n2\n", "-m 16777217", "at most"},
        {"a,b\n1,2\n", "-m 3 --column c", "no column named 'c'"},
        {"1,2\n3\n", "-m 3 --column 2", "line 2: no column 2"},
        {"1\n2\n", "", "--points"},
    };
    const std::string path = scratch() + "/resample_bad";
    for (const Bad& b : bad) {
        write_text(path, b.input);
        const ToolRun r = tool(std::string("resample ") + b.args, path);
        EXPECT_EQ(r.status, 2) << b.args << " on '" << b.input << "'";
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    const ToolRun missing = tool("resample /nonexistent/column.csv -m 3");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("/nonexistent/column.csv"), std::string::npos) << missing.err;
}

}  // namespace

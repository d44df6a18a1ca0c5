// End-to-end tests of the tripletsim tool: they run the built program through
// the shell and read what it writes, as a user would.
#include <gtest/gtest.h>

#include "resonance.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The naphthalene triplet of the built-in example, with the libraries' constants.
constexpr double kG = 2.003;
constexpr double kD = 0.1003;  // cm^-1
constexpr double kE = 0.0137;  // cm^-1
constexpr double kFreq = 9500.0;             // MHz
constexpr double kCm1PerMHz = 3.3361e-5;
constexpr double kBohr = 4.66882e-5;         // cm^-1 per gauss
constexpr double kWindowMax = 5000.0;        // gauss

struct Outcome {
    int status;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// Names in a directory, sorted.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh directory per test, so that output files cannot mix.
class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "tripletsim_host_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Runs the tool in the test's directory; args are passed to the shell as written.
    Outcome run(const std::string& args) const {
        const std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
        const std::string command = "cd '" + dir_ + "' && '" TRIPLETSIM_TOOL "' " + args + " >'" + out +
                                    "' 2>'" + err + "' </dev/null";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

// Rows of a CSV after its '#' header and column line.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    bool columns_seen = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        if (!columns_seen) {
            columns_seen = true;
            continue;
        }
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string c; std::getline(fields, c, ',');)
            cells.push_back(c);
        rows.push_back(cells);
    }
    return rows;
}

// --- Canonical fields ------------------------------------------------------
// Along a principal axis k the level T_k keeps its zero-field energy and the
// other two mix: mid +- sqrt(delta^2 + (g mu B)^2). Every resonance follows in
// closed form; the level numbers are the energy ranks at the resonance field.
struct Expected {
    int level1, level2;
    double field;
};

std::vector<Expected> canonical_fields(char axis) {
    const double X = kD / 3 - kE, Y = kD / 3 + kE, Z = -2 * kD / 3;  // zero-field energies
    double ek = 0, ei = 0, ej = 0;
    if (axis == 'x')
        ek = X, ei = Y, ej = Z;
    if (axis == 'y')
        ek = Y, ei = X, ej = Z;
    if (axis == 'z')
        ek = Z, ei = X, ej = Y;
    const double mid = 0.5 * (ei + ej), delta = 0.5 * (ei - ej), c = ek - mid;
    const double hnu = kCm1PerMHz * kFreq;
    // r = sqrt(delta^2 + x^2) at resonance: T_k with the upper or lower mixed level, or those two.
    const double radii[] = {c + hnu, c - hnu, hnu - c, -hnu - c, 0.5 * hnu};
    std::vector<Expected> out;
    for (const double r : radii) {
        if (!(r > std::fabs(delta)))
            continue;
        const double x = std::sqrt(r * r - delta * delta);
        const double field = x / (kG * kBohr);
        if (field > kWindowMax)
            continue;
        double e[3] = {ek, mid - r, mid + r};
        std::sort(e, e + 3);
        int found[2] = {0, 0}, n = 0;
        for (int i = 0; i < 3; ++i)
            for (int j = i + 1; j < 3; ++j)
                if (std::fabs(e[j] - e[i] - hnu) < 1e-12 && n < 1)
                    found[0] = i + 1, found[1] = j + 1, ++n;
        EXPECT_EQ(n, 1) << "no level pair at " << field << " G";
        out.push_back({found[0], found[1], field});
    }
    return out;
}

class CanonicalFields : public Tool, public ::testing::WithParamInterface<char> {};

// Fields are refined to double precision and printed to 1e-4 G.
TEST_P(CanonicalFields, EveryResonanceExactToItsLastDigit) {
    const char axis = GetParam();
    constexpr double printed = 1e-4;
    const Outcome r = run(std::string("fields --format csv --resolution 0.1 --dir ") + axis);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = csv_rows(r.out);
    const std::vector<Expected> want = canonical_fields(axis);
    ASSERT_EQ(want.size(), 3u);  // 1-2, 2-3 and the half-field line, all in the window
    EXPECT_EQ(rows.size(), want.size()) << r.out;
    for (const Expected& w : want) {
        const std::string pair = std::to_string(w.level1) + "-" + std::to_string(w.level2);
        int matches = 0;
        for (const auto& row : rows)
            if (row.size() == 7 && row[0] == pair && std::fabs(std::stod(row[1]) - w.field) <= printed)
                ++matches;
        EXPECT_EQ(matches, 1) << "pair " << pair << " at " << w.field << " G; got\n" << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Naphthalene, CanonicalFields, ::testing::Values('x', 'y', 'z'),
                         [](const auto& param_info) { return std::string(1, param_info.param); });

// From one call on the whole window to a hundred segments per pair, each of
// the three resonances at a general direction is found once: a crossing lost
// or repeated at a segment boundary shows in the count.
TEST_F(Tool, FieldsCountIsStableAcrossResolutions) {
    for (const char* res : {"0.1", "0.5", "14.7"}) {
        const Outcome r = run(std::string("fields --format csv --dir 1,2,3 --resolution ") + res);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(csv_rows(r.out).size(), 3u) << "resolution " << res << "\n" << r.out;
    }
}

// --- Segmenting, against a stand-in for quorlane ----------------------------
// The stand-in scans a mismatch with given zeros (slope +-1, sign alternating
// from one zero to the next) exactly as quorlane scans its 1024 fine points:
// the first crossing in BRES(1), every later one over BRES(2), each reported
// at the middle of its fine interval. Any pattern of zeros can then be set up.
std::vector<double> g_zeros;

float stand_in_mismatch(float b) {
    double nearest = INFINITY;
    int below = 0;
    for (const double z : g_zeros) {
        nearest = std::min(nearest, std::fabs(static_cast<double>(b) - z));
        below += static_cast<double>(b) > z;
    }
    return static_cast<float>(below % 2 ? -nearest : nearest);
}

void stand_in(float, float, float, float, float, float BMIN, float BMAX, float, int32_t, int32_t, float,
              float, float, float* BRES, float* APERP, float* APARL) {
    const float STEP = (BMAX - BMIN) / (1024.0f - 1.0f);
    float prev = stand_in_mismatch(BMIN) + 1.2e-7f;
    int nres = 0;
    for (int j = 2; j <= 1024; ++j) {
        const float m = stand_in_mismatch(BMIN + (static_cast<float>(j) - 1.0f) * STEP);
        if (std::fabs(m) <= 1e-6f || m / prev < 0.0f) {
            BRES[nres] = BMIN + (static_cast<float>(j) - 1.5f) * STEP;
            nres = 1;
        }
        prev = m + 1.2e-7f;
    }
    APERP[0] = APERP[1] = 1.0f;
    APARL[0] = APARL[1] = 0.0f;
}

struct Zeros {
    const char* name;
    std::vector<double> zeros;
    double resolution;
};

std::vector<double> comb(double first, double spacing, int n) {
    std::vector<double> z;
    for (int i = 0; i < n; ++i)
        z.push_back(first + spacing * i);
    return z;
}

const Zeros kZeros[] = {
    {"One", {1234.567}, 0.5},
    {"ManyInOneCall", comb(20.3, 18.65, 53), 5.0},     // 53 crossings for one call's two slots
    {"PairsAtTheResolution", {500.0, 500.5, 2000.0, 2000.5}, 0.5},
    {"CloseAmongMany", {100.0, 100.2, 100.4, 100.6, 3999.9}, 0.2},
    {"AtSegmentBoundaries", {255.75, 511.5, 767.25}, 0.5},  // boundaries of 1023 * 0.25 G
};

void PrintTo(const Zeros& c, std::ostream* os) { *os << c.name; }

class Segmenting : public ::testing::TestWithParam<Zeros> {};

TEST_P(Segmenting, FindsEveryZeroOnceWithinTheResolution) {
    const Zeros& c = GetParam();
    g_zeros = c.zeros;
    const engine::Triplet t{{2.0, 2.0, 2.0}, 0.1, 0.01};
    const engine::Sweep sweep{0.0, 5000.0, 9500.0, c.resolution};
    std::vector<engine::Resonance> found;
    engine::find_resonances(stand_in, t, {0.0, 0.0, 1.0}, sweep, 1, 2, found);
    ASSERT_EQ(found.size(), c.zeros.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_NEAR(found[i].field, c.zeros[i], 0.5 * c.resolution) << "zero " << i;
}

INSTANTIATE_TEST_SUITE_P(Zeros, Segmenting, ::testing::ValuesIn(kZeros),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- Powder spectrum -------------------------------------------------------
struct Spectrum {
    std::vector<double> field, value;
};

Spectrum read_spectrum(const std::string& text) {
    Spectrum s;
    for (const auto& row : csv_rows(text)) {
        s.field.push_back(std::stod(row.at(0)));
        s.value.push_back(std::stod(row.at(1)));
    }
    return s;
}

// Field of the largest (sign = +1) or smallest (-1) value of f over [lo, hi].
double extremum(const Spectrum& s, const std::vector<double>& f, double lo, double hi, int sign) {
    double best = -INFINITY, at = NAN;
    for (std::size_t j = 0; j < f.size(); ++j)
        if (s.field[j] >= lo && s.field[j] <= hi && sign * f[j] > best)
            best = sign * f[j], at = s.field[j];
    return at;
}

// The absorption of a triplet powder (D > 0) rises in steps at the canonical
// fields Z and Y of the low-field transition, peaks at its X and at the X of
// the high-field one, and falls in steps at Y and Z. Each feature is sought
// between the midpoints to its neighbours: a step as the extremum of the
// slope, a peak as the maximum of the absorption.
TEST_F(Tool, PowderTurningPointsAtCanonicalFields) {
    constexpr double width = 20.0;
    const Outcome r = run("powder --orientations 4000 --width 20 --picture none -o p.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    const Spectrum s = read_spectrum(slurp(path("p.csv")));
    ASSERT_EQ(s.field.size(), 2001u);
    std::vector<double> slope(s.value.size(), 0.0);
    for (std::size_t j = 1; j + 1 < s.value.size(); ++j)
        slope[j] = (s.value[j + 1] - s.value[j - 1]) / (s.field[j + 1] - s.field[j - 1]);

    // The six allowed-transition fields along z, y, x, in ascending order.
    std::vector<double> c;
    for (const char axis : {'x', 'y', 'z'})
        for (const Expected& e : canonical_fields(axis))
            if (e.level2 - e.level1 == 1)
                c.push_back(e.field);
    std::sort(c.begin(), c.end());
    ASSERT_EQ(c.size(), 6u);
    const int kind[6] = {+2, +2, +1, +1, -2, -2};  // +-2: rising/falling step, +1: peak
    for (std::size_t i = 0; i < 6; ++i) {
        const double lo = i == 0 ? c[0] - 300.0 : 0.5 * (c[i - 1] + c[i]);
        const double hi = i == 5 ? c[5] + 300.0 : 0.5 * (c[i] + c[i + 1]);
        const double at = kind[i] == 1 ? extremum(s, s.value, lo, hi, +1)
                                       : extremum(s, slope, lo, hi, kind[i] > 0 ? +1 : -1);
        EXPECT_NEAR(at, c[i], width) << "feature " << i << " near " << c[i] << " G";
    }
    // No allowed absorption outside the outer Z fields, beyond the line's reach.
    for (std::size_t j = 0; j < s.field.size(); ++j)
        if ((s.field[j] > 1800.0 && s.field[j] < c[0] - 3 * width) || s.field[j] > c[5] + 3 * width) {
            EXPECT_LT(std::fabs(s.value[j]), 1e-9) << "at " << s.field[j] << " G";
        }
}

TEST_F(Tool, PowderIsTheSameForAnyThreadCount) {
    const std::string common = "powder --orientations 1500 --harmonic 1 --picture none ";
    const Outcome one = run(common + "--threads 1 -o one.csv");
    const Outcome eight = run(common + "--threads 8 -o eight.csv");
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(eight.status, 0) << eight.err;
    const std::string a = slurp(path("one.csv")), b = slurp(path("eight.csv"));
    EXPECT_GT(a.size(), 10000u);
    EXPECT_TRUE(a == b) << "--threads 1 and --threads 8 differ";
}

TEST_F(Tool, PowderWritesScriptAndPictureNextToTheCsv) {
    const Outcome r = run("powder --orientations 200 -o out.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string csv = slurp(path("out.csv"));
    EXPECT_EQ(csv.rfind("# tripletsim ", 0), 0u) << "header first";
    EXPECT_NE(csv.find("# D = 0.1003 cm^-1"), std::string::npos);
    const std::string gp = slurp(path("out.gp"));
    EXPECT_NE(gp.find("data = 'out.csv'"), std::string::npos) << gp;
    EXPECT_FALSE(exists(path("out.csv.tmp")));
    if (std::system("command -v gnuplot >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gnuplot is not installed: the picture out.svg was not checked";
    EXPECT_NE(slurp(path("out.svg")).find("<svg"), std::string::npos);
}

TEST_F(Tool, WithoutGnuplotTheCsvStillComes) {
    const Outcome r = run("powder --orientations 100 -o out.csv 2>&1; PATH=/nonexistent '" TRIPLETSIM_TOOL
                          "' powder --orientations 100 -o bare.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("gnuplot not found"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(path("bare.csv")), slurp(path("out.csv")));
    EXPECT_FALSE(exists(path("bare.svg")));
    EXPECT_TRUE(exists(path("bare.gp")));
}

// The rotation pattern at 0 and 90 degrees of the zx plane is the field
// along z and along x.
TEST_F(Tool, RotationEndsAreTheAxes) {
    const Outcome rot = run("rotation --plane zx --start 0 --stop 90 --steps 2 --picture none -o rot.csv");
    ASSERT_EQ(rot.status, 0) << rot.err;
    const auto rows = csv_rows(slurp(path("rot.csv")));
    for (const char* axis : {"z", "x"}) {
        const Outcome f = run(std::string("fields --format csv --resolution 0.5 --dir ") + axis);
        ASSERT_EQ(f.status, 0) << f.err;
        std::vector<std::vector<std::string>> want;
        for (const auto& row : csv_rows(f.out))
            want.push_back(row);
        std::vector<std::vector<std::string>> got;
        for (const auto& row : rows)
            if (row.at(0) == (axis[0] == 'z' ? "0" : "90"))
                got.push_back(std::vector<std::string>(row.begin() + 1, row.end()));
        EXPECT_EQ(got, want) << axis;
    }
}

// --- Bad input -------------------------------------------------------------
struct BadInput {
    const char* name;
    const char* args;
    const char* message;  // part of the one line on standard error
};

const BadInput kBadInput[] = {
    {"NotANumber", "fields --freq abc", "--freq: 'abc' is not a frequency"},
    {"WrongUnit", "fields --freq '9.5 Ghz'", "write 9500 or 9.5GHz"},
    {"NegativeFrequency", "fields --freq=-9500", "--freq: the frequency must be positive"},
    {"EmptyWindow", "fields --bmin 3000 --bmax 300mT", "is empty"},
    {"ReversedWindow", "fields --bmin 4000 --bmax 3000", "is reversed"},
    {"ZeroDirection", "fields --dir 0,0,0", "--dir: the direction '0,0,0' has no length"},
    {"UnknownOption", "fields --frobnicate 1", "--frobnicate"},
    {"UnknownCommand", "frobnicate", "unknown command 'frobnicate'"},
    {"WindowBelowSinglePrecision", "fields --bmin 3000 --bmax 3000.0001", "narrower than single precision"},
    {"PowderWindowBelowSinglePrecision", "powder --bmin 3000 --bmax 3000.0001 -o out.csv", "narrower than single precision"},
    {"TwoGValues", "fields --g 2 2", "--g: give one g-value or three"},
    {"BadPair", "fields --pairs 1-4", "--pairs: '1-4' is not a level pair"},
    {"BadHarmonic", "powder --harmonic 2 -o out.csv", "--harmonic"},
    {"BadWidth", "powder --width 0 -o out.csv", "--width: the line width must be positive"},
    {"ParallelPlane", "rotation --from x --to -1,0,0 -o out.csv", "span no plane"},
    {"MissingLibrary", "--libdir /nonexistent fields", "libquorlane.so (for 'quorlane')"},
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.args; }

class BadInputTable : public Tool, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputTable, OneMessageAndStatusTwoAndNoFile) {
    const BadInput& c = GetParam();
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("tripletsim: error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // Nothing but the captured streams: no output, temporary, script or picture.
    EXPECT_EQ(entries(dir_), (std::vector<std::string>{"stderr", "stdout"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputTable, ::testing::ValuesIn(kBadInput),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

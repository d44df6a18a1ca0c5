// End-to-end tests of the tripletsim tool: they run the built program through
// the shell and read what it writes, as a user would.
#include <gtest/gtest.h>

#include "support/tool.h"
#include <nlohmann/json.hpp>

#include "grid.h"
#include "resonance.h"
#include "support/tolerance.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The naphthalene triplet of the built-in example, with the libraries' constants
// and CODATA 2018's microwave quantum (the default's, for D and E in MHz).
constexpr double kG = 2.003;
constexpr double kD = 0.1003;  // cm^-1
constexpr double kE = 0.0137;  // cm^-1
constexpr double kFreq = 9500.0;             // MHz
constexpr double kCm1PerMHz = 3.3361e-5;
constexpr double kBohr = 4.66882e-5;         // cm^-1 per gauss
constexpr double kCodataCm1PerMHz = 1.0 / 29979.2458;
constexpr double kWindowMax = 5000.0;        // gauss

using tool::Outcome;
using tool::slurp;

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// Names in a directory, sorted.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using Tool = tool::Test;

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

// A set of constants, and the closed-form fields it gives along x, y and z
// (ascending, gauss to 1e-4), written out so that a change shows in numbers.
struct ConstantSet {
    const char* name;
    double bohr;         // cm^-1 per gauss
    double cm1_per_mhz;  // microwave quantum per MHz
    double stated[3][3];
};

const ConstantSet kConstantSets[] = {
    {"codata", 4.6686447783e-5, kCodataCm1PerMHz,
     {{1580.9032, 3011.0745, 3654.7367}, {1629.8441, 2591.5992, 4118.7835}, {1687.9965, 2311.4676, 4458.8569}}},
    {"library", kBohr, kCm1PerMHz,
     {{1581.0938, 3011.4373, 3655.0723}, {1630.0253, 2591.9757, 4119.0982}, {1688.1672, 2311.8481, 4459.1561}}},
};

std::vector<Expected> canonical_fields(char axis, const ConstantSet& constants) {
    const double X = kD / 3 - kE, Y = kD / 3 + kE, Z = -2 * kD / 3;  // zero-field energies
    double ek = 0, ei = 0, ej = 0;
    if (axis == 'x')
        ek = X, ei = Y, ej = Z;
    if (axis == 'y')
        ek = Y, ei = X, ej = Z;
    if (axis == 'z')
        ek = Z, ei = X, ej = Y;
    const double mid = 0.5 * (ei + ej), delta = 0.5 * (ei - ej), c = ek - mid;
    const double hnu = constants.cm1_per_mhz * kFreq;
    // r = sqrt(delta^2 + x^2) at resonance: T_k with the upper or lower mixed level, or those two.
    const double radii[] = {c + hnu, c - hnu, hnu - c, -hnu - c, 0.5 * hnu};
    std::vector<Expected> out;
    for (const double r : radii) {
        if (!(r > std::fabs(delta)))
            continue;
        const double x = std::sqrt(r * r - delta * delta);
        const double field = x / (kG * constants.bohr);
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

using AxisAndConstants = std::tuple<char, ConstantSet>;
class CanonicalFields : public Tool, public ::testing::WithParamInterface<AxisAndConstants> {};

// Fields are refined to double precision and printed to 1e-4 G, with the
// default CODATA constants and with the libraries' own.
TEST_P(CanonicalFields, EveryResonanceExactToItsLastDigit) {
    const auto& [axis, constants] = GetParam();
    constexpr double printed = 1e-4;
    const bool by_default = std::string(constants.name) == "codata";
    const Outcome r = run(std::string("fields --format csv --resolution 0.1 --dir ") + axis +
                          (by_default ? "" : std::string(" --constants ") + constants.name));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("# constants = ") + constants.name), std::string::npos) << r.out;
    const auto rows = csv_rows(r.out);
    std::vector<Expected> want = canonical_fields(axis, constants);
    ASSERT_EQ(want.size(), 3u);  // 1-2, 2-3 and the half-field line, all in the window
    std::sort(want.begin(), want.end(), [](const Expected& a, const Expected& b) { return a.field < b.field; });
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(want[k].field, constants.stated[axis - 'x'][k], 1e-4) << "the closed form moved";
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

INSTANTIATE_TEST_SUITE_P(Naphthalene, CanonicalFields,
                         ::testing::Combine(::testing::Values('x', 'y', 'z'), ::testing::ValuesIn(kConstantSets)),
                         [](const auto& test) {
                             return std::string(1, std::get<0>(test.param)) + "_" + std::get<1>(test.param).name;
                         });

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
        for (const Expected& e : canonical_fields(axis, kConstantSets[0]))  // the default, CODATA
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

// --- Lines, area and the histogram -----------------------------------------
// With D = E = 0 and isotropic g every direction has the same two allowed
// lines at h nu / (g muB) and a half-field line of zero intensity, so the
// powder spectrum is one line whose area is the sum of the line weights that
// `fields` reports for any direction.
const std::string kSingleLine = "powder --D 0 --E 0 --orientations 200 --picture none ";

double area(const Spectrum& s) {  // trapezoids; the ends are zero
    double sum = 0.0;
    for (std::size_t j = 1; j < s.field.size(); ++j)
        sum += 0.5 * (s.value[j] + s.value[j - 1]) * (s.field[j] - s.field[j - 1]);
    return sum;
}

// Field where the curve falls through `level`, walking from index j by step.
double crossing(const Spectrum& s, std::size_t j, int step, double level) {
    while (s.value[j] > level)
        j = static_cast<std::size_t>(static_cast<long>(j) + step);
    const std::size_t before = static_cast<std::size_t>(static_cast<long>(j) - step);
    const double t = (s.value[before] - level) / (s.value[before] - s.value[j]);
    return s.field[before] + t * (s.field[j] - s.field[before]);
}

double full_width_at_half_maximum(const Spectrum& s) {
    const auto peak = std::max_element(s.value.begin(), s.value.end());
    const std::size_t j = static_cast<std::size_t>(peak - s.value.begin());
    return crossing(s, j, +1, *peak / 2) - crossing(s, j, -1, *peak / 2);
}

struct LineCase {
    const char* name;
    const char* shape;
    double window_share;  // share of the line's area inside 0..5000 G around B0
    double peak_to_peak;  // distance of the derivative's extremes, in FWHM
};

const double kB0 = kCm1PerMHz * kFreq / (kG * kBohr);
// Lorentzian: (1/pi) (atan(2 (5000 - B0) / W) + atan(2 B0 / W)) of its area lies in the window.
const double kLorentzShare =
    (std::atan(2 * (kWindowMax - kB0) / 20.0) + std::atan(2 * kB0 / 20.0)) / M_PI;
const LineCase kLines[] = {
    {"Gaussian", "gaussian", 1.0, 1.0 / std::sqrt(2 * std::log(2.0))},  // 2 sigma
    {"Lorentzian", "lorentzian", kLorentzShare, 1.0 / std::sqrt(3.0)},
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineShapes : public Tool, public ::testing::WithParamInterface<LineCase> {};

// Area, width and derivative of one isolated line of FWHM 20 G on a 1.25 G axis.
TEST_P(LineShapes, AreaWidthAndDerivative) {
    const LineCase& c = GetParam();
    const Outcome f = run("fields --D 0 --E 0 --format csv");
    ASSERT_EQ(f.status, 0) << f.err;
    double weights = 0.0;
    for (const auto& row : csv_rows(f.out))
        weights += std::stod(row.at(6));
    ASSERT_GT(weights, 4.0);  // two allowed lines of about g^2 / 2 each

    const std::string line = kSingleLine + "--points 4001 --width 20 --shape " + c.shape;
    const Outcome a = run(line + " -o a.csv"), d = run(line + " --harmonic 1 -o d.csv");
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(d.status, 0) << d.err;
    const Spectrum abs = read_spectrum(slurp(path("a.csv"))), der = read_spectrum(slurp(path("d.csv")));
    ASSERT_EQ(abs.field.size(), 4001u);
    ASSERT_EQ(der.field, abs.field);
    const double step = abs.field[1] - abs.field[0];

    EXPECT_NEAR(area(abs), weights * c.window_share, 1e-5 * weights);
    // Binning a stick onto its two neighbouring points widens the line a little.
    EXPECT_NEAR(full_width_at_half_maximum(abs), 20.0, step / 2);
    EXPECT_NEAR(abs.field[static_cast<std::size_t>(
                    std::max_element(abs.value.begin(), abs.value.end()) - abs.value.begin())],
                kB0, step);

    // The first harmonic is the slope of the absorption: central differences
    // agree to their own error, (step / width)^2 of the largest slope.
    const double largest = *std::max_element(der.value.begin(), der.value.end());
    ASSERT_GT(largest, 0.0);
    for (std::size_t j = 1; j + 1 < abs.field.size(); ++j) {
        const double slope = (abs.value[j + 1] - abs.value[j - 1]) / (2 * step);
        ASSERT_NEAR(der.value[j], slope, 0.02 * largest) << "at " << abs.field[j] << " G";
    }
    const auto hi = std::max_element(der.value.begin(), der.value.end());
    const auto lo = std::min_element(der.value.begin(), der.value.end());
    EXPECT_LT(hi, lo) << "rising before falling";
    const double separation = der.field[static_cast<std::size_t>(lo - der.value.begin())] -
                              der.field[static_cast<std::size_t>(hi - der.value.begin())];
    EXPECT_NEAR(separation, 20.0 * c.peak_to_peak, step);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LineShapes, ::testing::ValuesIn(kLines),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Binning and broadening keep the area: the naphthalene absorption has the
// same area on coarse and fine field axes.
TEST_F(Tool, PowderAreaIsTheSameForAnyNumberOfPoints) {
    std::vector<double> areas;
    // From 1001 points on (5 G apart for a 20 G line) the sampled line sums to
    // its area to rounding; at 10 G apart it falls short by about 1e-6.
    for (const char* points : {"1001", "2001", "8001"}) {
        const Outcome r = run(std::string("powder --orientations 800 --picture none -o p.csv --points ") + points);
        ASSERT_EQ(r.status, 0) << r.err;
        areas.push_back(area(read_spectrum(slurp(path("p.csv")))));
    }
    ASSERT_GT(areas[0], 1.0);
    EXPECT_NEAR(areas[1], areas[0], tol::dbl4 * areas[0]);
    EXPECT_NEAR(areas[2], areas[0], tol::dbl4 * areas[0]);
}

// The grid's weights are solid angles over the octant's: positive, summing to 1.
TEST(OctantGrid, WeightsArePositiveAndSumToOne) {
    for (const long target : {3L, 10L, 200L, 10000L}) {
        const engine::OctantGrid g = engine::octant_grid(target);
        ASSERT_EQ(g.weights.size(), g.triangles.size());
        double sum = 0.0;
        for (const double w : g.weights) {
            EXPECT_GT(w, 0.0);
            sum += w;
        }
        EXPECT_NEAR(sum, 1.0, tol::dbl2) << target << " orientations";
        for (const engine::Direction& n : g.vertices) {
            EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0, tol::dbl1);
            EXPECT_TRUE(n.x >= 0 && n.y >= 0 && n.z >= 0);
        }
    }
}

// In parallel mode the allowed lines vanish where the levels are pure
// high-field states (D = E = 0), and for naphthalene the half-field line
// near 1600 G is the strongest feature.
TEST_F(Tool, PowderParallelModeKeepsTheHalfFieldLine) {
    const Outcome zero = run(kSingleLine + "--mode parallel -o zero.csv");
    ASSERT_EQ(zero.status, 0) << zero.err;
    for (const double v : read_spectrum(slurp(path("zero.csv"))).value)
        ASSERT_LT(std::fabs(v), 1e-9);
    const Outcome r = run("powder --orientations 800 --picture none --mode parallel -o par.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string csv = slurp(path("par.csv"));
    EXPECT_NE(csv.find("# mode = parallel"), std::string::npos);
    const Spectrum s = read_spectrum(csv);
    const double at = extremum(s, s.value, 0.0, kWindowMax, +1);
    EXPECT_GT(at, 1400.0);
    EXPECT_LT(at, 1800.0);
}

// --- Formats ---------------------------------------------------------------
// The JSON of a command parses; inputs are numbers with their units in the
// keys, fields and intensities are numbers, the pair a string.
// A data file whose name is not UTF-8 went into the fit's JSON report as
// raw bytes, which strict readers (Python's json.loads) refuse.
TEST_F(Tool, FitJsonOfAFileNameThatIsNotUtf8Parses) {
    ASSERT_EQ(run("powder --orientations 100 --points 201 --picture none -o d.csv").status, 0);
    std::filesystem::rename(path("d.csv"), path("d\xE4.csv"));
    const Outcome r = run("fit 'd\xE4.csv' --freq 9500 --vary width --orientations 100 --coarse-orientations 20 "
                          "--points 201 --curve none --format json -o -");
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(r.out)) << r.out;
    EXPECT_EQ(j.at("tripletsim").at("inputs").at("data").get<std::string>().rfind("d\uFFFD.csv", 0), 0u);
    EXPECT_TRUE(j.at("parameters").at("width").at("value").is_number());
}

TEST_F(Tool, FieldsJsonParsesWithNumbersAsNumbers) {
    const Outcome r = run("fields --format json --dir 1,1,0");
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(r.out)) << r.out;
    const auto& inputs = j.at("tripletsim").at("inputs");
    EXPECT_EQ(inputs.at("D_cm-1").get<double>(), kD);
    EXPECT_EQ(inputs.at("E_cm-1").get<double>(), kE);
    EXPECT_EQ(inputs.at("frequency_MHz").get<double>(), kFreq);
    const auto& rows = j.at("rows");
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
        EXPECT_TRUE(row.at("pair").is_string());
        for (const char* key : {"field_G", "perpendicular", "parallel", "field_factor", "signal"})
            EXPECT_TRUE(row.at(key).is_number()) << key;
    }
    EXPECT_EQ(rows[0].at("pair"), "1-2");
    EXPECT_NEAR(rows[0].at("field_G").get<double>(), 2801.8852, 1e-4);  // CODATA constants
}

// --- Units -------------------------------------------------------------------
// A value with a unit suffix gives the output of the plain number in the
// option's own unit: the header records the converted value, so both runs
// must print the same bytes.
struct Suffix {
    const char* name;
    std::string with_suffix, plain;
};

std::string exact(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

const Suffix kSuffixes[] = {
    {"Millitesla", "--bmax 500mT", "--bmax 5000"},
    {"Gigahertz", "--freq 9.5GHz", "--freq 9500"},
    {"MegahertzForD", "--D 3007MHz", "--D " + exact(3007 * kCodataCm1PerMHz)},
    {"MegahertzForE", "--E 411MHz", "--E " + exact(411 * kCodataCm1PerMHz)},
    {"MegahertzWithTheLibrariesConstants", "--constants library --D 3007MHz",
     "--constants library --D " + exact(3007 * kCm1PerMHz)},
};

void PrintTo(const Suffix& c, std::ostream* os) { *os << c.with_suffix; }

class UnitSuffixes : public Tool, public ::testing::WithParamInterface<Suffix> {};

TEST_P(UnitSuffixes, GiveTheOutputOfThePlainNumber) {
    const Suffix& c = GetParam();
    const Outcome a = run("fields --format csv --dir 1,2,3 " + c.with_suffix);
    const Outcome b = run("fields --format csv --dir 1,2,3 " + c.plain);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(csv_rows(a.out).size(), 3u) << a.out;
    EXPECT_EQ(a.out, b.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnitSuffixes, ::testing::ValuesIn(kSuffixes),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- Rotation in a plane given by two directions --------------------------
// From 1,1,0 towards z: at 0 degrees the field lies along 1,1,0, at 90 along z.
TEST_F(Tool, RotationFromToTurnsBetweenTheTwoDirections) {
    const Outcome rot = run("rotation --from 1,1,0 --to z --start 0 --stop 90 --steps 2 --picture none -o rot.csv");
    ASSERT_EQ(rot.status, 0) << rot.err;
    const auto rows = csv_rows(slurp(path("rot.csv")));
    for (const auto& [angle, dir] : {std::pair{"0", "1,1,0"}, std::pair{"90", "z"}}) {
        const Outcome f = run(std::string("fields --format csv --resolution 0.5 --dir ") + dir);
        ASSERT_EQ(f.status, 0) << f.err;
        std::vector<std::vector<std::string>> got;
        for (const auto& row : rows)
            if (row.at(0) == angle)
                got.push_back(std::vector<std::string>(row.begin() + 1, row.end()));
        EXPECT_EQ(got.size(), 3u) << dir;
        EXPECT_EQ(got, csv_rows(f.out)) << dir;
    }
}

// --- Output that cannot be written ---------------------------------------
// One line naming the file and the system's reason, status 2, nothing left.
struct Unwritable {
    const char* name;
    const char* output;  // relative to the test's folder unless absolute
    const char* reason;  // the system's words
};

const Unwritable kUnwritable[] = {
    {"MissingFolder", "/nonexistent/x.csv", "No such file or directory"},
    {"FileForFolder", "plain/x.csv", "Not a directory"},
    {"ReadOnlyFolder", "ro/x.csv", "Permission denied"},
};

void PrintTo(const Unwritable& c, std::ostream* os) { *os << c.output; }

class UnwritableOutput : public Tool, public ::testing::WithParamInterface<Unwritable> {};

TEST_P(UnwritableOutput, OneMessageNamingTheFileAndNothingWritten) {
    const Unwritable& c = GetParam();
    std::ofstream(path("plain")) << "a file, not a folder\n";
    ASSERT_EQ(mkdir(path("ro").c_str(), 0555), 0);
    // Root writes into any folder, so as root (as CI runs) the tool runs as
    // user nobody, for whom the folder's permissions hold.
    std::string as_user;
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
        as_user = "</dev/null setpriv --reuid=65534 --regid=65534 --clear-groups";
    }
    for (const char* command : {"fields", "powder --orientations 100"}) {
        const Outcome r = run(std::string(command) + " -o " + c.output, as_user);
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_EQ(r.err.rfind("tripletsim: error: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.output), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(entries(dir_), (std::vector<std::string>{"plain", "ro", "stderr", "stdout"})) << command;
        EXPECT_TRUE(entries(path("ro")).empty()) << command;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableOutput, ::testing::ValuesIn(kUnwritable),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- Loading ---------------------------------------------------------------
// A library of the right file name that lacks the export: the message names
// the file and the missing symbol.
TEST_F(Tool, LibraryWithoutTheExportIsNamed) {
    const Outcome r = run("--libdir '" FAKE_LIBDIR "' fields");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(FAKE_LIBDIR "/libquorlane.so"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'quorlane'"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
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
    {"BadHarmonic", "powder --harmonic 3 -o out.csv", "--harmonic"},
    {"BadWidth", "powder --width 0 -o out.csv", "--width: the width must be positive"},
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

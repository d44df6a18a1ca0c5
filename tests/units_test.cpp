// --unit mT on every command: the same files as in gauss, every field a tenth,
// every field unit and key in millitesla.
#include <gtest/gtest.h>

#include "support/tool.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tool::Outcome;
using tool::slurp;

// One command, and the files it writes (CSVs, reports, scripts, pictures);
// field values carry their unit, since bare ones are read in --unit's.
struct Command {
    const char* name;
    std::string args;
    std::vector<std::string> files;
};

// A measured spectrum as a two-column text file: one derivative line with
// a baseline, in gauss.
std::string text_spectrum() {
    std::ostringstream out;
    out << "# field/G intensity\n";
    for (int i = 0; i <= 200; ++i) {
        const double b = 3300.0 + i, x = (b - 3390.0) / 8.0;
        out << b << ' ' << -x * std::exp(-x * x / 2) + 0.01 + 1e-5 * i << '\n';
    }
    return out.str();
}

const Command kCommands[] = {
    {"fields", "fields --format csv --dir 1,2,3 -o f.csv", {"f.csv"}},
    {"fields_json", "fields --format json --dir x -o f.json", {"f.json"}},
    {"rotation", "rotation --steps 7 -o r.csv", {"r.csv", "r.gp", "r.svg"}},
    {"powder", "powder --orientations 300 --points 401 --width 30G -o p.csv", {"p.csv", "p.gp", "p.svg"}},
    {"powder_components", "powder --orientations 200 --points 301 --width 30G --add radical:width=8G --components -o pc.csv",
     {"pc.csv", "pc.gp"}},
    {"pair", "pair --distance 8 --r-theta 30 --format csv -o q.csv --levels l.csv", {"q.csv", "l.csv", "l.gp", "l.svg"}},
    {"triplet_pair", "triplet-pair --theta 30 --phi 20 --format csv -o tp.csv", {"tp.csv"}},
    {"triplet_pair_powder", "triplet-pair --orientations 100 --points 301 --width 30G -o tpp.csv", {"tpp.csv", "tpp.gp"}},
    {"map", "map t.DSC --traces 340mT --spectra 1us --svd 2 -o m.csv",
     {"m.csv", "m.gp", "m.traces.csv", "m.spectra.csv", "m.spectra.gp", "m.svd.spectral.csv", "m.svd.spectral.gp"}},
    {"convert", "convert s.txt --field-unit G -o c.csv", {"c.csv"}},
    {"fit", "fit s.txt --field-unit G --freq 9500 --g 2 --D 0 --E 0 --width 15G --vary g,width --orientations 30 "
            "--coarse-orientations 30 -o report.csv --curve s.fit.csv",
     {"report.csv", "s.fit.csv", "s.fit.gp", "s.fit.svg"}},
    {"fit_over_time", "fit t.DSC --over time --slices 4 --from 1.5us --to 6us --vary D,E --D 0.047 --E 0.0017 "
                      "--orientations 30 --coarse-orientations 30 -o ot.csv",
     {"ot.csv", "ot.populations.csv", "ot.populations.gp", "ot.residual.csv", "ot.residual.gp"}},
};

void PrintTo(const Command& c, std::ostream* os) { *os << c.args; }

// A unit G standing alone or after a number ("B / G", "20 G", "(G",
// "trace_3400G"), and a key or column ending in _G; "cm^-1/G" is a ratio,
// not a field.
const std::regex kGauss(R"((^|[ (\[,]|\d)G\b)"), kGaussKey(R"(_G\b)");

std::string in_millitesla_words(const std::string& line) {
    return std::regex_replace(std::regex_replace(line, kGauss, "$1mT"), kGaussKey, "_mT");
}

const std::regex kNumber(R"([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)");

// The digits after the point of a number as written.
int decimals(const std::string& number) {
    const std::size_t point = number.find('.'), e = number.find_first_of("eE");
    if (point == std::string::npos || e != std::string::npos)
        return -1;
    return static_cast<int>(number.size() - point - 1);
}

// The millitesla line is the gauss line with its unit words changed and
// each number either the same or a tenth (to the last digit printed).
void expect_tenfold(const std::string& gauss_line, const std::string& mt_line, const std::string& where) {
    const std::string words = in_millitesla_words(gauss_line);
    std::vector<std::string> g_numbers, m_numbers;
    for (auto it = std::sregex_iterator(words.begin(), words.end(), kNumber); it != std::sregex_iterator(); ++it)
        g_numbers.push_back(it->str());
    for (auto it = std::sregex_iterator(mt_line.begin(), mt_line.end(), kNumber); it != std::sregex_iterator(); ++it)
        m_numbers.push_back(it->str());
    EXPECT_EQ(std::regex_replace(words, kNumber, "#"), std::regex_replace(mt_line, kNumber, "#"))
        << where << "\n  G: " << gauss_line << "\n  mT: " << mt_line;
    if (g_numbers.size() != m_numbers.size())
        return;
    for (std::size_t k = 0; k < g_numbers.size(); ++k) {
        if (g_numbers[k] == m_numbers[k])
            continue;
        const double g = std::stod(g_numbers[k]), m = std::stod(m_numbers[k]);
        const int d = decimals(g_numbers[k]);
        const double last_digit = d >= 0 ? std::pow(10.0, -d) : 0.0;
        EXPECT_LE(std::fabs(10.0 * m - g), 1e-12 * std::fabs(g) + last_digit)
            << where << ": " << m_numbers[k] << " mT is not a tenth of " << g_numbers[k] << " G\n  G: " << gauss_line
            << "\n  mT: " << mt_line;
    }
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The first line that is not a comment: a CSV's column names.
std::string columns_of(const std::string& text) {
    for (const std::string& line : lines_of(text))
        if (!line.empty() && line[0] != '#')
            return line;
    return "";
}

class Units : public tool::Test, public ::testing::WithParamInterface<Command> {};

TEST_P(Units, MillitelsaOutputIsTheGaussOutputOverTen) {
    const Command& c = GetParam();
    write("s.txt", text_spectrum());
    for (const char* unit : {"G", "mT"}) {
        const std::filesystem::path dir = path(unit);
        std::filesystem::create_directory(dir);
        std::filesystem::copy_file(path("s.txt"), dir / "s.txt");
        for (const char* ext : {".DSC", ".DTA"})  // a measured field x time data set
            std::filesystem::copy_file(std::string(TRIPLETSIM_DATA) + "/pentacen-transient-field-vs-time" + ext,
                                       dir / (std::string("t") + ext));
        const Outcome r = run(c.args + " --unit " + unit, std::string("cd ") + unit + " &&");
        ASSERT_EQ(r.status, 0) << unit << ": " << r.err;
    }
    for (const std::string& file : c.files) {
        const std::string g = slurp(path("G/" + file)), mt = slurp(path("mT/" + file));
        if (file.ends_with(".svg")) {
            if (g.empty())
                continue;  // no gnuplot here: the script stands for the picture
            EXPECT_NE(mt.find("B / mT"), std::string::npos) << file;
            EXPECT_EQ(g.find("B / mT"), std::string::npos) << file;
            continue;
        }
        ASSERT_FALSE(g.empty()) << file << " not written";
        if (columns_of(g).find("field_G") != std::string::npos) {
            EXPECT_NE(columns_of(mt).find("field_mT"), std::string::npos) << file << ": " << columns_of(mt);
        }
        const std::vector<std::string> g_lines = lines_of(g), mt_lines = lines_of(mt);
        ASSERT_EQ(g_lines.size(), mt_lines.size()) << file;
        for (std::size_t k = 0; k < g_lines.size(); ++k) {
            EXPECT_FALSE(std::regex_search(mt_lines[k], kGauss) || std::regex_search(mt_lines[k], kGaussKey))
                << file << " line " << k + 1 << " still in gauss: " << mt_lines[k];
            if (g_lines[k].find(" s\n") != std::string::npos || g_lines[k].find("evaluations =") != std::string::npos)
                continue;  // the fit's time
            expect_tenfold(g_lines[k], mt_lines[k], file + " line " + std::to_string(k + 1));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, Units, ::testing::ValuesIn(kCommands),
                         [](const auto& test) { return std::string(test.param.name); });

// Bare field values are read in --unit's unit, suffixed ones in their own,
// and the tables' defaults stay the same field.
TEST_F(Units, BareFieldValuesAreInTheUnitSuffixedOnesInTheirs) {
    const Outcome g = run("fields --format csv --dir z --bmin 1000 --bmax 4000 --resolution 0.5");
    const Outcome mt = run("fields --format csv --dir z --unit mT --bmin 100 --bmax 4000G --resolution 0.05");
    const Outcome plain = run("fields --format csv --dir z");
    const Outcome plain_mt = run("fields --format csv --dir z --unit mT");
    for (const Outcome* r : {&g, &mt, &plain, &plain_mt})
        ASSERT_EQ(r->status, 0) << r->err;
    const std::vector<std::string> a = lines_of(g.out), b = lines_of(mt.out);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k)
        expect_tenfold(a[k], b[k], "line " + std::to_string(k + 1));
    EXPECT_NE(plain_mt.out.find("# field window = 0 to 500 mT"), std::string::npos) << plain_mt.out;
    const Outcome bad = run("fields --unit T");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--unit: 'T' is not a field unit; use G or mT"), std::string::npos) << bad.err;
}

}  // namespace

namespace {

std::string header_line(const std::string& out, const std::string& name) {
    for (const std::string& line : lines_of(out))
        if (line.rfind("# " + name + " = ", 0) == 0)
            return line;
    return "";
}

// Zero-field parameters in both units, the first one by --zfs-unit, each
// converted with the run's constants.
struct ZfsCase {
    const char* name;
    std::string args;
    std::string D_line;
};

const ZfsCase kZfsCases[] = {
    {"Default", "", "# D = 0.1003 cm^-1 (3006.92 MHz)"},
    {"Megahertz", "--zfs-unit MHz", "# D = 3006.91835374 MHz (0.1003 cm^-1)"},
    {"GigahertzAsTyped", "--zfs-unit GHz --D 3007MHz", "# D = 3.007 GHz (0.100303 cm^-1)"},
    {"LibrariesConstants", "--constants library", "# D = 0.1003 cm^-1 (3006.5 MHz)"},
};

void PrintTo(const ZfsCase& c, std::ostream* os) { *os << c.args; }

class ZeroField : public tool::Test, public ::testing::WithParamInterface<ZfsCase> {};

TEST_P(ZeroField, HeadersGiveBothUnitsTheChosenOneFirst) {
    const ZfsCase& c = GetParam();
    const Outcome text = run("fields " + c.args);
    const Outcome json = run("fields --format json " + c.args);
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(header_line(text.out, "D"), c.D_line);
    const double per_mhz = c.args.find("library") != std::string::npos ? 3.3361e-5 : 1.0 / 29979.2458;
    const std::smatch m = [&] {
        std::smatch found;
        std::regex_search(json.out, found, std::regex(R"("D_cm-1": ([^,]+), "D_MHz": ([^,]+),)"));
        return found;
    }();
    ASSERT_EQ(m.size(), 3u) << json.out;
    EXPECT_NEAR(std::stod(m[2]), std::stod(m[1]) / per_mhz, 1e-9 * std::stod(m[2]));
}

INSTANTIATE_TEST_SUITE_P(Cases, ZeroField, ::testing::ValuesIn(kZfsCases),
                         [](const auto& test) { return std::string(test.param.name); });

// |E| > |D|/3: the header names the same triplet in the standard convention,
// and that triplet, with the field along the relabelled axes, has the same
// resonances as the one given along the old ones.
TEST_F(ZeroField, TheStandardConventionNoteNamesTheSameTriplet) {
    const std::string given = "--g 2.001,2.002,2.003 --D 0.1 --E 0.05";
    const Outcome r = run("fields " + given);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string note = header_line(r.out, "convention");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(note, m,
                                  std::regex(R"(along the given ([xyz]), ([xyz]), ([xyz])\): D = (\S+) cm\^-1 \(\S+ MHz\), )"
                                             R"(E = (\S+) cm\^-1 \(\S+ MHz\), g = \((\S+), (\S+), (\S+)\))")))
        << note;
    EXPECT_EQ(std::stod(m[4]), -0.125);  // the lone level Ty lies above the other two: D < 0
    EXPECT_EQ(std::stod(m[5]), -0.025);
    EXPECT_EQ(header_line(run("fields --D 0.1 --E 0.03").out, "convention"), "");  // |E| <= |D|/3: no note
    // New axis k is old axis from[k]: the old direction (a, b, c) has new components (from[0], from[1], from[2]).
    const std::string relabelled = "--g " + m[6].str() + "," + m[7].str() + "," + m[8].str() + " --D " + m[4].str() +
                                   " --E " + m[5].str();
    const double old_dir[3] = {0.3, 0.5, 0.8};
    double new_dir[3];
    for (int k = 0; k < 3; ++k)
        new_dir[k] = old_dir[m[1 + k].str()[0] - 'x'];
    const auto dir = [](const double* d) {
        return " --dir " + std::to_string(d[0]) + "," + std::to_string(d[1]) + "," + std::to_string(d[2]);
    };
    const Outcome a = run("fields --format csv " + given + dir(old_dir));
    const Outcome b = run("fields --format csv " + relabelled + dir(new_dir));
    ASSERT_EQ(b.status, 0) << b.err;
    const auto rows = [](const std::string& out) {
        std::vector<std::string> data;
        for (const std::string& line : lines_of(out))
            if (!line.empty() && line[0] != '#')
                data.push_back(line.substr(0, line.find(',', line.find(',') + 1)));  // pair and field
        return data;
    };
    EXPECT_EQ(rows(a.out), rows(b.out)) << a.out << b.out;
    EXPECT_GT(rows(a.out).size(), 2u);
}

// Picture titles name the populations, photoselection and strain a
// spectrum was computed with, and nothing of them by default.
TEST_F(ZeroField, PictureTitlesNameWhatIsNotTheDefault) {
    const std::string common = "powder --orientations 100 --points 201 --picture none ";
    ASSERT_EQ(run(common + "-o plain.csv").status, 0);
    ASSERT_EQ(run(common + "--populations xyz:0,0,1 --tdm z --light parallel --D-strain 30MHz -o x.csv").status, 0);
    const auto title = [&](const std::string& gp) {
        for (const std::string& line : lines_of(slurp(path(gp))))
            if (line.rfind("set title", 0) == 0)
                return line;
        return std::string();
    };
    const std::string plain = title("plain.gp"), extras = title("x.gp");
    for (const char* word : {"populations", "photoselection", "strain"})
        EXPECT_EQ(plain.find(word), std::string::npos) << plain;
    for (const char* words : {"populations xyz:0,0,1", "photoselection tdm 0,0,1, light parallel", "strain D 0.00100069 cm^-1 (30 MHz)"})
        EXPECT_NE(extras.find(words), std::string::npos) << words << " in " << extras;
}

}  // namespace

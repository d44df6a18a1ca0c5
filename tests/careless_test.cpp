// The tool under careless use: windows too narrow for single precision,
// options that contradict each other, numbers printed with conversion noise,
// parser messages in a library's words, awkward CSV files, thread counts,
// pictures of empty or one-pair windows, and odd output paths. Each case runs
// the built tool in a fresh folder and reads what it writes.
#include <gtest/gtest.h>

#include "support/tool.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tool::Outcome;
using tool::slurp;

int count_lines(const std::string& text) {
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Lines of a CSV that are neither '#' comments nor blank.
std::vector<std::string> data_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

std::string header_line(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("# " + key + " =", 0) == 0)
            return line;
    return "";
}

bool have_gnuplot() { return std::system("command -v gnuplot >/dev/null 2>&1") == 0; }

using Careless = tool::Test;

// A refusal: status 2, one line on stderr naming `expected`, nothing on stdout.
void expect_refused(const Outcome& r, const std::string& expected) {
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    EXPECT_EQ(count_lines(r.err), 1) << r.err;
    EXPECT_EQ(r.out, "");
}

// --- 1. windows narrower than single precision -------------------------------
// The single-precision search saw both ends as one float and ground on, then
// the library said "Bad XA input."; now the window is refused at once.
TEST_F(Careless, WindowEqualInSinglePrecisionIsRefusedAtOnce) {
    for (const char* command : {"powder", "fields", "rotation"}) {
        SCOPED_TRACE(command);
        const Outcome r = run(std::string(command) + " --bmin 3000 --bmax 3000.0001");
        expect_refused(r, "narrower than single precision");
        EXPECT_EQ(r.err.find("Bad XA input."), std::string::npos) << r.err;
        EXPECT_LT(r.seconds, 2.0);
    }
}

// --- 2. pair: contradictory or useless options -------------------------------
TEST_F(Careless, PairRefusesContradictoryOptions) {
    struct Case {
        const char* args;
        const char* named;
    };
    const Case cases[] = {
        {"--r 0,0,8 --r-theta 30", "--r"},
        {"--distance 8 --picture png", "--levels"},
        {"--distance 8 --levels ''", "--levels"},
        {"--distance 8 --levels nodir/l.csv", "--levels"},  // before any table is printed
        {"--distance 1e-30", "0.5"},
        {"--distance 8 --bmax 1e30", "--bmin/--bmax"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = run(std::string("pair ") + c.args);
        expect_refused(r, c.named);
        EXPECT_EQ(r.err.find("--step"), std::string::npos) << r.err;
    }
    EXPECT_NE(run("pair --r 0,0,8 --r-theta 30").err.find("--r:"), std::string::npos);
    EXPECT_NE(run("pair --distance 1e-30").err.find("--distance"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path("nodir")));
}

// --- 3. numbers ----------------------------------------------------------------
// A large D with a fine resolution used to trip the search's call budget.
TEST_F(Careless, LargeSplittingWithFineResolutionSucceeds) {
    const Outcome r = run("fields --D 0.5 --E 0.15 --bmax 15000 --resolution 0.3");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_GE(data_lines(r.out).size(), 2u) << r.out;  // column names and at least one resonance
}

TEST_F(Careless, ConvertedSplittingPrintsWithoutConversionNoise) {
    const Outcome r = run("fields --constants library --D 100MHz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(header_line(r.out, "D"), "# D = 0.0033361 cm^-1 (100 MHz)");
}

// A resolution coarser than the search's floor is raised; the header records
// the one used, and the spectrum equals the default's (which uses the same).
TEST_F(Careless, PowderRecordsTheResolutionItUsed) {
    const Outcome coarse = run("powder --resolution 100 --orientations 300 --picture none -o coarse.csv");
    const Outcome plain = run("powder --orientations 300 --picture none -o plain.csv");
    ASSERT_EQ(coarse.status, 0) << coarse.err;
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string coarse_csv = slurp(path("coarse.csv")), plain_csv = slurp(path("plain.csv"));
    EXPECT_EQ(header_line(coarse_csv, "resolution"), "# resolution = 14.6627565982405 G");  // 5000 G / 341
    EXPECT_EQ(data_lines(coarse_csv), data_lines(plain_csv));
}

// Fields at the default tolerance 0.001 G carry 4 decimals, and the level
// table holds no binary conversion tails such as 2.0799999999999996.
TEST_F(Careless, PairPrintsFieldsToItsToleranceAndLevelsWithoutNoise) {
    const Outcome r = run("pair --distance 8 --r-theta 30 --theta 50 --phi 30 --levels levels.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rows = data_lines(r.out);
    ASSERT_GE(rows.size(), 2u) << r.out;
    const std::regex row(R"(\s*\d+\s+\d+\s+\d+\.\d{4}\s.*)");
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_TRUE(std::regex_match(rows[i], row)) << rows[i];
    const std::string levels = slurp(path("levels.csv"));
    ASSERT_FALSE(levels.empty());
    EXPECT_FALSE(std::regex_search(levels, std::regex(R"(\.\d*(9{8,}|0{8,})\d)"))) << levels.substr(0, 2000);
}

// --- 4. messages in the tool's words -------------------------------------------
TEST_F(Careless, ParserMessagesAreTheTools) {
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"fields 1 --bogus", "unknown option '--bogus'"},
        {"fields --g 2 2 2 2", "--g: takes at most 3 values, not 4"},
        {"powder --width -1", "--width: the width must not be negative"},
        {"fields extra", "unexpected argument 'extra'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = run(c.args);
        expect_refused(r, c.message);
        EXPECT_EQ(r.err.find("The following arguments were not expected"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("At Most"), std::string::npos) << r.err;
    }
}

// --- 5. resample: files as other programs write them ----------------------------
TEST_F(Careless, ResampleReadsByteOrderMarkAndDecimalCommas) {
    struct Case {
        const char* bytes;
        const char* column;
        std::vector<std::string> values;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF" "a,b\n1,2\n3,4\n", "b", {"2", "3", "4"}},
        {"a;b\n1,5;2\n3,5;4\n", "b", {"2", "3", "4"}},
        {"a;b\n1,5;2\n3,5;4\n", "a", {"1.5", "2.5", "3.5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bytes) + " column " + c.column);
        write("in.csv", c.bytes);
        const Outcome r = run(std::string("resample in.csv -m 3 --column ") + c.column);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> expected{"value"};
        expected.insert(expected.end(), c.values.begin(), c.values.end());
        EXPECT_EQ(data_lines(r.out), expected) << r.out;
    }
}

// One value beyond what the resampler holds, through a pipe: refused while
// reading rather than after holding everything (about 3 s here).
TEST_F(Careless, ResampleRefusesMoreThan2To24ValuesWhileReading) {
    const Outcome r = run("resample -m 2", "yes 1 | head -n 16777217 |");
    expect_refused(r, "more than 16777216 values");  // however long a slow machine takes
    RecordProperty("seconds", std::to_string(r.seconds));
}

// --- messages that say what is wrong --------------------------------------------
struct Misleading {
    const char* name;
    std::vector<std::pair<const char*, std::string>> files;
    const char* args;
    const char* message;
};
const Misleading kMisleading[] = {
    // Neither file is there: the one named, not its companion, is missing.
    {"MissingDescriptor", {}, "convert x.DSC -o x.csv", "x.DSC: cannot open: No such file or directory"},
    {"MissingParameters", {}, "convert x.par -o x.csv", "x.par: cannot open: No such file or directory"},
    // Was "the fields must be finite and ascending".
    {"RepeatedField", {{"rep.txt", "3300 1\n3300 2\n3301 3\n3302 4\n3303 5\n3304 6\n3305 7\n3306 8\n"}},
     "fit rep.txt --freq 9500 --vary D --picture none", "DATA: point 2 repeats the field of point 1, 3300 G"},
};
void PrintTo(const Misleading& c, std::ostream* os) { *os << c.name; }

class CarelessMessages : public tool::Test, public ::testing::WithParamInterface<Misleading> {};

TEST_P(CarelessMessages, SayWhatIsWrong) {
    for (const auto& [name, bytes] : GetParam().files)
        write(name, bytes);
    expect_refused(run(GetParam().args), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, CarelessMessages, ::testing::ValuesIn(kMisleading),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- 6. threads ---------------------------------------------------------------
TEST_F(Careless, RotationIsTheSameOnAnyNumberOfThreads) {
    ASSERT_EQ(run("rotation --steps 200 --threads 1 --picture none -o one.csv").status, 0);
    ASSERT_EQ(run("rotation --steps 200 --threads 7 --picture none -o seven.csv").status, 0);
    const std::string one = slurp(path("one.csv"));
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one, slurp(path("seven.csv")));
}

// --- 7. pictures ----------------------------------------------------------------
TEST_F(Careless, PowderScriptTitleNamesModeAndLine) {
    const Outcome r = run("powder --mode parallel --orientations 300 --picture none -o p.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string script = slurp(path("p.gp"));
    EXPECT_NE(script.find("set title 'Powder (parallel, gaussian 20 G)"), std::string::npos) << script;
}

TEST_F(Careless, RotationLegendListsOnlyPairsPresent) {
    const Outcome r = run("rotation --bmin 1000 --bmax 2000 --picture none -o r.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string script = slurp(path("r.gp"));
    EXPECT_NE(script.find("title '1-3'"), std::string::npos) << script;
    EXPECT_EQ(script.find("title '1-2'"), std::string::npos) << script;
    EXPECT_EQ(script.find("title '2-3'"), std::string::npos) << script;
}

TEST_F(Careless, EmptyPowderWindowSaysSoAndScriptStillDraws) {
    const Outcome r = run("powder --bmin 8000 --bmax 9000 --orientations 300 --picture none -o e.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "no resonance reaches the window"), 1) << r.err;
    const std::string script = slurp(path("e.gp"));
    EXPECT_NE(script.find("set yrange"), std::string::npos) << script;
    EXPECT_NE(script.find("set label"), std::string::npos) << script;
}

// With gnuplot drawing, its own warnings stay out of the tool's stderr.
TEST_F(Careless, GnuplotWarningsDoNotReachStderr) {
    if (!have_gnuplot())
        GTEST_SKIP() << "gnuplot is not installed; the pictures are not drawn";
    const char* commands[] = {
        "powder --mode parallel --orientations 300 -o p.csv",
        "rotation --bmin 1000 --bmax 2000 -o r.csv",
        "powder --bmin 8000 --bmax 9000 --orientations 300 -o e.csv",
    };
    for (const char* args : commands) {
        SCOPED_TRACE(args);
        const Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Skipping data file"), std::string::npos) << r.err;
    }
}

// --- 8. measured files -------------------------------------------------------
// A descriptor as another program writes it: no XUNI. The field sweep was
// refused ("no field axis: x is in ''"); it is gauss, said on stderr and in
// the header, and --field-unit sets the unit of any reader's field axis.
const std::string kDescriptorNoUnit =
    "#DESC\t1.2 * DESCRIPTOR INFORMATION\nDSRC\tEXP\nBSEQ\tBIG\nIKKF\tREAL\nXTYP\tIDX\nYTYP\tNODATA\n"
    "IRFMT\tD\nXPTS\t3\nXMIN\t3400.0\nXWID\t20.0\nXNAM\t'Field'\nTITL\t'fit case'\nMWFQ\t9.5e9\n";
const std::string kThreeDoubles("\x3f\xf0\0\0\0\0\0\0\xc0\0\0\0\0\0\0\0\x3f\xe0\0\0\0\0\0\0", 24);

TEST_F(Careless, FieldAxisWithoutUnitIsGaussAndFieldUnitOverridesEveryReader) {
    write("case.DSC", kDescriptorNoUnit);
    write("case.DTA", kThreeDoubles);
    const Outcome plain = run("convert case.DSC");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.err.find("warning: case.DSC: the field axis has no unit; taken as gauss"), std::string::npos)
        << plain.err;
    EXPECT_NE(header_line(plain.out, "source").find("without a unit taken as gauss"), std::string::npos) << plain.out;
    EXPECT_EQ(data_lines(plain.out).at(1).rfind("3400,", 0), 0u) << plain.out;

    write("gauss.DSC", kDescriptorNoUnit + "XUNI\t'G'\n");
    write("gauss.DTA", kThreeDoubles);
    write("esp.par", "ANZ 3\nGST 3400\nGSI 20\n");
    write("esp.spc", std::string("\0\0\0\1\0\0\0\2\0\0\0\3", 12));
    write("text.txt", "B [G], I\n3400, 1\n3410, 2\n3420, 3\n");
    for (const char* file : {"case.DSC", "gauss.DSC", "esp.par", "text.txt"}) {
        SCOPED_TRACE(file);
        const Outcome r = run(std::string("convert ") + file + " --field-unit mT");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(data_lines(r.out).at(1).rfind("34000,", 0), 0u) << r.out;
    }
}

// --- 9. output paths --------------------------------------------------------------
// An output that is an input, or a companion of one, replaced the
// measurement and the tool said it had written it; so did one of two outputs
// that are the same file. Each is refused before any work, with the inputs
// untouched, by name, through a hard link and through a symlink.
TEST_F(Careless, OutputsThatAreInputsOrEachOtherAreRefused) {
    write("x.DSC", kDescriptorNoUnit + "XUNI\t'G'\n");
    write("x.DTA", kThreeDoubles);
    write("d.txt", "3400 1\n3410 2\n3420 3\n");
    write("col.txt", "1\n2\n3\n");
    write("in.txt", "3400 1\n3410 2\n");
    ASSERT_EQ(link(path("x.DTA").c_str(), path("hard.csv").c_str()), 0);
    ASSERT_EQ(symlink("d.txt", path("soft.csv").c_str()), 0);
    const std::vector<std::string> inputs{"x.DSC", "x.DTA", "d.txt", "col.txt", "in.txt"};
    std::vector<std::string> before;
    for (const std::string& f : inputs)
        before.push_back(slurp(path(f)));
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"convert x.DSC -o x.DTA", "--output: x.DTA would overwrite x.DTA, read with the input x.DSC"},
        {"convert x.DSC -o x.dta", "--output: x.dta would overwrite x.dta, read with the input x.DSC"},
        {"convert x.DSC -o x.XGF", "--output: x.XGF would overwrite x.XGF, read with the input x.DSC"},
        {"convert x.DSC -o hard.csv", "--output: hard.csv would overwrite x.DTA, read with the input x.DSC"},
        {"convert in.txt -o in.txt", "--output: in.txt would overwrite the input in.txt"},
        {"convert in.txt -o ./sub/../in.txt", "--output: ./sub/../in.txt would overwrite the input in.txt"},
        {"fit x.DSC -o x.DTA", "--output: x.DTA would overwrite x.DTA, read with the input x.DSC"},
        {"fit x.DSC --curve x.DSC", "--curve: x.DSC would overwrite the input x.DSC"},
        {"fit x.DSC --curve x.csv --picture none -o x.gp", "--curve: x.gp would also be written as --output x.gp"},
        {"fit d.txt -o d.txt", "--output: d.txt would overwrite the input d.txt"},
        {"fit d.txt -o soft.csv", "--output: soft.csv would overwrite the input d.txt"},
        {"fit d.txt --curve d.csv -o d.svg", "--curve: d.svg would also be written as --output d.svg"},
        {"fit d.txt -o r.csv --curve r.csv", "--curve: r.csv would also be written as --output r.csv"},
        {"resample col.txt -m 3 -o col.txt", "--output: col.txt would overwrite the input col.txt"},
        {"pair --distance 8 -o l.csv --levels l.csv", "--levels: l.csv would also be written as --output l.csv"},
        {"pair --distance 8 -o l.gp --levels l.csv", "--levels: l.gp would also be written as --output l.gp"},
    };
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        expect_refused(run(c.args), c.message);
        for (std::size_t k = 0; k < inputs.size(); ++k)
            EXPECT_EQ(slurp(path(inputs[k])), before[k]) << inputs[k];
        for (const char* written : {"r.csv", "l.csv", "l.gp", "x.gp", "x.csv", "d.csv", "d.svg", "x.XGF"})
            EXPECT_FALSE(std::filesystem::exists(path(written))) << written;
    }
}

// A run that writes no picture, or another kind, used to leave the previous
// run's picture beside its new CSV.
TEST_F(Careless, PicturesLeftFromAnEarlierRunAreRemoved) {
    struct Case {
        const char* picture;
        const char* kept;  // the picture of this run, drawn when gnuplot is here
    };
    const Case cases[] = {{"none", ""}, {"png", "p.png"}, {"svg", "p.svg"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        write("p.svg", "old");
        write("p.png", "old");
        write("p.gp", "old");
        const Outcome r = run(std::string("powder --orientations 200 --points 201 --picture ") + c.picture + " -o p.csv");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(slurp(path("p.gp")), "old");
        for (const char* picture : {"p.svg", "p.png"}) {
            const bool drawn = have_gnuplot() && std::string(picture) == c.kept;
            EXPECT_EQ(std::filesystem::exists(path(picture)), drawn) << picture << "\n" << r.err;
            if (drawn)
                EXPECT_NE(slurp(path(picture)), "old") << picture;
            else
                EXPECT_NE(r.err.find(std::string("removed ") + picture), std::string::npos) << r.err;
        }
    }
}

// A fit stopped while its picture is drawn changes none of the old set: the
// report used to be renamed before the curves were even written.
TEST_F(Careless, InterruptedFitKeepsTheWholeOldSet) {
    ASSERT_EQ(run("powder --orientations 200 --points 201 --picture none -o d.csv").status, 0);
    ASSERT_EQ(mkdir(path("bin").c_str(), 0755), 0);
    write("bin/gnuplot", "#!/bin/sh\ntouch \"$(dirname \"$0\")/../drawing\"\nexec sleep 30\n");
    ASSERT_EQ(chmod(path("bin/gnuplot").c_str(), 0755), 0);
    for (const char* f : {"r.txt", "r.fit.csv", "r.fit.gp", "r.fit.svg"})
        write(f, "old");
    const std::string fit = "PATH='" + path("bin") + "':\"$PATH\" '" TRIPLETSIM_TOOL "' fit d.csv --freq 9500 "
                            "--vary width --orientations 200 --coarse-orientations 50 --points 201 -o r.txt";
    const std::string script = "cd '" + dir_ + "' && { " + fit + " >/dev/null 2>&1 & pid=$!; " +
                               "while [ ! -e drawing ] && kill -0 $pid 2>/dev/null; do sleep 0.05; done; " +
                               "kill -TERM $pid; wait $pid; echo $? > status; } 2>/dev/null";
    ASSERT_EQ(std::system(script.c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(path("drawing"))) << "the fit ended before its picture";
    EXPECT_EQ(slurp(path("status")), "143\n");
    for (const char* f : {"r.txt", "r.fit.csv", "r.fit.gp", "r.fit.svg"})
        EXPECT_EQ(slurp(path(f)), "old") << f;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(Careless, PowderToStandardOutputWritesNoScript) {
    const Outcome r = run("powder --orientations 300 -o -");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("# tripletsim", 0), 0u) << r.out.substr(0, 200);
    EXPECT_GT(data_lines(r.out).size(), 1000u);
    for (const auto& e : std::filesystem::directory_iterator(dir_))
        EXPECT_TRUE(e.path().filename() == "stdout" || e.path().filename() == "stderr") << e.path();
}

// Root may replace any file; writing to /dev/null must not put a regular file
// in its place. The tool treats every file that is not regular alike, so the
// case writes to a null device of its own (1,3 is /dev/null's number): a
// fault then spoils the test's folder, not the machine's /dev/null.
TEST_F(Careless, NullDeviceStaysACharacterDevice) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root could replace a device";
    const std::string null_device = path("null");
    ASSERT_EQ(mknod(null_device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "mknod: " << errno;
    const Outcome r = run("powder --orientations 300 --picture none -o '" + null_device + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat info {};
    ASSERT_EQ(lstat(null_device.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(info.st_rdev, makedev(1, 3));
}

}  // namespace

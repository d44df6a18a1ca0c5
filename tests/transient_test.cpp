// Field x time data of transient EPR: the '%'-header text reader, the map of
// a data set in either axis order, the pre-trigger baseline, slices and
// components, and the map command end to end on a measured data set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "measured.h"
#include "model.h"
#include "support/tool.h"
#include "transient.h"
#include "transient_map.h"

namespace {

// A transient text file: the header lines given, then the values one a line.
std::string transient_text(const std::string& header, const std::vector<double>& values) {
    // The header has to end in a newline of its own, because the first value is appended straight
    // after it. An empty header gives bare value lines, which the NotANumber case uses to extend a
    // text already begun.
    std::string text = header;
    for (const double v : values)
        text += engine::format_number(v) + "\n";
    return text;
}

// Three fields, four points a trace, one before the trigger, 400 ns a trace.
const std::string kHeader = "% Transient EPR\n"
                            "% Start field        = 3400.00000 G\n"
                            "% End field          = 3408.00000 G\n"
                            "% Field step width   = 4.00000000 G\n"
                            "% Number of points   = 4\n"
                            "% Trigger position   = 1\n"
                            "% Slice length       = 0.4 us\n"
                            "% MW frequency       = 9.69237000 GHz\n"
                            "% Temperature        = 80 K\n"
                            "% Laser wavelength   = 532 nm\n";

// Value of field f (0-based) at point k: tells every position apart.
double marker(int f, int k) { return 10.0 * f + k; }

// Time runs fastest: markers(3, 4) gives 0, 1, 2, 3, 10, 11, 12, 13, 20 to 23. The values stay
// distinct up to ten points a trace; an eleventh would give field 0 the value 10, which field 1
// has at its first point.
std::vector<double> markers(int fields, int points) {
    std::vector<double> v;
    for (int f = 0; f < fields; ++f)
        for (int k = 0; k < points; ++k)
            v.push_back(marker(f, k));
    return v;
}

// The time axis follows from three header lines: 0.4 us over 4 points is 0.1 us a point, and
// trigger position 1 puts zero at index 1, hence -0.1 to 0.2 us. The map then holds the same times
// in ns. The axes are compared exactly, so a reader that accumulated rounding errors along an axis
// would fail here.
TEST(TransientText, ReadsAxesAndTimeFastestValues) {
    const io::Dataset d = io::parse_transient_text(transient_text(kHeader, markers(3, 4)), "t.txt");
    EXPECT_EQ(d.format, "transient text");
    EXPECT_EQ(d.x.unit, "us");
    EXPECT_EQ(d.x.values, (std::vector<double>{-0.1, 0.0, 0.1, 0.2}));
    EXPECT_EQ(d.y.values, (std::vector<double>{3400.0, 3404.0, 3408.0}));
    EXPECT_DOUBLE_EQ(d.frequency_mhz, 9692.37);
    const engine::TransientMap map = io::transient_map(d, "");
    EXPECT_EQ(map.time, (std::vector<double>{-100.0, 0.0, 100.0, 200.0}));
    for (int f = 0; f < 3; ++f)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(map.at(f, k), marker(f, k)) << f << "," << k;
    // The key is expected in lower case although the header writes 'Temperature', and the value
    // keeps its unit as text.
    bool temperature = false;
    for (const auto& [key, value] : d.parameters)
        temperature |= key == "temperature" && value == "80 K";
    EXPECT_TRUE(temperature);
}

// Read as a file, chosen by its first line, with CRLF and a descending field.
TEST(TransientText, ReadDatasetKnowsItByItsHeader) {
    // Swaps the start and end fields and leaves the step at +4 G, so the direction has to come
    // from the two end points. After the first replacement both lines read 3408.00000; the second
    // search therefore includes the start of the following '% Field' line, which matches the end
    // field alone.
    std::string header = kHeader;
    header.replace(header.find("3400.00000"), 10, "3408.00000");
    header.replace(header.find("3408.00000 G\n% Field"), 10, "3400.00000");
    std::string text = transient_text(header, markers(3, 4));
    // After a replacement, at points to the '\r' and the '\n' sits one further on. Stepping by 2
    // passes both; a smaller step would find the same '\n' again and loop without end.
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
        text.replace(at, 1, "\r\n");
    const std::string path = ::testing::TempDir() + "transient_crlf.txt";
    // Binary mode keeps the line ends as built, with no translation by the platform. The stream is
    // a temporary, so it is flushed and closed at the end of this statement, before the file is
    // read back.
    std::ofstream(path, std::ios::binary) << text;
    const engine::TransientMap map = io::read_transient_map(path, "real");
    EXPECT_EQ(map.field, (std::vector<double>{3400.0, 3404.0, 3408.0}));
    // The file's first trace belongs to 3408 G and its last to 3400 G. The map sorts the fields
    // upwards and has to move the traces along with them: 20, the first value of the last trace,
    // lands at field index 0.
    EXPECT_EQ(map.at(0, 0), marker(2, 0));  // the file's last field is the lowest
    EXPECT_EQ(map.at(2, 3), marker(0, 3));
    std::remove(path.c_str());
}

// Swaps one whole header line, its newline included, so the replacement must bring its own newline
// or the next header line would be joined to it. The key must occur in kHeader; otherwise find
// returns npos and replace throws.
std::string replaced(const std::string& key_line, const std::string& with) {
    std::string h = kHeader;
    const std::size_t at = h.find(key_line);
    h.replace(at, h.find('\n', at) - at + 1, with);
    return h;
}

// One malformed text with the full error message expected for it. The name becomes part of the
// test's name, so it must be unique and made of letters and digits.
struct Broken {
    const char* name;
    std::string text;
    const char* message;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const Broken& c, std::ostream* os) { *os << c.name; }
// Must stay above kBroken and below kHeader: namespace-scope objects of one source file are
// initialised in order of definition, and the table is built from both.
const std::vector<double> k12 = markers(3, 4);
const Broken kBroken[] = {
    {"Truncated", transient_text(kHeader, std::vector<double>(k12.begin(), k12.end() - 1)),
     "t.txt: truncated: 11 values of the 12 (3 fields x 4 points) the header gives"},
    {"HeaderCutOff", kHeader.substr(0, kHeader.find("% Number")), "t.txt: the header has no '% number of points = ...' line"},
    // A header that promises more than the file could hold is refused before anything is allocated.
    {"LyingPointCount", transient_text(replaced("% Number", "% Number of points = 4000000000000\n"), k12),
     "t.txt: number of points: 3 fields x 4000000000000 points call for more values than the 32 bytes of data can hold"},
    {"LyingFieldRange", transient_text(replaced("% End field", "% End field = 1e12 G\n"), k12),
     "t.txt: number of points: 249999999151 fields x 4 points call for more values than the 32 bytes of data can "
     "hold"},
    {"MoreThanTheHeaderSays", transient_text(kHeader, markers(4, 4)),
     "t.txt: line 23: more values than the 3 fields x 4 points the header gives"},
    {"StepNotDividing", transient_text(replaced("% Field step", "% Field step width = 3 G\n"), k12),
     "t.txt: field step width: 3 G does not divide the range from 3400 G to 3408 G"},
    {"ZeroStep", transient_text(replaced("% Field step", "% Field step width = 0 G\n"), k12),
     "t.txt: field step width: must be positive, not 0"},
    {"TriggerBeyondTrace", transient_text(replaced("% Trigger", "% Trigger position = 5\n"), k12),
     "t.txt: trigger position: 5 lies beyond the 4 points of a trace"},
    {"TimeUnit", transient_text(replaced("% Slice", "% Slice length = 20 G\n"), k12),
     "t.txt: slice length: unit 'G' is not ns, us, ms or s"},
    {"FieldUnit", transient_text(replaced("% Start", "% Start field = 3400 Oe\n"), k12),
     "t.txt: start field: unit 'Oe' is not G, mT or T"},
    {"NotANumber", kHeader + "1\n2\nthree\n" + transient_text("", markers(1, 9)),
     "t.txt: line 13: 'three' is not a finite number"},
    {"NoHeader", "% just a title\n1\n", "t.txt: no '% Key = value' header lines: not a transient text file"},
};
class TransientBroken : public ::testing::TestWithParam<Broken> {};
// The whole message must match, file name prefix included. An exception of another type is not
// caught here and fails the test as well.
TEST_P(TransientBroken, GivesOneMessage) {
    try {
        io::parse_transient_text(GetParam().text, "t.txt");
        FAIL() << "no error";
    } catch (const io::ReadError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, TransientBroken, ::testing::ValuesIn(kBroken),
                         [](const auto& test) { return std::string(test.param.name); });

// The same map from a data set stored time x field or field x time, in any
// unit and direction.
io::Dataset two_axes(bool field_on_x, bool descending_time) {
    io::Dataset d;
    d.source = "m.DSC";
    io::Axis field{"Field", "mT", {340.0, 340.5, 341.0}};
    io::Axis time{"Time", "us", {0.0, 0.5}};
    if (descending_time)
        time.values = {0.5, 0.0};
    d.x = field_on_x ? field : time;
    d.y = field_on_x ? time : field;
    // Values are stored with x fastest, at index x + nx * y, so nx is 3 with the field on x and 2
    // with time on x.
    const std::size_t nx = d.x.values.size();
    d.real.resize(6);
    for (int f = 0; f < 3; ++f)
        for (int k = 0; k < 2; ++k) {
            // With descending time, 0.5 us is stored first, so the marker for k = 0 goes to index
            // 1. Example with time on x, f = 2 and k = 1: stored_k is 0 and marker 21 goes to 0 +
            // 2 * 2 = 4.
            const int stored_k = descending_time ? 1 - k : k;
            d.real[field_on_x ? f + nx * stored_k : stored_k + nx * f] = marker(f, k);
        }
    return d;
}

// The four layouts must give one and the same map: field in G (340.5 mT is 3405 G), time in ns,
// both ascending, with the values moved along with their axes.
TEST(TransientMap, EitherAxisOrder) {
    for (const bool field_on_x : {true, false})
        for (const bool descending : {false, true}) {
            const engine::TransientMap map = io::transient_map(two_axes(field_on_x, descending), "real");
            EXPECT_EQ(map.field, (std::vector<double>{3400.0, 3405.0, 3410.0}));
            EXPECT_EQ(map.time, (std::vector<double>{0.0, 500.0}));
            for (int f = 0; f < 3; ++f)
                for (int k = 0; k < 2; ++k)
                    EXPECT_EQ(map.at(f, k), marker(f, k)) << field_on_x << descending << f << k;
        }
    // With the field on x, y is the time axis. It keeps the name 'Time' but gets a unit of power,
    // and the data set must then be refused.
    io::Dataset power = two_axes(true, false);
    power.y.unit = "mW";
    EXPECT_THROW(io::transient_map(power, "real"), io::ReadError);
}

// A map whose fields carry offsets 1, 2, 3 before the trigger and a signal after it.
engine::TransientMap offset_map() {
    engine::TransientMap m;
    m.field = {3400.0, 3410.0, 3420.0};
    m.time = {-200.0, -100.0, 0.0, 100.0, 200.0};
    // In a map the field runs fastest, the reverse of the text file's order, so time is the outer
    // loop. Past zero the fields gain -10, 0 and 10 on top of their offsets, which makes -9, 2 and
    // 13; the slice at zero itself still holds the bare offsets.
    for (std::size_t k = 0; k < m.time.size(); ++k)
        for (int f = 0; f < 3; ++f)
            m.values.push_back(f + 1.0 + (m.time[k] > 0.0 ? 10.0 * (f - 1) : 0.0));
    return m;
}

// At 3400 G the offset is 1 and the signal at 200 ns is -9, so a correction gives -10 and 'none'
// leaves -9. The slice at 0 ns is not part of the automatic window but does count in '-200ns:0',
// which includes its end: 3 slices instead of 2.
TEST(TransientMap, PretriggerChoices) {
    struct Case {
        const char* text;
        double after_at_200;  // field 3400 at 200 ns after the correction
        const char* header;
    };
    const Case cases[] = {
        {"", -10.0, "mean of 2 slices from -200 to -100 ns subtracted (auto)"},
        {"auto", -10.0, "mean of 2 slices from -200 to -100 ns subtracted"},
        {"none", -9.0, "none"},
        {"-200ns:0", -10.0, "mean of 3 slices from -200 to 0 ns subtracted"},
    };
    for (const Case& c : cases) {
        // The correction changes the map in place, so each case starts from a fresh one.
        engine::TransientMap m = offset_map();
        EXPECT_EQ(io::apply_pretrigger(m, c.text), c.header);
        EXPECT_DOUBLE_EQ(m.at(0, 4), c.after_at_200) << c.text;
    }
    // The same values on times that start at zero. An empty text falls back to no correction and
    // says so, while an explicit 'auto' is an error. The other two windows fail because one lies
    // past the last time of 400 ns and the other runs backwards.
    engine::TransientMap late = offset_map();
    late.time = {0.0, 100.0, 200.0, 300.0, 400.0};
    EXPECT_EQ(io::apply_pretrigger(late, ""), "none (no times before zero)");
    EXPECT_THROW(io::apply_pretrigger(late, "auto"), engine::InputError);
    EXPECT_THROW(io::apply_pretrigger(late, "1us:2us"), engine::InputError);
    EXPECT_THROW(io::apply_pretrigger(late, "300ns:100ns"), engine::InputError);
}

TEST(TransientMap, SlicesAndTraces) {
    const engine::TransientMap m = offset_map();
    // 3414 G is 4 G from 3410 and 6 G from 3420, hence index 1. 3440 G lies beyond the last field
    // and is refused rather than moved to the nearest one.
    EXPECT_EQ(engine::nearest_field(m, 3414.0, "--traces"), 1u);
    EXPECT_THROW(engine::nearest_field(m, 3440.0, "--traces"), engine::InputError);
    // The window from 50 to 250 ns covers the slices at 100 and 200 ns, which are equal, so their
    // mean is -9, 2, 13. The window from 250 to 300 ns holds no slice and must throw instead of
    // dividing by zero.
    EXPECT_EQ(engine::mean_spectrum(m, {50.0, 250.0}, "--spectra"), (std::vector<double>{-9.0, 2.0, 13.0}));
    EXPECT_THROW(engine::mean_spectrum(m, {250.0, 300.0}, "--spectra"), engine::InputError);
}

#ifdef TRIPLETSIM_FIT
// Two components, a spectrum each with its own kinetics, come out as two
// singular values and their outer products rebuild the map.
TEST(TransientMap, ComponentsOfARankTwoMap) {
    engine::TransientMap m;
    for (int i = 0; i < 40; ++i)
        m.field.push_back(3300.0 + i);
    for (int k = 0; k < 60; ++k)
        m.time.push_back(10.0 * k);
    // A Gaussian line that decays and a sine that grows in: two products of a field function and a
    // time function, so the matrix has rank two.
    for (int k = 0; k < 60; ++k)
        for (int i = 0; i < 40; ++i)
            m.values.push_back(std::exp(-(i - 15.0) * (i - 15.0) / 20.0) * std::exp(-k / 20.0) -
                               0.5 * std::sin(i / 6.0) * (1.0 - std::exp(-k / 5.0)));
    const engine::MapComponents c = engine::map_components(m, 2);
    // The list of singular values is complete, min(40, 60) = 40 of them, although two components
    // were asked for. The third must vanish but for rounding.
    ASSERT_EQ(c.singular.size(), 40u);
    EXPECT_LT(c.singular[2], 1e-12 * c.singular[0]);
    for (int k = 0; k < 60; k += 7)
        for (int i = 0; i < 40; i += 3) {
            // No singular value appears as a factor, so the returned spectra and time courses must
            // already carry it between them. The sum is what is compared: the two shapes put in
            // are not orthogonal, so single components need not equal them.
            const double rebuilt = c.spectral[0][i] * c.temporal[0][k] + c.spectral[1][i] * c.temporal[1][k];
            EXPECT_NEAR(rebuilt, m.at(i, k), 1e-12);
        }
    EXPECT_THROW(engine::map_components(m, 41), engine::InputError);
}
#endif

// The map command on the measured pentacene data set.
class MapTool : public tool::Test {
protected:
    // Both files are copied under one new stem, since the command is given the .DSC and needs the
    // .DTA beside it. Working on copies also keeps the source data out of reach of the overwrite
    // case.
    void SetUp() override {
        tool::Test::SetUp();
        for (const char* ext : {".DSC", ".DTA"})
            std::filesystem::copy_file(std::string(TRIPLETSIM_DATA) + "/pentacen-transient-field-vs-time" + ext,
                                       path(std::string("pentacene") + ext));
    }
    std::string data() const { return path("pentacene.DSC"); }
};

TEST_F(MapTool, WritesTheCorrectedMapTracesAndComponents) {
    // These data start at 0 ns, so the baseline window has to be given. 0 to 1400 ns in steps of 4
    // ns makes the 351 slices of the header line. The request for 3281 G is answered by the
    // measured field nearest to it, 3280 G, and the column is named after that field.
    const tool::Outcome r = run("map '" + data() + "' --pretrigger 0:1.4us --traces 3330G,3281G --spectra 2.5us "
                                "--window 1us --svd 2 --picture none -o p.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string map = tool::slurp(path("p.csv"));
    EXPECT_NE(map.find("# pretrigger = mean of 351 slices from 0 to 1400 ns subtracted"), std::string::npos);
    EXPECT_NE(map.find("\nfield_G,time_ns,intensity\n3200,0,"), std::string::npos);
    std::size_t rows = 0;
    for (const char c : map)
        rows += c == '\n';
    // 21 fields x 4096 times are 86016 rows; the other 7 lines are the header and the column
    // names, so a new header line in the output changes this count.
    EXPECT_EQ(rows, 21u * 4096u + 7u);  // header lines, column names, rows
    // The emissive line near 3330 G and the absorptive one near 3280 G, both
    // zero on average before the flash.
    const std::string traces = tool::slurp(path("p.traces.csv"));
    EXPECT_NE(traces.find("time_ns,trace_3330G,trace_3280G"), std::string::npos);
    const std::string spectra = tool::slurp(path("p.spectra.csv"));
    EXPECT_NE(spectra.find("# spectra = 2.5us, each the mean over 1000 ns"), std::string::npos);
#ifdef TRIPLETSIM_FIT
    EXPECT_NE(tool::slurp(path("p.svd.csv")).find("component,singular_value,variance_fraction\n1,"),
              std::string::npos);
    EXPECT_NE(tool::slurp(path("p.svd.spectral.csv")).find("field_G,component_1,component_2"), std::string::npos);
    EXPECT_NE(tool::slurp(path("p.svd.temporal.csv")).find("time_ns,component_1,component_2"), std::string::npos);
#endif
}

// Bad arguments must end in exit status 2 with the given text on stderr. The texts are searched
// for as parts, so what surrounds them is not checked.
TEST_F(MapTool, RefusesWithOneLine) {
    struct Case {
        std::string args;
        std::string message;
    };
    const Case cases[] = {
        {"--pretrigger auto", "--pretrigger: auto takes the times before zero, but the data start at 0 ns"},
        {"--traces 3500G", "--traces: 3500 G lies outside the data's 3200 to 3400 G"},
        {"--spectra 1x", "--spectra: '1x' is not a time"},
        {"--window -1us --spectra 1us", "--window: the window must not be negative"},
        {"-o pentacene.DTA", "--output: pentacene.DTA would overwrite"},
    };
    for (const Case& c : cases) {
        const tool::Outcome r = run("map '" + data() + "' --picture none " + c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    // 21 x 4096 values of 8 bytes are 688128 bytes: the refused output left the data file at its
    // full size.
    const std::string dta = tool::slurp(path("pentacene.DTA"));
    EXPECT_EQ(dta.size(), 688128u);
}

}  // namespace

// Tests of the readers of measured spectra (io/measured.h).
//
// Two kinds of fixture: tiny files whose bytes are written out literally here
// (so that the readers and the test's own encoder cannot share a mistake), and
// files the tests encode themselves for every number format, byte order and
// shape. The malformed inputs sit in one table with the message each gives.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <unistd.h>
#include <string>
#include <vector>

#include "io/measured.h"

namespace {

namespace fs = std::filesystem;

// Takes ints so that values from 0x80 up can be listed without a cast at each call; the cast to
// char keeps the low 8 bits. Appending byte by byte keeps embedded zeros, which a std::string
// built from a plain C literal would end at.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list)
        out += static_cast<char>(b);
    return out;
}

// The test's own encoder: value v in BES3T format letter fmt and byte order.
std::string encode(double v, char fmt, bool big) {
    // The value's bit pattern goes into the low n bytes of bits, whatever the format, so one loop
    // below can write them out. Integer formats need v to fit the target type, since converting an
    // out-of-range double to an integer is undefined.
    std::uint64_t bits = 0;
    std::size_t n = 0;
    switch (fmt) {
    // Signed first, then unsigned of the same width: -2 becomes 0xfe here and 0xfffe for 'S'.
    // Going from a negative double straight to an unsigned type would be undefined.
    case 'C': bits = static_cast<std::uint8_t>(static_cast<std::int8_t>(v)), n = 1; break;
    case 'S': bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(v)), n = 2; break;
    case 'I': bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(v)), n = 4; break;
    case 'F': bits = std::bit_cast<std::uint32_t>(static_cast<float>(v)), n = 4; break;
    default: bits = std::bit_cast<std::uint64_t>(v), n = 8; break;
    }
    std::string out(n, '\0');
    // k counts from the least significant byte. For -2 in 'S', bits is 0xfffe: k = 0 yields 0xfe,
    // stored at index 1 for big-endian (ff fe) and at index 0 for little-endian (fe ff). Shifting
    // instead of copying memory makes the result independent of the host's byte order.
    for (std::size_t k = 0; k < n; ++k) {
        const auto byte = static_cast<char>((bits >> (8 * k)) & 0xff);
        out[big ? n - 1 - k : k] = byte;
    }
    return out;
}

// Values follow one another without padding, so the result is values.size() times the format's
// width; the callers rely on that when the reader derives a count from the data size.
std::string encode(const std::vector<double>& values, char fmt, bool big) {
    std::string out;
    for (double v : values)
        out += encode(v, fmt, big);
    return out;
}

// A scratch folder per test, removed afterwards.
class ReadersFiles : public ::testing::Test {
protected:
    // The folder name joins the test's name and the process id, so tests running at the same time
    // in separate processes do not share files.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("readers_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(::getpid()));
        // A run that died before TearDown may have left a folder under the same process id; its
        // files could otherwise satisfy a lookup that a test expects to fail.
        fs::remove_all(dir_);
        // Names of parameterised tests contain a slash, as in
        // RoundTripsTwoDimensionalFiles/CBigReal, so the path can have a parent folder that does
        // not exist yet; create_directory would fail on it.
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes content unchanged and returns the full path, ready to pass to the readers. Binary
    // mode keeps the line ends and data bytes as given.
    std::string write(const std::string& name, const std::string& content) const {
        const fs::path path = dir_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a reader opens the file.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // Set by SetUp and valid until TearDown; tests build the paths of files they expect to be
    // absent from it.
    fs::path dir_;
};

// A 1-D descriptor: 3 field points from 3400 G in steps of 10 G, doubles, big-endian.
const std::string kDescriptor =
    "#DESC\t1.2 * DESCRIPTOR INFORMATION ***********************\n"
    "*\tDataset Class:\n"
    "DSRC\tEXP\n"
    "BSEQ\tBIG\n"
    "IKKF\tREAL\n"
    "XTYP\tIDX\n"
    "YTYP\tNODATA\n"
    "ZTYP\tNODATA\n"
    "IRFMT\tD\n"
    "XPTS\t3\n"
    "XMIN\t3400.000000\n"
    "XWID\t20.000000\n"
    "XNAM\t'Field'\n"
    "XUNI\t'G'\n"
    "#SPL\t1.2 * STANDARD PARAMETER LAYER\n"
    "MWFQ\t9.5e9\n";

// 1.0, -2.0, 0.5 as big-endian doubles, written out by hand.
const std::string kThreeDoublesBig = bytes({0x3f, 0xf0, 0, 0, 0, 0, 0, 0, 0xc0, 0x00, 0, 0, 0, 0, 0, 0,
                                            0x3f, 0xe0, 0, 0, 0, 0, 0, 0});

// The descriptor with the line of key replaced by line (or removed when line is empty).
std::string with_line(const std::string& key, const std::string& line, std::string dsc = kDescriptor) {
    // The leading newline and trailing tab make the match a whole key at the start of a line. A
    // line put in earlier with a blank after its key, such as "XPTS 4", is therefore not found by
    // a second call, so nested calls must name different keys.
    const std::size_t at = dsc.find("\n" + key + "\t");
    // A key the descriptor lacks is added as a new last line. IIFMT in the complex literal case
    // gets in this way. The text must end in a newline for this, as kDescriptor does.
    if (at == std::string::npos)
        return dsc + line + "\n";
    // at is the newline before the line and end the one that closes it, so end - at characters
    // from at + 1 cover the text and its own newline. Removing a line thus leaves no blank line
    // behind.
    const std::size_t end = dsc.find('\n', at + 1);
    return dsc.replace(at + 1, end - at, line.empty() ? "" : line + "\n");
}

// --- Literal fixtures -----------------------------------------------------

TEST(Readers, Bes3tLiteralDoublesBigEndian) {
    // The two empty strings stand for the x and y axis tables, which an IDX axis does not need.
    // The last argument is the name that the reader puts in front of its messages.
    const io::Dataset d = io::parse_bes3t(kDescriptor, kThreeDoublesBig, "", "", "s.DSC");
    EXPECT_EQ(d.format, "BES3T");
    EXPECT_EQ(d.x.name, "Field");
    EXPECT_EQ(d.x.unit, "G");
    // XWID is the distance from the first point to the last, not the step: 20 / (3 - 1) = 10.
    // Dividing by the point count would give 6.67.
    EXPECT_EQ(d.x.values, (std::vector<double>{3400, 3410, 3420}));
    // An empty y axis is how a 1-D data set is told from a 2-D one.
    EXPECT_TRUE(d.y.values.empty());
    EXPECT_EQ(d.real, (std::vector<double>{1.0, -2.0, 0.5}));
    EXPECT_TRUE(d.imag.empty());
    // MWFQ is in Hz and the data set holds MHz: 9.5e9 becomes 9500.
    EXPECT_EQ(d.frequency_mhz, 9500.0);
}

// Each number format and byte order, from bytes written out by hand.
struct Literal {
    const char* name;
    // One or more "KEY<tab>value" lines joined by newlines. The tab is required, because the test
    // takes the key as the text before it.
    const char* lines;  // replacing the descriptor's
    // Must hold three points, since XPTS stays 3: three values, or six when the data are complex.
    std::string data;
    std::vector<double> real, imag;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name on
// failure, instead of a dump of the struct's bytes.
void PrintTo(const Literal& c, std::ostream* os) { *os << c.name; }
// Values are chosen so that a wrong sign or byte order shows. Bytes 02 01 read little-endian are
// 0x0102 = 258 but 513 the other way round, and 0x80 is -128 only when int8 is signed.
const Literal kLiterals[] = {
    {"Int8", "IRFMT\tC", bytes({0x80, 0x7f, 0xff}), {-128, 127, -1}, {}},
    {"Int16Little", "IRFMT\tS\nBSEQ\tLIT", bytes({0x01, 0x00, 0xfe, 0xff, 0x02, 0x01}), {1, -2, 258}, {}},
    {"Int32Big", "IRFMT\tI", bytes({0, 0, 0, 1, 0xff, 0xff, 0xff, 0xfe, 0x01, 0, 0, 0}), {1, -2, 16777216}, {}},
    {"Float32Little", "IRFMT\tF\nBSEQ\tLIT", bytes({0, 0, 0xc0, 0x3f, 0, 0, 0x80, 0xbf, 0, 0, 0, 0}),
     {1.5, -1.0, 0.0}, {}},
    // Complex points are stored re, im, re, im.
    {"ComplexInt16Big", "IRFMT\tS\nIKKF\tCPLX\nIIFMT\tS", bytes({0, 1, 0xff, 0xff, 0, 2, 0, 3, 0x7f, 0xff, 0x80, 0}),
     {1, 2, 32767}, {-1, 3, -32768}},
};
class ReadersLiteral : public ::testing::TestWithParam<Literal> {};
TEST_P(ReadersLiteral, DecodesBytes) {
    const Literal& c = GetParam();
    std::string dsc = kDescriptor;
    std::string lines = c.lines;
    // Walks the lines and applies each to the result of the one before. For "IRFMT\tS\nBSEQ\tLIT"
    // the first line is characters 0 to 6 and start moves to 8. On the last line find returns
    // npos, min turns that into the size, and start = size + 1 ends the loop.
    for (std::size_t start = 0; start < lines.size();) {
        const std::size_t end = std::min(lines.find('\n', start), lines.size());
        const std::string line = lines.substr(start, end - start);
        dsc = with_line(line.substr(0, line.find('\t')), line, dsc);
        start = end + 1;
    }
    const io::Dataset d = io::parse_bes3t(dsc, c.data, "", "", "s.DSC");
    EXPECT_EQ(d.real, c.real);
    // For the real cases c.imag is empty, so this also checks that real data leave the imaginary
    // part empty and not filled with zeros.
    EXPECT_EQ(d.imag, c.imag);
}
INSTANTIATE_TEST_SUITE_P(Cases, ReadersLiteral, ::testing::ValuesIn(kLiterals),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Quoted keys, comments, CRLF line ends, blanks after values, a tabulated
// axis in float32 and a multi-line value that must not hide the keys after it.
TEST(Readers, Bes3tDescriptorSyntaxAndTabulatedAxis) {
    // The last entry is a quoted value that runs on over a backslash, and its second line looks
    // like XPTS 99. Taken as a key, it would change the point count or trip the check for a key
    // given twice.
    const std::string dsc =
        "#DESC\t1.2 * DESCRIPTOR INFORMATION\r\n"
        "* comment\r\n"
        "'BSEQ'  LIT  \r\n"
        "'IKKF'\tREAL\r\n"
        "XTYP IGD\r\n"
        "XFMT F \r\n"
        "IRFMT\t'D'\r\n"
        "XPTS 2\r\n"
        "XUNI mT\r\n"
        "XNAM 'Magnetic \\\r\n"
        "Field'\r\n"
        "#MHL\r\n"
        "Program 'a \\\r\n"
        "XPTS 99'\r\n";
    // The table follows the byte order of BSEQ but has its own number format: XFMT F makes it 4
    // bytes a value while the data stay at 8. 340.0f is 0x43aa0000, hence 00 00 aa 43.
    const std::string xgf = bytes({0, 0, 0xaa, 0x43, 0, 0, 0xab, 0x43});  // 340.0f, 342.0f little-endian
    const std::string dta = bytes({0, 0, 0, 0, 0, 0, 0xf0, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0x40});  // 1.0, 2.0
    const io::Dataset d = io::parse_bes3t(dsc, dta, xgf, "", "s.DSC");
    EXPECT_EQ(d.x.unit, "mT");
    // The backslash and the line end after it leave a single '?' in the name.
    EXPECT_EQ(d.x.name, "Magnetic ?Field");  // a name stays one line, for headers and messages
    EXPECT_EQ(d.x.values, (std::vector<double>{340, 342}));
    EXPECT_EQ(d.real, (std::vector<double>{1, 2}));
    // Without MWFQ the frequency is NaN, meaning unknown. NaN compares unequal to itself, so
    // EXPECT_EQ could not test this.
    EXPECT_TRUE(std::isnan(d.frequency_mhz));
}

// ESP: int32 big-endian, field from GST and GSI, frequency in GHz.
TEST(Readers, EspLiteral) {
    // Without a DOS line the data are taken as ESP. GSI is the whole sweep, so 200 over 3 points
    // from 3300 gives steps of 100, and MF 9.75 GHz becomes 9750 MHz.
    const std::string par = "JSS 0\nGST 3300\nGSI 200\nANZ 3\nMF 9.75\n";
    // 0xfffffffb is -5 in two's complement and 00 01 00 00 is 65536. Both would come out
    // differently in the other byte order.
    const std::string spc = bytes({0, 0, 0, 5, 0xff, 0xff, 0xff, 0xfb, 0, 1, 0, 0});
    const io::Dataset d = io::parse_esp(par, spc, "s.par");
    EXPECT_EQ(d.format, "ESP");
    EXPECT_EQ(d.x.unit, "G");
    EXPECT_EQ(d.x.values, (std::vector<double>{3300, 3400, 3500}));
    EXPECT_EQ(d.real, (std::vector<double>{5, -5, 65536}));
    EXPECT_EQ(d.frequency_mhz, 9750.0);
}

// WinEPR: a DOS line, float32 little-endian, field from HCF and HSW, CR line
// ends, the point count from the data size.
TEST(Readers, WinEprLiteral) {
    // HCF is the centre and HSW the full width: 3400 - 100 / 2 = 3350 up to 3450. No key gives a
    // point count, so the 8 data bytes at 4 bytes a value make it 2.
    const std::string par = "DOS  Format\rHCF 3400\rHSW 100\r";
    const std::string spc = bytes({0, 0, 0x80, 0x3f, 0, 0, 0x20, 0xc1});  // 1.0f, -10.0f
    const io::Dataset d = io::parse_esp(par, spc, "s.par");
    EXPECT_EQ(d.format, "WinEPR");
    EXPECT_EQ(d.x.values, (std::vector<double>{3350, 3450}));
    EXPECT_EQ(d.real, (std::vector<double>{1, -10}));
}

// SSX gives the points per slice and SSY the slices. No key here describes the second axis, so the
// reader numbers the slices 0, 1, 2 and leaves the unit empty.
TEST(Readers, EspTwoDimensionalHasIndexAxis) {
    const std::string par = "GST 3000\nGSI 10\nSSX 2\nSSY 3\n";
    const io::Dataset d = io::parse_esp(par, encode({1, 2, 3, 4, 5, 6}, 'I', true), "s.par");
    EXPECT_EQ(d.x.values.size(), 2u);
    EXPECT_EQ(d.y.values, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(d.y.unit, "");
    EXPECT_EQ(d.real.size(), 6u);
}

// --- Every BES3T variant, through files the test encodes --------------------

struct Variant {
    // The letter serves both as the argument of encode and as the value of IRFMT and IIFMT, so
    // encoder and descriptor cannot disagree.
    char fmt;
    bool big;
    bool complex_data;
};
void PrintTo(const Variant& v, std::ostream* os) {
    *os << v.fmt << (v.big ? " BIG" : " LIT") << (v.complex_data ? " CPLX" : " REAL");
}
// The full product of 5 formats, 2 byte orders and real or complex gives 20 variants.
std::vector<Variant> all_variants() {
    std::vector<Variant> out;
    for (char fmt : {'C', 'S', 'I', 'F', 'D'})
        for (bool big : {true, false})
            for (bool complex_data : {false, true})
                out.push_back({fmt, big, complex_data});
    return out;
}
// WithParamInterface adds the parameter alone. TestWithParam also derives from testing::Test,
// which ReadersFiles already brings in, and two such bases would make the fixture ambiguous.
class ReadersVariant : public ReadersFiles, public ::testing::WithParamInterface<Variant> {};

// 2-D data, 3 field points (x, IDX) by 2 times (y, IGD in YFMT I), in files
// with mixed-case extensions, read through the data file's name.
TEST_P(ReadersVariant, RoundTripsTwoDimensionalFiles) {
    const Variant v = GetParam();
    // The values stay within -128 to 127 and are whole, so the narrowest format, int8, holds them
    // exactly and one expected result fits every variant. The real and imaginary values differ at
    // each point, which shows up swapped parts.
    const std::vector<double> re = {1, -2, 3, -4, 5, 100}, im = {-7, 8, -9, 10, -11, -100};
    std::string data;
    // Complex points interleave as re, im. x runs fastest: the first three points belong to y =
    // -100 and the next three to y = 900.
    for (std::size_t k = 0; k < re.size(); ++k)
        data += encode(re[k], v.fmt, v.big) + (v.complex_data ? encode(im[k], v.fmt, v.big) : "");
    const std::string order = v.big ? "BIG" : "LIT";
    // IIFMT is written for the real variants too, where the reader has to accept it without
    // expecting imaginary values.
    const std::string dsc = "#DESC\nBSEQ " + order + "\nIKKF " + (v.complex_data ? "CPLX" : "REAL") +
                            "\nIRFMT " + v.fmt + "\nIIFMT " + v.fmt +
                            "\nXTYP IDX\nXPTS 3\nXMIN 330\nXWID 2\nXUNI 'mT'\n"
                            "YTYP IGD\nYPTS 2\nYFMT I\nYUNI 'ns'\nYNAM 'Time'\n";
    write("scan.DSC", dsc);
    // The axis table stays int32 whatever the data's format is, because YFMT governs it, but it
    // shares the byte order of BSEQ.
    write("scan.YGF", encode({-100, 900}, 'I', v.big));
    const std::string path = write("scan.dta", data);

    // Given scan.dta, the reader must find scan.DSC and from there scan.YGF, although the cases of
    // the extensions differ.
    const io::Dataset d = io::read_dataset(path);
    EXPECT_EQ(d.source, path);
    // XWID 2 over 3 points gives steps of 1, starting at XMIN 330.
    EXPECT_EQ(d.x.values, (std::vector<double>{330, 331, 332}));
    EXPECT_EQ(d.y.values, (std::vector<double>{-100, 900}));
    EXPECT_EQ(d.y.name, "Time");
    EXPECT_EQ(d.real, re);
    EXPECT_EQ(d.imag, v.complex_data ? im : std::vector<double>{});
}
// Test names may hold only letters, digits and underscores, so the text of PrintTo with its blanks
// will not do; this gives names such as CBigReal.
INSTANTIATE_TEST_SUITE_P(All, ReadersVariant, ::testing::ValuesIn(all_variants()), [](const auto& param_info) {
    const Variant& v = param_info.param;
    return std::string(1, v.fmt) + (v.big ? "Big" : "Little") + (v.complex_data ? "Complex" : "Real");
});

// The ESP pair is opened through its .spc file and the WinEPR pair through its .par file, so the
// search for the companion is tested in both directions. 0.25 and -0.5 are exact in float32, which
// allows comparison with ==.
TEST_F(ReadersFiles, EspAndWinEprFilesByEitherName) {
    write("a.par", "GST 3400\nGSI 10\nRES 2\n");
    const std::string esp_data = write("a.spc", encode({7, -7}, 'I', true));
    EXPECT_EQ(io::read_dataset(esp_data).real, (std::vector<double>{7, -7}));
    const std::string winepr = write("b.par", "DOS Format\r\nHCF 3400\r\nHSW 10\r\n");
    write("b.spc", encode({0.25, -0.5}, 'F', false));
    EXPECT_EQ(io::read_dataset(winepr).real, (std::vector<double>{0.25, -0.5}));
}

// The .txt ending says nothing about BES3T, so the reader has to go by the text itself; taken as a
// plain text spectrum, the descriptor would fail. The data file is then found from the stem, scan.
TEST_F(ReadersFiles, DescriptorRecognisedByContent) {
    const std::string path = write("scan.txt", kDescriptor);
    write("scan.DTA", kThreeDoublesBig);
    EXPECT_EQ(io::read_dataset(path).format, "BES3T");
}

TEST_F(ReadersFiles, MissingCompanionNamesTheFile) {
    const std::string dsc = write("lone.DSC", kDescriptor);
    // The message gives the upper-case name with its full path and the lower-case variant by name
    // alone, so the user sees both names that would have been accepted.
    const std::string want = (dir_ / "lone.DTA").string();
    try {
        io::read_dataset(dsc);
        // FAIL records the failure and returns from the test. It is reached only if read_dataset
        // did not throw.
        FAIL() << "no error";
    } catch (const io::ReadError& e) {
        EXPECT_EQ(std::string(e.what()), dsc + ": the companion file " + want + " (or lone.dta) is missing");
    }
    // A path that does not exist must also surface as ReadError, so callers need to handle one
    // exception type only.
    EXPECT_THROW(io::read_dataset((dir_ / "absent.txt").string()), io::ReadError);
}

// --- Text ----------------------------------------------------------------------

struct Text {
    const char* name;
    std::string text;
    // Empty means that no unit was given.
    const char* field_unit;  // the argument
    const char* unit;        // the unit read
    // The numbers as they stand in the text. parse_text_spectrum records the unit but does not
    // convert, so 340 in mT stays 340 here.
    std::vector<double> field, intensity;
};
void PrintTo(const Text& c, std::ostream* os) { *os << c.name; }
// A given unit beats the header's, the header's beats the default, and the default is G.
// ArgumentWins shows the first: the header says mT, yet 3400 is kept as G. The byte order mark is
// a separate literal because a hex escape takes in as many hex digits as follow, and the f of
// "field" is one.
const Text kTexts[] = {
    {"Whitespace", "3400 1\n3401\t-2\n", "", "G", {3400, 3401}, {1, -2}},
    {"CsvHeaderGauss", "field_G,intensity\n3400,1.5\n3401,2\n", "", "G", {3400, 3401}, {1.5, 2}},
    {"HeaderMilliTesla", "# comment\nB_mT intensity\n340 1 # trailing comment\n", "", "mT", {340}, {1}},
    {"BracketUnit", "\"Field [mT]\",\"Signal\"\r\n340,1\r\n", "", "mT", {340}, {1}},
    {"SlashTesla", "B/T\tI\n0.34\t1\n", "", "T", {0.34}, {1}},
    // A unit after a blank must not be lost to the column split.
    {"TabsKeepNamesWhole", "Field [mT]\tSignal [a.u.]\n340 \t 1\n", "", "mT", {340}, {1}},
    {"BlankBeforeUnit", "B (mT) Signal\n340 1\n", "", "mT", {340}, {1}},
    {"ArgumentWins", "B_mT,I\n3400,1\n", "G", "G", {3400}, {1}},
    {"ArgumentWithoutHeader", "0.34 1\n", "T", "T", {0.34}, {1}},
    {"ByteOrderMark", "\xEF\xBB\xBF" "field,int\n3400,1\n", "", "G", {3400}, {1}},
    // With ';' as separator a comma is a decimal comma.
    {"SemicolonDecimalComma", "3400,5;1,25\n3401;-2\n", "", "G", {3400.5, 3401}, {1.25, -2}},
    {"TrailingSeparator", "3400,1,\n", "", "G", {3400}, {1}},
    {"EmptyHeaderColumn", "field,,I\n3400,1\n", "", "G", {3400}, {1}},
    {"NameNotUnit", "magnetic_field intensity\n3400 1\n", "", "G", {3400}, {1}},
};
class ReadersText : public ::testing::TestWithParam<Text> {};
TEST_P(ReadersText, ReadsColumnsAndUnit) {
    const Text& c = GetParam();
    const io::Dataset d = io::parse_text_spectrum(c.text, c.field_unit, "t.txt");
    EXPECT_EQ(d.format, "text");
    EXPECT_EQ(d.x.unit, c.unit);
    EXPECT_EQ(d.x.values, c.field);
    EXPECT_EQ(d.real, c.intensity);
}
INSTANTIATE_TEST_SUITE_P(Cases, ReadersText, ::testing::ValuesIn(kTexts),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// read_spectrum goes further than parse_text_spectrum: it converts the field to gauss (340.2 mT is
// 3402 G) and sorts it ascending. The intensities must move with their fields, so 3, 2, 1 in the
// file become 1, 2, 3.
TEST_F(ReadersFiles, ReadSpectrumFromTextInMilliTesla) {
    const std::string path = write("s.csv", "B_mT,I\n340.2,3\n340.1,2\n340.0,1\n");
    const io::Spectrum s = io::read_spectrum(path, {});
    EXPECT_EQ(s.field, (std::vector<double>{3400, 3401, 3402}));  // descending in the file
    EXPECT_EQ(s.intensity, (std::vector<double>{1, 2, 3}));
    EXPECT_TRUE(std::isnan(s.frequency_mhz));
    EXPECT_EQ(s.description, path + " (text), real part");
}

// --- select_spectrum -------------------------------------------------------------

// A transient data set as it often comes: time along x (0..400 ns, 5 points),
// field along y (350, 340, 330 mT, descending). real = 10 * iy + ix, imag = -real.
io::Dataset transient() {
    io::Dataset d;
    d.x = {"Time", "ns", {0, 100, 200, 300, 400}};
    d.y = {"Field", "mT", {350, 340, 330}};
    // x is the inner loop, so the value at (ix, iy) has index 5 * iy + ix, the layout the readers
    // produce. The tens digit then names the field row and the units digit the time: 12 is the
    // value at 340 mT and 200 ns.
    for (int iy = 0; iy < 3; ++iy)
        for (int ix = 0; ix < 5; ++ix) {
            d.real.push_back(10 * iy + ix);
            d.imag.push_back(-(10 * iy + ix));
        }
    d.frequency_mhz = 9700;
    d.format = "BES3T";
    d.source = "t.DSC";
    return d;
}

struct Select {
    const char* name;
    // The initialisers in the table give the slice position, the range to average and the part, in
    // that order. The field unit after them is left empty.
    io::SpectrumSelection sel;
    std::vector<double> intensity;  // at 3300, 3400, 3500 G
};
void PrintTo(const Select& c, std::ostream* os) { *os << c.name; }
// 0.26us is 260 ns, nearest to 300 ns, so column 3 is taken; 90 without a unit is in the axis's ns
// and goes to column 1. Averaging 100ns:200ns takes columns 1 and 2, (21 + 22) / 2 = 21.5, and the
// reversed range takes columns 1 to 3. Rows come out in reverse because the field axis descends.
const Select kSelects[] = {
    {"AtExact", {"200ns", "", ""}, {22, 12, 2}},
    {"AtNearestInMicroseconds", {"0.26us", "", ""}, {23, 13, 3}},
    {"AtWithoutUnit", {"90", "", ""}, {21, 11, 1}},
    {"AverageEndsIncluded", {"", "100ns:200ns", ""}, {21.5, 11.5, 1.5}},
    {"AverageReversedInMicroseconds", {"", "0.3us:0.1 us", ""}, {22, 12, 2}},
    {"ImaginaryPart", {"0s", "", "imag"}, {-20, -10, 0}},
};
class ReadersSelect : public ::testing::TestWithParam<Select> {};
TEST_P(ReadersSelect, TakesSlicesOfTheOtherAxis) {
    const Select& c = GetParam();
    const io::Spectrum s = io::select_spectrum(transient(), c.sel);
    // 330, 340 and 350 mT in gauss, ascending, although the field is the y axis and runs down in
    // the data set.
    EXPECT_EQ(s.field, (std::vector<double>{3300, 3400, 3500}));
    EXPECT_EQ(s.intensity, c.intensity);
    EXPECT_EQ(s.frequency_mhz, 9700.0);
}
INSTANTIATE_TEST_SUITE_P(Cases, ReadersSelect, ::testing::ValuesIn(kSelects),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Readers, SelectDescribesTheChoice) {
    // The description reports the position used as well as the one asked for, so a shift from 260
    // to 300 ns does not go unnoticed.
    EXPECT_EQ(io::select_spectrum(transient(), {"260ns", "", ""}).description,
              "t.DSC (BES3T), real part, slice at Time = 300 ns (nearest to 260ns)");
    EXPECT_EQ(io::select_spectrum(transient(), {"", "0:0.1us", ""}).description,
              "t.DSC (BES3T), real part, mean of 2 slices with Time from 0 ns to 100 ns");
}

// The field axis's unit: a BES3T x axis without XUNI is gauss, and a given
// field unit overrides whatever the file says, on whichever axis is the field.
TEST(Readers, SelectTakesTheFieldUnit) {
    struct Case {
        const char* name;
        io::Dataset data;
        const char* field_unit;
        std::vector<double> field;
        const char* remark;  // the end of the description
        bool noted;          // a note for standard error
    };
    // An empty replacement removes the XUNI line, so the x axis has no unit at all.
    const io::Dataset no_unit = io::parse_bes3t(with_line("XUNI", ""), kThreeDoublesBig, "", "", "s.DSC");
    const io::Dataset gauss = io::parse_bes3t(kDescriptor, kThreeDoublesBig, "", "", "s.DSC");
    // A given unit relabels the file's numbers and does not convert between units: 3400 marked 'G'
    // but read as mT becomes 34000 G. For transient(), 330 to 350 mT read as G stay 330 to 350.
    const Case cases[] = {
        {"NoUnitIsGauss", no_unit, "", {3400, 3410, 3420}, "real part, field axis without a unit taken as gauss", true},
        {"GivenUnitOnNoUnit", no_unit, "mT", {34000, 34100, 34200}, "real part, field in mT as given (the file names none)",
         false},
        {"GivenUnitOverridesTheFile", gauss, "mT", {34000, 34100, 34200},
         "real part, field in mT as given (the file says 'G')", false},
        {"SameUnitSaysNothing", gauss, "G", {3400, 3410, 3420}, "real part", false},
        {"GivenUnitOnTheFieldAxisY", transient(), "G", {330, 340, 350}, "field in G as given (the file says 'mT')",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        io::SpectrumSelection sel;
        sel.field_unit = c.field_unit;
        // 2-D data are refused without a slice or a range, so the transient case needs a choice;
        // the position does not matter to the field axis.
        if (!c.data.y.values.empty())
            sel.at = "0ns";
        const io::Spectrum s = io::select_spectrum(c.data, sel);
        EXPECT_EQ(s.field, c.field);
        const std::string d = s.description;
        // Compares the end of the description, where the remark on the unit stands. For
        // SameUnitSaysNothing the end is "real part" itself, which proves that no remark follows.
        EXPECT_EQ(d.substr(d.size() - std::string(c.remark).size()), c.remark) << d;
        // A note appears only when the reader had to assume the unit. A unit given by the caller
        // is a decision, so it goes into the description without a note.
        EXPECT_EQ(!s.note.empty(), c.noted) << s.note;
    }
    // The given unit is checked even though the file has a usable one: it overrides the file, so a
    // wrong one must not be dropped silently.
    io::SpectrumSelection kelvin;
    kelvin.field_unit = "K";
    EXPECT_THROW(io::select_spectrum(gauss, kelvin), io::ReadError);
}

// Field along x in tesla, power along y in mW: at converts watts.
TEST(Readers, SelectFieldOnXWithPowerAxis) {
    io::Dataset d;
    d.x = {"Field", "T", {0.375, 0.5}};
    d.y = {"Power", "mW", {1, 2}};
    d.real = {1, 2, 3, 4};
    d.frequency_mhz = std::nan("");
    d.source = "p.DSC";
    // 0.002 W is 2 mW, the second slice, whose values are 3 and 4. Here the field is x, so a slice
    // is a contiguous row, unlike in transient().
    const io::Spectrum s = io::select_spectrum(d, {"0.002W", "", ""});
    EXPECT_EQ(s.field, (std::vector<double>{3750, 5000}));
    EXPECT_EQ(s.intensity, (std::vector<double>{3, 4}));
}

// A time axis in microseconds as BES3T files spell it in Latin-1 (0xB5 's'):
// nanoseconds and the UTF-8 spelling convert to it.
TEST(Readers, SelectConvertsToLatin1Microseconds) {
    io::Dataset d;
    d.x = {"Field", "G", {3400, 3401}};
    d.y = {"Time", "\xB5s", {0, 1, 2}};
    d.real = {1, 2, 3, 4, 5, 6};
    d.source = "u.DSC";
    // 1000 ns is 1 microsecond, the second slice; the next line asks for 2 in the UTF-8 spelling
    // and gets the third.
    EXPECT_EQ(io::select_spectrum(d, {"1000ns", "", ""}).intensity, (std::vector<double>{3, 4}));
    EXPECT_EQ(io::select_spectrum(d, {"2\xC2\xB5s", "", ""}).intensity, (std::vector<double>{5, 6}));
}

// --- Malformed input: one message each -----------------------------------------------

enum class Kind { bes3t, esp, text, select };
struct Malformed {
    const char* name;
    Kind kind;
    std::string text;  // descriptor, .par or text
    std::string data;  // .DTA or .spc bytes
    std::string table;  // .XGF bytes, or the field unit for text
    io::SpectrumSelection sel;  // for Kind::select, on transient()
    // The full text of the exception, including the source name in front, not a fragment of it.
    const char* message;
};
void PrintTo(const Malformed& c, std::ostream* os) { *os << c.name; }
// A quiet NaN as a big-endian double. NonFiniteData puts it in place of bytes 8 to 15, which makes
// it value 2, as messages count from 1.
const std::string kNaN = bytes({0x7f, 0xf8, 0, 0, 0, 0, 0, 0});
// Where an input has several faults, the message pins the order of the checks:
// EspSlicesDoNotDivide has no data, yet the error is about ANZ 5 and SSY 2. In SizeOverflow both
// counts are 2^53, so their product, 2^106, would wrap to 0 in 64 bits and pass for a small size.
// The escape character in the control character case must come out as '?', so that a message
// cannot send commands to a terminal.
const Malformed kMalformed[] = {
    {"MissingKind", Kind::bes3t, with_line("IKKF", ""), kThreeDoublesBig, "", {},
     "m.DSC: IKKF: missing from the descriptor"},
    {"TwoComponents", Kind::bes3t, with_line("IKKF", "IKKF REAL,REAL"), kThreeDoublesBig, "", {},
     "m.DSC: IKKF: 'REAL,REAL' is not read (expected REAL or CPLX, one component)"},
    {"UnknownFormat", Kind::bes3t, with_line("IRFMT", "IRFMT Q"), kThreeDoublesBig, "", {},
     "m.DSC: IRFMT: unknown number format 'Q' (expected C, S, I, F or D)"},
    {"MixedComplexFormats", Kind::bes3t, with_line("IKKF", "IKKF CPLX\nIIFMT F"), kThreeDoublesBig, "", {},
     "m.DSC: IIFMT: differs from IRFMT; mixed formats are not read"},
    {"UnknownByteOrder", Kind::bes3t, with_line("BSEQ", "BSEQ MID"), kThreeDoublesBig, "", {},
     "m.DSC: BSEQ: unknown byte order 'MID' (expected BIG or LIT)"},
    {"ThreeAxes", Kind::bes3t, with_line("ZTYP", "ZTYP IDX"), kThreeDoublesBig, "", {},
     "m.DSC: ZTYP: 'IDX': data with a third axis are not read"},
    {"SlicesWithoutSecondAxis", Kind::bes3t, kDescriptor + "YPTS 4\n", kThreeDoublesBig, "", {},
     "m.DSC: YPTS: '4' points, but YTYP does not give a second axis"},
    {"CountNotANumber", Kind::bes3t, with_line("XPTS", "XPTS abc"), kThreeDoublesBig, "", {},
     "m.DSC: XPTS: 'abc' is not a point count of 1 or more"},
    {"CountZero", Kind::bes3t, with_line("XPTS", "XPTS 0"), "", "", {},
     "m.DSC: XPTS: '0' is not a point count of 1 or more"},
    {"CountFractional", Kind::bes3t, with_line("XPTS", "XPTS 2.5"), kThreeDoublesBig, "", {},
     "m.DSC: XPTS: '2.5' is not a point count of 1 or more"},
    {"CountAboveData", Kind::bes3t, with_line("XPTS", "XPTS 4"), kThreeDoublesBig, "", {},
     "m.DSC: XPTS: 4 points of 8-byte values need 32 bytes, but the .DTA data hold 24"},
    {"TruncatedData", Kind::bes3t, kDescriptor, kThreeDoublesBig.substr(0, 23), "", {},
     "m.DSC: XPTS: 3 points of 8-byte values need 24 bytes, but the .DTA data hold 23"},
    // Sizes whose product overflows must be refused before anything is allocated.
    {"SizeOverflow", Kind::bes3t,
     with_line("YTYP", "YTYP IDX\nYPTS 9007199254740992\nYMIN 0\nYWID 1",
               with_line("XPTS", "XPTS 9007199254740992")),
     kThreeDoublesBig, "", {},
     "m.DSC: XPTS, YPTS: 9007199254740992 x 9007199254740992 points of 8-byte values need more than 2^64 bytes, "
     "but the .DTA data hold 24"},
    {"NonFiniteData", Kind::bes3t, kDescriptor, kThreeDoublesBig.substr(0, 8) + kNaN + kThreeDoublesBig.substr(16),
     "", {}, "m.DSC: the .DTA data: value 2 is not finite, read as big-endian (BSEQ); a wrong byte order gives such values"},
    // 100.00000000000003 written big-endian, read as little-endian: an infinity.
    {"WrongByteOrder", Kind::bes3t, with_line("BSEQ", "BSEQ LIT", with_line("XPTS", "XPTS 1")),
     bytes({0x40, 0x59, 0, 0, 0, 0, 0xf0, 0x7f}), "", {},
     "m.DSC: the .DTA data: value 1 is not finite, read as little-endian (BSEQ); a wrong byte order gives such values"},
    // Which of two counts holds is anybody's guess.
    {"KeyGivenTwice", Kind::bes3t, kDescriptor + "XPTS\t4\n", kThreeDoublesBig, "", {},
     "m.DSC: XPTS: given twice in the descriptor, so which holds is unclear; give it once"},
    {"NonFiniteStart", Kind::bes3t, with_line("XMIN", "XMIN nan"), kThreeDoublesBig, "", {},
     "m.DSC: XMIN: 'nan' is not a finite number"},
    {"AxisOverflow", Kind::bes3t, with_line("XWID", "XWID 1e308", with_line("XMIN", "XMIN 1e308")),
     kThreeDoublesBig, "", {}, "m.DSC: XWID: the axis values overflow (start 1e+308, width 1e+308)"},
    {"UnknownAxisType", Kind::bes3t, with_line("XTYP", "XTYP NTUP"), kThreeDoublesBig, "", {},
     "m.DSC: XTYP: unknown axis type 'NTUP' (expected IDX or IGD)"},
    {"MissingTable", Kind::bes3t, with_line("XTYP", "XTYP IGD"), kThreeDoublesBig, "", {},
     "m.DSC: XTYP: IGD axis, but the .XGF file is missing or empty"},
    {"ShortTable", Kind::bes3t, with_line("XTYP", "XTYP IGD"), kThreeDoublesBig, kThreeDoublesBig.substr(0, 16),
     {}, "m.DSC: the .XGF data hold 16 bytes, but 3 values of 8 bytes need 24"},
    {"BadFrequency", Kind::bes3t, with_line("MWFQ", "MWFQ 9.5 GHz"), kThreeDoublesBig, "", {},
     "m.DSC: MWFQ: '9.5 GHz' is not a finite number"},
    {"ControlCharactersShownSafely", Kind::bes3t, with_line("IRFMT", "IRFMT \x1b[2J"), kThreeDoublesBig, "", {},
     "m.DSC: IRFMT: unknown number format '?[2J' (expected C, S, I, F or D)"},

    {"EspNoFieldAxis", Kind::esp, "ANZ 1\nGST 3400\n", bytes({0, 0, 0, 1}), "", {},
     "m.par: no field axis: needs GST and GSI, or HCF and HSW"},
    {"EspCountAboveData", Kind::esp, "ANZ 4\nGST 0\nGSI 1\n", bytes({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}), "", {},
     "m.par: ANZ: 4 points of 4 bytes need 16 bytes, but the .spc data hold 12"},
    {"EspOddSize", Kind::esp, "GST 0\nGSI 1\n", bytes({0, 0, 0, 1, 0, 0}), "", {},
     "m.par: the .spc data hold 6 bytes, not a whole number of 4-byte values"},
    {"EspEmptyData", Kind::esp, "GST 0\nGSI 1\n", "", "", {},
     "m.par: the .spc data are empty"},
    {"EspSlicesDoNotDivide", Kind::esp, "ANZ 5\nSSY 2\nGST 0\nGSI 1\n", "", "", {},
     "m.par: ANZ: 5 points do not divide into SSY 2 slices"},
    // A total that is not the points per sweep times the slices: the shape is not what the keys say.
    {"EspCountsDisagree", Kind::esp, "ANZ 4\nRES 2\nGST 0\nGSI 1\n", std::string(16, '\0'), "", {},
     "m.par: ANZ: 4 points in all, but RES 2 per sweep x SSY 1"},
    {"EspSlicesDoNotDivideData", Kind::esp, "SSY 2\nGST 0\nGSI 1\n", std::string(12, '\0'), "", {},
     "m.par: SSY: 3 values in the .spc data do not divide into 2 slices"},
    {"EspBadFrequency", Kind::esp, "GST 0\nGSI 1\nMF x\n", bytes({0, 0, 0, 1}), "", {},
     "m.par: MF: 'x' is not a finite number"},
    {"WinEprNonFinite", Kind::esp, "DOS\nGST 0\nGSI 1\n", bytes({0, 0, 0x80, 0x7f}), "", {},
     "m.par: the .spc data: value 1 is not finite, read as little-endian; a wrong byte order gives such values"},

    {"TextEmpty", Kind::text, "# only a comment\n\n", "", "", {},
     "m.txt: no data: expected lines of field and intensity"},
    {"TextThreeColumns", Kind::text, "3400 1\n3401 2 3\n", "", "", {},
     "m.txt: line 2: 3 columns, but a spectrum has two (field, intensity)"},
    {"TextNotANumber", Kind::text, "3400 abc\n", "", "", {}, "m.txt: line 1: 'abc' is not a finite number"},
    {"TextInfinity", Kind::text, "3400 1\ninf 2\n", "", "", {}, "m.txt: line 2: 'inf' is not a finite number"},
    // A mistyped first row must not pass for a header.
    {"TextMistypedFirstRow", Kind::text, "34O0 1\n3401 2\n", "", "", {},
     "m.txt: line 1: '34O0' is not a finite number"},
    {"TextOnlySeparators", Kind::text, "3400;1\n;;\n", "", "", {},
     "m.txt: line 2: 0 columns, but a spectrum has two (field, intensity)"},
    {"TextHeaderAfterData", Kind::text, "3400 1\nfield intensity\n", "", "", {},
     "m.txt: line 2: 'field' is not a finite number"},
    {"TextHeaderTimeUnit", Kind::text, "time [ns],signal\n1,2\n", "", "", {},
     "m.txt: line 1: the header gives the field unit as 'ns', not G, mT or T"},
    {"TextBadUnitArgument", Kind::text, "3400 1\n", "", "K", {}, "m.txt: field unit: 'K' is not G, mT or T"},

    {"SelectNeedsChoice", Kind::select, "", "", "", {},
     "t.DSC: 2-D data with Time from 0 ns to 400 ns (5 slices): choose a slice with --at or a range with --average"},
    {"SelectBoth", Kind::select, "", "", "", {"100ns", "0:1us", ""}, "t.DSC: give either --at or --average, not both"},
    {"SelectOutside", Kind::select, "", "", "", {"1us", "", ""},
     "t.DSC: --at: '1us' lies outside the Time from 0 ns to 400 ns (5 slices)"},
    {"SelectEmptyRange", Kind::select, "", "", "", {"", "110ns:190ns", ""},
     "t.DSC: --average: no slice lies in '110ns:190ns'; the data have Time from 0 ns to 400 ns (5 slices)"},
    {"SelectNotARange", Kind::select, "", "", "", {"", "100ns", ""},
     "t.DSC: --average: '100ns' is not a range; write it as start:end, e.g. 500ns:1500ns"},
    {"SelectWrongUnit", Kind::select, "", "", "", {"3mT", "", ""},
     "t.DSC: --at: '3mT': unit 'mT' does not convert to the axis unit 'ns'"},
    {"SelectNotANumber", Kind::select, "", "", "", {"late", "", ""},
     "t.DSC: --at: 'late' is not a number with an optional unit"},
    {"SelectUnknownPart", Kind::select, "", "", "", {"0", "", "abs"}, "t.DSC: --part: 'abs' is not real or imag"},
};
class ReadersMalformed : public ::testing::TestWithParam<Malformed> {};
TEST_P(ReadersMalformed, GivesOneMessage) {
    const Malformed& c = GetParam();
    try {
        switch (c.kind) {
        // The y table is empty, so tabulated axes are tested here on x alone.
        case Kind::bes3t: io::parse_bes3t(c.text, c.data, c.table, "", "m.DSC"); break;
        case Kind::esp: io::parse_esp(c.text, c.data, "m.par"); break;
        // For text the table field carries the field unit; empty means none was given.
        case Kind::text: io::parse_text_spectrum(c.text, c.table, "m.txt"); break;
        case Kind::select: io::select_spectrum(transient(), c.sel); break;
        }
        // Reached when the input was accepted. An exception of another type is not caught below,
        // and GoogleTest reports it as a failure of the test.
        FAIL() << "no error";
    } catch (const io::ReadError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, ReadersMalformed, ::testing::ValuesIn(kMalformed),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Texts are capped before they are parsed: their entries and rows cost
// several times their bytes in memory.
TEST(Readers, OversizedTextsAreRefused) {
    // The shift binds tighter than the or, so this is (4 << 20) | 1 = 4194305, one byte above the
    // limit of 4 MiB. The text is blank lines alone, so the size is what gets it refused for the
    // .par reader, as the message below confirms.
    const std::string descriptor(std::size_t{4} << 20 | 1, '\n');
    EXPECT_THROW(io::parse_bes3t(descriptor, "", "", "", "m.DSC"), io::ReadError);
    try {
        io::parse_esp(descriptor, "", "m.par");
        FAIL() << "no error";
    } catch (const io::ReadError& e) {
        EXPECT_EQ(std::string(e.what()), "m.par: the .par text is 4194305 bytes; more than 4 MiB is not read");
    }
}

// Errors of select_spectrum that need a data set other than transient().
TEST(Readers, SelectRefusesWhatItCannotTake) {
    // Not const, because its unit is changed further down.
    io::Dataset one_d = io::parse_bes3t(kDescriptor, kThreeDoublesBig, "", "", "s.DSC");
    // Returns "no error" when nothing is thrown, so a missing exception shows up as a plain
    // difference of strings in EXPECT_EQ.
    auto message = [](const io::Dataset& d, const io::SpectrumSelection& sel) {
        try {
            io::select_spectrum(d, sel);
        } catch (const io::ReadError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message(one_d, {"1ns", "", ""}), "s.DSC: --at: the data have one field axis only and no slices to choose");
    EXPECT_EQ(message(one_d, {"", "", "imag"}), "s.DSC: --part: imag, but the data are real");
    // Must come after the two checks above: they need a valid field axis to get as far as their
    // own errors.
    one_d.x.unit = "ns";
    EXPECT_EQ(message(one_d, {}), "s.DSC: no field axis: x is in 'ns'; a field axis is in G, mT or T");
    io::Dataset d = transient();
    d.y.unit = "K";
    // The slice position is valid, so the missing field axis is the one thing left to refuse; the
    // message names the units of both axes.
    EXPECT_EQ(message(d, {"0", "", ""}), "t.DSC: no field axis: x is in 'ns', y in 'K'; a field axis is in G, mT or T");
}

}  // namespace

// The table writers every command shares: JSON that parses with numbers as
// numbers and units in the keys, text in aligned columns, CSV that quotes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "fit_report.h"
#include "inputs.h"
#include "table.h"

namespace {

io::Header SampleHeader() {
    io::Header h;
    h.command = "fields";
    h.add_number("D", 0.1003, "cm^-1", "D_cm-1");
    h.add_numbers("g (x y z)", "2.003 2.003 2.003", {2.003, 2.003, 2.003}, "g");
    h.add("pairs", "1-2,2-3");
    return h;
}

// Words and numbers, a word that needs quoting, a number of extreme size.
io::Table SampleTable() {
    io::Table t;
    t.columns = {"pair", "field_G", "signal"};
    t.rows.push_back({io::cell(std::string("1-2")), io::cell(2802.2541), io::cell(2.0253909)});
    t.rows.push_back({io::cell(std::string("say \"half\", field")), io::cell(-0.5), io::cell(1e-300)});
    t.rows.push_back({io::cell(std::string("2-3")), io::cell(3883.3129), io::cell(12L)});
    return t;
}

std::string Write(const io::Table& t, io::Format f, const io::Header& h = SampleHeader()) {
    std::ostringstream out;
    io::write_table(out, t, f, h);
    return out.str();
}

// Lines that are not '#' comments.
std::vector<std::string> BodyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

TEST(Writers, JsonParsesWithNumbersUnquotedAndUnitsInKeys) {
    const std::string text = Write(SampleTable(), io::Format::json);
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(text)) << text;
    const auto& head = j.at("tripletsim");
    EXPECT_EQ(head.at("command"), "fields");
    EXPECT_TRUE(head.at("version").is_string());
    const auto& inputs = head.at("inputs");
    ASSERT_TRUE(inputs.at("D_cm-1").is_number()) << text;
    EXPECT_EQ(inputs.at("D_cm-1").get<double>(), 0.1003);
    ASSERT_TRUE(inputs.at("g").is_array());
    ASSERT_EQ(inputs.at("g").size(), 3u);
    for (const auto& g : inputs.at("g")) {
        ASSERT_TRUE(g.is_number());
        EXPECT_EQ(g.get<double>(), 2.003);
    }
    EXPECT_EQ(inputs.at("pairs"), "1-2,2-3");

    const auto& rows = j.at("rows");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("pair"), "1-2");
    ASSERT_TRUE(rows[0].at("field_G").is_number());
    EXPECT_EQ(rows[0].at("field_G").get<double>(), 2802.2541);
    EXPECT_EQ(rows[1].at("pair"), "say \"half\", field");
    EXPECT_EQ(rows[1].at("signal").get<double>(), 1e-300);
    EXPECT_TRUE(rows[2].at("signal").is_number_integer());
    EXPECT_EQ(rows[2].at("signal").get<long>(), 12);
}

// A number that is not finite has no JSON spelling; it must still parse.
// A non-finite number cell was written as the bare word nan or inf, which no
// JSON reader accepts: it is null, as in the header inputs.
TEST(Writers, JsonOfNonFiniteNumbersParses) {
    io::Table t;
    t.columns = {"field_G", "signal"};
    t.rows.push_back({io::cell(std::numeric_limits<double>::quiet_NaN()),
                      io::cell(std::numeric_limits<double>::infinity())});
    const std::string text = Write(t, io::Format::json);
    ASSERT_TRUE(nlohmann::json::accept(text)) << text;
    const auto j = nlohmann::json::parse(text);
    EXPECT_TRUE(j.at("rows")[0].at("field_G").is_null());
    EXPECT_TRUE(j.at("rows")[0].at("signal").is_null());
}

// Text that is not UTF-8 (a file name or a title from another system)
// passed into JSON unescaped, and strict readers refused the document. Each
// bad byte is now U+FFFD, in the header, in a word cell and in a column, and
// in the fit report.
TEST(Writers, JsonOfTextThatIsNotUtf8Parses) {
    const std::string latin1 = "Probe \xE4 \xFF\xFE \"q\" \x01";  // Latin-1 umlaut, stray bytes, a quote, a control
    io::Header h = SampleHeader();
    h.add("data", latin1 + ".DSC");
    io::Table t{{"title", "field_G"}, {}};
    t.rows.push_back({io::cell(latin1), io::cell(3400.0)});
    std::ostringstream column;
    io::write_column(column, latin1, {1.0, 2.0}, io::Format::json, h);
    std::ostringstream report;
    engine::FitResult r;
    r.names = {latin1};
    r.units = {"G"};
    r.start = r.values = r.uncertainties = {1.0};
    r.ci95 = r.bounds = {{0.0, 2.0}};
    r.at_bound = {false};
    r.correlation = {{1.0}};
    r.status_detail = latin1;
    io::write_fit_report(report, r, io::Format::json, h);
    for (const std::string& text : {Write(t, io::Format::json, h), column.str(), report.str()}) {
        nlohmann::json j;
        ASSERT_NO_THROW(j = nlohmann::json::parse(text)) << text;
        const std::string data = j.at("tripletsim").at("inputs").at("data");
        EXPECT_EQ(data, "Probe \uFFFD \uFFFD\uFFFD \"q\" \x01.DSC");
    }
}

// Words left-aligned, numbers right-aligned, two spaces between columns:
// every line of the body is equally long and each number ends where its
// column ends.
TEST(Writers, TextColumnsAreAligned) {
    io::Table t;
    t.columns = {"pair", "field_G", "signal"};
    t.rows.push_back({io::cell(std::string("1-2")), io::cell(2802.2541), io::cell(2.0253909)});
    t.rows.push_back({io::cell(std::string("half-field")), io::cell(-0.5), io::cell(12L)});
    const std::string text = Write(t, io::Format::text);
    EXPECT_EQ(text.rfind("# tripletsim ", 0), 0u) << text;
    EXPECT_NE(text.find("# D = 0.1003 cm^-1\n"), std::string::npos) << text;
    const std::vector<std::string> lines = BodyLines(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(lines[0].rfind("pair ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("1-2 ", 0), 0u);  // words start at the column's left edge
    EXPECT_EQ(lines[2].rfind("half-field  ", 0), 0u);
    const std::size_t field_end = lines[0].find("field_G") + std::string("field_G").size();
    EXPECT_EQ(lines[1].find("2802.2541") + 9, field_end) << text;
    EXPECT_EQ(lines[2].find("-0.5") + 4, field_end) << text;
    for (const std::string& line : lines)
        EXPECT_EQ(line.size(), lines[0].size()) << text;
}

TEST(Writers, CsvQuotesWordsWithCommasAndQuotes) {
    const std::vector<std::string> lines = BodyLines(Write(SampleTable(), io::Format::csv));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "pair,field_G,signal");
    EXPECT_EQ(lines[1], "1-2,2802.2541,2.0253909");
    EXPECT_EQ(lines[2], "\"say \"\"half\"\", field\",-0.5,1e-300");
}

}  // namespace

// The option tables name the words a choice takes ("gaussian|lorentzian|voigt"),
// and the help and the completion show them: each must be a word its reader
// takes (the completion once lacked voigt and harmonic 2).
struct WordTable {
    const char* name;
    const std::vector<io::Option>& (*options)();
    void (*read)(const io::Values&);
};
const WordTable kWordTables[] = {
    {"Powder", io::powder_options, [](const io::Values& v) { io::read_powder(v); }},
    {"Fields", io::fields_options, [](const io::Values& v) { io::read_fields(v); }},
    {"Rotation", io::rotation_options, [](const io::Values& v) { io::read_rotation(v); }},
};
class OptionWords : public ::testing::TestWithParam<WordTable> {};
TEST_P(OptionWords, EveryWordIsRead) {
    std::size_t choices = 0;
    for (const io::Option& o : GetParam().options()) {
        const std::string type = o.type_name;
        if (type.find('|') == std::string::npos)
            continue;
        ++choices;
        for (std::size_t start = 0; start <= type.size();) {
            const std::size_t bar = std::min(type.find('|', start), type.size());
            const std::string word = type.substr(start, bar - start), option = "--" + std::string(o.name);
            try {
                GetParam().read({{o.name, word}, {"tdm", "z"}});  // polarised light needs its dipole
            } catch (const engine::InputError& e) {  // another option may be wanting (voigt's two widths)
                EXPECT_NE(std::string(e.what()).rfind(option + ":", 0), 0u) << e.what();
            }
            start = bar + 1;
        }
    }
    EXPECT_GE(choices, 3u);
}
INSTANTIATE_TEST_SUITE_P(Tables, OptionWords, ::testing::ValuesIn(kWordTables),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The page's server over HTTP: its spectra equal the command line's CSV
// value by value, bad and oversized requests get a 4xx with a message, many
// clients at once get the answers one alone gets; slow, departed and
// demanding clients are cut off; and the fit's jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "api.h"
#include "jobs.h"
#include "loader.h"
#include "maps.h"
#include "server.h"
#include "support/bits.h"
#include "support/slow_client.h"
#include "triplet_pair_inputs.h"

extern char** environ;

namespace {

using nlohmann::json;

// One server on a free loopback port for the whole suite.
class WebServer : public ::testing::Environment {
public:
    static inline web::Server* server = nullptr;
    static inline int port = 0;
    static inline engine::Exports lib{};

    void SetUp() override {
        lib = loader::load(loader::triplet | loader::tesmaro | loader::vantrel, loader::default_dirs());
        server = new web::Server(lib);
        port = server->bind("127.0.0.1", 0);
        thread_ = std::thread([] { server->run(); });
        httplib::Client c("127.0.0.1", port);
        for (int i = 0; i < 100 && !c.Get("/api/options"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    void TearDown() override {
        server->stop();
        thread_.join();
        delete server;
    }

private:
    std::thread thread_;
};
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WebServer);

httplib::Client client() {
    httplib::Client c("127.0.0.1", WebServer::port);
    c.set_read_timeout(60);
    return c;
}

httplib::Result post(const std::string& path, const std::string& body,
                     const std::string& type = "application/json") {
    return client().Post(path.c_str(), body, type.c_str());
}

// The data rows of a CSV file: every line that is not a comment, after the column names.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    bool names = true;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (names) {
            names = false;
            continue;
        }
        std::vector<std::string> cells;
        std::stringstream cells_in(line);
        for (std::string cell; std::getline(cells_in, cell, ',');)
            cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The same spectrum through JSON and through the command line's options.
struct Same {
    const char* name;
    const char* json;
    const char* args;
};
const Same kSame[] = {
    {"Defaults", R"({"orientations": 300})", "--orientations 300"},
    {"NumbersAndUnits", R"({"D": 0.09, "E": "411MHz", "width": 30, "orientations": 400, "freq": "9.7GHz"})",
     "--D 0.09 --E 411MHz --width 30 --orientations 400 --freq 9.7GHz"},
    // An array is the command line's separate words.
    {"ThreeGValues", R"({"g": [2.0031, 2.0022, 2.0021], "orientations": 300, "points": 501})",
     "--g 2.0031 2.0022 2.0021 --orientations 300 --points 501"},
    {"DerivativeLorentzianParallel",
     R"({"harmonic": 1, "shape": "lorentzian", "mode": "parallel", "orientations": 300, "bmin": 1000, "bmax": "400mT"})",
     "--harmonic 1 --shape lorentzian --mode parallel --orientations 300 --bmin 1000 --bmax 400mT"},
    // Components as objects or as the command line's texts.
    {"Components",
     R"({"orientations": 300, "bmin": 3000, "bmax": 3800, "components": [{"kind": "radical", "g": [2.002, 2.003, 2.006], "width": "8G", "weight": 0.3}, "triplet:D=0.03,E=0.002"]})",
     "--orientations 300 --bmin 3000 --bmax 3800 --add radical:g=2.002,2.003,2.006,width=8G,weight=0.3 "
     "--add triplet:D=0.03,E=0.002"},
};

class WebSame : public ::testing::TestWithParam<Same> {};

TEST_P(WebSame, PowderJsonEqualsCommandLineCsv) {
    const Same& c = GetParam();
    const std::string csv_path = ::testing::TempDir() + "web_same_" + c.name + ".csv";
    const std::string command = std::string("'" TRIPLETSIM_TOOL "' powder ") + c.args + " --picture none -o '" +
                                csv_path + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string file = read_file(csv_path);
    const auto rows = csv_rows(file);

    const auto r = post("/api/powder", c.json);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json answer = json::parse(r->body);
    const auto& field = answer.at("field");
    const auto& spectrum = answer.at("spectrum");
    ASSERT_EQ(field.size(), rows.size());
    ASSERT_EQ(spectrum.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_TRUE(SameBits(field[i].get<double>(), std::strtod(rows[i][0].c_str(), nullptr))) << "field " << i;
        EXPECT_TRUE(SameBits(spectrum[i].get<double>(), std::strtod(rows[i][1].c_str(), nullptr))) << "spectrum " << i;
    }
    // The CSV download is the command line's file, header and all.
    const auto csv = post("/api/powder?format=csv", c.json);
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->status, 200);
    EXPECT_EQ(csv->body, file);
    std::remove(csv_path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, WebSame, ::testing::ValuesIn(kSame),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The canonical markers of /api/powder are /api/fields's resonances along x, y and z.
TEST(Web, MarkersAreTheFieldsAlongTheAxes) {
    const std::string triplet = R"("D": 0.085, "E": 0.011, "g": [2.002, 2.003, 2.004], "bmax": 6000)";
    const auto r = post("/api/powder", "{" + triplet + R"(, "orientations": 100})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json markers = json::parse(r->body).at("markers");
    std::size_t seen = 0;
    for (const char* axis : {"x", "y", "z"}) {
        const auto f = post("/api/fields", "{" + triplet + R"(, "dir": ")" + axis + "\"}");
        ASSERT_TRUE(f);
        ASSERT_EQ(f->status, 200) << f->body;
        const json resonances = json::parse(f->body).at("resonances");
        EXPECT_EQ(resonances.size(), 3u) << axis;
        for (const json& want : resonances) {
            bool found = false;
            for (const json& m : markers)
                found |= m.at("direction") == axis && m.at("pair") == want.at("pair") &&
                         SameBits(m.at("field").get<double>(), want.at("field").get<double>());
            EXPECT_TRUE(found) << axis << " " << want.dump();
            ++seen;
        }
    }
    EXPECT_EQ(markers.size(), seen);
}

// The pair mode's spectrum is the engine's for the same options, to the bit.
TEST(Web, PairSpectrumIsTheEnginesForTheSameOptions) {
    const auto r = post("/api/triplet-pair", R"({"J": 0.4, "frame-b": "0,40,0", "pair-populations": "singlet",
                                                 "orientations": 60, "points": 101})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json answer = json::parse(r->body);
    const engine::TripletPairPowderResult want = engine::triplet_pair_powder(
        WebServer::lib, io::read_triplet_pair_powder({{"J", "0.4"}, {"frame-b", "0,40,0"},
                                                      {"pair-populations", "singlet"}, {"orientations", "60"},
                                                      {"points", "101"}}));
    ASSERT_EQ(answer.at("spectrum").size(), want.spectrum.size());
    for (std::size_t i = 0; i < want.spectrum.size(); ++i)
        EXPECT_TRUE(SameBits(answer.at("spectrum")[i].get<double>(), want.spectrum[i])) << i;
    EXPECT_EQ(answer.at("inputs").at("J_cm-1"), 0.4);
}

// A request the server refuses, and what it says.
struct Refused {
    const char* name;
    const char* method;
    const char* path;
    std::string body;
    const char* type;
    int status;
    const char* message;  // part of the error
};

const std::string kBigJson = "{\"D\": \"" + std::string(std::size_t{1} << 20, '1') + "\"}";
const std::string kDeepJson = std::string(100, '[') + std::string(100, ']');

const Refused kRefused[] = {
    {"Malformed", "POST", "/api/powder", "{\"D\": ", "application/json", 400, "not JSON"},
    {"NotAnObject", "POST", "/api/powder", "[1, 2]", "application/json", 400, "JSON object"},
    {"BadValue", "POST", "/api/powder", R"({"D": "abc"})", "application/json", 400, "--D: 'abc'"},
    {"UnknownOption", "POST", "/api/powder", R"({"Q": 1})", "application/json", 400, "unknown option 'Q'"},
    {"ObjectValue", "POST", "/api/powder", R"({"D": {"a": 1}})", "application/json", 400, "--D:"},
    {"BeyondDouble", "POST", "/api/powder", R"({"D": 1e999})", "application/json", 400, "number overflow"},
    {"TooManyOrientations", "POST", "/api/powder", R"({"orientations": 20001})", "application/json", 400,
     "--orientations: the page's server computes at most 20000"},
    {"TooManyPoints", "POST", "/api/powder", R"({"points": 20002})", "application/json", 400, "--points"},
    {"TooFineResolution", "POST", "/api/powder", R"({"resolution": 0.1})", "application/json", 400, "--resolution"},
    {"BadComponent", "POST", "/api/powder", R"({"components": [{"kind": "radical", "D": 1}]})", "application/json",
     400, "--add radical: a radical has no 'D'"},
    {"ComponentsNotAList", "POST", "/api/powder", R"({"components": 3})", "application/json", 400, "components:"},
    {"Deep", "POST", "/api/powder", kDeepJson, "application/json", 400, "nests deeper"},
    {"NotDeclaredJson", "POST", "/api/powder", R"({"D": 0.1})", "text/plain", 415, "application/json"},
    {"TooLarge", "POST", "/api/powder", kBigJson, "application/json", 413, "at most 1048576"},
    {"PairTooManyOrientations", "POST", "/api/triplet-pair", R"({"orientations": 5001})", "application/json", 400,
     "--orientations: the page's server computes a pair on at most 5000"},
    {"PairDirection", "POST", "/api/triplet-pair", R"({"theta": 30})", "application/json", 400, "--dir:"},
    {"PairBadPopulations", "POST", "/api/triplet-pair", R"({"pair-populations": "x"})", "application/json", 400,
     "--pair-populations: 'x'"},
    {"FieldsBadDirection", "POST", "/api/fields", R"({"dir": "0,0,0"})", "application/json", 400, "--dir"},
    {"UnknownRoute", "GET", "/api/nothing", "", "", 404, "no such page"},
    {"UnknownJob", "GET", "/api/fit/0123abcd", "", "", 404, "no fit job"},
    {"LoadNotBase64", "POST", "/api/load", R"({"name": "x.DSC", "data": "a*b="})", "application/json", 400,
     "not base64"},
    {"LoadNoName", "POST", "/api/load", R"({"data": "aGk="})", "application/json", 400, "'name' is missing"},
    {"LoadBadDescriptor", "POST", "/api/load",
     R"({"name": "x.DSC", "data": "aGk=", "companion": {"name": "x.DTA", "data": "AAAA"}})", "application/json", 400,
     "x.DSC: IKKF: missing from the descriptor"},
    // Was "the .DTA data hold 0" and "IKKF: missing from the descriptor".
    {"LoadDescriptorAlone", "POST", "/api/load", R"({"name": "x.DSC", "data": "aGk="})", "application/json", 400,
     "upload: 'x.DSC' needs its .DTA data too: send both, the second as the companion"},
    {"LoadDataAlone", "POST", "/api/load", R"({"name": "x.spc", "data": "aGk="})", "application/json", 400,
     "upload: 'x.spc' needs its .par parameters too"},
    // A NUL ended the message where it stood: "--D: 'a".
    {"NulInAValue", "POST", "/api/powder", R"({"D": "a\u0000b"})", "application/json", 400,
     "--D: 'a\\u0000b' holds a NUL character"},
    {"NulInAName", "POST", "/api/powder", R"({"D\u0000x": 1})", "application/json", 400,
     "unknown option 'D\\u0000x'"},
    {"FitNoData", "POST", "/api/fit", R"({"vary": ["D"]})", "application/json", 400, "'data' is missing"},
    {"FitUnknownVary", "POST", "/api/fit",
     R"({"data": {"field": [1, 2], "intensity": [0, 1], "frequency_MHz": 9500}, "vary": ["Q"]})",
     "application/json", 400, "--vary: unknown parameter 'Q'"},
    // Well within each option's limit, but minutes of work: refused before it starts.
    {"WorkBeyondTheLimit", "POST", "/api/powder",
     R"({"orientations": 20000, "points": 20001, "shape": "voigt", "width": "0.01,0.01", "D-strain": 0.01,
         "E-strain": 0.01, "mod-amp": 1000, "harmonic": 2})",
     "application/json", 400, "resonances x points in one spectrum"},
    // A form from any site posts without asking the browser first.
    {"FormWithoutItsHeader", "POST", "/api/load",
     "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"s.csv\"\r\n\r\n3300,1\r\n--b--\r\n",
     "multipart/form-data; boundary=b", 415, "X-Tripletsim-Upload: 1"},
    {"SliceUnknownMap", "POST", "/api/slice", R"({"map": "0123abcd", "time": 0})", "application/json", 404,
     "map: no map '0123abcd' here"},
    {"LoadPretriggerOfASpectrum", "POST", "/api/load",
     R"({"name": "s.csv", "data": "MzMwMCwxCjMzMDEsMgo=", "pretrigger": "auto"})", "application/json", 400,
     "pretrigger: 's.csv' is one spectrum"},
    {"FitTooFewPoints", "POST", "/api/fit",
     R"({"data": {"field": [1, 2], "intensity": [0, 1], "frequency_MHz": 9500}, "vary": ["D"], "options": {"D": 0.09}})",
     "application/json", 400, "2 points are left to fit"},
};

class WebRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(WebRefused, AnswersWithStatusAndMessage) {
    const Refused& c = GetParam();
    auto cli = client();
    const httplib::Result r = std::string(c.method) == "GET" ? cli.Get(c.path) : cli.Post(c.path, c.body, c.type);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    const json answer = json::parse(r->body);
    EXPECT_NE(answer.at("error").get<std::string>().find(c.message), std::string::npos) << r->body;
}

INSTANTIATE_TEST_SUITE_P(Cases, WebRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Web, RefusesUploadsBeyondTheLimit) {
    const std::string body(web::Limits{}.upload_bytes + 1, 'A');
    const auto r = post("/api/load", body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
}

// A body declared beyond its route's limit is answered before a byte of it
// is sent, so none is held: the uploads' 32 MiB, the JSON routes' 1 MiB.
TEST(Web, RefusesADeclaredBodyBeyondTheLimitBeforeItComes) {
    const web::Limits limits;
    const struct { const char* path; std::size_t most; } cases[] = {
        {"/api/load", limits.upload_bytes}, {"/api/powder", limits.json_bytes}, {"/api/fit", limits.json_bytes}};
    for (const auto& c : cases) {
        const int sock = connect_from("127.0.0.1", WebServer::port);
        ASSERT_GE(sock, 0);
        ASSERT_TRUE(send_text(sock, std::string("POST ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Content-Type: application/json\r\nContent-Length: " + std::to_string(c.most + 1) + "\r\n\r\n"));
        std::string answer;
        pollfd fd{sock, POLLIN, 0};
        char part[1024];
        for (ssize_t n = 1; answer.find("}\n") == std::string::npos && n > 0 && poll(&fd, 1, 5000) > 0;)
            if ((n = recv(sock, part, sizeof part, 0)) > 0)
                answer.append(part, static_cast<std::size_t>(n));
        close(sock);
        EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << c.path << ": " << answer;
        EXPECT_NE(answer.find("bytes; at most " + std::to_string(c.most) + " here"), std::string::npos) << c.path << ": " << answer;
    }
}

// A text file sent as base64 JSON comes back as its fields and intensities, without a frequency.
TEST(Web, LoadsATextSpectrum) {
    const auto r = client().Post("/api/load", R"({"name": "s.csv", "data": "Ql9tVCxpCjMzMCwxCjMzMSwyCjMzMiwzCg=="})",
                                 "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const auto j = nlohmann::json::parse(r->body);
    EXPECT_EQ(j.at("field"), nlohmann::json::parse("[3300, 3310, 3320]"));
    EXPECT_EQ(j.at("intensity"), nlohmann::json::parse("[1, 2, 3]"));
    EXPECT_TRUE(j.at("frequency_MHz").is_null());
}

TEST(Web, TakesMultipartUploadsWithTheirHeader) {
    const httplib::MultipartFormDataItems parts{{"file", "descriptor", "x.DSC", "text/plain"},
                                                {"companion", std::string("\x00\x01", 2), "x.DTA", "application/octet-stream"}};
    const httplib::Headers header{{"X-Tripletsim-Upload", "1"}};
    const auto r = client().Post("/api/load", header, parts);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);  // the descriptor is read, and found wanting
    EXPECT_NE(r->body.find("x.DSC: "), std::string::npos) << r->body;
    const auto no_file = client().Post("/api/load", header, httplib::MultipartFormDataItems{{"other", "x", "x", "text/plain"}});
    ASSERT_TRUE(no_file);
    EXPECT_EQ(no_file->status, 400);
}

// An upload holds no more points than a fit takes.
TEST(Web, RefusesUploadsOfTooManyPoints) {
    web::Limits limits;
    limits.measured_points = 3;
    web::Maps maps;
    const web::Reply four = web::load_reply({"s.csv", "3300,1\n3301,2\n3302,3\n3303,4\n", "", ""}, limits, maps, "test");
    EXPECT_EQ(four.status, 400);
    EXPECT_NE(four.body.find("holds 4 points; the page's server takes at most 3"), std::string::npos) << four.body;
    EXPECT_EQ(web::load_reply({"s.csv", "3300,1\n3301,2\n3302,3\n", "", ""}, limits, maps, "test").status, 200);
}

// A field x time file as transient spectrometers write it: fields from 3000 G
// in 1 G steps, 40 points a trace with the trigger after 10 (100 ns apart),
// each field on its own baseline with noise, the signal rising after the flash.
struct TransientFile {
    static constexpr int fields = 601, times = 40, trigger = 10;
    std::vector<double> values;  // as written, time fastest
    double at(int i, int k) const { return values[static_cast<std::size_t>(k + times * i)]; }
    std::string text;

    TransientFile() {
        unsigned noise = 12345;
        text = "% Transient EPR\n% Start field        = 3000.00000 G\n% End field          = 3600.00000 G\n"
               "% Field step width   = 1.00000000 G\n% Number of points   = 40\n% Trigger position   = 10\n"
               "% Slice length       = 4.00000000 us\n% MW frequency       = 9.69237000 GHz\n% Temperature = 80 K\n";
        for (int i = 0; i < fields; ++i)
            for (int k = 0; k < times; ++k) {
                noise = noise * 1103515245u + 12345u;
                const double v = 5.0 + 0.01 * i + (k >= trigger ? (k - trigger + 1) * std::sin(i / 50.0) : 0.0) +
                                 0.05 * (static_cast<double>(noise >> 16) / 65536.0 - 0.5);
                values.push_back(v);
                char line[40];
                std::snprintf(line, sizeof line, "%.17g\n", v);
                text += line;
            }
    }
    // The mean of slices k0..k1 at field i, less the field's mean before the trigger.
    double corrected(int i, int k0, int k1) const {
        double before = 0.0, slice = 0.0;
        for (int k = 0; k < trigger; ++k)
            before += at(i, k);
        for (int k = k0; k <= k1; ++k)
            slice += at(i, k);
        return slice / (k1 - k0 + 1) - before / trigger;
    }
};

json reply_json(const web::Reply& r) { return json::parse(r.body); }

// A map comes back as its picture, and its slices at full resolution, corrected by the pre-trigger mean.
TEST(Web, LoadsAMapAndGivesItsSlices) {
    const TransientFile file;
    web::Limits limits;
    web::Maps maps;
    const web::Reply loaded = web::load_reply({"trace.txt", file.text, "", ""}, limits, maps, "a");
    ASSERT_EQ(loaded.status, 200) << loaded.body;
    const json m = reply_json(loaded);
    EXPECT_EQ(m.at("fields"), 601);
    EXPECT_EQ(m.at("times"), 40);
    EXPECT_EQ(m.at("field_range"), json::parse("[3000, 3600]"));
    EXPECT_DOUBLE_EQ(m.at("time_range")[0].get<double>(), -1000.0);
    EXPECT_DOUBLE_EQ(m.at("time_step").get<double>(), 100.0);
    EXPECT_DOUBLE_EQ(m.at("frequency_MHz").get<double>(), 9692.37);
    EXPECT_NE(m.at("pretrigger").get<std::string>().find("mean of 10 slices from -1000 to -100 ns subtracted (auto)"),
              std::string::npos);
    // The picture: 601 fields in 300 blocks, every time, levels of the largest magnitude.
    const json& shown = m.at("display");
    ASSERT_EQ(shown.at("field").size(), 300u);
    ASSERT_EQ(shown.at("time").size(), 40u);
    ASSERT_EQ(shown.at("levels").size(), 300u * 40u);
    int largest_level = 0;
    for (const json& l : shown.at("levels"))
        largest_level = std::max(largest_level, std::abs(l.get<int>()));
    EXPECT_EQ(largest_level, shown.at("full_scale").get<int>());
    const std::string id = m.at("map");

    struct Slice {
        double time, window;
        int k0, k1;  // the slices it takes
    };
    for (const Slice& c : {Slice{1500, 0, 25, 25}, Slice{1530, 0, 25, 25}, Slice{1500, 300, 24, 26},
                           Slice{-1000, 0, 0, 0}, Slice{2900, 1000, 34, 39}}) {
        const web::Reply r = web::slice_reply(maps, "a", json{{"map", id}, {"time", c.time}, {"window", c.window}}.dump());
        ASSERT_EQ(r.status, 200) << r.body;
        const json s = reply_json(r);
        EXPECT_EQ(s.at("slices"), c.k1 - c.k0 + 1) << c.time;
        EXPECT_DOUBLE_EQ(s.at("from_ns").get<double>(), -1000.0 + 100.0 * c.k0);
        EXPECT_DOUBLE_EQ(s.at("to_ns").get<double>(), -1000.0 + 100.0 * c.k1);
        ASSERT_EQ(s.at("field").size(), 601u);
        for (int i = 0; i < TransientFile::fields; i += 50) {
            EXPECT_DOUBLE_EQ(s.at("field")[i].get<double>(), 3000.0 + i);
            EXPECT_NEAR(s.at("intensity")[i].get<double>(), file.corrected(i, c.k0, c.k1), 1e-12) << c.time << " " << i;
        }
    }
    // Times as texts with their unit; pre-trigger as asked.
    const json text_time = reply_json(web::slice_reply(maps, "a", json{{"map", id}, {"time", "1.5us"}}.dump()));
    EXPECT_EQ(text_time.at("slices"), 1);
    EXPECT_DOUBLE_EQ(text_time.at("time_ns").get<double>(), 1500.0);
    web::Upload raw{"trace.txt", file.text, "", ""};
    raw.pretrigger = "none";
    const json uncorrected = reply_json(web::load_reply(raw, limits, maps, "a"));
    EXPECT_EQ(uncorrected.at("pretrigger"), "none");
    const json s = reply_json(web::slice_reply(maps, "a", json{{"map", uncorrected.at("map")}, {"time", 0}}.dump()));
    EXPECT_DOUBLE_EQ(s.at("intensity")[7].get<double>(), file.at(7, 10));
}

TEST(Web, RefusesSlicesAndMapsWithAMessage) {
    const TransientFile file;
    web::Limits limits;
    web::Maps maps;
    const std::string id = reply_json(web::load_reply({"trace.txt", file.text, "", ""}, limits, maps, "a")).at("map");
    const struct {
        json request;
        int status;
        const char* message;
    } cases[] = {
        {{{"map", id}, {"time", 1e6}}, 400, "time: 1e+06 ns lies outside the map's times, -1000 to 2900 ns"},
        {{{"map", id}, {"time", 0}, {"window", -5}}, 400, "window: the window must not be negative"},
        {{{"map", id}, {"time", "soon"}}, 400, "time: "},
        {{{"map", id}, {"time", {1, 2}}}, 400, "time: give a time in ns"},
        {{{"map", id}}, 400, "slice: 'time' is missing"},
        {{{"map", id}, {"time", 0}, {"at", 1}}, 400, "unknown key 'at'"},
        {{{"map", 12}, {"time", 0}}, 400, "map: give the id"},
    };
    for (const auto& c : cases) {
        const web::Reply r = web::slice_reply(maps, "a", c.request.dump());
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_NE(r.body.find(c.message), std::string::npos) << r.body;
    }
    // Another address does not see the map.
    EXPECT_EQ(web::slice_reply(maps, "b", json{{"map", id}, {"time", 0}}.dump()).status, 404);
    web::Upload bad{"trace.txt", file.text, "", ""};
    bad.pretrigger = "5us:6us";
    const web::Reply outside = web::load_reply(bad, limits, maps, "a");
    EXPECT_EQ(outside.status, 400);
    EXPECT_NE(outside.body.find("--pretrigger"), std::string::npos) << outside.body;
    // A data set over field and something other than time is no map.
    const std::string power = "#DESC 1.2\nDTYPE REAL\nIKKF REAL\nXTYP IDX\nYTYP IDX\nXPTS 2\nYPTS 2\nXMIN 3300\n"
                              "XWID 1\nXUNI 'G'\nYMIN 1\nYWID 1\nYUNI 'mW'\nIRFMT D\nBSEQ BIG\n";
    const web::Reply not_time = web::load_reply({"p.DSC", power, "p.DTA", std::string(32, '\0')}, limits, maps, "a");
    EXPECT_EQ(not_time.status, 400);
    EXPECT_NE(not_time.body.find("a map needs one in G, mT or T and one in ns"), std::string::npos) << not_time.body;
}

// The measured pentacene map (BES3T, time along x): its picture, and slices
// corrected by the pre-trigger range asked, which averages to zero over it.
TEST(Web, LoadsTheMeasuredPentaceneMap) {
    const std::string stem = std::string(TRIPLETSIM_DATA) + "/pentacen-transient-field-vs-time";
    web::Upload upload{"pentacene.DSC", read_file(stem + ".DSC"), "pentacene.DTA", read_file(stem + ".DTA")};
    upload.pretrigger = "0:1.2us";
    web::Limits limits;
    web::Maps maps;
    const web::Reply loaded = web::load_reply(upload, limits, maps, "a");
    ASSERT_EQ(loaded.status, 200) << loaded.body;
    const json m = reply_json(loaded);
    EXPECT_EQ(m.at("fields"), 21);
    EXPECT_EQ(m.at("times"), 4096);
    EXPECT_EQ(m.at("field_range"), json::parse("[3200, 3400]"));
    EXPECT_EQ(m.at("pretrigger"), "mean of 301 slices from 0 to 1200 ns subtracted");
    EXPECT_EQ(m.at("display").at("field").size(), 21u);
    EXPECT_EQ(m.at("display").at("time").size(), 300u);
    const auto slice = [&](double time, double window) {
        const web::Reply r = web::slice_reply(maps, "a", json{{"map", m.at("map")}, {"time", time}, {"window", window}}.dump());
        EXPECT_EQ(r.status, 200) << r.body;
        return reply_json(r);
    };
    const json before = slice(600, 1200), after = slice(2400, 800);
    EXPECT_EQ(before.at("slices"), 301);
    EXPECT_EQ(after.at("slices"), 201);
    double largest = 0.0;
    for (const json& v : after.at("intensity"))
        largest = std::max(largest, std::fabs(v.get<double>()));
    EXPECT_GT(largest, 20.0);  // the polarised signal after the flash
    for (const json& v : before.at("intensity"))
        EXPECT_NEAR(v.get<double>(), 0.0, 1e-9 * largest);
}

// Each address keeps its latest maps; a new one pushes out its oldest, then the oldest of all.
TEST(Web, HoldsTheLatestMapsOfEachAddress) {
    web::Maps maps(2, 3);
    const auto held = std::make_shared<const web::HeldMap>();
    const std::string a1 = maps.add("a", held), a2 = maps.add("a", held), a3 = maps.add("a", held);
    EXPECT_EQ(maps.find("a", a1), nullptr);
    EXPECT_NE(maps.find("a", a2), nullptr);
    EXPECT_EQ(maps.find("b", a2), nullptr);
    EXPECT_EQ(a2.size(), 32u);
    const std::string b1 = maps.add("b", held);
    EXPECT_NE(maps.find("a", a2), nullptr);
    const std::string b2 = maps.add("b", held);  // three held already: the oldest of all goes
    EXPECT_EQ(maps.find("a", a2), nullptr);
    EXPECT_NE(maps.find("a", a3), nullptr);
    EXPECT_NE(maps.find("b", b1), nullptr);
    EXPECT_NE(maps.find("b", b2), nullptr);
}

// The picture's cells are block means: on a map linear in field and time,
// each cell is that plane at the block's mean field and time.
TEST(Web, DrawsAMapAsBlockMeans) {
    const struct {
        std::size_t nf, nt, most, shown_fields, shown_times;
    } cases[] = {{7, 5, 3, 3, 3}, {10, 2, 4, 4, 2}, {3, 3, 300, 3, 3}, {1000, 1, 300, 300, 1}};
    for (const auto& c : cases) {
        engine::TransientMap map;
        for (std::size_t i = 0; i < c.nf; ++i)
            map.field.push_back(3000.0 + 2.0 * static_cast<double>(i * i));  // not evenly spaced
        for (std::size_t k = 0; k < c.nt; ++k)
            map.time.push_back(-100.0 + 10.0 * static_cast<double>(k));
        for (std::size_t k = 0; k < c.nt; ++k)
            for (std::size_t i = 0; i < c.nf; ++i)
                map.values.push_back(0.5 * map.field[i] - map.time[k]);
        const engine::TransientMap shown = web::display_map(map, c.most, c.most);
        ASSERT_EQ(shown.field.size(), c.shown_fields);
        ASSERT_EQ(shown.time.size(), c.shown_times);
        for (std::size_t b = 0; b < c.shown_times; ++b)
            for (std::size_t a = 0; a < c.shown_fields; ++a)
                EXPECT_NEAR(shown.at(a, b), 0.5 * shown.field[a] - shown.time[b], 1e-9) << c.nf << " " << a << " " << b;
    }
}

// auto grows the grid no further than the server's limit, however small the tolerance.
TEST(Web, AutoOrientationsStopAtTheLimit) {
    const auto r = post("/api/powder", R"({"orientations": "auto", "tolerance": 1e-12, "points": 201})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const long orientations = json::parse(r->body).at("orientations").get<long>();
    EXPECT_LE(orientations, web::Limits{}.orientations);
    EXPECT_GT(orientations, web::Limits{}.orientations / 2);
}

// A page elsewhere that reaches the loopback server under its own name is
// refused; the server's own names pass in any case.
TEST(Web, RefusesForeignHostNames) {
    auto cli = client();
    const auto r = cli.Get("/api/options", {{"Host", "attacker.example:80"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(cli.Get("/api/options")->status, 200);
    const std::string port = ":" + std::to_string(WebServer::port);
    for (const std::string& host : {"LOCALHOST" + port, std::string("LocalHost"), "127.0.0.1" + port})
        EXPECT_EQ(cli.Get("/api/options", {{"Host", host}})->status, 200) << host;
}

TEST(Web, KnowsTheLoopbackAddresses) {
    for (const char* host : {"127.0.0.1", "127.0.0.2", "127.255.0.9", "::1", "localhost", "LOCALHOST"})
        EXPECT_TRUE(web::is_loopback(host)) << host;
    for (const char* host : {"0.0.0.0", "10.0.0.1", "128.0.0.1", "::", "127.example", "localhost.example"})
        EXPECT_FALSE(web::is_loopback(host)) << host;
}

// A second server on the port of the first fails rather than sharing its requests.
TEST(Web, RefusesATakenPort) {
    web::Server second(WebServer::lib);
    EXPECT_THROW(second.bind("127.0.0.1", WebServer::port), std::runtime_error);
}

TEST(Web, ServesThePageAndItsLibrary) {
    auto cli = client();
    for (const char* path : {"/", "/app.js", "/style.css", "/vendor/uPlot.iife.min.js", "/vendor/uPlot.LICENSE.txt"}) {
        const auto r = cli.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_GT(r->body.size(), 100u) << path;
    }
    EXPECT_EQ(cli.Get("/../etc/passwd")->status, 404);
    EXPECT_EQ(cli.Get("/vendor/../app.js")->status, 404);
}

// Eight clients at once, each with its own triplet, get what one alone gets.
TEST(Web, EightClientsAtOnceGetTheirOwnAnswers) {
    constexpr int kClients = 8;
    std::vector<std::string> bodies, alone(kClients), together(kClients);
    for (int i = 0; i < kClients; ++i)
        bodies.push_back("{\"D\": " + std::to_string(0.06 + 0.01 * i) + ", \"orientations\": 500}");
    for (int i = 0; i < kClients; ++i)
        alone[i] = json::parse(post("/api/powder", bodies[i])->body).at("spectrum").dump();
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, i] {
            const auto r = post("/api/powder", bodies[i]);
            together[i] = r && r->status == 200 ? json::parse(r->body).at("spectrum").dump() : "failed";
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(together[i], alone[i]) << "client " << i;
    for (int i = 1; i < kClients; ++i)
        EXPECT_NE(alone[i], alone[0]) << "client " << i;
}

// A server of its own with the limits a test sets, on a free loopback port.
class OwnServer {
public:
    explicit OwnServer(const web::Limits& limits, int computing = 8) : server_(WebServer::lib, limits, computing) {
        port = server_.bind("127.0.0.1", 0);
        thread_ = std::thread([this] { server_.run(); });
        httplib::Client c("127.0.0.1", port);
        for (int i = 0; i < 100 && !c.Get("/api/options"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~OwnServer() { stop(); }
    // Stops the server; the seconds until it has stopped serving.
    double stop() {
        if (!thread_.joinable())
            return 0.0;
        const auto start = std::chrono::steady_clock::now();
        server_.stop();
        thread_.join();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    int port = 0;

private:
    web::Server server_;
    std::thread thread_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What comes from a socket or pipe until its other end closes it or, if
// given, `until` has come; waits at most `seconds`.
std::string read_until(int fd, double seconds, const std::string& until = "") {
    std::string got;
    const auto start = std::chrono::steady_clock::now();
    for (char buffer[4096]; seconds_since(start) < seconds && (until.empty() || got.find(until) == std::string::npos);) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Clients that open a request and send one header line every `pause` until
// the server closes their connection or `most` lines are out.
class SlowClients {
public:
    SlowClients(int count, const char* from, int port, std::chrono::milliseconds pause, int most = 50)
        : closed_at_(static_cast<std::size_t>(count), -1.0) {
        for (int i = 0; i < count; ++i) {
            const int sock = connect_from(from, port);
            socks_.push_back(sock);
            threads_.emplace_back([this, i, sock, pause, most] {
                const auto start = std::chrono::steady_clock::now();
                const bool open = trickle_request(sock, pause, most, done_);
                if (!open)
                    closed_at_[static_cast<std::size_t>(i)] = seconds_since(start);
            });
        }
    }
    ~SlowClients() {
        done_ = true;
        for (std::thread& t : threads_)
            t.join();
        for (const int sock : socks_)
            close(sock);
    }
    // When the server closed each connection, seconds after it opened; once
    // finish() has returned, -1 for one still open.
    const std::vector<double>& finish() {
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
        return closed_at_;
    }

private:
    std::vector<double> closed_at_;
    std::vector<int> socks_;
    std::vector<std::thread> threads_;
    std::atomic<bool> done_{false};
};

// A request within every limit that takes seconds on one thread.
const char* const kLongWork =
    R"({"orientations": 20000, "points": 20001, "shape": "voigt", "width": "0.5,0.5", "D-strain": 0.01, "E-strain": 0.01})";

// Slow clients neither hold the server nor keep their connections: a
// request's headers get a time in all, not for each read, and one address
// holds a few connections at most.
TEST(WebClients, SlowOnesAreCutAndCappedPerAddress) {
    web::Limits limits;
    limits.read_seconds = 1.0;
    limits.connections_per_client = 3;
    OwnServer server(limits);
    SlowClients slow(3, "127.0.0.2", server.port, std::chrono::milliseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const int fourth = connect_from("127.0.0.2", server.port);
    ASSERT_GE(fourth, 0);
    const std::string refused = read_until(fourth, 5.0);
    close(fourth);
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
    EXPECT_NE(refused.find("at most 3 from one address"), std::string::npos) << refused;

    const auto start = std::chrono::steady_clock::now();
    const auto r = httplib::Client("127.0.0.1", server.port).Get("/api/options");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(seconds_since(start), 1.0);

    for (const double closed : slow.finish()) {
        EXPECT_GT(closed, 0.9);  // the one second of the limit, still trickling
        EXPECT_LT(closed, 3.0);
    }
}

// A stop ends at once the connections that wait for their requests and the
// work under way.
TEST(WebClients, StopEndsSlowConnectionsAndWork) {
    web::Limits limits;
    limits.threads = 1;
    OwnServer server(limits);
    SlowClients slow(8, "127.0.0.3", server.port, std::chrono::milliseconds(500));
    web::Reply busy_reply{0, "", ""};
    std::thread busy([&] {
        httplib::Client c("127.0.0.1", server.port);
        c.set_read_timeout(60);
        if (const auto r = c.Post("/api/powder", kLongWork, "application/json"))
            busy_reply = {r->status, r->body, ""};
    });
    // Time enough for the request to be under way on a busy machine; the
    // work itself runs for many seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_LT(server.stop(), 2.0);
    busy.join();
    EXPECT_EQ(busy_reply.status, 503) << busy_reply.body;
    EXPECT_NE(busy_reply.body.find("stopping"), std::string::npos) << busy_reply.body;
    for (const double closed : slow.finish())
        EXPECT_GE(closed, 0.0);
}

// Work stops once its time is up, answered 503 with the option that sets it,
// and once its client has gone, which frees its place for the next.
TEST(WebClients, WorkStopsAtItsTimeAndWhenItsClientGoes) {
    web::Limits limits;
    limits.threads = 1;
    limits.request_seconds = 0.5;
    {
        OwnServer server(limits, 1);
        httplib::Client c("127.0.0.1", server.port);
        c.set_read_timeout(60);
        const auto start = std::chrono::steady_clock::now();
        const auto r = c.Post("/api/powder", kLongWork, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 503);
        EXPECT_NE(r->body.find("--request-seconds"), std::string::npos) << r->body;
        EXPECT_LT(seconds_since(start), 2.5);  // the time, and a margin for a busy machine
    }
    limits.request_seconds = 60.0;
    OwnServer server(limits, 1);  // one request computes at a time
    const int gone = connect_from("127.0.0.4", server.port);
    ASSERT_GE(gone, 0);
    ASSERT_TRUE(send_text(gone, "POST /api/powder HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + std::to_string(std::strlen(kLongWork)) + "\r\n\r\n" + kLongWork));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close(gone);
    const auto start = std::chrono::steady_clock::now();
    httplib::Client c("127.0.0.1", server.port);
    c.set_read_timeout(60);
    const auto r = c.Post("/api/powder", R"({"orientations": 300, "points": 201})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_LT(seconds_since(start), 3.0);
}

// The tool's server ends within two seconds of SIGTERM, however busy.
TEST(WebClients, TheToolStopsOnSigtermAtOnce) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string tool = TRIPLETSIM_TOOL, command = "serve", port_option = "--port", port = "0";
    char* argv[] = {tool.data(), command.data(), port_option.data(), port.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // "tripletsim: serving http://127.0.0.1:PORT/ (Ctrl-C stops)"
    const std::string said = read_until(out[0], 10.0, "/ (");
    close(out[0]);
    const std::size_t colon = said.rfind(':');
    const int listening = colon == std::string::npos ? 0 : std::atoi(said.c_str() + colon + 1);
    bool ended = false;
    if (listening > 0) {
        SlowClients slow(8, "127.0.0.5", listening, std::chrono::milliseconds(500));
        std::thread busy([&] {
            httplib::Client c("127.0.0.1", listening);
            c.set_read_timeout(60);
            c.Post("/api/powder", kLongWork, "application/json");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(pid, SIGTERM);
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        while (!(ended = waitpid(pid, &status, WNOHANG) == pid) && seconds_since(start) < 5.0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const double seconds = seconds_since(start);
        busy.join();
        EXPECT_TRUE(ended);
        EXPECT_LT(seconds, 2.0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_GT(listening, 0) << said;
}

TEST(WebBase64, DecodesAndRefuses) {
    EXPECT_EQ(web::decode_base64("", "x"), "");
    EXPECT_EQ(web::decode_base64("aGk=", "x"), "hi");
    EXPECT_EQ(web::decode_base64("aGk", "x"), "hi");  // padding may be left off
    EXPECT_EQ(web::decode_base64("aGVs\nbG8=", "x"), "hello");
    EXPECT_EQ(web::decode_base64("AP/+", "x"), std::string("\x00\xff\xfe", 3));
    for (const char* bad : {"a", "aGk==", "aG=k", "a$bc", "aGk=aGk="})
        EXPECT_THROW(web::decode_base64(bad, "x"), engine::InputError) << bad;
}

// Work that reports progress until told to stop, or returns after `steps`.
web::Jobs::Work counting(long steps) {
    return [steps](const engine::Progress& p) {
        for (long i = 0; i < steps || steps < 0; ++i) {
            if (p.cancelled())
                throw engine::Cancelled();
            p(i, steps);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return io::Json{{"steps", steps}};
    };
}

std::string wait_for_end(const web::Jobs& jobs, const std::string& client, const std::string& id) {
    for (int i = 0; i < 2000; ++i) {
        const io::Json s = jobs.status(client, id);
        if (s.at("state") != "running")
            return io::json_dump(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "timed out";
}

TEST(WebJobs, OneAtATimePerClientPolledAndCancelled) {
    web::Jobs jobs(2, 4);
    const auto a = jobs.start("a", counting(-1));
    ASSERT_EQ(a.status, 202);
    const auto again = jobs.start("a", counting(1));
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.id, "");  // a refusal shows no job
    EXPECT_EQ(again.error.find(a.id), std::string::npos) << again.error;
    const auto b = jobs.start("b", counting(5));
    ASSERT_EQ(b.status, 202);
    EXPECT_EQ(json::parse(wait_for_end(jobs, "b", b.id)).at("result").at("steps"), 5);
    // Ids are 128 random bits, and a job is only its own client's.
    EXPECT_EQ(a.id.size(), 32u);
    EXPECT_EQ(a.id.find_first_not_of("0123456789abcdef"), std::string::npos) << a.id;
    EXPECT_NE(a.id.substr(0, 16), b.id.substr(0, 16));
    EXPECT_NE(a.id.substr(16), b.id.substr(16));
    EXPECT_TRUE(jobs.status("b", a.id).is_null());
    EXPECT_FALSE(jobs.cancel("b", a.id));
    const auto c = jobs.start("c", counting(-1));
    ASSERT_EQ(c.status, 202);
    EXPECT_EQ(jobs.start("d", counting(1)).status, 503);  // two run already

    EXPECT_TRUE(jobs.cancel("a", a.id));
    EXPECT_EQ(json::parse(wait_for_end(jobs, "a", a.id)).at("state"), "cancelled");
    EXPECT_FALSE(jobs.cancel("a", "nothing"));
    EXPECT_TRUE(jobs.status("a", "nothing").is_null());
    // The destructor stops c.
}

TEST(WebJobs, ReportsFailureAndForgetsTheOldest) {
    web::Jobs jobs(1, 2);
    const auto failing = jobs.start("a", [](const engine::Progress&) -> io::Json {
        throw engine::InputError("--D: wrong");
    });
    const json failed = json::parse(wait_for_end(jobs, "a", failing.id));
    EXPECT_EQ(failed.at("state"), "failed");
    EXPECT_EQ(failed.at("error"), "--D: wrong");
    std::vector<std::string> ids{failing.id};
    for (int i = 0; i < 3; ++i) {
        const auto s = jobs.start("a", counting(1));
        ASSERT_EQ(s.status, 202);
        wait_for_end(jobs, "a", s.id);
        ids.push_back(s.id);
    }
    EXPECT_TRUE(jobs.status("a", ids[0]).is_null());  // beyond the two kept
    EXPECT_FALSE(jobs.status("a", ids[3]).is_null());
}

// A file's name and title may hold any bytes: every answer is still JSON
// that a strict parser takes, each bad byte written as U+FFFD.
TEST(Web, AnswersAreJsonWhateverBytesTheirTextsHold) {
    const std::string bad = "\xff\xc3(", replaced = "\xef\xbf\xbd\xef\xbf\xbd(";
    const std::string descriptor =
        "#DESC\t1.2 * DESCRIPTOR INFORMATION\nDSRC\tEXP\nBSEQ\tBIG\nIKKF\tREAL\nXTYP\tIDX\nYTYP\tNODATA\n"
        "IRFMT\tD\nXPTS\t3\nXMIN\t3400.0\nXWID\t20.0\nXNAM\t'Field'\nXUNI\t'G'\nTITL\t'run " + bad + "'\nMWFQ\t9.5e9\n";
    const std::string three_doubles("\x3f\xf0\0\0\0\0\0\0\xc0\0\0\0\0\0\0\0\x3f\xe0\0\0\0\0\0\0", 24);
    const std::string text = "3300,1\n3301,2\n3302,3\n";
    web::Jobs jobs;
    const auto failed = jobs.start("a", [&](const engine::Progress&) -> io::Json { throw engine::InputError(bad); });
    const auto done = jobs.start("b", [&](const engine::Progress&) { return io::Json{{"description", bad}}; });
    wait_for_end(jobs, "a", failed.id);
    wait_for_end(jobs, "b", done.id);
    const auto form = client().Post("/api/load", httplib::Headers{{"X-Tripletsim-Upload", "1"}},
                                    httplib::MultipartFormDataItems{{"file", text, "s" + bad + ".csv", "text/csv"}});
    ASSERT_TRUE(form);
    web::Maps maps;
    const web::Reply map = web::load_reply({"trace" + bad + ".txt", TransientFile().text, "", ""}, {}, maps, "a");
    const std::string slice = R"({"map": ")" + reply_json(map).at("map").get<std::string>() + R"(", "time": 500})";

    const struct { const char* answer; std::string body; } cases[] = {
        {"load of a descriptor and its data",
         web::load_reply({"run" + bad + ".DSC", descriptor, "run.DTA", three_doubles}, {}, maps, "a").body},
        {"load of a text file sent as a form", form->body},
        {"load refused", web::load_reply({"run" + bad + ".DSC", descriptor, "run.DTA", ""}, {}, maps, "a").body},
        {"map", map.body},
        {"slice of the map", web::slice_reply(maps, "a", slice).body},
        {"error", web::error_reply(400, bad).body},
        {"failed job", web::fit_status_reply(jobs, "a", failed.id).body},
        {"finished job", web::fit_status_reply(jobs, "b", done.id).body},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(json::accept(c.body)) << c.answer << ": " << c.body;
        EXPECT_NE(c.body.find(replaced), std::string::npos) << c.answer << ": " << c.body;
    }
}

}  // namespace

// The resample command: a column of numbers onto M points with dlltesmaro.
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "error.h"
#include "library.h"
#include "output.h"
#include "resample.h"
#include "units.h"

namespace host {
namespace {

// The counts the resampler holds exactly (single precision).
constexpr long long kMaxPoints = 16'777'216;

// Raw option text. An input of a single dash means standard input, and an empty column leaves the
// choice to read_column.
struct ResampleOptions {
    std::string input = "-";
    std::string points;
    std::string column;
    std::string format = "csv";
    std::string output;
};

// The range is tested before wholeness, so 0.5 is reported as too small and 2.5 as not whole. NaN
// passes both range tests, since comparisons with it are false, but fails the last one. The cast
// is therefore exact.
long long parse_points(const std::string& text) {
    const double m = parse_number(text, "--points");
    if (m < 1.0)
        throw HostError("--points: M must be at least 1, not '" + text + "'");
    if (m > static_cast<double>(kMaxPoints))
        throw HostError("--points: at most " + std::to_string(kMaxPoints) + " points, not '" + text + "'");
    if (m != std::floor(m))
        throw HostError("--points: '" + text + "' is not a whole number of points");
    return static_cast<long long>(m);
}

// Reads one column, hands it to the library and prints the M results. The options are checked
// before any input is read, so a wrong count does not leave the user waiting on standard input.
void run(const ResampleOptions& o) {
    const long long M = parse_points(o.points);
    const Format format = parse_format(o.format, "--format");

    std::vector<double> A;
    // An empty name is treated like the dash. The variable source carries a readable name into
    // error messages and the header.
    const bool from_stdin = o.input.empty() || o.input == "-";
    const std::string source = from_stdin ? "standard input" : o.input;
    if (from_stdin) {
        A = read_column(std::cin, o.column, source);
    } else {
        std::ifstream in(o.input);
        if (!in)
            throw HostError("cannot open " + o.input);
        A = read_column(in, o.column, source);
    }
    // The same limit applies to input and output. It lies far below the largest 32-bit integer, so
    // the casts in the library call cannot overflow.
    if (static_cast<long long>(A.size()) > kMaxPoints)
        throw HostError(source + ": at most " + std::to_string(kMaxPoints) + " input values, not " +
                        std::to_string(A.size()));

    const dlltesmaro_fn dlltesmaro = load_dlltesmaro();
    // The library receives bare pointers and two counts, so B must have its full length of M
    // before the call.
    std::vector<double> B(static_cast<std::size_t>(M));
    dlltesmaro(static_cast<int32_t>(A.size()), static_cast<int32_t>(M), A.data(), B.data());

    Header header{"resample",
                  {{"input", source + (o.column.empty() ? "" : ", column " + o.column)},
                   {"N", std::to_string(A.size())},
                   {"M", std::to_string(M)}}};
    Table table;
    table.columns = {"value"};
    table.rows.reserve(B.size());
    // The results stay in double precision here, without narrowing to float.
    for (const double b : B)
        table.rows.push_back({cell(b)});
    write_output(o.output, [&](std::ostream& out) { write_table(out, table, format, header); });
}

}  // namespace

// The number of points is a required option, so the empty default in the struct does not stand for
// a usable value. The callback shares ownership of the options and runs after parsing.
void define_resample(CLI::App& command) {
    auto o = std::make_shared<ResampleOptions>();
    command.add_option("input", o->input,
                       "file of numbers, one per line or CSV; '-' or nothing reads standard input");
    command.add_option("-m,--points", o->points, "number of output points M, at least 1")->required();
    command.add_option("--column", o->column,
                       "CSV column to read: a number from 1, or a name from the header line (default 1)");
    command.add_option("--format", o->format, "output format: text, csv or json")->capture_default_str();
    command.add_option("-o,--output", o->output, "write to this file (default: standard output)");
    command.callback([o] { run(*o); });
}

}  // namespace host

// The resample command: a column of numbers onto M points with dlltesmaro.
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "column.h"
#include "commands.h"
#include "outputs.h"
#include "table.h"
#include "text.h"

namespace cli {
namespace {


// Resamples one column of numbers onto M points by handing it to the loaded dlltesmaro, together
// with a result buffer. The handler returned by define_resample calls run once the options are
// parsed. The point count, the format and the output name are handled before the input is read,
// and the library is loaded after the data are in memory.
struct ResampleOptions {
    std::string input = "-";
    std::string points;
    std::string column;
    std::string format = "csv";
    std::string output;
};

void run(const ResampleOptions& o, const Libraries& libraries) {
    const long long M = io::read_resample_points(o.points);
    const io::Format format = io::parse_format(o.format, "--format");
    // An empty name counts as "-", so both read standard input, which has no path to register as
    // an input below.
    const bool from_stdin = o.input.empty() || o.input == "-";
    io::Outputs outputs;
    if (!from_stdin)
        outputs.input(o.input);
    outputs.file(o.output, "--output");

    std::vector<double> A;
    const std::string source = from_stdin ? "standard input" : o.input;
    if (from_stdin) {
        A = io::read_column(std::cin, o.column, source, io::kMaxResamplePoints);
    } else {
        std::ifstream in(o.input);
        if (!in)
            throw engine::InputError("cannot open " + o.input);
        A = io::read_column(in, o.column, source, io::kMaxResamplePoints);
    }

    const dlltesmaro_fn dlltesmaro = libraries.load().dlltesmaro;
    // dlltesmaro receives bare pointers and counts, so B must already hold M doubles when it is
    // called. Both counts narrow to int32_t and must fit that type.
    std::vector<double> B(static_cast<std::size_t>(M));
    dlltesmaro(static_cast<int32_t>(A.size()), static_cast<int32_t>(M), A.data(), B.data());

    io::Header header{"resample", {}};
    header.add("input", source + (o.column.empty() ? "" : ", column " + o.column));
    header.add_number("N", static_cast<double>(A.size()), "", "N");
    header.add_number("M", static_cast<double>(M), "", "M");
    outputs.write(o.output, [&](std::ostream& out) { io::write_column(out, "value", B, format, header); });
    // Comes after the write, so an exception while writing skips it.
    outputs.commit();
}

}  // namespace

Handler define_resample(CLI::App& command) {
    // The parser writes into these fields after this function has returned, so they live on the
    // heap and the handler's copy of the pointer keeps them alive.
    auto o = std::make_shared<ResampleOptions>();
    command.add_option("input", o->input,
                       "file of numbers, one per line or CSV; '-' or nothing reads standard input");
    command.add_option("-m,--points", o->points, "number of output points M, at least 1")->required();
    command.add_option("--column", o->column,
                       "CSV column to read: a number from 1, or a name from the header line (default 1)");
    command.add_option("--format", o->format, "output format: text, csv or json")->type_name(io::kFormatWords)->capture_default_str();
    command.add_option("-o,--output", o->output, "write to this file (default: standard output)");
    return [o](const Libraries& libraries) { run(*o, libraries); };
}

}  // namespace cli

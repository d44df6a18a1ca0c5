// column.h: reading a column of numbers (for `tripletsim resample`).
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace io {

// The values of one column of `in`, a file of one number per line or a CSV.
// `column` is a 1-based column number or a column name from the header line;
// empty means column 1. Lines starting with '#' and blank lines are skipped;
// a first
// line with no number in it is a header. `source` names the input in
// messages. Throws engine::InputError for a missing column, a field that is not a
// finite number, an input without numbers, or more than max_values numbers
// (as soon as the one too many is read). A UTF-8 byte-order mark is skipped;
// fields are split at semicolons (where a comma is a decimal mark), else at
// commas, else at tabs, else at blanks.
std::vector<double> read_column(std::istream& in, const std::string& column, const std::string& source,
                                std::size_t max_values);

// The counts the resampler holds exactly (single precision).
constexpr long long kMaxResamplePoints = 16'777'216;

// M as --points takes it: a whole number from 1 to kMaxResamplePoints.
long long read_resample_points(const std::string& text);

}  // namespace io

// column.h: reading a column of numbers (for `tripletsim resample`).
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace io {

// The values of one column of `in`, a file of one number per line or a CSV.
// `column` is a 1-based column number or a column name from the header line;
// empty means column 1. Lines starting with '#' and blank lines are skipped;
// fields are split at commas, or at blanks on a line without commas. A first
// line with no number in it is a header. `source` names the input in
// messages. Throws engine::InputError for a missing column, a field that is not a
// finite number, or an input without numbers.
std::vector<double> read_column(std::istream& in, const std::string& column,
                                const std::string& source);

}  // namespace io

// Column input for `tripletsim resample`.
#include "column.h"

#include "text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <istream>

namespace io {

namespace {

// A field without blanks and without the quotes around it.
std::string unquoted(std::string_view field) {
    std::string t(trim(field));
    // The size test keeps a lone quote mark as it is, since one character would count as both the
    // opening and the closing quote. Blanks inside the quotes stay.
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
        t = t.substr(1, t.size() - 2);
    return t;
}

// Fields at semicolons (the spreadsheets' CSV where the comma is a decimal
// mark), else at commas, else at tabs, else at blanks.
std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> fields;
    // The separator is chosen anew for each line, in this order, so 1,5;2 splits at the semicolon
    // into 1.5 and 2, while 1,5 alone splits at the comma into two fields.
    const char separator = line.find(';') != std::string::npos   ? ';'
                           : line.find(',') != std::string::npos ? ','
                           : line.find('\t') != std::string::npos ? '\t'
                                                                  : ' ';
    if (separator != ' ') {
        for (std::string f : split(line, separator)) {
            if (separator == ';')
                std::replace(f.begin(), f.end(), ',', '.');
            // Quotes come off after the commas are replaced, so a quoted "1,5" between semicolons
            // also becomes 1.5.
            fields.push_back(unquoted(f));
        }
    } else {
        std::size_t pos = 0;
        for (;;) {
            // A run of blanks counts as one separator, and a carriage return is a blank, so CRLF
            // line ends leave no trace in the last field.
            const auto first = line.find_first_not_of(" \t\r", pos);
            if (first == std::string::npos)
                break;
            const auto last = line.find_first_of(" \t\r", first);
            fields.push_back(line.substr(first, last - first));
            // After the last field this is npos; the next search then finds nothing and ends the
            // loop.
            pos = last;
        }
    }
    return fields;
}

// Only plain digits count as a number: -1 or 1.5 is looked up as a column name.
bool is_column_number(const std::string& column) {
    return !column.empty() && column.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::vector<double> read_column(std::istream& in, const std::string& column, const std::string& source,
                                std::size_t max_values) {
    const bool by_name = !column.empty() && !is_column_number(column);
    std::size_t index = 1;
    if (!by_name && !column.empty()) {
        index = 0;
        for (const char c : column) {
            index = index * 10 + static_cast<std::size_t>(c - '0');
            // Stopping here keeps a long digit string from overflowing: 1234567 ends as 123456,
            // which is still too large for an ordinary line.
            if (index > 100000)
                break;
        }
        if (index < 1)
            throw engine::InputError("--column: columns are numbered from 1");
    }

    std::vector<double> values;
    std::string line;
    long line_number = 0;
    bool first_content = true;
    while (std::getline(in, line)) {
        ++line_number;
        if (line_number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);  // the byte-order mark spreadsheet exports begin with
        // Used only to recognise blank and comment lines. The fields come from the whole line,
        // because stripping its outer quotes would damage a line such as "a","b".
        const std::string content = unquoted(line);
        if (content.empty() || content.front() == '#')
            continue;
        const std::vector<std::string> fields = split_fields(line);
        if (first_content) {
            first_content = false;
            if (by_name) {
                // Zero means not found yet, so the first of several equal names wins. The match is
                // exact, including case.
                index = 0;
                for (std::size_t k = 0; k < fields.size() && index == 0; ++k)
                    if (fields[k] == column)
                        index = k + 1;
                if (index == 0)
                    throw engine::InputError(source + ": no column named '" + column + "' in the header line");
                continue;
            }
            // Without a name, the first content line is a header only if none of its fields is a
            // number. A line such as field,1 is therefore data, and reading its column 1 throws.
            bool any_number = false;
            double ignored;
            for (const std::string& f : fields)
                any_number = any_number || read_number(f, ignored);
            if (!any_number && fields.size() >= index)
                continue;  // a header line of names
        }
        const std::string where = source + ", line " + std::to_string(line_number);
        if (fields.size() < index)
            throw engine::InputError(where + ": no column " + std::to_string(index));
        double value;
        if (!read_number(fields[index - 1], value))
            throw engine::InputError(where + ": '" + fields[index - 1] + "' is not a number");
        values.push_back(value);
        // Testing after each value stops an endless input at max_values + 1 numbers.
        if (values.size() > max_values)
            throw engine::InputError(source + ": more than " + std::to_string(max_values) +
                                     " values; the resampler holds at most that many");
    }
    // getline ends the loop at the end of input and on a failure alike; only bad() tells them
    // apart.
    if (in.bad())
        throw engine::InputError(source + ": read error");
    if (values.empty())
        throw engine::InputError(source + ": no numbers to resample");
    return values;
}

long long read_resample_points(const std::string& text) {
    const double m = parse_number(text, "--points");
    if (m < 1.0)
        throw engine::InputError("--points: M must be at least 1, not '" + text + "'");
    if (m > static_cast<double>(kMaxResamplePoints))
        throw engine::InputError("--points: at most " + std::to_string(kMaxResamplePoints) + " points, not '" + text + "'");
    // This also rejects NaN, which passes both range tests but is unequal to itself. After the
    // three tests the cast below is exact and in range.
    if (m != std::floor(m))
        throw engine::InputError("--points: '" + text + "' is not a whole number of points");
    return static_cast<long long>(m);
}

}  // namespace io

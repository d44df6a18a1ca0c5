// Column input for `tripletsim resample`.
#include "resample.h"

#include "error.h"

#include <charconv>
#include <cmath>
#include <istream>

namespace host {

namespace {

// Reads one column of numbers from a text stream and returns the values in input order. The
// caller's choice of column is first resolved to a name or a 1-based number; then the input is
// taken a line at a time, passing over blank lines and '#' comments. Each remaining line is cut
// into fields, and the chosen field must parse as a number, or the read stops with a HostError
// giving the source and line. The first content line is treated apart, since it may be a header.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    std::string t = s.substr(first, last - first + 1);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
        t = t.substr(1, t.size() - 2);
    return t;
}

std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> fields;
    // One comma anywhere makes the whole line comma-separated. Empty fields then count, so "1,,3"
    // has three fields and the 3 stays in column 3; without a comma, a run of blanks is a single
    // separator.
    if (line.find(',') != std::string::npos) {
        std::size_t start = 0;
        for (;;) {
            const auto comma = line.find(',', start);
            fields.push_back(trim(line.substr(start, comma - start)));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    } else {
        std::size_t pos = 0;
        for (;;) {
            const auto first = line.find_first_not_of(" \t\r", pos);
            if (first == std::string::npos)
                break;
            const auto last = line.find_first_of(" \t\r", first);
            fields.push_back(line.substr(first, last - first));
            // At the end of the line last is npos; the next search from there finds nothing and
            // ends the loop.
            pos = last;
        }
    }
    return fields;
}

// A finite number written in full, nothing before or after it.
bool parse_number(const std::string& text, double& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars accepts a minus sign but not a plus sign, so the plus is skipped here.
    if (first != last && *first == '+')
        ++first;
    if (first == last)
        return false;
    const auto [end, ec] = std::from_chars(first, last, value);
    // from_chars stops quietly at the first character it cannot use, so the end test is what
    // rejects "12abc"; isfinite rejects "inf" and "nan", which it does parse.
    return ec == std::errc() && end == last && std::isfinite(value);
}

bool is_column_number(const std::string& column) {
    return !column.empty() && column.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::vector<double> read_column(std::istream& in, const std::string& column,
                                const std::string& source) {
    // Anything but pure digits counts as a name, so "-1" is looked up in the header. An empty
    // column selects column 1.
    const bool by_name = !column.empty() && !is_column_number(column);
    std::size_t index = 1;
    if (!by_name && !column.empty()) {
        index = 0;
        for (const char c : column) {
            index = index * 10 + static_cast<std::size_t>(c - '0');
            // Stopping here keeps a long digit string from overflowing index, which can reach
            // 1000009 at most.
            if (index > 100000)
                break;
        }
        if (index < 1)
            throw HostError("--column: columns are numbered from 1");
    }

    std::vector<double> values;
    std::string line;
    long line_number = 0;
    bool first_content = true;
    while (std::getline(in, line)) {
        ++line_number;
        const std::string content = trim(line);
        if (content.empty() || content.front() == '#')
            continue;
        // The raw line is split, not content: trim would strip the outer quotes of "a","b" and
        // leave a","b.
        const std::vector<std::string> fields = split_fields(line);
        if (first_content) {
            first_content = false;
            if (by_name) {
                index = 0;
                // The search stops at the first match, so a repeated heading selects its leftmost
                // column.
                for (std::size_t k = 0; k < fields.size() && index == 0; ++k)
                    if (fields[k] == column)
                        index = k + 1;
                if (index == 0)
                    throw HostError(source + ": no column named '" + column + "' in the header line");
                continue;
            }
            bool any_number = false;
            double ignored;
            for (const std::string& f : fields)
                any_number = any_number || parse_number(f, ignored);
            // With column 2, "time,signal" is skipped as a header, while "time" alone falls
            // through to the missing-column error. A first line holding a number in some field is
            // treated as data.
            if (!any_number && fields.size() >= index)
                continue;  // a header line of names
        }
        const std::string where = source + ", line " + std::to_string(line_number);
        if (fields.size() < index)
            throw HostError(where + ": no column " + std::to_string(index));
        double value;
        if (!parse_number(fields[index - 1], value))
            throw HostError(where + ": '" + fields[index - 1] + "' is not a number");
        values.push_back(value);
    }
    // getline ends the loop in the same way at end of input and on a failed read; bad() tells them
    // apart, so a partial column is not returned as complete.
    if (in.bad())
        throw HostError(source + ": read error");
    if (values.empty())
        throw HostError(source + ": no numbers to resample");
    return values;
}

}  // namespace host

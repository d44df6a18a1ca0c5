// parse_text_spectrum: two columns, field and intensity, as text.
//
// Columns are separated by commas, semicolons (a comma inside a field then is
// a decimal comma), tabs or blanks. '#' starts a comment; a UTF-8 byte-order
// mark is skipped; the first line that is not a comment may be a header. The
// field unit comes from the field_unit argument, else from the header's first
// column ("field_G", "B_mT", "Field [mT]", "B (G)", "B/T"), else it is gauss.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "io/measured.h"
#include "io/read_support.h"

namespace io {
namespace {

using detail::fail;
using detail::field_unit_name;
using detail::in_quotes;

// The unit a header's first column names, "" when it names none. A unit in
// brackets must be a field unit; after '_' or '/' a word that is not one is
// part of the name ("magnetic_field").
std::string header_unit(std::string_view column, const std::string& source, std::size_t line_number) {
    for (const char* brackets : {"[]", "()"}) {
        const std::size_t open = column.find(brackets[0]);
        const std::size_t close = column.find(brackets[1], open == std::string_view::npos ? 0 : open);
        if (open == std::string_view::npos || close == std::string_view::npos)
            continue;
        const std::string_view inside = column.substr(open + 1, close - open - 1);
        const std::string unit = field_unit_name(inside);
        if (unit.empty())
            fail(source, "line " + std::to_string(line_number),
                 "the header gives the field unit as " + in_quotes(inside) + ", not G, mT or T");
        return unit;
    }
    const std::size_t cut = column.find_last_of("_/");
    return cut == std::string_view::npos ? "" : field_unit_name(column.substr(cut + 1));
}

// The fields of one line (comment removed), without trailing empty ones.
std::vector<std::string> split_fields(std::string_view line) {
    std::vector<std::string> fields;
    const bool semicolons = line.find(';') != std::string_view::npos;
    const bool commas = !semicolons && line.find(',') != std::string_view::npos;
    if (semicolons || commas) {
        const char separator = semicolons ? ';' : ',';
        std::size_t start = 0;
        while (true) {
            const std::size_t end = line.find(separator, start);
            std::string field(detail::trim(line.substr(start, end == std::string_view::npos ? end : end - start)));
            if (semicolons)
                for (char& c : field)
                    if (c == ',')
                        c = '.';
            fields.push_back(std::move(field));
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
        while (!fields.empty() && fields.back().empty())
            fields.pop_back();
        return fields;
    }
    // Tabs, when there are any, so that "Field [mT]<tab>Signal" keeps its names whole.
    const char* blanks = line.find('\t') != std::string_view::npos ? "\t" : " ";
    std::size_t start = line.find_first_not_of(blanks);
    while (start != std::string_view::npos) {
        const std::size_t end = line.find_first_of(blanks, start);
        fields.emplace_back(detail::trim(line.substr(start, end == std::string_view::npos ? end : end - start)));
        start = end == std::string_view::npos ? end : line.find_first_not_of(blanks, end);
    }
    return fields;
}

std::string unquoted(const std::string& field) {
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
        return field.substr(1, field.size() - 2);
    return field;
}

}  // namespace

Dataset parse_text_spectrum(std::string_view text, const std::string& field_unit, const std::string& source) {
    std::string unit;
    if (!field_unit.empty()) {
        unit = field_unit_name(field_unit);
        if (unit.empty())
            fail(source, "field unit", in_quotes(field_unit) + " is not G, mT or T");
    }
    detail::check_text_size(text, detail::kMaxTextBytes, source, "text file");
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);

    Dataset data;
    data.format = "text";
    data.source = source;
    data.frequency_mhz = std::nan("");
    data.x.name = "field";
    std::string header_field_unit;
    std::string intensity_name;
    bool first_line = true;
    detail::Lines lines(text);
    std::string_view raw;
    std::size_t line_number = 0;
    while (lines.next(raw, line_number)) {
        const std::string_view line = detail::trim(raw.substr(0, raw.find('#')));
        if (line.empty())
            continue;
        const std::vector<std::string> fields = split_fields(line);
        const bool was_first = first_line;
        first_line = false;
        // A header: the first line, when none of its columns is a number (so
        // that a mistyped first row is an error, not a header).
        if (was_first && !fields.empty() && std::none_of(fields.begin(), fields.end(),
                                      [](const std::string& f) { return detail::to_number(f).has_value(); })) {
            std::vector<std::string> names;
            for (const std::string& f : fields)
                names.push_back(unquoted(f));
            // "B [mT] I" with blanks between: the unit is the first name's.
            const bool split_unit = names.size() > 2 && names[0].find_first_of("[(") == std::string::npos &&
                                    !names[1].empty() &&
                                    (names[1].front() == '[' || names[1].front() == '(');
            if (split_unit) {
                names[0] += " " + names[1];
                names.erase(names.begin() + 1);
            }
            header_field_unit = header_unit(names[0], source, line_number);
            data.x.name = detail::label(names[0]);
            if (names.size() > 1)
                intensity_name = detail::label(names[1]);
            continue;
        }
        const std::string where = "line " + std::to_string(line_number);
        if (fields.size() != 2)
            fail(source, where,
                 std::to_string(fields.size()) + " columns, but a spectrum has two (field, intensity)");
        const std::optional<double> field = detail::to_number(fields[0]);
        const std::optional<double> intensity = detail::to_number(fields[1]);
        if (!field || !intensity)
            fail(source, where, in_quotes(field ? fields[1] : fields[0]) + " is not a finite number");
        data.x.values.push_back(*field);
        data.real.push_back(*intensity);
    }
    if (data.real.empty())
        fail(source, "", "no data: expected lines of field and intensity");

    if (!intensity_name.empty())
        data.parameters.emplace_back("intensity", intensity_name);
    data.x.unit = !unit.empty() ? unit : !header_field_unit.empty() ? header_field_unit : "G";
    return data;
}

}  // namespace io

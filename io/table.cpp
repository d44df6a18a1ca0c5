// table.cpp: the text, CSV and JSON writers of tables and their headers.
#include "table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "text.h"

#ifndef TRIPLETSIM_VERSION
// Taken when the build defines no version; a comment header then starts "# tripletsim unknown
// powder".
#define TRIPLETSIM_VERSION "unknown"
#endif

namespace io {

std::string program_version() { return std::string("tripletsim ") + TRIPLETSIM_VERSION; }

void write_comment_header(std::ostream& out, const Header& header, const char* prefix) {
    out << prefix << program_version() << ' ' << header.command << '\n';
    // json_only inputs are left out because they repeat a quantity that already has its line, as
    // the MHz entry of add_zfs does.
    for (const Input& input : header.inputs)
        if (!input.json_only)
            out << prefix << input.name << " = " << input.text << '\n';
}

Cell cell(double value) { return {format_number(value), true}; }
Cell cell(float value) { return {format_number(value), true}; }
Cell cell(long value) { return {std::to_string(value), true}; }
// Needed beside the long overload: an int converts equally well to double, float and long, so
// cell(3) would be ambiguous without it.
Cell cell(int value) { return {std::to_string(value), true}; }
Cell cell(std::string text) { return {std::move(text), false}; }

Cell cell_fixed(double value, int decimals) {
    // NaN and infinity get format_number's spelling, the same as in cell(double), instead of
    // printf's.
    if (!std::isfinite(value))
        return {format_number(value), true};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return {buf, true};
}

// The same words stand in kFormatWords in table.h for the help; change both together.
Format parse_format(const std::string& text, const char* option) {
    return parse_choice<Format>(text, option, "a format",
                                {{"text", Format::text}, {"csv", Format::csv}, {"json", Format::json}});
}

Json header_json(const Header& h) {
    Json inputs = Json::object();
    // json_only plays no part here, so both keys of a zero-field parameter appear. An input whose
    // json_key was already used replaces the earlier value.
    for (const Input& input : h.inputs)
        inputs[input.json_key] = input.json_value;
    return Json{{"version", TRIPLETSIM_VERSION}, {"command", h.command}, {"inputs", std::move(inputs)}};
}

namespace {

// A cell as JSON: a whole number as an integer, another number as a double
// (null where not finite), a word as a string.
Json cell_json(const Cell& c) {
    if (!c.number)
        return c.text;
    double v = 0.0;
    // read_number refuses anything not finite, so the texts of NaN and infinity end here as null.
    if (!read_number(c.text, v))
        return nullptr;
    // A text without point or exponent is whole: "12" becomes the integer 12, while "12.5" and
    // "1e+20" stay doubles. The bound 9e15 lies just below 2^53, up to which a double holds each
    // whole number exactly, so the cast loses nothing.
    if (c.text.find_first_of(".eEnN") == std::string::npos && std::fabs(v) < 9e15)
        return static_cast<long long>(v);
    return json_number(v);
}

// Only words holding a comma, a quote or a line feed are quoted, with inner quotes doubled: 5"
// tube becomes "5"" tube".
std::string csv_field(const Cell& c) {
    if (c.number || c.text.find_first_of(",\"\n") == std::string::npos)
        return c.text;
    std::string out = "\"";
    for (const char ch : c.text)
        out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return out + "\"";
}

// Two passes: the first finds the widest text of each column, names included, the second writes.
// Widths count bytes, so a non-ASCII character takes more than one place.
void write_text(std::ostream& out, const Table& t) {
    std::vector<std::size_t> width(t.columns.size());
    for (std::size_t j = 0; j < t.columns.size(); ++j)
        width[j] = t.columns[j].size();
    for (const auto& row : t.rows)
        for (std::size_t j = 0; j < row.size() && j < width.size(); ++j)
            width[j] = std::max(width[j], row[j].text.size());
    // Numbers right-aligned, words left-aligned; two spaces between columns.
    auto put = [&](const std::string& s, std::size_t j, bool right) {
        if (j > 0)
            out << "  ";
        // The first pass made width[j] at least s.size(), so this unsigned difference cannot wrap.
        // Text that was not measured there must not be passed to put.
        const std::string pad(width[j] - s.size(), ' ');
        // A left-aligned last column gets no padding, which keeps trailing blanks off the line.
        out << (right ? pad + s : (j + 1 == width.size() ? s : s + pad));
    };
    // A column name is aligned like the cell below it in the first row, which therefore needs a
    // cell for each column. With no rows the names are left-aligned.
    for (std::size_t j = 0; j < t.columns.size(); ++j)
        put(t.columns[j], j, !t.rows.empty() && t.rows[0][j].number);
    out << '\n';
    for (const auto& row : t.rows) {
        for (std::size_t j = 0; j < row.size(); ++j)
            put(row[j].text, j, row[j].number);
        out << '\n';
    }
}

// Column names are written as they are, not through csv_field, so they must not contain a comma, a
// quote or a line break.
void write_csv(std::ostream& out, const Table& t) {
    for (std::size_t j = 0; j < t.columns.size(); ++j)
        out << (j ? "," : "") << t.columns[j];
    out << '\n';
    for (const auto& row : t.rows) {
        for (std::size_t j = 0; j < row.size(); ++j)
            out << (j ? "," : "") << csv_field(row[j]);
        out << '\n';
    }
}

// Rows are passed as a function that makes row r on request, so no JSON copy of the whole table is
// built here.
void write_json(std::ostream& out, const Table& t, const Header& h) {
    write_json_document(out, Json{{"tripletsim", header_json(h)}}, "rows", t.rows.size(),
                        [&t](std::size_t r) { return row_json(t.columns, t.rows[r]); });
}

}  // namespace

// Stops at the shorter of the two lists. A key that occurs twice keeps the later cell, so column
// names should differ.
Json row_json(const std::vector<std::string>& keys, const std::vector<Cell>& cells) {
    Json row = Json::object();
    for (std::size_t j = 0; j < cells.size() && j < keys.size(); ++j)
        row[keys[j]] = cell_json(cells[j]);
    return row;
}

void Header::add(const std::string& name, const std::string& text, const std::string& json_key) {
    inputs.push_back({name, text, json_key.empty() ? name : json_key, Json(text)});
}

void Header::add_number(const std::string& name, double value, const std::string& value_unit,
                        const std::string& json_key) {
    inputs.push_back({name, format_short(value) + (value_unit.empty() ? "" : " " + value_unit), json_key,
                      json_number(value)});
}

void Header::add_numbers(const std::string& name, const std::string& text, const std::vector<double>& values,
                         const std::string& json_key) {
    inputs.push_back({name, text, json_key, json_numbers(values)});
}

// Converts once and uses the header's unit three times, for the number, the text and the key, so
// they agree. note is appended directly to the unit and must bring its own leading blank.
void Header::add_field(const std::string& name, double gauss, const std::string& json_stem, const std::string& note) {
    add_number(name, in_unit(gauss, unit), std::string(unit.name) + note, with_unit(json_stem, unit));
}

void Header::add_zfs(const std::string& name, double cm1, const std::string& json_stem) {
    inputs.push_back({name, zfs_text(cm1, zfs), json_stem + "_cm-1", json_number(cm1)});
    inputs.push_back({name, "", json_stem + "_MHz", json_number(cm1 / zfs.cm1_per_mhz), true});
}

// Both ends are converted before anything is written, so the text and the JSON array show the same
// unit.
void Header::add_window(const std::string& name, double lo_gauss, double hi_gauss, const std::string& json_stem) {
    const double lo = in_unit(lo_gauss, unit), hi = in_unit(hi_gauss, unit);
    add_numbers(name, format_short(lo) + " to " + format_short(hi) + " " + unit.name, {lo, hi},
                with_unit(json_stem, unit));
}

void write_aligned(std::ostream& out, const Table& table) { write_text(out, table); }

void write_table(std::ostream& out, const Table& table, Format format, const Header& header) {
    switch (format) {
    case Format::text:
        write_comment_header(out, header);
        write_text(out, table);
        break;
    case Format::csv:
        write_comment_header(out, header);
        write_csv(out, table);
        break;
    case Format::json:
        write_json(out, table, header);
        break;
    }
}

void write_column(std::ostream& out, const std::string& name, const std::vector<double>& values, Format format,
                  const Header& header) {
    if (format == Format::json) {
        // Each value goes through cell and cell_json, as in a table, so whole numbers become
        // integers and values that are not finite become null.
        write_json_document(out, Json{{"tripletsim", header_json(header)}}, "rows", values.size(),
                            [&](std::size_t r) { return Json{{name, cell_json(cell(values[r]))}}; });
        return;
    }
    write_comment_header(out, header);
    // For text, each number is formatted twice, here for the width and again when written, instead
    // of keeping all the strings. With no values the width is that of the name.
    std::size_t width = name.size();
    if (format == Format::text)
        for (const double v : values)
            width = std::max(width, format_number(v).size());
    const auto padded = [&](const std::string& s) {
        // CSV is not padded, so width matters only for text; there it is at least s.size(), and
        // the difference cannot wrap.
        return format == Format::text ? std::string(width - s.size(), ' ') + s : s;
    };
    out << padded(name) << '\n';
    for (const double v : values)
        out << padded(format_number(v)) << '\n';
}

}  // namespace io

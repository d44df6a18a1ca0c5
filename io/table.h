// table.h: tables as aligned text, CSV or JSON, each with a header that
// records the program version and the inputs; and file output.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "json.h"
#include "units.h"

namespace io {

// One input of a result, as a person reads it and as a script reads it.
struct Input {
    std::string name;        // "D"
    std::string text;        // "0.1003 cm^-1"
    std::string json_key;    // "D_cm-1": the unit goes into the key
    Json json_value;         // 0.1003, [2, 2, 2] or "a string"
    bool json_only = false;  // a second key of the line before, not a line of its own
};

// What produced a result: enough to reproduce it.
struct Header {
    std::string command;  // e.g. "powder"
    std::vector<Input> inputs;
    FieldUnit unit = kGauss;  // of the fields it records
    ZfsStyle zfs{"cm-1", 1.0 / 29979.2458};  // of its zero-field parameters (CODATA's quantum unless told)

    // A value written as text; in JSON a string under `json_key` (or the name).
    void add(const std::string& name, const std::string& text, const std::string& json_key = "");
    // A number with its unit: "0.1003 cm^-1" and "D_cm-1": 0.1003.
    void add_number(const std::string& name, double value, const std::string& unit,
                    const std::string& json_key);
    // Several numbers: `text` as given, a JSON array under json_key.
    void add_numbers(const std::string& name, const std::string& text, const std::vector<double>& values,
                     const std::string& json_key);
    // A field given in gauss, in the header's unit: "20 mT" and "width_mT": 20
    // for add_field("width", 200, "width"); `note` follows the unit in the text.
    void add_field(const std::string& name, double gauss, const std::string& json_stem, const std::string& note = "");
    // A zero-field parameter in the header's style: "0.1003 cm^-1 (3006.93
    // MHz)", and both "D_cm-1" and "D_MHz" in JSON.
    void add_zfs(const std::string& name, double cm1, const std::string& json_stem);
    // A field window, "0 to 500 mT" and "window_mT": [0, 500].
    void add_window(const std::string& name, double lo_gauss, double hi_gauss, const std::string& json_stem);
};

// "tripletsim 0.1.0"
std::string program_version();

// The header as comment lines: "<prefix>tripletsim 0.1.0 powder", then one
// line per input.
void write_comment_header(std::ostream& out, const Header& header, const char* prefix = "# ");

// One table cell: its text and whether it is a number (unquoted in JSON).
struct Cell {
    std::string text;
    bool number;
};
Cell cell(double value);  // shortest text that reads back exactly
Cell cell(float value);
Cell cell(long value);
Cell cell(int value);
Cell cell(std::string text);
Cell cell_fixed(double value, int decimals);  // "3546.1267" for 4 decimals

struct Table {
    std::vector<std::string> columns;  // names with units, e.g. "field_G"
    std::vector<std::vector<Cell>> rows;
};

enum class Format { text, csv, json };

// Reads "text", "csv" or "json"; throws engine::InputError otherwise.
Format parse_format(const std::string& text, const char* option);
// The words parse_format takes, as a type name for the help (and the completion).
inline constexpr const char* kFormatWords = "text|csv|json";

// The header as JSON, {"version", "command", "inputs": {key: value, ...}}:
// the member "tripletsim" of every JSON document the tool writes.
Json header_json(const Header& header);

// One row as the JSON writer writes it: each cell under its key, in order, a
// number as a number (a whole one as an integer, null where not finite), a
// word as a string. keys and cells have one entry per column.
Json row_json(const std::vector<std::string>& keys, const std::vector<Cell>& cells);

// The table alone as aligned text, without a header.
void write_aligned(std::ostream& out, const Table& table);

// The table with the header: as '#' comment lines for text and CSV, as a
// leading "tripletsim" object for JSON.
void write_table(std::ostream& out, const Table& table, Format format, const Header& header);

// One column of numbers written as write_table would write it, but from the
// values themselves, so that the memory is that of the numbers, not of a
// table of texts.
void write_column(std::ostream& out, const std::string& name, const std::vector<double>& values, Format format,
                  const Header& header);

}  // namespace io

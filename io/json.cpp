// json.cpp: JSON text through nlohmann-json.
#include "json.h"

#include <cmath>
#include <ostream>

namespace io {
namespace {


// The library writes every scalar (strings escaped, bad UTF-8 replaced);
// objects and arrays get ", " and ": " between their parts, as a person
// reads them.
void dump_to(std::string& out, const Json& j) {
    // Calls itself for each nested value and appends to one string, so no text is copied between
    // levels.
    if (j.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : j.items()) {
            out += first ? "" : ", ";
            first = false;
            // A key goes through the library as a Json string to get its quotes and escapes. The
            // replace handler matters because the default one throws on invalid UTF-8.
            out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
            out += ": ";
            dump_to(out, value);
        }
        out += '}';
    } else if (j.is_array()) {
        out += '[';
        for (std::size_t i = 0; i < j.size(); ++i) {
            out += i ? ", " : "";
            dump_to(out, j[i]);
        }
        out += ']';
    } else {
        out += j.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

}  // namespace

std::string json_dump(const Json& j) {
    std::string out;
    dump_to(out, j);
    return out;
}

// JSON has no notation for NaN or infinity, so these become null.
Json json_number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Starting from an explicit array makes an empty vector come out as [] and not as null.
Json json_numbers(const std::vector<double>& v) {
    Json out = Json::array();
    for (const double x : v)
        out.push_back(json_number(x));
    return out;
}

namespace {

// The comma belongs to the key that follows it, so only the first member may pass true.
void write_key(std::ostream& out, const std::string& key, bool first) {
    out << (first ? "\n  " : ",\n  ") << json_dump(Json(key)) << ": ";
}

// Rows of objects or arrays, each on a line of its own.
template <class Row>
void write_rows(std::ostream& out, std::size_t count, const Row& row) {
    out << '[';
    for (std::size_t i = 0; i < count; ++i)
        out << (i ? ",\n    " : "\n    ") << json_dump(row(i));
    out << (count ? "\n  ]" : "]");
}

// Only the first element decides the layout: [[1, 2], [3, 4]] gets a line per row, while a list of
// numbers stays on one line.
void write_members(std::ostream& out, const Json& object) {
    bool first = true;
    for (const auto& [key, value] : object.items()) {
        write_key(out, key, first);
        first = false;
        if (value.is_array() && !value.empty() && (value.front().is_object() || value.front().is_array()))
            write_rows(out, value.size(), [&value](std::size_t i) -> const Json& { return value[i]; });
        else
            out << json_dump(value);
    }
}

}  // namespace

void write_json_document(std::ostream& out, const Json& object) {
    out << '{';
    write_members(out, object);
    out << "\n}\n";
}

// Each row is made, written and dropped in turn, so a long table never has to exist as one Json
// value.
void write_json_document(std::ostream& out, const Json& head, const std::string& key, std::size_t count,
                         const std::function<Json(std::size_t)>& row) {
    out << '{';
    write_members(out, head);
    // With an empty head this is the first member and must have no comma before it.
    write_key(out, key, head.empty());
    write_rows(out, count, row);
    out << "\n}\n";
}

}  // namespace io

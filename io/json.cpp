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
    if (j.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : j.items()) {
            out += first ? "" : ", ";
            first = false;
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

Json json_number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

Json json_numbers(const std::vector<double>& v) {
    Json out = Json::array();
    for (const double x : v)
        out.push_back(json_number(x));
    return out;
}

void write_json_document(std::ostream& out, const Json& object) {
    out << '{';
    bool first = true;
    for (const auto& [key, value] : object.items()) {
        out << (first ? "\n  " : ",\n  ") << json_dump(Json(key)) << ": ";
        first = false;
        const bool rows = value.is_array() && !value.empty() && (value.front().is_object() || value.front().is_array());
        if (!rows) {
            out << json_dump(value);
            continue;
        }
        out << '[';
        for (std::size_t i = 0; i < value.size(); ++i)
            out << (i ? ",\n    " : "\n    ") << json_dump(value[i]);
        out << "\n  ]";
    }
    out << "\n}\n";
}

}  // namespace io

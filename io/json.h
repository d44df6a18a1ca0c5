// json.h: every JSON document the host writes, through one library.
//
// Objects keep the order their keys are added in (ordered_json), so a
// document reads in the order of its text form. Text that is not UTF-8 (a
// file name, a title from a descriptor) is written with U+FFFD for each bad
// byte, so every document parses.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace io {

using Json = nlohmann::ordered_json;

// j as text on one line.
std::string json_dump(const Json& j);

// A number, or null where it is not finite (JSON has no nan or inf).
Json json_number(double v);
Json json_numbers(const std::vector<double>& v);

// An object with each member on a line of its own, and the elements of an
// array member that holds objects or arrays each on a line of their own:
// readable in an editor, yet one parse for a script.
void write_json_document(std::ostream& out, const Json& object);
// The same document with a last member `key`, an array of `count` rows that
// row(i) makes one at a time: a long table is never held as JSON at once.
void write_json_document(std::ostream& out, const Json& head, const std::string& key, std::size_t count,
                         const std::function<Json(std::size_t)>& row);

}  // namespace io

// text.h: reading the quantities people write on a command line, in a JSON
// request or in a file, and writing numbers back.
//
// Each parser takes the text as typed and the option it came from, and throws
// engine::InputError with a message naming both when the text is not what it
// should be. A number may carry a unit suffix, with or without a space:
// "9.5GHz", "350 mT". Suffixes are case-sensitive, since mT and MT differ.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"
#include "units.h"

namespace io {

using engine::Direction;
using engine::format_number;
using engine::GValues;

// Without leading and trailing blanks (spaces, tabs, carriage returns).
std::string_view trim(std::string_view s);

// The parts between separators, each trimmed: "1, 2,3" gives {"1", "2", "3"}.
std::vector<std::string> split(std::string_view text, char separator);

// The comma-separated parts of option values: {"1,2", "3"} gives {"1", "2", "3"}.
std::vector<std::string> split_commas(const std::vector<std::string>& words);

// The words joined by commas: {"2", "2,2"} gives "2,2,2".
std::string join_commas(const std::vector<std::string>& words);

// A number for people: the shortest text of at most 15 significant digits
// that reads back as the value, so the noise of a conversion does not show
// (100 MHz as D is 0.0033361, not 0.0033361000000000003); values that need
// more digits are rounded to 15.
std::string format_short(double value);

// A finite number written in full, nothing before or after it but blanks.
bool read_number(std::string_view text, double& value);

// A plain number, no unit.
double parse_number(std::string_view text, std::string_view option);

// A whole number from lo to hi.
long parse_count(std::string_view text, std::string_view option, long lo, long hi);

// Microwave frequency in MHz: "9500", "9500MHz", "9.5GHz". Must be positive.
double parse_frequency(std::string_view text, std::string_view option);

// Field in gauss: "3400G", "340mT", "0.34T", or a bare number in `unit`
// ("3400" in gauss, "340" in millitesla). Must not be negative; `what` names
// the quantity in that message ("the line width must not be negative").
double parse_field(std::string_view text, std::string_view option, const char* what = "field",
                   FieldUnit unit = kGauss);

// A zero-field parameter in the style: "0.1003 cm^-1 (3006.92 MHz)" or
// "3006.92 MHz (0.1003 cm^-1)"; the first as exact as format_short (for a
// header that reproduces the run) or, not `exact`, to 6 digits like the
// second (for a title).
std::string zfs_text(double cm1, ZfsStyle style, bool exact = true);

// "cm-1" (or "cm^-1"), "MHz" or "GHz", the --zfs-unit of a command.
const char* parse_zfs_unit(std::string_view text, std::string_view option);

// "G" or "mT", the --unit of a command.
FieldUnit parse_field_unit(std::string_view text, std::string_view option);

// Time in ns, of either sign: "500", "500ns", "1.5us", "2ms", "1e-6s".
double parse_time(std::string_view text, std::string_view option);

// Zero-field parameter in cm^-1: "0.1003", "0.1003cm-1", "3007MHz", "3.007GHz".
// Frequencies are converted with the factor the calculation applies to the
// microwave frequency (cm^-1 per MHz), so that D given in MHz matches a
// frequency in MHz; the libraries' own unless told.
double parse_zfs(std::string_view text, std::string_view option,
                 double cm1_per_mhz = engine::kLibraryConstants.cm1_per_mhz);

// Angle in degrees: "35.26", "35.26deg".
double parse_angle(std::string_view text, std::string_view option);

// g as one value (isotropic) or three principal values gx, gy, gz; the values
// may be separate words or one comma-separated word. Must be positive.
GValues parse_g(const std::vector<std::string>& words, std::string_view option);

// "x", "y", "z", or three components "a,b,c" (normalised; a zero vector is an error).
Direction parse_direction(std::string_view text, std::string_view option);

// One of a fixed set of words, each standing for a value.
template <class T>
struct Choice {
    const char* word;
    T value;
};

// The value of the word that `text` is; otherwise the message
// "<option>: '<text>' is not <what>; use a, b or c<hint>".
template <class T>
T parse_choice(std::string_view text, std::string_view option, const char* what,
               std::initializer_list<Choice<T>> choices, const char* hint = "");

// The message of parse_choice, for callers that test the words themselves.
[[noreturn]] void refuse_choice(std::string_view text, std::string_view option, const char* what,
                                const std::vector<const char*>& words, const char* hint);

template <class T>
T parse_choice(std::string_view text, std::string_view option, const char* what,
               std::initializer_list<Choice<T>> choices, const char* hint) {
    std::vector<const char*> words;
    for (const Choice<T>& c : choices) {
        if (text == c.word)
            return c.value;
        words.push_back(c.word);
    }
    refuse_choice(text, option, what, words, hint);
}

}  // namespace io

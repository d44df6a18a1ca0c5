// text.cpp: numbers with unit suffixes, g-values, directions and choices.
#include "text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace io {
namespace {

using engine::InputError;

struct Unit {
    // A view, not a copy: the text must outlive the Unit. The callers here pass string literals.
    std::string_view suffix;
    // The number read is multiplied by this: with gauss as base, mT has 10 and "340mT" gives 3400.
    double factor;  // to the base unit
};

std::string quoted(std::string_view text) {
    std::string s(1, '\'');
    s.append(text);
    s += '\'';
    return s;
}

// Reads a finite number at the start of text; returns false unless the whole
// of text is the number followed by one of the suffixes (or nothing).
bool read_quantity(std::string_view text, const std::vector<Unit>& units, double& value) {
    text = trim(text);
    // std::from_chars does not accept a leading '+', so it is dropped first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    double v = 0.0;
    // from_chars ignores the locale and stops at the first character that is not part of the
    // number, which leaves the suffix for the code below. It also reads "inf" and "nan", hence the
    // isfinite test.
    const auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || !std::isfinite(v))
        return false;
    // Trimmed again, so "340 mT" reads like "340mT".
    const std::string_view rest = trim(std::string_view(end, static_cast<std::size_t>(last - end)));
    // A bare number is taken to be in the base unit and gets no factor.
    if (rest.empty()) {
        value = v;
        return true;
    }
    for (const Unit& u : units) {
        // The whole rest has to match, case included, so the order of the units does not matter:
        // "GHz" is never taken for "G". On failure value is left untouched.
        if (rest == u.suffix) {
            value = v * u.factor;
            return true;
        }
    }
    return false;
}

}  // namespace

// Strips blanks, tabs and CR at both ends, but not LF. The result is a view into the caller's text
// and is valid only as long as that text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// n separators give n + 1 trimmed parts, empty ones included: "a,,b" gives "a", "" and "b", and an
// empty text gives one empty part. Callers must expect the empty parts.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        parts.emplace_back(trim(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)));
        if (at == std::string_view::npos)
            break;
        // After a separator at the very end, start equals the text's length; find then fails and
        // substr yields the last, empty part.
        start = at + 1;
    }
    return parts;
}

// Lets numbers come as separate words, joined by commas or mixed: "2.002" and "2.003,2.004" give
// three parts.
std::vector<std::string> split_commas(const std::vector<std::string>& words) {
    std::vector<std::string> parts;
    for (const std::string& w : words)
        for (std::string& p : split(w, ','))
            parts.push_back(std::move(p));
    return parts;
}

std::string join_commas(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : split_commas(words))
        s += (s.empty() ? "" : ",") + w;
    return s;
}

// Hides the rounding noise of arithmetic: 0.1 + 0.2 is 0.30000000000000004 in full, has more than
// 15 digits and comes out as 0.3. Numbers with at most 15 digits keep their exact text.
std::string format_short(double value) {
    const std::string exact = format_number(value);
    std::size_t digits = 0;
    // Only the part before the exponent is counted. Leading zeros count too; at worst that sends a
    // short number through the 15-digit rounding.
    for (const char c : exact.substr(0, exact.find_first_of("eE")))
        digits += c >= '0' && c <= '9';
    if (digits <= 15 || !std::isfinite(value))
        return exact;
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    return ec == std::errc() ? std::string(buf, end) : exact;
}

// With no units to match, any suffix makes this fail: "2.0G" is not a number.
bool read_number(std::string_view text, double& value) { return read_quantity(text, {}, value); }

double parse_number(std::string_view text, std::string_view option) {
    double v = 0.0;
    if (!read_number(text, v))
        throw InputError(std::string(option) + ": " + quoted(text) + " is not a number");
    return v;
}

long parse_count(std::string_view text, std::string_view option, long lo, long hi) {
    double v = 0.0;
    // The range is tested on the double, before the cast to long, so the cast cannot overflow.
    // Whole numbers in other spellings pass: "1e3" is 1000.
    if (!read_number(text, v) || v != std::floor(v) || v < static_cast<double>(lo) || v > static_cast<double>(hi))
        throw InputError(std::string(option) + ": " + quoted(text) + " must be a whole number from " +
                         std::to_string(lo) + " to " + std::to_string(hi));
    return static_cast<long>(v);
}

// Returns MHz: "9.5GHz" gives 9500, and so does a bare 9500. Zero is refused as well as negative
// values.
double parse_frequency(std::string_view text, std::string_view option) {
    double v = 0.0;
    if (!read_quantity(text, {{"MHz", 1.0}, {"GHz", 1000.0}}, v))
        throw InputError(std::string(option) + ": " + quoted(text) +
                         " is not a frequency; write 9500 or 9.5GHz");
    if (!(v > 0.0))
        throw InputError(std::string(option) + ": the frequency must be positive, not " + quoted(text));
    return v;
}

// Returns gauss. The bare number is tried first because only there does the caller's unit apply:
// with mT as unit, "340" gives 3400, while "340G" fails read_number and keeps its own unit, giving
// 340. Zero is allowed.
double parse_field(std::string_view text, std::string_view option, const char* what, FieldUnit unit) {
    double v = 0.0;
    if (read_number(text, v))
        v *= unit.gauss;
    else if (!read_quantity(text, {{"G", 1.0}, {"mT", 10.0}, {"T", 10000.0}}, v))
        throw InputError(std::string(option) + ": " + quoted(text) +
                         " is not a field; write 3400G or 340mT (a bare number is in " + unit.name + ")");
    if (v < 0.0)
        throw InputError(std::string(option) + ": the " + what + " must not be negative, not " + quoted(text));
    return v;
}

namespace {

std::string six_digits(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

}  // namespace

// The unit named by style.first leads and the other follows in brackets: 0.1003 cm^-1 in GHz style
// is "3.00692 GHz (0.1003 cm^-1)" with the default quantum. exact affects only the leading number;
// the one in brackets keeps six digits.
std::string zfs_text(double cm1, ZfsStyle style, bool exact) {
    const double mhz = cm1 / style.cm1_per_mhz;
    // Copied into a std::string so that the comparisons below compare text, not pointers. Any
    // style other than MHz and GHz is written in cm^-1.
    const std::string first = style.first;
    const auto primary = [&](double v) { return exact ? format_short(v) : six_digits(v); };
    if (first == "MHz")
        return primary(mhz) + " MHz (" + six_digits(cm1) + " cm^-1)";
    if (first == "GHz")
        return primary(mhz / 1000.0) + " GHz (" + six_digits(cm1) + " cm^-1)";
    return primary(cm1) + " cm^-1 (" + six_digits(mhz) + " MHz)";
}

// Returns a pointer to a string literal, so the caller may keep it and must not free it. Both
// spellings of the wavenumber become "cm-1".
const char* parse_zfs_unit(std::string_view text, std::string_view option) {
    return parse_choice<const char*>(text, option, "a unit of zero-field parameters",
                                     {{"cm-1", "cm-1"}, {"cm^-1", "cm-1"}, {"MHz", "MHz"}, {"GHz", "GHz"}});
}

FieldUnit parse_field_unit(std::string_view text, std::string_view option) {
    return parse_choice<FieldUnit>(text, option, "a field unit", {{"G", kGauss}, {"mT", kMillitesla}});
}

// Returns nanoseconds: "1.5us" gives 1500. The escaped suffix is the micro sign in UTF-8 followed
// by s. Negative times are not refused here.
double parse_time(std::string_view text, std::string_view option) {
    double v = 0.0;
    if (!read_quantity(text, {{"ns", 1.0}, {"us", 1e3}, {"\xC2\xB5s", 1e3}, {"ms", 1e6}, {"s", 1e9}}, v))
        throw InputError(std::string(option) + ": " + quoted(text) + " is not a time; write 500, 500ns or 1.5us");
    return v;
}

// Returns cm^-1 and keeps the sign. per_mhz is the cm^-1 in one MHz; pass the value that ZfsStyle
// carries as cm1_per_mhz, or a number read in MHz will not be written back as the same number.
double parse_zfs(std::string_view text, std::string_view option, double per_mhz) {
    double v = 0.0;
    if (!read_quantity(text, {{"cm-1", 1.0}, {"cm^-1", 1.0}, {"MHz", per_mhz}, {"GHz", 1000.0 * per_mhz}}, v))
        throw InputError(std::string(option) + ": " + quoted(text) +
                         " is not a zero-field parameter; write 0.1003 (cm^-1) or 3007MHz");
    return v;
}

// Returns degrees without limiting the range.
double parse_angle(std::string_view text, std::string_view option) {
    double v = 0.0;
    if (!read_quantity(text, {{"deg", 1.0}}, v))
        throw InputError(std::string(option) + ": " + quoted(text) + " is not an angle; write degrees, e.g. 54.7");
    return v;
}

GValues parse_g(const std::vector<std::string>& words, std::string_view option) {
    const std::vector<std::string> parts = split_commas(words);
    // Counted after splitting, so one word "2.002,2.003,2.004" counts as three values. No words at
    // all are refused here too.
    if (parts.size() != 1 && parts.size() != 3)
        throw InputError(std::string(option) + ": give one g-value or three (gx gy gz), not " +
                         std::to_string(parts.size()));
    double g[3];
    for (std::size_t i = 0; i < parts.size(); ++i) {
        g[i] = parse_number(parts[i], option);
        if (!(g[i] > 0.0))
            throw InputError(std::string(option) + ": g-values must be positive, not " + quoted(parts[i]));
    }
    // With one part only g[0] has been set, so it is used for all three; g[1] and g[2] must not be
    // read in this case.
    if (parts.size() == 1)
        return {g[0], g[0], g[0]};
    return {g[0], g[1], g[2]};
}

// The axis letters are answered directly; three numbers go on to engine::unit_direction together
// with the option and the original text.
Direction parse_direction(std::string_view text, std::string_view option) {
    const std::string_view t = trim(text);
    if (t == "x")
        return {1.0, 0.0, 0.0};
    if (t == "y")
        return {0.0, 1.0, 0.0};
    if (t == "z")
        return {0.0, 0.0, 1.0};
    const std::vector<std::string> parts = split(t, ',');
    if (parts.size() != 3)
        throw InputError(std::string(option) + ": " + quoted(text) +
                         " is not a direction; write x, y, z or three components like 1,1,0");
    double c[3];
    for (int i = 0; i < 3; ++i)
        c[i] = parse_number(parts[static_cast<std::size_t>(i)], option);
    return engine::unit_direction(c[0], c[1], c[2], std::string(option), std::string(text));
}

// Always throws. The list reads as a sentence, "text, csv or json" for three words and "G or mT"
// for two. hint follows the last word directly, so it must bring its own punctuation or be empty,
// but not null.
void refuse_choice(std::string_view text, std::string_view option, const char* what,
                   const std::vector<const char*>& words, const char* hint) {
    std::string list;
    for (std::size_t i = 0; i < words.size(); ++i)
        list += std::string(i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    throw InputError(std::string(option) + ": " + quoted(text) + " is not " + what + "; use " + list + hint);
}

}  // namespace io

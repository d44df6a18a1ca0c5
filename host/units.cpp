// units.cpp: numbers with unit suffixes, g-values and field directions.
#include "units.h"

#include <charconv>
#include <cmath>
#include <numbers>

#include "error.h"

namespace host {
namespace {

// Converts typed quantities to base units, builds unit direction vectors and formats numbers for
// output. The quantity parsers share one reader, which takes a number and an optional suffix from
// a table and multiplies by that suffix's factor; each parser supplies its table, its own sign
// rule if it has one, and the error text. g-values and directions are first split at commas and
// then read part by part as plain numbers. Failures inside the reader are a false return, which
// the parsers turn into a HostError quoting the text and naming the option.
struct Unit {
    std::string_view suffix;
    double factor;  // to the base unit
};

std::string quoted(std::string_view text) {
    std::string s(1, '\'');
    s.append(text);
    s += '\'';
    return s;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Reads a finite number at the start of text; returns false unless the whole
// of text is the number followed by one of the suffixes (or nothing).
bool read_quantity(std::string_view text, const std::vector<Unit>& units, double& value) {
    text = trim(text);
    // from_chars does not accept a leading plus sign.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    double v = 0.0;
    const auto [end, ec] = std::from_chars(first, last, v);
    // from_chars also parses "inf" and "nan", so finiteness needs its own test. An empty text
    // fails through ec.
    if (ec != std::errc() || !std::isfinite(v))
        return false;
    // What follows the number is the suffix: "350 mT" leaves " mT", trimmed to "mT", and with
    // factor 10 gives 3500. The comparison below is exact, so "MT" matches nothing.
    const std::string_view rest = trim(std::string_view(end, static_cast<std::size_t>(last - end)));
    if (rest.empty()) {
        // A bare number is taken to be in the base unit already. value is written on success
        // alone.
        value = v;
        return true;
    }
    for (const Unit& u : units) {
        if (rest == u.suffix) {
            value = v * u.factor;
            return true;
        }
    }
    return false;
}

}  // namespace

double parse_number(std::string_view text, std::string_view option) {
    double v = 0.0;
    // With an empty unit table any suffix is an error, so "2.0G" is refused.
    if (!read_quantity(text, {}, v))
        throw HostError(std::string(option) + ": " + quoted(text) + " is not a number");
    return v;
}

double parse_frequency(std::string_view text, std::string_view option) {
    double v = 0.0;
    if (!read_quantity(text, {{"MHz", 1.0}, {"GHz", 1000.0}}, v))
        throw HostError(std::string(option) + ": " + quoted(text) +
                        " is not a frequency; write 9500 or 9.5GHz");
    // Zero is refused here, unlike in parse_field, which rejects just negative values.
    if (!(v > 0.0))
        throw HostError(std::string(option) + ": the frequency must be positive, not " +
                        quoted(text));
    return v;
}

double parse_field(std::string_view text, std::string_view option) {
    double v = 0.0;
    if (!read_quantity(text, {{"G", 1.0}, {"mT", 10.0}, {"T", 10000.0}}, v))
        throw HostError(std::string(option) + ": " + quoted(text) +
                        " is not a field; write 3400, 3400G or 340mT");
    if (v < 0.0)
        throw HostError(std::string(option) + ": the field must not be negative, not " +
                        quoted(text));
    return v;
}

// Negative values pass, since D and E carry a sign. "3007MHz" becomes 3007 * 3.3361e-5, about
// 0.10032 cm^-1.
double parse_zfs(std::string_view text, std::string_view option) {
    double v = 0.0;
    if (!read_quantity(text,
                       {{"cm-1", 1.0}, {"cm^-1", 1.0}, {"MHz", kCm1PerMHz}, {"GHz", 1000.0 * kCm1PerMHz}},
                       v))
        throw HostError(std::string(option) + ": " + quoted(text) +
                        " is not a zero-field parameter; write 0.1003 (cm^-1) or 3007MHz");
    return v;
}

// No range is imposed; cos_sin_degrees accepts negative angles and angles beyond a full turn.
double parse_angle(std::string_view text, std::string_view option) {
    double v = 0.0;
    if (!read_quantity(text, {{"deg", 1.0}}, v))
        throw HostError(std::string(option) + ": " + quoted(text) +
                        " is not an angle; write degrees, e.g. 54.7");
    return v;
}

// Empty parts are kept, so "1,,2" gives three parts. The callers depend on this: a stray comma
// then shows up as a wrong count or as a part that is not a number.
std::vector<std::string> split_commas(const std::vector<std::string>& words) {
    std::vector<std::string> parts;
    for (const std::string& w : words) {
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = w.find(',', start);
            parts.push_back(w.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    return parts;
}

GValues parse_g(const std::vector<std::string>& words, std::string_view option) {
    const std::vector<std::string> parts = split_commas(words);
    // Words and commas may be mixed, as the count is taken after splitting: {"2.0,2.1", "2.2"} is
    // three values.
    if (parts.size() != 1 && parts.size() != 3)
        throw HostError(std::string(option) +
                        ": give one g-value or three (gx gy gz), not " + std::to_string(parts.size()));
    double g[3];
    for (std::size_t i = 0; i < parts.size(); ++i) {
        g[i] = parse_number(parts[i], option);
        if (!(g[i] > 0.0))
            throw HostError(std::string(option) + ": g-values must be positive, not " + quoted(parts[i]));
    }
    // With one part only g[0] has been filled, so this branch must not read the others.
    if (parts.size() == 1)
        return {g[0], g[0], g[0]};
    return {g[0], g[1], g[2]};
}

Direction parse_direction(std::string_view text, std::string_view option) {
    const std::string_view t = trim(text);
    if (t == "x")
        return {1.0, 0.0, 0.0};
    if (t == "y")
        return {0.0, 1.0, 0.0};
    if (t == "z")
        return {0.0, 0.0, 1.0};
    const std::vector<std::string> parts = split_commas({std::string(t)});
    // The axis names work on their own only; inside a list each part has to be a number, so
    // "x,0,0" passes this count and fails in parse_number.
    if (parts.size() != 3)
        throw HostError(std::string(option) + ": " + quoted(text) +
                        " is not a direction; write x, y, z or three components like 1,1,0");
    double c[3];
    for (int i = 0; i < 3; ++i)
        c[i] = parse_number(parts[static_cast<std::size_t>(i)], option);
    // Scales to unit length: "1,1,0" has norm 1.4142 and becomes (0.7071, 0.7071, 0).
    const double norm = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    // Besides a zero vector, this stops components whose squares overflow to infinity or all
    // underflow to zero, so the division below has a finite, positive divisor.
    if (!(norm > 0.0) || !std::isfinite(norm))
        throw HostError(std::string(option) + ": the direction " + quoted(text) + " has no length");
    return {c[0] / norm, c[1] / norm, c[2] / norm};
}

void cos_sin_degrees(double angle_deg, double& c, double& s) {
    // Whole quarter turns exactly, so that 90 degrees lies on an axis.
    const double quarters = angle_deg / 90.0;
    // Computed through pi, the cosine of 90 degrees comes out near 6e-17 instead of 0, which would
    // tilt an axis direction slightly.
    if (quarters == std::floor(quarters) && std::fabs(quarters) < 1e15) {
        // fmod keeps the sign of its argument, so 4 is added before the final remainder. For -90
        // degrees, -1 becomes 3 and selects cosine 0, sine -1; for 450 degrees, 5 becomes 1.
        const long q = static_cast<long>(std::fmod(quarters, 4.0) + 4.0) % 4;
        const double cs[4][2] = {{1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}, {0.0, -1.0}};
        c = cs[q][0];
        s = cs[q][1];
        return;
    }
    const double a = angle_deg * (std::numbers::pi / 180.0);
    c = std::cos(a);
    s = std::sin(a);
}

// The result has unit length up to rounding, with no normalising step. Theta 0 gives exactly (0,
// 0, 1) for whole-quarter values of phi, and theta 90 with phi 90 gives (0, 1, 0).
Direction polar_direction(double theta_deg, double phi_deg) {
    double ct = 0, st = 0, cp = 0, sp = 0;
    cos_sin_degrees(theta_deg, ct, st);
    cos_sin_degrees(phi_deg, cp, sp);
    return {st * cp, st * sp, ct};
}

void check_window(double bmin, double bmax, std::string_view option) {
    // Equal limits are tested apart from reversed ones so that the message can say which mistake
    // was made.
    if (bmax == bmin)
        throw HostError(std::string(option) + ": the field window " + format_number(bmin) + " to " +
                        format_number(bmax) + " G is empty");
    if (bmax < bmin)
        throw HostError(std::string(option) + ": the field window " + format_number(bmin) + " to " +
                        format_number(bmax) + " G is reversed");
}

std::string format_number(double value) {
    char buf[64];
    // Without a precision argument to_chars writes the shortest form that round-trips, independent
    // of the locale. It adds no terminating null, so the string is built from the end pointer.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

// A separate overload matters: 0.1f prints as "0.1" here, but widened to double it would print as
// 0.10000000149011612.
std::string format_number(float value) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

}  // namespace host

// triplet_options.cpp: the options the single-triplet commands share.
#include "triplet_options.h"

#include <cmath>
#include <thread>

#include "error.h"
#include "units.h"

namespace host {

// Turns the command-line text of the single-triplet commands into checked numbers, and those
// numbers back into text for titles and headers. The add functions bind options to plain strings,
// so CLI parsing has to finish before the parse functions read them. Those convert through the
// unit parsers, add range limits of their own and throw HostError naming the option. What they
// return is in base units (cm^-1, MHz, gauss), and the describing functions print these converted
// values rather than the text as typed.
void add_triplet_options(CLI::App& c, TripletOptions& o, const char* resolution_help) {
    c.add_option("--g", o.g, "g: one value (isotropic) or three principal values gx gy gz")
        ->type_name("G")->expected(1, 3)->capture_default_str();
    c.add_option("--D", o.D, "zero-field parameter D, cm^-1 (or with suffix: 3007MHz, 3.007GHz)")
        ->type_name("D")->capture_default_str();
    c.add_option("--E", o.E, "zero-field parameter E, cm^-1 (or with suffix: 411MHz)")
        ->type_name("E")->capture_default_str();
    c.add_option("--freq", o.freq, "microwave frequency, MHz (or with suffix: 9.5GHz)")
        ->type_name("F")->capture_default_str();
    c.add_option("--bmin", o.bmin, "lower end of the field window, G (or with suffix: 0mT)")
        ->type_name("B")->capture_default_str();
    c.add_option("--bmax", o.bmax, "upper end of the field window, G (or with suffix: 500mT)")
        ->type_name("B")->capture_default_str();
    c.add_option("--resolution", o.resolution, resolution_help)->type_name("B");
}

// The unit parsers have already rejected malformed text and g-values that are not positive, so
// just the upper limits remain to be checked here.
Triplet parse_triplet(const TripletOptions& o) {
    Triplet t{};
    t.g = parse_g(o.g, "--g");
    t.D = parse_zfs(o.D, "--D");
    t.E = parse_zfs(o.E, "--E");
    // Far beyond any triplet, and beyond what single precision carries through quorlane.
    if (std::fmax(std::fmax(t.g.x, t.g.y), t.g.z) > 1e3)
        throw HostError("--g: g-values above 1000 are not a triplet's");
    // D and E may be negative, so the limit applies to their magnitude. When both are too large
    // the message names --D.
    if (std::fabs(t.D) > 1e4 || std::fabs(t.E) > 1e4)
        throw HostError(std::string(std::fabs(t.D) > 1e4 ? "--D" : "--E") +
                        ": zero-field parameters beyond 10000 cm^-1 are not a triplet's");
    return t;
}

// Takes the resolution from the option if one was typed, otherwise from the calling command's
// default.
Sweep parse_sweep(const TripletOptions& o, double default_resolution) {
    Sweep s{};
    s.freq = parse_frequency(o.freq, "--freq");
    s.bmin = parse_field(o.bmin, "--bmin");
    s.bmax = parse_field(o.bmax, "--bmax");
    // This limit also catches a unit conversion that overflows: "1e306GHz" becomes infinity in MHz
    // and is refused here.
    if (s.freq > 1e7)
        throw HostError("--freq: frequencies above 10 THz (1e7 MHz) are out of range");
    if (s.bmax > 1e7 || s.bmin > 1e7)
        throw HostError("--bmin/--bmax: fields above 1e7 G (1000 T) are out of range");
    // Must come before finest_resolution, which is given this window and may then count on bmin <
    // bmax.
    check_window(s.bmin, s.bmax, "--bmin/--bmax");
    s.resolution = default_resolution;
    if (!o.resolution.empty()) {
        s.resolution = parse_field(o.resolution, "--resolution");
        // parse_field lets zero through, as a field may be zero; a resolution may not.
        if (!(s.resolution > 0.0))
            throw HostError("--resolution: the resolution must be positive, not '" + o.resolution + "'");
    }
    // The floor depends on the window and is applied to the default resolution as well as to a
    // typed one.
    const double finest = finest_resolution(s.bmin, s.bmax);
    if (s.resolution < finest)
        throw HostError("--resolution: " + format_number(s.resolution) + " G is finer than " +
                        format_number(finest) + " G, the finest quorlane's single precision allows here");
    return s;
}

std::string short_description(const Triplet& t, const Sweep& s) {
    // Exact comparison is enough: parse_g copies a single g-value into all three components. Three
    // equal values typed separately are shortened to one as well.
    const std::string g = t.g.x == t.g.y && t.g.y == t.g.z
                              ? "g = " + format_number(t.g.z)
                              : "g = (" + format_number(t.g.x) + ", " + format_number(t.g.y) + ", " +
                                    format_number(t.g.z) + ")";
    return g + ", D = " + format_number(t.D) + " cm^-1, E = " + format_number(t.E) + " cm^-1, " +
           format_number(s.freq) + " MHz";
}

// Appends to h.inputs in a fixed order and leaves entries already there in place.
void describe(Header& h, const Triplet& t, const Sweep& s) {
    h.inputs.push_back({"g (x y z)", format_number(t.g.x) + " " + format_number(t.g.y) + " " +
                                         format_number(t.g.z)});
    h.inputs.push_back({"D", format_number(t.D) + " cm^-1"});
    h.inputs.push_back({"E", format_number(t.E) + " cm^-1"});
    h.inputs.push_back({"frequency", format_number(s.freq) + " MHz"});
    h.inputs.push_back({"field window", format_number(s.bmin) + " to " + format_number(s.bmax) + " G"});
    h.inputs.push_back({"resolution", format_number(s.resolution) + " G"});
}

void add_direction_options(CLI::App& c, DirectionOptions& o) {
    auto* dir = c.add_option("--dir", o.dir,
                             "field direction: x, y, z or direction cosines a,b,c in the zero-field "
                             "frame (normalised); default z")
                    ->type_name("DIR");
    auto* theta = c.add_option("--theta", o.theta, "field direction: polar angle from z, degrees")
                      ->type_name("DEG");
    auto* phi = c.add_option("--phi", o.phi, "field direction: azimuth from x towards y, degrees (default 0)")
                    ->type_name("DEG");
    // --dir cannot be combined with either angle, and --phi is refused without --theta, so
    // parse_direction_options has no conflicting choices to settle.
    dir->excludes(theta)->excludes(phi);
    phi->needs(theta);
}

Direction parse_direction_options(const DirectionOptions& o) {
    // An empty string stands for an option that was not given. --theta alone leaves phi at 0,
    // which puts the direction in the x-z plane.
    if (!o.theta.empty()) {
        const double theta = parse_angle(o.theta, "--theta");
        const double phi = o.phi.empty() ? 0.0 : parse_angle(o.phi, "--phi");
        return polar_direction(theta, phi);
    }
    if (!o.dir.empty())
        return parse_direction(o.dir, "--dir");
    return {0.0, 0.0, 1.0};
}

// Returns distinct indices in kPairs order, whatever order was typed: "1-3,2-1" is collected as
// {2, 0} and returned as {0, 2}.
std::vector<int> parse_pairs(const std::string& text, const char* option) {
    std::vector<int> chosen;
    std::size_t start = 0;
    // The <= gives an empty text or a trailing comma one more pass with an empty word, which is
    // then rejected as not a pair. After the last word start is size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string word = text.substr(start, comma - start);
        int found = -1;
        // Either order of the two levels matches, so "2-1" means 1-2. Blanks are not trimmed, so "
        // 2-3" does not match.
        for (int p = 0; p < 3; ++p)
            if (word == pair_name(kPairs[p][0], kPairs[p][1]) ||
                word == pair_name(kPairs[p][1], kPairs[p][0]))
                found = p;
        if (found < 0)
            throw HostError(std::string(option) + ": '" + word +
                            "' is not a level pair; use 1-2, 2-3 or 1-3");
        if (std::find(chosen.begin(), chosen.end(), found) == chosen.end())
            chosen.push_back(found);
        start = comma + 1;
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

// Keeps the order of its arguments; parse_pairs relies on this when it compares a word with both
// orders.
std::string pair_name(int level1, int level2) {
    return std::to_string(level1) + "-" + std::to_string(level2);
}

std::string describe_direction(const Direction& n) {
    return format_number(n.x) + " " + format_number(n.y) + " " + format_number(n.z) +
           " (direction cosines x y z)";
}

int parse_threads(const std::string& text, const char* option) {
    const double v = parse_number(text, option);
    // The number is read as a double, so "4.0" is accepted and "2.5" is not. The range is checked
    // before the cast to int below.
    if (v < 0.0 || v != std::floor(v) || v > 4096.0)
        throw HostError(std::string(option) + ": '" + text + "' is not a thread count; use 0 (all cores) to 4096");
    if (v == 0.0) {
        // hardware_concurrency may return 0 when the count is unknown; one thread is used then, so
        // the result is at least 1.
        const unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1 : static_cast<int>(n);
    }
    return static_cast<int>(v);
}

}  // namespace host

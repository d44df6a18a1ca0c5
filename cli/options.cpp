// options.cpp: the options the commands share.
#include "options.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "loader.h"
#include "resonance.h"
#include "text.h"

namespace cli {

using engine::format_number;

engine::Exports Libraries::load() const {
    if (!libdir_.empty())
        return loader::load(needs_, {libdir_});
    return loader::load(needs_, loader::default_dirs(), "; use --libdir DIR");
}

void add_triplet_options(CLI::App& c, TripletOptions& o, const char* whose) {
    const std::string w = whose;
    c.add_option("--g", o.g, w + "g: one value (isotropic) or three principal values gx gy gz")
        ->type_name("G")->expected(1, 3)->capture_default_str();
    c.add_option("--D", o.D, w + "zero-field parameter D, cm^-1 (or with suffix: 3007MHz, 3.007GHz)")
        ->type_name("D")->capture_default_str();
    c.add_option("--E", o.E, w + "zero-field parameter E, cm^-1 (or with suffix: 411MHz)")
        ->type_name("E")->capture_default_str();
}

engine::Triplet parse_triplet(const TripletOptions& o) {
    engine::Triplet t{};
    t.g = io::parse_g(o.g, "--g");
    t.D = io::parse_zfs(o.D, "--D");
    t.E = io::parse_zfs(o.E, "--E");
    t.check();
    return t;
}

void add_window_options(CLI::App& c, WindowOptions& o, const char* resolution_help) {
    c.add_option("--freq", o.freq, "microwave frequency, MHz (or with suffix: 9.5GHz)")
        ->type_name("F")->capture_default_str();
    c.add_option("--bmin", o.bmin, "lower end of the field window, G (or with suffix: 0mT)")
        ->type_name("B")->capture_default_str();
    c.add_option("--bmax", o.bmax, "upper end of the field window, G (or with suffix: 500mT)")
        ->type_name("B")->capture_default_str();
    if (resolution_help)
        c.add_option("--resolution", o.resolution, resolution_help)->type_name("B");
}

engine::Sweep parse_sweep(const WindowOptions& o, double default_resolution) {
    engine::Sweep s{};
    s.freq = io::parse_frequency(o.freq, "--freq");
    s.bmin = io::parse_field(o.bmin, "--bmin");
    s.bmax = io::parse_field(o.bmax, "--bmax");
    s.resolution = o.resolution.empty() ? default_resolution : io::parse_field(o.resolution, "--resolution");
    s.check();
    return s;
}

std::string short_description(const engine::Triplet& t, const engine::Sweep& s) {
    const std::string g = t.g.x == t.g.y && t.g.y == t.g.z
                              ? "g = " + format_number(t.g.z)
                              : "g = (" + format_number(t.g.x) + ", " + format_number(t.g.y) + ", " +
                                    format_number(t.g.z) + ")";
    return g + ", D = " + format_number(t.D) + " cm^-1, E = " + format_number(t.E) + " cm^-1, " +
           format_number(s.freq) + " MHz";
}

void describe(io::Header& h, const engine::Triplet& t, const engine::Sweep& s) {
    h.add_numbers("g (x y z)", format_number(t.g.x) + " " + format_number(t.g.y) + " " + format_number(t.g.z),
                  {t.g.x, t.g.y, t.g.z}, "g");
    h.add_number("D", t.D, "cm^-1", "D_cm-1");
    h.add_number("E", t.E, "cm^-1", "E_cm-1");
    h.add_number("frequency", s.freq, "MHz", "frequency_MHz");
    h.add_numbers("field window", format_number(s.bmin) + " to " + format_number(s.bmax) + " G",
                  {s.bmin, s.bmax}, "field_window_G");
    h.add_number("resolution", s.resolution, "G", "resolution_G");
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
    dir->excludes(theta)->excludes(phi);
    phi->needs(theta);
}

engine::Direction parse_direction_options(const DirectionOptions& o) {
    if (!o.theta.empty()) {
        const double theta = io::parse_angle(o.theta, "--theta");
        const double phi = o.phi.empty() ? 0.0 : io::parse_angle(o.phi, "--phi");
        return engine::polar_direction(theta, phi);
    }
    if (!o.dir.empty())
        return io::parse_direction(o.dir, "--dir");
    return {0.0, 0.0, 1.0};
}

std::string describe_direction(const engine::Direction& n) {
    return format_number(n.x) + " " + format_number(n.y) + " " + format_number(n.z) +
           " (direction cosines x y z)";
}

void add_threads_option(CLI::App& c, std::string& threads) {
    c.add_option("--threads", threads, "threads; 0: all cores (output is the same for any number)")
        ->type_name("N")->capture_default_str();
}

int parse_threads(const std::string& text) {
    const long v = io::parse_count(text, "--threads", 0, 4096);
    if (v == 0) {
        const unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1 : static_cast<int>(n);
    }
    return static_cast<int>(v);
}

std::vector<int> parse_pairs(const std::string& text, const char* option) {
    std::vector<int> chosen;
    for (const std::string& word : io::split(text, ',')) {
        int found = -1;
        for (int p = 0; p < 3; ++p)
            if (word == engine::pair_name(engine::kPairs[p][0], engine::kPairs[p][1]) ||
                word == engine::pair_name(engine::kPairs[p][1], engine::kPairs[p][0]))
                found = p;
        if (found < 0)
            throw engine::InputError(std::string(option) + ": '" + word +
                                     "' is not a level pair; use 1-2, 2-3 or 1-3");
        if (std::find(chosen.begin(), chosen.end(), found) == chosen.end())
            chosen.push_back(found);
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

}  // namespace cli

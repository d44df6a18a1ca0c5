// model.cpp: the one check of each model type, and direction helpers.
#include "model.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <utility>

namespace engine {
namespace {

// Guards and normalises the inputs before any computing. The check methods throw InputError at the
// first value out of range, quoting it through format_number, and change nothing. The direction
// helpers return unit vectors, and standard_convention relabels axes without changing the physics.
// A requested resolution is not refused for being too fine or too coarse: resolution_used clamps
// it, with finest_resolution as the floor.
std::string quoted(double value) { return "'" + format_number(value) + "'"; }

}  // namespace

std::string count_of(long n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string format_number(double value) {
    char buf[64];
    // to_chars writes no terminating null, so the string is built from the range up to end.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

// Kept apart from the double overload because widening first would print 0.1f as
// 0.10000000149011612 instead of 0.1.
std::string format_number(float value) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

Direction unit_direction(double x, double y, double z, const std::string& option,
                         const std::string& as_typed) {
    const double norm = std::sqrt(x * x + y * y + z * z);
    // The negated comparison also refuses NaN; components so large that their squares overflow
    // give an infinite norm and are refused too.
    if (!(norm > 0.0) || !std::isfinite(norm))
        throw InputError(option + ": the direction '" + as_typed + "' has no length");
    return {x / norm, y / norm, z / norm};
}

void cos_sin_degrees(double angle_deg, double& c, double& s) {
    const double quarters = angle_deg / 90.0;
    if (quarters == std::floor(quarters) && std::fabs(quarters) < 1e15) {
        // fmod keeps the sign, so 4 is added before the final remainder: -90 degrees gives -1,
        // then 3, the entry (0, -1).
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

Direction polar_direction(double theta_deg, double phi_deg) {
    double ct = 0, st = 0, cp = 0, sp = 0;
    cos_sin_degrees(theta_deg, ct, st);
    cos_sin_degrees(phi_deg, cp, sp);
    return {st * cp, st * sp, ct};
}

void Triplet::check() const {
    for (const double v : {g.x, g.y, g.z})
        if (!(v > 0.0))
            throw InputError("--g: g-values must be positive, not " + quoted(v));
    // Far beyond any triplet, and beyond what single precision carries through quorlane.
    if (std::fmax(std::fmax(g.x, g.y), g.z) > 1e3)
        throw InputError("--g: g-values above 1000 are not a triplet's");
    if (!std::isfinite(D) || !std::isfinite(E) || std::fabs(D) > 1e4 || std::fabs(E) > 1e4)
        throw InputError(std::string(std::isfinite(D) && std::fabs(D) <= 1e4 ? "--E" : "--D") +
                         ": zero-field parameters beyond 10000 cm^-1 are not a triplet's");
}

Relabelled standard_convention(const Triplet& t) {
    // Zero-field levels of Tx, Ty, Tz: D/3 - E, D/3 + E, -2D/3, summing to zero.
    const double level[3] = {t.D / 3 - t.E, t.D / 3 + t.E, -2 * t.D / 3};
    const double g[3] = {t.g.x, t.g.y, t.g.z};
    // Starting from z with a strict comparison keeps the old z axis on a tie, as when all levels
    // are zero.
    int z = 2;
    for (int k = 0; k < 3; ++k)
        if (std::fabs(level[k]) > std::fabs(level[z]))
            z = k;
    int x = (z + 1) % 3, y = (z + 2) % 3;
    const double D = -1.5 * level[z];  // level z is -2D/3
    // Swapping x and y flips the sign of E only, giving it that of D. For D = 0.03, E = 0.02 the
    // levels are -0.01, 0.03, -0.02: old y becomes z, D = -0.045, and the swap gives E = -0.005
    // with axes x, z, y.
    if ((level[y] - level[x]) * D < 0)
        std::swap(x, y);
    const char* names = "xyz";
    return {{{g[x], g[y], g[z]}, D, 0.5 * (level[y] - level[x])}, {names[x], names[y], names[z]}};
}

double finest_resolution(double bmin, double bmax) {
    // The 0.1 G floor holds up to 5000 G; at 10000 G the limit is 0.2 G.
    return std::max(0.1, 2e-5 * std::max(std::fabs(bmin), std::fabs(bmax)));
}

void Sweep::check() const {
    if (!(freq > 0.0))
        throw InputError("--freq: the frequency must be positive, not " + quoted(freq));
    if (freq > 1e7)
        throw InputError("--freq: frequencies above 10 THz (1e7 MHz) are out of range");
    for (const double b : {bmin, bmax})
        if (!(b >= 0.0))
            throw InputError(std::string(b == bmin ? "--bmin" : "--bmax") +
                             ": the field must not be negative, not " + quoted(b));
    if (bmax > 1e7 || bmin > 1e7)
        throw InputError("--bmin/--bmax: fields above 1e7 G (1000 T) are out of range");
    if (bmax == bmin)
        throw InputError("--bmin/--bmax: the field window " + format_number(bmin) + " to " +
                         format_number(bmax) + " G is empty");
    if (bmax < bmin)
        throw InputError("--bmin/--bmax: the field window " + format_number(bmin) + " to " +
                         format_number(bmax) + " G is reversed");
    // quorlane works in single precision: a window it cannot split into its
    // 1023 fine steps finds nothing, only "Bad XA input." reports.
    const float lo = static_cast<float>(bmin), hi = static_cast<float>(bmax);
    // Float spacing at the upper end, the coarsest in the window. Near 3400 G it is 2^-12 G, so
    // 1023 steps need about 0.25 G.
    const float ulp = std::nextafter(hi, HUGE_VALF) - hi;
    const float fine_steps = static_cast<float>(kQuorlaneFineSteps);
    if (!(hi - lo >= fine_steps * ulp))
        throw InputError("--bmin/--bmax: the field window " + format_number(bmin) + " to " + format_number(bmax) +
                         " G is narrower than single precision resolves there; widen it to at least " +
                         format_number(static_cast<double>(fine_steps * ulp)) + " G");
    if (!(resolution > 0.0))
        throw InputError("--resolution: the resolution must be positive, not " + quoted(resolution));
}

double Sweep::resolution_used() const {
    const double coarsest = 3.0 * (bmax - bmin) / kQuorlaneFineSteps;
    // The finest limit is applied last, so it wins in narrow windows: 3400 to 3410 G has a
    // coarsest of 0.029 G, yet 0.1 G is used.
    return std::max(finest_resolution(bmin, bmax), std::min(resolution, coarsest));
}

}  // namespace engine

// model.h: the inputs every front end fills and the engine computes with,
// each with its one check, so that the command line, the Python module and
// the page refuse the same things with the same words.
#pragma once

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <tripletsim/exports.h>

namespace engine {

// An input that cannot be used. The message is one line naming the option in
// the command line's spelling and what it expects, e.g.
// "--freq: the frequency must be positive, not '-1'".
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Long work stopped on request (Progress::cancel).
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("cancelled") {}
};

// How long work reports how far it is, and how it is stopped: report(done,
// total) is called from any thread; once *cancel is true, the work stops at
// its next block and throws Cancelled.
struct Progress {
    std::function<void(long done, long total)> report;
    const std::atomic<bool>* cancel = nullptr;

    void operator()(long done, long total) const {
        if (report)
            report(done, total);
    }
    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

// The five exports as typed pointers. The engine never loads a library: a
// front end fills this table (the loader, a test's stand-in, linked code) and
// passes it by value; a member the work does not need may stay null.
struct Exports {
    dllsefmira_fn dllsefmira = nullptr;
    quorlane_fn quorlane = nullptr;
    dllvantrel_fn dllvantrel = nullptr;
    dllmorquist_fn dllmorquist = nullptr;
    dlltesmaro_fn dlltesmaro = nullptr;
};

// Principal g-values along the zero-field axes x, y, z.
struct GValues {
    double x, y, z;
};

// A unit vector in the zero-field frame (direction cosines x, y, z).
struct Direction {
    double x, y, z;
};

// The vector scaled to unit length; `option` names it in the message when
// it has no length ("--dir: the direction '0,0,0' has no length").
Direction unit_direction(double x, double y, double z, const std::string& option,
                         const std::string& as_typed);

// Cosine and sine of an angle in degrees, exact at whole quarter turns, so
// that 90 degrees lies on an axis.
void cos_sin_degrees(double angle_deg, double& c, double& s);

// Polar angles in degrees: theta from z, phi from x towards y.
Direction polar_direction(double theta_deg, double phi_deg);

// A spin triplet: H = muB B.g.S + D (Sz^2 - 2/3) + E (Sx^2 - Sy^2).
struct Triplet {
    GValues g;
    double D, E;  // cm^-1
    // Positive g-values up to 1000 and |D|, |E| up to 1e4 cm^-1: beyond, the
    // input is not a triplet's and single precision cannot carry it through
    // quorlane.
    void check() const;
};

// The same triplet in the standard convention, |E| <= |D|/3 with E/D >= 0:
// the zero-field axes relabelled so that z is the one whose zero-field level
// lies farthest from the centre. `from[k]` names the old axis ('x', 'y' or
// 'z') that becomes the new x, y, z; g goes with its axes.
struct Relabelled {
    Triplet triplet;
    char from[3];
};
Relabelled standard_convention(const Triplet& triplet);

// The field window and microwave frequency of a calculation.
struct Sweep {
    double bmin, bmax;  // field window, gauss; 0 <= bmin < bmax
    double freq;        // microwave frequency, MHz
    double resolution;  // gauss: resonances this far apart are reported apart
    // The resolution the search works at: the one asked for, but no finer
    // than finest_resolution and no coarser than one quorlane call over the
    // whole window gives (three fine steps), since either would be the same
    // work and the same result as that limit.
    double resolution_used() const;
    void check() const;
};

// Below this the single-precision energies in quorlane blur the crossing, so
// that a finer search finds nothing the exact refinement does not:
// near a resonance the mismatch stays within quorlane's threshold of 1e-6
// cm^-1 over some 0.02 G, and windows much narrower than that find nothing.
double finest_resolution(double bmin, double bmax);

// One resonance of a level pair at one field direction.
struct Resonance {
    int level1, level2;  // levels by energy rank, 1 = lowest
    double field;        // gauss
    double perp, parl;   // intensities, microwave field perpendicular / parallel to B
};

// Conversion factors of a calculation: the libraries' own (those quorlane
// applies, so that fields agree with it) or CODATA 2018.
struct Constants {
    const char* name;           // "library" or "codata"
    double bohr_cm1_per_gauss;  // Bohr magneton, cm^-1 per gauss
    double cm1_per_mhz;         // microwave quantum per MHz
};
inline constexpr Constants kLibraryConstants{"library", TRIPLETSIM_QUORLANE_BOHR_CM1_PER_GAUSS,
                                             TRIPLETSIM_CM1_PER_MHZ};

// Fine steps of one quorlane call over its window.
inline constexpr int kQuorlaneFineSteps = TRIPLETSIM_QUORLANE_FINE_POINTS - 1;
inline constexpr Constants kCodataConstants{"codata", 4.6686447783e-5, 1.0 / 29979.2458};

// Shortest decimal text that reads back as the same value.
std::string format_number(double value);
std::string format_number(float value);

// "1 point", "2 points": a count with its noun, singular for one.
std::string count_of(long n, const std::string& noun);

}  // namespace engine

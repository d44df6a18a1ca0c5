// units.h: reading the quantities people write on a command line.
//
// Each parser takes the text as typed and the option it came from, and throws
// HostError with a message naming both when the text is not what it should be.
// A number may carry a unit suffix, with or without a space: "9.5GHz",
// "350 mT". Suffixes are case-sensitive, since mT and MT differ.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// The libraries' own conversion factors (their single-precision constants).
constexpr double kCm1PerMHz = 3.3361e-5;       // microwave quantum per MHz
constexpr double kBohrCm1PerGauss = 4.66882e-5;  // Bohr magneton, cm^-1 per gauss

// A plain number, no unit.
// The comma-separated parts of option values: {"1,2", "3"} gives {"1", "2", "3"}.
std::vector<std::string> split_commas(const std::vector<std::string>& words);

double parse_number(std::string_view text, std::string_view option);

// Microwave frequency in MHz: "9500", "9500MHz", "9.5GHz". Must be positive.
double parse_frequency(std::string_view text, std::string_view option);

// Field in gauss: "3400", "3400G", "340mT", "0.34T". Must not be negative.
double parse_field(std::string_view text, std::string_view option);

// Zero-field parameter in cm^-1: "0.1003", "0.1003cm-1", "3007MHz", "3.007GHz".
// Frequencies are converted with kCm1PerMHz, the factor the libraries apply to
// the microwave frequency, so that D given in MHz matches a frequency in MHz.
double parse_zfs(std::string_view text, std::string_view option);

// Angle in degrees: "35.26", "35.26deg".
double parse_angle(std::string_view text, std::string_view option);

// g as one value (isotropic) or three principal values gx, gy, gz; the values
// may be separate words or one comma-separated word. Must be positive.
struct GValues {
    double x, y, z;
};
GValues parse_g(const std::vector<std::string>& words, std::string_view option);

// A unit vector in the zero-field frame (x, y, z direction cosines).
struct Direction {
    double x, y, z;
};

// "x", "y", "z", or three components "a,b,c" (normalised; a zero vector is an error).
Direction parse_direction(std::string_view text, std::string_view option);

// Cosine and sine of an angle in degrees, exact at whole quarter turns.
void cos_sin_degrees(double angle_deg, double& c, double& s);

// Polar angles in degrees: theta from z, phi from x towards y.
Direction polar_direction(double theta_deg, double phi_deg);

// Checks a field window [bmin, bmax], gauss: not empty, not reversed.
void check_window(double bmin, double bmax, std::string_view option);

// Shortest decimal text that reads back as the same value.
std::string format_number(double value);
std::string format_number(float value);

}  // namespace host

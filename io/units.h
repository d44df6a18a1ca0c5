// units.h: the unit fields are written in, and bare field inputs read in.
// The engine computes in gauss; a front end converts only what it shows.
#pragma once

#include <string>

namespace io {

struct FieldUnit {
    const char* name;  // "G" or "mT"
    double gauss;      // gauss per unit
};
inline constexpr FieldUnit kGauss{"G", 1.0};
inline constexpr FieldUnit kMillitesla{"mT", 10.0};

// A field in gauss, in the unit.
inline double in_unit(double gauss, FieldUnit unit) { return gauss / unit.gauss; }

// Decimals of a field printed to 1e-d gauss, in the unit: one more in mT.
inline int field_decimals(int gauss_decimals, FieldUnit unit) {
    return gauss_decimals + (unit.gauss == kGauss.gauss ? 0 : 1);
}

// "field_G" or "field_mT": a column or JSON key with the unit.
inline std::string with_unit(const std::string& stem, FieldUnit unit) { return stem + "_" + unit.name; }

// How zero-field parameters are written: in `first` ("cm-1", "MHz" or
// "GHz"), then in parentheses in cm^-1 (or MHz when cm^-1 is first),
// converted with the calculation's microwave quantum.
struct ZfsStyle {
    const char* first;
    double cm1_per_mhz;
};

}  // namespace io

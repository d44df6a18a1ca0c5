// curve_compare.h: comparing spectra in tests: the largest magnitude, and the
// largest difference as a fraction of a reference's peak.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

inline double spectrum_peak(const std::vector<double>& y) {
    double p = 0.0;
    for (const double v : y)
        p = std::max(p, std::fabs(v));
    return p;
}

// max |a - b| over the peak of b; a and b on the same axis.
inline double difference_of_peak(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0.0;
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k)
        d = std::max(d, std::fabs(a[k] - b[k]));
    return d / spectrum_peak(b);
}

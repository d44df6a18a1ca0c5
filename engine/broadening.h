// broadening.h: lines of unit area and the convolution of binned sticks with them.
#pragma once

#include <vector>

namespace engine {

enum class Shape { gaussian, lorentzian };

struct Line {
    Shape shape;
    double width;  // full width at half maximum, gauss
    int harmonic;  // 0 absorption, 1 first derivative
    void check() const;
};

// The unit-area line at offset x (gauss) from its centre, or its derivative.
double line_value(const Line& line, double x);

// sticks(k) holds the binned heights at field(k); returns their convolution
// with the line at every point of the axis.
std::vector<double> broaden(const std::vector<double>& sticks, const std::vector<double>& field,
                            const Line& line, int threads);

}  // namespace engine

// broadening.cpp: Gaussian and Lorentzian lines, and their sum over binned sticks.
#include "broadening.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "model.h"
#include "parallel.h"

namespace engine {

void Line::check() const {
    if (!(width > 0.0))
        throw InputError("--width: the line width must be positive, not '" + format_number(width) + "'");
    if (harmonic < 0 || harmonic > 1)
        throw InputError("--harmonic: '" + std::to_string(harmonic) + "' must be a whole number from 0 to 1");
}

double line_value(const Line& l, double x) {
    if (l.shape == Shape::gaussian) {
        const double a = 4.0 * std::numbers::ln2 / (l.width * l.width);
        const double g = std::sqrt(a / std::numbers::pi) * std::exp(-a * x * x);
        return l.harmonic == 0 ? g : -2.0 * a * x * g;
    }
    const double h = 0.5 * l.width;  // half width at half maximum
    const double d = x * x + h * h;
    return l.harmonic == 0 ? h / (std::numbers::pi * d) : -2.0 * h * x / (std::numbers::pi * d * d);
}

std::vector<double> broaden(const std::vector<double>& sticks, const std::vector<double>& field,
                            const Line& line, int threads) {
    const long points = static_cast<long>(field.size());
    const double spacing = points > 1 ? (field.back() - field.front()) / static_cast<double>(points - 1) : 1.0;
    // Each point sums the binned sticks within reach: a Gaussian reaches 6
    // widths (beyond, it is below 1e-43 of its peak), a Lorentzian everywhere.
    const double reach =
        line.shape == Shape::gaussian ? 6.0 * line.width : std::numeric_limits<double>::infinity();
    const long kreach = std::isinf(reach) ? points : static_cast<long>(std::ceil(reach / spacing)) + 1;
    std::vector<double> spectrum(static_cast<std::size_t>(points), 0.0);
    constexpr long kPointBlock = 64;
    parallel_blocks(threads, (points + kPointBlock - 1) / kPointBlock, [&](long b) {
        for (long j = b * kPointBlock; j < std::min(points, (b + 1) * kPointBlock); ++j) {
            const double x = field[static_cast<std::size_t>(j)];
            double sum = 0.0;
            for (long k = std::max(0L, j - kreach); k < std::min(points, j + kreach + 1); ++k) {
                const double d = x - field[static_cast<std::size_t>(k)];
                if (std::fabs(d) <= reach && sticks[static_cast<std::size_t>(k)] != 0.0)
                    sum += sticks[static_cast<std::size_t>(k)] * line_value(line, d);
            }
            spectrum[static_cast<std::size_t>(j)] = sum;
        }
    });
    return spectrum;
}

}  // namespace engine

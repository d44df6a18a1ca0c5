// powder.cpp: orientation grid, sticks and line broadening.
#include "powder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

namespace host {
namespace {

long grid_size(long nt) {
    const double dt = 0.5 * std::numbers::pi / static_cast<double>(nt);
    long total = 0;
    for (long k = 1; k <= nt; ++k)
        total += std::max(1L, std::lround(static_cast<double>(nt) * std::sin((static_cast<double>(k) - 0.5) * dt)));
    return total;
}

constexpr long kBlock = 16;  // orientations a thread takes at a time

struct Stick {
    double field, height;
};

// Unit-area line at offset x from its centre, and its derivative.
double line(Shape shape, int harmonic, double width, double x) {
    if (shape == Shape::gaussian) {
        const double a = 4.0 * std::numbers::ln2 / (width * width);
        const double g = std::sqrt(a / std::numbers::pi) * std::exp(-a * x * x);
        return harmonic == 0 ? g : -2.0 * a * x * g;
    }
    const double h = 0.5 * width;  // half width at half maximum
    const double d = x * x + h * h;
    return harmonic == 0 ? h / (std::numbers::pi * d)
                         : -2.0 * h * x / (std::numbers::pi * d * d);
}

}  // namespace

std::vector<Orientation> octant_grid(long target) {
    // About 2 nt^2 / pi cells: take the nt whose count is nearest the target.
    long nt = std::max(1L, std::lround(std::sqrt(0.5 * std::numbers::pi * static_cast<double>(std::max(1L, target)))));
    while (nt > 1 && std::labs(grid_size(nt - 1) - target) <= std::labs(grid_size(nt) - target))
        --nt;
    while (std::labs(grid_size(nt + 1) - target) < std::labs(grid_size(nt) - target))
        ++nt;

    std::vector<Orientation> grid;
    const double dt = 0.5 * std::numbers::pi / static_cast<double>(nt);
    for (long k = 1; k <= nt; ++k) {
        const double theta = (static_cast<double>(k) - 0.5) * dt;
        const long cells = std::max(1L, std::lround(static_cast<double>(nt) * std::sin(theta)));
        const double dp = 0.5 * std::numbers::pi / static_cast<double>(cells);
        // cos(theta - dt/2) - cos(theta + dt/2), the band's share of the hemisphere.
        const double band = 2.0 * std::sin(theta) * std::sin(0.5 * dt);
        for (long m = 1; m <= cells; ++m) {
            const double phi = (static_cast<double>(m) - 0.5) * dp;
            grid.push_back({{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)},
                            band / static_cast<double>(cells)});
        }
    }
    return grid;
}

PowderResult powder_spectrum(quorlane_fn quorlane, const PowderInput& in,
                             const std::function<void(long, long)>& progress) {
    const std::vector<Orientation> grid = octant_grid(in.orientations);
    const long total = static_cast<long>(grid.size());
    const long blocks = (total + kBlock - 1) / kBlock;
    const int threads = std::max(1, in.threads);

    // Sticks of each orientation, in grid order.
    std::vector<std::vector<Stick>> sticks(grid.size());
    std::atomic<long> next_block{0};
    std::atomic<long> done{0};
    auto work = [&] {
        std::vector<Resonance> found;
        for (long b; (b = next_block.fetch_add(1)) < blocks;) {
            const long end = std::min(total, (b + 1) * kBlock);
            for (long i = b * kBlock; i < end; ++i) {
                const Orientation& o = grid[static_cast<std::size_t>(i)];
                found.clear();
                for (const auto& pair : kPairs)
                    find_resonances(quorlane, in.triplet, o.n, in.sweep, pair[0], pair[1], found);
                std::vector<Stick>& mine = sticks[static_cast<std::size_t>(i)];
                for (const Resonance& r : found)
                    mine.push_back({r.field, o.weight * (in.mode == Mode::parallel ? r.parl : r.perp)});
            }
            const long now = done.fetch_add(end - b * kBlock) + (end - b * kBlock);
            if (progress)
                progress(now, total);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();

    std::vector<Stick> all;
    for (const auto& s : sticks)
        all.insert(all.end(), s.begin(), s.end());
    std::stable_sort(all.begin(), all.end(), [](const Stick& a, const Stick& b) { return a.field < b.field; });

    PowderResult out;
    out.orientations = total;
    out.sticks = static_cast<long>(all.size());
    const long points = in.points;
    out.field.resize(static_cast<std::size_t>(points));
    out.spectrum.assign(static_cast<std::size_t>(points), 0.0);
    for (long j = 0; j < points; ++j)
        out.field[static_cast<std::size_t>(j)] =
            points == 1 ? in.sweep.bmin
                        : in.sweep.bmin + (in.sweep.bmax - in.sweep.bmin) * static_cast<double>(j) /
                                              static_cast<double>(points - 1);

    // Each point sums the sticks within reach in field order: a Gaussian
    // reaches 6 widths (beyond which it is below 1e-43 of its peak), a
    // Lorentzian everywhere.
    const double reach =
        in.shape == Shape::gaussian ? 6.0 * in.width : std::numeric_limits<double>::infinity();
    std::atomic<long> next_point{0};
    auto broaden = [&] {
        constexpr long kPoints = 64;
        for (long p; (p = next_point.fetch_add(kPoints)) < points;) {
            for (long j = p; j < std::min(points, p + kPoints); ++j) {
                const double x = out.field[static_cast<std::size_t>(j)];
                auto first = std::lower_bound(all.begin(), all.end(), x - reach,
                                              [](const Stick& s, double v) { return s.field < v; });
                double sum = 0.0;
                for (auto s = first; s != all.end() && s->field <= x + reach; ++s)
                    sum += s->height * line(in.shape, in.harmonic, in.width, x - s->field);
                out.spectrum[static_cast<std::size_t>(j)] = sum;
            }
        }
    };
    pool.clear();
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(broaden);
    broaden();
    for (std::thread& t : pool)
        t.join();
    return out;
}

}  // namespace host

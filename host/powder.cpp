// powder.cpp: orientation grid, interpolation of resonances and broadening.
#include "powder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

namespace host {
namespace {

// Computes a powder spectrum by averaging over orientations in three threaded stages. The octant
// is first cut into triangles with normalised weights, and resonances are found at the vertices.
// Each triangle then turns its corners' resonances into weighted sticks, binned on the field axis
// in a histogram private to its block. The summed histogram is finally convolved with the line
// shape. Each stage joins its threads before the next begins, so later stages read the earlier
// results without locks.
long vertex_count(long rows) { return (rows + 1) * (rows + 2) / 2; }
// Rows before i hold 1 + 2 + ... + i vertices, so rows 0, 1, 2 and 3 start at indices 0, 1, 3 and
// 6.
long row_start(long i) { return i * (i + 1) / 2; }

// Solid angle of the spherical triangle with unit-vector corners a, b, c.
double solid_angle(const Direction& a, const Direction& b, const Direction& c) {
    const double triple = a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) +
                          a.z * (b.x * c.y - b.y * c.x);
    const double ab = a.x * b.x + a.y * b.y + a.z * b.z;
    const double bc = b.x * c.x + b.y * c.y + b.z * c.z;
    const double ca = c.x * a.x + c.y * a.y + c.z * a.z;
    // The quotient is the tangent of half the solid angle; fabs makes the order of the corners
    // irrelevant. For the three axes the triple product is 1 and the dot products are 0, giving 2
    // atan(1) = pi/2, the whole octant.
    return 2.0 * std::atan2(std::fabs(triple), 1.0 + ab + bc + ca);
}

// Runs body(block) for blocks 0..blocks-1 on `threads` threads.
template <class Body>
void parallel_blocks(int threads, long blocks, Body body) {
    // Threads draw block numbers from this counter, so a slow block does not hold up the others.
    // Which thread runs a block is not fixed, hence body may write only to data belonging to its
    // block.
    std::atomic<long> next{0};
    auto work = [&] {
        for (long b; (b = next.fetch_add(1)) < blocks;)
            body(b);
    };
    std::vector<std::thread> pool;
    // The calling thread works as well, so one thread fewer is started, and no more than there are
    // blocks: 4 threads and 2 blocks start a single extra one.
    for (int t = 1; t < threads && t < blocks; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
}

// Unit-area line at offset x from its centre, or its derivative.
double line(Shape shape, int harmonic, double width, double x) {
    if (shape == Shape::gaussian) {
        // Chosen so that x = width / 2 gives exp(-ln 2), half the peak, which makes width the full
        // width at half maximum.
        const double a = 4.0 * std::numbers::ln2 / (width * width);
        const double g = std::sqrt(a / std::numbers::pi) * std::exp(-a * x * x);
        return harmonic == 0 ? g : -2.0 * a * x * g;
    }
    const double h = 0.5 * width;  // half width at half maximum
    const double d = x * x + h * h;
    return harmonic == 0 ? h / (std::numbers::pi * d) : -2.0 * h * x / (std::numbers::pi * d * d);
}

// The field axis as stick bins: a stick's height split between its two
// nearest points, so that its area and its mean field are kept.
struct Histogram {
    double bmin, spacing;
    long points;
    std::vector<double> h;

    void add(double field, double height) {
        const double u = (field - bmin) / spacing;
        // Written as a negation so that a NaN field is dropped too, along with sticks outside the
        // axis.
        if (!(u >= 0.0) || u > static_cast<double>(points - 1))
            return;
        // A stick exactly on the last point has u = points - 1; the cap gives k = points - 2 and t
        // = 1, so k + 1 stays inside the array. Elsewhere, bmin 3000, spacing 2 and field 3003
        // give u = 1.5: half the height each to points 1 and 2.
        const long k = std::min(points - 2, static_cast<long>(u));
        const double t = u - static_cast<double>(k);
        h[static_cast<std::size_t>(k)] += height * (1.0 - t);
        h[static_cast<std::size_t>(k + 1)] += height * t;
    }
};

constexpr long kVertexBlock = 16;
constexpr long kTriangleBlocks = 64;  // partial histograms, whatever the thread count

}  // namespace

double default_powder_resolution(double bmin, double bmax) {
    // The result does not go below finest_resolution for this window; a window of 1023 gauss gives
    // 3 gauss unless that bound is larger.
    return std::max(finest_resolution(bmin, bmax), 3.0 * (bmax - bmin) / 1023.0);
}

OctantGrid octant_grid(long target) {
    long rows = 1;
    // Climbs while one more row comes strictly nearer, so a tie keeps the smaller grid: target 8
    // lies 2 from both 6 and 10 vertices and stays at 2 rows. The smallest grid is one row with 3
    // vertices, whatever the target.
    while (std::labs(vertex_count(rows + 1) - target) < std::labs(vertex_count(rows) - target))
        ++rows;

    OctantGrid g;
    for (long i = 0; i <= rows; ++i) {
        double ct = 0, st = 0;
        cos_sin_degrees(90.0 * static_cast<double>(i) / static_cast<double>(rows), ct, st);
        for (long j = 0; j <= i; ++j) {
            // Row 0 is the pole, a single vertex where the azimuth is irrelevant and dividing by i
            // would fail.
            double cp = 1, sp = 0;
            if (i > 0)
                cos_sin_degrees(90.0 * static_cast<double>(j) / static_cast<double>(i), cp, sp);
            // Vertex j of row i must land at index row_start(i) + j, which the triangles below
            // rely on.
            g.vertices.push_back({st * cp, st * sp, ct});
        }
    }
    // Between rows i and i + 1: i + 1 triangles pointing to the pole, i pointing away.
    double total = 0.0;
    for (long i = 0; i < rows; ++i) {
        const int a = static_cast<int>(row_start(i)), b = static_cast<int>(row_start(i + 1));
        for (int j = 0; j <= i; ++j) {
            // With rows = 2 this yields (0,1,2), (1,3,4), (1,2,4) and (2,4,5); in general there
            // are rows squared triangles.
            g.triangles.push_back({a + j, b + j, b + j + 1});
            if (j < i)
                g.triangles.push_back({a + j, a + j + 1, b + j + 1});
        }
    }
    for (const auto& t : g.triangles) {
        const double w = solid_angle(g.vertices[static_cast<std::size_t>(t[0])],
                                     g.vertices[static_cast<std::size_t>(t[1])],
                                     g.vertices[static_cast<std::size_t>(t[2])]);
        g.weights.push_back(w);
        total += w;
    }
    for (double& w : g.weights)
        w /= total;  // total is pi/2 to rounding
    return g;
}

PowderResult powder_spectrum(quorlane_fn quorlane, const PowderInput& in,
                             const std::function<void(long, long)>& progress) {
    const OctantGrid grid = octant_grid(in.orientations);
    const long nv = static_cast<long>(grid.vertices.size());
    const long nt = static_cast<long>(grid.triangles.size());
    const int threads = std::max(1, in.threads);

    // Resonances at every vertex, pair by pair in kPairs order.
    std::vector<std::vector<Resonance>> at(grid.vertices.size());
    std::atomic<long> done{0};
    parallel_blocks(threads, (nv + kVertexBlock - 1) / kVertexBlock, [&](long b) {
        const long end = std::min(nv, (b + 1) * kVertexBlock);
        for (long v = b * kVertexBlock; v < end; ++v)
            for (const auto& pair : kPairs)
                find_resonances(quorlane, in.triplet, grid.vertices[static_cast<std::size_t>(v)], in.sweep,
                                pair[0], pair[1], at[static_cast<std::size_t>(v)]);
        // fetch_add returns the count before this block, so the block's size is added again. Calls
        // can overlap and arrive out of order, so progress must cope with a count lower than the
        // last one.
        const long now = done.fetch_add(end - b * kVertexBlock) + (end - b * kVertexBlock);
        if (progress)
            progress(now, nv);
    });

    // Sticks of each block of triangles into that block's histogram.
    const double spacing = (in.sweep.bmax - in.sweep.bmin) / static_cast<double>(in.points - 1);
    // The cap avoids empty blocks. Block b ends where b + 1 starts: 100 triangles in 64 blocks
    // give 0 to 0, then 1 to 2, and so on without gaps or overlap.
    const long tblocks = std::min(nt, kTriangleBlocks);
    std::vector<Histogram> partial(static_cast<std::size_t>(tblocks));
    const bool parallel = in.mode == Mode::parallel;
    parallel_blocks(threads, tblocks, [&](long b) {
        Histogram& hist = partial[static_cast<std::size_t>(b)];
        hist = {in.sweep.bmin, spacing, in.points, std::vector<double>(static_cast<std::size_t>(in.points), 0.0)};
        // Pointers into the vertex lists, which stay unchanged during this stage.
        const Resonance* r[3][8];
        for (long t = nt * b / tblocks; t < nt * (b + 1) / tblocks; ++t) {
            const auto& tri = grid.triangles[static_cast<std::size_t>(t)];
            const double weight = grid.weights[static_cast<std::size_t>(t)];
            for (const auto& pair : kPairs) {
                // This pair's resonances at each corner, in ascending field.
                int count[3] = {0, 0, 0};
                bool many = false;
                for (int c = 0; c < 3; ++c)
                    for (const Resonance& x : at[static_cast<std::size_t>(tri[static_cast<std::size_t>(c)])])
                        if (x.level1 == pair[0] && x.level2 == pair[1]) {
                            // A ninth resonance at a corner does not fit, so the triangle takes
                            // the branch without interpolation, which reads the full lists.
                            if (count[c] == 8)
                                many = true;
                            else
                                r[c][count[c]++] = &x;
                        }
                if (!many && count[0] == count[1] && count[1] == count[2]) {
                    constexpr int s = kSubdivision;
                    // There are s(s+1)/2 sub-triangles one way up and s(s-1)/2 the other, 36 + 28
                    // = 64 for s = 8, so the shares add up to the triangle's weight.
                    const double share = weight / static_cast<double>(s * s);
                    for (int k = 0; k < count[0]; ++k) {
                        // Resonances are matched by position alone: the k-th at one corner is
                        // taken to continue into the k-th at the others, which depends on the
                        // lists being in the same order.
                        const Resonance &p = *r[0][k], &q = *r[1][k], &u = *r[2][k];
                        const double ip = parallel ? p.parl : p.perp;
                        const double iq = parallel ? q.parl : q.perp;
                        const double iu = parallel ? u.parl : u.perp;
                        // Centres of the sub-triangles: (i + 1/3, j + 1/3) / s pointing
                        // one way, (i + 2/3, j + 2/3) / s the other.
                        for (int i = 0; i < s; ++i)
                            for (int j = 0; i + j < s; ++j)
                                for (int flip = 0; flip < 2 && i + j + flip < s; ++flip) {
                                    const double off = flip ? 2.0 / 3.0 : 1.0 / 3.0;
                                    // Barycentric weights of the centre, which sum to 1. For s = 8
                                    // and i = j = 0 they are lq = lu = 1/24 and lp = 22/24, or
                                    // 2/24, 2/24 and 20/24 when flipped.
                                    const double lq = (i + off) / s, lu = (j + off) / s, lp = 1.0 - lq - lu;
                                    const double field = lp * p.field + lq * q.field + lu * u.field;
                                    const double height = share * (lp * ip + lq * iq + lu * iu);
                                    hist.add(field, height);
                                }
                    }
                } else {
                    // The corners disagree: no interpolation, a third of the weight each.
                    for (int c = 0; c < 3; ++c)
                        for (const Resonance& x : at[static_cast<std::size_t>(tri[static_cast<std::size_t>(c)])])
                            if (x.level1 == pair[0] && x.level2 == pair[1])
                                hist.add(x.field, weight / 3.0 * (parallel ? x.parl : x.perp));
                }
            }
        }
    });
    std::vector<double> sticks(static_cast<std::size_t>(in.points), 0.0);
    for (const Histogram& h : partial)
        for (std::size_t k = 0; k < sticks.size(); ++k)
            sticks[k] += h.h[k];

    PowderResult out;
    out.orientations = nv;
    out.triangles = nt;
    out.resonances = 0;
    for (const auto& v : at)
        out.resonances += static_cast<long>(v.size());
    out.field.resize(static_cast<std::size_t>(in.points));
    for (long j = 0; j < in.points; ++j)
        out.field[static_cast<std::size_t>(j)] = in.sweep.bmin + spacing * static_cast<double>(j);
    // Rounding in the product above could leave the last point slightly off the end of the window.
    out.field.back() = in.sweep.bmax;

    // Each point sums the binned sticks within reach: a Gaussian reaches 6
    // widths (beyond, it is below 1e-43 of its peak), a Lorentzian everywhere.
    const double reach =
        in.shape == Shape::gaussian ? 6.0 * in.width : std::numeric_limits<double>::infinity();
    out.spectrum.assign(static_cast<std::size_t>(in.points), 0.0);
    // Infinity is tested first because converting it to long is undefined. The extra point is a
    // margin for rounding, as the distance test below makes the exact cut: width 10 and spacing 1
    // give reach 60 and kreach 61.
    const long kreach = std::isinf(reach) ? in.points : static_cast<long>(std::ceil(reach / spacing)) + 1;
    constexpr long kPointBlock = 64;
    parallel_blocks(threads, (in.points + kPointBlock - 1) / kPointBlock, [&](long b) {
        for (long j = b * kPointBlock; j < std::min(in.points, (b + 1) * kPointBlock); ++j) {
            const double x = out.field[static_cast<std::size_t>(j)];
            double sum = 0.0;
            for (long k = std::max(0L, j - kreach); k < std::min(in.points, j + kreach + 1); ++k) {
                // The sign matters for the derivative, which is positive below a stick and
                // negative above it. Sticks hold areas, not densities, so the sum needs no factor
                // of spacing.
                const double d = x - out.field[static_cast<std::size_t>(k)];
                if (std::fabs(d) <= reach && sticks[static_cast<std::size_t>(k)] != 0.0)
                    sum += sticks[static_cast<std::size_t>(k)] * line(in.shape, in.harmonic, in.width, d);
            }
            out.spectrum[static_cast<std::size_t>(j)] = sum;
        }
    });
    return out;
}

}  // namespace host

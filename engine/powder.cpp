// powder.cpp: the powder spectrum as its steps: search, weighting,
// interpolation, binning, broadening.
#include "powder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <span>

#include "parallel.h"

namespace engine {
namespace {

// A resonance as the spectrum sees it: where, and how tall its stick is.
struct Stick {
    double field;
    double height;
};

// The sticks of one vertex, level pair by level pair in kPairs order.
using VertexSticks = std::array<std::vector<Stick>, 3>;

// The field axis as stick bins: a stick's height split between its two
// nearest points, so that its area and its mean field are kept.
struct Histogram {
    double bmin, spacing;
    long points;
    std::vector<double> h;

    void add(double field, double height) {
        const double u = (field - bmin) / spacing;
        if (!(u >= 0.0) || u > static_cast<double>(points - 1))
            return;
        const long k = std::min(points - 2, static_cast<long>(u));
        const double t = u - static_cast<double>(k);
        h[static_cast<std::size_t>(k)] += height * (1.0 - t);
        h[static_cast<std::size_t>(k + 1)] += height * t;
    }
};

constexpr long kVertexBlock = 16;
constexpr long kTriangleBlocks = 64;  // partial histograms, whatever the thread count

// Weighting: a resonance's stick height is its intensity in the chosen mode.
Stick weigh(const Resonance& r, Mode mode) {
    return {r.field, mode == Mode::parallel ? r.parl : r.perp};
}

// Search and weighting at every vertex.
std::vector<VertexSticks> search_vertices(const Exports& lib, const PowderInput& in,
                                          const OctantGrid& grid, long& resonances,
                                          const Progress& progress) {
    const long nv = static_cast<long>(grid.vertices.size());
    std::vector<VertexSticks> at(grid.vertices.size());
    std::vector<long> found(grid.vertices.size(), 0);
    std::atomic<long> done{0};
    parallel_blocks(std::max(1, in.threads), (nv + kVertexBlock - 1) / kVertexBlock, [&](long b) {
        const long end = std::min(nv, (b + 1) * kVertexBlock);
        std::vector<Resonance> pair_resonances;
        for (long v = b * kVertexBlock; v < end; ++v) {
            const std::size_t vi = static_cast<std::size_t>(v);
            for (int p = 0; p < 3; ++p) {
                pair_resonances.clear();
                find_resonances(lib.quorlane, in.triplet, grid.vertices[vi], in.sweep, kPairs[p][0],
                                kPairs[p][1], pair_resonances);
                for (const Resonance& r : pair_resonances)
                    at[vi][static_cast<std::size_t>(p)].push_back(weigh(r, in.mode));
                found[vi] += static_cast<long>(pair_resonances.size());
            }
        }
        const long now = done.fetch_add(end - b * kVertexBlock) + (end - b * kVertexBlock);
        progress(now, nv);
    }, progress);
    resonances = 0;
    for (const long n : found)
        resonances += n;
    return at;
}

// Interpolation over one triangle of one level pair's sticks at its corners,
// binned as they are made.
void interpolate_triangle(const std::array<std::span<const Stick>, 3>& corner, double weight,
                          Histogram& hist) {
    if (corner[0].size() != corner[1].size() || corner[1].size() != corner[2].size()) {
        // The corners disagree: no interpolation, a third of the weight each.
        for (const auto& sticks : corner)
            for (const Stick& s : sticks)
                hist.add(s.field, weight / 3.0 * s.height);
        return;
    }
    constexpr int s = kSubdivision;
    const double share = weight / static_cast<double>(s * s);
    for (std::size_t k = 0; k < corner[0].size(); ++k) {
        const Stick &p = corner[0][k], &q = corner[1][k], &u = corner[2][k];
        // Centres of the sub-triangles: (i + 1/3, j + 1/3) / s pointing one
        // way, (i + 2/3, j + 2/3) / s the other.
        for (int i = 0; i < s; ++i)
            for (int j = 0; i + j < s; ++j)
                for (int flip = 0; flip < 2 && i + j + flip < s; ++flip) {
                    const double off = flip ? 2.0 / 3.0 : 1.0 / 3.0;
                    const double lq = (i + off) / s, lu = (j + off) / s, lp = 1.0 - lq - lu;
                    const double field = lp * p.field + lq * q.field + lu * u.field;
                    const double height = share * (lp * p.height + lq * q.height + lu * u.height);
                    hist.add(field, height);
                }
    }
}

// Interpolation and binning of every triangle, into partial histograms
// added in block order.
std::vector<double> bin_triangles(const PowderInput& in, const OctantGrid& grid,
                                  const std::vector<VertexSticks>& at, double spacing) {
    const long nt = static_cast<long>(grid.triangles.size());
    const long tblocks = std::min(nt, kTriangleBlocks);
    std::vector<Histogram> partial(static_cast<std::size_t>(tblocks));
    parallel_blocks(std::max(1, in.threads), tblocks, [&](long b) {
        Histogram& hist = partial[static_cast<std::size_t>(b)];
        hist = {in.sweep.bmin, spacing, in.points, std::vector<double>(static_cast<std::size_t>(in.points), 0.0)};
        for (long t = nt * b / tblocks; t < nt * (b + 1) / tblocks; ++t) {
            const auto& tri = grid.triangles[static_cast<std::size_t>(t)];
            for (std::size_t p = 0; p < 3; ++p) {
                const std::array<std::span<const Stick>, 3> corner{
                    at[static_cast<std::size_t>(tri[0])][p], at[static_cast<std::size_t>(tri[1])][p],
                    at[static_cast<std::size_t>(tri[2])][p]};
                interpolate_triangle(corner, grid.weights[static_cast<std::size_t>(t)], hist);
            }
        }
    });
    std::vector<double> sticks(static_cast<std::size_t>(in.points), 0.0);
    for (const Histogram& h : partial)
        for (std::size_t k = 0; k < sticks.size(); ++k)
            sticks[k] += h.h[k];
    return sticks;
}

}  // namespace

void PowderInput::check() const {
    triplet.check();
    sweep.check();
    line.check();
    if (orientations < 3 || orientations > 1000000)
        throw InputError("--orientations: '" + std::to_string(orientations) +
                         "' must be a whole number from 3 to 1000000");
    if (points < 2 || points > 100001)
        throw InputError("--points: '" + std::to_string(points) + "' must be a whole number from 2 to 100001");
    if (threads < 1)
        throw InputError("--threads: '" + std::to_string(threads) + "' is not a thread count");
}

double default_powder_resolution(double bmin, double bmax) {
    return std::max(finest_resolution(bmin, bmax), 3.0 * (bmax - bmin) / 1023.0);
}

PowderResult powder_spectrum(const Exports& lib, const PowderInput& in,
                             const Progress& progress) {
    in.check();
    const OctantGrid grid = octant_grid(in.orientations);

    PowderResult out;
    out.orientations = static_cast<long>(grid.vertices.size());
    out.triangles = static_cast<long>(grid.triangles.size());
    const std::vector<VertexSticks> at = search_vertices(lib, in, grid, out.resonances, progress);

    const double spacing = (in.sweep.bmax - in.sweep.bmin) / static_cast<double>(in.points - 1);
    const std::vector<double> sticks = bin_triangles(in, grid, at, spacing);

    out.field.resize(static_cast<std::size_t>(in.points));
    for (long j = 0; j < in.points; ++j)
        out.field[static_cast<std::size_t>(j)] = in.sweep.bmin + spacing * static_cast<double>(j);
    out.field.back() = in.sweep.bmax;
    out.spectrum = broaden(sticks, out.field, in.line, std::max(1, in.threads));
    return out;
}

}  // namespace engine

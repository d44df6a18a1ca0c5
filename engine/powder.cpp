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

// A resonance as the spectrum sees it: where, how tall its stick is, and
// the Gaussian width of its line (the common one, or its strain width).
struct Stick {
    double field;
    double height;
    double width;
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

// The binning axis: the spectrum's points, extended on both sides by the
// points whose lines reach into the window.
struct Axis {
    double first, spacing;
    long points;
    long pad;  // extra points before the window's first
};

// How far beyond the window a resonance's line still reaches into it: six
// Gaussian widths (the tail is then below 1e-15 of the peak), fifty
// Lorentzian ones (1e-4). Strain widens a line by at most its strains over
// the smallest field slope of an allowed line, twice over for safety.
double line_reach(const PowderInput& in) {
    if (in.line.shape == Shape::lorentzian)
        return 50.0 * in.line.width;
    const double gmin = std::min({in.triplet.g.x, in.triplet.g.y, in.triplet.g.z});
    const double per_cm1 = 2.0 / (gmin * in.model.constants.bohr_cm1_per_gauss);
    const double d = per_cm1 * in.strain.D, e = per_cm1 * in.strain.E;
    return 6.0 * std::sqrt(in.line.width * in.line.width + d * d + e * e);
}

constexpr long kVertexBlock = 16;
constexpr long kTriangleBlocks = 64;  // partial histograms, whatever the thread count

// Weighting: a resonance's stick height is its signal in the chosen mode.
Stick weigh(const ExactResonance& r, const PowderInput& in) {
    const bool strained = in.strain.D > 0.0 || in.strain.E > 0.0;
    return {r.detail.field, r.signal(in.mode),
            strained ? strain_width(r.detail, in.line.width, in.strain) : in.line.width};
}

// Search and weighting at every vertex, over the search window.
std::vector<VertexSticks> search_vertices(const Exports& lib, const PowderInput& in, const Sweep& search,
                                          const OctantGrid& grid, long& resonances,
                                          const Progress& progress) {
    const long nv = static_cast<long>(grid.vertices.size());
    std::vector<VertexSticks> at(grid.vertices.size());
    std::vector<long> found(grid.vertices.size(), 0);
    std::atomic<long> done{0};
    parallel_blocks(std::max(1, in.threads), (nv + kVertexBlock - 1) / kVertexBlock, [&](long b) {
        const long end = std::min(nv, (b + 1) * kVertexBlock);
        std::vector<ExactResonance> pair_resonances;
        for (long v = b * kVertexBlock; v < end; ++v) {
            const std::size_t vi = static_cast<std::size_t>(v);
            for (int p = 0; p < 3; ++p) {
                pair_resonances.clear();
                exact_resonances(lib, in.triplet, grid.vertices[vi], search, kPairs[p][0], kPairs[p][1], in.model,
                                 true, pair_resonances);
                for (const ExactResonance& r : pair_resonances)
                    at[vi][static_cast<std::size_t>(p)].push_back(weigh(r, in));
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
                                  const std::vector<VertexSticks>& at, const Axis& axis) {
    const long nt = static_cast<long>(grid.triangles.size());
    const long tblocks = std::min(nt, kTriangleBlocks);
    std::vector<Histogram> partial(static_cast<std::size_t>(tblocks));
    parallel_blocks(std::max(1, in.threads), tblocks, [&](long b) {
        Histogram& hist = partial[static_cast<std::size_t>(b)];
        hist = {axis.first, axis.spacing, axis.points, std::vector<double>(static_cast<std::size_t>(axis.points), 0.0)};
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
    std::vector<double> sticks(static_cast<std::size_t>(axis.points), 0.0);
    for (const Histogram& h : partial)
        for (std::size_t k = 0; k < sticks.size(); ++k)
            sticks[k] += h.h[k];
    return sticks;
}

}  // namespace

void PowderInput::check() const {
    triplet.check();
    sweep.check();
    model.check();
    strain.check();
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
    return powder_spectrum(lib, in, octant_grid(in.orientations), progress);
}

PowderResult powder_spectrum(const Exports& lib, const PowderInput& in, const OctantGrid& grid,
                             const Progress& progress) {
    in.check();

    // Resonances just outside the window reach into it with their lines: the
    // search and the binning cover the window widened by the lines' reach
    // (at most one window's width on either side).
    const double spacing = (in.sweep.bmax - in.sweep.bmin) / static_cast<double>(in.points - 1);
    const long pad = std::min(in.points, static_cast<long>(std::ceil(line_reach(in) / spacing)));
    const Axis axis{in.sweep.bmin - static_cast<double>(pad) * spacing, spacing, in.points + 2 * pad, pad};
    Sweep search = in.sweep;
    search.bmin = std::max(0.0, axis.first);
    search.bmax = in.sweep.bmax + static_cast<double>(pad) * spacing;

    PowderResult out;
    out.orientations = static_cast<long>(grid.vertices.size());
    out.triangles = static_cast<long>(grid.triangles.size());
    const std::vector<VertexSticks> at = search_vertices(lib, in, search, grid, out.resonances, progress);
    const std::vector<double> sticks = bin_triangles(in, grid, at, axis);

    std::vector<double> field(static_cast<std::size_t>(axis.points));
    for (long j = 0; j < axis.points; ++j)
        field[static_cast<std::size_t>(j)] = in.sweep.bmin + spacing * static_cast<double>(j - pad);
    const std::vector<double> spectrum = broaden(sticks, field, in.line, std::max(1, in.threads));
    out.field.assign(field.begin() + pad, field.begin() + pad + in.points);
    out.field.back() = in.sweep.bmax;
    out.spectrum.assign(spectrum.begin() + pad, spectrum.begin() + pad + in.points);
    return out;
}

}  // namespace engine

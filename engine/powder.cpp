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

// How far beyond the window a resonance's line still reaches into it (at
// most the window's width: a Lorentzian tail from further out is cut). Strain
// widens a line by at most its strains over the smallest field slope of an
// allowed line, twice over for safety.
double search_reach(const PowderInput& in) {
    const double gmin = std::min({in.triplet.g.x, in.triplet.g.y, in.triplet.g.z});
    const double per_cm1 = 2.0 / (gmin * in.model.constants.bohr_cm1_per_gauss);
    const double d = per_cm1 * in.strain.D, e = per_cm1 * in.strain.E;
    const double g = in.line.gaussian_fwhm;
    return std::min(line_reach(in.line, std::sqrt(g * g + d * d + e * e)), in.sweep.bmax - in.sweep.bmin);
}

// The Gaussian FWHM of a resonance's stick: the shape's Gaussian part, widened
// by strain.
double stick_width(const ExactResonance& r, const PowderInput& in) {
    const bool strained = in.strain.D > 0.0 || in.strain.E > 0.0;
    const double base = in.line.kind == LineShape::Kind::lorentzian ? 0.0 : in.line.gaussian_fwhm;
    return strained ? strain_width(r.detail, base, in.strain) : base;
}

// Sticks per triangle and resonance: kSubdivision^2, fewer on very fine
// grids (which need less interpolation), so that a spectrum holds at most
// some eight million sticks.
int subdivision(long triangles) {
    const double most = 8e6 / (3.0 * static_cast<double>(std::max(1L, triangles)));
    return static_cast<int>(std::clamp(std::floor(std::sqrt(most)), 1.0, static_cast<double>(kSubdivision)));
}

constexpr long kVertexBlock = 16;
constexpr long kTriangleBlocks = 64;  // partial histograms, whatever the thread count

// Weighting: a resonance's stick height is its signal in the chosen mode.
Stick weigh(const ExactResonance& r, const PowderInput& in) {
    return {r.detail.field, r.signal(in.mode), stick_width(r, in)};
}

// Search and weighting at every vertex, over the search window: at[k][vertex]
// receives the sticks of spectrum k, which weigh(r, sticks) appends for one
// resonance r to sticks[k] (one per spectrum, `count` of them).
template <class Weigh>
std::vector<std::vector<VertexSticks>> search_vertices(const Exports& lib, const PowderInput& in, const Sweep& search,
                                                       const OctantGrid& grid, std::size_t count, const Weigh& weigh_all,
                                                       long& resonances, const Progress& progress) {
    const long nv = static_cast<long>(grid.vertices.size());
    std::vector<std::vector<VertexSticks>> at(count, std::vector<VertexSticks>(grid.vertices.size()));
    std::vector<long> found(grid.vertices.size(), 0);
    std::atomic<long> done{0};
    parallel_blocks(std::max(1, in.threads), (nv + kVertexBlock - 1) / kVertexBlock, [&](long b) {
        const long end = std::min(nv, (b + 1) * kVertexBlock);
        std::vector<ExactResonance> pair_resonances;
        std::vector<std::vector<Stick>*> sticks(count);
        for (long v = b * kVertexBlock; v < end; ++v) {
            const std::size_t vi = static_cast<std::size_t>(v);
            for (int p = 0; p < 3; ++p) {
                pair_resonances.clear();
                exact_resonances(lib, in.triplet, grid.vertices[vi], search, kPairs[p][0], kPairs[p][1], in.model,
                                 true, pair_resonances);
                for (std::size_t k = 0; k < count; ++k)
                    sticks[k] = &at[k][vi][static_cast<std::size_t>(p)];
                for (ExactResonance& r : pair_resonances)
                    weigh_all(r, sticks);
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

// Interpolation of every triangle, in blocks joined in block order.
// The sticks one triangle makes for one level pair: s^2 per resonance where
// the corners agree, each corner's own where they do not.
std::size_t triangle_stick_count(const std::array<std::span<const Stick>, 3>& corner, int s) {
    if (corner[0].size() == corner[1].size() && corner[1].size() == corner[2].size())
        return corner[0].size() * static_cast<std::size_t>(s * s);
    return corner[0].size() + corner[1].size() + corner[2].size();
}

}  // namespace

// Block by block into one array: a first pass counts each block's sticks, so
// that every block writes its own part.
std::vector<Stick> interpolate_triangles(const OctantGrid& grid, const std::vector<VertexSticks>& at, int threads) {
    const long nt = static_cast<long>(grid.triangles.size());
    const long tblocks = std::min(nt, kTriangleBlocks);
    const int s = subdivision(nt);
    const auto corners = [&](long t, std::size_t p) {
        const auto& tri = grid.triangles[static_cast<std::size_t>(t)];
        return std::array<std::span<const Stick>, 3>{at[static_cast<std::size_t>(tri[0])][p],
                                                     at[static_cast<std::size_t>(tri[1])][p],
                                                     at[static_cast<std::size_t>(tri[2])][p]};
    };
    std::vector<std::size_t> start(static_cast<std::size_t>(tblocks) + 1, 0);
    for (long b = 0; b < tblocks; ++b) {
        std::size_t n = 0;
        for (long t = nt * b / tblocks; t < nt * (b + 1) / tblocks; ++t)
            for (std::size_t p = 0; p < 3; ++p)
                n += triangle_stick_count(corners(t, p), s);
        start[static_cast<std::size_t>(b) + 1] = start[static_cast<std::size_t>(b)] + n;
    }
    std::vector<Stick> sticks(start.back());
    parallel_blocks(std::max(1, threads), tblocks, [&](long b) {
        Stick* out = sticks.data() + start[static_cast<std::size_t>(b)];
        for (long t = nt * b / tblocks; t < nt * (b + 1) / tblocks; ++t)
            for (std::size_t p = 0; p < 3; ++p)
                out = interpolate_triangle(corners(t, p), grid.weights[static_cast<std::size_t>(t)], s, out);
    });
    return sticks;
}

namespace {

// Largest |a - b| over the largest |b|.
double relative_change(const std::vector<double>& a, const std::vector<double>& b) {
    double change = 0.0, peak = 0.0;
    for (std::size_t k = 0; k < b.size(); ++k) {
        change = std::max(change, std::fabs(a[k] - b[k]));
        peak = std::max(peak, std::fabs(b[k]));
    }
    return peak > 0.0 ? change / peak : 0.0;
}

// The settled spectrum and the target count that gave it.
PowderResult converged_spectrum(const Exports& lib, const PowderInput& in, const Progress& progress,
                                long& orientations) {
    PowderInput step = in;
    step.orientations = std::min(1000L, in.most_orientations);
    PowderResult coarse = powder_spectrum(lib, step, progress);
    while (true) {
        step.orientations = std::min(2 * step.orientations, in.most_orientations);
        PowderResult fine = powder_spectrum(lib, step, progress);
        if (relative_change(coarse.spectrum, fine.spectrum) < in.tolerance ||
            step.orientations == in.most_orientations) {
            orientations = step.orientations;
            return fine;
        }
        coarse = std::move(fine);
    }
}

}  // namespace

Stick* corner_thirds(const std::array<std::span<const Stick>, 3>& corner, double weight, Stick* out) {
    for (const auto& sticks : corner)
        for (const Stick& c : sticks)
            *out++ = {c.field, weight / 3.0 * c.height, c.width};
    return out;
}

Stick* interpolate_triangle(const std::array<std::span<const Stick>, 3>& corner, double weight, int s, Stick* out) {
    if (corner[0].size() != corner[1].size() || corner[1].size() != corner[2].size())
        return corner_thirds(corner, weight, out);  // the corners disagree: no interpolation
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
                    const double width = lp * p.width + lq * q.width + lu * u.width;
                    *out++ = {field, height, width};
                }
    }
    return out;
}


long settled_orientations(const Exports& lib, const PowderInput& in, const Progress& progress) {
    PowderInput auto_in = in;
    auto_in.orientations = kAutoOrientations;
    auto_in.check();
    long settled = 0;
    converged_spectrum(lib, auto_in, progress, settled);
    return settled;
}

void PowderInput::check() const {
    triplet.check();
    sweep.check();
    model.check();
    strain.check();
    line.check();
    if (orientations != kAutoOrientations && (orientations < 3 || orientations > kMostOrientations))
        throw InputError("--orientations: '" + std::to_string(orientations) +
                         "' must be a whole number from 3 to 1000000, or auto");
    if (most_orientations < 3 || most_orientations > kMostOrientations)
        throw InputError("--orientations: the largest grid of auto must hold 3 to 1000000 orientations, not " +
                         std::to_string(most_orientations));
    if (orientations == kAutoOrientations && !(tolerance > 0.0 && tolerance < 1.0))
        throw InputError("--tolerance: the spectrum's change must be a fraction of its peak above 0 and below 1, not " +
                         format_number(tolerance));
    if (points < 8 || points > 100001)
        throw InputError("--points: '" + std::to_string(points) + "' must be a whole number from 8 to 100001");
    if (threads < 1)
        throw InputError("--threads: '" + std::to_string(threads) + "' is not a thread count");
}

double powder_work(const PowderInput& in) {
    const long orientations = in.orientations == kAutoOrientations ? in.most_orientations : in.orientations;
    const double spacing = (in.sweep.bmax - in.sweep.bmin) / static_cast<double>(in.points - 1);
    return 3.0 * static_cast<double>(orientations) * static_cast<double>(in.points) * line_cost(in.line, spacing);
}

double default_powder_resolution(double bmin, double bmax) {
    return std::max(finest_resolution(bmin, bmax), 3.0 * (bmax - bmin) / kQuorlaneFineSteps);
}

PowderResult powder_spectrum(const Exports& lib, const PowderInput& in,
                             const Progress& progress) {
    in.check();
    long settled = 0;
    if (in.orientations == kAutoOrientations)
        return converged_spectrum(lib, in, progress, settled);
    return powder_spectrum(lib, in, octant_grid(in.orientations), progress);
}

PowderResult powder_spectrum(const Exports& lib, const PowderInput& in, const OctantGrid& grid,
                             const Progress& progress) {
    PowderResult out;
    std::vector<std::vector<double>> spectra =
        powder_spectra(lib, in, grid, {in.model.populations}, &out, progress);
    out.spectrum = std::move(spectra[0]);
    return out;
}

namespace {

// The search window: the window widened by the lines' reach, since
// resonances just outside it reach into it with their lines.
Sweep search_window(const PowderInput& in) {
    const double reach = search_reach(in);
    Sweep search = in.sweep;
    search.bmin = std::max(0.0, in.sweep.bmin - reach);
    search.bmax = in.sweep.bmax + reach;
    // As many quorlane calls over the widened window as over the window itself.
    search.resolution = in.sweep.resolution_used() * (search.bmax - search.bmin) / (in.sweep.bmax - in.sweep.bmin);
    return search;
}

// Interpolation and broadening of each spectrum's vertex sticks, one spectrum at a time.
std::vector<std::vector<double>> broadened(const PowderInput& in, const OctantGrid& grid,
                                           std::vector<std::vector<VertexSticks>>& at, const Progress& progress) {
    std::vector<std::vector<double>> spectra;
    for (std::vector<VertexSticks>& set : at) {
        const std::vector<Stick> sticks = interpolate_triangles(grid, set, in.threads);
        std::vector<VertexSticks>().swap(set);
        spectra.push_back(broaden(sticks, in.sweep.bmin, in.sweep.bmax, in.points, in.line, std::max(1, in.threads),
                                  Convolution::automatic, progress));
    }
    return spectra;
}

}  // namespace

std::vector<std::vector<double>> powder_spectra(const Exports& lib, const PowderInput& in, const OctantGrid& grid,
                                                const std::vector<Populations>& sets, PowderResult* counts,
                                                const Progress& progress) {
    in.check();
    for (const Populations& p : sets)
        p.check();
    std::vector<SignalModel> models(sets.size(), in.model);
    for (std::size_t k = 0; k < sets.size(); ++k)
        models[k].populations = sets[k];
    const auto weigh_all = [&](ExactResonance& r, const std::vector<std::vector<Stick>*>& sticks) {
        for (std::size_t k = 0; k < sets.size(); ++k) {
            apply_populations(r, models[k]);
            sticks[k]->push_back(weigh(r, in));
        }
    };
    long resonances = 0;
    std::vector<std::vector<VertexSticks>> at =
        search_vertices(lib, in, search_window(in), grid, sets.size(), weigh_all, resonances, progress);
    std::vector<std::vector<double>> spectra = broadened(in, grid, at, progress);
    if (counts) {
        counts->field = field_axis(in.sweep.bmin, in.sweep.bmax, in.points);
        counts->orientations = static_cast<long>(grid.vertices.size());
        counts->triangles = static_cast<long>(grid.triangles.size());
        counts->resonances = resonances;
    }
    return spectra;
}

std::vector<std::vector<double>> powder_spectra(const Exports& lib, const PowderInput& in, const OctantGrid& grid,
                                                std::size_t count, const DifferencesOf& differences,
                                                const Progress& progress) {
    in.check();
    const auto weigh_all = [&](ExactResonance& r, const std::vector<std::vector<Stick>*>& sticks) {
        std::vector<double> d(count);
        differences(r.detail, d);
        for (std::size_t k = 0; k < count; ++k) {
            apply_difference(r, in.model, d[k]);
            sticks[k]->push_back(weigh(r, in));
        }
    };
    long resonances = 0;
    std::vector<std::vector<VertexSticks>> at =
        search_vertices(lib, in, search_window(in), grid, count, weigh_all, resonances, progress);
    // Many spectra of a small grid: the threads share out the spectra, not
    // the work of each (the result is the same for any thread count).
    std::vector<std::vector<double>> spectra(count);
    parallel_blocks(std::max(1, in.threads), static_cast<long>(count), [&](long k) {
        const std::size_t s = static_cast<std::size_t>(k);
        const std::vector<Stick> sticks = interpolate_triangles(grid, at[s], 1);
        std::vector<VertexSticks>().swap(at[s]);
        spectra[s] = broaden(sticks, in.sweep.bmin, in.sweep.bmax, in.points, in.line, 1, Convolution::automatic);
    }, progress);
    return spectra;
}

}  // namespace engine

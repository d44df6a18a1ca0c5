// triplet_pair_powder.cpp: the powder spectrum of a coupled triplet pair:
// search at every vertex, interpolation where the resonances can be
// followed, broadening.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <span>
#include <stdexcept>

#include "parallel.h"
#include "powder.h"
#include "triplet_pair.h"

namespace engine {
namespace {

constexpr long kVertexBlock = 4;
constexpr long kTriangleBlocks = 64;
constexpr double kMostSticks = 8e6;
constexpr double kFollowFraction = 0.25;  // of the line width
constexpr double kFollowFloor = 0.01;     // gauss

// One vertex's resonances, level pair by level pair (rank pairs in search
// order), each pair's in ascending field.
struct VertexLines {
    std::vector<TripletPairResonance> found;
    std::array<int, 37> start{};  // resonances of level pair p: [start[p], start[p + 1])
};

int pair_index(int lower, int upper) {  // ranks 1..9, lower < upper: 0..35 in search order
    const int i = lower - 1, j = upper - 1;
    return i * 8 - i * (i - 1) / 2 + (j - i - 1);
}

double gaussian_part(const LineShape& line) {
    return line.kind == LineShape::Kind::lorentzian ? 0.0 : line.gaussian_fwhm;
}

VertexLines vertex_lines(std::vector<TripletPairResonance> found) {
    std::stable_sort(found.begin(), found.end(), [](const TripletPairResonance& a, const TripletPairResonance& b) {
        return pair_index(a.lower, a.upper) < pair_index(b.lower, b.upper);
    });
    VertexLines v;
    int p = 0;
    for (std::size_t k = 0; k < found.size(); ++k) {
        const int q = pair_index(found[k].lower, found[k].upper);
        while (p <= q)
            v.start[static_cast<std::size_t>(p++)] = static_cast<int>(k);
    }
    while (p <= 36)
        v.start[static_cast<std::size_t>(p++)] = static_cast<int>(found.size());
    v.found = std::move(found);
    return v;
}

// One population set's view of a vertex: each resonance's weight (the
// population-weighted intensity) and its stick.
struct VertexSignal {
    std::vector<double> weight;
    std::vector<Stick> sticks;
};

// `set` null: the model's own populations, as the search weighted them.
VertexSignal vertex_signal(const VertexLines& v, const PairPopulations* set, const TripletPairPowderInput& in) {
    VertexSignal out;
    for (const TripletPairResonance& r : v.found) {
        const double w = set ? pair_weight(r, *set, in.mode) : r.weighted(in.mode);
        out.weight.push_back(w);
        out.sticks.push_back({r.field, set ? w * r.factor : r.signal(in.mode), gaussian_part(in.line)});
    }
    return out;
}

// The four octants of the hemisphere z >= 0 from one (each octant's
// vertices its own, so that the octants' triangles stay apart).
OctantGrid hemisphere(const OctantGrid& octant) {
    OctantGrid g;
    const double signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    const int nv = static_cast<int>(octant.vertices.size());
    for (int q = 0; q < 4; ++q) {
        for (const Direction& d : octant.vertices)
            g.vertices.push_back({signs[q][0] * d.x, signs[q][1] * d.y, d.z});
        for (std::size_t t = 0; t < octant.triangles.size(); ++t) {
            const auto& tri = octant.triangles[t];
            g.triangles.push_back({tri[0] + q * nv, tri[1] + q * nv, tri[2] + q * nv});
            g.weights.push_back(octant.weights[t] / 4.0);
        }
    }
    return g;
}

double dot(const Direction& a, const Direction& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The field at d predicted from the resonance at c: the field is homogeneous
// of degree -1 in the direction vector, so it is carried along the tangent
// plane at c and scaled back onto the sphere.
double carried_field(double field, const double gradient[3], const Direction& c, const Direction& d) {
    const double cosine = dot(c, d);
    const double w[3] = {d.x / cosine - c.x, d.y / cosine - c.y, d.z / cosine - c.z};
    return (field + gradient[0] * w[0] + gradient[1] * w[1] + gradient[2] * w[2]) / cosine;
}

struct TriangleCorners {
    const VertexLines* v[3];
    const VertexSignal* signal[3];
    Direction n[3];
};

// Whether a level seen at corner c (of resonance x) is the one seen at d
// (of resonance y): carried along its gradient dE/d(B0 n) = muB <M> to d's
// field vector, it lands nearer d's level than half the gap to the next.
bool same_level(const TripletPairResonance& x, const TripletPairResonance& y, int s, const Direction& c,
                const Direction& d, double bohr) {
    const double db[3] = {y.field * d.x - x.field * c.x, y.field * d.y - x.field * c.y, y.field * d.z - x.field * c.z};
    const double carried =
        x.energy[s] + bohr * (x.moment[s][0] * db[0] + x.moment[s][1] * db[1] + x.moment[s][2] * db[2]);
    return std::fabs(carried - y.energy[s]) < 0.5 * std::min(x.gap[s], y.gap[s]);
}

// Whether the k-th resonance of level pair p can be followed over the
// triangle: neither level in a degenerate set, each level followed, and
// each corner's field carried to the others within the tolerance.
bool followed(const TriangleCorners& t, int p, int k, double tolerance, double bohr) {
    for (int c = 0; c < 3; ++c)
        for (int d = 0; d < 3; ++d) {
            if (c == d)
                continue;
            const std::size_t kc = static_cast<std::size_t>(t.v[c]->start[static_cast<std::size_t>(p)] + k);
            const std::size_t kd = static_cast<std::size_t>(t.v[d]->start[static_cast<std::size_t>(p)] + k);
            const TripletPairResonance &x = t.v[c]->found[kc], &y = t.v[d]->found[kd];
            // Within a degenerate set the ranks are the solver's order, not
            // a state that can be followed.
            if (x.lower_set > 1 || x.upper_set > 1 || y.lower_set > 1 || y.upper_set > 1)
                return false;
            if (!same_level(x, y, 0, t.n[c], t.n[d], bohr) || !same_level(x, y, 1, t.n[c], t.n[d], bohr))
                return false;
            if (!(std::fabs(carried_field(x.field, x.gradient, t.n[c], t.n[d]) - y.field) <= tolerance))
                return false;
        }
    return true;
}

struct TriangleCount {
    long followed = 0, unfollowed = 0;
};

// The sticks of one triangle, all level pairs.
void triangle_sticks(const TriangleCorners& t, double weight, int s, double tolerance, double threshold, double bohr,
                     std::vector<Stick>& out, TriangleCount& count) {
    const auto weak = [&](int c, std::size_t k) { return std::fabs(t.signal[c]->weight[k]) < threshold; };
    std::vector<Stick> buffer(static_cast<std::size_t>(s * s));
    for (int p = 0; p < 36; ++p) {
        int size[3];
        for (int c = 0; c < 3; ++c)
            size[c] = t.v[c]->start[static_cast<std::size_t>(p) + 1] - t.v[c]->start[static_cast<std::size_t>(p)];
        if (size[0] == 0 && size[1] == 0 && size[2] == 0)
            continue;
        const bool same = size[0] == size[1] && size[1] == size[2];
        for (int k = 0; same && k < size[0]; ++k) {
            std::size_t at[3];
            for (int c = 0; c < 3; ++c)
                at[c] = static_cast<std::size_t>(t.v[c]->start[static_cast<std::size_t>(p)] + k);
            if (weak(0, at[0]) && weak(1, at[1]) && weak(2, at[2]))
                continue;
            if (followed(t, p, k, tolerance, bohr)) {
                ++count.followed;
                const std::array<std::span<const Stick>, 3> corner{std::span(&t.signal[0]->sticks[at[0]], 1),
                                                                   std::span(&t.signal[1]->sticks[at[1]], 1),
                                                                   std::span(&t.signal[2]->sticks[at[2]], 1)};
                Stick* end = interpolate_triangle(corner, weight, s, buffer.data());
                out.insert(out.end(), buffer.data(), end);
            } else {
                ++count.unfollowed;
                for (int c = 0; c < 3; ++c) {
                    const Stick& x = t.signal[c]->sticks[at[c]];
                    out.push_back({x.field, weight / 3.0 * x.height, x.width});
                }
            }
        }
        if (same)
            continue;
        ++count.unfollowed;
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < size[c]; ++k) {
                const std::size_t at = static_cast<std::size_t>(t.v[c]->start[static_cast<std::size_t>(p)] + k);
                if (!weak(c, at)) {
                    const Stick& x = t.signal[c]->sticks[at];
                    out.push_back({x.field, weight / 3.0 * x.height, x.width});
                }
            }
    }
}

}  // namespace

bool pair_has_axes_symmetry(const TripletPair& pair) {
    double gb[3][3], tb[3][3];
    const double g[3] = {pair.b.g.x, pair.b.g.y, pair.b.g.z};
    const double t[3] = {-pair.b.D / 3.0 + pair.b.E, -pair.b.D / 3.0 - pair.b.E, 2.0 * pair.b.D / 3.0};
    tensor_in_frame_a(pair.frame_b, g, gb);
    tensor_in_frame_a(pair.frame_b, t, tb);
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l)
            if (k != l && (gb[k][l] != 0.0 || tb[k][l] != 0.0))
                return false;
    if (!pair.dipolar)
        return true;
    const int nonzero = (pair.r[0] != 0.0) + (pair.r[1] != 0.0) + (pair.r[2] != 0.0);
    return nonzero <= 1;
}

void TripletPairPowderInput::check() const {
    pair.check();
    model.populations.check();
    sweep.check();
    line.check();
    if (orientations < 3 || orientations > kMostPairOrientations)
        throw InputError("--orientations: '" + std::to_string(orientations) + "' must be a whole number from 3 to " +
                         std::to_string(kMostPairOrientations) + " for a pair");
    if (points < 8 || points > 100001)
        throw InputError("--points: '" + std::to_string(points) + "' must be a whole number from 8 to 100001");
    if (threads < 1)
        throw InputError("--threads: '" + std::to_string(threads) + "' is not a thread count");
}

namespace {

// What the search at the vertices gives, for any population set.
struct VertexSearch {
    OctantGrid grid;
    std::vector<VertexLines> at;
};

VertexSearch search_vertices(const Exports& lib, const TripletPairPowderInput& in, TripletPairPowderResult& out,
                             const Progress& progress) {
    out.octant = pair_has_axes_symmetry(in.pair);
    const OctantGrid octant = octant_grid(in.orientations);
    VertexSearch vs{out.octant ? octant : hemisphere(octant), {}};
    out.orientations = static_cast<long>(vs.grid.vertices.size());
    out.triangles = static_cast<long>(vs.grid.triangles.size());

    // Search over the window widened by the lines' reach.
    const double reach = std::min(line_reach(in.line, gaussian_part(in.line)), in.sweep.bmax - in.sweep.bmin);
    Sweep search = in.sweep;
    search.bmin = std::max(0.0, in.sweep.bmin - reach);
    search.bmax = in.sweep.bmax + reach;

    const long nv = out.orientations;
    vs.at.resize(vs.grid.vertices.size());
    std::vector<long> diagonalisations(vs.grid.vertices.size(), 0);
    std::atomic<long> done{0};
    parallel_blocks(in.threads, (nv + kVertexBlock - 1) / kVertexBlock, [&](long b) {
        const long end = std::min(nv, (b + 1) * kVertexBlock);
        for (long v = b * kVertexBlock; v < end; ++v) {
            const std::size_t vi = static_cast<std::size_t>(v);
            vs.at[vi] = vertex_lines(
                triplet_pair_resonances(lib, in.pair, in.model, vs.grid.vertices[vi], search, &diagonalisations[vi]));
        }
        progress(done.fetch_add(end - b * kVertexBlock) + (end - b * kVertexBlock), nv);
    }, progress);
    for (const VertexLines& v : vs.at)
        out.resonances += static_cast<long>(v.found.size());
    for (const long d : diagonalisations)
        out.diagonalisations += d;
    return vs;
}

// The spectrum of one population set (null: the model's own) from the
// vertices' resonances: interpolation in blocks joined in block order, then
// broadening.
std::vector<double> set_spectrum(const VertexSearch& vs, const PairPopulations* set, const TripletPairPowderInput& in,
                                 TripletPairPowderResult& out) {
    std::vector<VertexSignal> signal;
    double strongest = 0.0;
    for (const VertexLines& v : vs.at) {
        signal.push_back(vertex_signal(v, set, in));
        for (const double w : signal.back().weight)
            strongest = std::max(strongest, std::fabs(w));
    }
    const double threshold = kDroppedLineFraction * strongest;

    const long nt = out.triangles, nv = out.orientations;
    const double per_vertex = std::max(1.0, static_cast<double>(out.resonances) / static_cast<double>(nv));
    const int s = static_cast<int>(std::clamp(
        std::floor(std::sqrt(kMostSticks / (per_vertex * static_cast<double>(std::max(1L, nt))))), 1.0,
        static_cast<double>(kSubdivision)));
    const double width = std::max(gaussian_part(in.line), in.line.lorentzian_fwhm);
    const double tolerance = std::max(kFollowFraction * width, kFollowFloor);
    const long blocks = std::min(nt, kTriangleBlocks);
    std::vector<std::vector<Stick>> parts(static_cast<std::size_t>(blocks));
    std::vector<TriangleCount> counts(static_cast<std::size_t>(blocks));
    parallel_blocks(in.threads, blocks, [&](long b) {
        for (long t = nt * b / blocks; t < nt * (b + 1) / blocks; ++t) {
            const auto& tri = vs.grid.triangles[static_cast<std::size_t>(t)];
            TriangleCorners corners{};
            for (int c = 0; c < 3; ++c) {
                const std::size_t vi = static_cast<std::size_t>(tri[static_cast<std::size_t>(c)]);
                corners.v[c] = &vs.at[vi];
                corners.signal[c] = &signal[vi];
                corners.n[c] = vs.grid.vertices[vi];
            }
            triangle_sticks(corners, vs.grid.weights[static_cast<std::size_t>(t)], s, tolerance, threshold,
                            in.model.constants.bohr_cm1_per_gauss, parts[static_cast<std::size_t>(b)],
                            counts[static_cast<std::size_t>(b)]);
        }
    });
    std::vector<Stick> sticks;
    out.followed = out.unfollowed = 0;
    for (std::size_t b = 0; b < parts.size(); ++b) {
        sticks.insert(sticks.end(), parts[b].begin(), parts[b].end());
        out.followed += counts[b].followed;
        out.unfollowed += counts[b].unfollowed;
    }
    return broaden(sticks, in.sweep.bmin, in.sweep.bmax, in.points, in.line, in.threads);
}

}  // namespace

TripletPairPowderResult triplet_pair_powder(const Exports& lib, const TripletPairPowderInput& in,
                                            const Progress& progress) {
    in.check();
    TripletPairPowderResult out{};
    const VertexSearch vs = search_vertices(lib, in, out, progress);
    out.field = field_axis(in.sweep.bmin, in.sweep.bmax, in.points);
    out.spectrum = set_spectrum(vs, nullptr, in, out);
    return out;
}

std::vector<std::vector<double>> triplet_pair_powder_sets(const Exports& lib, const TripletPairPowderInput& in,
                                                          const std::vector<PairPopulations>& sets) {
    in.check();
    for (const PairPopulations& set : sets)
        if (set.kind != in.model.populations.kind)
            throw std::invalid_argument("triplet_pair_powder_sets: every set must be of the model's kind");
    TripletPairPowderResult out{};
    const VertexSearch vs = search_vertices(lib, in, out, {});
    std::vector<std::vector<double>> spectra;
    for (const PairPopulations& set : sets)
        spectra.push_back(set_spectrum(vs, &set, in, out));
    return spectra;
}

}  // namespace engine

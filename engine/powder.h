// powder.h: powder spectra of a triplet from resonances over an orientation grid.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <vector>

#include "broadening.h"
#include "grid.h"
#include "model.h"
#include "resonance.h"
#include "resonance_signal.h"

namespace engine {

// The finest grid: orientations of a spectrum at most.
constexpr long kMostOrientations = 1000000;

struct PowderInput {
    Triplet triplet;
    Sweep sweep;          // window of the spectrum; resolution of the search
    long orientations;    // target number of grid vertices, where quorlane is called: 3 to 1e6,
                          // or kAutoOrientations
    double tolerance = 0.005;  // with kAutoOrientations: the settled spectrum's change, of its peak
    long most_orientations = kMostOrientations;  // with kAutoOrientations: the largest grid tried, >= 3
    Mode mode;
    SignalModel model;    // constants, field factor, populations, photoselection
    Strain strain;        // D and E strain: a Gaussian width of its own for every resonance
    LineShape line;       // shape, widths, harmonic, field modulation
    long points;          // field axis: points equally spaced over the window, 8 to 100001
    int threads;          // >= 1
    void check() const;
};

struct PowderResult {
    std::vector<double> field;     // gauss, `points` values
    std::vector<double> spectrum;  // per gauss (absorption) or per gauss^2 (derivative)
    long orientations;             // vertices of the grid used
    long triangles;
    long resonances;               // found at the vertices, over all level pairs
};

// Orientations chosen by convergence: the grid grows (1000, 2000, 4000, ...
// vertices, at most most_orientations) until doubling it changes the
// spectrum by less than `tolerance` of its peak; the finer spectrum is the
// result, and PowderResult::orientations says how many it used.
constexpr long kAutoOrientations = 0;

// The orientations (the grid's target count) at which the spectrum of `in`
// settles, as kAutoOrientations finds them: for work that computes many
// spectra on one grid, such as a fit.
long settled_orientations(const Exports& lib, const PowderInput& in, const Progress& progress = {});

// An estimate of the spectrum's work before it is computed, for callers that
// bound it: resonances (three level pairs at each orientation asked for;
// with kAutoOrientations, at most_orientations) times the points of the
// field axis, times the line's cost per point (line_cost).
double powder_work(const PowderInput& in);

// One quorlane call per level pair, whose fields the search then refines:
// window/341, so that the call's fine step is a third of the resolution.
double default_powder_resolution(double bmin, double bmax);

// Subdivision of each grid triangle for the interpolation: kSubdivision^2
// sticks per triangle and resonance (fewer on grids of over a million
// triangles).
constexpr int kSubdivision = 6;

// The sticks at one vertex of a grid, level pair by level pair in kPairs
// order (a species with one transition uses the first).
using VertexSticks = std::array<std::vector<Stick>, 3>;

// The interpolation step of powder_spectrum (below) over sticks found at
// every vertex of the grid: the sticks of all triangles, in triangle order.
std::vector<Stick> interpolate_triangles(const OctantGrid& grid, const std::vector<VertexSticks>& at, int threads);

// The interpolation of one triangle, for one level pair's sticks at its
// three corners (weight: the triangle's share of the sphere): where the
// corners hold equally many sticks, the k-th of each are one resonance,
// interpolated linearly at the centres of s^2 sub-triangles, each a stick
// with an equal share of the weight; otherwise corner_thirds. Writes from
// `out` on and returns the end of what it wrote.
Stick* interpolate_triangle(const std::array<std::span<const Stick>, 3>& corner, double weight, int s, Stick* out);

// Each corner's sticks as they are, with a third of the triangle's weight.
Stick* corner_thirds(const std::array<std::span<const Stick>, 3>& corner, double weight, Stick* out);

// The spectrum, in five steps:
//   search       resonances of all three level pairs at every vertex;
//   weighting    each resonance's stick height at its vertex (its intensity
//                in the chosen mode);
//   interpolation  within a triangle whose three vertices have the same
//                number of resonances of a pair, fields and heights are
//                interpolated linearly at the centres of kSubdivision^2
//                sub-triangles, each a stick with an equal share of the
//                triangle's weight; otherwise (a resonance entering or
//                leaving the window) each vertex's sticks carry a third of it;
//   broadening   every stick becomes a line of unit area times its height,
//                Gaussian of its own width (the shape's, or its strain
//                width) where the shape has a Gaussian part (broaden).
//
// Work is shared among threads in fixed blocks whose partial sums are added
// in block order, so the result is the same for any number of threads.
// progress hears of the vertices done, and may stop the work.
PowderResult powder_spectrum(const Exports& lib, const PowderInput& in,
                             const Progress& progress = {});

// The same on a grid built beforehand (octant_grid), for callers that
// compute many spectra on one grid; in.orientations is not used.
PowderResult powder_spectrum(const Exports& lib, const PowderInput& in, const OctantGrid& grid,
                             const Progress& progress = {});

// Spectra on one grid that share the search, one for each population set:
// spectrum k is powder_spectrum's with in.model.populations = sets[k]. The
// spectrum is linear in the populations, so sets of one population each give
// the basis a fit combines linearly. With counts, its field, orientations,
// triangles and resonances are set (its spectrum is left alone).
std::vector<std::vector<double>> powder_spectra(const Exports& lib, const PowderInput& in, const OctantGrid& grid,
                                                const std::vector<Populations>& sets, PowderResult* counts = nullptr,
                                                const Progress& progress = {});

// A resonance's population differences P_lo - P_hi under `count` models at
// once, written to out (count values). Called from several threads at once.
using DifferencesOf = std::function<void(const ResonanceDetail& detail, std::span<double> out)>;

// The same with each resonance's differences from `differences` (spectrum k
// weighs it by out[k]) instead of population sets: one search for `count`
// spectra whose populations the pipeline does not describe. The search's
// sticks of all count spectra are held at once: callers bound count times
// the grid's vertices.
std::vector<std::vector<double>> powder_spectra(const Exports& lib, const PowderInput& in, const OctantGrid& grid,
                                                std::size_t count, const DifferencesOf& differences,
                                                const Progress& progress = {});

}  // namespace engine

// powder.h: powder spectra of a triplet from resonances over an orientation grid.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "resonance.h"

namespace host {

// A triangulation of the octant x, y, z >= 0. Row i = 0..rows of vertices
// lies at polar angle theta = 90 i / rows degrees and holds i + 1 vertices at
// azimuths phi = 90 j / i, so the vertices are spread nearly evenly; the
// triangles between neighbouring rows have great-circle edges and tile the
// octant. The octant suffices because the levels at n, at -n and at n
// reflected in a principal plane of the zero-field frame are the same.
struct OctantGrid {
    std::vector<Direction> vertices;
    std::vector<std::array<int, 3>> triangles;  // vertex indices
    std::vector<double> weights;                // solid angle of each triangle over the octant's; sum 1
};

// The grid whose vertex count, (rows + 1)(rows + 2)/2, is nearest `target`.
OctantGrid octant_grid(long target);

enum class Shape { gaussian, lorentzian };
enum class Mode { perpendicular, parallel };

struct PowderInput {
    Triplet triplet;
    Sweep sweep;          // window of the spectrum; resolution of the search
    long orientations;    // target number of grid vertices, where quorlane is called
    Mode mode;
    Shape shape;
    double width;         // full width at half maximum, gauss
    int harmonic;         // 0 absorption, 1 first derivative
    long points;          // field axis: points equally spaced over the window, >= 2
    int threads;          // >= 1
};

struct PowderResult {
    std::vector<double> field;     // gauss, `points` values
    std::vector<double> spectrum;  // per gauss (absorption) or per gauss^2 (derivative)
    long orientations;             // vertices of the grid used
    long triangles;
    long resonances;               // found at the vertices, over all level pairs
};

// One quorlane call per level pair, whose fields the search then refines:
// window/341, so that the call's fine step is a third of the resolution.
double default_powder_resolution(double bmin, double bmax);

// Subdivision of each grid triangle for the interpolation: kSubdivision^2 sticks per
// triangle and resonance.
constexpr int kSubdivision = 8;

// The spectrum. Resonances of all three level pairs are found at every
// vertex. Within a triangle whose three vertices have the same number of
// resonances of a pair, fields and intensities are interpolated linearly at
// the centres of kSubdivision^2 sub-triangles, each a stick with an equal
// share of the triangle's weight; otherwise (a resonance entering or leaving
// the window) each vertex's resonances carry a third of it. A stick's height
// is its weight times its intensity (perpendicular or parallel mode); it is
// shared between the two nearest points of the field axis in proportion to
// nearness, and the result is convolved with a line of unit area.
//
// Work is shared among threads in fixed blocks whose partial sums are added
// in block order, so the result is the same for any number of threads.
// progress, if given, is called (from any thread) with the vertices done.
PowderResult powder_spectrum(quorlane_fn quorlane, const PowderInput& in,
                             const std::function<void(long done, long total)>& progress = {});

}  // namespace host

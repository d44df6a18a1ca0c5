// powder.h: powder spectra of a triplet from resonances over an orientation grid.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "resonance.h"

namespace host {

// A field direction and the fraction of the sphere it stands for.
struct Orientation {
    Direction n;
    double weight;  // solid angle of its cell over that of the octant; all sum to 1
};

// An equal-area grid over the octant x, y, z >= 0, with about `target` cells:
// nt bands of equal polar width, band k cut into round(nt sin(theta_k)) cells
// of equal azimuthal width (at least one), so that the cells are nearly
// square and nearly equal in area. Each cell is represented by its centre and
// weighted by its exact solid angle. The octant suffices because the levels
// at n, at -n and at n reflected in a principal plane are the same.
std::vector<Orientation> octant_grid(long target);

enum class Shape { gaussian, lorentzian };
enum class Mode { perpendicular, parallel };

struct PowderInput {
    Triplet triplet;
    Sweep sweep;          // window of the spectrum; resolution of the search
    long orientations;    // target size of the grid
    Mode mode;
    Shape shape;
    double width;         // full width at half maximum, gauss
    int harmonic;         // 0 absorption, 1 first derivative
    long points;          // field axis: points equally spaced over the window
    int threads;          // >= 1
};

struct PowderResult {
    std::vector<double> field;     // gauss, `points` values
    std::vector<double> spectrum;  // per gauss (absorption) or per gauss^2 (derivative)
    long orientations;             // size of the grid used
    long sticks;                   // resonances found over all orientations and pairs
};

// The spectrum: every level pair at every orientation of the grid, each
// resonance a stick of height weight * intensity (perpendicular or parallel
// mode), each stick a line of unit area. Orientations are shared among the
// threads in fixed blocks and their sticks gathered in grid order; each field
// point sums its sticks in that order, so the result does not depend on the
// number of threads. progress, if given, is called from worker threads with
// the number of orientations done so far.
PowderResult powder_spectrum(quorlane_fn quorlane, const PowderInput& in,
                             const std::function<void(long done, long total)>& progress = {});

}  // namespace host

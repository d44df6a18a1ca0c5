// grid.h: the orientation grid of powder spectra.
#pragma once

#include <array>
#include <vector>

#include "model.h"

namespace engine {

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

}  // namespace engine

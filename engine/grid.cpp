// grid.cpp: the triangulated octant and its solid-angle weights.
#include "grid.h"

#include <cmath>
#include <cstdlib>

namespace engine {
namespace {

long vertex_count(long rows) { return (rows + 1) * (rows + 2) / 2; }
long row_start(long i) { return i * (i + 1) / 2; }

// Solid angle of the spherical triangle with unit-vector corners a, b, c.
double solid_angle(const Direction& a, const Direction& b, const Direction& c) {
    const double triple = a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) +
                          a.z * (b.x * c.y - b.y * c.x);
    const double ab = a.x * b.x + a.y * b.y + a.z * b.z;
    const double bc = b.x * c.x + b.y * c.y + b.z * c.z;
    const double ca = c.x * a.x + c.y * a.y + c.z * a.z;
    return 2.0 * std::atan2(std::fabs(triple), 1.0 + ab + bc + ca);
}

}  // namespace

OctantGrid octant_grid(long target) {
    long rows = 1;
    while (std::labs(vertex_count(rows + 1) - target) < std::labs(vertex_count(rows) - target))
        ++rows;

    OctantGrid g;
    for (long i = 0; i <= rows; ++i) {
        double ct = 0, st = 0;
        cos_sin_degrees(90.0 * static_cast<double>(i) / static_cast<double>(rows), ct, st);
        for (long j = 0; j <= i; ++j) {
            double cp = 1, sp = 0;
            if (i > 0)
                cos_sin_degrees(90.0 * static_cast<double>(j) / static_cast<double>(i), cp, sp);
            g.vertices.push_back({st * cp, st * sp, ct});
        }
    }
    // Between rows i and i + 1: i + 1 triangles pointing to the pole, i pointing away.
    for (long i = 0; i < rows; ++i) {
        const int a = static_cast<int>(row_start(i)), b = static_cast<int>(row_start(i + 1));
        for (int j = 0; j <= i; ++j) {
            g.triangles.push_back({a + j, b + j, b + j + 1});
            if (j < i)
                g.triangles.push_back({a + j, a + j + 1, b + j + 1});
        }
    }
    double total = 0.0;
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

}  // namespace engine

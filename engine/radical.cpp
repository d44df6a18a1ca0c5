// radical.cpp: the radical's resonance in closed form, and its powder spectrum
// through the grid, interpolation and broadening of a triplet's.
#include "radical.h"

#include <cmath>

#include "powder.h"

namespace engine {

RadicalResonance radical_resonance(const GValues& g, const Direction& n, double freq, const Constants& constants) {
    const double g2[3] = {g.x * g.x, g.y * g.y, g.z * g.z};
    const double n2[3] = {n.x * n.x, n.y * n.y, n.z * n.z};
    const double geff2 = g2[0] * n2[0] + g2[1] * n2[1] + g2[2] * n2[2];
    const double geff = std::sqrt(geff2);
    // |v|^2 = |g e1|^2 / 4 + |g e2|^2 / 4 over the plane normal to the
    // quantisation axis u = g.n / g_eff; n.v vanishes since g.n lies along u.
    const double along_u = (g2[0] * g2[0] * n2[0] + g2[1] * g2[1] * n2[1] + g2[2] * g2[2] * n2[2]) / geff2;
    RadicalResonance r;
    r.field = freq * constants.cm1_per_mhz / (geff * constants.bohr_cm1_per_gauss);
    r.perp = (g2[0] + g2[1] + g2[2] - along_u) / 8.0;
    r.parl = 0.0;
    r.field_factor = (g.x + g.y + g.z) / 3.0 / geff;
    return r;
}

std::vector<double> radical_spectrum(const RadicalSpectrumInput& in, const OctantGrid& grid) {
    const double width = in.line.kind == LineShape::Kind::lorentzian ? 0.0 : in.line.gaussian_fwhm;
    std::vector<VertexSticks> at(grid.vertices.size());
    for (std::size_t v = 0; v < grid.vertices.size(); ++v) {
        const RadicalResonance r = radical_resonance(in.g, grid.vertices[v], in.sweep.freq, in.constants);
        const double intensity = in.mode == Mode::parallel ? r.parl : r.perp;
        at[v][0].push_back({r.field, intensity * (in.field_factor ? r.field_factor : 1.0), width});
    }
    const std::vector<Stick> sticks = interpolate_triangles(grid, at, in.threads);
    return broaden(sticks, in.sweep.bmin, in.sweep.bmax, in.points, in.line, std::max(1, in.threads));
}

}  // namespace engine

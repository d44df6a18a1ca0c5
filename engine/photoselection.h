// photoselection.h: orientation weights of a triplet made by polarised light.
//
// The optical transition dipole t (unit vector in the zero-field frame) is
// excited with probability |t.e|^2, e the light's polarisation. In the
// spectrometer the sample is seen only through the static field direction n,
// so the weight of an orientation is |t.e|^2 averaged over what is free about
// n. With c = t.n:
//   light polarised perpendicular to B0 (e uniform in the plane normal to n):
//       <(t.e)^2> = (|t|^2 - c^2) / 2 = (1 - c^2) / 2
//   light polarised parallel to B0 (e = n):
//       c^2
//   unpolarised light travelling perpendicular to B0 (direction k uniform in
//   the plane normal to n, e uniform in the plane normal to k):
//       <(1 - (t.k)^2) / 2>_k = (1 - (1 - c^2)/2) / 2 = (1 + c^2) / 4
// Each averages to 1/3 over the sphere (<c^2> = 1/3), as does the isotropic
// share S/3 of light scattered in the sample, so
//       w = 3 ((1 - S) w_light + S / 3)
// has orientation average 1 and weight 1 everywhere at S = 1.
#pragma once

#include <string_view>

#include "model.h"

namespace engine {

struct Photoselection {
    enum class Light { perpendicular, parallel, unpolarized };
    bool on = false;                // off: every orientation has weight 1
    Direction tdm{0.0, 0.0, 1.0};   // optical transition dipole, zero-field frame
    Light light = Light::perpendicular;
    double scatter = 0.0;           // isotropic share S, 0..1
    // With on: tdm finite and not zero, scatter in 0..1. Messages name --tdm
    // and --light-scatter.
    void check() const;
};

// w(n) above, n a unit field direction; 1 when off. tdm is normalised here.
double photoselection_weight(const Photoselection& p, const Direction& n);

// The mean of w over the eight mirror images (+-nx, +-ny, +-nz) of n: c^2
// becomes sum_k t_k^2 n_k^2. A grid over one octant must use this weight,
// since the levels repeat in the mirror images but w does not unless t lies
// along an axis.
double photoselection_weight_octant(const Photoselection& p, const Direction& n);

}  // namespace engine

// rotation.h: the rotation pattern of a single crystal.
#pragma once

#include <functional>
#include <vector>

#include "model.h"
#include "resonance.h"
#include "resonance_signal.h"

namespace engine {

// The field turns from u (angle 0) towards v (angle 90) over start..stop
// degrees in `steps` equally spaced angles.
struct RotationInput {
    Triplet triplet;
    Sweep sweep;
    Direction u, v;     // orthonormal; see rotation_plane
    double start, stop;  // degrees
    long steps;          // 1 to 1e6
    SignalModel model;   // constants, field factor, populations, photoselection
    int threads;         // >= 1
    void check() const;
};

// The plane through u and v as two orthonormal directions (v made
// perpendicular to u); parallel directions span no plane.
void rotation_plane(Direction u, Direction v, Direction& u_out, Direction& v_out);

struct RotationPoint {
    double angle;  // degrees
    ExactResonance resonance;
};

// The resonances of the pairs 1-2, 2-3 and 1-3 at every angle, by angle and
// then as find_resonances orders them; the same for any thread count.
std::vector<RotationPoint> rotation_pattern(const Exports& lib, const RotationInput& in,
                                            const Progress& progress = {});

}  // namespace engine

// rotation.cpp: resonances while the field direction turns in a plane.
#include "rotation.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "parallel.h"

namespace engine {

// Finds the resonances of the three level pairs at equally spaced angles while the field direction
// turns in the plane of two vectors u and v. rotation_plane turns two given directions into the
// perpendicular pair that rotation_pattern expects in its input. The pattern checks its input,
// works through the angles in parallel blocks, and returns one flat list in angle order.
void RotationInput::check() const {
    triplet.check();
    sweep.check();
    model.check();
    if (steps < 1 || steps > 1000000)
        throw InputError("--steps: '" + std::to_string(steps) + "' must be a whole number from 1 to 1000000");
    if (!std::isfinite(start) || !std::isfinite(stop))
        throw InputError("--start/--stop: the angles must be finite");
    // A single step uses only start, so equal angles are an error only from two steps up.
    if (steps > 1 && start == stop)
        throw InputError("--start/--stop: the angle range is empty");
    if (threads < 1)
        throw InputError("--threads: '" + std::to_string(threads) + "' is not a thread count");
}

void rotation_plane(Direction u, Direction v, Direction& u_out, Direction& v_out) {
    // Gram-Schmidt: keep the part of v perpendicular to u.
    const double dot = u.x * v.x + u.y * v.y + u.z * v.z;
    // This is perpendicular to u only if u has unit length; u is passed on without being
    // normalised.
    const Direction w{v.x - dot * u.x, v.y - dot * u.y, v.z - dot * u.z};
    const double norm = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
    // Written as a negation so that a NaN norm is rejected too.
    if (!(norm > 1e-9))
        throw InputError("--from and --to: the two directions are parallel and span no plane");
    u_out = u;
    v_out = {w.x / norm, w.y / norm, w.z / norm};
}

std::vector<RotationPoint> rotation_pattern(const Exports& lib, const RotationInput& in,
                                            const Progress& progress) {
    in.check();
    // One slot per angle: threads write to different slots, so they need no lock.
    std::vector<std::vector<RotationPoint>> per_angle(static_cast<std::size_t>(in.steps));
    std::atomic<long> done{0};
    constexpr long kAngleBlock = 8;
    // Rounded up so that a partial last block is kept: 20 steps give 3 blocks, the last with 4
    // angles.
    parallel_blocks(in.threads, (in.steps + kAngleBlock - 1) / kAngleBlock, [&](long b) {
        const long end = std::min(in.steps, (b + 1) * kAngleBlock);
        std::vector<ExactResonance> found;
        for (long k = b * kAngleBlock; k < end; ++k) {
            // Both ends are included: 0 to 90 in 10 steps goes by 10. One step would divide by
            // zero, hence the separate case.
            const double angle = in.steps == 1 ? in.start
                                               : in.start + (in.stop - in.start) * static_cast<double>(k) /
                                                                static_cast<double>(in.steps - 1);
            double ca = 0.0, sa = 0.0;
            cos_sin_degrees(angle, ca, sa);
            const Direction n{ca * in.u.x + sa * in.v.x, ca * in.u.y + sa * in.v.y,
                              ca * in.u.z + sa * in.v.z};
            found.clear();
            for (const auto& pair : kPairs)
                exact_resonances(lib, in.triplet, n, in.sweep, pair[0], pair[1], in.model, false, found);
            for (const ExactResonance& r : found)
                per_angle[static_cast<std::size_t>(k)].push_back({angle, r});
        }
        // fetch_add returns the count before the addition, so this block's angles are added again.
        const long now = done.fetch_add(end - b * kAngleBlock) + (end - b * kAngleBlock);
        progress(now, in.steps);
    }, progress);
    std::vector<RotationPoint> all;
    // Joining by index makes the order independent of which thread finished first; angles without
    // resonances leave no entry.
    for (const auto& points : per_angle)
        all.insert(all.end(), points.begin(), points.end());
    return all;
}

}  // namespace engine

// resonance_signal.cpp: exact resonance fields and the factors of their signal.
#include "resonance_signal.h"

#include <cmath>
#include <stdexcept>

#include "resonance.h"

namespace engine {
namespace {

// How far from quorlane's field the exact one may lie. quorlane reports a
// field within a sixth of the resolution of its crossing under its own
// constants. The field enters the Hamiltonian only as muB B, so another Bohr
// magneton scales the root by the ratio of the two; another microwave quantum
// moves it by the change of hnu over the slope of the transition, which at a
// half-field line or where D is near hnu is several times what a scaling of
// the field would give. The slope is floored at a tenth of an allowed line's
// so that near a turning point the bracket does not swallow its neighbours.
double bracket_halfwidth(const Exports& lib, const Triplet& triplet, const Direction& n, const Sweep& sweep,
                         int level1, int level2, const Constants& c, double field) {
    const Constants& q = kLibraryConstants;
    if (c.bohr_cm1_per_gauss == q.bohr_cm1_per_gauss && c.cm1_per_mhz == q.cm1_per_mhz)
        return sweep.resolution_used();
    const double scaled = std::fabs(q.bohr_cm1_per_gauss / c.bohr_cm1_per_gauss - 1.0) * field;
    const double gbar = (triplet.g.x + triplet.g.y + triplet.g.z) / 3.0;
    const double slope = resonance_detail(lib, triplet, n, field, level1, level2, c).slope;
    const double least_slope = 0.1 * gbar * c.bohr_cm1_per_gauss;
    const double moved = std::fabs(c.cm1_per_mhz - q.cm1_per_mhz) * sweep.freq /
                         std::fmax(std::fabs(slope), least_slope);
    return sweep.resolution_used() + 2.0 * (scaled + moved);
}

}  // namespace

void SignalModel::check() const {
    populations.check();
    photoselection.check();
}

void apply_populations(ExactResonance& r, const SignalModel& model) {
    apply_difference(r, model, population_difference(model.populations, r.detail));
}

void apply_difference(ExactResonance& r, const SignalModel& model, double difference) {
    r.population_difference = difference;
    r.weight = (model.field_factor ? r.detail.field_factor : 1.0) * r.population_difference * r.photoselection;
}

void exact_resonances(const Exports& lib, const Triplet& triplet, const Direction& n, const Sweep& sweep,
                      int level1, int level2, const SignalModel& model, bool octant,
                      std::vector<ExactResonance>& out) {
    if (!lib.quorlane || !lib.dllsefmira)
        throw std::invalid_argument("exact resonances need quorlane and dllsefmira in the table of exports");
    std::vector<Resonance> located;
    find_resonances(lib.quorlane, triplet, n, sweep, level1, level2, located);
    const double hnu = model.constants.cm1_per_mhz * sweep.freq;
    const double w = octant ? photoselection_weight_octant(model.photoselection, n)
                            : photoselection_weight(model.photoselection, n);
    for (const Resonance& r : located) {
        const double halfwidth =
            bracket_halfwidth(lib, triplet, n, sweep, level1, level2, model.constants, r.field);
        double field = refine_resonance(lib, triplet, n, hnu, level1, level2, r.field, halfwidth, model.constants);
        if (!std::isfinite(field))
            field = r.field;  // a touching, not a crossing: keep where quorlane saw it
        ExactResonance e{};
        e.detail = resonance_detail(lib, triplet, n, field, level1, level2, model.constants);
        e.photoselection = w;
        apply_populations(e, model);
        out.push_back(e);
    }
}

void FieldsInput::check() const {
    triplet.check();
    sweep.check();
    model.check();
    for (const int p : pairs)
        if (p < 0 || p > 2)
            throw InputError("--pairs: a level pair is 1-2, 2-3 or 1-3");
}

std::vector<ExactResonance> resonance_fields(const Exports& lib, const FieldsInput& in) {
    in.check();
    std::vector<ExactResonance> found;
    for (const int p : in.pairs)
        exact_resonances(lib, in.triplet, in.n, in.sweep, kPairs[p][0], kPairs[p][1], in.model, false, found);
    return found;
}

}  // namespace engine

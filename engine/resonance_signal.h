// resonance_signal.h: what a resonance contributes to a spectrum: its exact field and
// the factors of its signal beyond the transition intensity.
//
//   signal = intensity (perpendicular or parallel mode)
//          x F              field-swept factor gbar muB / |d(E_hi - E_lo)/dB|
//                           (1 for an allowed line of isotropic g at high
//                           field, about 1/2 for the half-field line)
//          x (P_lo - P_hi)  population difference; 1 without populations
//          x w(n)           photoselection weight; 1 without it
#pragma once

#include <vector>

#include "levels.h"
#include "photoselection.h"
#include "polarisation.h"
#include "strain.h"

namespace engine {

enum class Mode { perpendicular, parallel };

// The factors a calculation applies, with their one check.
struct SignalModel {
    Constants constants = kLibraryConstants;
    bool field_factor = true;
    Populations populations;
    Photoselection photoselection;
    void check() const;
};

// One resonance, refined to double precision, with its signal's factors.
struct ExactResonance {
    ResonanceDetail detail;        // field, intensities, slope, field factor, dD, dE
    double population_difference;  // P_lo - P_hi, 1 without populations
    double photoselection;         // w(n), 1 without photoselection
    double weight;                 // the product of the factors the model applies

    double intensity(Mode mode) const { return mode == Mode::parallel ? detail.parl : detail.perp; }
    double signal(Mode mode) const { return intensity(mode) * weight; }
};

// Sets the resonance's population difference and weight for the model's
// populations, keeping its detail and photoselection weight: the signal of
// the same resonance under other populations.
void apply_populations(ExactResonance& r, const SignalModel& model);
// The same with the population difference given: for populations the model
// does not describe, such as ones that evolve after a flash.
void apply_difference(ExactResonance& r, const SignalModel& model, double difference);

// The resonances of levels level1 and level2 at direction n: located with
// quorlane (find_resonances), then each refined to double precision with
// dllsefmira on the 3 x 3 Hamiltonian with the model's constants. `octant`
// chooses the photoselection weight of an octant grid (the mean over the
// mirror images of n) instead of that of n itself.
void exact_resonances(const Exports& lib, const Triplet& triplet, const Direction& n, const Sweep& sweep,
                      int level1, int level2, const SignalModel& model, bool octant,
                      std::vector<ExactResonance>& out);

// The resonances of chosen level pairs at one field direction.
struct FieldsInput {
    Triplet triplet;
    Sweep sweep;
    Direction n;
    std::vector<int> pairs;  // indices into kPairs
    SignalModel model;
    Mode mode;               // of the signal
    void check() const;
};

// exact_resonances of each chosen pair in kPairs order, at n itself.
std::vector<ExactResonance> resonance_fields(const Exports& lib, const FieldsInput& in);

}  // namespace engine

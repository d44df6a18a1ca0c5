// triplet_pair.h: two coupled triplets, the pairs singlet fission makes.
//
//   H = D_A (S_Az^2 - 2/3) + E_A (S_Ax^2 - S_Ay^2)      A's zero-field term
//     + S_B . T_B . S_B                                  B's, T_B = R^T diag(tB) R
//     + J S_A . S_B                                      exchange: J > 0 puts the quintet highest
//     + point dipole of g_A S_A and g_B S_B over r
//     + muB B0 n . (g_A S_A + g_B S_B)                   both Zeeman terms, g_B = R^T diag(gB) R
//
// Everything is in A's zero-field frame. R is the passive z-y-z rotation of
// B's Euler angles (alpha, beta, gamma): R = Rz(gamma) Ry(beta) Rz(alpha),
// which takes A's coordinates to B's. The literature also writes the
// exchange as -2J' S_A.S_B: J = -2J'.
//
// The basis is the nine products |m_A, m_B> of dllvantrel, m in the order
// +1, 0, -1 and A the slow index. dllvantrel gives A's zero-field and Zeeman
// matrices and the point dipole (with B's g in A's frame); B's terms and the
// exchange are added here; dllsefmira (order 9) diagonalises the sum.
#pragma once

#include <complex>
#include <vector>

#include "broadening.h"
#include "grid.h"
#include "lines.h"
#include "model.h"
#include "resonance_signal.h"

namespace engine {

struct TripletPair {
    Triplet a, b;
    double frame_b[3] = {0.0, 0.0, 0.0};  // B's Euler angles alpha, beta, gamma, degrees (z-y-z, passive)
    double J = 0.0;                       // cm^-1
    bool dipolar = false;                 // with the point dipole over r
    double r[3] = {0.0, 0.0, 0.0};        // angstrom, from A to B in A's frame
    // Both triplets as Triplet::check, |J| up to 1e4 cm^-1, the spins at
    // least kMinDistance apart.
    void check() const;
};

// How the nine eigenstates are populated at the resonance field.
struct PairPopulations {
    enum class Kind {
        none,     // every transition weight 1
        singlet,  // P_k = |<S_TT|psi_k>|^2, S_TT the overall singlet of the two triplets
        quintet,  // P_k = sum_m p_m |<Q_m|psi_k>|^2, Q_m quantised along B0; p[0..4] for m = 2..-2
        levels,   // p[0..8]: the eigenstates by energy at the resonance field, lowest first
    };
    Kind kind = Kind::none;
    double p[9] = {};
    // Finite, non-negative, not all zero (--pair-populations).
    void check() const;
};

struct PairSignalModel {
    Constants constants = kLibraryConstants;
    bool field_factor = true;
    PairPopulations populations;
};

// The pair's operators at one field direction, in the product basis,
// element (i, j) at [i][j], 0-based.
struct PairHamiltonian {
    using Op = std::complex<double>[9][9];
    Op H0;              // field-independent part, cm^-1
    Op V;               // Zeeman term per gauss, cm^-1/G
    Op M[3];            // moment operators g_A S_A + g_B S_B along x, y, z, Bohr magnetons
    Direction n;
    double bohr;        // the constants' Bohr magneton, cm^-1/G
    double gbar;        // mean of both triplets' mean g: the field factor's normalisation
    double moment_bound;  // |g_A n| + |g_B n| >= |dE_k/dB| / bohr for every level
    std::complex<double> singlet[9];     // S_TT
    std::complex<double> quintet[5][9];  // Q_m along n, m = 2, 1, 0, -1, -2
};

// B's tensor of principal values t in A's frame, R^T diag(t) R, row-major.
void tensor_in_frame_a(const double frame_b_deg[3], const double t[3], double out[3][3]);

// The operators of the pair at direction n (unit), with the constants'
// Bohr magneton for both Zeeman terms (dllvantrel's own matrices are scaled
// by the ratio of the magnetons).
void pair_hamiltonian(const Exports& lib, const TripletPair& pair, const Direction& n, const Constants& constants,
                      PairHamiltonian& h);

// The eigenstates at one field, by energy rank.
struct PairLevels {
    double field;                    // gauss
    double energy[9];                // cm^-1, ascending
    std::complex<double> vec[9][9];  // vec[k][i] = <i|psi_k>
    double slope[9];                 // dE_k/dB = <psi_k|V|psi_k>, cm^-1/G (Hellmann-Feynman)
};
void pair_levels(const Exports& lib, const PairHamiltonian& h, double field, PairLevels& levels);

// One resonance of the level pair (lower, upper), energy ranks 1..9.
//
// Within a set of degenerate eigenstates the solver's basis is arbitrary, so
// nothing reported may depend on it: each resonance between a degenerate set
// A (holding `lower`) and a set B (holding `upper`) carries 1/(|A||B|) of the
// set pair's totals, which are traces over the sets: intensities
// sum_ab |<a|m|b>|^2, populations Tr(rho_A m P_B m^+) - Tr(rho_B m^+ P_A m)
// with rho the population operator (levels: a set shares the mean of its
// levels' populations). States are degenerate when their energies differ by
// less than kDegenerateCm1 (1 + max |E|).
struct TripletPairResonance {
    int lower, upper;         // energy ranks, lower < upper
    int lower_set, upper_set; // sizes of the degenerate sets
    double field;             // gauss
    double perp, parl;        // intensities |v|^2-type, Bohr magnetons^2
    double weighted_perp, weighted_parl;  // the same times the population difference
    // The weighted intensities per unit population of each population state
    // alone (quintet m = 2..-2, or the level of rank k; the singlet's at 0),
    // whatever the model's own populations: weighted = sum_k p_k state_k.
    double state_perp[9], state_parl[9];
    double slope;             // d(E_upper - E_lower)/dB, cm^-1/G
    double field_factor;      // gbar muB / |slope|
    double gradient[3];       // d(field)/dn: how the field moves with the direction
    double energy[2];         // cm^-1, the lower and the upper level
    double gap[2];            // cm^-1, from each to the nearest level outside its degenerate set
    double moment[2][3];      // <M> of each (mean over its set): dE/d(B0 n) = muB <M>
    double factor;            // the field factor if the model applies it, else 1

    double intensity(Mode mode) const { return mode == Mode::parallel ? parl : perp; }
    double weighted(Mode mode) const { return mode == Mode::parallel ? weighted_parl : weighted_perp; }
    double population_difference(Mode mode) const {
        return intensity(mode) > 0.0 ? weighted(mode) / intensity(mode) : 0.0;
    }
    double signal(Mode mode) const { return weighted(mode) * factor; }
};

inline constexpr double kDegenerateCm1 = 1e-9;

// The population-weighted intensity of r for populations of the kind r was
// found with (its state weights), other values: what weighted(mode) would be.
double pair_weight(const TripletPairResonance& r, const PairPopulations& set, Mode mode);

// The resonance of levels lower < upper (0-based ranks) at the levels' field.
TripletPairResonance pair_resonance(const PairLevels& levels, int lower, int upper, const PairHamiltonian& h,
                                    const PairSignalModel& model);

// A line is left out only when its population-weighted intensity is below
// this fraction of the strongest: at one direction, of that direction's
// strongest; in a powder, at all three corners of a triangle, of the
// strongest over the grid.
inline constexpr double kDroppedLineFraction = 1e-6;

// Two roots of one level pair closer than this (gauss) may be reported as
// one, and two that close in on each other within it as none (a line that
// only touches the microwave quantum).
inline constexpr double kPairRootResolution = 1e-3;

// Every resonance of the 36 level pairs in [bmin, bmax] at direction n,
// refined to double precision, in ascending field.
//
// The search works on whole intervals of the field, all level pairs at
// once. The sum T_k of the k highest eigenvalues of H0 + B V is convex in B
// (it is the largest trace of H over k-dimensional subspaces), with the
// Hellmann-Feynman trace of V over its eigenvectors as a subgradient; every
// transition energy E_j - E_i is a difference of two such convex sums. On an
// interval, each convex sum lies between its chord and its end tangents, and
// its slope between its end slopes, which bounds the mismatch E_j - E_i - h nu
// and its slope. A level pair whose mismatch is bounded away from zero has
// no root in the interval; one whose slope is bounded away from zero has
// exactly one if the ends differ in sign, else none; the rest are bisected
// (down to kPairRootResolution). Each bracketed root is refined by Newton
// steps kept inside its bracket.
std::vector<TripletPairResonance> triplet_pair_resonances(const Exports& lib, const TripletPair& pair,
                                                    const PairSignalModel& model, const Direction& n,
                                                    const Sweep& sweep, long* diagonalisations = nullptr);

// The resonances at one direction, without the lines left out.
struct TripletPairFieldsInput {
    TripletPair pair;
    PairSignalModel model;
    Sweep sweep;
    Direction n;
    Mode mode;
    void check() const;
};
std::vector<TripletPairResonance> triplet_pair_fields(const Exports& lib, const TripletPairFieldsInput& in);

// Grid vertices per octant a pair's powder spectrum may use: every vertex
// keeps its resonances (up to 36 level pairs, four octants where the pair
// lacks A's symmetry) until the triangles are interpolated, so this bounds
// the memory (about 1 GB at the worst) and the work (minutes on one core).
inline constexpr long kMostPairOrientations = 40000;

// The powder spectrum of the pair.
struct TripletPairPowderInput {
    TripletPair pair;
    PairSignalModel model;
    Sweep sweep;
    long orientations;  // grid vertices per octant, about: 3 to kMostPairOrientations
    Mode mode;
    LineShape line;
    long points;        // 8 to 100001
    int threads;        // >= 1
    void check() const;
};

struct TripletPairPowderResult {
    std::vector<double> field, spectrum;
    long orientations;    // vertices searched
    long triangles;
    long resonances;      // found at the vertices
    long diagonalisations;
    long followed;        // (triangle, resonance) sets interpolated
    long unfollowed;      // those given a third to each corner instead
    bool octant;          // the pair has the symmetry of A's axes: one octant; else the hemisphere z >= 0
};

// The spectrum in the steps of the triplet's: search at every vertex, then
// interpolation within each triangle where a resonance can be followed from
// corner to corner, then broadening. The k-th resonance of a level pair is
// followed when the corners have the same number of them for that pair,
// neither level lies in a degenerate set (whose ranks are the solver's
// order), each of its two levels, carried along its Hellmann-Feynman
// gradient dE/d(B0 n) = muB <M> to the other corner's field vector, lands
// within half the gap to the next level of that corner's, and its field,
// carried along d(field)/dn, lands within a quarter of the line width (at
// least 0.01 G) of theirs. Otherwise each corner keeps its own sticks with a
// third of the triangle's weight.
TripletPairPowderResult triplet_pair_powder(const Exports& lib, const TripletPairPowderInput& in,
                                            const Progress& progress = {});

// The spectra of several population sets, all of the model's kind, from
// one search: one spectrum per set over the sweep, each as
// triplet_pair_powder gives it for those populations (its lines left out by
// that set's own strongest). The spectrum is linear in the populations but
// for the lines left out.
std::vector<std::vector<double>> triplet_pair_powder_sets(const Exports& lib, const TripletPairPowderInput& in,
                                                          const std::vector<PairPopulations>& sets);

// Whether the pair has the symmetry of A's principal axes (B's tensors
// diagonal in A's frame and r along an axis or absent), so that one octant
// of directions holds every spectrum.
bool pair_has_axes_symmetry(const TripletPair& pair);

}  // namespace engine

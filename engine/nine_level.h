// The nine-level chain of a triplet (spin A) coupled by the point-dipole
// interaction to a second spin-1 (spin B): the field-independent matrices
// once per orientation, then per field the sum, the diagonalisation and the
// intensities, and the search for resonances along a field sweep.
#pragma once
#include <vector>

#include "model.h"

namespace engine {

// One pair of spins at one field direction, everything in spin A's
// principal-axis frame.
struct PairSystem {
    double D;          // spin A's zero-field parameters, cm^-1
    double E;
    double GA[3];      // spin A's principal g-values (gx, gy, gz)
    double GB[9];      // spin B's g-tensor, column-major: GB(k, l) at (l - 1) * 3 + (k - 1)
    double RVEC[3];    // vector between the spins, angstrom
    double RDIST;      // its length, angstrom
    double DIRCOS[3];  // direction cosines of the static field
    // Spin A as a triplet (Triplet::check), and the spins apart.
    void check() const;
};

// What dllvantrel returns for one orientation: all five 9 x 9 matrices.
struct NineLevelMatrices {
    double BREALA[81];
    double BIMAGA[81];
    double ZMREAL[81];
    double ZMIMAG[81];
    double ZFSMATRIX[81];
};

// The eigen-decomposition at one field: levels are energy ranks.
struct NineLevelState {
    double field;        // gauss
    double EIGVAL[9];    // cm^-1, ascending
    double VECRE[81];    // column j belongs to EIGVAL(j)
    double VECIM[81];
};

// Relative precision handed to dllsefmira: the double epsilon, 2^-52, so the
// nine levels converge to full double accuracy.
constexpr double kPairMachep = 0x1p-52;

// dllvantrel once for this orientation.
void build_matrices(const Exports& lib, const PairSystem& pair, NineLevelMatrices& mat);

// The Hamiltonian at B0 gauss as full 9 x 9 real and imaginary parts:
// real ZFSMATRIX + ZMREAL + B0 BREALA, imaginary ZMIMAG + B0 BIMAGA on and
// above the diagonal, and below it the complex conjugate of the upper
// triangle.
void form_hamiltonian(const NineLevelMatrices& mat, double B0, double* AR, double* AI);

// Sum and diagonalisation with eigenvectors at B0 gauss.
void diagonalise(const Exports& lib, const NineLevelMatrices& mat, double B0,
                 NineLevelState& state);

// Perpendicular-mode (INTENSITIES[0]) and parallel-mode (INTENSITIES[1])
// intensity of the transition between levels LEVEL1 and LEVEL2 (1..9).
void transition_intensities(const Exports& lib, const PairSystem& pair,
                            const NineLevelState& state, int LEVEL1, int LEVEL2,
                            double* INTENSITIES);

// A field sweep: sweep points from bmin to bmax at most `step` apart; between
// neighbouring points every level pair whose separation crosses the microwave
// quantum is refined by bisection until its bracket is at most `tolerance`.
struct PairSweep {
    double bmin;       // gauss
    double bmax;       // gauss, above bmin
    double step;       // gauss, largest spacing of the sweep points
    double tolerance;  // gauss, width of the final bisection bracket
    double freq_mhz;   // microwave frequency, MHz
    bool keep_levels = false;  // keep the nine energies of every sweep point (PairResult::levels)
    void check() const;
};

// Spins closer than this (angstrom) are refused.
constexpr double kMinDistance = 0.5;

// Sweep points beyond this are a mistake in --step, not a request.
constexpr long long kMaxSweepIntervals = 10'000'000;

struct PairResonance {
    int level1;      // lower level (energy rank 1..9)
    int level2;      // upper level
    double field;    // gauss, middle of the final bracket
    double perp;     // perpendicular-mode intensity at that field
    double parl;     // parallel-mode intensity
    double energy1;  // cm^-1, the two levels at that field
    double energy2;
};

struct LevelRow {
    double field;
    double energy[9];
};

struct PairResult {
    std::vector<PairResonance> resonances;  // ascending field, then level pair
    std::vector<LevelRow> levels;           // the nine energies at every sweep point, if kept
    int diagonalisations;                   // dllsefmira calls in all
};

// Number of sweep intervals for a window and step (at least 1).
long long sweep_intervals(const PairSweep& sweep);

// progress hears of the sweep points done (every 1024) and may stop the sweep.
PairResult run_pair_sweep(const Exports& lib, const PairSystem& pair,
                          const PairSweep& sweep, const Progress& progress = {});

// The transitions whose stronger mode reaches `fraction` of the strongest
// intensity (either mode) among them; fraction 0 keeps everything.
std::vector<PairResonance> strong_resonances(const std::vector<PairResonance>& all, double fraction);

}  // namespace engine

// The nine-level chain as a host runs it: dllvantrel once, then per field the
// sum with B0, dllsefmira with eigenvectors, dllmorquist at each resonance.
#include "nine_level.h"

#include <colmajor.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine {

void build_matrices(const Exports& lib, const PairSystem& pair, NineLevelMatrices& mat) {
    lib.dllvantrel(pair.DIRCOS, pair.D, pair.E, pair.GA, pair.GB, pair.RVEC, pair.RDIST,
                   mat.BREALA, mat.BIMAGA, mat.ZMREAL, mat.ZMIMAG, mat.ZFSMATRIX);
}

void form_hamiltonian(const NineLevelMatrices& m, double B0, double* ar, double* ai) {
    const Mat1<const double> ZFSMATRIX{m.ZFSMATRIX, 9}, ZMREAL{m.ZMREAL, 9}, ZMIMAG{m.ZMIMAG, 9};
    const Mat1<const double> BREALA{m.BREALA, 9}, BIMAGA{m.BIMAGA, 9};
    const Mat1<double> AR{ar, 9}, AI{ai, 9};
    // The operator is defined by the diagonal and upper triangle of each pair
    // of outputs. The solver reads only the lower triangle, which must hold
    // the conjugate of the upper one, or it diagonalises the conjugate
    // Hamiltonian, whose eigenvectors give wrong intensities wherever the
    // Hamiltonian has an imaginary part; so build the lower triangle here
    // rather than rely on how the outputs' lower triangles were filled.
    for (int j = 1; j <= 9; ++j) {
        for (int i = 1; i <= j; ++i) {
            const double re = ZFSMATRIX(i, j) + ZMREAL(i, j) + B0 * BREALA(i, j);
            const double im = ZMIMAG(i, j) + B0 * BIMAGA(i, j);
            AR(i, j) = re;
            AI(i, j) = im;
            if (i != j) {
                AR(j, i) = re;
                AI(j, i) = -im;
            }
        }
    }
}

void diagonalise(const Exports& lib, const NineLevelMatrices& mat, double B0,
                 NineLevelState& state) {
    // dllsefmira overwrites its matrix: these are the copies it may destroy.
    double AR[81], AI[81];
    form_hamiltonian(mat, B0, AR, AI);
    state.field = B0;
    lib.dllsefmira(1, 9, kPairMachep, AR, AI, state.EIGVAL, state.VECRE, state.VECIM);
}

void transition_intensities(const Exports& lib, const PairSystem& pair,
                            const NineLevelState& state, int LEVEL1, int LEVEL2,
                            double* INTENSITIES) {
    lib.dllmorquist(LEVEL1, LEVEL2, pair.DIRCOS, pair.GA, state.VECRE, state.VECIM, INTENSITIES);
}

void PairSystem::check() const {
    Triplet{{GA[0], GA[1], GA[2]}, D, E}.check();
    for (int k = 0; k < 9; ++k)
        if (!std::isfinite(GB[k]))
            throw InputError("--gb: g-values must be finite numbers");
    if (!(RDIST > 0.0) || !std::isfinite(RDIST))
        throw InputError("--distance: the distance must be positive, not '" + format_number(RDIST) + "'");
    // Closer than any two spins can be: a typing mistake, not a system.
    if (RDIST < kMinDistance)
        throw InputError("--distance: " + format_number(RDIST) + " angstrom is closer than any two spins; give at least 0.5");
}

void PairSweep::check() const {
    Sweep{bmin, bmax, freq_mhz, finest_resolution(bmin, bmax)}.check();
    if (!(step > 0.0))
        throw InputError("--step: the sweep step must be positive, not '" + format_number(step) + "'");
    if ((bmax - bmin) / step > static_cast<double>(kMaxSweepIntervals))
        throw InputError("--step: " + format_number(step) + " G makes more than " +
                         std::to_string(kMaxSweepIntervals) + " sweep points in the window");
    if (!(tolerance > 0.0))
        throw InputError("--tolerance: the tolerance must be positive, not '" + format_number(tolerance) + "'");
}

long long sweep_intervals(const PairSweep& sweep) {
    const double n = std::ceil((sweep.bmax - sweep.bmin) / sweep.step);
    return n < 1.0 ? 1 : static_cast<long long>(n);
}

namespace {

// Resonance mismatch of levels i < j: (E(j) - E(i)) - h nu.
double mismatch(const double* EIGVAL, int i, int j, double hnu) {
    return (EIGVAL[j - 1] - EIGVAL[i - 1]) - hnu;
}

// Bisection of the bracket [lo, hi], on whose ends the mismatch of (i, j)
// has opposite signs; returns the middle of the final bracket.
double refine(const Exports& lib, const NineLevelMatrices& mat, int i, int j,
              double hnu, double lo, double hi, bool lo_positive, double tolerance,
              int& diagonalisations) {
    NineLevelState probe;
    while (hi - lo > tolerance) {
        const double mid = lo + 0.5 * (hi - lo);
        if (mid <= lo || mid >= hi)
            break;  // the bracket is down to neighbouring doubles
        diagonalise(lib, mat, mid, probe);
        ++diagonalisations;
        if ((mismatch(probe.EIGVAL, i, j, hnu) > 0.0) == lo_positive)
            lo = mid;
        else
            hi = mid;
    }
    return lo + 0.5 * (hi - lo);
}

}  // namespace

PairResult run_pair_sweep(const Exports& lib, const PairSystem& pair,
                          const PairSweep& sweep, const Progress& progress) {
    PairResult result;
    result.diagonalisations = 0;
    const double hnu = kLibraryConstants.cm1_per_mhz * sweep.freq_mhz;

    NineLevelMatrices mat;
    build_matrices(lib, pair, mat);

    const long long n = sweep_intervals(sweep);
    const double width = sweep.bmax - sweep.bmin;
    if (sweep.keep_levels)
        result.levels.reserve(static_cast<std::size_t>(n + 1));

    NineLevelState prev, cur, at_field;
    for (long long k = 0; k <= n; ++k) {
        if (k % 1024 == 0) {
            if (progress.cancelled())
                throw Cancelled();
            progress(static_cast<long>(k), static_cast<long>(n + 1));
        }
        const double B0 = k == n ? sweep.bmax
                                 : sweep.bmin + width * (static_cast<double>(k) / static_cast<double>(n));
        diagonalise(lib, mat, B0, cur);
        ++result.diagonalisations;
        if (sweep.keep_levels) {
            LevelRow row;
            row.field = B0;
            std::memcpy(row.energy, cur.EIGVAL, sizeof row.energy);
            result.levels.push_back(row);
        }

        if (k > 0) {
            for (int i = 1; i <= 8; ++i) {
                for (int j = i + 1; j <= 9; ++j) {
                    const double m_prev = mismatch(prev.EIGVAL, i, j, hnu);
                    const double m_cur = mismatch(cur.EIGVAL, i, j, hnu);
                    if (std::isnan(m_prev) || std::isnan(m_cur) || (m_prev > 0.0) == (m_cur > 0.0))
                        continue;
                    const double field = refine(lib, mat, i, j, hnu, prev.field, cur.field,
                                                m_prev > 0.0, sweep.tolerance,
                                                result.diagonalisations);
                    diagonalise(lib, mat, field, at_field);
                    ++result.diagonalisations;
                    double INTENSITIES[2];
                    transition_intensities(lib, pair, at_field, i, j, INTENSITIES);
                    result.resonances.push_back({i, j, field, INTENSITIES[0], INTENSITIES[1],
                                                 at_field.EIGVAL[i - 1], at_field.EIGVAL[j - 1]});
                }
            }
        }
        prev = cur;
    }

    std::stable_sort(result.resonances.begin(), result.resonances.end(),
                     [](const PairResonance& a, const PairResonance& b) { return a.field < b.field; });
    return result;
}

std::vector<PairResonance> strong_resonances(const std::vector<PairResonance>& all, double fraction) {
    double strongest = 0.0;
    for (const PairResonance& r : all)
        strongest = std::max(strongest, std::max(r.perp, r.parl));
    std::vector<PairResonance> kept;
    for (const PairResonance& r : all)
        if (std::max(r.perp, r.parl) >= fraction * strongest)
            kept.push_back(r);
    return kept;
}

}  // namespace engine

// quorlane: resonance fields and intensities of one level pair of a spin
// triplet. Contract in exports.h.
//
// The Hamiltonian is diagonalised at only K coarse fields; a cubic spline of
// each level carries the energies onto NFINE fine fields, where the resonance
// mismatch is searched for sign changes. Only at the resonances found is the
// Hamiltonian diagonalised again, with eigenvectors, for the intensities.
#include "fp.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "colmajor.h"
#include "eigen.h"
#include "quorlane.h"
#include "tripletsim/exports.h"

namespace quorlane_core {
namespace {

constexpr std::int32_t K = TRIPLETSIM_QUORLANE_KNOTS;            // coarse fields: diagonalisations
constexpr std::int32_t NFINE = TRIPLETSIM_QUORLANE_FINE_POINTS;   // fine fields: spline evaluations per level
constexpr std::int32_t order = 3;                                 // triplet levels
static_assert(NFINE % 8 == 0);

// The float of each constant is the constant: these are the values the
// results have always been computed with.
constexpr float hnu_per_mhz = static_cast<float>(TRIPLETSIM_CM1_PER_MHZ);  // cm^-1 per MHz
constexpr float threshold = static_cast<float>(TRIPLETSIM_QUORLANE_THRESHOLD_CM1);  // cm^-1
static_assert(hnu_per_mhz == 3.3361e-5f);
static_assert(threshold == 1e-6f);
static_assert(static_cast<float>(NFINE) == 1024.0f && static_cast<float>(K) == 32.0f);

// Every array of one call, in the call's own stack frame (about 24 KB), so
// that concurrent calls do not share anything.
struct Work {
    float BB[K];              // coarse field grid
    float BF[NFINE];          // fine field grid
    double HR[9 * K];         // the Hamiltonians at the coarse fields, 3 x 3 each:
    double HI[9 * K];         //   real and imaginary lower triangles
    double EK[order * K];     // their eigenvalues as TQL2 leaves them, knot by knot
    float EN[K * order];      // EN(j, level): energies at the coarse fields
    float EN2[K * order];     // their spline second derivatives
    float ER1[NFINE];         // energies of LEVEL1 and LEVEL2 at the fine fields
    float ER2[NFINE];
    float MISMATCH[NFINE];    // E(LEVEL2) - E(LEVEL1) - h nu at the fine fields
    unsigned char CROSSING[NFINE];  // 1 where the mismatch crosses zero
    double ZMAT[9], EMAT[9];  // field-independent Hamiltonian terms
    double AREAL[9], AIMGY[9];
    double DIAGO[order], SUBD[order], SUBD2[order], TAU[2 * order];
    double VECRE[9], VECIM[9];
    Complex32 VCMPLX[9];
};

// Eigenvalues of the Hamiltonian at field B in DIAGO, ascending; with
// eigenvectors, also their real and imaginary parts in VECRE and VECIM.
void diagonalise(Work& w, float B, double MACHEP, bool eigenvectors) {
    DIAM2H(B, w.EMAT, w.ZMAT, w.AREAL, w.AIMGY);
    const Mat1<double> VECRE{w.VECRE, order};
    const Mat1<double> VECIM{w.VECIM, order};
    for (int j = 1; j <= order; ++j)
        for (int i = 1; i <= order; ++i) {
            VECRE(i, j) = i == j ? 1.0 : 0.0;
            VECIM(i, j) = 0.0;
        }
    std::int32_t IERR = 0;  // not examined: whatever TQL2 leaves is used
    eigen::HTRIDI(order, order, w.AREAL, w.AIMGY, w.DIAGO, w.SUBD, w.SUBD2, w.TAU);
    eigen::TQL2(MACHEP, order, order, w.DIAGO, w.SUBD, w.VECRE, IERR);
    if (eigenvectors)
        eigen::HTRIBK(order, order, w.AREAL, w.AIMGY, w.TAU, order, w.VECRE, w.VECIM);
}

// Double precision, rounded back to float: keeps the divisor of the sign test
// away from an exact zero.
float shifted(float mismatch, double MACHEP) {
    return static_cast<float>(static_cast<double>(mismatch) + (MACHEP + MACHEP));
}

// Level energies at the coarse fields BB, stored in float. The K
// Hamiltonians are diagonalised side by side, eigenvalues only: the same bits
// as one diagonalise(w, BB(j), MACHEP, false) per field.
void knot_energies(Work& w, double MACHEP) {
    const Vec1<const float> BB{w.BB};
    const Mat1<float> EN{w.EN, K};
    const Mat1<const double> EK{w.EK, order};
    for (std::int32_t j = 1; j <= K; ++j)
        DIAM2H(BB(j), w.EMAT, w.ZMAT, &w.HR[9 * (j - 1)], &w.HI[9 * (j - 1)]);
    eigen::HTRIDI_TQL2_INTERLEAVED(MACHEP, K, w.HR, w.HI, w.EK);
    for (std::int32_t j = 1; j <= K; ++j)
        for (int i = 1; i <= order; ++i)
            EN(j, i) = static_cast<float>(EK(i, j));
}

// The energies of LEVEL1 and LEVEL2 at the fine fields BF into ER1 and ER2:
// one spline per level through the coarse energies. Over a knot table that
// does not increase (a zero-width or NaN window), every level's spline is
// evaluated point by point, as each of its 3 x NFINE evaluations reports.
void fine_energies(Work& w, std::int32_t LEVEL1, std::int32_t LEVEL2) {
    const Mat1<float> EN{w.EN, K};
    const Mat1<float> EN2{w.EN2, K};
    if (increasing_table(w.BB, K)) {
        SPLIN0(w.BB, &EN(1, LEVEL1), K, &EN2(1, LEVEL1));
        SPLIN0(w.BB, &EN(1, LEVEL2), K, &EN2(1, LEVEL2));
        spline_sweep_pair(w.BB, &EN(1, LEVEL1), &EN2(1, LEVEL1), &EN(1, LEVEL2), &EN2(1, LEVEL2), K,
                          w.BF, NFINE, w.ER1, w.ER2);
        return;
    }
    for (int i = 1; i <= order; ++i) {
        // The level neither needs goes to MISMATCH, scratch until find_crossings.
        float* const ER = i == LEVEL1 ? w.ER1 : i == LEVEL2 ? w.ER2 : w.MISMATCH;
        SPLIN0(w.BB, &EN(1, i), K, &EN2(1, i));
        spline_sweep(w.BB, &EN(1, i), &EN2(1, i), K, w.BF, NFINE, ER);
    }
    if (LEVEL1 == LEVEL2)
        std::memcpy(w.ER2, w.ER1, sizeof w.ER2);
}

// CROSSING(j), j = 2..NFINE: the mismatch at fine field j is within the
// threshold of zero, or its quotient by the shifted mismatch at j - 1 is
// negative; CROSSING(1) = 0. Every field's test stands alone, so the loops
// run in SIMD lanes.
void find_crossings(Work& w, float HNU, double MACHEP) {
    const Vec1<const float> ER1{w.ER1};
    const Vec1<const float> ER2{w.ER2};
    const Vec1<float> MISMATCH{w.MISMATCH};
    const Vec1<unsigned char> CROSSING{w.CROSSING};
    for (std::int32_t j = 1; j <= NFINE; ++j)
        MISMATCH(j) = (ER2(j) - ER1(j)) - HNU;
    CROSSING(1) = 0;
    for (std::int32_t j = 2; j <= NFINE; ++j) {
        const float PREV = shifted(MISMATCH(j - 1), MACHEP);
        const bool near_zero = std::fabs(MISMATCH(j)) <= threshold;
        const bool sign_change = MISMATCH(j) / PREV < 0.0f;
        CROSSING(j) = static_cast<unsigned char>(near_zero | sign_change);
    }
}

}  // namespace
}  // namespace quorlane_core

extern "C" TRIPLETSIM_API void TRIPLETSIM_CALL quorlane(float GZ, float GY, float GX, float DZFS,
                                                        float EZFS, float BMIN, float BMAX,
                                                        float FREQ, std::int32_t LEVEL1,
                                                        std::int32_t LEVEL2, float ZL, float YL,
                                                        float XL, float* bres, float* aperp,
                                                        float* aparl) {
    using namespace quorlane_core;
    const Vec1<float> BRES{bres};
    const Vec1<float> APERP{aperp};
    const Vec1<float> APARL{aparl};

    // The energy arrays hold three levels; any other index has no transition.
    if (LEVEL1 < 1 || LEVEL1 > order || LEVEL2 < 1 || LEVEL2 > order) {
        for (int k = 1; k <= 2; ++k) {
            APERP(k) = 0.0f;
            APARL(k) = 0.0f;
        }
        return;
    }
    // The search runs upwards in field; a reversed window is the same window.
    if (BMAX < BMIN)
        std::swap(BMIN, BMAX);

    Work w;
    const Vec1<float> BB{w.BB};

    // Set-up.
    const float RANGE = BMAX - BMIN;
    const float STEP = RANGE / (static_cast<float>(NFINE) - 1.0f);
    double MACHEP;
    MACHINE_PRECISION(MACHEP);
    const float D = DZFS / 3.0f;
    const float E = EZFS;
    const float HNU = hnu_per_mhz * FREQ;
    PREM2H(GZ, GY, GX, D, E, ZL, YL, XL, w.EMAT, w.ZMAT);

    // Level energies at the coarse fields.
    const float coarse_step = RANGE / (static_cast<float>(K) - 1.0f);
    for (std::int32_t j = 1; j <= K; ++j)
        BB(j) = BMIN + static_cast<float>(j - 1) * coarse_step;
    knot_energies(w, MACHEP);

    // The two levels at the fine fields.
    const Vec1<float> BF{w.BF};
    for (std::int32_t j = 1; j <= NFINE; ++j)
        BF(j) = BMIN + (static_cast<float>(j) - 1.0f) * STEP;
    fine_energies(w, LEVEL1, LEVEL2);

    // Sign changes of the mismatch; the first fills BRES(1), every later one BRES(2).
    find_crossings(w, HNU, MACHEP);
    int NRES = 1;
    for (std::int32_t j0 = 0; j0 < NFINE; j0 += 8) {
        std::uint64_t eight;  // CROSSING(j0 + 1 .. j0 + 8), mostly all zero
        std::memcpy(&eight, &w.CROSSING[j0], sizeof eight);
        if (eight == 0)
            continue;
        for (std::int32_t j = j0 + 1; j <= j0 + 8; ++j) {
            if (w.CROSSING[j - 1] != 0) {
                BRES(NRES) = BMIN + (static_cast<float>(j) - 1.5f) * STEP;  // mid-interval
                NRES = 2;
            }
        }
    }

    for (int k = 1; k <= 2; ++k) {
        APERP(k) = 0.0f;
        APARL(k) = 0.0f;
    }
    // Intensities at every positive field in BRES, found now or left by the caller.
    for (int k = 1; k <= 2; ++k) {
        if (!(BRES(k) > 0.0f))
            continue;
        diagonalise(w, BRES(k), MACHEP, true);
        const Mat1<const double> VECRE{w.VECRE, order};
        const Mat1<const double> VECIM{w.VECIM, order};
        const Mat1<Complex32> VCMPLX{w.VCMPLX, order};
        for (int j = 1; j <= order; ++j)
            for (int i = 1; i <= order; ++i)
                VCMPLX(i, j) = {static_cast<float>(VECRE(i, j)), static_cast<float>(VECIM(i, j))};
        float PERP, PARL;
        INTNS2H(LEVEL1, LEVEL2, XL, YL, ZL, PERP, PARL, GX, GY, GZ, w.VCMPLX);
        APERP(k) = PERP;
        APARL(k) = PARL;
    }
}

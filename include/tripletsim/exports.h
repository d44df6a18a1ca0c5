/* tripletsim/exports.h: the five routines that the EPR triplet libraries export.
 *
 * Each library exports exactly one routine with C linkage. On 32-bit Windows
 * every routine uses the callee-cleans convention (__stdcall) and is exported
 * under its lower-case name and under the decorated name _name@bytes.
 *
 * Arrays are column-major with 1-based indices in the descriptions below:
 * element (i, j) of a matrix with leading dimension LD is at offset
 * (j - 1) * LD + (i - 1). Every array belongs to the caller; nothing is kept.
 * Units: energies and zero-field parameters in cm^-1, fields in gauss,
 * frequencies in MHz, distances in angstrom.
 */
#ifndef TRIPLETSIM_EXPORTS_H
#define TRIPLETSIM_EXPORTS_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#  define TRIPLETSIM_CALL __stdcall /* the callee removes its arguments */
#else
#  define TRIPLETSIM_CALL
#endif

#if defined(TRIPLETSIM_BUILDING) && defined(__GNUC__) && !defined(_WIN32)
#  define TRIPLETSIM_API __attribute__((visibility("default")))
#else
#  define TRIPLETSIM_API /* on Windows the .def file names the exports */
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* dllsefmira: all eigenvalues, and on request the eigenvectors, of a complex
 * Hermitian matrix given as separate real and imaginary parts.
 * Windows x86: __stdcall, exported as dllsefmira and _dllsefmira@36.
 *
 *   IVEC    in      int32   1: eigenvectors of the Hermitian matrix; any other
 *                           value: eigenvectors of the real tridiagonal matrix
 *                           the reduction produces, with VECIM all +0.0
 *   N       in      int32   order of the matrix; N < 1 returns at once and
 *                           touches no argument
 *   MACHEP  in      double  relative precision of the QL negligibility test
 *   AR, AI  in/out  N x N doubles, leading dimension N: real and imaginary
 *                           parts. Only the lower triangles (diagonal included)
 *                           are read, and they are overwritten with the
 *                           reduction's data; the diagonal of AI must be zero.
 *                           The strict upper triangles are never touched.
 *   EIGVAL  out     N doubles, the eigenvalues in ascending order
 *   VECRE   out     N x N doubles, real parts of the eigenvectors (column j
 *                           belongs to EIGVAL(j))
 *   VECIM   out     N x N doubles, imaginary parts of the same columns
 *
 * Non-finite input passes into the results; nothing is reported. If work
 * storage for a large N cannot be obtained, EIGVAL, VECRE and VECIM are filled
 * with quiet NaNs.
 */
TRIPLETSIM_API void TRIPLETSIM_CALL dllsefmira(int32_t IVEC, int32_t N, double MACHEP,
                                               double* AR, double* AI, double* EIGVAL,
                                               double* VECRE, double* VECIM);
typedef void(TRIPLETSIM_CALL* dllsefmira_fn)(int32_t, int32_t, double, double*, double*,
                                             double*, double*, double*);

/* The numbers of quorlane's method that a host may rely on, and the physical
 * constants of the libraries. The libraries that compute in float use the
 * float nearest to each real-valued constant.
 *
 *   TRIPLETSIM_QUORLANE_FINE_POINTS     fine fields per call, spanning the
 *                                       window: the step between them is
 *                                       (BMAX - BMIN) / (FINE_POINTS - 1)
 *   TRIPLETSIM_QUORLANE_KNOTS           coarse fields per call: the
 *                                       diagonalisations, and the knots of
 *                                       each level's spline
 *   TRIPLETSIM_QUORLANE_THRESHOLD_CM1   cm^-1: a fine field whose |mismatch|
 *                                       is at or below this counts as a
 *                                       crossing, whatever its neighbour
 *   TRIPLETSIM_CM1_PER_MHZ              cm^-1 per MHz: the microwave quantum
 *                                       h nu is this times FREQ
 *   TRIPLETSIM_QUORLANE_BOHR_CM1_PER_GAUSS  quorlane's Bohr magneton,
 *                                       cm^-1 per gauss
 *   TRIPLETSIM_VANTREL_BOHR_CM1_PER_GAUSS   the Bohr magneton of the
 *                                       nine-level libraries, cm^-1 per gauss
 */
#define TRIPLETSIM_QUORLANE_FINE_POINTS 1024
#define TRIPLETSIM_QUORLANE_KNOTS 32
#define TRIPLETSIM_QUORLANE_THRESHOLD_CM1 1e-6
#define TRIPLETSIM_CM1_PER_MHZ 3.3361e-5
#define TRIPLETSIM_QUORLANE_BOHR_CM1_PER_GAUSS 4.66882e-5
#define TRIPLETSIM_VANTREL_BOHR_CM1_PER_GAUSS 4.668909e-5

/* quorlane: resonance fields of one level pair of a spin triplet inside a
 * field window, with perpendicular-mode and parallel-mode intensities.
 * Windows x86: __stdcall, exported as quorlane and _quorlane@64.
 *
 *   GZ, GY, GX     in   float  principal g-values along z, y, x
 *   DZFS, EZFS     in   float  zero-field parameters D and E, cm^-1
 *   BMIN, BMAX     in   float  field window, gauss (a reversed window is
 *                              treated as the same window in ascending order)
 *   FREQ           in   float  microwave frequency, MHz
 *   LEVEL1, LEVEL2 in   int32  levels 1..3 by energy rank at each field
 *   ZL, YL, XL     in   float  direction cosines of the static field
 *   BRES           in/out  2 floats: resonance fields, gauss. A slot is
 *                              written only when a crossing is found; preset
 *                              both to 0 to read a remaining 0 as "none".
 *   APERP, APARL   out  2 floats each: intensities per slot, perpendicular and
 *                              parallel mode; 0 for slots that hold no positive
 *                              field, and for levels outside 1..3
 *
 * Reentrant: every call uses its own work storage. A zero-width window
 * reports "Bad XA input." on standard error once per spline evaluation (3072
 * lines per call; on Windows also through OutputDebugStringA).
 */
TRIPLETSIM_API void TRIPLETSIM_CALL quorlane(float GZ, float GY, float GX, float DZFS, float EZFS,
                                             float BMIN, float BMAX, float FREQ, int32_t LEVEL1,
                                             int32_t LEVEL2, float ZL, float YL, float XL,
                                             float* BRES, float* APERP, float* APARL);
typedef void(TRIPLETSIM_CALL* quorlane_fn)(float, float, float, float, float, float, float, float,
                                           int32_t, int32_t, float, float, float, float*, float*,
                                           float*);

/* dllvantrel: the 9 x 9 Hamiltonian matrices of a triplet (spin A) coupled to
 * a second spin-1 (spin B) by the point-dipole interaction, in the basis
 * |m_A, m_B>, m in the order +1, 0, -1, spin A the slow index.
 * Windows x86: __stdcall, exported as dllvantrel and _dllvantrel@60.
 *
 *   DIRCOS     in   3 doubles   direction cosines of the static field
 *   D, E       in   double      zero-field parameters of spin A, cm^-1
 *   GA         in   3 doubles   principal g-values (gx, gy, gz) of spin A
 *   GB         in   3 x 3 doubles, spin B's g-tensor in spin A's frame
 *   RVEC       in   3 doubles   vector between the spins, angstrom
 *   RDIST      in   double      distance between the spins, angstrom, used as
 *                               given (0 gives non-finite dipolar matrices)
 *   BREALA, BIMAGA  out  9 x 9 doubles, Zeeman matrix per gauss, cm^-1/G
 *   ZMREAL, ZMIMAG  out  9 x 9 doubles, dipolar coupling, cm^-1
 *   ZFSMATRIX       out  9 x 9 doubles, zero-field matrix, cm^-1
 *
 * Every output is the full Hermitian matrix: the real parts symmetric, the
 * imaginary parts antisymmetric. The Hamiltonian at B0 gauss is
 * ZFSMATRIX + ZMREAL + B0 BREALA + i (ZMIMAG + B0 BIMAGA).
 */
TRIPLETSIM_API void TRIPLETSIM_CALL dllvantrel(const double* DIRCOS, double D, double E,
                                               const double* GA, const double* GB,
                                               const double* RVEC, double RDIST, double* BREALA,
                                               double* BIMAGA, double* ZMREAL, double* ZMIMAG,
                                               double* ZFSMATRIX);
typedef void(TRIPLETSIM_CALL* dllvantrel_fn)(const double*, double, double, const double*,
                                             const double*, const double*, double, double*,
                                             double*, double*, double*, double*);

/* dllmorquist: perpendicular-mode and parallel-mode intensities of the
 * transition between two eigenstates of the nine-level system.
 * Windows x86: __stdcall, exported as dllmorquist and _dllmorquist@28.
 *
 *   LEVEL1, LEVEL2    in   int32       columns 1..9 of the eigenvector arrays
 *   DIRCOS            in   3 doubles   direction cosines of the static field
 *   GA                in   3 doubles   principal g-values of spin A
 *   EIGENVECTORSREAL  in   9 x 9 doubles, real parts of the eigenvectors
 *   EIGENVECTORSCMPX  in   9 x 9 doubles, imaginary parts
 *   INTENSITIES       out  2 doubles: (1) perpendicular, (2) parallel mode;
 *                          both 0 for a level outside 1..9
 */
TRIPLETSIM_API void TRIPLETSIM_CALL dllmorquist(int32_t LEVEL1, int32_t LEVEL2,
                                                const double* DIRCOS, const double* GA,
                                                const double* EIGENVECTORSREAL,
                                                const double* EIGENVECTORSCMPX,
                                                double* INTENSITIES);
typedef void(TRIPLETSIM_CALL* dllmorquist_fn)(int32_t, int32_t, const double*, const double*,
                                              const double*, const double*, double*);

/* dlltesmaro: resample N equally spaced values onto M equally spaced values
 * spanning the same range, by linear interpolation between neighbours.
 * Windows x86: __stdcall, exported as dlltesmaro and _dlltesmaro@16.
 *
 *   N   in   int32   number of input points, 1 <= N <= 2^24
 *   M   in   int32   number of output points, 1 <= M <= 2^24
 *   A   in   double  A(1..N), the values to resample; not modified
 *   B   out  double  B(1..M), written in full; must not overlap A
 *
 * B(M) is a copy of A(N). With M < N, points between the new positions are
 * skipped, not averaged. Infinities and NaNs propagate. N or M outside the
 * supported range writes nothing; N = 1 fills B with A(1).
 */
TRIPLETSIM_API void TRIPLETSIM_CALL dlltesmaro(int32_t N, int32_t M, const double* A, double* B);
typedef void(TRIPLETSIM_CALL* dlltesmaro_fn)(int32_t, int32_t, const double*, double*);

#ifdef __cplusplus
}
#endif

#endif /* TRIPLETSIM_EXPORTS_H */

// Hermitian eigen-solver: Householder reduction of a complex Hermitian matrix
// to real symmetric tridiagonal form, QL iteration on that form, and the
// back-transformation of its eigenvectors. Call HTRIDI, then TQL2 on its D and
// E, then HTRIBK on the arrays HTRIDI left. No routine keeps state; N < 1
// returns at once and touches nothing. Full argument blocks at the definitions.
#pragma once
#include <cstdint>

namespace eigen {

// Reduce the Hermitian matrix AR + i AI (lower triangle, leading dimension NM)
// to a real symmetric tridiagonal matrix (D, E), keeping the reflections in
// the strict lower triangles, the normalisers on the diagonal of AI and the
// phase factors in TAU(2, N).
void HTRIDI(std::int32_t NM, std::int32_t N, double* AR, double* AI, double* D, double* E, double* E2,
            double* TAU);

// Eigenvalues (ascending, in D) of the tridiagonal matrix (D, E(2..N)) by
// shifted QL iteration; every rotation is applied to the columns of Z.
void TQL2(double MACHEP, std::int32_t NM, std::int32_t N, double* D, double* E, double* Z,
          std::int32_t& IERR);

// Turn M eigenvectors of the tridiagonal matrix (columns of ZR) into
// eigenvectors ZR + i ZI of the Hermitian matrix HTRIDI reduced.
void HTRIBK(std::int32_t NM, std::int32_t N, const double* AR, const double* AI, const double* TAU,
            std::int32_t M, double* ZR, double* ZI);

// HTRIBK for NM = M = N with the same results bit for bit, faster for its
// columns run side by side; WORK is 2 * N * N + 2 * N doubles of scratch.
void HTRIBK_TRANSPOSED(std::int32_t N, const double* AR, const double* AI, const double* TAU,
                       double* ZR, double* ZI, double* WORK);

// HTRIDI and then TQL2 on COUNT matrices of order 3 (9 doubles each), the
// eigenvalues into D(3, COUNT) bit for bit as those routines leave them,
// several matrices side by side; AR and AI are not modified.
void HTRIDI_TQL2_INTERLEAVED(double MACHEP, std::int32_t COUNT, const double* AR,
                             const double* AI, double* D);

}  // namespace eigen

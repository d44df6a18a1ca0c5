// HTRIBK: back-transformation of eigenvectors of the tridiagonal matrix that
// HTRIDI produced into eigenvectors of the complex Hermitian matrix: undo the
// diagonal phase scaling, then apply the stored reflections from row 2 to N.
#include "fp.h"

#include "colmajor.h"
#include "eigen.h"

namespace eigen {

// NM    in      int32   leading dimension of AR, AI, ZR and ZI, NM >= N
// N     in      int32   order of the matrix; N < 1 returns at once
// AR    in      NM x N doubles, reflection vectors from HTRIDI (strict lower
//               triangle)
// AI    in      NM x N doubles, reflection vectors (strict lower triangle) and
//               normalisers (diagonal) from HTRIDI; rows with a 0.0 normaliser
//               carry no reflection
// TAU   in      2 x N doubles, phase factors from HTRIDI
// M     in      int32   number of columns to transform; M <= 0 touches nothing
// ZR    in/out  NM x M doubles; in: eigenvectors of the tridiagonal matrix;
//               out: real parts of the eigenvectors. Rows N+1..NM untouched.
// ZI    out     NM x M doubles, imaginary parts; input contents ignored
//
// Each column is transformed on its own: the result of a column does not
// depend on the others. Formulas run left to right, products first; the
// normalisation divides twice by h, not once by h * h.
void HTRIBK(std::int32_t NM, std::int32_t N, const double* ar, const double* ai, const double* tau,
            std::int32_t M, double* zr, double* zi) {
    if (N < 1 || M <= 0)
        return;
    const Mat1<const double> AR{ar, NM};
    const Mat1<const double> AI{ai, NM};
    const Mat1<const double> TAU{tau, 2};
    const Mat1<double> ZR{zr, NM};
    const Mat1<double> ZI{zi, NM};

    // Multiply row k by the conjugate phase of row k.
    for (std::int32_t k = 1; k <= N; ++k) {
        for (std::int32_t j = 1; j <= M; ++j) {
            ZI(k, j) = -(ZR(k, j) * TAU(2, k));
            ZR(k, j) = ZR(k, j) * TAU(1, k);
        }
    }
    if (N == 1)
        return;

    // Apply the reflection of row i, z = z - (u^H z / h / h) u, to every column.
    for (std::int32_t i = 2; i <= N; ++i) {
        const std::int32_t l = i - 1;
        const double h = AI(i, i);
        if (h == 0.0)
            continue;
        for (std::int32_t j = 1; j <= M; ++j) {
            double s = 0.0;
            double si = 0.0;
            for (std::int32_t k = 1; k <= l; ++k) {
                s = s + AR(i, k) * ZR(k, j) - AI(i, k) * ZI(k, j);
                si = si + AR(i, k) * ZI(k, j) + AI(i, k) * ZR(k, j);
            }
            s = (s / h) / h;
            si = (si / h) / h;
            for (std::int32_t k = 1; k <= l; ++k) {
                ZR(k, j) = ZR(k, j) - s * AR(i, k) - si * AI(i, k);
                ZI(k, j) = ZI(k, j) - si * AR(i, k) + s * AI(i, k);
            }
        }
    }
}

}  // namespace eigen

// dllmorquist: perpendicular-mode and parallel-mode intensities of the
// transition between two eigenstates of the nine-level system (a triplet,
// spin A, coupled to a second spin-1, spin B).
//
// Basis |m_A, m_B>, each m in the order +1, 0, -1, spin A the slow index, so
// spin A's raising operator has sqrt(2) at (k, k + 3), k = 1..6, and
// S_z = diag(+1, +1, +1, 0, 0, 0, -1, -1, -1). Only spin A's moment enters.
//
// The eigenvectors are rounded to single-precision complex; complex products
// are schoolbook products with each real operation rounded to float in the
// order written, sums are formed part by part. The sqrt(2) and the g-value
// weights are applied in double to the finished float sums and rounded back.
#include "colmajor.h"
#include "fp.h"
#include "morquist.h"

#include <tripletsim/exports.h>

namespace morquist {
namespace {

constexpr int kOrder = 9;

// The float nearest sqrt(2), widened: the stored value is the constant.
constexpr double s2 = static_cast<double>(1.41421356f);
static_assert(s2 == 1.4142135381698608);

Complex32 conj(const Complex32& z) { return {z.re, -z.im}; }

// (Re p Re w - Im p Im w) + i (Re p Im w + Im p Re w)
Complex32 cmul(const Complex32& p, const Complex32& w) {
    return {(p.re * w.re) - (p.im * w.im), (p.re * w.im) + (p.im * w.re)};
}

Complex32 cadd(const Complex32& a, const Complex32& b) { return {a.re + b.re, a.im + b.im}; }

Complex32 csub(const Complex32& a, const Complex32& b) { return {a.re - b.re, a.im - b.im}; }

// t z for a double t: each part widened, multiplied in double, rounded to float.
Complex32 scale_in_double(double t, const Complex32& z) {
    return {static_cast<float>(t * static_cast<double>(z.re)),
            static_cast<float>(t * static_cast<double>(z.im))};
}

bool is_level(int32_t level) { return level >= 1 && level <= kOrder; }

}  // namespace
}  // namespace morquist

extern "C" TRIPLETSIM_API void TRIPLETSIM_CALL dllmorquist(int32_t LEVEL1, int32_t LEVEL2,
                                                           const double* dircos, const double* ga,
                                                           const double* eigenvectorsreal,
                                                           const double* eigenvectorscmpx,
                                                           double* intensities) {
    using namespace morquist;
    const Vec1<double> INTENSITIES{intensities};

    // A level that is no column of the eigenvector arrays has no transition.
    if (!is_level(LEVEL1) || !is_level(LEVEL2)) {
        INTENSITIES(1) = 0.0;
        INTENSITIES(2) = 0.0;
        return;
    }

    const Vec1<const double> DIRCOS{dircos};
    const Vec1<const double> GA{ga};
    const Mat1<const double> EIGENVECTORSREAL{eigenvectorsreal, kOrder};
    const Mat1<const double> EIGENVECTORSCMPX{eigenvectorscmpx, kOrder};

    const double XL = DIRCOS(1);
    const double YL = DIRCOS(2);
    const double ZL = DIRCOS(3);
    const double g_x = GA(1);
    const double g_y = GA(2);
    const double g_z = GA(3);

    // The eigenvectors in single-precision complex, each part rounded separately
    Complex32 cm[kOrder * kOrder];
    const Mat1<Complex32> CM{cm, kOrder};
    for (int j = 1; j <= kOrder; ++j)
        for (int i = 1; i <= kOrder; ++i)
            CM(i, j) = {static_cast<float>(EIGENVECTORSREAL(i, j)),
                        static_cast<float>(EIGENVECTORSCMPX(i, j))};

    // c: bra (LEVEL1), d: ket (LEVEL2)
    const auto c = [&](int k) { return CM(k, LEVEL1); };
    const auto d = [&](int k) { return CM(k, LEVEL2); };

    // Raising and lowering sums over m_A one step apart, accumulated from the left
    Complex32 U = cmul(d(4), conj(c(1)));
    for (int k = 2; k <= 6; ++k)
        U = cadd(U, cmul(d(k + 3), conj(c(k))));
    Complex32 W = cmul(d(1), conj(c(4)));
    for (int k = 2; k <= 6; ++k)
        W = cadd(W, cmul(d(k), conj(c(k + 3))));
    U = scale_in_double(s2, U);  // S+12
    W = scale_in_double(s2, W);  // S-12

    // S_z12: m_A = +1 states minus m_A = -1 states
    Complex32 Mz = cmul(d(1), conj(c(1)));
    Mz = cadd(Mz, cmul(d(2), conj(c(2))));
    Mz = cadd(Mz, cmul(d(3), conj(c(3))));
    Mz = csub(Mz, cmul(d(7), conj(c(7))));
    Mz = csub(Mz, cmul(d(8), conj(c(8))));
    Mz = csub(Mz, cmul(d(9), conj(c(9))));

    // S_x = (S+ + S-) / 2 and S_y = (S+ - S-) / (2i); halving and the quotient by i are exact
    const Complex32 sum = cadd(U, W);
    const Complex32 difference = csub(U, W);
    Complex32 SX = {sum.re / 2.0f, sum.im / 2.0f};
    const Complex32 u = {difference.re / 2.0f, difference.im / 2.0f};
    Complex32 SY = {u.im, -u.re};

    // Weight with spin A's principal g-values
    SX = scale_in_double(g_x, SX);
    SY = scale_in_double(g_y, SY);
    const Complex32 SZ = scale_in_double(g_z, Mz);

    double PERP, PARL;
    INTENS(SX, SY, SZ, XL, YL, ZL, PERP, PARL);
    INTENSITIES(1) = PERP;
    INTENSITIES(2) = PARL;
}

// dllvantrel: the 9 x 9 spin-Hamiltonian matrices of a triplet (spin A)
// coupled to a second spin-1 (spin B) by the magnetic point-dipole
// interaction: zero-field term, Zeeman term per gauss, dipolar coupling.
//
// Basis |m_A, m_B>, each m in the order +1, 0, -1, spin A the slow index:
// state k = 3 (a - 1) + b. S_x and S_z are real and S_y imaginary, so a
// product of spin operators lands in the real matrix with an even number of
// S_y factors and in the imaginary matrix with one.
//
// All arithmetic is double; the three physical constants are single-precision
// values widened, and the products are formed in the order written below.
#include "colmajor.h"
#include "fp.h"

#include <tripletsim/exports.h>

namespace vantrel {
namespace {

constexpr int kOrder = 9;
constexpr int kElements = kOrder * kOrder;

// The stored float is the constant, not its decimal origin.
constexpr double s = static_cast<double>(1.41421356f);      // sqrt(2)
constexpr float mu_float = static_cast<float>(TRIPLETSIM_VANTREL_BOHR_CM1_PER_GAUSS);
static_assert(mu_float == 4.668909e-5f);
constexpr double mu = static_cast<double>(mu_float);       // Bohr magneton, cm^-1 per gauss
constexpr double beta = static_cast<double>(9274.01f);      // one Bohr magneton at 1 angstrom, gauss
static_assert(s == 1.4142135381698608);
static_assert(mu == 4.668908877647482e-05);
static_assert(beta == 9274.009765625);

void zero_matrix(double* m) {
    for (int k = 0; k < kElements; ++k)
        m[k] = 0.0;
}

// Upper triangle (diagonal included) of sum_k sum_l L_k R_kl S_A,k S_B,l,
// real part into RE and imaginary part into IM; h is 1/sqrt(2) as s / 2.
// Elements not named stay as they are (zero).
void coupling_pattern(const Vec1<const double> L, const Mat1<const double> R, double h,
                      const Mat1<double> RE, const Mat1<double> IM) {
    // S_A,z S_B,z
    const double zz = L(3) * R(3, 3);
    RE(1, 1) = zz;
    RE(9, 9) = zz;
    RE(3, 3) = -zz;
    RE(7, 7) = -zz;

    // S_A,z S_B,x and S_A,z S_B,y: spin B flips, spin A stays
    const double zx = (h * L(3)) * R(3, 1);
    RE(1, 2) = zx;
    RE(2, 3) = zx;
    RE(7, 8) = -zx;
    RE(8, 9) = -zx;
    const double zy = (h * L(3)) * R(3, 2);
    IM(1, 2) = -zy;
    IM(2, 3) = -zy;
    IM(7, 8) = zy;
    IM(8, 9) = zy;

    // S_A,x S_B,z and S_A,y S_B,z: spin A flips, spin B stays
    const double xz = (h * L(1)) * R(1, 3);
    RE(1, 4) = xz;
    RE(4, 7) = xz;
    RE(3, 6) = -xz;
    RE(6, 9) = -xz;
    const double yz = (h * L(2)) * R(2, 3);
    IM(1, 4) = -yz;
    IM(4, 7) = -yz;
    IM(3, 6) = yz;
    IM(6, 9) = yz;

    // Both spins flip: S_A,x S_B,x, S_A,y S_B,y (real), S_A,x S_B,y, S_A,y S_B,x (imaginary)
    const double xx = (0.5 * L(1)) * R(1, 1);
    const double yy = (0.5 * L(2)) * R(2, 2);
    const double xy = (0.5 * L(1)) * R(1, 2);
    const double yx = (0.5 * L(2)) * R(2, 1);
    const double same_re = xx - yy;   // both raised or both lowered
    const double cross_re = xx + yy;  // one raised, the other lowered
    const double same_im = -xy - yx;
    const double cross_im = xy - yx;
    RE(1, 5) = same_re;
    RE(2, 6) = same_re;
    RE(4, 8) = same_re;
    RE(5, 9) = same_re;
    RE(2, 4) = cross_re;
    RE(3, 5) = cross_re;
    RE(5, 7) = cross_re;
    RE(6, 8) = cross_re;
    IM(1, 5) = same_im;
    IM(2, 6) = same_im;
    IM(4, 8) = same_im;
    IM(5, 9) = same_im;
    IM(2, 4) = cross_im;
    IM(3, 5) = cross_im;
    IM(5, 7) = cross_im;
    IM(6, 8) = cross_im;
}

// Lower triangle of a real symmetric matrix: M(i, j) = M(j, i).
void mirror_real(const Mat1<double> M) {
    for (int i = 2; i <= kOrder; ++i)
        for (int j = 1; j < i; ++j)
            M(i, j) = M(j, i);
}

// Lower triangle of the imaginary part of a Hermitian matrix:
// M(i, j) = -M(j, i), the sign bit flipped (so +0.0 above gives -0.0 below).
void mirror_imaginary(const Mat1<double> M) {
    for (int i = 2; i <= kOrder; ++i)
        for (int j = 1; j < i; ++j)
            M(i, j) = -M(j, i);
}

}  // namespace
}  // namespace vantrel

extern "C" TRIPLETSIM_API void TRIPLETSIM_CALL dllvantrel(const double* dircos, double D, double E,
                                                          const double* ga, const double* gb,
                                                          const double* rvec, double RDIST,
                                                          double* breala, double* bimaga,
                                                          double* zmreal, double* zmimag,
                                                          double* zfsmatrix) {
    using namespace vantrel;
    const Vec1<const double> DIRCOS{dircos};
    const Vec1<const double> GA{ga};
    const Mat1<const double> GB{gb, 3};
    const Vec1<const double> RVEC{rvec};
    const Mat1<double> BREALA{breala, kOrder};
    const Mat1<double> BIMAGA{bimaga, kOrder};
    const Mat1<double> ZMREAL{zmreal, kOrder};
    const Mat1<double> ZMIMAG{zmimag, kOrder};
    const Mat1<double> ZFSMATRIX{zfsmatrix, kOrder};

    double dreal1[kElements], dimag1[kElements], dreal2[kElements], dimag2[kElements];
    const Mat1<double> DREAL1{dreal1, kOrder};
    const Mat1<double> DIMAG1{dimag1, kOrder};
    const Mat1<double> DREAL2{dreal2, kOrder};
    const Mat1<double> DIMAG2{dimag2, kOrder};

    const double h = 0.5 * s;
    const double r = RDIST;

    zero_matrix(breala);
    zero_matrix(bimaga);
    zero_matrix(zfsmatrix);
    zero_matrix(dreal1);
    zero_matrix(dimag1);
    zero_matrix(dreal2);
    zero_matrix(dimag2);
    zero_matrix(zmreal);
    zero_matrix(zmimag);

    // Zero-field term [D (S_z^2 - 2/3) + E (S_x^2 - S_y^2)] of spin A
    const double d_third = D / 3.0;
    const double d_zero = -((D + D) / 3.0);
    for (int b = 1; b <= 3; ++b) {
        ZFSMATRIX(b, b) = d_third;          // m_A = +1
        ZFSMATRIX(3 + b, 3 + b) = d_zero;   // m_A = 0
        ZFSMATRIX(6 + b, 6 + b) = d_third;  // m_A = -1
        ZFSMATRIX(b, 6 + b) = E;            // <+1| |-1>
    }

    // Zeeman term mu (g_x n_x S_x + g_y n_y S_y + g_z n_z S_z) of spin A, per gauss
    const double h_x = ((mu * GA(1)) * DIRCOS(1)) * 0.5;
    const double h_y = ((mu * GA(2)) * DIRCOS(2)) * 0.5;
    const double h_z = ((mu * GA(3)) * DIRCOS(3)) * 0.5;
    const double zeeman_z = h_z + h_z;
    const double zeeman_x = s * h_x;
    const double zeeman_y = -(s * h_y);
    for (int b = 1; b <= 3; ++b) {
        BREALA(b, b) = zeeman_z;
        BREALA(6 + b, 6 + b) = -zeeman_z;
    }
    for (int k = 1; k <= 6; ++k) {  // m_A one step down, m_B unchanged
        BREALA(k, k + 3) = zeeman_x;
        BIMAGA(k, k + 3) = zeeman_y;
    }

    // First dipolar term: (g_A S_A) . (GB S_B)
    coupling_pattern(GA, GB, h, DREAL1, DIMAG1);

    // Second dipolar term: (q . g_A S_A)(q . GB S_B), q = RVEC
    double u[3], rw[9];
    const Vec1<double> U{u};
    const Mat1<double> RW{rw, 3};
    for (int k = 1; k <= 3; ++k)
        U(k) = RVEC(k) * GA(k);
    for (int l = 1; l <= 3; ++l) {
        const double w_l = ((RVEC(1) * GB(1, l)) + (RVEC(2) * GB(2, l))) + (RVEC(3) * GB(3, l));
        for (int k = 1; k <= 3; ++k)
            RW(k, l) = w_l;
    }
    coupling_pattern(Vec1<const double>{u}, Mat1<const double>{rw, 3}, h, DREAL2, DIMAG2);

    // -3 / r^2 on the second term
    for (int k = 0; k < kElements; ++k)
        dreal2[k] = -((dreal2[k] * 3.0) / (r * r));
    for (int k = 0; k < kElements; ++k)
        dimag2[k] = -((dimag2[k] * 3.0) / (r * r));

    // Point-dipole energy in cm^-1: mu beta (first + second) / r^3
    for (int j = 1; j <= kOrder; ++j)
        for (int i = 1; i <= kOrder; ++i) {
            ZMREAL(i, j) = ((mu * beta) * (DREAL1(i, j) + DREAL2(i, j))) / ((r * r) * r);
            ZMIMAG(i, j) = ((mu * beta) * (DIMAG1(i, j) + DIMAG2(i, j))) / ((r * r) * r);
        }

    // Full Hermitian matrices: a solver that reads only the lower triangle
    // must see H itself, not its complex conjugate, or the eigenvectors come
    // out conjugated.
    mirror_real(ZMREAL);
    mirror_imaginary(ZMIMAG);
    mirror_real(BREALA);
    mirror_imaginary(BIMAGA);
    mirror_real(ZFSMATRIX);
}

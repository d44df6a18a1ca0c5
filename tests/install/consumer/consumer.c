/* Calls each export of the installed libraries once, on inputs whose
 * results are known in closed form, and exits with 1 on any mismatch. */
#include <math.h>
#include <stdio.h>

#include <tripletsim/exports.h>

static int failures;

static void expect(int ok, const char* what) {
    printf("%-60s %s\n", what, ok ? "ok" : "FAIL");
    failures += !ok;
}

/* [[2, 1], [1, 2]] has the eigenvalues 1 and 3. */
static void check_sefmira(void) {
    double AR[4] = {2, 1, 1, 2}, AI[4] = {0}, EIGVAL[2], VECRE[4], VECIM[4];
    dllsefmira(1, 2, 0x1p-52, AR, AI, EIGVAL, VECRE, VECIM);
    expect(fabs(EIGVAL[0] - 1) < 1e-12 && fabs(EIGVAL[1] - 3) < 1e-12, "dllsefmira: eigenvalues 1 and 3");
}

/* Field along z: levels -2D/3 and D/3 +- sqrt(E^2 + (g mu B)^2); pair 1-2 is
 * in resonance where sqrt(E^2 + (g mu B)^2) = h nu + D. */
static void check_quorlane(void) {
    const float g = 2.003f, D = 0.1003f, E = 0.0137f, freq = 9500.0f;
    float BRES[2] = {0, 0}, APERP[2], APARL[2];
    quorlane(g, g, g, D, E, 0.0f, 5000.0f, freq, 1, 2, 1.0f, 0.0f, 0.0f, BRES, APERP, APARL);  /* ZL = 1 */
    const double h_nu = 9500.0 * 3.3361e-5, root = h_nu + 0.1003;
    const double field = sqrt(root * root - 0.0137 * 0.0137) / (2.003 * 4.66882e-5);
    expect(fabs(BRES[0] - field) < 6.0 && APERP[0] > 0, "quorlane: pair 1-2 along z at the closed-form field");
}

/* The matrices are Hermitian, and spin A's Zeeman term along z is zero for m_A = 0. */
static void check_vantrel(void) {
    const double DIRCOS[3] = {0, 0, 1}, GA[3] = {2, 2, 2}, GB[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
    const double RVEC[3] = {0, 0, 8};
    double BREALA[81], BIMAGA[81], ZMREAL[81], ZMIMAG[81], ZFS[81];
    dllvantrel(DIRCOS, 0.1, 0.01, GA, GB, RVEC, 8.0, BREALA, BIMAGA, ZMREAL, ZMIMAG, ZFS);
    int hermitian = 1;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            hermitian &= ZFS[9 * j + i] == ZFS[9 * i + j] && ZMREAL[9 * j + i] == ZMREAL[9 * i + j] &&
                         BIMAGA[9 * j + i] == -BIMAGA[9 * i + j];
    expect(hermitian && BREALA[0] > 0 && BREALA[4 * 9 + 4] == 0, "dllvantrel: Hermitian matrices, Zeeman diagonal");
}

/* Between |+1, +1> and |0, +1> with the field along z: |v|^2 = g^2, n.v = 0. */
static void check_morquist(void) {
    const double DIRCOS[3] = {0, 0, 1}, GA[3] = {2, 2, 2};
    double VR[81] = {0}, VI[81] = {0}, INTENSITIES[2] = {-1, -1};
    for (int k = 0; k < 9; ++k)
        VR[9 * k + k] = 1;
    dllmorquist(1, 4, DIRCOS, GA, VR, VI, INTENSITIES);
    expect(fabs(INTENSITIES[0] - 2) < 1e-5 && fabs(INTENSITIES[1]) < 1e-9, "dllmorquist: allowed transition (2, 0)");
}

static void check_tesmaro(void) {
    const double A[4] = {1, 4, 9, 16}, want[7] = {1, 2.5, 4, 6.5, 9, 12.5, 16};
    double B[7];
    dlltesmaro(4, 7, A, B);
    int same = 1;
    for (int i = 0; i < 7; ++i)
        same &= B[i] == want[i];
    expect(same, "dlltesmaro: 1 4 9 16 onto 7 points");
}

int main(void) {
    check_sefmira();
    check_quorlane();
    check_vantrel();
    check_morquist();
    check_tesmaro();
    return failures ? 1 : 0;
}

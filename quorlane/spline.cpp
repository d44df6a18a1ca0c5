// SPLIN0 and SPLINT: natural cubic spline through tabulated points, fitted
// once by a tridiagonal sweep and evaluated by bisection of the table.
// Everything is single precision.
#include "fp.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

#ifdef _WIN32
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#endif

#include "colmajor.h"
#include "quorlane.h"

namespace quorlane_core {

namespace {

// The forward sweep keeps one right-hand side per interior point in U(1..N-1).
constexpr std::int32_t max_points = 51;

// One line per report; hosts without a console see it in the debugger output.
void report_bad_xa() {
    std::fputs("Bad XA input.\n", stderr);
#ifdef _WIN32
    OutputDebugStringA("Bad XA input.\n");
#endif
}

}  // namespace

// Second derivatives of the natural spline (zero second derivative at both ends).
//
//   X   in   N floats, abscissae, strictly increasing (not checked)
//   Y   in   N floats, ordinates
//   N   in   int32, 2 <= N <= 51
//   Y2  out  N floats, second derivatives at the points
//
// N = 1 gives Y2(1) = 0; N > 51 fills Y2 with quiet NaNs; N < 1 touches
// nothing. Equal neighbouring abscissae carry infinities or NaNs into Y2. The
// work array U is local to the call, so calls may run concurrently.
void SPLIN0(const float* x, const float* y, std::int32_t N, float* y2) {
    if (N < 1)
        return;
    const Vec1<const float> X{x};
    const Vec1<const float> Y{y};
    const Vec1<float> Y2{y2};
    if (N == 1) {
        Y2(1) = 0.0f;
        return;
    }
    if (N > max_points) {
        for (std::int32_t i = 1; i <= N; ++i)
            Y2(i) = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    float u[max_points - 1];
    const Vec1<float> U{u};

    Y2(1) = 0.0f;
    U(1) = 0.0f;
    // Forward elimination of the tridiagonal system.
    for (std::int32_t i = 2; i <= N - 1; ++i) {
        const float sig = (X(i) - X(i - 1)) / (X(i + 1) - X(i - 1));
        const float p = sig * Y2(i - 1) + 2.0f;
        Y2(i) = (sig - 1.0f) / p;
        U(i) = (6.0f * ((Y(i + 1) - Y(i)) / (X(i + 1) - X(i)) - (Y(i) - Y(i - 1)) / (X(i) - X(i - 1))) /
                    (X(i + 1) - X(i - 1)) -
                sig * U(i - 1)) /
               p;
    }
    // Natural end: computed as written, so NaNs from the sweep still reach Y2(N).
    const float qn = 0.0f;
    const float un = 0.0f;
    Y2(N) = (un - qn * U(N - 1)) / (qn * Y2(N - 1) + 1.0f);
    // Back-substitution.
    for (std::int32_t k = N - 1; k >= 1; --k)
        Y2(k) = Y2(k) * Y2(k + 1) + U(k);
}

namespace {

// One bracket's cubic at count points:
//   YP = (a YA(KLO) + b YA(KHI)) + ((a^3 - a) Y2A(KLO) + (b^3 - b) Y2A(KHI)) (h h) / 6
// with h = XA(KHI) - XA(KLO), a = (XA(KHI) - XP) / h, b = (XP - XA(KLO)) / h,
// every operation rounded to float in the order written, and the cubes formed
// as (a * a) * a: two roundings, not a correctly rounded cube. The loop has no
// branches, so that it vectorises.
void bracket_cubic(float x_lo, float x_hi, float y_lo, float y_hi, float y2_lo, float y2_hi,
                   const float* xp, std::int32_t count, float* yp) {
    const float h = x_hi - x_lo;
    const float h_squared = h * h;
    for (std::int32_t t = 0; t < count; ++t) {
        const float a = (x_hi - xp[t]) / h;
        const float b = (xp[t] - x_lo) / h;
        const float a3 = (a * a) * a;
        const float b3 = (b * b) * b;
        yp[t] = (a * y_lo + b * y_hi) + ((a3 - a) * y2_lo + (b3 - b) * y2_hi) * h_squared / 6.0f;
    }
}

}  // namespace

// Value of the spline at XP; outside the table the end interval's cubic is
// extrapolated.
//
//   XA   in   N floats, the abscissae given to SPLIN0
//   YA   in   N floats, the ordinates given to SPLIN0
//   Y2A  in   N floats, the second derivatives from SPLIN0
//   N    in   int32, N >= 2
//   XP   in   float, where to evaluate
//   YP   out  float, the spline's value
//
// The bracket is the last interval whose left abscissa does not exceed XP
// (the first for XP below the table). A zero-width bracket (equal abscissae
// around XP) writes "Bad XA input." to standard error and yields a NaN; N = 1
// is such a bracket, and N < 1 does the same without reading any array.
void SPLINT(const float* xa, const float* ya, const float* y2a, std::int32_t N, float XP,
            float& YP) {
    if (N < 1) {
        report_bad_xa();
        YP = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    const Vec1<const float> XA{xa};
    const Vec1<const float> YA{ya};
    const Vec1<const float> Y2A{y2a};

    // Bisection, afresh on every call: a tie, and a NaN XP, move KLO.
    std::ptrdiff_t KLO = 1;
    std::ptrdiff_t KHI = N;
    while (KHI - KLO > 1) {
        const std::ptrdiff_t m = (KHI + KLO) / 2;
        if (XA(m) > XP)
            KHI = m;
        else
            KLO = m;
    }
    if (XA(KHI) - XA(KLO) == 0.0f)
        report_bad_xa();
    bracket_cubic(XA(KLO), XA(KHI), YA(KLO), YA(KHI), Y2A(KLO), Y2A(KHI), &XP, 1, &YP);
}

// XA   in  N floats
// N    in  int32
// True when N >= 2 and every interval of XA has a positive width: the tables
// spline_sweep walks instead of bisecting.
bool increasing_table(const float* xa, std::int32_t N) {
    const Vec1<const float> XA{xa};
    bool increasing = N >= 2;
    for (std::int32_t i = 1; increasing && i < N; ++i)
        increasing = XA(i) < XA(i + 1) && XA(i + 1) - XA(i) != 0.0f;
    return increasing;
}

namespace {

// bracket_cubic for two splines over the same table at the same points: a
// and b, and their cubes, are formed once for both.
void bracket_cubic_pair(float x_lo, float x_hi, float y_lo_1, float y_hi_1, float y2_lo_1,
                        float y2_hi_1, float y_lo_2, float y_hi_2, float y2_lo_2, float y2_hi_2,
                        const float* xp, std::int32_t count, float* yp_1, float* yp_2) {
    const float h = x_hi - x_lo;
    const float h_squared = h * h;
    for (std::int32_t t = 0; t < count; ++t) {
        const float a = (x_hi - xp[t]) / h;
        const float b = (xp[t] - x_lo) / h;
        const float a3 = (a * a) * a;
        const float b3 = (b * b) * b;
        yp_1[t] = (a * y_lo_1 + b * y_hi_1) +
                  ((a3 - a) * y2_lo_1 + (b3 - b) * y2_hi_1) * h_squared / 6.0f;
        yp_2[t] = (a * y_lo_2 + b * y_hi_2) +
                  ((a3 - a) * y2_lo_2 + (b3 - b) * y2_hi_2) * h_squared / 6.0f;
    }
}

}  // namespace

// SPLINT at M points: YP(j) = SPLINT(XA, YA, Y2A, N, XP(j)) bit for bit, with
// the same reports, but without a bisection per point. Over a strictly
// increasing table, the bracket that bisection finds is the last interval
// whose left end does not exceed XP; it is reached by walking forward from
// the previous point's (from the first interval again where XP decreases),
// and each run of points in one bracket is evaluated in one loop. Any other
// table goes through SPLINT point by point.
//
//   XA, YA, Y2A, N  in   as for SPLINT
//   XP              in   M floats, where to evaluate
//   M               in   int32, number of points; M < 1 does nothing
//   YP              out  M floats
void spline_sweep(const float* xa, const float* ya, const float* y2a, std::int32_t N,
                  const float* xp, std::int32_t M, float* yp) {
    const Vec1<const float> XA{xa};
    const Vec1<const float> XP{xp};
    const Vec1<float> YP{yp};
    if (!increasing_table(xa, N)) {
        for (std::int32_t j = 1; j <= M; ++j)
            SPLINT(xa, ya, y2a, N, XP(j), YP(j));
        return;
    }

    const Vec1<const float> YA{ya};
    const Vec1<const float> Y2A{y2a};
    std::ptrdiff_t KLO = 1;
    std::int32_t j = 1;
    while (j <= M) {
        if (j > 1 && !(XP(j) >= XP(j - 1)))
            KLO = 1;
        while (KLO < N - 1 && !(XA(KLO + 1) > XP(j)))
            ++KLO;
        // The following points stay in this bracket while XP neither
        // decreases nor reaches the bracket's right end (the last bracket has none).
        std::int32_t end = j + 1;
        while (end <= M && XP(end) >= XP(end - 1) && (KLO == N - 1 || XA(KLO + 1) > XP(end)))
            ++end;
        bracket_cubic(XA(KLO), XA(KLO + 1), YA(KLO), YA(KLO + 1), Y2A(KLO), Y2A(KLO + 1), &XP(j),
                      end - j, &YP(j));
        j = end;
    }
}

// spline_sweep for two splines over one strictly increasing table
// (increasing_table(XA, N)), at the same points: YP1 and YP2 are bit for bit
// what spline_sweep gives for (YA1, Y2A1) and (YA2, Y2A2), for half the
// divisions. Over any other table it does nothing.
//
//   XA, N            in   as for SPLINT
//   YA1, Y2A1        in   N floats each, the first spline
//   YA2, Y2A2        in   N floats each, the second spline
//   XP               in   M floats, where to evaluate
//   M                in   int32, number of points; M < 1 does nothing
//   YP1, YP2         out  M floats each; may be the same array when the two
//                         splines are the same
void spline_sweep_pair(const float* xa, const float* ya1, const float* y2a1, const float* ya2,
                       const float* y2a2, std::int32_t N, const float* xp, std::int32_t M,
                       float* yp1, float* yp2) {
    if (!increasing_table(xa, N))
        return;
    const Vec1<const float> XA{xa};
    const Vec1<const float> XP{xp};
    const Vec1<const float> YA1{ya1};
    const Vec1<const float> Y2A1{y2a1};
    const Vec1<const float> YA2{ya2};
    const Vec1<const float> Y2A2{y2a2};
    const Vec1<float> YP1{yp1};
    const Vec1<float> YP2{yp2};

    // Where XP never decreases (and so holds no NaN), a bracket's run ends at
    // the first point not below its right end, found by bisection.
    std::int32_t decreases = 0;  // counted, not searched for, so that the loop runs in SIMD lanes
    for (std::int32_t j = 2; j <= M; ++j)
        decreases += XP(j) >= XP(j - 1) ? 0 : 1;
    const bool never_decreasing = decreases == 0;
    const auto run_end = [&](std::int32_t j, std::ptrdiff_t KLO) {
        if (never_decreasing) {
            if (KLO == N - 1)
                return M + 1;
            const float x_hi = XA(KLO + 1);
            const float* const after =
                std::partition_point(&XP(j + 1), &XP(M) + 1, [x_hi](float x) { return x_hi > x; });
            return j + 1 + static_cast<std::int32_t>(after - &XP(j + 1));
        }
        std::int32_t end = j + 1;
        while (end <= M && XP(end) >= XP(end - 1) && (KLO == N - 1 || XA(KLO + 1) > XP(end)))
            ++end;
        return end;
    };

    std::ptrdiff_t KLO = 1;
    std::int32_t j = 1;
    while (j <= M) {
        if (j > 1 && !(XP(j) >= XP(j - 1)))
            KLO = 1;
        while (KLO < N - 1 && !(XA(KLO + 1) > XP(j)))
            ++KLO;
        const std::int32_t end = run_end(j, KLO);
        bracket_cubic_pair(XA(KLO), XA(KLO + 1), YA1(KLO), YA1(KLO + 1), Y2A1(KLO), Y2A1(KLO + 1),
                           YA2(KLO), YA2(KLO + 1), Y2A2(KLO), Y2A2(KLO + 1), &XP(j), end - j,
                           &YP1(j), &YP2(j));
        j = end;
    }
}

}  // namespace quorlane_core

// Fuzz target for quorlane: any bits in the thirteen scalars and in the
// caller's BRES, levels of any value, empty, reversed and non-finite windows.
// A few inputs in eight go instead to the spline routines SPLIN0, SPLINT and
// spline_sweep with any N, since the export always passes 32.
//
// Input: mode byte; for the export GZ, GY, GX, DZFS, EZFS, BMIN, BMAX, FREQ
// (4 bytes each), LEVEL1 and LEVEL2 selectors, ZL, YL, XL, BRES(1), BRES(2);
// for the spline N selector, flags, XP, X, Y, a count byte, the points.
//
// Run with standard error closed (-close_fd_mask=2): a zero-width window
// reports "Bad XA input." 3072 times per call.
#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "eigen.h"
#include "fuzz_support.h"
#include "quorlane.h"
#include "tripletsim/exports.h"

namespace {

constexpr const char* kTarget = "quorlane";

std::int32_t decode_level(fuzz::Input& in) {
    const std::uint8_t sel = in.byte();
    if (sel < 0xe0)
        return 1 + sel % 3;
    if (sel < 0xf0) {
        constexpr std::int32_t edges[] = {0, 4, -1, INT32_MIN, INT32_MAX, 9};
        return edges[sel % 6];
    }
    return in.int32();
}

bool is_level(std::int32_t level) { return level >= 1 && level <= 3; }

struct Call {
    float GZ, GY, GX, DZFS, EZFS, BMIN, BMAX, FREQ;
    std::int32_t LEVEL1, LEVEL2;
    float ZL, YL, XL;
    float bres[2];
};

struct Result {
    std::vector<float> bres, aperp, aparl;
};

Result run(const Call& c, int r) {
    Result out{std::vector<float>(c.bres, c.bres + 2), std::vector<float>(2),
               std::vector<float>(2)};
    fuzz::poison(out.aperp, r);
    fuzz::poison(out.aparl, r);
    fuzz::scribble_stack(r);
    fuzz::call_checked(kTarget, [&] {
        quorlane(c.GZ, c.GY, c.GX, c.DZFS, c.EZFS, c.BMIN, c.BMAX, c.FREQ, c.LEVEL1, c.LEVEL2,
                 c.ZL, c.YL, c.XL, out.bres.data(), out.aperp.data(), out.aparl.data());
    });
    return out;
}

long differs(const Result& a, const Result& b) {
    long at;
    if ((at = fuzz::first_difference(a.bres, b.bres)) >= 0)
        return at;
    if ((at = fuzz::first_difference(a.aperp, b.aperp)) >= 0)
        return 2 + at;
    if ((at = fuzz::first_difference(a.aparl, b.aparl)) >= 0)
        return 4 + at;
    return -1;
}

// The call's 32 knot Hamiltonians, diagonalised side by side as the driver
// does, against HTRIDI and TQL2 one matrix at a time: the same eigenvalues,
// equal bits or both NaN.
void check_knot_eigenvalues(const Call& c) {
    constexpr int K = TRIPLETSIM_QUORLANE_KNOTS;
    const float lo = c.BMIN < c.BMAX ? c.BMIN : c.BMAX;
    const float hi = c.BMIN < c.BMAX ? c.BMAX : c.BMIN;
    const float step = (hi - lo) / (static_cast<float>(K) - 1.0f);
    double MACHEP;
    quorlane_core::MACHINE_PRECISION(MACHEP);
    double EMAT[9], ZMAT[9];
    quorlane_core::PREM2H(c.GZ, c.GY, c.GX, c.DZFS / 3.0f, c.EZFS, c.ZL, c.YL, c.XL, EMAT, ZMAT);
    std::vector<double> HR(9 * K, 0.0), HI(9 * K, 0.0), D(3 * K), one(3 * K);
    for (int j = 0; j < K; ++j)
        quorlane_core::DIAM2H(lo + static_cast<float>(j) * step, EMAT, ZMAT, &HR[9 * j], &HI[9 * j]);
    fuzz::call_checked(kTarget, [&] {
        eigen::HTRIDI_TQL2_INTERLEAVED(MACHEP, K, HR.data(), HI.data(), D.data());
    });
    for (int j = 0; j < K; ++j) {
        double AR[9], AI[9], E[3], E2[3], TAU[6], Z[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::copy(&HR[9 * j], &HR[9 * j] + 9, AR);
        std::copy(&HI[9 * j], &HI[9 * j] + 9, AI);
        std::int32_t IERR = 0;
        eigen::HTRIDI(3, 3, AR, AI, &one[3 * j], E, E2, TAU);
        eigen::TQL2(MACHEP, 3, 3, &one[3 * j], E, Z, IERR);
    }
    for (int k = 0; k < 3 * K; ++k)
        if (BitsOf(D[k]) != BitsOf(one[k]) && !(fuzz::is_nan(D[k]) && fuzz::is_nan(one[k])))
            fuzz::fail(kTarget, "knot eigenvalues side by side differ from one at a time", k);
}

void fuzz_export(fuzz::Input& in) {
    Call c;
    c.GZ = in.real_f();
    c.GY = in.real_f();
    c.GX = in.real_f();
    c.DZFS = in.real_f();
    c.EZFS = in.real_f();
    c.BMIN = in.real_f();
    c.BMAX = in.real_f();
    c.FREQ = in.real_f();
    c.LEVEL1 = decode_level(in);
    c.LEVEL2 = decode_level(in);
    c.ZL = in.real_f();
    c.YL = in.real_f();
    c.XL = in.real_f();
    c.bres[0] = in.real_f();
    c.bres[1] = in.real_f();

    const Result first = run(c, 0);
    long at;
    if ((at = differs(first, run(c, 1))) >= 0)  // elements: BRES 0-1, APERP 2-3, APARL 4-5
        fuzz::fail(kTarget, "APERP or APARL not fully written, or a result not deterministic",
                   at);

    check_knot_eigenvalues(c);

    if (!is_level(c.LEVEL1) || !is_level(c.LEVEL2)) {
        for (int k = 0; k < 2; ++k)
            if (first.aperp[k] != 0.0f || first.aparl[k] != 0.0f)
                fuzz::fail(kTarget, "a level outside 1..3 gives intensities other than 0", k);
        if (fuzz::first_difference(first.bres.data(), c.bres, 2) >= 0)
            fuzz::fail(kTarget, "a level outside 1..3 changes BRES");
        return;
    }

    const float lo = c.BMIN < c.BMAX ? c.BMIN : c.BMAX;
    const float hi = c.BMIN < c.BMAX ? c.BMAX : c.BMIN;
    const float range = hi - lo;
    // With a normal fine step every rounding is relative, and the fields
    // BMIN + (j - 1.5) STEP stay inside the window; subnormal steps may not.
    const bool normal_step = range - range == 0.0f && range / 1023.0f >= FLT_MIN;
    for (int k = 0; k < 2; ++k) {
        if (first.aperp[k] < 0.0f || first.aparl[k] < 0.0f)
            fuzz::fail(kTarget, "negative intensity", k);
        // Only a positive field in BRES has intensities.
        if (!(first.bres[k] > 0.0f) && (first.aperp[k] != 0.0f || first.aparl[k] != 0.0f))
            fuzz::fail(kTarget, "intensities for a slot without a positive field", k);
        // A slot that a crossing filled lies inside the window.
        const bool written = BitsOf(first.bres[k]) != BitsOf(c.bres[k]);
        if (written && normal_step && !(first.bres[k] >= lo && first.bres[k] <= hi))
            fuzz::fail(kTarget, "a resonance field outside the window", k);
    }

    // A reversed window finds what the window in ascending order finds.
    if (c.BMIN < c.BMAX || c.BMAX < c.BMIN) {
        Call reversed = c;
        std::swap(reversed.BMIN, reversed.BMAX);
        if ((at = differs(first, run(reversed, 0))) >= 0)
            fuzz::fail(kTarget, "the reversed window gives other results", at);
    }
}

std::int32_t decode_points(fuzz::Input& in) {
    const std::uint8_t sel = in.byte();
    if (sel < 0xc0)
        return sel % 64;
    if (sel < 0xf0) {
        constexpr std::int32_t edges[] = {0, 1, 2, 50, 51, 52, -1, INT32_MIN};
        return edges[sel % 8];
    }
    const std::int32_t n = in.int32();
    return n < 1 ? n : 1 + (n - 1) % 128;
}

// SPLIN0 and SPLINT must stay inside their arrays for any N; within
// 2 <= N <= 51 the second derivatives and the value are always written. The
// driver evaluates the spline through spline_sweep, which must give SPLINT's
// bits at every point, whatever order the points come in; and two splines at
// once through spline_sweep_pair, which must give spline_sweep's.
void fuzz_spline(fuzz::Input& in) {
    const std::int32_t N = decode_points(in);
    const std::uint8_t flags = in.byte();
    const float XP = in.real_f();
    const std::size_t n = N > 0 ? static_cast<std::size_t>(N) : 0;
    std::vector<float> X(n), Y(n);
    for (auto& x : X)
        x = in.real_f();
    for (auto& y : Y)
        y = in.real_f();
    if (flags & 1) {  // an increasing table, as the driver builds it
        for (std::size_t i = 0; i < n; ++i)
            if (fuzz::is_nan(X[i]))
                X[i] = static_cast<float>(i);
        std::sort(X.begin(), X.end());
    }
    std::vector<float> points(in.byte() % 80);
    for (auto& x : points)
        x = in.real_f();
    if (flags & 2) {  // increasing points, as the driver passes them
        for (auto& x : points)
            if (fuzz::is_nan(x))
                x = 0.0f;
        std::sort(points.begin(), points.end());
    }
    const std::int32_t M = flags & 4 ? -static_cast<std::int32_t>(points.size())
                                     : static_cast<std::int32_t>(points.size());
    const std::vector<float> X0 = X, Y0 = Y, points0 = points;

    std::vector<float> y2[2], yp[2], sweep[2];
    for (int r = 0; r < 2; ++r) {
        y2[r].resize(n);
        fuzz::poison(y2[r], r);
        yp[r].resize(1);
        fuzz::poison(yp[r], r);
        sweep[r].resize(points.size());
        fuzz::poison(sweep[r], r);
        fuzz::scribble_stack(r);
        fuzz::call_checked(kTarget, [&] {
            quorlane_core::SPLIN0(X.data(), Y.data(), N, y2[r].data());
            quorlane_core::SPLINT(X.data(), Y.data(), y2[r].data(), N, XP, yp[r][0]);
            quorlane_core::spline_sweep(X.data(), Y.data(), y2[r].data(), N, points.data(), M,
                                        sweep[r].data());
        });
    }
    if (fuzz::first_difference(X, X0) >= 0 || fuzz::first_difference(Y, Y0) >= 0 ||
        fuzz::first_difference(points, points0) >= 0)
        fuzz::fail(kTarget, "SPLIN0, SPLINT or spline_sweep modified an input");
    if (N >= 2 && N <= 51) {
        long at;
        if ((at = fuzz::first_difference(y2[0], y2[1])) >= 0)
            fuzz::fail(kTarget, "SPLIN0: Y2 not fully written or not deterministic", at);
        if (fuzz::first_difference(yp[0], yp[1]) >= 0)
            fuzz::fail(kTarget, "SPLINT: YP not written or not deterministic");
    }
    if (M < 1) {  // nothing to do
        std::vector<float> untouched(points.size());
        fuzz::poison(untouched, 0);
        if (fuzz::first_difference(sweep[0], untouched) >= 0)
            fuzz::fail(kTarget, "spline_sweep wrote although M < 1");
        return;
    }
    // Equal bits, or both NaN: which NaN an operation passes on when both of
    // its operands are NaNs depends on the order the compiler gives them.
    for (std::size_t j = 0; j < points.size(); ++j) {
        float one;
        quorlane_core::SPLINT(X.data(), Y.data(), y2[0].data(), N, points[j], one);
        const float got = sweep[0][j];
        if (BitsOf(got) != BitsOf(one) && !(fuzz::is_nan(got) && fuzz::is_nan(one)))
            fuzz::fail(kTarget, "spline_sweep differs from SPLINT", static_cast<long>(j));
    }

    // The second spline: the ordinates in reverse order.
    if (!quorlane_core::increasing_table(X.data(), N))
        return;
    const std::vector<float> Yr(Y.rbegin(), Y.rend());
    std::vector<float> y2r(n), sweep_r(points.size()), pair[2];
    quorlane_core::SPLIN0(X.data(), Yr.data(), N, y2r.data());
    quorlane_core::spline_sweep(X.data(), Yr.data(), y2r.data(), N, points.data(), M, sweep_r.data());
    for (auto& v : pair) {
        v.resize(points.size());
        fuzz::poison(v, 0);
    }
    fuzz::call_checked(kTarget, [&] {
        quorlane_core::spline_sweep_pair(X.data(), Y.data(), y2[0].data(), Yr.data(), y2r.data(), N,
                                         points.data(), M, pair[0].data(), pair[1].data());
    });
    const auto same = [](float a, float b) {
        return BitsOf(a) == BitsOf(b) || (fuzz::is_nan(a) && fuzz::is_nan(b));
    };
    for (std::size_t j = 0; j < points.size(); ++j)
        if (!same(pair[0][j], sweep[0][j]) || !same(pair[1][j], sweep_r[j]))
            fuzz::fail(kTarget, "spline_sweep_pair differs from spline_sweep", static_cast<long>(j));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    if (in.byte() < 0xe0)
        fuzz_export(in);
    else
        fuzz_spline(in);
    return 0;
}

// Fuzz target for dllsefmira: any IVEC, any N (arrays sized from N up to a
// bound past the order where work storage moves to the heap), any MACHEP, any
// bits in the matrix, upper triangles included. With flag 4 the same matrix
// goes instead to the solver routines themselves, HTRIDI, TQL2 and HTRIBK,
// with work arrays of exactly N elements, a leading dimension above N and
// any number of columns for HTRIBK, so that a read past E(N) (the QL search
// for a negligible element when NaNs are present) shows; their results must
// be the bits of the export, which takes other paths for small and large N.
//
// Input: IVEC selector, N selector, MACHEP (8 bytes), flags, then the lower
// triangles of AR and AI column by column, then the upper triangles.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "eigen.h"
#include "fuzz_support.h"
#include "tripletsim/exports.h"

namespace {

constexpr const char* kTarget = "dllsefmira";
constexpr std::int32_t kMaxOrder = 72;  // beyond the stack-only orders

std::int32_t decode_ivec(fuzz::Input& in) {
    const std::uint8_t sel = in.byte();
    if (sel < 0xc0)
        return 1;
    if (sel < 0xf0)
        return sel & 3;
    return in.int32();
}

std::int32_t decode_order(fuzz::Input& in) {
    const std::uint8_t sel = in.byte();
    if (sel < 0xc0)
        return sel % 13;
    if (sel < 0xf0)
        return sel % (kMaxOrder + 1);
    const std::int32_t n = in.int32();
    if (n < 1)
        return n;  // any value below 1, INT32_MIN included
    return 1 + (n - 1) % kMaxOrder;
}

struct Result {
    std::vector<double> ar, ai, eigval, vecre, vecim;
};

// HTRIDI, TQL2 and HTRIBK on the N x N matrix (ar, ai) stored with leading
// dimension NM = N + extra, rows N + 1..NM holding values nobody may touch.
void fuzz_solver_routines(std::int32_t N, double MACHEP, std::uint8_t flags,
                          const std::vector<double>& ar, const std::vector<double>& ai) {
    const std::size_t n = static_cast<std::size_t>(N);
    const std::int32_t NM = N + ((flags >> 4) & 3);
    const std::size_t nm = static_cast<std::size_t>(NM);
    const std::int32_t columns[] = {N, N / 2, 0, -1};
    const std::int32_t M = columns[flags >> 6];
    const std::size_t m = M > 0 ? static_cast<std::size_t>(M) : 0;

    std::vector<double> AR(nm * n), AI(nm * n), Z(nm * n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < nm; ++i) {
            const bool inside = i < n;
            AR[j * nm + i] = inside ? ar[j * n + i] : fuzz::poison_double(0);
            AI[j * nm + i] = inside ? ai[j * n + i] : fuzz::poison_double(1);
            Z[j * nm + i] = inside ? (i == j ? 1.0 : 0.0) : fuzz::poison_double(0);
        }

    struct Out {
        std::vector<double> AR, AI, D, E, E2, TAU, Z, Z_before_back, ZI;
        std::int32_t IERR;
    };
    auto run = [&](int r) {
        Out o{AR, AI, std::vector<double>(n), std::vector<double>(n), std::vector<double>(n),
              std::vector<double>(2 * n), Z, {}, std::vector<double>(nm * m), -12345};
        for (auto* v : {&o.D, &o.E, &o.E2, &o.TAU, &o.ZI})
            fuzz::poison(*v, r);
        fuzz::scribble_stack(r);
        fuzz::call_checked(kTarget, [&] {
            eigen::HTRIDI(NM, N, o.AR.data(), o.AI.data(), o.D.data(), o.E.data(), o.E2.data(),
                          o.TAU.data());
            eigen::TQL2(MACHEP, NM, N, o.D.data(), o.E.data(), o.Z.data(), o.IERR);
        });
        o.Z_before_back = o.Z;
        fuzz::call_checked(kTarget, [&] {
            eigen::HTRIBK(NM, N, o.AR.data(), o.AI.data(), o.TAU.data(), M, o.Z.data(),
                          o.ZI.data());
        });
        return o;
    };
    const Out first = run(0);
    const Out second = run(1);

    long at;
    const char* what[] = {"HTRIDI: D", "HTRIDI: E2", "HTRIDI: TAU", "TQL2: E",
                          "HTRIBK: ZR", "HTRIDI: AR", "HTRIDI: AI"};
    const std::vector<double> Out::*arrays[] = {&Out::D, &Out::E2, &Out::TAU, &Out::E,
                                                &Out::Z, &Out::AR, &Out::AI};
    for (int k = 0; k < 7; ++k)
        if ((at = fuzz::first_difference(first.*arrays[k], second.*arrays[k])) >= 0)
            fuzz::fail(kTarget, what[k], at);  // not fully written, or not deterministic
    for (std::size_t j = 0; j < m; ++j)  // rows 1..N of ZI: written by HTRIBK
        if ((at = fuzz::first_difference(&first.ZI[j * nm], &second.ZI[j * nm], n)) >= 0)
            fuzz::fail(kTarget, "HTRIBK: ZI", static_cast<long>(j * nm) + at);
    if (first.IERR < 0 || first.IERR > N || first.IERR != second.IERR)
        fuzz::fail(kTarget, "TQL2: IERR outside 0..N");

    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < nm; ++i) {
            const std::size_t k = j * nm + i;
            const bool untouched = i >= n || i < j;  // rows past N, strict upper triangle
            if (untouched && (BitsOf(first.AR[k]) != BitsOf(AR[k]) ||
                              BitsOf(first.AI[k]) != BitsOf(AI[k])))
                fuzz::fail(kTarget, "HTRIDI: AR or AI changed outside the lower triangle",
                           static_cast<long>(k));
            if (i >= n && BitsOf(first.Z[k]) != BitsOf(Z[k]))
                fuzz::fail(kTarget, "TQL2 or HTRIBK: Z changed in a row past N",
                           static_cast<long>(k));
            // HTRIBK changes columns 1..M of ZR only.
            if (j >= m && BitsOf(first.Z[k]) != BitsOf(first.Z_before_back[k]))
                fuzz::fail(kTarget, "HTRIBK: ZR changed in a column past M", static_cast<long>(k));
        }
    for (std::size_t k = 0; k < nm * m; ++k)
        if (k % nm >= n && BitsOf(first.ZI[k]) != BitsOf(fuzz::poison_double(0)))
            fuzz::fail(kTarget, "HTRIBK: ZI changed in a row past N", static_cast<long>(k));

    // The export, with the leading dimension N and its own paths for small and
    // large orders, gives the same bits; and each of the M columns is what it
    // is when all N are transformed. NaNs compare as NaN: which NaN an
    // operation passes on depends on the order of its operands in the code.
    std::vector<double> ar_n = ar, ai_n = ai, eigval(n), vecre(n * n), vecim(n * n);
    dllsefmira(1, N, MACHEP, ar_n.data(), ai_n.data(), eigval.data(), vecre.data(), vecim.data());
    auto same = [](double a, double b) {
        return BitsOf(a) == BitsOf(b) || (fuzz::is_nan(a) && fuzz::is_nan(b));
    };
    for (std::size_t i = 0; i < n; ++i)
        if (!same(first.D[i], eigval[i]))
            fuzz::fail(kTarget, "HTRIDI and TQL2 with NM > N differ from dllsefmira: D",
                       static_cast<long>(i));
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t i = 0; i < n; ++i) {
            if (!same(first.Z[j * nm + i], vecre[j * n + i]))
                fuzz::fail(kTarget, "HTRIBK with NM > N or M < N differs from dllsefmira: ZR",
                           static_cast<long>(j * n + i));
            if (!same(first.ZI[j * nm + i], vecim[j * n + i]))
                fuzz::fail(kTarget, "HTRIBK with NM > N or M < N differs from dllsefmira: ZI",
                           static_cast<long>(j * n + i));
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::int32_t IVEC = decode_ivec(in);
    const std::int32_t N = decode_order(in);
    const double MACHEP = in.real();
    const std::uint8_t flags = in.byte();

    if (N < 1) {
        // Returns at once and touches no argument: null pointers, or one
        // poisoned element each, must come through untouched.
        if (flags & 1) {
            fuzz::call_checked(kTarget, [&] {
                dllsefmira(IVEC, N, MACHEP, nullptr, nullptr, nullptr, nullptr, nullptr);
            });
            return 0;
        }
        std::vector<double> a(1), b(1), c(1), d(1), e(1);
        for (auto* v : {&a, &b, &c, &d, &e})
            fuzz::poison(*v, 0);
        const std::vector<double> before = a;
        fuzz::call_checked(kTarget, [&] {
            dllsefmira(IVEC, N, MACHEP, a.data(), b.data(), c.data(), d.data(), e.data());
        });
        for (auto* v : {&a, &b, &c, &d, &e})
            if (fuzz::first_difference(*v, before) >= 0)
                fuzz::fail(kTarget, "an argument was touched although N < 1");
        return 0;
    }

    const std::size_t n = static_cast<std::size_t>(N);
    const bool zero_ai_diagonal = (flags & 2) == 0;  // as for a Hermitian matrix
    std::vector<double> ar(n * n), ai(n * n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j; i < n; ++i) {
            ar[j * n + i] = in.real();
            ai[j * n + i] = (i == j && zero_ai_diagonal) ? 0.0 : in.real();
        }
    for (std::size_t j = 0; j < n; ++j)  // strict upper triangles: never read or written
        for (std::size_t i = 0; i < j; ++i) {
            ar[j * n + i] = in.real();
            ai[j * n + i] = in.real();
        }

    if (flags & 4) {
        fuzz_solver_routines(N, MACHEP, flags, ar, ai);
        return 0;
    }

    auto run = [&](int r) {
        Result out{ar, ai, std::vector<double>(n), std::vector<double>(n * n),
                   std::vector<double>(n * n)};
        fuzz::poison(out.eigval, r);
        fuzz::poison(out.vecre, r);
        fuzz::poison(out.vecim, r);
        fuzz::scribble_stack(r);
        fuzz::call_checked(kTarget, [&] {
            dllsefmira(IVEC, N, MACHEP, out.ar.data(), out.ai.data(), out.eigval.data(),
                       out.vecre.data(), out.vecim.data());
        });
        return out;
    };
    const Result first = run(0);
    const Result second = run(1);

    // Every element of EIGVAL, VECRE and VECIM is written, and nothing depends
    // on what the outputs or the stack held before.
    long at;
    if ((at = fuzz::first_difference(first.eigval, second.eigval)) >= 0)
        fuzz::fail(kTarget, "EIGVAL not fully written or not deterministic", at);
    if ((at = fuzz::first_difference(first.vecre, second.vecre)) >= 0)
        fuzz::fail(kTarget, "VECRE not fully written or not deterministic", at);
    if ((at = fuzz::first_difference(first.vecim, second.vecim)) >= 0)
        fuzz::fail(kTarget, "VECIM not fully written or not deterministic", at);
    if ((at = fuzz::first_difference(first.ar, second.ar)) >= 0)
        fuzz::fail(kTarget, "AR result not deterministic", at);
    if ((at = fuzz::first_difference(first.ai, second.ai)) >= 0)
        fuzz::fail(kTarget, "AI result not deterministic", at);

    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = 0; i < j; ++i) {
            const std::size_t k = j * n + i;
            if (BitsOf(first.ar[k]) != BitsOf(ar[k]) ||
                BitsOf(first.ai[k]) != BitsOf(ai[k]))
                fuzz::fail(kTarget, "strict upper triangle of AR or AI changed",
                           static_cast<long>(k));
        }
        const std::size_t d = j * n + j;
        if (BitsOf(first.ar[d]) != BitsOf(ar[d]))
            fuzz::fail(kTarget, "diagonal of AR not restored", static_cast<long>(d));
    }
    if (IVEC != 1)
        for (std::size_t k = 0; k < n * n; ++k)
            if (BitsOf(first.vecim[k]) != 0)
                fuzz::fail(kTarget, "VECIM not +0.0 with IVEC other than 1", static_cast<long>(k));
    // The last component of every eigenvector is real: the phase of row N is (1, 0).
    if (IVEC == 1)
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t k = j * n + n - 1;
            const double re = first.vecre[k];
            if (re - re == 0.0 && first.vecim[k] != 0.0)
                fuzz::fail(kTarget, "VECIM(N, j) not zero beside a finite VECRE(N, j)",
                           static_cast<long>(k));
        }
    return 0;
}

// Fuzz target for dllsefmira: any IVEC, any N (arrays sized from N up to a
// bound past the order where work storage moves to the heap), any MACHEP, any
// bits in the matrix, upper triangles included.
//
// Input: IVEC selector, N selector, MACHEP (8 bytes), flags, then the lower
// triangles of AR and AI column by column, then the upper triangles.
#include <cstddef>
#include <cstdint>
#include <vector>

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
            if (fuzz::bits(first.ar[k]) != fuzz::bits(ar[k]) ||
                fuzz::bits(first.ai[k]) != fuzz::bits(ai[k]))
                fuzz::fail(kTarget, "strict upper triangle of AR or AI changed",
                           static_cast<long>(k));
        }
        const std::size_t d = j * n + j;
        if (fuzz::bits(first.ar[d]) != fuzz::bits(ar[d]))
            fuzz::fail(kTarget, "diagonal of AR not restored", static_cast<long>(d));
    }
    if (IVEC != 1)
        for (std::size_t k = 0; k < n * n; ++k)
            if (fuzz::bits(first.vecim[k]) != 0)
                fuzz::fail(kTarget, "VECIM not +0.0 with IVEC other than 1", static_cast<long>(k));
    return 0;
}

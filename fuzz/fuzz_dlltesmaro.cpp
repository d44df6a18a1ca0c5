// Fuzz target for dlltesmaro: any N and M (zero, negative, the ends of the
// supported range 1..2^24 and past them), any bits in A.
//
// Input: N selector, M selector, then the values of A.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "tripletsim/exports.h"

namespace {

constexpr const char* kTarget = "dlltesmaro";
constexpr std::int32_t kMaxCount = 1 << 24;  // largest supported N and M
constexpr std::int32_t kHeapMax = 1 << 16;   // larger arrays live in guarded pages

bool supported(std::int32_t count) { return count >= 1 && count <= kMaxCount; }

// Edges of the range. The large supported counts cost a pass over up to 2^24
// doubles, so they come up rarely.
constexpr std::int32_t kEdges[] = {0, -1, INT32_MIN, INT32_MAX, kMaxCount + 1, kMaxCount + 2, 1, 2};
constexpr std::int32_t kLarge[] = {kMaxCount,         kMaxCount - 1, kMaxCount - 2, kMaxCount - 3,
                                   (1 << 23) + 1,     12345679,      kHeapMax + 1,  3 << 22};

std::int32_t decode_count(fuzz::Input& in) {
    const std::uint8_t sel = in.byte();
    if (sel < 0x80)
        return sel % 17;
    if (sel < 0xc0)
        return 1 + in.raw<std::uint16_t>() % 4096;
    if (sel < 0xe0)
        return kEdges[sel % 8];
    if (sel == 0xe0) {
        const std::uint8_t which = in.byte();
        return which < 8 ? kLarge[which] : 1 + which;
    }
    // Any int32; the large supported ones folded down, as above.
    const std::int32_t count = in.int32();
    return supported(count) ? 1 + (count - 1) % 4096 : count;
}

// count doubles that end flush against an inaccessible page, with another
// inaccessible page before them; untouched pages read as zero and cost nothing.
class GuardedPages {
public:
    explicit GuardedPages(std::size_t count) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = count * sizeof(double);
        data_pages_ = (bytes + page_ - 1) / page_ * page_;
        length_ = data_pages_ + 2 * page_;
        void* m = mmap(nullptr, length_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
        if (m == MAP_FAILED)
            fuzz::fail(kTarget, "harness: mmap failed");
        base_ = static_cast<unsigned char*>(m);
        mprotect(base_ + page_, data_pages_, PROT_READ | PROT_WRITE);
        data_ = reinterpret_cast<double*>(base_ + page_ + data_pages_ - bytes);
    }
    ~GuardedPages() { munmap(base_, length_); }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    double* data() const { return data_; }
    void read_only() { mprotect(base_ + page_, data_pages_, PROT_READ); }

private:
    std::size_t page_ = 0, data_pages_ = 0, length_ = 0;
    unsigned char* base_ = nullptr;
    double* data_ = nullptr;
};

// Extent the harness gives an array for a count: the count itself when it is
// supported, no element at all below 1, and a few above 2^24 (such a call must
// neither read nor write).
std::size_t extent(std::int32_t count) {
    if (count < 1)
        return 0;
    if (count > kMaxCount)
        return 16;
    return static_cast<std::size_t>(count);
}

// A(N) must land in B(M) as a plain copy, and with N = 1 every B(i) is A(1).
void check_copies(std::int32_t N, std::int32_t M, const double* A, const double* B) {
    if (BitsOf(B[M - 1]) != BitsOf(A[N - 1]))
        fuzz::fail(kTarget, "B(M) is not a copy of A(N)");
    if (N == 1)
        for (std::int32_t i = 0; i < M; ++i)
            if (BitsOf(B[i]) != BitsOf(A[0]))
                fuzz::fail(kTarget, "N = 1 but B(i) is not A(1)", i);
}

// Counts beyond the heap bound: guarded pages, one run, poison checked.
void run_large(std::int32_t N, std::int32_t M, fuzz::Input& in) {
    const std::size_t n = extent(N), m = extent(M);
    GuardedPages a(n), b(m);
    double* A = a.data();
    const double p = fuzz::poison_double(0);
    auto value = [&] {  // any bits, except a NaN that would turn into the poison
        const double x = in.real();
        return (BitsOf(x) | 0x0008000000000000ULL) == BitsOf(p) ? 0.5 : x;
    };
    // The ends and a few points in between; the rest stays zero.
    for (std::size_t k : {std::size_t{0}, std::size_t{1}, n / 2, n - 2, n - 1})
        if (k < n)
            A[k] = value();
    for (int j = 0; j < 8 && n > 0; ++j)
        A[static_cast<std::size_t>(in.raw<std::uint32_t>()) % n] = value();
    a.read_only();  // a write into A faults
    double* B = b.data();
    for (std::size_t k = 0; k < m; ++k)
        B[k] = p;

    fuzz::call_checked(kTarget, [&] { dlltesmaro(N, M, A, B); });

    if (!supported(N) || !supported(M)) {
        for (std::size_t k = 0; k < m; ++k)
            if (BitsOf(B[k]) != BitsOf(p))
                fuzz::fail(kTarget, "B written although N or M is unsupported", static_cast<long>(k));
        return;
    }
    // The values above carry no poison bits, so any left means "not written".
    for (std::size_t k = 0; k < m; ++k)
        if (BitsOf(B[k]) == BitsOf(p))
            fuzz::fail(kTarget, "B not fully written", static_cast<long>(k));
    check_copies(N, M, A, B);
}

}  // namespace

// Writing up to 2^24 outputs takes a good part of a second, too slow for
// every mutation of such an input: the large output counts are checked once
// per run here, against large and small N, and fuzzed M stays below 2^16.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    constexpr std::int32_t pairs[][2] = {
        {kMaxCount, kMaxCount},     {kMaxCount, kMaxCount - 1}, {kMaxCount - 1, kMaxCount},
        {kMaxCount - 3, kMaxCount - 2}, {12345679, kMaxCount - 1}, {3, kMaxCount},
        {2, kMaxCount - 1},         {1, kMaxCount},             {kHeapMax + 1, (3 << 22) + 1}};
    const std::uint8_t bytes[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x3f,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40};
    for (const auto& p : pairs) {
        fuzz::Input in(bytes, sizeof bytes);
        run_large(p[0], p[1], in);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::int32_t N = decode_count(in);
    std::int32_t M = decode_count(in);
    if (M > kHeapMax && supported(M))
        M = 1 + (M - 1) % kHeapMax;
    const std::size_t n = extent(N), m = extent(M);
    if (n > kHeapMax || m > kHeapMax) {
        run_large(N, M, in);
        return 0;
    }

    std::vector<double> A(n);
    for (auto& x : A)
        x = in.real();
    const std::vector<double> A_before = A;

    auto run = [&](int r) {
        std::vector<double> B(m);
        fuzz::poison(B, r);
        fuzz::scribble_stack(r);
        fuzz::call_checked(kTarget, [&] { dlltesmaro(N, M, A.data(), B.data()); });
        return B;
    };
    const std::vector<double> first = run(0);
    const std::vector<double> second = run(1);

    if (fuzz::first_difference(A, A_before) >= 0)
        fuzz::fail(kTarget, "A was modified");
    if (!supported(N) || !supported(M)) {
        std::vector<double> untouched(m);
        fuzz::poison(untouched, 0);
        if (fuzz::first_difference(first, untouched) >= 0)
            fuzz::fail(kTarget, "B written although N or M is unsupported");
        return 0;
    }
    long at;
    if ((at = fuzz::first_difference(first, second)) >= 0)
        fuzz::fail(kTarget, "B not fully written or not deterministic", at);
    check_copies(N, M, A.data(), first.data());
    return 0;
}

// dlltesmaro: linear resampling of N points onto M points.
#include <tripletsim/exports.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "support/bits.h"
#include "support/guarded.h"
#include "support/tolerance.h"

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

static_assert(std::is_same_v<decltype(&dlltesmaro), dlltesmaro_fn>);

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kMaxCount = 1 << 24;

using Guarded = ::Guarded<double>;

struct Resample {
    const char* name;
    std::vector<double> a, b;
};
// Test names show the case's name, not its bytes.
inline void PrintTo(const Resample& c, std::ostream* os) { *os << c.name; }

const Resample kResample[] = {
    {"Upsample", {1, 4, 9, 16}, {1, 2.5, 4, 6.5, 9, 12.5, 16}},
    // Picks points at the new positions, never averages the ones between.
    {"Downsample", {1, 4, 9, 16, 25, 36, 49}, {1, 9, 25, 49}},
    {"Quarters", {0, 1}, {0, 0.25, 0.5, 0.75, 1}},
    // The step 2/3 is rounded to float (slightly above 2/3): B(3) is not 1.
    {"SinglePrecisionStep", {0, 0, 3}, {0, 0, 1 + 0x1p-23, 3}},
    // Weight 0 on an infinite neighbour still gives NaN; the last point is copied.
    {"InfinityPropagates", {1, 2, kInf}, {1, kNaN, kInf}},
    {"SameCountIsCopy", {0x1p-1074, -3.5, 1e308, -1e-300, 7}, {0x1p-1074, -3.5, 1e308, -1e-300, 7}},
    // Interpolated points are sums: -0.0 (1 - 0) + 1 (0) is +0.0; the copied last point keeps -0.0.
    {"SignOfZero", {-0.0, 1, -0.0}, {0.0, 1, -0.0}},
    // M = 1: no step is formed, B(1) is A(N).
    {"OnePointFromMany", {5, 6, -0.0}, {-0.0}},
    {"OnePointFromOne", {-2.5}, {-2.5}},
    // A single input point fills every output point.
    {"OneInputPoint", {-0.0}, {-0.0, -0.0, -0.0, -0.0}},
    {"OneInputPointNaN", {kNaN}, {kNaN, kNaN, kNaN}},
};

class TesmaroTable : public ::testing::TestWithParam<Resample> {};

TEST_P(TesmaroTable, MatchesExpectedBits) {
    const Resample& c = GetParam();
    Guarded a(c.a.size()), b(c.b.size());
    std::memcpy(a.data(), c.a.data(), c.a.size() * sizeof(double));
    dlltesmaro(int32_t(a.size()), int32_t(b.size()), a.data(), b.data());
    for (std::size_t i = 0; i < b.size(); ++i)
        EXPECT_TRUE(SameBits(b.data()[i], c.b[i])) << "B(" << i + 1 << ")";
    EXPECT_TRUE(b.GuardsIntact());
    EXPECT_EQ(std::memcmp(a.data(), c.a.data(), c.a.size() * sizeof(double)), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TesmaroTable, ::testing::ValuesIn(kResample),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Every output element is written, nothing outside B, and no element outside
// A(1..N) is read: a read of a poisoned neighbour would put a NaN into B.
TEST(Tesmaro, StaysInsideBothArraysForAllSmallCounts) {
    for (int32_t N = 1; N <= 130; ++N) {
        Guarded a{std::size_t(N)};
        for (int32_t k = 0; k < N; ++k)
            a.data()[k] = 0.5 * k - 3.0;
        const std::vector<double> a_before(a.buffer());
        for (int32_t M = 1; M <= 130; ++M) {
            Guarded b{std::size_t(M)};
            dlltesmaro(N, M, a.data(), b.data());
            ASSERT_TRUE(b.GuardsIntact()) << "N " << N << " M " << M;
            for (int32_t i = 0; i < M; ++i)
                ASSERT_FALSE(std::isnan(b.data()[i])) << "N " << N << " M " << M << " B(" << i + 1 << ")";
            if (M >= 2) {
                ASSERT_TRUE(SameBits(b.data()[0], a.data()[0])) << "N " << N << " M " << M;
            }
            ASSERT_TRUE(SameBits(b.data()[M - 1], a.data()[N - 1])) << "N " << N << " M " << M;
            ASSERT_EQ(std::memcmp(a.buffer().data(), a_before.data(), a_before.size() * sizeof(double)), 0);
        }
    }
}

// A linear ramp is reproduced at the new positions to within rounding of the
// float step: catches a wrong neighbour or a weight on the wrong side.
TEST(Tesmaro, RampIsInterpolatedAtTheNewPositions) {
    const int32_t sizes[][2] = {{11, 101}, {101, 11}, {1000, 999}, {999, 1000}, {2, 257}};
    for (const auto& nm : sizes) {
        const int32_t N = nm[0], M = nm[1];
        std::vector<double> a(static_cast<std::size_t>(N)), b(static_cast<std::size_t>(M));
        for (int32_t k = 0; k < N; ++k)
            a[std::size_t(k)] = k;
        dlltesmaro(N, M, a.data(), b.data());
        const double step = double(N - 1) / double(M - 1);
        for (int32_t i = 0; i < M; ++i)
            EXPECT_NEAR(b[std::size_t(i)], i * step, tol::flt1 * N) << "N " << N << " M " << M << " B(" << i + 1 << ")";
    }
}

// Counts outside 1..2^24 touch neither array (null arrays would fault).
TEST(Tesmaro, UnsupportedCountsWriteNothing) {
    const int32_t bad[] = {0, -1, std::numeric_limits<int32_t>::min(), kMaxCount + 1,
                           std::numeric_limits<int32_t>::max()};
    for (const int32_t count : bad) {
        dlltesmaro(count, 4, nullptr, nullptr);
        dlltesmaro(4, count, nullptr, nullptr);
        dlltesmaro(count, count, nullptr, nullptr);
        Guarded a(4), b(4);
        for (std::size_t k = 0; k < 4; ++k)
            a.data()[k] = double(k);
        const std::vector<double> b_before(b.buffer());
        dlltesmaro(count, 4, a.data(), b.data());
        dlltesmaro(4, count, a.data(), b.data());
        EXPECT_EQ(std::memcmp(b.buffer().data(), b_before.data(), b_before.size() * sizeof(double)), 0)
            << "count " << count;
    }
}

#if defined(__unix__)
// n doubles ending exactly at an inaccessible page, so that any access past
// the last element faults; a second inaccessible page sits before the first.
class PageGuarded {
  public:
    explicit PageGuarded(std::size_t n) {
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = (n * sizeof(double) + page - 1) / page * page;
        size_ = bytes + 2 * page;
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        base_ = static_cast<char*>(p);
        mprotect(base_, page, PROT_NONE);
        mprotect(base_ + page + bytes, page, PROT_NONE);
        data_ = reinterpret_cast<double*>(base_ + page + bytes) - n;
    }
    ~PageGuarded() {
        if (base_)
            munmap(base_, size_);
    }
    PageGuarded(const PageGuarded&) = delete;
    PageGuarded& operator=(const PageGuarded&) = delete;
    double* data() const { return data_; }

  private:
    char* base_ = nullptr;
    std::size_t size_ = 0;
    double* data_ = nullptr;
};

// At the largest counts the float step is coarsest relative to the spacing of
// the last interpolated point from A(N); it still never reaches past A(N).
TEST(Tesmaro, LargestCountsStayInsideA) {
    const int32_t cases[][2] = {{kMaxCount, 2}, {kMaxCount, 3}, {kMaxCount, kMaxCount - 1}, {kMaxCount - 1, kMaxCount}};
    for (const auto& nm : cases) {
        const int32_t N = nm[0], M = nm[1];
        PageGuarded a{std::size_t(N)}, b{std::size_t(M)};
        ASSERT_NE(a.data(), nullptr);
        ASSERT_NE(b.data(), nullptr);
        a.data()[0] = 1.0;
        a.data()[N - 1] = 2.0;  // the rest are the mapping's zeros
        dlltesmaro(N, M, a.data(), b.data());
        EXPECT_EQ(b.data()[0], 1.0);
        EXPECT_EQ(b.data()[M - 1], 2.0);
    }
}
#endif

}  // namespace

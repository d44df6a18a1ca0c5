// Shared pieces of the fuzz targets: turning the fuzzer's bytes into
// arguments, poisoned output buffers, and the checks that must hold for any
// input (floating-point control state, determinism, untouched inputs).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bit_patterns.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#else
#include <cfenv>
#endif

namespace fuzz {

// A fault: say what broke, then abort so that libFuzzer keeps the input.
// Standard output, because the quorlane target runs with standard error closed.
[[noreturn]] inline void fail(const char* target, const char* what, long index = -1) {
    if (index >= 0)
        std::printf("\n%s: %s (element %ld)\n", target, what, index);
    else
        std::printf("\n%s: %s\n", target, what);
    std::fflush(stdout);
    std::abort();
}

// The fuzzer's bytes as a stream of argument values. Once the bytes run out,
// a generator seeded from all of them supplies moderate values, so that short
// inputs still fill large arrays and stay reproducible.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {
        std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a of the whole input
        for (std::size_t i = 0; i < size; ++i)
            h = (h ^ data[i]) * 0x100000001b3ULL;
        state_ = h | 1;
    }

    bool exhausted() const { return p_ == end_; }

    std::uint8_t byte() { return p_ < end_ ? *p_++ : static_cast<std::uint8_t>(next() >> 56); }

    // Any bit pattern while the bytes last (little-endian).
    template <class T> T raw() {
        unsigned char b[sizeof(T)];
        for (auto& c : b)
            c = byte();
        T v;
        std::memcpy(&v, b, sizeof v);
        return v;
    }

    std::int32_t int32() { return raw<std::int32_t>(); }

    // Any double: its bits from the input, or, past the end, one in [-1, 1).
    double real() {
        if (static_cast<std::size_t>(end_ - p_) >= sizeof(double))
            return raw<double>();
        p_ = end_;
        return static_cast<double>(next() >> 11) * 0x1p-52 - 1.0;
    }

    float real_f() {
        if (static_cast<std::size_t>(end_ - p_) >= sizeof(float))
            return raw<float>();
        p_ = end_;
        return static_cast<float>(next() >> 40) * 0x1p-23f - 1.0f;
    }

    // A count or index: mostly 0..small, sometimes any int32 at all.
    std::int32_t count(std::int32_t small) {
        const std::uint8_t sel = byte();
        if (sel < 0xf0)
            return sel % (small + 1);
        return int32();
    }

private:
    std::uint64_t next() {  // xorshift64*
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545f4914f6cdd1dULL;
    }

    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::uint64_t state_;
};

// Output poison: two different NaN patterns for the two runs of a call, so an
// element that the call does not write differs between the runs.
inline double poison_double(int run) {
    const std::uint64_t u = run == 0 ? 0x7ff8dead0000beefULL : 0xfff4b0b0cafe0001ULL;
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

inline float poison_float(int run) {
    const std::uint32_t u = run == 0 ? 0x7fc0beefU : 0xff80cafeU;
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

template <class T> void poison(std::vector<T>& v, int run) {
    for (auto& x : v) {
        if constexpr (sizeof(T) == sizeof(double))
            x = poison_double(run);
        else
            x = poison_float(run);
    }
}

// Index of the first element whose bits differ, or -1.
template <class T> long first_difference(const T* a, const T* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (std::memcmp(a + i, b + i, sizeof(T)) != 0)
            return static_cast<long>(i);
    return -1;
}

template <class T> long first_difference(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size())
        return 0;
    return first_difference(a.data(), b.data(), a.size());
}

// Fills the stack below the caller with values that differ from place to
// place and between the two runs, so that a library reading automatic storage
// before writing it gives different results in the two runs.
__attribute__((noinline)) inline void scribble_stack(int run) {
    std::uint64_t area[6 * 1024];
    std::uint64_t x = run == 0 ? 0x9e3779b97f4a7c15ULL : 0xc2b2ae3d27d4eb4fULL;
    for (auto& word : area) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        word = x;
    }
    __asm__ volatile("" : : "r"(area) : "memory");  // keep the stores
}

// The floating-point control state a host may have set: rounding mode, flush
// and denormal modes and exception masks (MXCSR and the x87 control word).
struct FpControl {
    std::uint32_t mxcsr = 0;
    std::uint16_t x87 = 0;
    bool operator==(const FpControl&) const = default;
};

constexpr std::uint32_t kMxcsrFlags = 0x3f;  // sticky exception flags

inline FpControl fp_control() {
    FpControl c;
#if defined(__x86_64__) || defined(__i386__)
    c.mxcsr = _mm_getcsr() & ~kMxcsrFlags;
    __asm__ volatile("fnstcw %0" : "=m"(c.x87));
#else
    c.mxcsr = static_cast<std::uint32_t>(std::fegetround());
#endif
    return c;
}

// Runs one library call and checks that it leaves the host's floating-point
// control state as it was, and that it does not clear exception flags the host
// had raised (every flag is set before the call; arithmetic can only add).
template <class Call> void call_checked(const char* target, Call&& call) {
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(_mm_getcsr() | kMxcsrFlags);
#endif
    const FpControl before = fp_control();
    call();
    const FpControl after = fp_control();
    if (!(before == after))
        fail(target, "floating-point control state changed by the call");
#if defined(__x86_64__) || defined(__i386__)
    if ((_mm_getcsr() & kMxcsrFlags) != kMxcsrFlags)
        fail(target, "floating-point exception flags cleared by the call");
    _mm_setcsr(_mm_getcsr() & ~kMxcsrFlags);
#endif
}

inline bool is_nan(double x) { return x != x; }
inline bool is_nan(float x) { return x != x; }

// Equal values (so -0.0 matches +0.0), or both NaN whatever their payloads.
template <class T> bool same_value(T a, T b) { return a == b || (is_nan(a) && is_nan(b)); }

}  // namespace fuzz

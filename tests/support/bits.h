// Bit-for-bit comparison of floating-point results.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

inline std::string HexFloat(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", x);
    return buf;
}

inline std::uint64_t BitsOf(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline std::uint32_t BitsOf(float x) {
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Equal bit patterns (so -0.0 differs from +0.0), or both NaN.
template <class T>
::testing::AssertionResult SameBits(T got, T want) {
    if (BitsOf(got) == BitsOf(want) || (std::isnan(got) && std::isnan(want)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << HexFloat(static_cast<double>(got)) << ", want "
                                         << HexFloat(static_cast<double>(want));
}

// A NaN with a recognisable payload, for poisoning output buffers.
inline double PoisonDouble() {
    const std::uint64_t u = 0x7ff8dead0000beefULL;
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

inline float PoisonFloat() {
    const std::uint32_t u = 0x7fc0beefU;
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

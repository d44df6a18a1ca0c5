// Bit-for-bit comparison of floating-point results.
#pragma once
#include <gtest/gtest.h>

#include "bit_patterns.h"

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

// Equal bit patterns (so -0.0 differs from +0.0), or both NaN.
template <class T>
::testing::AssertionResult SameBits(T got, T want) {
    if (BitsOf(got) == BitsOf(want) || (std::isnan(got) && std::isnan(want)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << HexFloat(static_cast<double>(got)) << ", want "
                                         << HexFloat(static_cast<double>(want));
}

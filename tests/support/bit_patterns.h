// Bit patterns of floating-point values, and the poison that marks output
// elements not yet written. Free of any test framework, so that the unit
// tests, the Windows battery and the fuzz targets share it.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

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

template <class T>
T Poison() {
    static_assert(std::is_same_v<T, double> || std::is_same_v<T, float>);
    if constexpr (std::is_same_v<T, double>)
        return PoisonDouble();
    else
        return PoisonFloat();
}

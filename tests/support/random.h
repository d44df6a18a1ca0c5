// Random test inputs from a fixed seed, the same on every compiler and
// standard library: raw mt19937_64 output scaled by hand, since the standard
// fixes the engine's output but not the algorithm of uniform_real_distribution.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <random>

class Random {
  public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}

    // The engine's next raw 64 bits.
    std::uint64_t bits() { return engine_(); }

    // Uniform in [0, 1) with 53 random bits: exact multiples of 2^-53.
    double unit() { return static_cast<double>(engine_() >> 11) * 0x1p-53; }

    // Uniform in [lo, hi). For lo = -1, hi = 1 every value is exact.
    double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }

    // An integer in [lo, hi], lo <= hi (the modulo bias is far below what a test sees).
    int integer(int lo, int hi) {
        return lo + static_cast<int>(engine_() % static_cast<std::uint64_t>(hi - lo + 1));
    }

    // A unit vector whose three components are all non-zero: each draw is
    // pushed at least 0.05 away from zero before normalising, so every
    // component has magnitude above 0.05 / sqrt(3 * 1.05^2) > 0.027.
    std::array<double, 3> direction() {
        std::array<double, 3> n{};
        double norm = 0;
        for (double& x : n) {
            x = uniform(-1.0, 1.0);
            x += x < 0 ? -0.05 : 0.05;
            norm += x * x;
        }
        for (double& x : n)
            x /= std::sqrt(norm);
        return n;
    }

  private:
    std::mt19937_64 engine_;
};

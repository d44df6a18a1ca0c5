// Random Hermitian matrices from a fixed seed, the same on every compiler and
// standard library (support/random.h).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/random.h"

// A full Hermitian matrix of order N, column-major, leading dimension N:
// AR symmetric, AI antisymmetric with a zero diagonal.
struct Hermitian {
    std::int32_t N = 0;
    std::vector<double> AR, AI;

    std::size_t at(std::int32_t i, std::int32_t j) const {
        return static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(N) + static_cast<std::size_t>(i - 1);
    }
    double& ar(std::int32_t i, std::int32_t j) { return AR[at(i, j)]; }
    double& ai(std::int32_t i, std::int32_t j) { return AI[at(i, j)]; }
    double ar(std::int32_t i, std::int32_t j) const { return AR[at(i, j)]; }
    double ai(std::int32_t i, std::int32_t j) const { return AI[at(i, j)]; }
};

inline Hermitian ZeroHermitian(std::int32_t N) {
    Hermitian a;
    a.N = N;
    a.AR.assign(static_cast<std::size_t>(N) * static_cast<std::size_t>(N), 0.0);
    a.AI = a.AR;
    return a;
}

inline Hermitian RandomHermitian(std::int32_t N, std::uint64_t seed) {
    Random g(seed);
    Hermitian a = ZeroHermitian(N);
    for (std::int32_t j = 1; j <= N; ++j) {
        for (std::int32_t i = j; i <= N; ++i) {
            const double re = g.uniform(-1.0, 1.0);
            const double im = i == j ? 0.0 : g.uniform(-1.0, 1.0);
            a.ar(i, j) = re;
            a.ai(i, j) = im;
            if (i != j) {
                a.ar(j, i) = re;
                a.ai(j, i) = -im;
            }
        }
    }
    return a;
}

// Parameterised over the order N; each order gets its own fixed matrix.
class RandomHermitianTest : public ::testing::TestWithParam<std::int32_t> {
protected:
    void SetUp() override { A = RandomHermitian(GetParam(), 0x5eed0000u + static_cast<std::uint64_t>(GetParam())); }
    Hermitian A;
};

// Property checks for a computed eigen-decomposition of a Hermitian matrix:
// residual, orthonormality and order, with bounds scaled by N * eps * ||A||.
#pragma once
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "support/hermitian.h"

using Complex = std::complex<double>;

// Element (i, k) of the Hermitian matrix whose lower triangle a holds.
inline Complex LowerElement(const Hermitian& a, std::int32_t i, std::int32_t k) {
    if (i >= k)
        return {a.ar(i, k), a.ai(i, k)};
    return {a.ar(k, i), -a.ai(k, i)};
}

inline double FrobeniusNorm(const Hermitian& a) {
    double sum = 0.0;
    for (std::int32_t k = 1; k <= a.N; ++k)
        for (std::int32_t i = 1; i <= a.N; ++i)
            sum += std::norm(LowerElement(a, i, k));
    return std::sqrt(sum);
}

// Small multiple of N * eps allowed for the residual (times ||A||) and for
// the deviation of V^H V from the identity.
constexpr double kRoundingFactor = 4.0;

// Checks that EIGVAL is non-decreasing and that the columns of VECRE + i VECIM
// are orthonormal eigenvectors of the Hermitian matrix in the lower triangle of a.
inline void ExpectEigenpairs(const Hermitian& a, const std::vector<double>& EIGVAL,
                             const std::vector<double>& VECRE, const std::vector<double>& VECIM) {
    const std::int32_t N = a.N;
    const double norm = FrobeniusNorm(a);
    const double unit = kRoundingFactor * N * DBL_EPSILON;
    auto v = [&](std::int32_t i, std::int32_t j) {
        return Complex(VECRE[a.at(i, j)], VECIM[a.at(i, j)]);
    };
    for (std::int32_t j = 1; j < N; ++j)
        EXPECT_LE(EIGVAL[static_cast<std::size_t>(j - 1)], EIGVAL[static_cast<std::size_t>(j)])
            << "EIGVAL(" << j << ")";

    double worst_residual = 0.0;
    double worst_product = 0.0;
    for (std::int32_t j = 1; j <= N; ++j) {
        const double lambda = EIGVAL[static_cast<std::size_t>(j - 1)];
        double residual = 0.0;
        for (std::int32_t i = 1; i <= N; ++i) {
            Complex av = 0.0;
            for (std::int32_t k = 1; k <= N; ++k)
                av += LowerElement(a, i, k) * v(k, j);
            residual += std::norm(av - lambda * v(i, j));
        }
        worst_residual = std::fmax(worst_residual, std::sqrt(residual));
        for (std::int32_t jj = 1; jj <= N; ++jj) {
            Complex dot = 0.0;
            for (std::int32_t i = 1; i <= N; ++i)
                dot += std::conj(v(i, j)) * v(i, jj);
            worst_product = std::fmax(worst_product, std::abs(dot - (j == jj ? 1.0 : 0.0)));
        }
    }
    EXPECT_LE(worst_residual, unit * norm) << "||A v - lambda v|| at N = " << N;
    EXPECT_LE(worst_product, unit) << "|V^H V - I| at N = " << N;
}

// One ladder of tolerances for comparisons of numbers that are not bit for
// bit: named multiples of the double and float epsilons, each rung eight
// times the one below (after the first). Pick the lowest rung a correct
// result meets, and scale it by the size of the quantity compared.
#pragma once
#include <cfloat>

namespace tol {

// Double precision, multiples of DBL_EPSILON = 2^-52 (about 2.2e-16).
inline constexpr double dbl0 = 2.0 * DBL_EPSILON;        // 4.4e-16: one or two roundings
inline constexpr double dbl1 = 16.0 * DBL_EPSILON;       // 3.6e-15
inline constexpr double dbl2 = 256.0 * DBL_EPSILON;      // 5.7e-14
inline constexpr double dbl3 = 2048.0 * DBL_EPSILON;     // 4.5e-13
inline constexpr double dbl4 = 16384.0 * DBL_EPSILON;    // 3.6e-12
inline constexpr double dbl5 = 131072.0 * DBL_EPSILON;   // 2.9e-11
inline constexpr double dbl6 = 1048576.0 * DBL_EPSILON;  // 2.3e-10

// Single precision, multiples of FLT_EPSILON = 2^-23 (about 1.2e-7), as doubles
// so that a float result can be compared with a double reference.
inline constexpr double flt0 = 2.0 * double{FLT_EPSILON};        // 2.4e-7: one or two roundings
inline constexpr double flt1 = 16.0 * double{FLT_EPSILON};       // 1.9e-6
inline constexpr double flt2 = 256.0 * double{FLT_EPSILON};      // 3.1e-5
inline constexpr double flt3 = 2048.0 * double{FLT_EPSILON};     // 2.4e-4
inline constexpr double flt4 = 16384.0 * double{FLT_EPSILON};    // 2.0e-3
inline constexpr double flt5 = 131072.0 * double{FLT_EPSILON};   // 1.6e-2
inline constexpr double flt6 = 1048576.0 * double{FLT_EPSILON};  // 0.125

}  // namespace tol

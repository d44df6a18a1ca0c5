// Single-precision complex value, real part first: the eigenvector elements
// that Quorlane and Morquist round to float. Arithmetic on it is written out
// in real operations in each library, so every rounding stays visible.
#pragma once

namespace numeric {

struct Complex32 {
    float re;
    float im;
};

}  // namespace numeric

// The system's indexing over a caller's array: column-major, 1-based.
#pragma once
#include <cstddef>

template <class T> struct Vec1 {
    T* p;
    T& operator()(std::ptrdiff_t i) const { return p[i - 1]; }
};

template <class T> struct Mat1 {
    T* p;
    std::ptrdiff_t ld;  // leading dimension: rows as stored
    T& operator()(std::ptrdiff_t i, std::ptrdiff_t j) const { return p[(j - 1) * ld + (i - 1)]; }
};

// An output array inside a buffer poisoned throughout with a recognisable NaN
// (bit_patterns.h), with spare elements on both sides: after a call the
// guards must be intact and, where the contract says so, every element
// inside written. Free of any test framework.
#pragma once
#include <cstddef>
#include <vector>

#include "bit_patterns.h"

template <class T>
class Guarded {
  public:
    static constexpr std::size_t kGuard = 8;  // spare elements on each side

    explicit Guarded(std::size_t n) : buffer_(n + 2 * kGuard, Poison<T>()) {}
    // The array starts as a copy of `inside` (an in/out or input argument).
    explicit Guarded(const std::vector<T>& inside) : Guarded(inside.size()) {
        for (std::size_t i = 0; i < inside.size(); ++i)
            buffer_[kGuard + i] = inside[i];
    }

    T* data() { return buffer_.data() + kGuard; }
    const T* data() const { return buffer_.data() + kGuard; }
    std::size_t size() const { return buffer_.size() - 2 * kGuard; }
    T& operator[](std::size_t i) { return buffer_[kGuard + i]; }
    T at(std::size_t i) const { return buffer_[kGuard + i]; }
    // Guards and array together, for byte-for-byte comparisons.
    const std::vector<T>& buffer() const { return buffer_; }

    bool IsPoison(std::size_t i) const { return BitsOf(at(i)) == BitsOf(Poison<T>()); }

    bool GuardsIntact() const {
        for (std::size_t k = 0; k < kGuard; ++k) {
            if (BitsOf(buffer_[k]) != BitsOf(Poison<T>()) ||
                BitsOf(buffer_[buffer_.size() - 1 - k]) != BitsOf(Poison<T>()))
                return false;
        }
        return true;
    }
    // No element inside still holds the poison.
    bool AllWritten() const {
        for (std::size_t i = 0; i < size(); ++i)
            if (IsPoison(i))
                return false;
        return true;
    }
    // Every element inside still holds the poison.
    bool Untouched() const {
        for (std::size_t i = 0; i < size(); ++i)
            if (!IsPoison(i))
                return false;
        return true;
    }

  private:
    std::vector<T> buffer_;
};

// Unsigned sums that stop at the type's largest value instead of wrapping:
// frame positions, wall-clock milliseconds and error counts, where a wrapped
// sum would turn "far away" or "very many" into "now" or "few". Header only
// and free of locks and allocation, so the render routine may use it.
//
//   start = saturating_add(start, late);  // UINT64_MAX at most
#pragma once

#include <concepts>
#include <limits>

namespace qv::platform {

template <std::unsigned_integral T>
constexpr T saturating_add(T a, T b) noexcept {
  return a > std::numeric_limits<T>::max() - b ? std::numeric_limits<T>::max() : a + b;
}

}  // namespace qv::platform

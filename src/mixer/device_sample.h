// The twelve sample types a device buffer can hold, and how the f32 mix bus
// goes into each: the silence value, the conversion of one bus sample added
// onto a device sample, and the final clamp of the float types.
//
// Integer types clamp x to [-1, 1], scale and truncate toward zero, then add
// with saturation, so nothing wraps. A NaN contributes nothing, on float
// devices too: a NaN reaching a device is a burst of noise on some hardware.
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace qv::mixer {

// 24-bit signed, sign-extended in a 32-bit word.
struct I24 {
  std::int32_t value = 0;
  friend bool operator==(I24, I24) = default;
};
// 24-bit unsigned, in the low 24 bits of a 32-bit word.
struct U24 {
  std::uint32_t value = 0;
  friend bool operator==(U24, U24) = default;
};

template <class T>
struct DeviceSample;

namespace detail {

// trunc(clamp(x) * scale) in f64; NaN gives 0.
inline double scaled(float x, double scale) noexcept {
  if (std::isnan(x)) return 0.0;
  return std::trunc(static_cast<double>(std::clamp(x, -1.0f, 1.0f)) * scale);
}

// Types up to 32 bits: the sum fits an i64 exactly.
template <class Word, std::int64_t kMin, std::int64_t kMax, std::int64_t kSilence,
          std::int64_t kScale, std::int64_t kAmplitudeMax = kScale>
struct SmallInt {
  static constexpr bool kFloat = false;
  static constexpr Word silence() noexcept { return static_cast<Word>(kSilence); }
  static Word add(Word v, float x) noexcept {
    std::int64_t a = static_cast<std::int64_t>(scaled(x, static_cast<double>(kScale)));
    a = std::min(a, kAmplitudeMax);
    return static_cast<Word>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(v) + a, kMin, kMax));
  }
};

}  // namespace detail

template <>
struct DeviceSample<std::int8_t> : detail::SmallInt<std::int8_t, -128, 127, 0, 127> {};
template <>
struct DeviceSample<std::uint8_t> : detail::SmallInt<std::uint8_t, 0, 255, 128, 127> {};
template <>
struct DeviceSample<std::int16_t> : detail::SmallInt<std::int16_t, -32768, 32767, 0, 32767> {};
template <>
struct DeviceSample<std::uint16_t> : detail::SmallInt<std::uint16_t, 0, 65535, 32768, 32767> {};
// 2^31 at full scale is one past the i32 range, so the amplitude is limited.
template <>
struct DeviceSample<std::int32_t>
    : detail::SmallInt<std::int32_t, -2147483648LL, 2147483647LL, 0, 2147483648LL, 2147483647LL> {};
template <>
struct DeviceSample<std::uint32_t>
    : detail::SmallInt<std::uint32_t, 0, 4294967295LL, 2147483648LL, 2147483648LL> {};

template <>
struct DeviceSample<I24> {
  static constexpr bool kFloat = false;
  static constexpr I24 silence() noexcept { return {0}; }
  static I24 add(I24 v, float x) noexcept {
    using Inner = detail::SmallInt<std::int32_t, -8388608, 8388607, 0, 8388607>;
    return {Inner::add(v.value, x)};
  }
};
template <>
struct DeviceSample<U24> {
  static constexpr bool kFloat = false;
  static constexpr U24 silence() noexcept { return {8388608}; }
  static U24 add(U24 v, float x) noexcept {
    using Inner = detail::SmallInt<std::uint32_t, 0, 16777215, 8388608, 8388607>;
    return {Inner::add(v.value & 0xFFFFFFu, x)};
  }
};

template <>
struct DeviceSample<std::int64_t> {
  static constexpr bool kFloat = false;
  static constexpr std::int64_t silence() noexcept { return 0; }
  static std::int64_t add(std::int64_t v, float x) noexcept {
    const double d = detail::scaled(x, 9223372036854775808.0);
    // 2^63 itself is one past the range; converting it would be undefined.
    const std::int64_t a = d >= 9223372036854775808.0 ? std::numeric_limits<std::int64_t>::max()
                                                      : static_cast<std::int64_t>(d);
    std::int64_t sum = 0;
    if (__builtin_add_overflow(v, a, &sum)) {
      return a > 0 ? std::numeric_limits<std::int64_t>::max()
                   : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
  }
};
template <>
struct DeviceSample<std::uint64_t> {
  static constexpr bool kFloat = false;
  static constexpr std::uint64_t silence() noexcept { return 9223372036854775808ULL; }
  static std::uint64_t add(std::uint64_t v, float x) noexcept {
    // |a| is at most 2^63, which fits u64; add or subtract its magnitude.
    const double d = detail::scaled(x, 9223372036854775808.0);
    const std::uint64_t magnitude = static_cast<std::uint64_t>(std::fabs(d));
    if (d >= 0) {
      std::uint64_t sum = 0;
      return __builtin_add_overflow(v, magnitude, &sum) ? std::numeric_limits<std::uint64_t>::max()
                                                        : sum;
    }
    return v >= magnitude ? v - magnitude : 0;
  }
};

template <std::floating_point F>
struct DeviceSample<F> {
  static constexpr bool kFloat = true;
  static constexpr F silence() noexcept { return F{0}; }
  static F add(F v, float x) noexcept { return std::isnan(x) ? v : v + static_cast<F>(x); }
  static F clamp(F v) noexcept { return std::isnan(v) ? F{0} : std::clamp(v, F{-1}, F{1}); }
};

template <class T>
concept DeviceSampleType = requires(T v, float x) {
  { DeviceSample<T>::silence() } -> std::same_as<T>;
  { DeviceSample<T>::add(v, x) } -> std::same_as<T>;
};

}  // namespace qv::mixer

// A non-negative span of time with nanosecond resolution: whole seconds
// (unsigned 64-bit) plus nanoseconds (0 to 999 999 999).
//
// Show files hold track positions, fades and auto-start times in this form,
// and cue walks add them up. Arithmetic saturates at the ends of the range
// instead of wrapping, so a hostile or absurd project can never make a late
// track start early.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <optional>

namespace qv::model {

class Duration {
 public:
  static constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

  constexpr Duration() = default;
  // Nanoseconds beyond a second carry into the seconds (saturating).
  constexpr Duration(std::uint64_t seconds, std::uint32_t nanos) {
    const std::uint64_t carry = nanos / kNanosPerSecond;
    nanos_ = nanos % kNanosPerSecond;
    if (seconds > kMaxSeconds - carry) {
      *this = max();
    } else {
      seconds_ = seconds + carry;
    }
  }

  static constexpr Duration from_seconds(std::uint64_t seconds) { return Duration(seconds, 0); }
  static constexpr Duration from_millis(std::uint64_t millis) {
    return Duration(millis / 1000, static_cast<std::uint32_t>(millis % 1000) * 1'000'000);
  }
  static constexpr Duration from_nanos(std::uint64_t nanos) {
    return Duration(nanos / kNanosPerSecond, static_cast<std::uint32_t>(nanos % kNanosPerSecond));
  }
  // Seconds as a float, rounded to the nearest nanosecond (ties to even) from
  // the float's exact value. None for NaN, negative values and values of
  // 2^64 seconds or more.
  static std::optional<Duration> from_seconds_f64(double seconds);
  static constexpr Duration zero() { return Duration(); }
  static constexpr Duration max() {
    Duration d;
    d.seconds_ = kMaxSeconds;
    d.nanos_ = kNanosPerSecond - 1;
    return d;
  }

  constexpr std::uint64_t seconds() const { return seconds_; }
  constexpr std::uint32_t subsec_nanos() const { return nanos_; }
  constexpr bool is_zero() const { return seconds_ == 0 && nanos_ == 0; }
  double as_seconds_f64() const {
    return static_cast<double>(seconds_) + static_cast<double>(nanos_) / kNanosPerSecond;
  }

  // None when the sum exceeds the range.
  constexpr std::optional<Duration> checked_add(Duration other) const {
    std::uint64_t nanos = std::uint64_t{nanos_} + other.nanos_;
    std::uint64_t carry = 0;
    if (nanos >= kNanosPerSecond) {
      nanos -= kNanosPerSecond;
      carry = 1;
    }
    if (other.seconds_ > kMaxSeconds - seconds_ ||
        carry > kMaxSeconds - seconds_ - other.seconds_) {
      return std::nullopt;
    }
    Duration d;
    d.seconds_ = seconds_ + other.seconds_ + carry;
    d.nanos_ = static_cast<std::uint32_t>(nanos);
    return d;
  }
  // None when other is longer than this.
  constexpr std::optional<Duration> checked_sub(Duration other) const {
    if (*this < other) return std::nullopt;
    Duration d;
    if (nanos_ >= other.nanos_) {
      d.seconds_ = seconds_ - other.seconds_;
      d.nanos_ = nanos_ - other.nanos_;
    } else {
      d.seconds_ = seconds_ - other.seconds_ - 1;
      d.nanos_ = nanos_ + kNanosPerSecond - other.nanos_;
    }
    return d;
  }
  // Stops at max() instead of wrapping.
  constexpr Duration saturating_add(Duration other) const {
    return checked_add(other).value_or(max());
  }
  // Stops at zero instead of wrapping.
  constexpr Duration saturating_sub(Duration other) const {
    return checked_sub(other).value_or(zero());
  }

  constexpr Duration operator+(Duration other) const { return saturating_add(other); }
  constexpr Duration operator-(Duration other) const { return saturating_sub(other); }
  constexpr Duration& operator+=(Duration other) { return *this = *this + other; }
  constexpr Duration& operator-=(Duration other) { return *this = *this - other; }

  constexpr auto operator<=>(const Duration&) const = default;

 private:
  static constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::uint64_t>::max();

  std::uint64_t seconds_ = 0;
  std::uint32_t nanos_ = 0;
};

}  // namespace qv::model

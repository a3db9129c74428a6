#include "model/duration.h"

#include <cmath>

namespace qv::model {

namespace {
__extension__ typedef unsigned __int128 U128;
}  // namespace

std::optional<Duration> Duration::from_seconds_f64(double seconds) {
  if (std::isnan(seconds) || seconds < 0.0) return std::nullopt;
  if (seconds == 0.0) return Duration();
  // 2^64 is exactly representable; anything at or above it does not fit.
  if (seconds >= 18446744073709551616.0) return std::nullopt;

  // seconds = mantissa * 2^(exponent - 53), exactly.
  int exponent = 0;
  const double fraction = std::frexp(seconds, &exponent);
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const int shift = 53 - exponent;
  if (shift <= 0) return Duration(mantissa << -shift, 0);
  // Below 2^-32 s the value rounds to zero nanoseconds; stopping here also
  // keeps the products below within 128 bits.
  if (shift > 85) return Duration();

  const std::uint64_t whole = shift >= 64 ? 0 : mantissa >> shift;
  const U128 frac_bits = U128{mantissa} & ((U128{1} << shift) - 1);
  const U128 scaled = frac_bits * kNanosPerSecond;
  U128 nanos = scaled >> shift;
  const U128 rest = scaled & ((U128{1} << shift) - 1);
  const U128 half = U128{1} << (shift - 1);
  if (rest > half || (rest == half && (nanos & 1) != 0)) ++nanos;
  if (nanos == kNanosPerSecond) {
    if (whole == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return Duration(whole + 1, 0);
  }
  return Duration(whole, static_cast<std::uint32_t>(nanos));
}

}  // namespace qv::model

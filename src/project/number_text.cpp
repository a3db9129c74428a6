/*
 * Turns floats and integers into decimal text and back. Both format_float overloads share one
 * template that takes the shortest scientific digits and spells the exponent out as zeros or a
 * shifted point. Both float parsers share another that handles the sign and the special names
 * itself and leaves the digits to from_chars. The integer parsers check the first character and
 * then demand that from_chars consume the whole text. No state is kept, and a text that does not
 * read gives an empty optional.
 */
#include "project/number_text.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace qv::project {
namespace {

// Only `text` is folded, over A to Z and without the locale, so `lower` has to be in lower case
// already; a capital in it could never match.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

template <typename Float>
std::string format_any(Float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits that read back exactly come from the scientific
  // form; fixed notation would print every digit of a large value's exact
  // binary expansion instead. The exponent is then written out as places.
  std::array<char, 64> buffer;
  // The longest double, such as -1.7976931348623157e+308, takes 24 characters, so the buffer
  // suffices and the error code needs no check.
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                              std::chars_format::scientific);
  std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // from_chars accepts a leading minus but not a plus, and to_chars writes one, as in 1.5e+03.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  if (exponent < 0) {
    // 1e-07 has exponent -7 and digits 1: six zeros after the point, then the digit, giving
    // 0.0000001.
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    // Exponent 3 means four places before the point: 1.5e+03 has digits 15 and is padded to 1500,
    // while 1.25e+01 has digits 125 and two places, and becomes 12.5.
    const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integer_digits) {
      out += digits;
      out.append(integer_digits - digits.size(), '0');
    } else {
      out.append(digits, 0, integer_digits);
      out += '.';
      out.append(digits, integer_digits);
    }
  }
  return out;
}

// Out-of-range texts: from_chars leaves the value alone, the file formats
// want the infinities or zero. Decide which from the text itself.
template <typename Float>
Float out_of_range_value(std::string_view text) {
  const bool negative = text.front() == '-';
  std::size_t e = text.find_first_of("eE");
  bool tiny;
  if (e != std::string_view::npos) {
    tiny = e + 1 < text.size() && text[e + 1] == '-';
  } else {
    // Without an exponent the first nonzero digit decides: after the point, as in 0. followed by
    // 400 zeros and a 1, the value is too small; before it, as in a 1 with 400 zeros, too large.
    std::size_t first_digit = text.find_first_of("123456789");
    std::size_t point = text.find('.');
    tiny = point != std::string_view::npos && first_digit > point;
  }
  Float magnitude = tiny ? Float(0) : std::numeric_limits<Float>::infinity();
  return negative ? -magnitude : magnitude;
}

template <typename Float>
std::optional<Float> parse_any(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -std::numeric_limits<Float>::infinity()
                    : std::numeric_limits<Float>::infinity();
  }
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<Float>::quiet_NaN();
  // Only digits, one point and an exponent from here on; from_chars would
  // otherwise also take "nan(...)" and hexadecimal forms.
  if (body.empty() ||
      !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.')) {
    return std::nullopt;
  }
  Float value{};
  auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // Comes before the range check because from_chars also reports the end of an out-of-range
  // number: 1e999 becomes infinity, but 1e999x is refused.
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    value = out_of_range_value<Float>(body);
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  // Negating last keeps the sign of zero, so -0 reads back as the negative zero that format_any
  // writes as -0.
  return negative ? -value : value;
}

}  // namespace

std::string format_float(double value) {
  return format_any(value);
}
// Kept apart from the double overload: 0.1f gives 0.1 here, but widened to double it would print
// as 0.10000000149011612.
std::string format_float(float value) {
  return format_any(value);
}

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r";
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::optional<double> parse_f64(std::string_view text) {
  return parse_any<double>(text);
}
std::optional<float> parse_f32(std::string_view text) {
  return parse_any<float>(text);
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_signed(std::string_view text, std::int64_t min,
                                         std::int64_t max) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // The magnitude of the smallest int64 is 2^63, one more than the largest positive value, so
  // -9223372036854775808 cannot be made by negating a cast magnitude and is picked separately
  // below.
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (negative) {
    if (magnitude > kMinMagnitude) return std::nullopt;
    std::int64_t value = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(magnitude);
    if (value < min) return std::nullopt;
    return value;
  }
  if (magnitude > static_cast<std::uint64_t>(max)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace qv::project

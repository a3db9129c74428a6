/*
 * Writes floating-point numbers as plain decimal text and reads numbers back, both through the
 * locale-free charconv calls. Writing takes the shortest digits and places the point by hand;
 * reading drops one leading plus and then accepts the text only if it is consumed to its end.
 */
#include "ui/widgets/number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace qv::ui::widgets {
namespace {

// The shortest round-trip digits, written out in fixed form. (The fixed form
// of to_chars prints a large value's exact digits, 30000001024 for 3e10f,
// where the shortest text is 30000000000.)
template <class F>
std::string fixed_shortest(F value) {
  std::array<char, 64> buffer{};
  // Scientific form yields the shortest digits and the power of ten separately: 1234.5 comes back
  // as 1.2345e+03.
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::scientific);
  if (error != std::errc{}) return {};
  const std::string_view sci(buffer.data(), end);
  const auto e = sci.find('e');
  if (e == std::string_view::npos) return std::string(sci);  // inf, nan
  std::string text;
  std::string_view mantissa = sci.substr(0, e);
  if (mantissa.starts_with('-')) {
    text = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars accepts a minus but no plus; left in place, the plus would stop the parse and leave
  // the exponent at 0.
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // Digits before the point.
  const long point = 1L + exponent;
  // 1e-7 has point -6 and gets six zeros after "0."; 120 has digits 12 and point 3 and gets one
  // zero appended; 1234.5 has point 4 and is split after 1234.
  const auto count = static_cast<long>(digits.size());
  if (point <= 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-point), '0');
    text += digits;
  } else if (point >= count) {
    text += digits;
    text.append(static_cast<std::size_t>(point - count), '0');
  } else {
    text.append(digits, 0, static_cast<std::size_t>(point));
    text += '.';
    text.append(digits, static_cast<std::size_t>(point));
  }
  return text;
}

}  // namespace

std::string shortest_text(float value) {
  return fixed_shortest(value);
}

std::string shortest_text(double value) {
  return fixed_shortest(value);
}

std::optional<double> parse_finite(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first character it cannot use, so the end check is what
  // refuses "12px"; it also reads "inf" and "nan", which isfinite refuses.
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_ascii_digit)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With only digits left, the failure to expect is overflow, from 18446744073709551616 upwards.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// The result points into the caller's text and must not outlive it. Neither parser trims, so
// padded input has to pass through here first.
std::string_view trim_ascii_space(std::string_view text) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace qv::ui::widgets

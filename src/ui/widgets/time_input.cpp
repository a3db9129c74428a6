/*
 * Converts between a length of time and the text of its field. Each edit runs through sanitize and
 * then parse_duration_flexible before onchange gets the result, while the value handed in by the
 * owner goes through format_duration into the field. Nothing is kept between calls. Zero doubles
 * as the answer for unreadable text, and it formats as the empty text.
 */
#include "ui/widgets/time_input.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>
#include <vector>

#include "ui/widgets/number_text.h"
#include "ui/widgets/text_input.h"

namespace qv::ui::widgets {
namespace {

std::string duration_two_digits(std::uint64_t n) {
  std::string text = std::to_string(n);
  return n < 10 ? "0" + text : text;
}

}  // namespace

namespace time_input {

std::string format_duration(model::Duration value) {
  const std::uint64_t secs = value.seconds();
  // The empty text lets the field's placeholder show.
  if (value.is_zero()) return {};
  // Cut, not rounded: 1.9996 s shows "1.999", and a nonzero value under 1 ms shows "0".
  const std::uint32_t ms = value.subsec_nanos() / 1'000'000;
  std::string fraction;
  if (ms >= 1) {
    std::string digits = std::to_string(ms);
    // 50 ms becomes "050" and then ".05"; with ms at least 1, a nonzero digit stops the trimming.
    digits.insert(0, 3 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    fraction = "." + digits;
  }
  if (secs >= 3600) {
    return std::to_string(secs / 3600) + ":" + duration_two_digits(secs % 3600 / 60) + ":" +
           duration_two_digits(secs % 60) + fraction;
  }
  if (secs >= 60)
    return std::to_string(secs / 60) + ":" + duration_two_digits(secs % 60) + fraction;
  return std::to_string(secs) + fraction;
}

// Dropped characters leave no gap, so the digits around them join: "1:2:3:4.5.6" becomes
// "1:2:34.56".
std::string sanitize(std::string_view text) {
  std::string out;
  int colons = 0;
  bool point = false;
  for (char c : text) {
    if (is_ascii_digit(c)) {
      out += c;
    } else if (c == ':' && colons < 2) {
      ++colons;
      out += c;
    } else if (c == '.' && !point) {
      point = true;
      out += c;
    }
  }
  return out;
}

model::Duration parse_duration_flexible(std::string_view text) {
  text = trim_ascii_space(text);
  std::string_view whole = text;
  std::string_view fraction;
  if (const auto point = text.find('.'); point != std::string_view::npos) {
    whole = text.substr(0, point);
    fraction = text.substr(point + 1);
    if (!std::all_of(fraction.begin(), fraction.end(), is_ascii_digit)) return {};
  }
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const auto colon = whole.find(':', start);
    // For the last piece colon is npos, and substr cuts the oversized length at the end of the
    // text.
    pieces.push_back(whole.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (pieces.size() > 3) return {};
  static constexpr std::uint64_t kScale[] = {1, 60, 3600};
  // Any step past the 64-bit range means a total of 2^64 s or more.
  std::uint64_t seconds = 0;
  // Runs from the last piece, so seconds come first: "1:02:03" gives 3 + 2 * 60 + 1 * 3600 = 3723.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto n = parse_unsigned(pieces[pieces.size() - 1 - i]);
    if (!n) return {};
    std::uint64_t scaled = 0;
    if (__builtin_mul_overflow(*n, kScale[i], &scaled) ||
        __builtin_add_overflow(seconds, scaled, &seconds)) {
      return {};
    }
  }
  // Nanoseconds from the first nine digits; the rest rounds, ties to even.
  std::uint64_t nanos = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    nanos = nanos * 10 + (i < fraction.size() ? static_cast<std::uint64_t>(fraction[i] - '0') : 0);
  }
  if (fraction.size() > 9) {
    const std::string_view rest = fraction.substr(9);
    // A 5 with nothing but zeros after it is a tie: ".0000000025" keeps 2 ns, ".0000000035" goes
    // up to 4.
    const bool above_half = rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) !=
                                                                    std::string_view::npos);
    const bool half = rest[0] == '5' && !above_half;
    if (above_half || (half && nanos % 2 == 1)) ++nanos;
  }
  // Rounding up can carry into the seconds: "1.9999999999" becomes 2 s.
  if (nanos == model::Duration::kNanosPerSecond) {
    nanos = 0;
    if (seconds == std::numeric_limits<std::uint64_t>::max()) return {};
    ++seconds;
  }
  return model::Duration(seconds, static_cast<std::uint32_t>(nanos));
}

core::VNode render_time_input(const TimeInputProps& props) {
  // Typing "90" reports 90 s; the focused field keeps "90", and leaving it shows the owner's value
  // as "1:30".
  return text_input(TextInputProps{
      .value = time_input::format_duration(props.value),
      .oninput =
          [&props](const std::string& text) {
            props.onchange(parse_duration_flexible(sanitize(text)));
          },
      .class_name = "fill text-center",
      .placeholder = "HH:MM:SS.FF",
  });
}

}  // namespace time_input

}  // namespace qv::ui::widgets

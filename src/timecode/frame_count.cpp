#include "timecode/frame_count.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>

namespace qv::timecode {

namespace {

// Wide enough that no product of int64 fields below can overflow.
__extension__ using Wide = __int128;

// Drop-frame: 2 labels skipped at every minute start except each tenth, so a
// ten-minute block holds 17982 frames and a skipping minute 1798.
constexpr std::int64_t kFramesPer10MinDf = 17982;
constexpr std::int64_t kFramesPerMinuteDf = 1798;
constexpr std::int64_t kDroppedPerMinute = 2;

constexpr Wide kInt64Max = std::numeric_limits<std::int64_t>::max();

// The label count, in nominal frames, of a frame count.
Wide label_count(FrameRate rate, std::int64_t frames) {
  const Wide n = std::max<std::int64_t>(frames, 0);
  if (!model::is_drop_frame(rate)) return n;
  const Wide blocks = n / kFramesPer10MinDf;
  const Wide rest = n % kFramesPer10MinDf;
  Wide count = n + 9 * kDroppedPerMinute * blocks;
  if (rest > kDroppedPerMinute) {
    count += kDroppedPerMinute * ((rest - kDroppedPerMinute) / kFramesPerMinuteDf);
  }
  return count;
}

// A piece of a typed label: a signed decimal number (a "+" allowed), else 0.
std::int64_t piece_value(std::string_view text) noexcept {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  return error == std::errc{} && end == last ? value : 0;
}

}  // namespace

TimecodeLabel label_of(FrameRate rate, std::int64_t frames) noexcept {
  const Wide count = label_count(rate, frames);
  const Wide nominal = model::nominal_fps(rate);
  const Wide seconds = count / nominal;
  return {static_cast<std::int64_t>(seconds / 3600), static_cast<std::int64_t>((seconds / 60) % 60),
          static_cast<std::int64_t>(seconds % 60), static_cast<std::int64_t>(count % nominal)};
}

model::Duration to_duration(FrameRate rate, std::int64_t frames) noexcept {
  // Exact rational arithmetic: the real rate is num/den frames per second.
  const Wide num = model::is_drop_frame(rate) ? 30000 : model::nominal_fps(rate);
  const Wide den = model::is_drop_frame(rate) ? 1001 : 1;
  const Wide n = std::max<std::int64_t>(frames, 0);
  const Wide ns = (n * den * model::Duration::kNanosPerSecond * 2 + num) / (2 * num);
  return model::Duration(static_cast<std::uint64_t>(ns / model::Duration::kNanosPerSecond),
                         static_cast<std::uint32_t>(ns % model::Duration::kNanosPerSecond));
}

std::int64_t join(FrameRate rate, std::int64_t hours, std::int64_t minutes, std::int64_t seconds,
                  std::int64_t frames) noexcept {
  const Wide total_minutes = Wide{hours} * 60 + minutes;
  Wide n = Wide{model::nominal_fps(rate)} * (total_minutes * 60 + seconds) + frames;
  if (model::is_drop_frame(rate)) {
    n -= kDroppedPerMinute * (total_minutes - total_minutes / 10);
  }
  return static_cast<std::int64_t>(std::clamp<Wide>(n, 0, kInt64Max));
}

std::string format(FrameRate rate, std::int64_t frames) {
  const TimecodeLabel label = label_of(rate, frames);
  char text[64];
  const int length = std::snprintf(
      text, sizeof text, "%02lld:%02lld:%02lld%c%02lld", static_cast<long long>(label.hours),
      static_cast<long long>(label.minutes), static_cast<long long>(label.seconds),
      model::frames_separator(rate), static_cast<long long>(label.frames));
  return std::string(text, static_cast<std::size_t>(length));
}

std::int64_t parse(FrameRate rate, std::string_view text) noexcept {
  std::array<std::string_view, 4> pieces;
  std::size_t count = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ':' && text[i] != ';') continue;
    if (count == pieces.size()) return 0;
    pieces[count++] = text.substr(from, i - from);
    from = i + 1;
  }
  if (count != pieces.size()) return 0;
  const std::int64_t nominal = model::nominal_fps(rate);
  const std::array<std::int64_t, 4> tops = {23, 59, 59, nominal - 1};
  std::array<Wide, 4> fields{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i] = std::min(piece_value(pieces[i]), tops[i]);
  }
  // In 128 bits a piece near -2^63 cannot overflow; the total is then
  // negative and reads as 0.
  const Wide total_minutes = fields[1] + 60 * fields[0];
  Wide frames = fields[3] + nominal * (60 * total_minutes + fields[2]);
  if (model::is_drop_frame(rate)) {
    frames -= kDroppedPerMinute * (total_minutes - total_minutes / 10);
  }
  return static_cast<std::int64_t>(std::max<Wide>(frames, 0));
}

}  // namespace qv::timecode

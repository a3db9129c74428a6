#include "ui/windows/waveform/waveform_geometry.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "dsp/audio_analysis.h"
#include "timecode/frame_count.h"
#include "ui/widgets/duration_format.h"

namespace qv::ui::windows::waveform {
namespace {

double finite_or(double v, double fallback) {
  return std::isfinite(v) ? v : fallback;
}

double seconds_of(model::Duration d) {
  return d.as_seconds_f64();
}

// Powers of ten up to what the fast path needs.
constexpr std::array<std::uint64_t, 10> kPow10{
    1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000, 1'000'000'000};

// "00" to "99", for writing two digits per division.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> t{};
  for (std::size_t i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// Writes the digits of `c` backwards from `end`, at least `count` of them
// (zero-padded); returns where they begin.
char* write_digits_back(char* end, std::uint32_t c, int count) {
  while (c >= 100 || count > 2) {
    end -= 2;
    std::copy_n(&kDigitPairs[2 * (c % 100)], 2, end);
    c /= 100;
    count -= 2;
  }
  if (c >= 10 || count == 2) {
    end -= 2;
    std::copy_n(&kDigitPairs[2 * c], 2, end);
  } else {
    *--end = static_cast<char>('0' + c);
  }
  return end;
}

// Writes `c` with `decimals` of its digits after the point ("0.05" for 5
// and 2), for the rare texts of nine or more digits. `c` is below 2^32 and
// `decimals` below 10, so the text is at most 11 characters; `p` has room
// for 32.
char* write_scaled_long(char* p, std::uint32_t c, int decimals) {
  std::array<char, 32> tmp{};
  char* const end = tmp.data() + 16;
  // Padded to one more digit than the decimals, so "0.05" needs no branch.
  const char* digits = write_digits_back(end, c, decimals + 1);
  const auto n = static_cast<int>(end - digits);
  std::memcpy(p, digits, 16);
  if (decimals == 0) return p + n;
  const int whole = n - decimals;
  p[whole] = '.';
  std::memcpy(p + whole + 1, digits + whole, 16);
  return p + n + 1;
}

static_assert(std::endian::native == std::endian::little);

// The eight decimal digits of `c` < 10^8 as byte values 0..9, the most
// significant first in memory order: a few multiplies instead of a loop of
// divisions, and no bytes stored to be read back.
std::uint64_t eight_digits(std::uint32_t c) {
  const std::uint64_t v = c / 10'000 + (std::uint64_t{c % 10'000} << 32);
  const std::uint64_t hundreds = ((v * 5243) >> 19) & 0x0000007f'0000007full;
  const std::uint64_t pairs = ((v - hundreds * 100) << 16) + hundreds;
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000f000f'000f000full;
  return ((pairs - tens * 10) << 8) + tens;
}

// A whole number below 10^8 as text in the bytes of a word, with its length.
struct WordText {
  std::uint64_t bytes = 0;
  int size = 0;
};

WordText whole_text(std::uint32_t c) {
  const std::uint64_t digits = eight_digits(c);
  const int zeros = c == 0 ? 7 : std::countr_zero(digits) / 8;
  return {(digits | 0x30303030'30303030ull) >> (8 * zeros), 8 - zeros};
}

// Writes `c` with `decimals` of its digits after the point; `p` has room
// for 32 characters.
char* write_scaled(char* p, std::uint32_t c, int decimals) {
  if (c >= 100'000'000 || decimals >= 8) return write_scaled_long(p, c, decimals);
  const std::uint64_t digits = eight_digits(c);
  // Leading zeros dropped, keeping one whole digit before the decimals.
  const int zeros = std::min(c == 0 ? 8 : std::countr_zero(digits) / 8, 7 - decimals);
  const std::uint64_t text = (digits | 0x30303030'30303030ull) >> (8 * zeros);
  const int n = 8 - zeros;
  std::memcpy(p, &text, 8);
  if (decimals == 0) return p + n;
  const int whole = n - decimals;
  const std::uint64_t tail = text >> (8 * whole);
  p[whole] = '.';
  std::memcpy(p + whole + 1, &tail, 8);
  return p + n + 1;
}

// The shortest text of a float whose magnitude lies in [0.5, 2^24), the
// range of everything the outline draws, in integer arithmetic: the fewest
// decimals d for which some c / 10^d rounds back to the float, and of those
// the c nearest to it (ties to even), as the general path gives. Returns
// nullptr outside that range.
char* write_f32_fast(char* p, float value) {
  const float magnitude = std::fabs(value);
  if (!(magnitude >= 0.5f && magnitude < 16777216.0f)) return nullptr;
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const std::uint64_t m = (bits & 0x7fffffu) | 0x800000u;
  const int q = 150 - static_cast<int>((bits >> 23) & 0xffu);  // value = m / 2^q, q in [1, 24]
  if (value < 0.0f) *p++ = '-';
  if ((m & ((std::uint64_t{1} << q) - 1)) == 0) {
    return write_scaled(p, static_cast<std::uint32_t>(m >> q), 0);
  }
  if ((m & ((std::uint64_t{1} << (q - 1)) - 1)) ==
      0) {  // k + 0.5: exact, and no integer reads back
    return write_scaled(p, static_cast<std::uint32_t>(m >> (q - 1)) * 5, 1);
  }

  // The values that read back as this float, in units of 2^-(q+2): the
  // float below a power of two lies half as far away.
  const int shift = q + 2;
  const std::uint64_t centre = 4 * m;
  const std::uint64_t low = centre - (m == 0x800000u ? 1 : 2);
  const std::uint64_t high = centre + 2;
  const bool inclusive = (m & 1) == 0;  // round-to-even takes the bounds back
  const std::uint64_t unit = std::uint64_t{1} << shift;
  // 10^-d below half an ulp: the interval surely holds a multiple of it.
  int d = static_cast<int>((static_cast<unsigned>(q + 1) * 30103u + 99999u) / 100000u);
  std::uint64_t lo = low * kPow10[static_cast<std::size_t>(d)];
  std::uint64_t hi = high * kPow10[static_cast<std::size_t>(d)];
  std::uint64_t cmin = inclusive ? (lo + unit - 1) >> shift : (lo >> shift) + 1;
  std::uint64_t cmax = inclusive ? hi >> shift : ((hi + unit - 1) >> shift) - 1;
  // Fewer decimals while a multiple of ten still fits.
  while (d > 0 && (cmin + 9) / 10 <= cmax / 10) {
    cmin = (cmin + 9) / 10;
    cmax /= 10;
    --d;
  }
  const std::uint64_t exact = centre * kPow10[static_cast<std::size_t>(d)];
  std::uint64_t c = exact >> shift;
  const std::uint64_t rest = exact & (unit - 1);
  if (rest > unit / 2 || (rest == unit / 2 && (c & 1) != 0)) ++c;
  c = std::clamp(c, cmin, cmax);
  return write_scaled(p, static_cast<std::uint32_t>(c), d);
}

// Any float: the shortest digits that read back as it, written out
// positionally.
void append_f32_general(std::string& out, float value) {
  if (!std::isfinite(value) || value == 0.0f) {  // also -0
    out += '0';
    return;
  }
  // 3e10 is "30000000000", not the float's exact 30000001024.
  std::array<char, 32> buf{};
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  if (ec != std::errc{}) {
    out += '0';
    return;
  }
  const std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
  const std::size_t e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  int exponent = 0;
  std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                  exponent);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // digits d0 d1 ... with the point after d(exponent).
  const int point = exponent + 1;
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
}

// Room for any f32 text: the longest, a signed subnormal, has under 50
// characters.
constexpr std::size_t kMaxF32Text = 64;

// Writes f32_text(value) at `p`, which has room for kMaxF32Text characters.
char* write_f32(char* p, float value) {
  if (char* end = write_f32_fast(p, value)) return end;
  std::string slow;
  append_f32_general(slow, value);
  return std::copy(slow.begin(), slow.end(), p);
}

}  // namespace

void append_f32(std::string& out, float value) {
  std::array<char, kMaxF32Text> buf{};
  out.append(buf.data(), write_f32(buf.data(), value));
}

std::string f32_text(float value) {
  std::string out;
  append_f32(out, value);
  return out;
}

double content_width(double zoom, double view_width) {
  const double cw = zoom * view_width;
  return std::isnan(cw) ? 1.0 : std::max(cw, 1.0);
}

double max_scroll(double cw, double view_width) {
  return std::max(cw - view_width, 0.0);
}

double anchored_scroll(double scroll, double zoom, double prev_zoom, double view_width) {
  if (!(prev_zoom > 0.0) || !std::isfinite(zoom) || std::abs(zoom - prev_zoom) <= 1e-10) {
    return scroll;
  }
  const double half = view_width / 2.0;
  const double s = (scroll + half) * zoom / prev_zoom - half;
  const double limit = std::max(zoom * view_width - view_width, 0.0);
  return std::min(std::max(finite_or(s, 0.0), 0.0), limit);
}

float GainScale::y_of(float gain_db) const {
  if (!std::isfinite(gain_db)) gain_db = 0.0f;
  const float c = centre();
  const float r = range();
  return gain_db >= 0.0f ? c - r * gain_db / kGainMaxDb : c - r * gain_db / -kGainMinDb;
}

float GainScale::gain_at(float y) const {
  const float c = centre();
  const float r = range();
  float g;
  if (!(r > 0.0f)) {
    g = y <= c ? kGainMaxDb : kGainMinDb;
  } else if (y <= c) {
    g = kGainMaxDb * (c - y) / r;
  } else {
    g = kGainMinDb * (y - c) / r;
  }
  if (std::isnan(g)) g = 0.0f;
  return std::clamp(g, kGainMinDb, kGainMaxDb);
}

std::optional<float> GainScale::clamp_y(float y) const {
  const float lo = kGainMarginPx;
  const float hi = height - kGainMarginPx;
  if (!(hi >= lo)) return std::nullopt;
  if (std::isnan(y)) y = centre();
  return std::clamp(y, lo, hi);
}

double x_of_time(double seconds, double duration_s, double cw) {
  if (!(duration_s > 0.0) || !(cw > 0.0)) return 0.0;
  return finite_or(cw * seconds / duration_s, 0.0);
}

double time_at_x(double x, double duration_s, double cw) {
  if (!(cw > 0.0) || !(duration_s > 0.0)) return 0.0;
  return std::clamp(finite_or(duration_s * x / cw, 0.0), 0.0, duration_s);
}

double pointer_x(double view_x, double scroll, double cw) {
  return std::clamp(finite_or(view_x + scroll, 0.0), 0.0, std::max(cw, 0.0));
}

TrimGeometry trim_geometry(double cw, double duration_s, model::Duration start, model::Duration end,
                           model::Duration fadein, model::Duration fadeout) {
  TrimGeometry g;
  if (!(duration_s > 0.0) || !(cw > 0.0)) return g;
  const auto fcw = static_cast<float>(cw);
  const auto d = static_cast<float>(duration_s);
  g.sx = fcw * static_cast<float>(seconds_of(start)) / d;
  g.ex = end.is_zero() ? fcw : std::min(fcw * static_cast<float>(seconds_of(end)) / d, fcw);
  g.fix = std::min(g.sx + fcw * static_cast<float>(seconds_of(fadein)) / d, g.ex);
  g.fox = std::max(g.ex - fcw * static_cast<float>(seconds_of(fadeout)) / d, g.sx);
  // A duration past f32's range gives infinity; draw it at the far edge.
  for (float* v : {&g.sx, &g.ex, &g.fix, &g.fox}) {
    if (!std::isfinite(*v)) *v = *v > 0.0f ? fcw : 0.0f;
  }
  return g;
}

float handle_centre(float x, float cw) {
  const float hi = std::max(cw - kHandleRadiusPx, kHandleRadiusPx);
  if (std::isnan(x)) return kHandleRadiusPx;
  return std::clamp(x, kHandleRadiusPx, hi);
}

std::optional<Thumb> scrollbar_thumb(double cw, double view_width, double scroll) {
  const double limit = max_scroll(cw, view_width);
  // An unmeasured view (w = 0) has no bar to put a thumb on.
  if (!(limit > 0.0) || !(cw > 0.0) || !(view_width > 0.0)) return std::nullopt;
  Thumb t;
  t.width = std::max(view_width / cw * view_width, kMinThumbPx);
  t.left = finite_or(scroll / limit * (view_width - t.width), 0.0);
  return t;
}

double thumb_drag_scroll(double start_scroll, double dx, double cw, double view_width) {
  const double limit = max_scroll(cw, view_width);
  if (!(limit > 0.0)) return start_scroll;
  const double thumb = std::max(view_width / cw * view_width, kMinThumbPx);
  const double free = view_width - thumb;
  if (!(free > 0.0)) return start_scroll;
  return std::clamp(finite_or(start_scroll + limit * dx / free, start_scroll), 0.0, limit);
}

std::optional<double> track_press_scroll(double x, double cw, double view_width) {
  const double limit = max_scroll(cw, view_width);
  if (!(limit > 0.0)) return std::nullopt;
  const double thumb = std::max(view_width / cw * view_width, kMinThumbPx);
  const double free = view_width - thumb;
  if (!(free > 0.0)) return std::nullopt;
  return std::clamp(finite_or(limit * (x - thumb / 2.0) / free, 0.0), 0.0, limit);
}

double wheel_scroll(double scroll, double dx, double dy, WheelMode mode, double cw,
                    double view_width) {
  double unit = 1.0;
  if (mode == WheelMode::lines) unit = 20.0;
  if (mode == WheelMode::pages) unit = view_width;
  const double delta = (dx + dy) * unit;
  if (!std::isfinite(delta)) return scroll;
  return std::min(std::max(scroll + delta, 0.0), max_scroll(cw, view_width));
}

std::int64_t readout_box_centre(std::int64_t x, std::int64_t box_width, std::int64_t scroll,
                                std::int64_t view_width) {
  const std::int64_t half = box_width / 2;
  const std::int64_t lo = scroll + half + 2;
  const std::int64_t hi = scroll + view_width - half - 2;
  if (lo > hi) return x;
  return std::clamp(x, lo, hi);
}

std::int64_t label_width(std::size_t longest_bytes) {
  return 7 * static_cast<std::int64_t>(longest_bytes) + 12;
}

std::int64_t drag_label_top(float y) {
  const auto yi = static_cast<std::int64_t>(std::isfinite(y) ? y : 0.0f);
  return y < 28.0f ? yi + 8 : yi - 26;
}

FillBand fill_band(bool playing, std::optional<PlayingFrames> frames, double cw,
                   std::optional<TrimGeometry> overlay) {
  if (playing) {
    if (frames && frames->total != 0) {
      const auto total = static_cast<double>(frames->total);
      const double start = cw * static_cast<double>(frames->origin) / total;
      const double end = frames->end == 0 ? cw : cw * static_cast<double>(frames->end) / total;
      return {start, std::max(end - start, 0.0)};
    }
    return {0.0, cw};
  }
  if (overlay) {
    return {overlay->sx, std::max(static_cast<double>(overlay->ex - overlay->sx), 0.0)};
  }
  return {0.0, cw};
}

std::string peak_path(const model::WaveformResult& peaks, double cw, std::uint32_t view_width,
                      float height, double scroll) {
  const std::uint64_t bins = peaks.peaks.size();
  if (bins == 0 || !(cw >= 1.0) || view_width == 0 || !(height > 0.0f) || !std::isfinite(cw)) {
    return {};
  }
  const double s = std::isfinite(scroll) ? std::max(scroll, 0.0) : 0.0;
  const double whole_cw = std::trunc(cw);
  const double k = std::floor(s);
  const double m = std::min(std::ceil(s + view_width), whole_cw);
  if (m <= k) return {};
  const auto first_bin = static_cast<std::uint64_t>(std::floor(k / cw * static_cast<double>(bins)));
  const auto end_bin = std::min<std::uint64_t>(
      bins, static_cast<std::uint64_t>(std::ceil(m / cw * static_cast<double>(bins))));
  if (end_bin <= first_bin) return {};
  const auto columns = static_cast<std::uint64_t>(m - k);
  const auto x0 = static_cast<std::uint64_t>(std::floor(k / cw * whole_cw));
  const auto levels = dsp::downsample_range(peaks, first_bin, end_bin, columns, x0);

  const float c = height / 2.0f;
  const std::size_t n = levels.size();
  // Each top is drawn twice (as a point and in a midpoint), and each bottom
  // likewise: work them out once.
  std::vector<float> tops(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float v = std::isfinite(levels[i].level) ? levels[i].level : 0.0f;
    tops[i] = c - std::max(c * v * 0.85f, 0.5f);
  }
  auto top = [&](std::size_t i) { return tops[i]; };
  auto bottom = [&](std::size_t i) { return height - tops[i]; };
  auto x = [&](std::size_t i) { return static_cast<float>(levels[i].column); };
  // Columns are whole numbers, one apart: below 2^22 a column's text is
  // worked out once for its four uses, and the midpoint after it, k + 0.5
  // exactly in f32, is that text and ".5".
  constexpr std::uint64_t kPlainColumns = std::uint64_t{1} << 22;
  std::vector<WordText> column_text(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (levels[i].column < kPlainColumns) {
      column_text[i] = whole_text(static_cast<std::uint32_t>(levels[i].column));
    }
  }
  auto put_x = [&](char* p, std::size_t i) {
    if (column_text[i].size == 0) return write_f32(p, x(i));
    std::memcpy(p, &column_text[i].bytes, 8);
    return p + column_text[i].size;
  };
  // The x halfway between columns i - 1 and i.
  auto put_mid_x = [&](char* p, std::size_t i) {
    const WordText& before = column_text[i - 1];
    if (before.size == 0 || levels[i].column != levels[i - 1].column + 1) {
      return write_f32(p, (x(i - 1) + x(i)) / 2.0f);
    }
    std::memcpy(p, &before.bytes, 8);
    p += before.size;
    std::memcpy(p, ".5", 2);
    return p + 2;
  };

  // Written in place: this runs on every scroll step and zoom change. A
  // column takes two curve commands of about 35 characters each; the room
  // for one more worst-case command keeps the last ones from reallocating.
  constexpr std::size_t kCommandRoom = 3 + 4 * (kMaxF32Text + 1);
  std::string d;
  d.reserve(n * 80 + 4 * kCommandRoom);
  auto put = [&d](auto&& write) {
    const std::size_t used = d.size();
    d.resize_and_overwrite(used + kCommandRoom, [&](char* buf, std::size_t) {
      return static_cast<std::size_t>(write(buf + used) - buf);
    });
  };
  // "{command}{x},{y}" for column i.
  auto point = [&](std::string_view command, std::size_t i, float y) {
    put([&](char* p) {
      p = std::copy(command.begin(), command.end(), p);
      p = put_x(p, i);
      *p++ = ',';
      return write_f32(p, y);
    });
  };
  // " Q {x},{y} {mid x},{mid y}" from column `from` towards the midpoint
  // between columns i - 1 and i.
  auto curve = [&](std::size_t from, float y, std::size_t i, float mid_y) {
    put([&](char* p) {
      std::memcpy(p, " Q ", 3);
      p = put_x(p + 3, from);
      *p++ = ',';
      p = write_f32(p, y);
      *p++ = ' ';
      p = put_mid_x(p, i);
      *p++ = ',';
      return write_f32(p, mid_y);
    });
  };
  point("M ", 0, top(0));
  for (std::size_t i = 1; i < n; ++i) curve(i - 1, top(i - 1), i, (top(i - 1) + top(i)) / 2.0f);
  point(" L ", n - 1, top(n - 1));
  point(" L ", n - 1, bottom(n - 1));
  for (std::size_t i = n - 1; i >= 1; --i) {
    curve(i, bottom(i), i, (bottom(i - 1) + bottom(i)) / 2.0f);
  }
  point(" L ", 0, bottom(0));
  d += " Z";
  return d;
}

std::string timecode_at(double seconds, model::FrameRate fps) {
  const double frames = seconds * model::real_fps(fps);
  const std::int64_t whole =
      std::isfinite(frames) && frames < 9.0e18 ? std::llround(std::max(frames, 0.0)) : 0;
  return timecode::format(fps, whole);
}

std::vector<std::string> readout_lines(model::Duration t, model::Duration trim_start,
                                       std::optional<model::Duration> track_start,
                                       const ReadoutTimecode& timecode) {
  std::vector<std::string> lines{widgets::format_duration(t)};
  if (!track_start || t < trim_start) return lines;
  const model::Duration offset = *track_start + (t - trim_start);
  if (timecode.run) {
    lines.push_back("TC " + timecode_at(seconds_of(timecode.run_start + offset), timecode.run_fps));
  }
  if (timecode.trigger) {
    lines.push_back("IN " +
                    timecode_at(seconds_of(timecode.trigger_time + offset), timecode.trigger_fps));
  }
  return lines;
}

std::string gain_label(float gain_db) {
  if (!std::isfinite(gain_db)) gain_db = 0.0f;
  std::array<char, 32> buf{};
  const int n = std::snprintf(buf.data(), buf.size(), "%+.1f dB", static_cast<double>(gain_db));
  return std::string(buf.data(), static_cast<std::size_t>(std::max(n, 0)));
}

}  // namespace qv::ui::windows::waveform

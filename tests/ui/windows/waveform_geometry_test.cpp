/*
 * Checks the arithmetic behind the waveform strip with plain numbers, without a page or a
 * renderer. Most tests run a table of inputs through one function; the positions they expect are
 * pixels of the zoomed content, in which scroll offsets are measured too. The outline tests turn
 * the SVG path text back into numbers, or compare it with numpy and hand it to rsvg-convert.
 * Timecode texts are compared with those of libavutil. The tests share no state beyond the small
 * helpers, so they can run in any order.
 */
#include "ui/windows/waveform/waveform_geometry.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/timecode.h>
}
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "real_component.h"

namespace qv::ui::windows::waveform::geometry_tests {
namespace {

using model::Duration;

// For values a Duration can hold: the result is dereferenced unchecked.
Duration secs(double s) {
  return *Duration::from_seconds_f64(s);
}

// The content is zoom * w but at least 1 px, so later divisions by it are defined even for a width
// of 0 or a NaN zoom. The scroll range is what exceeds the view, never below 0: 1200 - 600 = 600.
TEST(WaveformGeometry, ContentWidthAndMaxScroll) {
  struct Case {
    double zoom, w, cw, max;
  };
  for (const Case& c : std::vector<Case>{{1, 800, 800, 0},
                                         {2, 600, 1200, 600},
                                         {32, 1000, 32000, 31000},
                                         {1, 0, 1, 1},
                                         {0.5, 1, 1, 0},
                                         {std::nan(""), 800, 1, 0}}) {
    SCOPED_TRACE(c.zoom);
    EXPECT_DOUBLE_EQ(content_width(c.zoom, c.w), c.cw);
    EXPECT_DOUBLE_EQ(max_scroll(content_width(c.zoom, c.w), c.w), c.max);
  }
}

// With 140 px and margins of 7, 0 dB lies in the middle at 70. The 63 px above cover 12 dB and the
// 63 px below cover 30, so +6 dB is 70 - 31.5 = 38.5 and -15 dB is 70 + 31.5 = 101.5.
TEST(WaveformGeometry, GainScaleMapsBothHalves) {
  const GainScale scale{140.0f};
  struct Case {
    float gain, y;
  };
  for (const Case& c : std::vector<Case>{{12, 7}, {0, 70}, {-30, 133}, {-15, 101.5f}, {6, 38.5f}}) {
    SCOPED_TRACE(c.gain);
    EXPECT_FLOAT_EQ(scale.y_of(c.gain), c.y);
    EXPECT_NEAR(scale.gain_at(c.y), c.gain, 1e-5);
  }
  // A gain that is no number draws on the 0 dB line.
  EXPECT_FLOAT_EQ(scale.y_of(std::numeric_limits<float>::quiet_NaN()), 70.0f);
  // Gains from y are clamped to the scale.
  EXPECT_FLOAT_EQ(scale.gain_at(0), 12);
  EXPECT_FLOAT_EQ(scale.gain_at(140), -30);
  // No range: the two limits.
  const GainScale flat{10.0f};
  // 10 px can't hold two margins of 7, so there is no slope to invert: a y above the middle gives
  // the top gain and one below it the bottom gain, while clamp_y returns nothing.
  EXPECT_FLOAT_EQ(flat.gain_at(2), 12);
  EXPECT_FLOAT_EQ(flat.gain_at(8), -30);
  EXPECT_FALSE(flat.clamp_y(5));
  EXPECT_FLOAT_EQ(*scale.clamp_y(0), 7);
  EXPECT_FLOAT_EQ(*scale.clamp_y(200), 133);
  // At exactly 14 px the margins meet at 7, which is still a range, of one position.
  EXPECT_FLOAT_EQ(*GainScale{14.0f}.clamp_y(3), 7);
}

// The content under the middle of the view is scaled and put back in the middle: (0 + 500) * 2 / 1
// - 500 = 500. The result is then clamped to the scroll range, as in the fifth case, where 1400 *
// 2 - 500 = 2300 becomes 1000.
TEST(WaveformGeometry, ZoomAnchoringKeepsTheMiddle) {
  struct Case {
    double scroll, zoom, prev, w, expected;
  };
  for (const Case& c : std::vector<Case>{
           {0, 2, 1, 1000, 500},
           {500, 1, 2, 1000, 0},
           {0, 2, 1, 600, 300},
           {300, 1, 2, 600, 0},
           {900, 2, 1, 1000, 1000},  // clamped at zoom * w - w
           {100, 0.5, 1, 1000, 0},   // zoom * w <= w
           {123, 2, 2, 1000, 123},   // unchanged zoom
       }) {
    SCOPED_TRACE(c.scroll);
    EXPECT_DOUBLE_EQ(anchored_scroll(c.scroll, c.zoom, c.prev, c.w), c.expected);
  }
}

// An end of 0 means the end of the file. The fades are measured inward from the trims and stop at
// the opposite one: a 20 s fade-in from 200 px would reach 2200 and stops at 1000.
TEST(WaveformGeometry, TrimAndFadePositions) {
  struct Case {
    double start, end, fadein, fadeout;
    TrimGeometry expected;
  };
  // D = 10 s over 1000 px.
  for (const Case& c : std::vector<Case>{
           {0, 0, 0, 0, {0, 1000, 0, 1000}},
           {2, 8, 1, 1, {200, 800, 300, 700}},
           {2, 0, 20, 0, {200, 1000, 1000, 1000}},  // fade-in past the region: fix = ex
           {2, 5, 0, 4, {200, 500, 200, 200}},      // fade-out before the trim start: fox = sx
           {8, 3, 1, 1, {800, 300, 300, 800}},      // crossed trims
           {0, 12, 0, 0, {0, 1000, 0, 1000}},       // an end past the file
       }) {
    // Start and end in one number, so that a failure names its case: 2 and 8 give 208.
    SCOPED_TRACE(c.start * 100 + c.end);
    const auto g =
        trim_geometry(1000, 10, secs(c.start), secs(c.end), secs(c.fadein), secs(c.fadeout));
    EXPECT_FLOAT_EQ(g.sx, c.expected.sx);
    EXPECT_FLOAT_EQ(g.ex, c.expected.ex);
    EXPECT_FLOAT_EQ(g.fix, c.expected.fix);
    EXPECT_FLOAT_EQ(g.fox, c.expected.fox);
  }
}

// Centres stay 5 px from both ends so that the whole handle can be seen and grabbed. In a content
// narrower than 10 px the two limits cross and the left one wins, as with 4 px.
TEST(WaveformGeometry, HandleCentresStayInside) {
  struct Case {
    float x, cw, centre;
  };
  for (const Case& c : std::vector<Case>{
           {0, 1000, 5}, {1000, 1000, 995}, {500, 1000, 500}, {2, 4, 5}, {-30, 1000, 5}}) {
    EXPECT_FLOAT_EQ(handle_centre(c.x, c.cw), c.centre);
  }
}

// The thumb's share of the track is the view's share of the content, but at least 20 px so that it
// can be grabbed. Its position maps the scroll range onto the travel left over: at the largest
// scroll, 99,000, it starts at 1000 - 20 = 980.
TEST(WaveformGeometry, ScrollbarThumbAndTrack) {
  EXPECT_FALSE(scrollbar_thumb(1000, 1000, 0));
  const auto small = scrollbar_thumb(100'000, 1000, 0);
  ASSERT_TRUE(small);
  EXPECT_DOUBLE_EQ(small->width, 20);  // not 10
  EXPECT_DOUBLE_EQ(small->left, 0);
  EXPECT_DOUBLE_EQ(scrollbar_thumb(100'000, 1000, 99'000)->left, 980);
  const auto half = scrollbar_thumb(2000, 1000, 500);
  EXPECT_DOUBLE_EQ(half->width, 500);
  EXPECT_DOUBLE_EQ(half->left, 250);
  // A press on the track centres the thumb there: the ends give 0 and max.
  EXPECT_DOUBLE_EQ(*track_press_scroll(0, 2000, 1000), 0);
  EXPECT_DOUBLE_EQ(*track_press_scroll(1000, 2000, 1000), 1000);
  EXPECT_DOUBLE_EQ(*track_press_scroll(500, 2000, 1000), 500);
  // Where everything fits there is nothing to scroll, so a press gives no position; a thumb drag
  // returns its starting scroll unchanged, as the last check shows.
  EXPECT_FALSE(track_press_scroll(10, 1000, 1000));
  // The 500 px thumb has 500 px of travel for 1000 px of scroll, so 50 px of drag add 100 to the
  // starting 100.
  EXPECT_DOUBLE_EQ(thumb_drag_scroll(100, 50, 2000, 1000), 200);
  EXPECT_DOUBLE_EQ(thumb_drag_scroll(100, 5000, 2000, 1000), 1000);
  EXPECT_DOUBLE_EQ(thumb_drag_scroll(100, 50, 1000, 1000), 100);
}

// Both axes are added together, since the strip scrolls one way: 10 + 5 = 15. A line is 20 px and
// a page is the view's width, so half a page is 500. Results are clamped to the scroll range, and
// a NaN delta leaves the scroll as it was.
TEST(WaveformGeometry, WheelScrollsByPixelsLinesAndPages) {
  struct Case {
    double scroll, dx, dy;
    WheelMode mode;
    double expected;
  };
  // zoom 2 over 1000 px: max scroll 1000.
  for (const Case& c : std::vector<Case>{
           {0, 0, 3, WheelMode::lines, 60},
           {0, 10, 5, WheelMode::pixels, 15},
           {0, 0, 0.5, WheelMode::pages, 500},
           {900, 0, 1, WheelMode::pages, 1000},
           {30, 0, -3, WheelMode::lines, 0},
           {30, 0, std::nan(""), WheelMode::lines, 30},
       }) {
    EXPECT_DOUBLE_EQ(wheel_scroll(c.scroll, c.dx, c.dy, c.mode, 2000, 1000), c.expected);
  }
}

// The centre is moved so that the box ends 2 px inside the visible part: for 995 that is 1000 - 2
// - 20 = 978. The limits move with the scroll, so at 1500 the left one is 1500 + 2 + 20 = 1522.
TEST(WaveformGeometry, ReadoutBoxStaysTwoPixelsInside) {
  EXPECT_EQ(readout_box_centre(995, 40, 0, 1000), 978);
  EXPECT_EQ(readout_box_centre(3, 40, 0, 1000), 22);
  EXPECT_EQ(readout_box_centre(1503, 40, 1500, 1000), 1522);
  EXPECT_EQ(readout_box_centre(500, 40, 0, 1000), 500);
  EXPECT_EQ(readout_box_centre(30, 2000, 0, 1000), 30);  // the box is wider than the view
  // 12 px of padding and 7 px per character: 8 * 7 + 12 = 68.
  EXPECT_EQ(label_width(0), 12);
  EXPECT_EQ(label_width(8), 68);
}

// The label's top is 26 px above the point, or 8 px below it when y is under 28. At 28 the upper
// place is still 2 px inside the strip. Fractions are dropped: 27.9 + 8 gives 35.
TEST(WaveformGeometry, DragLabelSitsBelowNearTheTop) {
  EXPECT_EQ(drag_label_top(10), 18);
  EXPECT_EQ(drag_label_top(27.9f), 35);
  EXPECT_EQ(drag_label_top(28), 2);
  EXPECT_EQ(drag_label_top(100), 74);
}

// While playing, the band comes from the frames and ignores the trims: 24,000 of 480,000 frames
// start it at 50 px, and an end of 0 runs it to the content's end. Stopped, it is the trimmed
// region, or the whole content without one.
TEST(WaveformGeometry, FillBand) {
  const TrimGeometry trims{200, 800, 200, 800};
  struct Case {
    bool playing;
    std::optional<PlayingFrames> frames;
    std::optional<TrimGeometry> overlay;
    double start, width;
  };
  for (const Case& c : std::vector<Case>{
           {true, PlayingFrames{24'000, 480'000, 0}, trims, 50, 950},  // a seek start, no end
           {true, PlayingFrames{24'000, 480'000, 240'000}, trims, 50, 450},
           {true, PlayingFrames{300'000, 480'000, 240'000}, trims, 625, 0},
           {true, PlayingFrames{0, 0, 0}, trims, 0, 1000},
           {true, std::nullopt, trims, 0, 1000},
           {false, std::nullopt, trims, 200, 600},
           {false, std::nullopt, std::nullopt, 0, 1000},
       }) {
    const auto band = fill_band(c.playing, c.frames, 1000, c.overlay);
    EXPECT_DOUBLE_EQ(band.start, c.start);
    EXPECT_DOUBLE_EQ(band.width, c.width);
  }
}

// Writes the fewest digits that still read back as the same float, and no exponent, filling up
// with zeros where the digits run out. Negative zero and values that are not finite become "0", so
// a path can't contain text that is no number.
TEST(WaveformGeometry, F32TextIsTheShortestFixedForm) {
  struct Case {
    float value;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {12.0f, "12"},
           {12.5f, "12.5"},
           {0.1f, "0.1"},
           {69.5f, "69.5"},
           {-1.5f, "-1.5"},
           {1e-7f, "0.0000001"},
           {3e10f, "30000000000"},
           {1.5e-45f, "0.000000000000000000000000000000000000000000001"},
           {3.4028235e38f, "340282350000000000000000000000000000000"},
           {16777217.0f, "16777216"},
           {-0.0f, "0"},
           {std::numeric_limits<float>::quiet_NaN(), "0"},
           {std::numeric_limits<float>::infinity(), "0"},
       }) {
    EXPECT_EQ(f32_text(c.value), c.text);
  }
  // Every text reads back as the same float.
  for (float v : {0.3f, 1.0f / 3.0f, 59.4999f, 123456.789f, 7.006e-3f}) {
    EXPECT_EQ(std::strtof(f32_text(v).c_str(), nullptr), v);
  }
}

// The path's numbers in order, and its commands.
struct ParsedPath {
  std::vector<char> commands;
  std::vector<float> numbers;
};
// Relies on the writer's spacing: a command letter stands alone between blanks, and a point is one
// token with a comma.
ParsedPath parse(const std::string& d) {
  ParsedPath p;
  std::string token;
  std::istringstream in(d);
  while (in >> token) {
    if (token.size() == 1 && std::isalpha(static_cast<unsigned char>(token[0]))) {
      p.commands.push_back(token[0]);
      continue;
    }
    const auto comma = token.find(',');
    // EXPECT and not ASSERT, because gtest's fatal checks can only be used in functions returning
    // void.
    EXPECT_NE(comma, std::string::npos) << token;
    // "e" and "E" would be an exponent, and "n" occurs in both "nan" and "inf".
    EXPECT_EQ(token.find_first_of("eEn"), std::string::npos) << token;
    p.numbers.push_back(std::strtof(token.substr(0, comma).c_str(), nullptr));
    p.numbers.push_back(std::strtof(token.substr(comma + 1).c_str(), nullptr));
  }
  return p;
}

model::WaveformResult peaks_of(std::vector<float> values) {
  model::WaveformResult w;
  w.peaks = std::move(values);
  return w;
}

TEST(WaveformGeometry, OutlineColumnsAreTheMaximaOfTheirPeaks) {
  // 800,000 peaks over 800 columns make exactly 1000 per column, so each maximum can be recomputed
  // from a plain slice.
  std::vector<float> values(800'000);
  std::uint32_t state = 12345;
  for (float& v : values) {
    // A fixed seed and unsigned wraparound give the same values on each run and platform.
    state = state * 1664525u + 1013904223u;
    // The upper 24 bits fit a float exactly, so the division by 2^24 gives values from 0 up to
    // just below 1.
    v = static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
  }
  const auto d = peak_path(peaks_of(values), 800, 800, 140, 0);
  const auto p = parse(d);
  // Move, 799 curves, two lines, 799 curves, line, close.
  ASSERT_EQ(p.commands.size(), 1 + 799 + 2 + 799 + 1 + 1);
  EXPECT_EQ(p.commands.front(), 'M');
  EXPECT_EQ(p.commands.back(), 'Z');
  // Column j's top: its control point (the first pair of curve j + 1), and
  // for the last column the first line.
  for (std::size_t j = 0; j < 800; ++j) {
    // Two numbers for the move, then four per curve: column j's control point starts at 2 + 4j.
    // The last column has no curve of its own, so its values come from the first line, right after
    // the 799 curves.
    const float top = j + 1 < 800 ? p.numbers[2 + 4 * j + 1] : p.numbers[2 + 4 * 799 + 1];
    const float x = j + 1 < 800 ? p.numbers[2 + 4 * j] : p.numbers[2 + 4 * 799];
    const float peak =
        *std::max_element(values.begin() + static_cast<std::ptrdiff_t>(j * 1000),
                          values.begin() + static_cast<std::ptrdiff_t>(j * 1000 + 1000));
    ASSERT_FLOAT_EQ(x, static_cast<float>(j));
    // The middle is 70, and a peak of 1 reaches 85 % of the half height: 70 - 59.5 = 10.5. The
    // half pixel is the least extent, so that silence remains visible.
    ASSERT_FLOAT_EQ(top, 70.0f - std::max(70.0f * peak * 0.85f, 0.5f)) << "column " << j;
  }
}

// The outline's column tops against numpy: np.maximum.reduceat over the same
// peaks, the same f32 arithmetic, and np.format_float_positional(unique=True)
// for the text of every number.
TEST(WaveformGeometry, OutlineMatchesNumpy) {
  QV_REQUIRE_REAL(std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") == 0,
                  "python3 with numpy is not installed");
  std::vector<float> values(800'000);
  std::uint32_t state = 987654321;
  for (float& v : values) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
  }
  const auto dir =
      std::filesystem::temp_directory_path() / ("qv_wf_np_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The inner block closes the file, and so flushes it, before Python reads it.
    std::ofstream out(dir / "peaks.f32", std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(float)));
  }
  // The constants are wrapped in np.float32 to keep numpy in single precision; in double precision
  // the last digits could differ. trim='-' drops trailing zeros and a bare decimal point.
  const std::string script =
      "import numpy as np, sys\n"
      "p = np.fromfile(sys.argv[1], dtype=np.float32)\n"
      "v = np.maximum.reduceat(p, np.arange(0, p.size, 1000))\n"
      "c = np.float32(70)\n"
      "top = c - np.maximum(c * v * np.float32(0.85), np.float32(0.5))\n"
      "print(' '.join(np.format_float_positional(t, unique=True, trim='-') for t in top))\n";
  {
    std::ofstream out(dir / "outline.py");
    out << script;
  }
  const std::string cmd = "/usr/bin/python3 '" + (dir / "outline.py").string() + "' '" +
                          (dir / "peaks.f32").string() + "' > '" + (dir / "tops.txt").string() +
                          "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir / "tops.txt");
  std::vector<std::string> expected;
  for (std::string t; in >> t;) expected.push_back(t);
  ASSERT_EQ(expected.size(), 800u);

  model::WaveformResult w;
  w.peaks = values;
  // Compared as text and not parsed, so the check covers the digits written as well as the values.
  const std::string d = peak_path(w, 800, 800, 140, 0);
  // The top text of each column: the control point after each of the first
  // 799 "Q"s, then the first "L" (the last column).
  std::vector<std::string> columns;
  std::istringstream tokens(d);
  std::string token, previous;
  bool top_edge = true;
  while (tokens >> token && columns.size() < 800) {
    // The token after a "Q" is the control point, which holds the column's own height; the end
    // point that follows it is passed over.
    if (previous == "Q" && top_edge) columns.push_back(token.substr(token.find(',') + 1));
    if (previous == "L" && top_edge) {
      columns.push_back(token.substr(token.find(',') + 1));
      // The first line ends the top edge. The curves after it run back along the bottom and must
      // not be counted.
      top_edge = false;
    }
    previous = token;
  }
  ASSERT_EQ(columns.size(), 800u);
  for (std::size_t j = 0; j < 800; ++j) ASSERT_EQ(columns[j], expected[j]) << "column " << j;
  // Reached when the checks above hold; a failed ASSERT returns earlier and leaves the files for
  // inspection.
  std::filesystem::remove_all(dir);
}

TEST(WaveformGeometry, OutlineEdgeCases) {
  // A short file at zoom 32: every column repeats the first peak.
  const auto short_file = parse(peak_path(peaks_of({1.0f, 0.5f, 0.25f}), 3200, 100, 140, 0));
  ASSERT_EQ(short_file.commands.size(), 1 + 99 + 2 + 99 + 1 + 1);
  for (std::size_t i = 1; i < 100; ++i)
    EXPECT_FLOAT_EQ(short_file.numbers[2 + 4 * (i - 1) + 1], 10.5f);
  // Silence: a band 1 px thick along the middle.
  EXPECT_EQ(peak_path(peaks_of({0, 0}), 2, 2, 140, 0),
            "M 0,69.5 Q 0,69.5 0.5,69.5 L 1,69.5 L 1,70.5 Q 1,70.5 0.5,70.5 L 0,70.5 Z");
  // One column: move, lines and close only.
  EXPECT_EQ(peak_path(peaks_of({1.0f}), 1, 1, 100, 0), "M 0,7.5 L 0,7.5 L 0,92.5 L 0,92.5 Z");
  // Nothing to draw.
  EXPECT_EQ(peak_path(peaks_of({1.0f}), 800, 800, 0, 0), "");
  EXPECT_EQ(peak_path(peaks_of({}), 800, 800, 140, 0), "");
  EXPECT_EQ(peak_path(peaks_of({1.0f}), 800, 0, 140, 0), "");
  EXPECT_EQ(peak_path(peaks_of({1.0f}), 800, 800, 140, 800), "");  // scrolled past the end
  // Non-finite peaks draw as silence.
  EXPECT_EQ(peak_path(peaks_of({std::nanf("")}), 1, 1, 100, 0),
            "M 0,49.5 L 0,49.5 L 0,50.5 L 0,50.5 Z");
  // Scrolled: x starts at the first visible column.
  const auto scrolled =
      parse(peak_path(peaks_of(std::vector<float>(100, 1.0f)), 2000, 1000, 140, 250.5));
  // A scroll of 250.5 is rounded down to a whole column.
  EXPECT_FLOAT_EQ(scrolled.numbers[0], 250);
}

// Has an independent SVG renderer read the path, to show that the syntax is accepted outside the
// parser above.
TEST(WaveformGeometry, OutlineRendersInRsvg) {
  QV_REQUIRE_REAL(std::system("command -v rsvg-convert >/dev/null 2>&1") == 0,
                  "rsvg-convert is not installed");
  std::vector<float> values(5000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::abs(std::sin(i * 0.01f));
  // The scroll of 400 must equal the viewBox's left edge below, since the path is in content
  // coordinates and not in those of the view.
  const auto d = peak_path(peaks_of(values), 1600, 800, 140, 400);
  const auto dir = std::filesystem::temp_directory_path() / ("qv_wf_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream svg(dir / "outline.svg");
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"140\" "
           "viewBox=\"400 0 800 140\"><path fill=\"black\" d=\""
        << d << "\"/></svg>";
  }
  // Messages on stderr go to a file, because they are checked as well as the exit status.
  const std::string cmd = "rsvg-convert -o '" + (dir / "outline.png").string() + "' '" +
                          (dir / "outline.svg").string() + "' 2>'" + (dir / "err.txt").string() +
                          "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream err(dir / "err.txt");
  std::string errors((std::istreambuf_iterator<char>(err)), {});
  EXPECT_EQ(errors, "");
  EXPECT_GT(std::filesystem::file_size(dir / "outline.png"), 100u);
  std::filesystem::remove_all(dir);
}

// Both timecodes need the position in the cue: 12 - 2 = 10 s into the track plus 50 s gives 60 s.
// The running one adds its start of 3600 s, hence 01:01:00:00. The trigger one adds 0.06 s and
// drops frame numbers 00 and 01 at the minute, hence ;02.
TEST(WaveformGeometry, ReadoutLines) {
  ReadoutTimecode tc;
  tc.run = true;
  tc.run_fps = model::FrameRate::Fps25;
  tc.run_start = secs(3600);
  tc.trigger = true;
  tc.trigger_fps = model::FrameRate::Fps2997Df;
  tc.trigger_time = secs(0.06);  // 60.06 s in: frame 1800
  // t = 12 s into the file, trim start 2 s, the track starts 50 s into the cue.
  EXPECT_EQ(readout_lines(secs(12), secs(2), secs(50), tc),
            (std::vector<std::string>{"00:00:12", "TC 01:01:00:00", "IN 00:01:00;02"}));
  // Before the trim start, or with an unknown start: only the time.
  EXPECT_EQ(readout_lines(secs(1), secs(2), secs(50), tc), (std::vector<std::string>{"00:00:01"}));
  EXPECT_EQ(readout_lines(secs(12), secs(2), std::nullopt, tc),
            (std::vector<std::string>{"00:00:12"}));
  EXPECT_EQ(readout_lines(secs(12), secs(2), secs(0), ReadoutTimecode{}),
            (std::vector<std::string>{"00:00:12"}));
}

// Timecode texts against libavutil's, for the frame count rounded half away
// from zero.
TEST(WaveformGeometry, TimecodesMatchLibavutil) {
  struct Rate {
    model::FrameRate fps;
    AVRational rate;
    int flags;
  };
  for (const Rate& r : std::vector<Rate>{
           {model::FrameRate::Fps24, {24, 1}, 0},
           {model::FrameRate::Fps25, {25, 1}, 0},
           {model::FrameRate::Fps2997Df, {30000, 1001}, AV_TIMECODE_FLAG_DROPFRAME},
           {model::FrameRate::Fps30, {30, 1}, 0},
       }) {
    AVTimecode tc{};
    // Frame 0 is the start of the count, so the frame number passed below is the whole position.
    ASSERT_EQ(av_timecode_init(&tc, r.rate, r.flags, 0, nullptr), 0);
    // The times include a fraction to round, values just before a rollover, and the full tenth
    // minute, at which drop-frame counting skips no numbers.
    for (double seconds : {0.0, 0.1, 1.0, 59.99, 60.06, 600.0, 3599.97, 3723.5, 86399.0}) {
      const double frames = seconds * model::real_fps(r.fps);
      std::array<char, AV_TIMECODE_STR_SIZE> buf{};
      // llround takes halves away from zero: 0.1 s at 25 per second is 2.5 frames and becomes 3.
      av_timecode_make_string(&tc, buf.data(), static_cast<int>(std::llround(frames)));
      EXPECT_EQ(timecode_at(seconds, r.fps), buf.data()) << seconds << " s at " << r.rate.num;
    }
  }
  EXPECT_EQ(timecode_at(60.06, model::FrameRate::Fps2997Df), "00:01:00;02");  // frame 1800
  EXPECT_EQ(timecode_at(0.1, model::FrameRate::Fps25), "00:00:00:03");  // 2.5 frames: away from 0
}

// The sign is written for zero and positive gains too, with one decimal, and NaN reads as 0, in
// line with where the scale draws it.
TEST(WaveformGeometry, GainLabels) {
  EXPECT_EQ(gain_label(0.0f), "+0.0 dB");
  EXPECT_EQ(gain_label(3.0f), "+3.0 dB");
  EXPECT_EQ(gain_label(-6.5f), "-6.5 dB");
  EXPECT_EQ(gain_label(std::nanf("")), "+0.0 dB");
}

}  // namespace
}  // namespace qv::ui::windows::waveform::geometry_tests

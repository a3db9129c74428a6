// The waveform editor's arithmetic: where a file time, a gain, a handle, the
// scrollbar thumb and the played band lie in the strip, and the peak outline
// as SVG path text. Pure functions of their arguments; the editor
// (waveform_editor.h) and its gestures (waveform_gestures.h) share them.
//
// Coordinates: content x runs from 0 to cw = max(zoom * w, 1) over the whole
// file (w = view width); the view shows [scroll, scroll + w). y runs from 0 at
// the top of the drawing area to H at its bottom. Gains lie on a scale with
// +12 dB 7 px below the top, 0 dB in the middle and -30 dB 7 px above the
// bottom: the two halves have different scales.
//
//   const double cw = content_width(zoom, w);
//   const GainScale scale{height};
//   scale.y_of(-15.0f);                           // halfway down the lower half
//   std::string d = peak_path(*audio.waveform, cw, w, height, scroll);
//
// Inputs from a file may be NaN or infinite: every function here still gives
// finite numbers (or clamps), so no attribute ever reads "nan".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/duration.h"
#include "model/frame_rate.h"
#include "model/waveform.h"

namespace qv::ui::windows::waveform {

inline constexpr float kGainMaxDb = 12.0f;
inline constexpr float kGainMinDb = -30.0f;
inline constexpr float kGainMarginPx = 7.0f;
inline constexpr double kSnapPx = 4.0;
inline constexpr float kHandleRadiusPx = 5.0f;
inline constexpr double kMinThumbPx = 20.0;

// The shortest decimal that reads back as the same f32, in fixed notation:
// never an exponent; NaN and infinities are written as 0. -0 is written 0.
std::string f32_text(float value);
// Appends f32_text(value) without allocating beyond `out`'s growth.
void append_f32(std::string& out, float value);

// max(zoom * w, 1); 1 for a NaN zoom.
double content_width(double zoom, double view_width);
// max(cw - w, 0).
double max_scroll(double content_width, double view_width);

// The scroll that keeps the content under the middle of the view in place
// when the zoom goes from `prev_zoom` to `zoom`, clamped to
// [0, max(zoom * w - w, 0)]. `scroll` itself while the two differ by 1e-10
// or less (or prev_zoom is not positive).
double anchored_scroll(double scroll, double zoom, double prev_zoom, double view_width);

// The gain scale of a drawing area `height` px tall.
struct GainScale {
  float height = 0.0f;

  float centre() const { return height / 2.0f; }
  float range() const { return height / 2.0f - kGainMarginPx; }
  // y of a gain; non-finite gains draw at 0 dB.
  float y_of(float gain_db) const;
  // The gain at y, clamped to [-30, 12]; +12 above the middle and -30 below
  // it when the range is not positive.
  float gain_at(float y) const;
  // A y clamped to [7, H - 7]; none when that range is empty (H < 14).
  std::optional<float> clamp_y(float y) const;
};

// Content x and time: a file of `duration_s` drawn over `cw` px.
// x of a time; 0 when the duration or cw is not positive.
double x_of_time(double seconds, double duration_s, double cw);
// The time at content x, clamped to [0, D]; 0 when cw is not positive.
double time_at_x(double x, double duration_s, double cw);
// A pointer's content x, clamped to [0, cw]: `view_x` is measured from the
// drawing area's left edge.
double pointer_x(double view_x, double scroll, double cw);

// Trim and fade positions in content x (f32, as drawn).
struct TrimGeometry {
  float sx = 0, ex = 0;    // trim start and end
  float fix = 0, fox = 0;  // end of the fade-in, start of the fade-out
};
// From the track's durations; end 0 means the file's end. Computed as drawn:
// fix = min(sx + fade-in, ex), fox = max(ex - fade-out, sx), ex <= cw.
TrimGeometry trim_geometry(double cw, double duration_s, model::Duration start, model::Duration end,
                           model::Duration fadein, model::Duration fadeout);
// A handle's centre: x clamped to [5, max(cw - 5, 5)].
float handle_centre(float x, float cw);

// The scrollbar thumb, present only when there is something to scroll in a
// measured view.
struct Thumb {
  double width = 0;
  double left = 0;
};
std::optional<Thumb> scrollbar_thumb(double cw, double view_width, double scroll);
// Scroll after dragging the thumb by `dx` page px from `start_scroll`;
// `start_scroll` unchanged when nothing can scroll.
double thumb_drag_scroll(double start_scroll, double dx, double cw, double view_width);
// Scroll after a press at `x` px along the track: the thumb's middle jumps
// there. None when nothing can scroll.
std::optional<double> track_press_scroll(double x, double cw, double view_width);

enum class WheelMode : std::uint8_t { pixels = 0, lines = 1, pages = 2 };
// Scroll after a wheel step: (dx + dy) px, x 20 per line, x w per page,
// clamped to [0, max scroll]. Non-finite deltas leave the scroll.
double wheel_scroll(double scroll, double dx, double dy, WheelMode mode, double cw,
                    double view_width);

// The read-out box's centre: x clamped to [s + bw/2 + 2, s + w - bw/2 - 2]
// (s the scroll as a whole number, bw/2 toward zero), x when that is empty.
std::int64_t readout_box_centre(std::int64_t x, std::int64_t box_width, std::int64_t scroll,
                                std::int64_t view_width);
// 7 px per byte of the longest line + 12.
std::int64_t label_width(std::size_t longest_bytes);
// A drag label's top: y + 8 near the top (y < 28), else y - 26.
std::int64_t drag_label_top(float y);

// The band the played colour and the playhead sweep, in content x.
struct FillBand {
  double start = 0;
  double width = 0;
};
// What the scheduler holds for a playing track, in the output's frames.
struct PlayingFrames {
  std::uint64_t origin = 0;  // first source frame played, seek included
  std::uint64_t total = 0;   // the file's frames
  std::uint64_t end = 0;     // trim end; 0 = to the end
};
// Playing with frames: origin/total .. end/total (cw for end 0); playing
// without: the whole content; not playing: the trimmed region when the
// overlay exists, else the whole content.
FillBand fill_band(bool playing, std::optional<PlayingFrames> frames, double cw,
                   std::optional<TrimGeometry> overlay);

// The peak outline over the visible columns (see the editor's drawing rules):
// empty without peaks, or for cw, w or H of 0.
std::string peak_path(const model::WaveformResult& peaks, double cw, std::uint32_t view_width,
                      float height, double scroll);

// Seek-mode read-out lines: the file time, then "TC ..." and "IN ..." when
// the cue runs or is triggered by a timecode source. `track_start` is the
// track's start within its cue (none when unknown).
struct ReadoutTimecode {
  bool run = false;  // the cue names a run source
  model::FrameRate run_fps = model::FrameRate::Fps25;
  model::Duration run_start;
  bool trigger = false;  // the cue names a trigger source
  model::FrameRate trigger_fps = model::FrameRate::Fps25;
  model::Duration trigger_time;
};
std::vector<std::string> readout_lines(model::Duration t, model::Duration trim_start,
                                       std::optional<model::Duration> track_start,
                                       const ReadoutTimecode& timecode);
// round(seconds x fps) frames, half away from zero, as timecode text.
std::string timecode_at(double seconds, model::FrameRate fps);

// "+3.0 dB", "-6.5 dB": an explicit sign and one decimal.
std::string gain_label(float gain_db);

}  // namespace qv::ui::windows::waveform

// The audio track pane's three views of a track's volume (a linear gain
// factor) and the ceiling every level control of the pane stays under.
//
//   const double ceiling = level_ceiling(track);
//   store volume_request(loudness_gain(x_db), ceiling);
//
// Pure functions; any thread.
#pragma once

#include <optional>

#include "model/track.h"

namespace qv::ui::windows::track_audio {

// The read-outs' floor: a gain of 0 shows as this.
inline constexpr double kFloorDb = -60.0;

// 20·log10(volume), at least -60; -60 for 0, negatives and NaN.
double volume_db(double volume);
// The highest volume the pane sets: the gain that brings the analysed true
// peak to -1 dBTP, at most +30 dB; 1.0 without a true peak or an analysis.
double level_ceiling(const model::AudioTrack& track);
// The requested volume held under the ceiling; a NaN request gives the
// ceiling.
double volume_request(double requested, double ceiling);
// The slider's end: the position of the ceiling, so a quiet track can be
// raised up to it and one above unity sits inside the scale.
double slider_limit(const model::AudioTrack& track);
// What the LUFS stepper shows: the loudness the track plays at; none
// without an analysis.
std::optional<double> playing_loudness(const model::AudioTrack& track);
// The volume that brings the analysed loudness to `target_lufs`, under the
// ceiling; none without an analysis.
std::optional<double> normalized_volume(const model::AudioTrack& track, double target_lufs);

}  // namespace qv::ui::windows::track_audio

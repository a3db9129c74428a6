/*
 * Converts a track's linear gain to decibels, slider positions and loudness, and holds requested
 * gains under a ceiling taken from the analysed true peak.
 */
#include "ui/windows/track_audio/audio_levels.h"

#include <cmath>

#include "state/track_analysis.h"

namespace qv::ui::windows::track_audio {

double volume_db(double volume) {
  // The negated test also catches NaN, which compares false with everything.
  if (!(volume > 0.0)) return kFloorDb;
  const double db = 20.0 * std::log10(volume);
  return db < kFloorDb ? kFloorDb : db;
}

double level_ceiling(const model::AudioTrack& track) {
  if (!track.sourceinfo) return 1.0;
  return state::true_peak_ceiling(track.sourceinfo->truepeakdb);
}

double volume_request(double requested, double ceiling) {
  return std::fmin(requested, ceiling);
}

double slider_limit(const model::AudioTrack& track) {
  // Slider positions are square roots of gain: a ceiling of 4.0 ends the slider at 2.0.
  return std::sqrt(level_ceiling(track));
}

std::optional<double> playing_loudness(const model::AudioTrack& track) {
  if (!track.sourceinfo) return std::nullopt;
  return track.sourceinfo->loudness + volume_db(track.volume);
}

std::optional<double> normalized_volume(const model::AudioTrack& track, double target_lufs) {
  if (!track.sourceinfo) return std::nullopt;
  return volume_request(state::loudness_gain(target_lufs - track.sourceinfo->loudness),
                        level_ceiling(track));
}

}  // namespace qv::ui::windows::track_audio

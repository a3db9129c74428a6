/*
 * Walks a project's outputs, then the tracks of its cues, and logs a warning for each number that
 * falls outside what playback uses as it stands. The checks only compare and report; the project
 * is const and stays as loaded. A Place built for each output or track goes along to every check,
 * so that report() can name where the value was found.
 */
#include "project/unsafe_values.h"

#include <cmath>
#include <string>
#include <string_view>

#include "model/gain_limits.h"
#include "platform/log.h"
#include "project/number_text.h"

namespace qv::project {
namespace {

constexpr std::string_view kMessage = "project value made safe";

// Where a value sits: an output, or a track of a cue.
struct Place {
  // Either `output` is set, or `cue` and `track` both are: report() tests only `output` and
  // otherwise dereferences the other two.
  const model::Output* output = nullptr;
  const model::Cue* cue = nullptr;
  const model::Track* track = nullptr;
};

void report(const Place& place, std::string_view field, const std::string& value,
            std::string_view effect) {
  if (place.output != nullptr) {
    log::warn(
        kMessage,
        {{"output", place.output->name}, {"field", field}, {"value", value}, {"effect", effect}});
  } else {
    log::warn(kMessage, {{"cue", place.cue->name},
                         {"track", place.track->name},
                         {"track_id", place.track->id},
                         {"field", field},
                         {"value", value},
                         {"effect", effect}});
  }
}

void check_volume(const Place& place, double volume, double limit) {
  // The finite test comes first because NaN compares false with everything and would slip past
  // both range tests. Infinity of either sign lands here too, not at the limit.
  if (!std::isfinite(volume) || volume < 0.0) {
    report(place, "volume", format_float(volume), "plays silent");
  } else if (volume > limit) {
    report(place, "volume", format_float(volume), "plays at " + format_float(limit));
  }
}

void check_eq(const Place& place, const model::Equalizer& eq) {
  for (std::size_t i = 0; i < eq.bands.size(); ++i) {
    const model::Band& band = eq.bands[i];
    // Bands are counted from 1 in the log, so index 0 is "eq band 1".
    const std::string prefix = "eq band " + std::to_string(i + 1) + " ";
    const std::pair<std::string_view, float> fields[] = {
        {"freq", band.freq}, {"gain", band.gain}, {"q", band.q}};
    // Each bad number gets its own line, but one is enough to skip the whole band, so the gain
    // limit is then not checked.
    bool finite = true;
    for (const auto& [name, value] : fields) {
      if (!std::isfinite(value)) {
        report(place, prefix + std::string(name), format_float(value), "band skipped");
        finite = false;
      }
    }
    if (finite && std::fabs(band.gain) > model::kMaxEqGainDb) {
      // The limit takes the sign of the gain: too deep a cut is held at minus kMaxEqGainDb.
      const float held = std::copysign(model::kMaxEqGainDb, band.gain);
      report(place, prefix + "gain", format_float(band.gain),
             "plays at " + format_float(held) + " dB");
    }
  }
}

void check_automation(const Place& place, const model::VolumeAutomation& envelope) {
  for (std::size_t i = 0; i < envelope.points.size(); ++i) {
    const float gain_db = envelope.points[i].gain_db;
    const std::string field = "automation point " + std::to_string(i + 1) + " gain";
    // NaN needs its own test, as it is never greater than the limit. Low gains, down to negative
    // infinity, produce no line.
    if (std::isnan(gain_db)) {
      report(place, field, format_float(gain_db), "plays silent");
    } else if (gain_db > model::kMaxAutomationGainDb) {
      report(place, field, format_float(gain_db),
             "plays at " + format_float(model::kMaxAutomationGainDb) + " dB");
    }
  }
}

}  // namespace

void log_unsafe_values(const model::Project& project) {
  for (const model::Output& output : project.outputs) {
    const Place place{&output, nullptr, nullptr};
    check_volume(place, output.volume, model::kMaxOutputVolume);
    check_eq(place, output.equalizer);
  }
  for (const model::Cue& cue : project.cues) {
    for (const model::Track& track : cue.tracks) {
      const model::AudioTrack* audio = track.audio();
      // Tracks without audio have none of these values.
      if (audio == nullptr) continue;
      const Place place{nullptr, &cue, &track};
      check_volume(place, audio->volume, model::kMaxTrackVolume);
      check_automation(place, audio->envelope);
      check_eq(place, audio->equalizer);
    }
  }
}

}  // namespace qv::project

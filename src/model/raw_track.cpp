/*
 * Turns raw track elements into Track records, moving their strings and lists instead of copying
 * them. to_tracks passes each element to to_track in list order, and std::visit picks the Convert
 * overload for its kind. That overload builds the kind's own record, takes the shared fields
 * through common_fields and stores the record in track.kind.
 */
#include "model/raw_track.h"

#include <cmath>
#include <utility>

#include "model/text_forms.h"

namespace qv::model {

namespace {

// Binds to the base part of the raw track, so it moves out the shared fields alone and leaves the
// derived ones as they were.
Track common_fields(TrackRawCommon&& raw) {
  Track track;
  track.id = std::move(raw.id);
  track.name = std::move(raw.name);
  track.trigger = raw.trigger;
  track.delay = raw.delay;
  track.marker = raw.marker;
  track.tags = std::move(raw.tags);
  return track;
}

AudioSourceInfo to_source_info(SourceInfoRaw&& raw) {
  AudioSourceInfo info;
  info.loudness = raw.loudness;
  // A stored dB value wins over the linear one. Otherwise a linear peak of 0.5 becomes about -6.02
  // dB; zero, negative and NaN peaks are skipped because log10 gives no finite result for them.
  if (raw.truepeakdb) {
    info.truepeakdb = raw.truepeakdb;
  } else if (raw.truepeak > 0.0) {
    info.truepeakdb = 20.0 * std::log10(raw.truepeak);
  }
  info.channels = raw.channels;
  info.samplerate = raw.samplerate;
  info.bitdepth = raw.bitdepth;
  info.codec = std::move(raw.codec);
  info.filesize = raw.filesize;
  info.frames = raw.frames;
  info.soundstart = raw.soundstart;
  info.soundend = raw.soundend;
  return info;
}

struct Convert {
  Track operator()(AudioTrackRaw&& raw) const {
    AudioTrack audio;
    audio.checksum = raw.checksum;
    audio.path = std::move(raw.path);
    audio.output = std::move(raw.output);
    audio.outputname = std::move(raw.outputname);
    audio.volume = raw.volume;
    audio.start = raw.start;
    audio.end = raw.end;
    audio.fadein = raw.fadein;
    audio.fadeout = raw.fadeout;
    audio.fadeincurve = raw.fadeincurve;
    audio.fadeoutcurve = raw.fadeoutcurve;
    audio.envelope.points = std::move(raw.points);
    audio.markers = std::move(raw.markers);
    audio.equalizer = std::move(raw.eq);
    // Indexing an empty vector is undefined, hence the test first.
    if (!raw.sourceinfo.empty()) audio.sourceinfo = to_source_info(std::move(raw.sourceinfo[0]));
    Track track = common_fields(std::move(raw));
    track.kind = std::move(audio);
    return track;
  }
  Track operator()(ControlTrackRaw&& raw) const {
    ControlTrack control;
    control.command = parse_command(raw.cmd_family, raw.cmd_type, raw.cmd_value, raw.cmd_value2,
                                    raw.cmd_duration);
    control.device = std::move(raw.device);
    Track track = common_fields(std::move(raw));
    track.kind = std::move(control);
    return track;
  }
  Track operator()(GoTrackRaw&& raw) const {
    // The values are positional: startoverride comes before fadecurve here, the reverse of their
    // order in GoTrackRaw.
    GoTrack go{raw.mode, std::move(raw.target), raw.fadeoverride, raw.startoverride, raw.fadecurve};
    Track track = common_fields(std::move(raw));
    track.kind = std::move(go);
    return track;
  }
};

}  // namespace

Track to_track(TrackTypeRaw raw) {
  return std::visit(Convert{}, std::move(raw));
}

std::vector<Track> to_tracks(std::vector<TrackTypeRaw> raws) {
  std::vector<Track> tracks;
  tracks.reserve(raws.size());
  for (TrackTypeRaw& raw : raws) tracks.push_back(to_track(std::move(raw)));
  return tracks;
}

}  // namespace qv::model

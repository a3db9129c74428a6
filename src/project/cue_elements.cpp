/*
 * Writes cues with their tracks as XML and reads them back. Writing walks the model and leaves out
 * attributes and children whose absence reads back as the same value, so each such omission
 * depends on a matching default in the reader. Reading fills raw track records through
 * RecordReader, which is asked for its error once per element, and hands them to
 * model::to_tracks(). The first error ends the whole read, while control commands that read
 * differently from their text are only gathered for a later log.
 */
#include "project/cue_elements.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <span>
#include <string_view>

#include "model/raw_track.h"
#include "model/text_forms.h"
#include "platform/log.h"
#include "project/eq_element.h"
#include "project/number_text.h"
#include "project/xml_reader.h"

namespace qv::project {
namespace {

using model::Duration;
// The limit given to unsigned_number() for fields that are then cast to 32 bits; the casts rely on
// it to lose nothing.
constexpr std::uint64_t kU32Max = 0xFFFF'FFFF;
constexpr std::uint64_t kU64Max = ~std::uint64_t{0};
// Used for the error about an unknown element, so it has to agree with the names read_tracks()
// compares against.
constexpr std::array<std::string_view, 3> kTrackElementNames = {"audio", "control", "go"};

std::string duration_text(Duration d) {
  return model::format_duration_xml(d);
}

// Eight hex digits and the terminating null fill the nine bytes exactly: 0xBEEF becomes
// "0000BEEF", which parse_checksum() reads back.
std::string checksum_text(std::uint32_t checksum) {
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%08X", checksum);
  return buffer;
}

// ---- writing ---------------------------------------------------------------

void write_common(XmlWriter& w, const model::Track& track) {
  w.attribute("name", track.name);
  w.attribute("id", track.id);
  w.attribute("trigger", model::to_text(track.trigger));
  w.attribute("delay", duration_text(track.delay));
  w.attribute("marker", std::to_string(track.marker));
}

// The output's current name wins, so a renamed output is written correctly. If no output has the
// id, the name stored with the track is kept.
std::string_view output_name_for(const model::AudioTrack& audio,
                                 std::span<const model::Output> outputs) {
  for (const model::Output& output : outputs) {
    if (output.id == audio.output) return output.name;
  }
  return audio.outputname;
}

// Attributes come before open(), children after it. The element is closed as empty when there is
// nothing to put inside.
void write_audio(XmlWriter& w, const model::Track& track, const model::AudioTrack& audio,
                 std::span<const model::Output> outputs) {
  const auto& info = audio.sourceinfo;
  w.start("audio");
  write_common(w, track);
  w.attribute("checksum", checksum_text(audio.checksum));
  w.attribute("path", audio.path);
  w.attribute("output", audio.output);
  w.attribute("outputname", output_name_for(audio, outputs));
  // For people reading the file; the values are read back from sourceinfo.
  w.attribute("loudness", info ? format_float(info->loudness) : "0");
  // An unknown true peak shows as "0" here. The sourceinfo child leaves its attribute out instead,
  // which keeps unknown apart from a measured 0.
  w.attribute("truepeak", info && info->truepeakdb ? format_float(*info->truepeakdb) : "0");
  w.attribute("volume", format_float(audio.volume));
  w.attribute("start", duration_text(audio.start));
  w.attribute("end", duration_text(audio.end));
  w.attribute("fadein", duration_text(audio.fadein));
  w.attribute("fadeout", duration_text(audio.fadeout));
  w.attribute("fadeincurve", model::to_text(audio.fadeincurve));
  w.attribute("fadeoutcurve", model::to_text(audio.fadeoutcurve));
  // Has to name every kind of child written below. One missing from this test would be dropped
  // from the file whenever it is the only child a track has.
  if (track.tags.empty() && audio.envelope.points.empty() && audio.markers.empty() &&
      audio.equalizer.bands.empty() && !info) {
    w.empty();
    return;
  }
  w.open();
  write_track_tags(w, track.tags);
  // Envelope and markers are left out when empty; the reader then finds no child and leaves the
  // lists empty, which is the same state.
  if (!audio.envelope.points.empty()) {
    w.start("envelope");
    w.open();
    for (const model::AutomationPoint& point : audio.envelope.points) {
      w.start("point");
      w.attribute("position", format_float(point.position_s));
      w.attribute("db", format_float(point.gain_db));
      w.empty();
    }
    w.end("envelope");
  }
  if (!audio.markers.empty()) {
    w.start("markers");
    w.open();
    for (const model::Marker& marker : audio.markers) {
      w.start("marker");
      w.attribute("id", std::to_string(marker.id));
      w.attribute("position", duration_text(marker.position));
      w.empty();
    }
    w.end("markers");
  }
  write_eq(w, audio.equalizer);
  if (info) {
    w.start("sourceinfo");
    w.attribute("loudness", format_float(info->loudness));
    if (info->truepeakdb) w.attribute("truepeakdb", format_float(*info->truepeakdb));
    w.attribute("channels", std::to_string(info->channels));
    w.attribute("samplerate", std::to_string(info->samplerate));
    w.attribute("bitdepth", std::to_string(info->bitdepth));
    w.attribute("codec", info->codec);
    w.attribute("filesize", std::to_string(info->filesize));
    w.attribute("frames", std::to_string(info->frames));
    w.attribute("soundstart", duration_text(info->soundstart));
    w.attribute("soundend", duration_text(info->soundend));
    w.empty();
  }
  w.end("audio");
}

// Control and go tracks: an empty element, or one holding the tag conditions.
void finish_track(XmlWriter& w, const model::Track& track, std::string_view name) {
  // `name` must be the one the caller started the element with, as it is used for the closing tag.
  // Without tags no closing tag is needed.
  if (track.tags.empty()) {
    w.empty();
    return;
  }
  w.open();
  write_track_tags(w, track.tags);
  w.end(name);
}

void write_control(XmlWriter& w, const model::Track& track, const model::ControlTrack& control) {
  w.start("control");
  write_common(w, track);
  w.attribute("device", control.device);
  // A track without a command gets no cmd_ attributes at all, which command_read_as() accepts as
  // written, so loading the file gives no warning.
  if (control.command) {
    model::CommandText text = model::to_command_text(*control.command);
    w.attribute("cmd_family", text.family);
    w.attribute("cmd_type", text.type);
    w.attribute("cmd_value", text.value);
    // The second value and the duration are written only when the command has them. If they are
    // absent, the reader gives an empty text and a zero duration.
    if (text.value2) w.attribute("cmd_value2", *text.value2);
    if (text.duration) w.attribute("cmd_duration", duration_text(*text.duration));
  }
  finish_track(w, track, "control");
}

void write_go(XmlWriter& w, const model::Track& track, const model::GoTrack& go) {
  w.start("go");
  write_common(w, track);
  w.attribute("mode", model::to_text(go.mode));
  w.attribute("target", go.target);
  w.attribute("fadeoverride", duration_text(go.fadeoverride));
  w.attribute("startoverride", duration_text(go.startoverride));
  w.attribute("fadecurve", model::to_text(go.fadecurve));
  finish_track(w, track, "go");
}

void write_cue(XmlWriter& w, const model::Cue& cue, std::span<const model::Output> outputs) {
  w.start("cue");
  w.attribute("name", cue.name);
  w.attribute("id", cue.id);
  w.attribute("number", std::to_string(cue.number));
  w.attribute("loop", model::format_bool(cue.loop));
  // Zero crossfades are left out; the reader takes a missing one as zero.
  if (!cue.loopcrossfade.is_zero()) w.attribute("loopcrossfade", duration_text(cue.loopcrossfade));
  if (!cue.trackcrossfade.is_zero())
    w.attribute("trackcrossfade", duration_text(cue.trackcrossfade));
  w.attribute("randomize", model::format_bool(cue.randomize_on_play));
  w.attribute("locked", model::format_bool(cue.locked));
  w.attribute("autostart", model::format_bool(cue.autoplay));
  w.attribute("starttime", duration_text(cue.starttime));
  w.attribute("endtime", duration_text(cue.endtime));
  w.attribute("text", cue.text);
  w.attribute("group", cue.group);
  // The start time is tied to its source: without a source neither is written, so a time set alone
  // comes back as zero. The trigger pair below works the same way.
  if (!cue.tcrunsource.empty()) {
    w.attribute("tcrunsource", cue.tcrunsource);
    w.attribute("tcrunstart", duration_text(cue.tcrunstart));
  }
  if (!cue.tctriggersource.empty()) {
    w.attribute("tctriggersource", cue.tctriggersource);
    w.attribute("tctriggertime", duration_text(cue.tctriggertime));
  }
  w.open();
  // Written even for a cue without tracks, because read_cue() requires the element.
  w.start("tracks");
  w.open();
  // A track kind without a branch here would vanish from the file without an error. A new kind
  // needs a writer, a name in kTrackElementNames and a case in read_tracks().
  for (const model::Track& track : cue.tracks) {
    if (const auto* audio = std::get_if<model::AudioTrack>(&track.kind)) {
      write_audio(w, track, *audio, outputs);
    } else if (const auto* control = std::get_if<model::ControlTrack>(&track.kind)) {
      write_control(w, track, *control);
    } else if (const auto* go = std::get_if<model::GoTrack>(&track.kind)) {
      write_go(w, track, *go);
    }
  }
  w.end("tracks");
  w.end("cue");
}

// ---- reading ---------------------------------------------------------------

template <typename T>
using Result = std::expected<T, LoadError>;

// A null node, from an element without tags, gives an empty list and no error.
Result<std::vector<model::TrackTag>> read_track_tags(pugi::xml_node node) {
  std::vector<model::TrackTag> tags;
  if (!node) return tags;
  RecordReader list(node, "Wrapper");
  for (pugi::xml_node tag_node : list.run("tag")) {
    RecordReader r(tag_node, "TrackTag");
    model::TrackTag tag;
    tag.id = r.text("id", Need::required);
    tag.requiresactive = r.boolean("requiresactive", Need::required, false);
    // The getters return plain values even when something is wrong, and the error shows only here.
    // What was read must not be used before this check has passed.
    if (auto error = r.finish()) return std::unexpected(*error);
    tags.push_back(std::move(tag));
  }
  if (auto error = list.finish()) return std::unexpected(*error);
  return tags;
}

// The five attributes every track element has; all required on control and
// go tracks but for marker, all optional on audio tracks.
void read_common(RecordReader& r, model::TrackRawCommon& common, Need need) {
  // The caller's `need` applies to the first four attributes, while marker stays optional
  // throughout and defaults to 0.
  common.id = r.text("id", need);
  common.name = r.text("name", need);
  // The variant is an index into the name table cast to the enum, so the table's order must match
  // the enumerators. Index 0 stands in when the attribute is missing. The curve and mode casts
  // further down rest on the same rule.
  common.trigger = static_cast<model::Trigger>(r.variant("trigger", model::kTriggerNames, need, 0));
  common.delay = r.duration("delay", need, EmptyDuration::fails, Duration::zero());
  common.marker =
      static_cast<std::uint32_t>(r.unsigned_number("marker", Need::optional, kU32Max, 0));
}

// Moves an error inside the tag list into the parent's reader, so callers need no check of their
// own: their finish() returns it.
void read_tags_child(RecordReader& r, model::TrackRawCommon& common) {
  pugi::xml_node tags = r.child("tags", Need::optional);
  // After an earlier failure the tags are not read at all, so an error in them cannot compete with
  // the first one.
  if (r.failed()) return;
  auto read = read_track_tags(tags);
  if (!read) {
    r.fail(read.error());
  } else {
    common.tags = std::move(*read);
  }
}

Result<model::SourceInfoRaw> read_source_info(pugi::xml_node node) {
  RecordReader r(node, "SourceInfoRaw");
  model::SourceInfoRaw info;
  info.loudness = r.f64("loudness", Need::optional, 0.0);
  // Presence is tested first so that a missing attribute leaves the optional empty. Reading it
  // directly would turn "not known" into a peak of 0.
  if (r.attribute("truepeakdb")) info.truepeakdb = r.f64("truepeakdb", Need::optional, 0.0);
  // Read as a separate field, although write_audio() puts only truepeakdb into sourceinfo.
  info.truepeak = r.f64("truepeak", Need::optional, 0.0);
  info.channels =
      static_cast<std::uint32_t>(r.unsigned_number("channels", Need::optional, kU32Max, 0));
  info.samplerate =
      static_cast<std::uint32_t>(r.unsigned_number("samplerate", Need::optional, kU32Max, 0));
  info.bitdepth =
      static_cast<std::uint32_t>(r.unsigned_number("bitdepth", Need::optional, kU32Max, 0));
  info.codec = r.text("codec", Need::optional);
  info.filesize = r.unsigned_number("filesize", Need::optional, kU64Max, 0);
  info.frames = r.unsigned_number("frames", Need::optional, kU64Max, 0);
  info.soundstart =
      r.duration("soundstart", Need::optional, EmptyDuration::fails, Duration::zero());
  info.soundend = r.duration("soundend", Need::optional, EmptyDuration::fails, Duration::zero());
  if (auto error = r.finish()) return std::unexpected(*error);
  return info;
}

// Each common attribute is optional here, unlike on control and go tracks. Attributes and tags go
// through one reader, while envelope, markers and sourceinfo get readers of their own whose errors
// are returned directly.
Result<model::AudioTrackRaw> read_audio(pugi::xml_node node) {
  RecordReader r(node, "AudioTrackRaw");
  model::AudioTrackRaw raw;
  read_common(r, raw, Need::optional);
  // A cached value: a text that does not read only costs a fresh analysis.
  if (auto text = r.attribute("checksum")) raw.checksum = parse_checksum(*text);
  raw.path = r.text("path", Need::optional);
  raw.output = r.text("output", Need::optional);
  raw.outputname = r.text("outputname", Need::optional);
  // A missing volume becomes 1.0, unlike the other numbers here, which fall back to zero.
  raw.volume = r.f64("volume", Need::optional, 1.0);
  raw.start = r.duration("start", Need::optional, EmptyDuration::fails, Duration::zero());
  raw.end = r.duration("end", Need::optional, EmptyDuration::fails, Duration::zero());
  raw.fadein = r.duration("fadein", Need::optional, EmptyDuration::fails, Duration::zero());
  raw.fadeout = r.duration("fadeout", Need::optional, EmptyDuration::fails, Duration::zero());
  raw.fadeincurve = static_cast<model::FadeCurve>(
      r.variant("fadeincurve", model::kFadeCurveNames, Need::optional, 0));
  raw.fadeoutcurve = static_cast<model::FadeCurve>(
      r.variant("fadeoutcurve", model::kFadeCurveNames, Need::optional, 0));
  read_tags_child(r, raw);

  if (pugi::xml_node envelope = r.child("envelope", Need::optional)) {
    RecordReader list(envelope, "EnvelopeRaw");
    for (pugi::xml_node point_node : list.run("point")) {
      RecordReader p(point_node, "PointRaw");
      model::AutomationPoint point;
      // Both values are required: a point without a position or level fails the load instead of
      // counting as zero.
      point.position_s = p.f32("position", Need::required, 0.0f);
      point.gain_db = p.f32("db", Need::required, 0.0f);
      if (auto error = p.finish()) return std::unexpected(*error);
      raw.points.push_back(point);
    }
    if (auto error = list.finish()) return std::unexpected(*error);
  }
  if (pugi::xml_node markers = r.child("markers", Need::optional)) {
    RecordReader list(markers, "MarkersRaw");
    for (pugi::xml_node marker_node : list.run("marker")) {
      RecordReader m(marker_node, "MarkerRaw");
      model::Marker marker;
      marker.id = static_cast<std::uint32_t>(m.unsigned_number("id", Need::required, kU32Max, 0));
      marker.position =
          m.duration("position", Need::required, EmptyDuration::fails, Duration::zero());
      if (auto error = m.finish()) return std::unexpected(*error);
      raw.markers.push_back(marker);
    }
    if (auto error = list.finish()) return std::unexpected(*error);
  }
  // The element may occur more than once. All of them are kept in the raw record in file order,
  // and no choice is made here.
  for (pugi::xml_node info_node : r.run("sourceinfo")) {
    auto info = read_source_info(info_node);
    if (!info) return std::unexpected(info.error());
    raw.sourceinfo.push_back(std::move(*info));
  }
  // Looked up before finish() so that a failure of the lookup is part of the track's own check. It
  // is parsed afterwards, so the track's errors are reported ahead of any inside the EQ.
  pugi::xml_node eq = r.child("eq", Need::optional);
  if (auto error = r.finish()) return std::unexpected(*error);
  auto equalizer = read_eq(eq);
  if (!equalizer) return std::unexpected(equalizer.error());
  raw.eq = std::move(*equalizer);
  return raw;
}

// How a control track's command texts read when the command differs from
// what the file says (parse_command never fails); empty when they read as
// written. A family named as the writer does not name it is read as the
// family the writer uses.
std::string command_read_as(const model::ControlTrackRaw& raw) {
  // The duration is not counted: a track with nothing but cmd_duration is treated as having no
  // command text.
  const bool has_command_text =
      !raw.cmd_type.empty() || !raw.cmd_value.empty() || !raw.cmd_value2.empty();
  auto command = model::parse_command(raw.cmd_family, raw.cmd_type, raw.cmd_value, raw.cmd_value2,
                                      raw.cmd_duration);
  // Without a command, silence is right only if the file gave neither family nor text. A family
  // alone, or a value alone, is reported as "no command".
  if (!command) return raw.cmd_family.empty() && !has_command_text ? "" : "no command";
  // Turning the command back into text shows how it was understood, so the comparison needs no
  // table of valid names.
  const model::CommandText read = model::to_command_text(*command);
  // Type is compared before family, so when both differ only this message is given. If only the
  // family differs, say F in the file and G from the writer, the result is "a G command".
  if (read.type != raw.cmd_type) return "an empty " + std::string(read.family) + " command";
  if (read.family != raw.cmd_family) return "a " + std::string(read.family) + " command";
  return {};
}

Result<model::ControlTrackRaw> read_control(pugi::xml_node node) {
  RecordReader r(node, "ControlTrackRaw");
  model::ControlTrackRaw raw;
  read_common(r, raw, Need::required);
  raw.device = r.text("device", Need::optional);
  raw.cmd_family = r.text("cmd_family", Need::optional);
  raw.cmd_type = r.text("cmd_type", Need::optional);
  raw.cmd_value = r.text("cmd_value", Need::optional);
  raw.cmd_value2 = r.text("cmd_value2", Need::optional);
  // An empty text is accepted as zero here, while an empty delay on the same track is an error.
  raw.cmd_duration =
      r.duration("cmd_duration", Need::optional, EmptyDuration::zero, Duration::zero());
  read_tags_child(r, raw);
  if (auto error = r.finish()) return std::unexpected(*error);
  return raw;
}

Result<model::GoTrackRaw> read_go(pugi::xml_node node) {
  RecordReader r(node, "GoTrackRaw");
  model::GoTrackRaw raw;
  read_common(r, raw, Need::required);
  raw.mode = static_cast<model::GoMode>(r.variant("mode", model::kGoModeNames, Need::required, 0));
  raw.target = r.text("target", Need::optional);
  // Both overrides have to be present, even when zero, whereas the fade curve may be missing and
  // then takes the first entry of the table.
  raw.fadeoverride =
      r.duration("fadeoverride", Need::required, EmptyDuration::fails, Duration::zero());
  raw.fadecurve = static_cast<model::FadeCurve>(
      r.variant("fadecurve", model::kFadeCurveNames, Need::optional, 0));
  raw.startoverride =
      r.duration("startoverride", Need::required, EmptyDuration::fails, Duration::zero());
  read_tags_child(r, raw);
  if (auto error = r.finish()) return std::unexpected(*error);
  return raw;
}

// Gathers all tracks in raw form and converts them together at the end. Document order is kept
// across the element kinds, which is why the children are walked directly and not by name.
Result<std::vector<model::Track>> read_tracks(pugi::xml_node node, std::string_view cue_name,
                                              std::vector<CommandReading>& readings) {
  std::vector<model::TrackTypeRaw> raws;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      // Whitespace between elements, as from indentation, is harmless; other text is an error.
      // Node types that are neither text nor element, such as comments, are skipped below.
      if (trim_blanks(child.value()).empty()) continue;
      return std::unexpected(unknown_variant("$text", expected_names(kTrackElementNames)));
    }
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = child.name();
    if (name == "audio") {
      auto raw = read_audio(child);
      if (!raw) return std::unexpected(raw.error());
      raws.emplace_back(std::move(*raw));
    } else if (name == "control") {
      auto raw = read_control(child);
      if (!raw) return std::unexpected(raw.error());
      // Has to run before `raw` is moved into the list. Readings already noted are not taken back
      // if a later element fails, so the list may hold entries although the read returned an
      // error.
      if (std::string read_as = command_read_as(*raw); !read_as.empty()) {
        readings.push_back({std::string(cue_name), raw->name, raw->id, raw->cmd_family,
                            raw->cmd_type, std::move(read_as)});
      }
      raws.emplace_back(std::move(*raw));
    } else if (name == "go") {
      auto raw = read_go(child);
      if (!raw) return std::unexpected(raw.error());
      raws.emplace_back(std::move(*raw));
    } else {
      return std::unexpected(unknown_variant(name, expected_names(kTrackElementNames)));
    }
  }
  return model::to_tracks(std::move(raws));
}

// Fills the cue from its attributes first and reads the tracks last, because the cue's name is
// needed to label the command readings.
Result<model::Cue> read_cue(pugi::xml_node node, std::vector<CommandReading>& readings) {
  RecordReader r(node, "Cue");
  model::Cue cue;
  cue.id = r.text("id", Need::required);
  cue.name = r.text("name", Need::required);
  cue.number = static_cast<std::uint32_t>(r.unsigned_number("number", Need::required, kU32Max, 0));
  cue.loop = r.boolean("loop", Need::required, false);
  cue.loopcrossfade =
      r.duration("loopcrossfade", Need::optional, EmptyDuration::fails, Duration::zero());
  cue.trackcrossfade =
      r.duration("trackcrossfade", Need::optional, EmptyDuration::fails, Duration::zero());
  cue.randomize_on_play = r.boolean("randomize", Need::required, false);
  // One of the optional attributes: a file without it gives an unlocked cue, whereas a missing
  // loop, randomize or autostart fails the load.
  cue.locked = r.boolean("locked", Need::optional, false);
  cue.autoplay = r.boolean("autostart", Need::required, false);
  cue.text = r.text("text", Need::required);
  cue.group = r.text("group", Need::optional);
  cue.starttime = r.duration("starttime", Need::required, EmptyDuration::fails, Duration::zero());
  cue.endtime = r.duration("endtime", Need::required, EmptyDuration::fails, Duration::zero());
  cue.tcrunsource = r.text("tcrunsource", Need::optional);
  // The timecode times accept an empty text as zero, while starttime and endtime do not and must
  // also be present.
  cue.tcrunstart = r.duration("tcrunstart", Need::optional, EmptyDuration::zero, Duration::zero());
  cue.tctriggersource = r.text("tctriggersource", Need::optional);
  cue.tctriggertime =
      r.duration("tctriggertime", Need::optional, EmptyDuration::zero, Duration::zero());
  pugi::xml_node tracks = r.child("tracks", Need::required);
  // Checked before the tracks are read, so a missing tracks element is reported as such and
  // read_tracks() is not given a null node.
  if (auto error = r.finish()) return std::unexpected(*error);
  auto read = read_tracks(tracks, cue.name, readings);
  if (!read) return std::unexpected(read.error());
  cue.tracks = std::move(*read);
  return cue;
}

}  // namespace

// Writes nothing for an empty list, not even the enclosing element, so callers may pass their tags
// without testing them.
void write_track_tags(XmlWriter& w, std::span<const model::TrackTag> tags) {
  if (tags.empty()) return;
  w.start("tags");
  w.open();
  for (const model::TrackTag& tag : tags) {
    w.start("tag");
    w.attribute("id", tag.id);
    w.attribute("requiresactive", model::format_bool(tag.requiresactive));
    w.empty();
  }
  w.end("tags");
}

void write_cues(XmlWriter& w, std::span<const model::Cue> cues,
                std::span<const model::Output> outputs) {
  // The enclosing element is written even when there are no cues.
  w.start("cues");
  w.open();
  for (const model::Cue& cue : cues) write_cue(w, cue, outputs);
  w.end("cues");
}

// All or nothing: one bad cue fails the whole list, and cues already read are discarded.
std::expected<std::vector<model::Cue>, LoadError> read_cues(pugi::xml_node node,
                                                            std::vector<CommandReading>& readings) {
  RecordReader list(node, "Wrapper");
  std::vector<model::Cue> cues;
  for (pugi::xml_node cue_node : list.run("cue")) {
    auto cue = read_cue(cue_node, readings);
    if (!cue) return std::unexpected(cue.error());
    cues.push_back(std::move(*cue));
  }
  if (auto error = list.finish()) return std::unexpected(*error);
  return cues;
}

// Reads hexadecimal text of either case, with surrounding blanks and one leading plus sign
// allowed: "+0000BEEF" gives 48879. Text that cannot be read gives 0, so the result does not tell
// it apart from a written zero.
std::uint32_t parse_checksum(std::string_view text) {
  text = trim_blanks(text);
  // from_chars does not accept a plus sign, so it is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // The end check rejects text that is only partly a number: "0xFF" stops after the 0 and gives 0.
  // Nine significant digits overflow 32 bits and are caught by the error code.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return 0;
  return value;
}

// Kept apart from reading, which only collects, so the caller decides whether and when the
// warnings appear.
void log_command_readings(std::span<const CommandReading> readings) {
  for (const CommandReading& reading : readings) {
    log::warn("control command read as another", {{"cue", reading.cue},
                                                  {"track", reading.track},
                                                  {"track_id", reading.track_id},
                                                  {"cmd_family", reading.family},
                                                  {"cmd_type", reading.type},
                                                  {"read_as", reading.read_as}});
  }
}

}  // namespace qv::project

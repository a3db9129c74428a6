/*
 * Maps a whole show between its model and an XML document, and that document to and from disk.
 * Saving builds the complete text first and then hands it to write_atomic. Loading reads all
 * bytes, checks them as UTF-8, parses them and fills the model one list at a time, stopping at the
 * first error, so a caller gets a full project or none. The item readers fetch fields through a
 * RecordReader and see errors only when they call finish(), which has to come before the values
 * are used. An attribute renamed in a write function has to be renamed in its read function too.
 */
#include "project/project_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "model/text_forms.h"
#include "platform/log.h"
#include "project/cue_elements.h"
#include "project/eq_element.h"
#include "project/number_text.h"
#include "project/unsafe_values.h"
#include "project/utf8.h"
#include "project/write_atomic.h"
#include "project/xml_reader.h"
#include "project/xml_writer.h"

namespace qv::project {
namespace {

template <typename T>
using Result = std::expected<T, LoadError>;

// The two console flags are read as on only for exactly "true", so they are
// written in lower case, unlike every other boolean of the file.
std::string_view lower_bool(bool value) {
  return value ? "true" : "false";
}

void write_output(XmlWriter& w, const model::Output& output) {
  w.start("output");
  w.attribute("name", output.name);
  w.attribute("id", output.id);
  w.attribute("editable", model::format_bool(output.editable));
  w.attribute("type", output.type);
  w.attribute("mix", model::to_text(output.mix));
  w.attribute("offset", std::to_string(output.offset));
  w.attribute("device", output.device);
  w.attribute("backup", output.backup);
  w.attribute("volume", format_float(output.volume));
  // No eq element is written for an output without bands, so read_output has to treat it as
  // optional.
  if (output.equalizer.bands.empty()) {
    w.empty();
    return;
  }
  w.open();
  write_eq(w, output.equalizer);
  w.end("output");
}

void write_control_device(XmlWriter& w, const model::ControlDevice& device) {
  w.start("control_device");
  w.attribute("id", device.id);
  w.attribute("name", device.name);
  w.attribute("type", model::file_text(device.device_type));
  // Each config kind adds its own attributes; a device of any other kind is written with id, name
  // and type alone. ip and port appear under several kinds, so they say nothing about the kind
  // without the type attribute.
  if (const auto* ma2 = std::get_if<model::GrandMA2Config>(&device.device_type)) {
    w.attribute("ip", ma2->ip);
    w.attribute("user", ma2->user);
    w.attribute("pass", ma2->pass);
  } else if (const auto* ma3 = std::get_if<model::GrandMA3Config>(&device.device_type)) {
    w.attribute("ip", ma3->ip);
    w.attribute("port", ma3->port);
  } else if (const auto* wing = std::get_if<model::BehringerConfig>(&device.device_type)) {
    w.attribute("ip", wing->ip);
    w.attribute("osc_transport", lower_bool(wing->osc_transport));
    w.attribute("osc_play", wing->osc_play);
    w.attribute("osc_stop", wing->osc_stop);
    w.attribute("osc_next", wing->osc_next);
    w.attribute("osc_prev", wing->osc_prev);
  } else if (const auto* sq = std::get_if<model::AllenHeathSQConfig>(&device.device_type)) {
    w.attribute("ip", sq->ip);
    w.attribute("midi_transport", lower_bool(sq->midi_transport));
  } else if (const auto* osc = std::get_if<model::OscConfig>(&device.device_type)) {
    w.attribute("ip", osc->ip);
    w.attribute("port", osc->port);
  }
  w.empty();
}

void write_timecode(XmlWriter& w, const model::TimecodeSource& source) {
  w.start("timecode");
  w.attribute("id", source.id);
  w.attribute("name", source.name);
  w.attribute("fps", model::to_text(source.fps));
  w.attribute("kind", model::to_text(source.kind));
  w.attribute("host", source.host);
  w.attribute("device", source.device);
  w.attribute("output", source.output);
  w.attribute("channel", std::to_string(source.channel));
  w.attribute("control", model::to_text(source.control));
  w.attribute("freewheel", model::format_duration_xml(source.freewheel));
  w.attribute("artnet", lower_bool(source.artnet));
  w.attribute("artnetiface", source.artnetiface);
  w.empty();
}

// Reads the items of one list element; `read_item` maps one item element.
template <typename T, typename ReadItem>
Result<std::vector<T>> read_list(pugi::xml_node list_node, std::string_view item_name,
                                 ReadItem read_item) {
  std::vector<T> items;
  // An absent optional list, such as groups or timecodes, arrives as a null node and counts as
  // empty; a missing required one has already been reported by the finish() in read_project.
  if (!list_node) return items;
  RecordReader list(list_node, "Wrapper");
  for (pugi::xml_node node : list.run(item_name)) {
    auto item = read_item(node);
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  if (auto error = list.finish()) return std::unexpected(*error);
  return items;
}

// All three attributes are required, so a tag without active fails the load instead of counting as
// inactive.
Result<model::Tag> read_tag(pugi::xml_node node) {
  RecordReader r(node, "Tag");
  model::Tag tag;
  tag.name = r.text("name", Need::required);
  tag.id = r.text("id", Need::required);
  tag.active = r.boolean("active", Need::required, false);
  if (auto error = r.finish()) return std::unexpected(*error);
  return tag;
}

Result<model::Group> read_group(pugi::xml_node node) {
  RecordReader r(node, "Group");
  model::Group group;
  group.name = r.text("name", Need::required);
  group.id = r.text("id", Need::required);
  // The limit is the largest 64-bit value, so a colour outside the range that new_group_color
  // hands out still loads; an absent colour gives 0.
  group.color = r.unsigned_number("color", Need::optional, ~std::uint64_t{0}, 0);
  if (auto error = r.finish()) return std::unexpected(*error);
  return group;
}

Result<model::Output> read_output(pugi::xml_node node) {
  RecordReader r(node, "Output");
  model::Output output;
  output.name = r.text("name", Need::required);
  output.id = r.text("id", Need::required);
  output.editable = r.boolean("editable", Need::optional, false);
  output.type = r.text("type", Need::optional);
  // The number from variant() is cast straight to OutputMix, so kOutputMixNames has to list its
  // names in the order of the enumerators; an absent mix gives the enumerator of value 0.
  output.mix =
      static_cast<model::OutputMix>(r.variant("mix", model::kOutputMixNames, Need::optional, 0));
  // The limits passed are those of int32, which is what keeps the narrowing cast lossless.
  output.offset =
      static_cast<std::int32_t>(r.signed_number("offset", Need::optional, INT32_MIN, INT32_MAX, 0));
  output.device = r.text("device", Need::optional);
  output.backup = r.text("backup", Need::optional);
  output.volume = r.f64("volume", Need::optional, 1.0);
  pugi::xml_node eq = r.child("eq", Need::optional);
  // Errors in the output's own fields are returned before the equalizer is read, so they win when
  // both are wrong.
  if (auto error = r.finish()) return std::unexpected(*error);
  auto equalizer = read_eq(eq);
  if (!equalizer) return std::unexpected(equalizer.error());
  output.equalizer = std::move(*equalizer);
  return output;
}

// Gathers the attributes of all device kinds into one flat record, whatever the type says, and
// leaves the choice of kind to to_control_device. Only id and name are required, because which of
// the others belong to a device depends on its type.
Result<model::ControlDevice> read_control_device(pugi::xml_node node) {
  RecordReader r(node, "ControlDeviceRaw");
  model::ControlDeviceRaw raw;
  raw.id = r.text("id", Need::required);
  raw.name = r.text("name", Need::required);
  raw.type = r.text("type", Need::optional);
  raw.ip = r.text("ip", Need::optional);
  raw.user = r.text("user", Need::optional);
  raw.pass = r.text("pass", Need::optional);
  raw.port = r.text("port", Need::optional);
  // Both transport flags are taken as plain text instead of through boolean(), so a spelling other
  // than true or false is not refused at this point.
  raw.midi_transport = r.text("midi_transport", Need::optional);
  raw.osc_transport = r.text("osc_transport", Need::optional);
  raw.osc_play = r.text("osc_play", Need::optional);
  raw.osc_stop = r.text("osc_stop", Need::optional);
  raw.osc_next = r.text("osc_next", Need::optional);
  raw.osc_prev = r.text("osc_prev", Need::optional);
  if (auto error = r.finish()) return std::unexpected(*error);
  return model::to_control_device(raw);
}

Result<model::TimecodeSource> read_timecode(pugi::xml_node node) {
  RecordReader r(node, "TimecodeSourceRaw");
  model::TimecodeSourceRaw raw;
  raw.id = r.text("id", Need::required);
  raw.name = r.text("name", Need::required);
  raw.fps = r.text("fps", Need::optional);
  raw.kind = r.text("kind", Need::optional);
  raw.host = r.text("host", Need::optional);
  raw.device = r.text("device", Need::optional);
  raw.output = r.text("output", Need::optional);
  raw.channel = static_cast<std::uint16_t>(r.unsigned_number("channel", Need::optional, 65535, 0));
  raw.control = r.text("control", Need::optional);
  // The two fallbacks differ: an absent freewheel gives one second, while an empty one is read
  // under EmptyDuration::zero.
  raw.freewheel = r.duration("freewheel", Need::optional, EmptyDuration::zero,
                             model::Duration::from_seconds(1));
  raw.artnet = r.boolean("artnet", Need::optional, false);
  raw.artnetiface = r.text("artnetiface", Need::optional);
  if (auto error = r.finish()) return std::unexpected(*error);
  return model::to_timecode_source(raw);
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  // Takes errno at the moment it is called, so it has to run before any other call that may change
  // it.
  auto io_error = [] {
    return std::unexpected(error_with_detail(
        ProjectError::read_failed, std::error_code(errno, std::system_category()).message()));
  };
  // O_CLOEXEC keeps the descriptor from being inherited by a program started in the meantime.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error();
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before it delivers data; that is retried, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is built before close, which could overwrite errno. A directory, for example,
      // opens read-only but fails here at the first read.
      auto error = io_error();
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

// Follows one pattern with the writer: start, then attributes, then either empty() for a childless
// element or open(), the children and end() with the same name. The project's name and
// highest_cue_number are not written; load_project derives them again.
std::string project_to_xml(const model::Project& project) {
  XmlWriter w;
  w.start("project");
  w.open();
  w.start("settings");
  w.attribute("defaultoutput", project.settings.defaultoutput);
  w.empty();

  // Written even when there are no tags, because read_project requires the element; the same holds
  // for outputs below.
  w.start("tags");
  w.open();
  for (const model::Tag& tag : project.tags) {
    w.start("tag");
    w.attribute("name", tag.name);
    w.attribute("id", tag.id);
    w.attribute("active", model::format_bool(tag.active));
    w.empty();
  }
  w.end("tags");

  w.start("groups");
  w.open();
  for (const model::Group& group : project.groups) {
    w.start("group");
    w.attribute("name", group.name);
    w.attribute("id", group.id);
    w.attribute("color", std::to_string(group.color));
    w.empty();
  }
  w.end("groups");

  w.start("outputs");
  w.open();
  for (const model::Output& output : project.outputs) write_output(w, output);
  w.end("outputs");

  w.start("control_devices");
  w.open();
  for (const model::ControlDevice& device : project.control_devices)
    write_control_device(w, device);
  w.end("control_devices");

  w.start("timecodes");
  w.open();
  for (const model::TimecodeSource& source : project.timecode_sources) write_timecode(w, source);
  w.end("timecodes");

  write_cues(w, project.cues, project.outputs);
  w.end("project");
  // The text is taken out of the writer, which must not be used afterwards.
  return std::move(w).text();
}

namespace {

// `readings` is filled by read_cues along the way; load_project logs it, project_from_xml drops
// it.
Result<model::Project> read_project(std::string_view text, std::vector<CommandReading>& readings) {
  // The nodes taken below are handles into this document, so it has to live until the last list is
  // read.
  pugi::xml_document doc;
  auto root = parse_project_xml(text, doc);
  if (!root) return std::unexpected(root.error());

  RecordReader r(*root, "Project");
  // All top-level children are looked up before any is read, so a missing outputs or tags element
  // is reported ahead of an error inside a cue.
  pugi::xml_node settings = r.child("settings", Need::optional);
  pugi::xml_node cues = r.child("cues", Need::required);
  pugi::xml_node outputs = r.child("outputs", Need::required);
  pugi::xml_node control_devices = r.child("control_devices", Need::optional);
  pugi::xml_node timecodes = r.child("timecodes", Need::optional);
  pugi::xml_node tags = r.child("tags", Need::required);
  pugi::xml_node groups = r.child("groups", Need::optional);
  if (auto error = r.finish()) return std::unexpected(*error);

  model::Project project;
  if (settings) {
    RecordReader s(settings, "ProjectSettings");
    project.settings.defaultoutput = s.text("defaultoutput", Need::optional);
    if (auto error = s.finish()) return std::unexpected(*error);
  }
  auto read_cues_result = read_cues(cues, readings);
  if (!read_cues_result) return std::unexpected(read_cues_result.error());
  project.cues = std::move(*read_cues_result);

  auto read_outputs = read_list<model::Output>(outputs, "output", read_output);
  if (!read_outputs) return std::unexpected(read_outputs.error());
  project.outputs = std::move(*read_outputs);

  auto read_devices =
      read_list<model::ControlDevice>(control_devices, "control_device", read_control_device);
  if (!read_devices) return std::unexpected(read_devices.error());
  project.control_devices = std::move(*read_devices);

  auto read_sources = read_list<model::TimecodeSource>(timecodes, "timecode", read_timecode);
  if (!read_sources) return std::unexpected(read_sources.error());
  project.timecode_sources = std::move(*read_sources);

  auto read_tags = read_list<model::Tag>(tags, "tag", read_tag);
  if (!read_tags) return std::unexpected(read_tags.error());
  project.tags = std::move(*read_tags);

  auto read_groups = read_list<model::Group>(groups, "group", read_group);
  if (!read_groups) return std::unexpected(read_groups.error());
  project.groups = std::move(*read_groups);
  return project;
}

}  // namespace

std::expected<model::Project, LoadError> project_from_xml(std::string_view text) {
  std::vector<CommandReading> readings;
  return read_project(text, readings);
}

std::expected<LoadedProject, LoadError> load_project(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(text.error());
  // A save of this project killed mid-write may have left its temporary
  // file beside it.
  remove_save_leftovers(path);
  // A file in another encoding is refused here, before the parser sees it.
  if (!is_valid_utf8(*text)) {
    return std::unexpected(error_with_detail(ProjectError::not_utf8, {}));
  }
  std::vector<CommandReading> readings;
  auto project = read_project(*text, readings);
  if (!project) return std::unexpected(project.error());

  project->settings.name = to_utf8_lossy(path.filename().native());
  // Starts at 0, which stays the result for a show without cues; cue numbers 3, 7 and 5 give 7.
  project->highest_cue_number = 0;
  for (const model::Cue& cue : project->cues) {
    project->highest_cue_number = std::max(project->highest_cue_number, cue.number);
  }
  // Both logs wait until the whole project has been read, so a refused file reports its error and
  // no command readings.
  log_command_readings(readings);
  log_unsafe_values(*project);
  return LoadedProject{std::move(*project), path};
}

bool save_project(const model::Project& project, const std::filesystem::path& path) {
  const std::string text = project_to_xml(project);
  auto written = write_atomic(path, text, FileAccess::shared);
  if (!written) {
    log::error("save_project: write failed: " + written.error().message());
    return false;
  }
  return true;
}

}  // namespace qv::project

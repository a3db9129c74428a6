/*
 * Merges picked cues into an open project in two phases. First it builds tables from source ids to
 * ids in the open project, for outputs, devices and cues; building the first two also appends the
 * copied items there. Then each cue is copied and its references are looked up in those tables.
 * The cue table must be complete before the first cue is copied, because a go track can point at a
 * cue that comes later.
 */
#include "project/import.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "model/ids.h"
#include "project/utf8.h"

namespace qv::project {

namespace {

// The linear search keeps the order of first use. That order decides how copied items are appended
// and which output can become the default.
template <class Id>
void add_once(std::vector<std::string>& ids, const Id& id) {
  if (!id.empty() && std::ranges::find(ids, id) == ids.end()) ids.push_back(id);
}

// A pick listed twice is visited twice; add_once keeps that from showing in the results.
template <class Visit>
void for_picked_tracks(const model::Project& project, std::span<const std::size_t> picks,
                       Visit visit) {
  for (std::size_t pick : picks) {
    if (pick >= project.cues.size()) continue;
    for (const model::Track& track : project.cues[pick].tracks) visit(track);
  }
}

// Base name, then "base 2", "base 3", ... until no output has it.
std::string free_output_name(const model::Project& open, const std::string& base) {
  auto taken = [&](const std::string& name) {
    return std::ranges::any_of(open.outputs,
                               [&](const model::Output& o) { return o.name == name; });
  };
  if (!taken(base)) return base;
  // With "Main" and "Main 2" taken, this gives "Main 3".
  for (std::size_t n = 2;; ++n) {
    std::string candidate = base + " " + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
}

// An audio track stores its output's name beside the id, so the table carries both.
struct MappedOutput {
  std::string id;
  std::string name;
};

std::map<std::string, MappedOutput> map_outputs(model::Project& open, const ImportRequest& r) {
  std::map<std::string, MappedOutput> mapped;
  for (const std::string& source_id : referenced_output_ids(r.source, r.picks)) {
    if (auto m = r.output_mapping.find(source_id); m != r.output_mapping.end()) {
      auto existing = std::ranges::find(open.outputs, m->second, &model::Output::id);
      if (existing != open.outputs.end()) {
        // The strings are copied because a later push_back may move the outputs and invalidate the
        // iterator.
        mapped[source_id] = {existing->id, existing->name};
        continue;
      }
    }
    // When the source has no output with this id, a default one under the placeholder name is
    // added, so the track still gets an output.
    model::Output copy;
    copy.name = kImportedOutputName;
    if (auto s = std::ranges::find(r.source.outputs, source_id, &model::Output::id);
        s != r.source.outputs.end()) {
      copy = *s;
    }
    // Id and name are set after the copy above, which would overwrite them. Names are checked
    // against outputs added earlier in this loop too, so two source outputs called "Main" become
    // "Main" and "Main 2".
    copy.id = model::new_id();
    copy.name = free_output_name(open, copy.name);
    // A backup names an output of the source project, meaningless here.
    copy.backup.clear();
    // Tested before the push_back, so only the first output added to a project without any becomes
    // the default.
    if (open.outputs.empty()) open.settings.defaultoutput = copy.id;
    mapped[source_id] = {copy.id, copy.name};
    open.outputs.push_back(std::move(copy));
  }
  return mapped;
}

// Works like map_outputs, but tracks refer to devices by id alone, so a copy keeps its name even
// if another device has it.
std::map<std::string, std::string> map_devices(model::Project& open, const ImportRequest& r) {
  std::map<std::string, std::string> mapped;
  for (const std::string& source_id : referenced_control_device_ids(r.source, r.picks)) {
    if (auto m = r.device_mapping.find(source_id); m != r.device_mapping.end()) {
      if (std::ranges::any_of(open.control_devices,
                              [&](const model::ControlDevice& d) { return d.id == m->second; })) {
        mapped[source_id] = m->second;
        continue;
      }
    }
    model::ControlDevice copy{.id = {}, .name = kImportedDeviceName, .device_type = {}};
    if (auto s = std::ranges::find(r.source.control_devices, source_id, &model::ControlDevice::id);
        s != r.source.control_devices.end()) {
      copy = *s;
    }
    copy.id = model::new_id();
    mapped[source_id] = copy.id;
    open.control_devices.push_back(std::move(copy));
  }
  return mapped;
}

// A relative path read against the source file's folder; kept as it is when
// the result would not be UTF-8.
void make_absolute(std::string& path, const std::filesystem::path& folder) {
  // An empty path stays empty; joined, it would turn into the folder itself.
  if (path.empty() || std::filesystem::path(path).is_absolute()) return;
  std::string joined = (folder / path).native();
  if (is_valid_utf8(joined)) path = std::move(joined);
}

}  // namespace

std::vector<std::string> referenced_output_ids(const model::Project& project,
                                               std::span<const std::size_t> picks) {
  std::vector<std::string> ids;
  for_picked_tracks(project, picks, [&](const model::Track& track) {
    if (const auto* audio = track.audio()) add_once(ids, audio->output);
  });
  return ids;
}

std::vector<std::string> referenced_control_device_ids(const model::Project& project,
                                                       std::span<const std::size_t> picks) {
  std::vector<std::string> ids;
  for_picked_tracks(project, picks, [&](const model::Track& track) {
    if (const auto* control = std::get_if<model::ControlTrack>(&track.kind)) {
      add_once(ids, control->device);
    }
  });
  return ids;
}

std::vector<ImportedAudio> import_cues(model::Project& open, const ImportRequest& request,
                                       const std::string& active_group, std::size_t insert_at) {
  // The copy allows the picks to be tidied without touching the caller's request. Its source
  // member is a reference, so the source project is not copied.
  ImportRequest r = request;
  // unique drops only adjacent repeats, hence the sort. With three source cues, picks 3, 1, 3 end
  // up as just 1, and the unchecked indexing below relies on every remaining pick being in range.
  std::ranges::sort(r.picks);
  r.picks.erase(std::ranges::unique(r.picks).begin(), r.picks.end());
  std::erase_if(r.picks, [&](std::size_t pick) { return pick >= r.source.cues.size(); });
  const std::filesystem::path folder = r.source_path.parent_path();

  const auto outputs = map_outputs(open, r);
  const auto devices = map_devices(open, r);
  std::map<std::string, std::string> cue_ids;
  for (std::size_t pick : r.picks) cue_ids[r.source.cues[pick].id] = model::new_id();

  std::vector<ImportedAudio> relinks;
  // A position past the end appends: 5 in a list of 3 becomes 3.
  std::size_t at = std::min(insert_at, open.cues.size());
  for (std::size_t pick : r.picks) {
    model::Cue cue = r.source.cues[pick];
    cue.id = cue_ids[cue.id];
    // Asked for inside the loop, since each number must take the cues already inserted into
    // account.
    cue.number = model::get_new_cue_number(open);
    cue.group = active_group;
    cue.finished = false;
    cue.analyzing = 0;
    for (model::Track& track : cue.tracks) {
      track.id = model::new_id();
      track.tags.clear();
      if (auto* audio = track.audio()) {
        make_absolute(audio->path, folder);
        if (auto m = outputs.find(audio->output); m != outputs.end()) {
          audio->output = m->second.id;
          audio->outputname = m->second.name;
        }
        audio->analyzing = 0;
        audio->missing = false;
        audio->output_status = model::OutputStatus::Available;
        // Recorded last, when the ids and the path have their final values.
        relinks.push_back({cue.id, track.id, audio->path});
      } else if (auto* control = std::get_if<model::ControlTrack>(&track.kind)) {
        if (auto m = devices.find(control->device); m != devices.end()) control->device = m->second;
      } else if (auto* go = std::get_if<model::GoTrack>(&track.kind)) {
        // A target outside the picks is cleared, as its id belongs to the source project.
        auto m = cue_ids.find(go->target);
        go->target = m != cue_ids.end() ? m->second : std::string();
      }
    }
    open.cues.insert(open.cues.begin() + static_cast<std::ptrdiff_t>(at), std::move(cue));
    // Moving on by one keeps the cues in source order; a fixed position would reverse them.
    ++at;
  }
  return relinks;
}

}  // namespace qv::project

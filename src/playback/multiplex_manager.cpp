/*
 * Looks up open multiplexes by device key, decides where a track plays, and removes multiplexes
 * that have died. resolve_route goes from track to output to key and accepts only a multiplex
 * whose dead flag is clear, trying the backup when the own output has none. Both removal paths,
 * mark_device_dead and prune_dead, pass each multiplex through keep_lost_tracks before its map
 * entry is erased, because its list of started tracks can go with it.
 */
#include "playback/multiplex_manager.h"

#include <string>

#include "platform/log.h"

namespace qv::playback {

std::uint64_t MultiplexManager::cue_stop_count(std::string_view cue_id) const {
  const auto it = cue_stop_counts.find(cue_id);
  return it == cue_stop_counts.end() ? 0 : it->second;
}

StopSnapshot MultiplexManager::stops_of(std::string_view cue_id) const {
  return {stop_count, cue_stop_count(cue_id)};
}

void Scheduler::write_registry(const std::function<void(CueManager&)>& change) {
  change(registry);
  if (registry_changed) registry_changed(registry);
}

Multiplex* MultiplexManager::multiplex(std::string_view key) const {
  const auto it = multiplexes.find(key);
  return it == multiplexes.end() ? nullptr : it->second.get();
}

std::string device_key(const model::Output& output) {
  return output.type + "-" + output.device;
}

std::optional<std::string> live_multiplex_id(const MultiplexManager& manager,
                                             const model::Output& output) {
  std::string key = device_key(output);
  const Multiplex* mux = manager.multiplex(key);
  // A dead multiplex can stay in the map until it is pruned, so finding the key is not enough.
  if (mux == nullptr || mux->dead()) return std::nullopt;
  return key;
}

std::optional<model::Output> get_audio_output(const model::Project& project,
                                              std::string_view output_id) {
  for (const model::Output& output : project.outputs) {
    if (output.id == output_id) return output;
  }
  return std::nullopt;
}

std::optional<ResolvedRoute> resolve_route(const MultiplexManager& manager,
                                           const model::AudioTrack& track,
                                           const model::Project& project) {
  std::optional<model::Output> own = get_audio_output(project, track.output);
  if (!own) {
    log::error("output not found for track", {{"output_id", track.output}});
    return std::nullopt;
  }
  // A backup that is not found is no error here: the track then plays without a twin, or has
  // nowhere to go if its own output is down.
  std::optional<model::Output> backup = get_audio_output(project, own->backup);

  if (auto key = live_multiplex_id(manager, *own)) {
    const Multiplex* mux = manager.multiplex(*key);
    if (mux == nullptr) return std::nullopt;
    ResolvedRoute route;
    route.output = *own;
    route.multiplex = *key;
    route.rate_hz = mux->sample_rate_hz();
    if (backup) {
      auto backup_key = live_multiplex_id(manager, *backup);
      const Multiplex* backup_mux = backup_key ? manager.multiplex(*backup_key) : nullptr;
      // Two outputs can share a device: both of type "PulseAudio" on device "1" give the key
      // "PulseAudio-1". A twin there would play the track twice on one multiplex, so equal keys
      // get none.
      if (backup_key && *backup_key != *key && backup_mux != nullptr) {
        route.twin_route = TwinRoute{*backup, *backup_key};
        route.twin_rate_hz = backup_mux->sample_rate_hz();
      }
    }
    return route;
  }

  if (!backup) return std::nullopt;
  auto backup_key = live_multiplex_id(manager, *backup);
  if (!backup_key) return std::nullopt;
  log::warn("output unavailable, using backup output",
            {{"output", own->name}, {"backup", backup->name}});
  const Multiplex* mux = manager.multiplex(*backup_key);
  if (mux == nullptr) return std::nullopt;
  ResolvedRoute route;
  route.output = *backup;
  route.multiplex = *backup_key;
  route.rate_hz = mux->sample_rate_hz();
  // route.output is now the backup, so the own output's id and volume are carried separately.
  route.rerouted_from = own->id;
  route.rerouted_volume = own->volume;
  return route;
}

namespace {

// The device id inside a key. Driver names ("PulseAudio", "Virtual",
// "VST Bridge", …) hold no hyphen, device ids may.
std::string_view device_of_key(std::string_view key) {
  // Splits at the first hyphen only: "PulseAudio-usb-1" gives "usb-1". A key without a hyphen
  // gives an empty id, which mark_device_dead never matches because it returns early on one.
  const auto hyphen = key.find('-');
  return hyphen == std::string_view::npos ? std::string_view{} : key.substr(hyphen + 1);
}

}  // namespace

void mark_device_dead(MultiplexManager& manager, std::string_view device_id) {
  if (device_id.empty()) return;
  // The type is ignored, so multiplexes of different drivers on the same device id all go. The
  // flag is set before keep_lost_tracks, which adds the key to died only when it finds the
  // multiplex dead.
  std::erase_if(manager.multiplexes, [&manager, device_id](const auto& pair) {
    if (device_of_key(pair.first) != device_id) return false;
    pair.second->mark_dead();
    keep_lost_tracks(manager, pair.first, *pair.second);
    return true;
  });
}

void prune_dead(MultiplexManager& manager) {
  std::erase_if(manager.multiplexes, [&manager](const auto& pair) {
    if (!pair.second->dead()) return false;
    keep_lost_tracks(manager, pair.first, *pair.second);
    return true;
  });
}

void keep_lost_tracks(MultiplexManager& manager, std::string_view key, const Multiplex& mux) {
  // The shared pointers keep the entries alive after the multiplex is gone. A multiplex dropped
  // while live still hands over its tracks but leaves no key in died.
  for (auto& entry : mux.started_tracks()) manager.lost_tracks.push_back(std::move(entry));
  if (mux.dead()) manager.died.emplace(key);
}

}  // namespace qv::playback

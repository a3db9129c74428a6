#include "state/remote_snapshot.h"

#include <nlohmann/json.hpp>

#include "model/track_timing.h"
#include "playback/cue_manager.h"
#include "project/cue_html.h"

namespace qv::state {

const std::string& CueTextMemo::page_text(const std::string& id, const std::string& stored) {
  if (auto it = current_.find(id); it != current_.end() && it->second.stored == stored) {
    return it->second.page;
  }
  Entry entry;
  if (auto old = previous_.find(id); old != previous_.end() && old->second.stored == stored) {
    entry = std::move(old->second);
  } else {
    entry = {.stored = stored, .page = project::cue_text_for_page(stored)};
  }
  return current_.insert_or_assign(id, std::move(entry)).first->second.page;
}

void CueTextMemo::prune() {
  previous_ = std::move(current_);
  current_.clear();
}

RemoteSnapshot remote_snapshot(const GlobalStore& store, const model::RowPlayback& rows,
                               CueTextMemo* memo) {
  const model::Project& project = store.project.peek();
  const playback::CueManager& registry = store.cue_manager.peek();
  const project::Settings& settings = store.settings.peek();

  RemoteSnapshot snapshot;
  snapshot.cues.reserve(project.cues.size());
  for (const model::Cue& cue : project.cues) {
    RemoteCue remote{.id = cue.id,
                     .number = cue.number,
                     .name = cue.name,
                     // The remote shows HTML texts as markup.
                     .text = memo != nullptr ? memo->page_text(cue.id, cue.text)
                                             : project::cue_text_for_page(cue.text),
                     .finished = cue.finished};
    if (const auto entry = registry.cues.find(cue.id); entry != registry.cues.end()) {
      remote.playing = true;
      remote.started_at_epoch_ms = entry->second.started_at_epoch_ms;
      remote.length_ms = playback::whole_millis(entry->second.length);
    } else {
      remote.length_ms = playback::whole_millis(model::calculate_length(cue, rows));
    }
    snapshot.cues.push_back(std::move(remote));
  }
  if (memo != nullptr) memo->prune();
  snapshot.selected_cue = store.selected_cue.peek();
  snapshot.go_select_seq = store.go_select_seq.peek();
  snapshot.settings = {.multiplay = settings.multiplay,
                       .select_next_cue_on_play = settings.select_next_cue_on_play};
  snapshot.outputs.reserve(project.outputs.size());
  for (const model::Output& output : project.outputs) {
    snapshot.outputs.push_back({.id = output.id, .name = output.name, .volume = output.volume});
  }
  return snapshot;
}

std::string to_json(const RemoteSnapshot& snapshot) {
  using Json = nlohmann::ordered_json;
  Json cues = Json::array();
  for (const RemoteCue& cue : snapshot.cues) {
    cues.push_back({{"id", cue.id},
                    {"number", cue.number},
                    {"name", cue.name},
                    {"text", cue.text},
                    {"playing", cue.playing},
                    {"started_at_epoch_ms", cue.started_at_epoch_ms},
                    {"length_ms", cue.length_ms},
                    {"finished", cue.finished}});
  }
  Json outputs = Json::array();
  for (const RemoteOutput& output : snapshot.outputs) {
    outputs.push_back({{"id", output.id}, {"name", output.name}, {"volume", output.volume}});
  }
  const Json json = {
      {"cues", std::move(cues)},
      {"selected_cue", snapshot.selected_cue},
      {"go_select_seq", snapshot.go_select_seq},
      {"settings",
       {{"multiplay", snapshot.settings.multiplay},
        {"select_next_cue_on_play", snapshot.settings.select_next_cue_on_play}}},
      {"outputs", std::move(outputs)},
  };
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qv::state

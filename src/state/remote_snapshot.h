// The browser remote's view of the show: every cue with its playing state,
// the selection, two settings and the output volumes, as one JSON text. The
// playback tick builds it again once a store value it read was written and
// publishes it on the store's remote-state channel, which wakes the remote's
// event streams only when the text changed.
//
//   store.remote_state_tx.send(to_json(remote_snapshot(store, rows)));
//
// UI thread (it reads the store, subscribing a running observer).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/row_playback.h"
#include "state/global_store.h"

namespace qv::state {

struct RemoteCue {
  std::string id;
  std::uint32_t number = 0;
  std::string name;
  std::string text;
  bool playing = false;
  std::uint64_t started_at_epoch_ms = 0;  // 0 unless playing
  std::uint64_t length_ms = 0;            // the playing length, else the computed one
  bool finished = false;
};

struct RemoteSettings {
  bool multiplay = false;
  bool select_next_cue_on_play = false;
};

struct RemoteOutput {
  std::string id;
  std::string name;
  double volume = 1.0;
};

struct RemoteSnapshot {
  std::vector<RemoteCue> cues;  // cue-list order
  std::uint64_t selected_cue = 0;
  std::uint64_t go_select_seq = 0;
  RemoteSettings settings;
  std::vector<RemoteOutput> outputs;  // project order
};

// The page form of each cue's text (project::cue_text_for_page: HTML through
// the sanitiser), kept from one snapshot to the next and made again only
// for a cue whose stored text changed: the sanitiser is the snapshot's
// dearest part, and texts rarely change between ticks.
class CueTextMemo {
 public:
  // The page text of the cue `id` holding `stored`. Entries of cues not
  // asked for since the last prune() are dropped by it.
  const std::string& page_text(const std::string& id, const std::string& stored);
  void prune();

 private:
  struct Entry {
    std::string stored;
    std::string page;
    std::uint64_t used = 0;  // the pass that last asked for it
  };
  // One map kept across passes: an unchanged tick finds every entry in
  // place and allocates nothing.
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t pass_ = 1;
};

// `rows` answers the tag conditions of the computed cue lengths. With a
// memo, cue texts are sanitised only when they changed since its last use.
RemoteSnapshot remote_snapshot(const GlobalStore& store, const model::RowPlayback& rows,
                               CueTextMemo* memo = nullptr);

// Keys in the order of the fields above, compact, as nlohmann's dump()
// writes them. Text that is not valid UTF-8 (a damaged cue name) is carried
// with replacement characters, never refused.
std::string to_json(const RemoteSnapshot& snapshot);

}  // namespace qv::state

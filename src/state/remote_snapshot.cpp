/*
 * Builds the picture of the show that the remote displays and writes it out as JSON.
 * remote_snapshot copies what is needed from the store, and to_json works on that copy alone,
 * without reading the store. Between snapshots a CueTextMemo can keep the converted cue texts, so
 * that a text is converted again only after it changed. Its pass counter ties page_text to prune:
 * prune must follow once all cues of a snapshot have been asked for.
 */
#include "state/remote_snapshot.h"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <string_view>

#include "model/track_timing.h"
#include "platform/utf8.h"
#include "playback/cue_manager.h"
#include "project/cue_html.h"

namespace qv::state {

// The returned reference points into the memo, so the caller must copy the text before the next
// prune.
const std::string& CueTextMemo::page_text(const std::string& id, const std::string& stored) {
  auto [it, added] = entries_.try_emplace(id);
  Entry& entry = it->second;
  // `added` is checked as well because a fresh entry's stored text could already equal the cue's
  // while its page text has not been made. Two cues sharing an id would take turns in one entry,
  // each still getting its own text.
  if (added || entry.stored != stored) {
    entry.stored = stored;
    entry.page = project::cue_text_for_page(stored);
  }
  entry.used = pass_;
  return entry.page;
}

// Drops the texts not asked for in this pass, then opens the next one. In pass 7, a cue deleted
// since the last snapshot still carries 6 and goes, while the others carry 7 and stay. A second
// call with no page_text in between would empty the memo.
void CueTextMemo::prune() {
  std::erase_if(entries_, [this](const auto& item) { return item.second.used != pass_; });
  ++pass_;
}

// `memo` may be null, in which case each text is converted afresh. `rows` matters only for cues
// that are not playing.
RemoteSnapshot remote_snapshot(const GlobalStore& store, const model::RowPlayback& rows,
                               CueTextMemo* memo) {
  // Read with get(): a tick running this in an observer is told of a change.
  const model::Project& project = store.project.get();
  const playback::CueManager& registry = store.cue_manager.get();
  const project::Settings& settings = store.settings.get();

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
    // Being in the registry is what makes a cue count as playing. Its length then comes from the
    // registry entry, not from a new calculation on the cue, so it belongs to the same playback as
    // the start time.
    if (const auto entry = registry.cues.find(cue.id); entry != registry.cues.end()) {
      remote.playing = true;
      remote.started_at_epoch_ms = entry->second.started_at_epoch_ms;
      remote.length_ms = playback::whole_millis(entry->second.length);
    } else {
      remote.length_ms = playback::whole_millis(model::calculate_length(cue, rows));
    }
    snapshot.cues.push_back(std::move(remote));
  }
  // Only after the loop have all present cues marked their entries; pruning earlier would throw
  // away texts still in use.
  if (memo != nullptr) memo->prune();
  snapshot.selected_cue = store.selected_cue.get();
  snapshot.go_select_seq = store.go_select_seq.get();
  snapshot.settings = {.multiplay = settings.multiplay,
                       .select_next_cue_on_play = settings.select_next_cue_on_play};
  snapshot.outputs.reserve(project.outputs.size());
  for (const model::Output& output : project.outputs) {
    snapshot.outputs.push_back({.id = output.id, .name = output.name, .volume = output.volume});
  }
  return snapshot;
}

namespace {

// A JSON string as nlohmann's dump() writes it with ensure_ascii off: '"',
// '\\' and the control characters escaped (the five short forms, else
// \u00xx in lower case), everything else as it stands. The snapshot is
// written every tick, so this is done here in one pass rather than through a
// JSON document of the whole show.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Remembered so that the damaged-text branch can take back everything written for this string,
  // opening quote included.
  const std::size_t start = out.size();
  out += '"';
  std::size_t plain = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // A multi-byte character is checked as a whole and stays in the pending run, to be copied
    // unchanged.
    if (byte >= 0x80) {
      const platform::Utf8Char ch = platform::utf8_char_at(text, i);
      if (!ch.valid) {
        // Damaged text is rare: nlohmann's own writer replaces it as it
        // always has.
        out.resize(start);
        // dump() writes the whole string again with its own quotes, so nothing more may be added
        // after it.
        out += nlohmann::json(std::string(text))
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
      }
      i += ch.bytes;
      continue;
    }
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      ++i;
      continue;
    }
    // Copies the pending run before the escape, keeping the order. For ab"c the quote is met at 2:
    // "ab" is copied, the escape is written, `plain` becomes 3, and the "c" follows after the
    // loop.
    out.append(text, plain, i - plain);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
    plain = ++i;
  }
  // When the text ends in an escaped character, `plain` equals its size and nothing is added.
  out.append(text, plain);
  out += '"';
}

void append_number(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion always fits and its error code need
  // not be checked.
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  out.append(digits.data(), end);
}

void append_bool(std::string& out, bool value) {
  out += value ? "true" : "false";
}

// nlohmann's shortest round-trip form ("0.5", "1.0"), and null for NaN and
// the infinities.
void append_double(std::string& out, double value) {
  out += nlohmann::json(value).dump();
}

}  // namespace

// The keys are written by hand in a fixed order, so a field added to the snapshot reaches the
// remote only once it is written here too.
std::string to_json(const RemoteSnapshot& snapshot) {
  // An estimate that spares repeated growth of the string, not a limit: escapes may exceed it and
  // the string then grows. A cue whose id, name and text total 100 bytes counts as 260.
  std::size_t size = 256;
  for (const RemoteCue& cue : snapshot.cues) {
    size += 160 + cue.id.size() + cue.name.size() + cue.text.size();
  }
  for (const RemoteOutput& output : snapshot.outputs)
    size += 64 + output.id.size() + output.name.size();
  std::string out;
  out.reserve(size);
  out += "{\"cues\":[";
  for (const RemoteCue& cue : snapshot.cues) {
    // The first element is recognised by its address, so the loop must go by reference; a copy
    // would never match and would put a comma in front of the first cue.
    if (&cue != snapshot.cues.data()) out += ',';
    out += "{\"id\":";
    append_json_string(out, cue.id);
    out += ",\"number\":";
    append_number(out, cue.number);
    out += ",\"name\":";
    append_json_string(out, cue.name);
    out += ",\"text\":";
    append_json_string(out, cue.text);
    out += ",\"playing\":";
    append_bool(out, cue.playing);
    out += ",\"started_at_epoch_ms\":";
    append_number(out, cue.started_at_epoch_ms);
    out += ",\"length_ms\":";
    append_number(out, cue.length_ms);
    out += ",\"finished\":";
    append_bool(out, cue.finished);
    out += '}';
  }
  out += "],\"selected_cue\":";
  append_number(out, snapshot.selected_cue);
  out += ",\"go_select_seq\":";
  append_number(out, snapshot.go_select_seq);
  out += ",\"settings\":{\"multiplay\":";
  append_bool(out, snapshot.settings.multiplay);
  out += ",\"select_next_cue_on_play\":";
  append_bool(out, snapshot.settings.select_next_cue_on_play);
  out += "},\"outputs\":[";
  for (const RemoteOutput& output : snapshot.outputs) {
    if (&output != snapshot.outputs.data()) out += ',';
    out += "{\"id\":";
    append_json_string(out, output.id);
    out += ",\"name\":";
    append_json_string(out, output.name);
    out += ",\"volume\":";
    append_double(out, output.volume);
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace qv::state

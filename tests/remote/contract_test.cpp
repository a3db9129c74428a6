// The records the browser remote shares with the desktop, against the
// fixtures its TypeScript tests read and write too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "remote/action_json.h"
#include "state/remote_snapshot.h"

namespace qv::remote {
namespace {

// Ends in a slash because file names are appended directly, here and in the Python script.
const std::string kFolder = std::string(QV_SOURCE_DIR) + "/tests/data/remote/";

// Reads the bytes as they stand, with no newline translation. A file that cannot be opened gives
// an empty string, so the caller's comparison fails rather than this function.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RemoteContract, TheSnapshotIsWrittenAsTheFixtureHoldsIt) {
  state::RemoteSnapshot snapshot;
  // The first start time needs more than 32 bits, and the texts carry markup and a line break, so
  // the fixture covers both a large number and an escape.
  snapshot.cues = {
      {.id = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b",
       .number = 1,
       .name = "Walk-in music",
       .text = "<b>Doors</b> open",
       .playing = true,
       .started_at_epoch_ms = 1765704000123,
       .length_ms = 185432,
       .finished = true},
      {.id = "0b9a8c7d-6e5f-4a3b-9c2d-e1f0a9b8c7d6",
       .number = 2,
       .name = "Welcome",
       .text = "Lights down\nthen go",
       .playing = false,
       .started_at_epoch_ms = 0,
       .length_ms = 4250,
       .finished = false},
  };
  snapshot.selected_cue = 1;
  snapshot.go_select_seq = 3;
  snapshot.settings = {.multiplay = false, .select_next_cue_on_play = true};
  snapshot.outputs = {
      {.id = "d4c3b2a1-0f9e-4d8c-b7a6-5f4e3d2c1b0a", .name = "Main", .volume = 0.75}};
  // The comparison is byte for byte, so spacing, key order and a newline at the end of the fixture
  // all count.
  EXPECT_EQ(state::to_json(snapshot), read_file(kFolder + "snapshot.json"));
}

// The snapshot writer against nlohmann's dump() of the same record: every
// escape, non-ASCII text as it stands, damaged UTF-8 replaced as nlohmann
// replaces it, and its number forms.
TEST(RemoteContract, TheSnapshotIsWhatNlohmannWritesForAnyText) {
  std::string controls;
  // Starts at 1; the zero byte is added in the list below as a counted string, because a plain
  // literal would end at it.
  for (char c = 1; c < 0x20; ++c) controls += c;
  // The damaged texts cover a byte that never occurs in UTF-8, a sequence cut after two of its
  // three bytes, an overlong form, a surrogate, a code point above U+10FFFF and a lone lead byte
  // at the very end.
  const std::string texts[] = {
      "",
      "plain",
      "\"quoted\" \\ back/slash",
      controls + std::string(1, '\0') + "\x7f",
      "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x8e\xad",  // é, U+2028, an emoji
      "bad \xff name",
      "cut \xe2\x82",
      "overlong \xc0\xaf and surrogate \xed\xa0\x80 and \xf4\x90\x80\x80 past the end",
      "<b>ok</b>\xc3",
  };
  // NaN has no JSON form and nlohmann writes null for it; 1.0 and 1e-7 check the trailing .0 and
  // the exponent form.
  const double volumes[] = {0.5, 1.0, 0.0, 1e-7, 0.1, 123456.789, -2.5, std::nan("")};
  using Json = nlohmann::ordered_json;
  for (const std::string& text : texts) {
    state::RemoteSnapshot snapshot;
    // The name is the text twice over, so a sequence cut off at the end of one copy is also met
    // with ordinary characters after it. The numbers here and in the second cue include the
    // largest 32-bit and 64-bit unsigned values.
    snapshot.cues = {{.id = text, .number = 4294967295u, .name = text + text, .text = text},
                     {.id = "b",
                      .number = 0,
                      .name = "B",
                      .text = "",
                      .playing = true,
                      .started_at_epoch_ms = 18446744073709551615ull,
                      .length_ms = 7,
                      .finished = true}};
    // Lies beyond the two cues: the writer puts down the index as given.
    snapshot.selected_cue = 12;
    snapshot.go_select_seq = 9;
    snapshot.settings = {.multiplay = true, .select_next_cue_on_play = false};
    // The ordered type keeps keys as inserted; nlohmann's default type would sort them and the
    // strings could not match.
    Json cues = Json::array();
    for (const auto& cue : snapshot.cues) {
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
    for (const double volume : volumes) {
      snapshot.outputs.push_back({.id = text, .name = "Out", .volume = volume});
      outputs.push_back({{"id", text}, {"name", "Out"}, {"volume", volume}});
    }
    const Json expected = {{"cues", cues},
                           {"selected_cue", 12},
                           {"go_select_seq", 9},
                           {"settings", {{"multiplay", true}, {"select_next_cue_on_play", false}}},
                           {"outputs", outputs}};
    // Dumped with no indentation and without escaping non-ASCII text. The replace handler is
    // needed because nlohmann's default one throws on damaged UTF-8.
    EXPECT_EQ(state::to_json(snapshot),
              expected.dump(-1, ' ', false, Json::error_handler_t::replace))
        << text;
  }
}

TEST(RemoteContract, TheSevenActionsAreWrittenAndReadAsTheBrowserSendsThem) {
  namespace act = state::remote;
  const std::string cue = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b";
  const std::vector<state::RemoteAction> actions = {
      act::PlayCue{cue},
      act::StopCue{cue},
      act::StopAll{},
      act::ResetPlayedCues{},
      act::ToggleMultiplay{},
      act::ToggleSelectNextOnPlay{},
      act::SetOutputVolume{"d4c3b2a1-0f9e-4d8c-b7a6-5f4e3d2c1b0a", 0.5},
  };
  std::string written;
  for (const auto& action : actions) written += write_remote_action(action) + "\n";
  // Each action ends in a newline, the last one too, so the fixture must end in one as well.
  EXPECT_EQ(written, read_file(kFolder + "actions.jsonl"));
  std::istringstream lines(written);
  std::size_t i = 0;
  for (std::string line; std::getline(lines, line); ++i) {
    // Guards the index below: a line break inside a written action would give more lines than
    // actions.
    ASSERT_LT(i, actions.size());
    EXPECT_EQ(read_remote_action(line), actions[i]) << line;
  }
}

// Python's reader, keeping each object's keys in the order they stand.
TEST(RemoteContract, KeysStandInTheirFieldOrder) {
  // Passing list as the pairs hook turns each object into its key and value pairs in file order.
  // Actions not named in fields must have no key after type. Dumping each line again without
  // spaces and comparing it shows that the fixture is in compact form.
  const std::string script = R"PY(
import json, sys
folder = sys.argv[1]
def keys(pairs):
    return [k for k, _ in pairs]
snap = json.loads(open(folder + "snapshot.json").read(), object_pairs_hook=list)
assert keys(snap) == ["cues", "selected_cue", "go_select_seq", "settings", "outputs"], keys(snap)
for cue in dict(snap)["cues"]:
    assert keys(cue) == ["id", "number", "name", "text", "playing", "started_at_epoch_ms",
                         "length_ms", "finished"], keys(cue)
assert keys(dict(snap)["settings"]) == ["multiplay", "select_next_cue_on_play"]
for out in dict(snap)["outputs"]:
    assert keys(out) == ["id", "name", "volume"]
fields = {"play_cue": ["id"], "stop_cue": ["id"], "set_output_volume": ["id", "volume"]}
for line in open(folder + "actions.jsonl"):
    action = json.loads(line, object_pairs_hook=list)
    assert keys(action)[0] == "type"
    assert keys(action)[1:] == fields.get(dict(action)["type"], []), line
    assert json.dumps(json.loads(line), separators=(",", ":")) == line.rstrip("\n"), line
print("ok")
)PY";
  // Named for this process: ctest runs of other trees share the folder.
  const std::string path =
      ::testing::TempDir() + "remote_contract_" + std::to_string(getpid()) + ".py";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Python opens it.
  std::ofstream(path) << script;
  const std::string command = "python3 '" + path + "' '" + kFolder + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // Zeroed so that a failed read leaves an empty string to compare.
  char out[64] = {};
  const bool read = std::fgets(out, sizeof out, pipe) != nullptr;
  // Waits for Python to end and returns its status; a failed assert in the script makes it
  // nonzero.
  EXPECT_EQ(::pclose(pipe), 0);
  std::remove(path.c_str());
  EXPECT_TRUE(read);
  EXPECT_EQ(std::string(out), "ok\n");
}

}  // namespace
}  // namespace qv::remote

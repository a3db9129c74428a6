// The records the browser remote shares with the desktop, against the
// fixtures its TypeScript tests read and write too.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "remote/action_json.h"
#include "state/remote_snapshot.h"

namespace qv::remote {
namespace {

const std::string kFolder = std::string(QV_SOURCE_DIR) + "/tests/data/remote/";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RemoteContract, TheSnapshotIsWrittenAsTheFixtureHoldsIt) {
  state::RemoteSnapshot snapshot;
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
  EXPECT_EQ(state::to_json(snapshot), read_file(kFolder + "snapshot.json"));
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
  EXPECT_EQ(written, read_file(kFolder + "actions.jsonl"));
  std::istringstream lines(written);
  std::size_t i = 0;
  for (std::string line; std::getline(lines, line); ++i) {
    ASSERT_LT(i, actions.size());
    EXPECT_EQ(read_remote_action(line), actions[i]) << line;
  }
}

// Python's reader, keeping each object's keys in the order they stand.
TEST(RemoteContract, KeysStandInTheirFieldOrder) {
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
  const std::string path = ::testing::TempDir() + "remote_contract.py";
  std::ofstream(path) << script;
  const std::string command = "python3 '" + path + "' '" + kFolder + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char out[64] = {};
  const bool read = std::fgets(out, sizeof out, pipe) != nullptr;
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_TRUE(read);
  EXPECT_EQ(std::string(out), "ok\n");
}

}  // namespace
}  // namespace qv::remote

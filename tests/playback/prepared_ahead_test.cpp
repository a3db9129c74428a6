// Which requests count as the same for tracks kept prepared ahead: a failed
// preparation stays remembered while the output only reports dropouts or
// its bridge's health, and is tried again once the output is changed.
#include "playback/prepared_ahead.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qv::playback {
namespace {

AheadKey key_on_main() {
  AheadKey key;
  key.multiplex = "Virtual-virtual:show";
  key.rate_hz = 48000;
  key.request.track_id = "track";
  key.request.audio.path = "/show/stalled.wav";
  key.request.output.id = "main";
  key.request.output.name = "Main";
  key.request.output.type = "Virtual";
  key.request.output.device = "virtual:show";
  return key;
}

struct Change {
  std::string name;
  std::function<void(model::Output&)> apply;
  bool same;
};

TEST(PreparedAheadKey, OnlyTheOutputsSettingsMakeItAnotherRequest) {
  const FileStamp stamp{1000, 42};
  const std::vector<Change> changes = {
      {"a buffer dropout", [](model::Output& o) { o.errors.buffer = 3; }, true},
      {"a disk dropout", [](model::Output& o) { o.errors.disk = 1; }, true},
      {"a network loss", [](model::Output& o) { o.errors.network = 2; }, true},
      {"the bridge's health", [](model::Output& o) { o.bridge_status = "topped up"; }, true},
      {"the bridge's resends", [](model::Output& o) { o.bridge_resends = 4; }, true},
      {"its volume", [](model::Output& o) { o.volume = 0.5; }, false},
      {"its device", [](model::Output& o) { o.device = "virtual:other"; }, false},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    PreparedAhead ahead;
    ahead.note_failed(key_on_main(), stamp);
    AheadKey later = key_on_main();
    change.apply(later.request.output);
    EXPECT_EQ(same_key(key_on_main(), later), change.same);
    // The next keep pass wants the key as the output is now.
    const std::vector<AheadKey> wanted{later};
    ahead.keep_only(wanted);
    EXPECT_EQ(ahead.failed_before(later, stamp), change.same);
  }
}

}  // namespace
}  // namespace qv::playback

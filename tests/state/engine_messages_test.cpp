/*
 * Checks the loop that takes engine messages off a channel and turns them into calls on
 * EngineMessageActions. The tests queue messages, run the loop on an io_context and compare the
 * strings that RecordingActions collected. The loop takes the receiver out of its slot, so a slot
 * serves one run. It ends when the senders are gone, when a stop is requested, or at once when the
 * slot is empty.
 */
#include "state/engine_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log.h"

namespace qv::state {
namespace {

// Records each action; spawned actions are marked as such so the test can
// tell them from those the loop finishes itself.
class RecordingActions final : public EngineMessageActions {
 public:
  runtime::Task<void> refresh_audio_devices() override {
    done.push_back("task:refresh");
    co_return;
  }
  runtime::Task<void> dispatch_go_track(model::GoTrack track) override {
    done.push_back("task:go_track:" + track.target);
    co_return;
  }
  runtime::Task<void> play_selected_cue() override {
    done.push_back("task:play_selected");
    co_return;
  }
  runtime::Task<void> stop_all_cues() override {
    done.push_back("task:stop_all");
    co_return;
  }
  // std::get throws for any other action, so these tests send PlayCue. The reply is answered here
  // so that the test can follow it back to the sender.
  runtime::Task<void> handle_remote_action(RemoteAction action, comms::RemoteReply reply) override {
    done.push_back("task:remote:" + std::get<remote::PlayCue>(action).id);
    reply.send(true);
    co_return;
  }
  void wake_reconcile() override { done.push_back("wake_reconcile"); }
  // Records the level as its enum number: a warning reads "notify:1:" and the failed server below
  // "notify:2:".
  void notify(NotificationLevel level, std::string text) override {
    done.push_back("notify:" + std::to_string(static_cast<int>(level)) + ":" + text);
  }
  void set_path_for_audio_track(comms::AudioTrackPathInfo info) override {
    done.push_back("set_path:" + info.track_id);
  }
  void select_adjacent_cue(int step) override { done.push_back("select:" + std::to_string(step)); }
  void server_failed(std::string failure) override { done.push_back("server_failed:" + failure); }

  std::vector<std::string> done;
};

TEST(EngineMessages, EachVariantReachesItsAction) {
  runtime::asio::io_context io;
  RecordingActions actions;
  std::optional<runtime::Receiver<comms::CommsMessage>> slot;
  auto [reply_tx, reply_rx] = runtime::oneshot_channel<bool>();
  {
    // The sender lives in this block alone. The channel is unbounded, so it takes the whole queue
    // before the loop has started.
    auto [tx, rx] = runtime::unbounded_channel<comms::CommsMessage>();
    slot.emplace(std::move(rx));
    model::GoTrack go;
    go.target = "cue-7";
    // Transport 0 plays the selected cue, 1 stops all, 2 selects the next cue and 3 the previous
    // one. 200 ends up as a step of -1 as well, so a number above 3 is not ignored.
    for (comms::CommsMessage m : std::vector<comms::CommsMessage>{
             comms::RefreshDevices{},
             comms::Notify{"Audio device disconnected: Desk", NotificationLevel::warning},
             comms::AudioTrackPathInfo{"c", "t", "/a.wav", true, false, false, false},
             comms::GoTrack{go},
             comms::Transport{0},
             comms::Transport{1},
             comms::Transport{2},
             comms::Transport{3},
             comms::Transport{200},
             comms::Remote{remote::PlayCue{"cue-9"}, comms::RemoteReply(std::move(reply_tx))},
         }) {
      ASSERT_TRUE(tx.send(std::move(m)));
    }
  }  // every sender gone: the loop ends after the queue
  runtime::asio::co_spawn(io, run_engine_messages(slot, actions), runtime::asio::detached);
  io.run();

  EXPECT_FALSE(slot.has_value());  // taken once
  // Spawned actions run after the loop has gone on; the synchronous ones keep
  // the arrival order between themselves.
  std::vector<std::string> in_loop;
  std::vector<std::string> spawned;
  // Sorts the records by their prefix, because the order between spawned and in-loop actions is
  // not part of what is checked.
  for (const auto& d : actions.done) (d.starts_with("task:") ? spawned : in_loop).push_back(d);
  // wake_reconcile comes from RefreshDevices, the first message in the queue, which also spawns
  // the refresh task.
  EXPECT_EQ(in_loop,
            (std::vector<std::string>{"wake_reconcile", "notify:1:Audio device disconnected: Desk",
                                      "set_path:t", "select:1", "select:-1", "select:-1"}));
  EXPECT_EQ(spawned,
            (std::vector<std::string>{"task:refresh", "task:go_track:cue-7", "task:play_selected",
                                      "task:stop_all", "task:remote:cue-9"}));
  // The true sent by the remote action arrives at the receiver made at the top, so the reply
  // channel went through the loop intact.
  EXPECT_EQ(reply_rx.try_recv(), runtime::Result<bool>(true));
}

TEST(EngineMessages, AServerThatCannotBindIsNotifiedAndKeptForTheBar) {
  struct Case {
    comms::RemoteServerDown down;
    std::string notice;
  };
  // The first case is a port in use, which gets the plain notice. The second is a refusal on port
  // 80, where the advice on ports below 1024 is appended.
  const std::string busy = "remote server disabled: port 8080 unavailable (Address already in use)";
  const std::string refused = "remote server disabled: port 80 unavailable (Permission denied)";
  const Case cases[] = {
      {{8080, "Address already in use", false}, busy},
      {{80, "Permission denied", true},
       refused +
           ". Ports below 1024 need extra rights; choose a Server Port above 1023 in Settings → "
           "General."},
      // Only a refusal below 1024 gets the advice.
      {{1024, "Permission denied", true},
       "remote server disabled: port 1024 unavailable (Permission denied)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    // A fresh context, channel and recorder per case, since the loop ends with its channel.
    runtime::asio::io_context io;
    RecordingActions actions;
    std::optional<runtime::Receiver<comms::CommsMessage>> slot;
    {
      auto [tx, rx] = runtime::unbounded_channel<comms::CommsMessage>();
      slot.emplace(std::move(rx));
      ASSERT_TRUE(tx.send(c.down));
    }
    runtime::asio::co_spawn(io, run_engine_messages(slot, actions), runtime::asio::detached);
    io.run();
    // Two actions in this order: the notice with its advice, then the line from
    // server_down_line(). The expectation builds that line with the same function, so it checks
    // that the text is passed on and not how it is worded.
    EXPECT_EQ(actions.done,
              (std::vector<std::string>{"notify:2:" + c.notice,
                                        "server_failed:" + comms::server_down_line(c.down)}));
  }
}

TEST(EngineMessages, ATakenReceiverLogsAndEnds) {
  runtime::asio::io_context io;
  RecordingActions actions;
  // Left empty, as it would be after an earlier loop took the receiver.
  std::optional<runtime::Receiver<comms::CommsMessage>> slot;
  log::Capture capture;
  runtime::asio::co_spawn(io, run_engine_messages(slot, actions), runtime::asio::detached);
  io.run();
  auto errors = capture.find("No rx channel available");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, log::Level::error);
  // The loop gives up before it touches any action.
  EXPECT_TRUE(actions.done.empty());
}

TEST(EngineMessages, StopEndsTheLoopWhileSendersRemain) {
  runtime::asio::io_context io;
  RecordingActions actions;
  auto [tx, rx] = runtime::unbounded_channel<comms::CommsMessage>();
  std::optional<runtime::Receiver<comms::CommsMessage>> slot(std::move(rx));
  std::stop_source stop;
  bool ended = false;
  runtime::asio::co_spawn(io, run_engine_messages(slot, actions, stop.get_token()),
                          [&](std::exception_ptr) { ended = true; });
  ASSERT_TRUE(tx.send(comms::Transport{2}));
  // Handles the queued message and returns while the loop waits for the next one. With tx still
  // alive the loop has no reason to end yet.
  io.poll();
  EXPECT_FALSE(ended);
  stop.request_stop();
  // tx is open to the end of the test, so this run() can return just because the stop request
  // wakes the waiting loop.
  io.run();
  EXPECT_TRUE(ended);
  EXPECT_EQ(actions.done, std::vector<std::string>{"select:1"});
}

}  // namespace
}  // namespace qv::state

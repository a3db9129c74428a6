/*
 * Reads engine messages one at a time and maps each type to calls on EngineMessageActions.
 * dispatch itself never suspends: direct calls finish before the next receive, while actions that
 * may wait are spawned on the loop's own executor. Those tasks can overlap one another and can
 * outlast the loop, since `stop` ends only the receiving, so the actions object must live longer
 * than both.
 */
#include "state/engine_messages.h"

#include <utility>
#include <variant>

#include "platform/log.h"

namespace qv::state {

namespace {

// Joins the lambdas into one overload set, from which std::visit picks by message type. A type
// that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Detached means that nobody receives the outcome, an exception included, so a task has to report
// its own failures.
void spawn(const runtime::Executor& executor, runtime::Task<void> task) {
  runtime::asio::co_spawn(executor, std::move(task), runtime::asio::detached);
}

// Takes the message by value so that the handlers can move strings, tracks and reply channels out
// of it.
void dispatch(comms::CommsMessage message, EngineMessageActions& actions,
              const runtime::Executor& executor) {
  std::visit(
      Overloaded{
          [&](comms::RefreshDevices&) {
            spawn(executor, actions.refresh_audio_devices());
            // Does not wait for the refresh to complete; reconciling may run while the device
            // lists are still the old ones.
            actions.wake_reconcile();
          },
          [&](comms::Notify& notify) { actions.notify(notify.level, std::move(notify.message)); },
          [&](comms::AudioTrackPathInfo& info) {
            actions.set_path_for_audio_track(std::move(info));
          },
          [&](comms::GoTrack& go) {
            spawn(executor, actions.dispatch_go_track(std::move(go.track)));
          },
          [&](comms::Transport& transport) {
            // Compared as a byte rather than as the enum, so a value that names no action still
            // reaches the default branch.
            switch (transport.action) {
              case static_cast<std::uint8_t>(comms::TransportAction::go):
                spawn(executor, actions.play_selected_cue());
                break;
              case static_cast<std::uint8_t>(comms::TransportAction::stop_all):
                spawn(executor, actions.stop_all_cues());
                break;
              case static_cast<std::uint8_t>(comms::TransportAction::next_cue):
                actions.select_adjacent_cue(+1);
                break;
              default:  // previous, and any byte a console should not send
                actions.select_adjacent_cue(-1);
                break;
            }
          },
          [&](comms::Remote& remote) {
            // The reply channel moves into the task, which from then on is the one that has to
            // answer.
            spawn(executor,
                  actions.handle_remote_action(std::move(remote.action), std::move(remote.reply)));
          },
          [&](comms::RemoteServerDown& down) {
            actions.notify(NotificationLevel::error, comms::server_down_notice(down));
            actions.server_failed(comms::server_down_line(down));
          },
      },
      message);
}

}  // namespace

runtime::Task<void> run_engine_messages(std::optional<runtime::Receiver<comms::CommsMessage>>& rx,
                                        EngineMessageActions& actions, std::stop_token stop) {
  if (!rx) {
    log::error("No rx channel available");
    co_return;
  }
  runtime::Receiver<comms::CommsMessage> receiver = std::move(*rx);
  // Moving out leaves the optional engaged, so without the reset a second call would pass the
  // check above with an emptied receiver.
  rx.reset();
  const runtime::Executor executor = co_await runtime::asio::this_coro::executor;
  for (;;) {
    auto message = co_await receiver.recv(stop);
    if (!message) co_return;
    dispatch(std::move(*message), actions, executor);
  }
}

}  // namespace qv::state

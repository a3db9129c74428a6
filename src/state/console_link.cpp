#include "state/console_link.h"

#include <optional>
#include <utility>

#include "reactive/tracking.h"

namespace qv::state {

control::TransportSender transport_to_comms(runtime::Sender<comms::CommsMessage> tx) {
  return [tx = std::move(tx)](control::TransportAction action) {
    (void)tx.send(comms::Transport{static_cast<std::uint8_t>(action)});
  };
}

// Shared with the posted re-checks, which may run after the link is gone.
struct ConsoleLink::State {
  State(GlobalStore& store, runtime::Executor ui, control::ConsoleStarters starters)
      : store(store), ui(std::move(ui)), connections(std::move(starters)) {}

  // Reads the devices inside the observer, so the next project write
  // schedules another check.
  void check() {
    observer->run([this] { connections.update(store.project.get().control_devices); });
  }

  GlobalStore& store;
  runtime::Executor ui;
  control::ConsoleConnections connections;
  std::optional<reactive::Observer> observer;  // made once the state is shared
};

ConsoleLink::ConsoleLink(GlobalStore& store, runtime::Executor ui,
                         control::ConsoleStarters starters)
    : state_(std::make_shared<State>(store, std::move(ui), std::move(starters))) {
  // A write notifies from inside the writer's call; the check runs after it,
  // on its own turn of the UI executor.
  state_->observer.emplace([weak = std::weak_ptr<State>(state_)] {
    auto state = weak.lock();
    if (!state) return;
    runtime::asio::post(state->ui, [weak] {
      if (auto s = weak.lock()) s->check();
    });
  });
  state_->check();
}

ConsoleLink::~ConsoleLink() = default;

}  // namespace qv::state

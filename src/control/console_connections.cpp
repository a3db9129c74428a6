/*
 * Picks the devices that need a console connection and keeps a matching round of tasks running.
 * All tasks of a round hold children of one token, so a single cancel ends them together, and the
 * entries they were started from are kept to compare with the next update. The live starters only
 * forward to the spawn functions.
 */
#include "control/console_connections.h"

#include <variant>

#include "control/log_format.h"
#include "platform/log.h"

namespace qv::control {

std::vector<ConsoleEntry> console_entries(std::span<const model::ControlDevice> devices) {
  std::vector<ConsoleEntry> entries;
  for (const auto& device : devices) {
    // Stays null for every other device type, which leaves those devices out.
    const std::string* ip = nullptr;
    if (auto* wing = std::get_if<model::BehringerConfig>(&device.device_type)) ip = &wing->ip;
    if (auto* sq = std::get_if<model::AllenHeathSQConfig>(&device.device_type)) ip = &sq->ip;
    if (ip && !ip->empty()) entries.push_back({device.id, device.device_type});
  }
  return entries;
}

ConsoleStarters live_console_starters(runtime::Executor executor, DeviceSenders& senders,
                                      TransportSender transport, WingOptions wing, SqOptions sq) {
  return {
      [executor, &senders, transport, wing](std::string id, model::BehringerConfig config,
                                            runtime::CancelToken token) {
        spawn_wing_osc_listener(executor, senders, std::move(id), std::move(config), transport,
                                std::move(token), wing);
      },
      [executor, &senders, transport, sq](std::string id, std::string ip, TransportFollow follow,
                                          runtime::CancelToken token) {
        spawn_sq_midi_listener(executor, senders, std::move(id), std::move(ip), follow, transport,
                               std::move(token), sq);
      },
  };
}

// Only signals the tasks; nothing here waits for them to finish.
ConsoleConnections::~ConsoleConnections() {
  if (token_) token_->cancel();
}

bool ConsoleConnections::update(std::span<const model::ControlDevice> devices) {
  auto entries = console_entries(devices);
  // Without the token_ test a first call with no entries would equal the empty started_ and return
  // false; as it is, the first call always counts as a restart.
  if (token_ && entries == started_) return false;
  // The cancel must come before emplace(), which drops the old token, the one handle this class
  // has on the running round.
  if (token_) token_->cancel();
  token_.emplace();
  started_ = std::move(entries);
  for (const auto& entry : started_) {
    log::debug(fill("console connection for {}: {}", {entry.id, describe(entry.device_type)}));
    if (auto* wing = std::get_if<model::BehringerConfig>(&entry.device_type)) {
      starters_.wing(entry.id, *wing, token_->child());
    } else if (auto* sq = std::get_if<model::AllenHeathSQConfig>(&entry.device_type)) {
      starters_.sq(entry.id, sq->ip,
                   sq->midi_transport ? TransportFollow::on : TransportFollow::off,
                   token_->child());
    }
  }
  return true;
}

}  // namespace qv::control

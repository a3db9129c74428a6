/*
 * Turns a scheduled control track into its console send. The device and the command are copied at
 * scheduling time, the task sleeps out its offset, and the kind of command then picks the route.
 * grandMA lines and OSC datagrams are awaited here, while Wing and SQ bytes are encoded and queued
 * through DeviceSenders without waiting for the write. Wing, SQ and OSC text that cannot be
 * encoded is logged and ends the task.
 */
#include "control/control_track.h"

#include <boost/asio/strand.hpp>
#include <optional>
#include <string>
#include <variant>

#include "control/device_senders.h"
#include "control/log_format.h"
#include "control/midi_hex.h"
#include "control/net.h"
#include "control/osc.h"
#include "control/wait_time.h"
#include "platform/log.h"

namespace qv::control {

namespace {

namespace asio = runtime::asio;

runtime::Task<void> run_grandma(const model::GrandMa& command,
                                const std::optional<model::DeviceType>& device,
                                std::stop_token stop, std::uint16_t grandma2_port) {
  if (auto* custom = std::get_if<model::GrandMaCustom>(&command.command)) {
    co_await grandma_send(device, custom->command, stop, grandma2_port);
    co_return;
  }
  // std::get throws when another alternative is held, so a new kind of grandMA command needs its
  // own branch above.
  const auto& timed = std::get<model::GrandMaCustomDuration>(command.command);
  co_await grandma_send(device, timed.command, stop, grandma2_port);
  // The wait starts when the first send has finished, so that send's connection time adds to the
  // gap between the two lines. A failed first send is not reported here, and the second line still
  // follows.
  auto waiting = runtime::sleep_for(to_wait(timed.duration), stop);
  if (!co_await std::move(waiting)) co_return;
  co_await grandma_send(device, timed.command2, stop, grandma2_port);
}

runtime::Task<void> run_command(std::string device_id, model::Command command,
                                std::optional<model::DeviceType> device, DeviceSenders& senders,
                                std::stop_token stop, std::uint16_t grandma2_port) {
  if (auto* ma = std::get_if<model::GrandMa>(&command)) {
    co_await run_grandma(*ma, device, stop, grandma2_port);
  } else if (auto* wing = std::get_if<model::Behringer>(&command)) {
    // The kind is checked before the text is parsed, so a mismatched device stays silent even when
    // the command is malformed.
    if (!device || !std::holds_alternative<model::BehringerConfig>(*device)) co_return;
    auto bytes = encode_command(wing->command);
    if (!bytes) {
      // The two errors log differently: without an address the text itself is shown, otherwise the
      // target and the reason.
      if (bytes.error() == OscTextError::no_address) {
        log::warn(
            fill("Wing: not a valid OSC command, not sent: {}", {debug_quoted(wing->command)}));
      } else {
        const auto& wing_config = std::get<model::BehringerConfig>(*device);
        log::warn(
            fill("Wing: failed to send to {}: {}", {wing_config.ip, user_text(bytes.error())}));
      }
      co_return;
    }
    senders.send(device_id, std::move(*bytes));
  } else if (auto* sq = std::get_if<model::AllenHeath>(&command)) {
    if (!device || !std::holds_alternative<model::AllenHeathSQConfig>(*device)) co_return;
    auto bytes = parse_midi_hex(sq->command);
    // Blank or comma-only text parses to an empty list rather than a failure, so it needs its own
    // test.
    if (!bytes || bytes->empty()) {
      log::warn(fill("SQ: not valid MIDI hex, not sent: {}", {debug_quoted(sq->command)}));
      co_return;
    }
    senders.send(device_id, std::move(*bytes));
  } else if (auto* osc = std::get_if<model::Resolume>(&command)) {
    // Points into the `device` parameter, which lives in this coroutine's frame and so stays valid
    // across the co_await below.
    const auto* config = device ? std::get_if<model::OscConfig>(&*device) : nullptr;
    if (!config) co_return;
    auto bytes = encode_command(osc->command);
    if (!bytes) {
      if (bytes.error() == OscTextError::no_address) {
        log::warn(fill("OSC: not a valid OSC command, not sent: {}", {debug_quoted(osc->command)}));
      } else {
        log::warn(fill("OSC: failed to send to {}: {}",
                       {net::target_text(config->ip, config->port), user_text(bytes.error())}));
      }
      co_return;
    }
    co_await osc_udp_send(std::move(*bytes), config->ip, config->port, stop);
  }
}

}  // namespace

runtime::TaskHandle<void> schedule_control_track(runtime::Executor executor,
                                                 const model::ControlTrack& track,
                                                 runtime::Clock::duration start_offset,
                                                 std::span<const model::ControlDevice> devices,
                                                 DeviceSenders& senders,
                                                 std::uint16_t grandma2_port) {
  std::optional<model::DeviceType> device;
  // The first entry with a matching id wins; without one, `device` stays empty.
  for (const auto& d : devices) {
    if (d.id == track.device) {
      device = d.device_type;
      break;
    }
  }
  return runtime::spawn(
      asio::make_strand(executor),
      [device_id = track.device, command = track.command, device = std::move(device), start_offset,
       &senders, grandma2_port](std::stop_token stop) -> runtime::Task<void> {
        // The captures are read from the closure after this suspension, so the closure must live
        // as long as the coroutine.
        if (!co_await runtime::sleep_for(start_offset, stop)) co_return;
        if (!command) co_return;
        co_await run_command(device_id, *command, device, senders, stop, grandma2_port);
      });
}

}  // namespace qv::control

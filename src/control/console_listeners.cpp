/*
 * Runs each console connection as coroutines on a strand of its own. The spawn functions register
 * an outgoing queue under the device id and give its receiving end to the task. The Wing task
 * shares one UDP socket between three loops: subscribing, forwarding queued bytes and receiving.
 * The SQ task goes round connection attempts; while connected, a writer empties the queue and the
 * task itself reads and feeds the MMC parser. Cancelling closes the socket, which is what ends a
 * pending read.
 */
#include "control/console_listeners.h"

#include <array>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "control/device_senders.h"
#include "control/log_format.h"
#include "control/net.h"
#include "control/osc.h"
#include "control/sq_midi.h"
#include "platform/log.h"
#include "runtime/cloexec_socket.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"

namespace qv::control {

namespace {

using namespace std::chrono_literals;
namespace asio = runtime::asio;
using Queue = runtime::Receiver<DeviceBytes>;

constexpr std::size_t kWingReceiveBytes = 4096;
constexpr std::size_t kSqReadBytes = 1024;
constexpr auto kSqKeepAliveIdle = 10s;
constexpr auto kSqKeepAliveInterval = 5s;

Queue register_queue(DeviceSenders& senders, const std::string& device_id) {
  auto [tx, rx] = runtime::unbounded_channel<DeviceBytes>();
  senders.insert(device_id, std::move(tx));
  return std::move(rx);
}

// A received value as the log shows it: Some(1.0), Some(0.25), None.
std::string value_text(std::optional<double> value) {
  if (!value) return "None";
  double v = *value;
  std::string number;
  if (std::isnan(v)) {
    number = "NaN";
  } else if (std::isinf(v)) {
    number = v < 0 ? "-inf" : "inf";
  } else {
    std::array<char, 32> buffer;
    // to_chars writes the shortest text that reads back as the same double, at most 24 characters,
    // so the buffer always suffices.
    auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v).ptr;
    number.assign(buffer.data(), end);
    // The shortest text of 1.0 is "1", which becomes "1.0"; "0.25" and "1e+22" are left alone.
    if (number.find_first_of(".e") == std::string::npos) number += ".0";
  }
  return "Some(" + number + ")";
}

// Held through a shared_ptr by all three loops: they are detached and may end in any order, so the
// last one out frees the socket and settings.
struct WingState {
  std::shared_ptr<net::udp::socket> socket;
  std::string target;
  model::BehringerConfig config;
  TransportSender transport;
};

// Sends run synchronously on the strand: a UDP send to a connected peer does
// not block, and the three loops never touch the socket at the same time.
runtime::Task<void> wing_subscribe(std::shared_ptr<WingState> wing,
                                   runtime::Clock::duration interval, std::stop_token stop) {
  static const OscBytes kSubscribe = *encode_command("/*S");
  for (;;) {
    if (stop.stop_requested()) co_return;
    net::ErrorCode ec;
    wing->socket->send(asio::buffer(kSubscribe), 0, ec);
    // A failed send is only logged; the next interval tries again.
    if (ec) {
      log::warn(fill("Wing: failed to send subscription to {}: {}", {wing->target, ec.message()}));
    }
    if (!co_await runtime::sleep_for(interval, stop)) co_return;
  }
}

runtime::Task<void> wing_forward(std::shared_ptr<WingState> wing, Queue queue,
                                 std::stop_token stop) {
  for (;;) {
    auto bytes = co_await queue.recv(stop);
    if (!bytes || stop.stop_requested()) co_return;  // cancelled, or the queue was replaced
    net::ErrorCode ec;
    wing->socket->send(asio::buffer(*bytes), 0, ec);
    if (ec) log::warn(fill("Wing: failed to send to {}: {}", {wing->target, ec.message()}));
  }
}

void handle_wing_entry(const WingState& wing, const OscEntry& entry) {
  if (entry.address.size() >= 5 && entry.address.starts_with("/$ctl")) {
    log::from_network(log::Level::info, "Wing: received ",
                      entry.address + " " + value_text(entry.value));
  }
  // A press that sends 1.0 and a release that sends 0.0 therefore give one action, not two.
  if (!entry.value || *entry.value == 0.0) return;  // a released button, or no number
  // The pairs refer to the strings inside wing.config, they don't copy them.
  const std::pair<const std::string&, TransportAction> buttons[] = {
      {wing.config.osc_play, TransportAction::go},
      {wing.config.osc_stop, TransportAction::stop_all},
      {wing.config.osc_next, TransportAction::next_cue},
      {wing.config.osc_prev, TransportAction::previous_cue},
  };
  for (const auto& [address, action] : buttons) {
    if (entry.address == address) {
      wing.transport(action);
      return;
    }
  }
}

runtime::Task<void> wing_task(model::BehringerConfig config, TransportSender transport, Queue queue,
                              runtime::CancelToken token, WingOptions options) {
  // This is the strand the task was spawned on. The other two loops are spawned on it as well, so
  // the shared state needs no lock.
  auto strand = co_await asio::this_coro::executor;
  auto stop = token.stop_token();
  auto wing = std::make_shared<WingState>();
  wing->socket = std::make_shared<net::udp::socket>(strand);
  // Built before config is moved away on the next line.
  wing->target = config.ip + ":" + std::to_string(options.port);
  wing->config = std::move(config);
  wing->transport = std::move(transport);

  net::ErrorCode ec;
  runtime::open_cloexec(*wing->socket, net::udp::v4(), ec);
  // Port 0 lets the system choose a free local port.
  if (!ec) wing->socket->bind(net::udp::endpoint(net::udp::v4(), 0), ec);
  if (ec) {
    log::warn(fill("Wing: failed to bind UDP socket: {}", {ec.message()}));
    co_return;
  }
  auto endpoints = co_await net::resolve_udp(wing->config.ip, options.port, stop);
  if (stop.stop_requested()) co_return;
  if (endpoints) {
    for (const auto& endpoint : *endpoints) {
      // Connecting a UDP socket sends nothing, it only fixes the peer. Success here doesn't show
      // that the console is switched on.
      wing->socket->connect(endpoint, ec);
      if (!ec) break;
    }
  }
  if (!endpoints || ec) {
    // When the lookup worked, ec is the error of the last address tried.
    auto error = endpoints ? ec : endpoints.error();
    log::warn(fill("Wing: invalid address {}: {}", {wing->target, error.message()}));
    co_return;
  }
  log::info(fill("Wing: sending OSC to {}", {wing->target}));

  // Closes the socket on cancel, with no time limit. A receive from a silent console would
  // otherwise never return to notice the stop.
  net::CancelGuard guard(strand, stop, std::nullopt, [socket = wing->socket] {
    net::ErrorCode ignored;
    socket->close(ignored);
  });
  // The option decides only whether to subscribe; the receive loop below runs either way.
  if (wing->config.osc_transport) {
    asio::co_spawn(strand, wing_subscribe(wing, options.subscribe_interval, stop), asio::detached);
  }
  asio::co_spawn(strand, wing_forward(wing, std::move(queue), stop), asio::detached);

  std::vector<std::uint8_t> buffer(kWingReceiveBytes);
  std::vector<OscEntry> entries;
  for (;;) {
    auto receiving = wing->socket->async_receive(asio::buffer(buffer),
                                                 asio::redirect_error(asio::use_awaitable, ec));
    std::size_t n = co_await std::move(receiving);
    // Tested before ec, because the guard's close makes the read fail as well.
    if (guard.stopped() || stop.stop_requested()) co_return;
    // Without this exit the `continue` below would spin, since each read on a closed socket fails
    // at once.
    if (ec == asio::error::bad_descriptor) co_return;  // no socket left to read
    if (ec) continue;  // e.g. an ICMP "port unreachable" reported on the next read
    entries.clear();
    // The buffer keeps the tail of earlier datagrams: after one of 40 bytes and one of 12, bytes
    // 12 to 39 are old, so only the first n are decoded.
    collect_messages(std::span(buffer).first(n), entries);
    for (const auto& entry : entries) handle_wing_entry(*wing, entry);
  }
}

// Writes queued bytes to the SQ until the connection ends or the queue is
// replaced. A write error closes the socket, which ends the reader too.
runtime::Task<void> sq_write(std::shared_ptr<net::tcp::socket> socket, Queue& queue,
                             std::shared_ptr<std::optional<net::ErrorCode>> write_error,
                             std::stop_token stop) {
  for (;;) {
    auto bytes = co_await queue.recv(stop);
    // When the queue is replaced only the writer stops; the reader keeps the connection.
    if (!bytes || stop.stop_requested()) co_return;
    net::ErrorCode ec;
    auto writing = asio::async_write(*socket, asio::buffer(*bytes),
                                     asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(writing);
    if (stop.stop_requested()) co_return;
    // The error is stored before the close, so the reader finds the real cause once the close ends
    // its read.
    if (ec) {
      *write_error = ec;
      net::ErrorCode ignored;
      socket->close(ignored);
      co_return;
    }
  }
}

// Why the read loop ended. `cancelled` ends the task; the other two both lead to a new attempt and
// differ in how they are logged.
enum class SqEnd { cancelled, closed_by_console, lost };

// One round of the outer loop is one attempt: drop old bytes, connect, read until the connection
// ends, stop the writer, wait, repeat. Only cancelling leaves the loop.
runtime::Task<void> sq_task(std::string ip, TransportFollow follow, TransportSender transport,
                            Queue queue, runtime::CancelToken token, SqOptions options) {
  auto strand = co_await asio::this_coro::executor;
  auto stop = token.stop_token();
  std::string target = ip + ":" + std::to_string(options.port);
  MmcParser parser(follow);
  std::vector<std::uint8_t> buffer(kSqReadBytes);

  for (;;) {
    // Bytes left from the time without a connection would otherwise reach the console late and in
    // a burst. The drain comes before the connect, so bytes queued during the attempt itself are
    // kept and sent if it succeeds.
    while (queue.try_recv()) {
    }
    auto connected = co_await net::connect_tcp(ip, options.port, options.connect_timeout, stop);
    if (stop.stop_requested()) co_return;
    if (connected) {
      auto socket = std::move(*connected);
      log::info(fill("SQ: connected to {}", {target}));
      (void)net::set_keep_alive(*socket, kSqKeepAliveIdle, kSqKeepAliveInterval);
      // The parser outlives the connection; a message cut off by the last one must not be
      // completed by the first bytes of this one.
      parser.reset();

      // The writer stops with the task or with this connection.
      runtime::CancelToken connection = token.child();
      auto write_error = std::make_shared<std::optional<net::ErrorCode>>();
      // The writer uses `queue` and `connection` by reference, both in this frame, so it has to be
      // joined before `connection` goes out of scope. The socket and the error slot are shared
      // instead.
      auto writer = runtime::spawn(strand, [&, socket, write_error](std::stop_token) {
        return sq_write(socket, queue, write_error, connection.stop_token());
      });
      SqEnd end;
      net::ErrorCode ec;
      {
        net::CancelGuard guard(strand, stop, std::nullopt, [socket] {
          net::ErrorCode ignored;
          socket->close(ignored);
        });
        for (;;) {
          auto reading = socket->async_read_some(asio::buffer(buffer),
                                                 asio::redirect_error(asio::use_awaitable, ec));
          std::size_t n = co_await std::move(reading);
          if (guard.stopped() || stop.stop_requested()) {
            end = SqEnd::cancelled;
            break;
          }
          // The parser takes single bytes and keeps its state, so a message split over two reads
          // still gives its action.
          for (std::size_t i = 0; i < n; ++i) {
            if (auto action = parser.feed(buffer[i])) transport(*action);
          }
          // An end of stream counts as the console's own close only if no write failed first; with
          // a write error it is reported as lost.
          if (ec == asio::error::eof && !*write_error) {
            end = SqEnd::closed_by_console;
            break;
          }
          if (ec) {
            end = SqEnd::lost;
            break;
          }
        }
      }
      // The cancel must come first: a writer waiting on an empty queue would otherwise never
      // return, and neither would the join.
      connection.cancel();
      (void)co_await writer.join();
      net::ErrorCode ignored;
      socket->close(ignored);
      if (end == SqEnd::cancelled) co_return;
      if (end == SqEnd::closed_by_console) {
        log::info(fill("SQ: {} closed the connection", {target}));
      } else {
        // A write error wins over ec. If a write fails with "broken pipe", the writer's close
        // aborts the read, and ec would show just that abort.
        auto error = write_error->value_or(ec);
        log::warn(fill("SQ: connection to {} lost: {}", {target, error.message()}));
      }
    }
    // Reached after a failed attempt and after an ended connection alike, so a console that
    // accepts and closes at once isn't retried without a pause.
    if (!co_await runtime::sleep_for(options.retry_wait, stop)) co_return;
  }
}

}  // namespace

void spawn_wing_osc_listener(runtime::Executor executor, DeviceSenders& senders,
                             std::string device_id, model::BehringerConfig config,
                             TransportSender transport, runtime::CancelToken token,
                             WingOptions options) {
  // Registered before the task is started, so bytes sent right after this call already find the
  // queue and wait there until the task forwards them.
  Queue queue = register_queue(senders, device_id);
  asio::co_spawn(asio::make_strand(executor),
                 wing_task(std::move(config), std::move(transport), std::move(queue),
                           std::move(token), options),
                 asio::detached);
}

void spawn_sq_midi_listener(runtime::Executor executor, DeviceSenders& senders,
                            std::string device_id, std::string ip, TransportFollow midi_transport,
                            TransportSender transport, runtime::CancelToken token,
                            SqOptions options) {
  // The queue exists as soon as this returns, but bytes put in before the task first runs are
  // dropped by the drain at the start of its loop.
  Queue queue = register_queue(senders, device_id);
  asio::co_spawn(asio::make_strand(executor),
                 sq_task(std::move(ip), midi_transport, std::move(transport), std::move(queue),
                         std::move(token), options),
                 asio::detached);
}

}  // namespace qv::control

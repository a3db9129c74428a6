/*
 * Makes single sends to lighting desks, each over a socket of its own that lasts no longer than
 * the coroutine. grandma_send chooses by the device's type: a login and command line over TCP for
 * a GrandMA2Config, an OSC "/cmd" message over UDP for a GrandMA3Config, nothing for other types.
 * Callers get no result: failures become warnings in the log, and a stop during the connect, the
 * write or the name lookup ends the send quietly.
 */
#include "control/console_send.h"

#include <array>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <chrono>

#include "control/control_error.h"
#include "control/log_format.h"
#include "control/net.h"
#include "platform/log.h"
#include "runtime/cloexec_socket.h"

namespace qv::control {

namespace {

using namespace std::chrono_literals;
namespace asio = runtime::asio;

constexpr auto kGrandMA2ConnectTimeout = 1s;
constexpr auto kGrandMA2ReplyTime = 250ms;
constexpr std::size_t kGrandMA2ReadBytes = 1024;

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

runtime::Task<void> grandma2_send_command(std::string ip, std::string user, std::string pass,
                                          std::string line, std::stop_token stop,
                                          std::uint16_t port) {
  // The desk reads line by line, so a break inside any part would split the text: "Go\r\nOff"
  // would arrive as two lines. Refused before connecting.
  if (has_line_break(user) || has_line_break(pass) || has_line_break(line)) {
    log::warn(fill("grandMA2: failed to write: {}",
                   {make_error_code(ControlError::line_break).message()}));
    co_return;
  }
  auto connected = co_await net::connect_tcp(ip, port, kGrandMA2ConnectTimeout, stop);
  if (!connected) {
    if (!stop.stop_requested()) log::warn(fill("grandMA2: failed to connect to {}", {ip}));
    co_return;
  }
  auto socket = std::move(*connected);
  auto strand = co_await asio::this_coro::executor;
  // With user "u", password "p" and line "Go" this gives "Login u p; Go" and a line end. Login and
  // command share one line, so there is no reply to wait for in between.
  std::string login = "Login " + user + " " + pass + "; " + line + "\r\n";

  net::ErrorCode ec;
  {
    // No time limit here: the write ends when it is done, when it fails or when the guard closes
    // the socket on a stop.
    net::CancelGuard guard(strand, stop, std::nullopt, [socket] {
      net::ErrorCode ignored;
      socket->close(ignored);
    });
    auto writing = asio::async_write(*socket, asio::buffer(login),
                                     asio::redirect_error(asio::use_awaitable, ec));
    std::size_t written = co_await std::move(writing);
    // The guard has closed the socket by now, and the error that causes isn't worth a warning.
    if (guard.stopped()) co_return;
    if (!ec && written != login.size()) ec = make_error_code(ControlError::nothing_written);
  }
  if (ec) {
    log::warn(fill("grandMA2: failed to write: {}", {ec.message()}));
    net::ErrorCode ignored;
    socket->close(ignored);
    co_return;
  }

  {
    // The desk answers with prompts; reading them keeps it from seeing a
    // reset, but a silent desk must not hold the task.
    net::CancelGuard guard(strand, stop, kGrandMA2ReplyTime, [socket] {
      net::ErrorCode ignored;
      socket->cancel(ignored);
    });
    std::array<char, kGrandMA2ReadBytes> reply;
    for (;;) {
      auto reading = socket->async_read_some(asio::buffer(reply),
                                             asio::redirect_error(asio::use_awaitable, ec));
      co_await std::move(reading);
      // End of stream, an error, a stop and the time limit all end the same way: the command is
      // already written and the reply is thrown away.
      if (ec || guard.stopped() || guard.timed_out()) break;
    }
  }
  net::ErrorCode ignored;
  socket->shutdown(net::tcp::socket::shutdown_send, ignored);
  socket->close(ignored);
}

runtime::Task<void> osc_udp_send(OscBytes bytes, std::string ip, std::string port,
                                 std::stop_token stop) {
  auto strand = co_await asio::this_coro::executor;
  net::udp::socket socket(strand);
  net::ErrorCode ec;
  runtime::open_cloexec(socket, net::udp::v4(), ec);
  if (!ec) socket.bind(net::udp::endpoint(net::udp::v4(), 0), ec);
  if (ec) {
    log::warn(fill("OSC: failed to bind UDP socket: {}", {ec.message()}));
    co_return;
  }
  std::string target = net::target_text(ip, port);
  // The port comes as text and is checked before the lookup, so a bad one costs no name query.
  auto port_number = net::parse_port(port);
  if (!port_number) {
    log::warn(fill("OSC: failed to send to {}: {}", {target, port_number.error().message()}));
    co_return;
  }
  auto endpoints = co_await net::resolve_udp(ip, *port_number, stop);
  if (stop.stop_requested()) co_return;
  if (!endpoints) {
    log::warn(fill("OSC: failed to send to {}: {}", {target, endpoints.error().message()}));
    co_return;
  }
  // The socket is IPv4, so an IPv4 address of the name is the one that works.
  net::udp::endpoint to = endpoints->front();
  for (const auto& e : *endpoints) {
    if (e.address().is_v4()) {
      to = e;
      break;
    }
  }
  // No error means only that the system took the datagram; UDP doesn't tell whether it arrived.
  socket.send_to(asio::buffer(bytes), to, 0, ec);
  if (ec) log::warn(fill("OSC: failed to send to {}: {}", {target, ec.message()}));
}

runtime::Task<void> grandma_send(std::optional<model::DeviceType> device, std::string line,
                                 std::stop_token stop, std::uint16_t grandma2_port) {
  if (!device) co_return;
  // `device` is this coroutine's own copy, so ma2 and ma3 stay valid across the waits below.
  if (auto* ma2 = std::get_if<model::GrandMA2Config>(&*device)) {
    co_await grandma2_send_command(ma2->ip, ma2->user, ma2->pass, std::move(line), stop,
                                   grandma2_port);
  } else if (auto* ma3 = std::get_if<model::GrandMA3Config>(&*device)) {
    auto bytes = encode_str("/cmd", line);
    if (!bytes) {
      log::warn(fill("OSC: failed to send to {}: {}",
                     {net::target_text(ma3->ip, ma3->port), user_text(bytes.error())}));
      co_return;
    }
    co_await osc_udp_send(std::move(*bytes), ma3->ip, ma3->port, stop);
  }
}

}  // namespace qv::control

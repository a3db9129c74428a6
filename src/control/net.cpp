/*
 * Resolves names and opens TCP connections under a CancelGuard, which turns a stop request or a
 * deadline into one cancel call on the strand. The coroutines start the guard before they suspend,
 * and afterwards ask it why a wait ended, because a cancelled operation alone does not tell a
 * timeout from a stop. Failures travel as error codes, with redirect_error keeping Asio from
 * throwing.
 */
#include "control/net.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <charconv>

#include "control/control_error.h"
#include "runtime/cloexec_socket.h"

namespace qv::control::net {

// from_chars takes no space or sign and reports 65536 as out of range. The end test refuses
// trailing text, so "80x" fails although 80 was read.
NetResult<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(make_error_code(ControlError::invalid_port));
  }
  return port;
}

std::string target_text(std::string_view host, std::string_view port) {
  return std::string(host) + ":" + std::string(port);
}

// Shared with the timer and stop handlers, which may still be queued when the guard is destroyed.
// The flags are touched only on the strand and need no lock. At most one of `timed_out` and
// `stopped` is set, so `cancel` runs at most once.
struct CancelGuard::State {
  std::function<void()> cancel;
  bool done = false;  // the guard is gone: nothing left to cancel
  bool timed_out = false;
  bool stopped = false;
};

CancelGuard::CancelGuard(runtime::Executor strand, std::stop_token stop,
                         std::optional<runtime::Clock::duration> timeout,
                         std::function<void()> cancel)
    : state_(std::make_shared<State>()), timer_(strand) {
  state_->cancel = std::move(cancel);
  if (timeout) {
    timer_.expires_after(*timeout);
    timer_.async_wait([state = state_](const ErrorCode& ec) {
      // Cancelling the timer gives `ec`, but an expiry already queued arrives without an error;
      // the flags catch that case.
      if (ec || state->done || state->stopped || state->timed_out) return;
      state->timed_out = true;
      state->cancel();
    });
  }
  // The callback runs on the thread that requests the stop, or right here if the stop was already
  // requested. It therefore only posts, and stopped() stays false until the strand runs the
  // handler.
  on_stop_.emplace(std::move(stop), [state = state_, strand] {
    asio::post(strand, [state] {
      if (state->done || state->stopped || state->timed_out) return;
      state->stopped = true;
      state->cancel();
    });
  });
}

CancelGuard::~CancelGuard() {
  // Destroying the callback waits for one running on another thread, so nothing new is posted
  // afterwards. A handler posted earlier finds `done` set and leaves the socket alone, which by
  // then may belong to the caller.
  on_stop_.reset();
  state_->done = true;
  timer_.cancel();
}

bool CancelGuard::timed_out() const {
  return state_->timed_out;
}

bool CancelGuard::stopped() const {
  return state_->stopped;
}

namespace {

// Ends a wait that the guard cut short with the reason the caller expects.
ErrorCode reason(const CancelGuard& guard, ErrorCode ec) {
  if (guard.timed_out()) return asio::error::timed_out;
  if (guard.stopped()) return asio::error::operation_aborted;
  return ec;
}

}  // namespace

runtime::Task<NetResult<std::vector<udp::endpoint>>> resolve_udp(std::string host,
                                                                 std::uint16_t port,
                                                                 std::stop_token stop) {
  if (host.empty()) co_return std::unexpected(make_error_code(ControlError::host_not_found));
  auto strand = co_await asio::this_coro::executor;
  // Shared with the cancel function, which may outlive this coroutine inside a queued handler.
  auto resolver = std::make_shared<udp::resolver>(strand);
  CancelGuard guard(strand, stop, std::nullopt, [resolver] { resolver->cancel(); });
  ErrorCode ec;
  auto resolving =
      resolver->async_resolve(host, std::to_string(port), udp::resolver::numeric_service,
                              asio::redirect_error(asio::use_awaitable, ec));
  auto results = co_await std::move(resolving);
  // The guard is asked even without an error, since a stop can be handled after the lookup
  // succeeded but before this coroutine resumes.
  if (ec || guard.stopped()) co_return std::unexpected(reason(guard, ec));
  std::vector<udp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  if (endpoints.empty()) co_return std::unexpected(make_error_code(ControlError::no_addresses));
  co_return endpoints;
}

runtime::Task<NetResult<std::shared_ptr<tcp::socket>>> connect_tcp(std::string host,
                                                                   std::uint16_t port,
                                                                   runtime::Clock::duration timeout,
                                                                   std::stop_token stop) {
  if (host.empty()) co_return std::unexpected(make_error_code(ControlError::host_not_found));
  auto strand = co_await asio::this_coro::executor;
  auto resolver = std::make_shared<tcp::resolver>(strand);
  auto socket = std::make_shared<tcp::socket>(strand);
  // One deadline covers lookup and connecting, so the cancel function ends whichever of the two is
  // pending.
  CancelGuard guard(strand, stop, timeout, [resolver, socket] {
    resolver->cancel();
    ErrorCode ignored;
    socket->close(ignored);
  });
  ErrorCode ec;
  auto resolving =
      resolver->async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                              asio::redirect_error(asio::use_awaitable, ec));
  auto results = co_await std::move(resolving);
  if (ec || guard.stopped() || guard.timed_out()) co_return std::unexpected(reason(guard, ec));
  if (results.empty()) co_return std::unexpected(make_error_code(ControlError::no_addresses));
  // Each address in turn, as asio::async_connect tries them, on a socket of
  // our own opening (close-on-exec).
  for (const auto& entry : results) {
    ErrorCode ignored;
    // Drops the socket of a failed attempt before the next one is opened; on the first pass there
    // is nothing to close.
    socket->close(ignored);
    runtime::open_cloexec(*socket, entry.endpoint().protocol(), ec);
    // `ec` stays set, so if no later address works, the last failure is what the caller gets.
    if (ec) continue;
    auto connecting =
        socket->async_connect(entry.endpoint(), asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(connecting);
    // Without the guard tests the loop would reopen the socket that the guard had just closed and
    // carry on past the deadline.
    if (!ec || guard.stopped() || guard.timed_out()) break;
  }
  if (ec || guard.stopped() || guard.timed_out()) co_return std::unexpected(reason(guard, ec));
  // Returning destroys the guard, so from here neither `stop` nor the timeout closes this socket;
  // the caller must watch for a stop itself.
  co_return socket;
}

NetResult<void> set_keep_alive(tcp::socket& socket, std::chrono::seconds idle,
                               std::chrono::seconds interval) {
  ErrorCode ec;
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  if (ec) return std::unexpected(ec);
  int fd = socket.native_handle();
  int idle_s = static_cast<int>(idle.count());
  int interval_s = static_cast<int>(interval.count());
  // The second call is skipped when the first fails, so errno belongs to the call that failed.
  // Options set before a failure stay set.
  if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s) != 0) {
    return std::unexpected(ErrorCode(errno, boost::system::system_category()));
  }
  return {};
}

}  // namespace qv::control::net

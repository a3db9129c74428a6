// Socket helpers shared by the control-track senders and the console
// connections: port texts, name resolution, TCP connects with a deadline and
// waits that a stop token can end.
//
// Every coroutine here must run on a strand: a stop token fires on any thread,
// and the socket it closes may only be touched from the strand.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/asio.h"
#include "runtime/timer.h"

namespace qv::control::net {

namespace asio = runtime::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
using ErrorCode = boost::system::error_code;
template <class T>
using NetResult = std::expected<T, ErrorCode>;

// Decimal 0 to 65535; ControlError::invalid_port for anything else ("abc").
NetResult<std::uint16_t> parse_port(std::string_view text);

// "host:port" as the log lines show a target.
std::string target_text(std::string_view host, std::string_view port);

// Calls `cancel` on the strand once `stop` fires or `timeout` passes,
// whichever comes first, unless the guard is gone by then. `cancel` typically
// closes a socket it co-owns, which ends that socket's pending operations.
class CancelGuard {
 public:
  CancelGuard(runtime::Executor strand, std::stop_token stop,
              std::optional<runtime::Clock::duration> timeout, std::function<void()> cancel);
  ~CancelGuard();  // on the strand
  CancelGuard(const CancelGuard&) = delete;
  CancelGuard& operator=(const CancelGuard&) = delete;

  bool timed_out() const;  // on the strand
  bool stopped() const;    // on the strand

 private:
  struct State;
  std::shared_ptr<State> state_;
  asio::steady_timer timer_;
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

// Resolves `host` (numeric service `port`). An empty host is refused instead
// of meaning the local machine. Ends with operation_aborted when `stop` fires.
runtime::Task<NetResult<std::vector<udp::endpoint>>> resolve_udp(std::string host,
                                                                 std::uint16_t port,
                                                                 std::stop_token stop);

// Resolves `host` and tries each address in turn, all within `timeout`.
// asio::error::timed_out when the deadline passed, operation_aborted when
// `stop` fired.
runtime::Task<NetResult<std::shared_ptr<tcp::socket>>> connect_tcp(std::string host,
                                                                   std::uint16_t port,
                                                                   runtime::Clock::duration timeout,
                                                                   std::stop_token stop);

// TCP keep-alive with the given idle time and probe interval (whole seconds).
NetResult<void> set_keep_alive(tcp::socket& socket, std::chrono::seconds idle,
                               std::chrono::seconds interval);

}  // namespace qv::control::net

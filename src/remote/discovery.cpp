/*
 * Announces the server over UDP broadcast. run_discovery() calls DiscoveryLoop::tick() repeatedly;
 * a tick first obeys the flags in the shared state cell, then opens a socket if none is kept,
 * lists the destinations and sends the same prepared ping to each. The socket is kept from tick to
 * tick, and the outcome goes back through the cell's status. The loop reaches the system only
 * through the two functions in DiscoveryIo.
 */
#include "remote/discovery.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <climits>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/log.h"
#include "project/utf8.h"
#include "runtime/cloexec_socket.h"
#include "runtime/timer.h"

namespace qv::remote {

namespace {

namespace asio = runtime::asio;
using udp = asio::ip::udp;

class AsioDiscoverySocket final : public DiscoverySocket {
 public:
  explicit AsioDiscoverySocket(udp::socket socket) : socket_(std::move(socket)) {}

  void send_to(std::uint32_t address, std::uint16_t port, std::string_view bytes) override {
    boost::system::error_code ignored;
    // The error_code overload keeps a failed send from throwing, so one unreachable network does
    // not cut off the remaining destinations.
    socket_.send_to(asio::buffer(bytes.data(), bytes.size()),
                    udp::endpoint(asio::ip::address_v4(address), port), 0, ignored);
  }

 private:
  udp::socket socket_;
};

}  // namespace

std::string ping_json(std::string_view name, std::uint16_t port) {
  // dump() throws on text that is not valid UTF-8, so the name is converted first.
  const nlohmann::ordered_json ping = {
      {"name", project::to_utf8_lossy(name)}, {"port", port}, {"version", "0.1.0"}};
  return ping.dump();
}

std::string host_name() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  // Offering one byte less than the array holds keeps its last zero in place, so a truncated name
  // is still terminated.
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return std::string(name.data());
}

std::vector<std::uint32_t> discovery_destinations(
    const std::expected<std::vector<platform::Ipv4Interface>, std::string>& listing) {
  std::vector<std::uint32_t> out{kLimitedBroadcast};
  if (!listing) return out;
  for (const platform::Ipv4Interface& entry : *listing) {
    if ((entry.address >> 24) == 127 || !entry.broadcast) continue;
    out.push_back(*entry.broadcast);
  }
  return out;
}

DiscoveryIo real_discovery_io(runtime::Executor executor) {
  return DiscoveryIo{
      .open_socket = [executor]() -> std::expected<std::unique_ptr<DiscoverySocket>, std::string> {
        boost::system::error_code ec;
        udp::socket socket(executor);
        runtime::open_cloexec(socket, udp::v4(), ec);
        // Each step runs only while ec is clear, so the message returned is that of the first
        // failure. Port 0 lets the system pick the source port.
        if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
        if (!ec) socket.set_option(asio::socket_base::broadcast(true), ec);
        // A full send buffer drops a ping rather than holding the server up.
        if (!ec) socket.non_blocking(true, ec);
        if (ec) return std::unexpected(ec.message());
        return std::make_unique<AsioDiscoverySocket>(std::move(socket));
      },
      .interfaces = [] { return platform::ipv4_interfaces(); },
  };
}

DiscoveryLoop::DiscoveryLoop(std::shared_ptr<state::DiscoveryState> cell, DiscoveryIo io,
                             std::string ping)
    : cell_(std::move(cell)), io_(std::move(io)), ping_(std::move(ping)) {}

void DiscoveryLoop::tick() {
  // Reading and clearing in one step means a request that arrives during this tick is kept for the
  // next.
  if (cell_->restart.exchange(false, std::memory_order_relaxed)) socket_.reset();
  if (!cell_->enabled.load(std::memory_order_relaxed)) {
    cell_->status.store(state::DiscoveryStatus::off, std::memory_order_relaxed);
    socket_.reset();
    return;
  }
  if (!socket_) {
    auto opened = io_.open_socket();
    if (!opened) {
      // The previous status tells a new failure from a repeated one. socket_ stays empty, so the
      // next tick tries to open again.
      const auto before =
          cell_->status.exchange(state::DiscoveryStatus::failing, std::memory_order_relaxed);
      if (before != state::DiscoveryStatus::failing) {
        log::warn("discovery broadcast failed: " + opened.error());
      }
      return;
    }
    socket_ = std::move(*opened);
  }
  for (const std::uint32_t address : discovery_destinations(io_.interfaces())) {
    socket_->send_to(address, kDiscoveryPort, ping_);
  }
  cell_->status.store(state::DiscoveryStatus::broadcasting, std::memory_order_relaxed);
}

runtime::Task<void> run_discovery(DiscoveryLoop& loop, std::stop_token stop,
                                  std::chrono::milliseconds period) {
  // Deadlines build on the previous deadline, so the time a tick takes does not add up: with a
  // period of 1000 ms and a 30 ms tick, the sleep is 970 ms.
  auto next = runtime::Clock::now();
  for (;;) {
    loop.tick();
    // After a stall (a suspended machine) the next tick comes a period from
    // now, not in a burst of missed ones.
    next = std::max(next + period, runtime::Clock::now());
    auto sleeping = runtime::sleep_for(next - runtime::Clock::now(), stop);
    auto slept = co_await std::move(sleeping);
    if (!slept) co_return;
  }
}

}  // namespace qv::remote

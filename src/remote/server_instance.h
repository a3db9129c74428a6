// One running server instance, shared by its accept loop and its
// connections, all on the instance's own io_context thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "remote/own_host.h"
#include "remote/places.h"
#include "remote/server.h"
#include "runtime/asio.h"
#include "runtime/cancel.h"
#include "runtime/watch.h"
#include "state/remote_links.h"

namespace qv::remote::detail {

namespace asio = runtime::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// The instances of one server in the order they began, and which of them
// may still hold its port. A restart leaves the old instance to close its
// listener on its own thread, which a busy machine may not run for a while;
// the new instance binds once every earlier one has closed its listener (or
// ended without one) rather than racing it for the port.
class ListenerTurns {
 public:
  // This instance's turn; its listener counts as open until `leave`.
  std::uint64_t join();
  // Returns true once no earlier turn is open, false when `stop` fires first.
  runtime::Task<bool> wait_for_earlier(std::uint64_t turn, std::stop_token stop);
  // The turn's listener is closed or was never opened. Any thread; again is
  // nothing.
  void leave(std::uint64_t turn);

 private:
  std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::set<std::uint64_t> open_;
  // The oldest open turn (`next_` when none is), sent under `mutex_` so that
  // it only moves forward.
  runtime::WatchSender<std::uint64_t> oldest_open_{0};
};

// The current event and a receiver that has seen what it holds.
struct CurrentEvent {
  std::shared_ptr<const std::string> event;
  runtime::WatchReceiver<std::string> source;
};

// Bytes written to `socket` that its client has not acknowledged yet;
// none when the socket is closed. A reset, or the system giving up on an
// unresponsive client, leaves the count as it was.
std::optional<std::size_t> queued_bytes(tcp::socket& socket);
// Whether the socket is closed, or its connection was reset or given up on
// by the system.
bool connection_ended(tcp::socket& socket);
// What queued_bytes tells of a connection that has not ended; none
// otherwise.
std::optional<std::size_t> unread_bytes(tcp::socket& socket);

// The address a client is counted under (an IPv4 client on an IPv6
// listener counts as its IPv4 address).
asio::ip::address client_address(const tcp::endpoint& remote);

struct Instance {
  Instance(asio::io_context& io, asio::io_context& stream_io, state::ServerLinks links,
           ServerOptions options, runtime::CancelToken scope, std::shared_ptr<ListenerTurns> turns,
           std::shared_ptr<PasswordGuesses> guesses);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Closes the listener and every connection and ends every wait of this
  // instance (streams, actions waiting for their answer). Server thread.
  void shut_down();

  // The event-stream message of the current snapshot ("data: …\n\n"),
  // made once per version and shared by every stream that writes it, rather
  // than a copy of a large text for each. Server and stream threads.
  CurrentEvent current_event();

  asio::io_context& io;
  // The event streams' writes, on a thread of their own: a large snapshot
  // written to many clients never holds up the answer to an action.
  asio::io_context& stream_io;
  state::ServerLinks links;
  ServerOptions options;
  runtime::CancelToken scope;  // cancelled by shut_down
  tcp::acceptor acceptor;
  std::list<ConnectionRecord> connections;
  PlaceHooks place_hooks;
  std::uint16_t port = 0;
  std::shared_ptr<ListenerTurns> turns;
  std::uint64_t turn;
  std::shared_ptr<PasswordGuesses> guesses;
  OwnHost own_host;

 private:
  std::mutex event_mutex_;
  runtime::WatchReceiver<std::string> event_source_;  // has seen what `event_` holds
  std::shared_ptr<const std::string> event_;
};

// The snapshot's JSON inside an event made by Instance::current_event.
std::string_view event_json(const std::string& event);

// A connection's place in Instance::connections for as long as it lives.
class ConnectionSlot {
 public:
  ConnectionSlot(Instance& instance, beast::tcp_stream& stream, asio::ip::address client);
  ~ConnectionSlot();
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  // Waiting for a request from now on (closed first to make room).
  void waiting();
  // A whole request is in: working out its answer, or streaming, is never
  // cut.
  void busy();
  // Writing an answer from now on, `handed` bytes of it given already.
  void answering(std::size_t handed = 0);
  // `bytes` more of the answer given to the system.
  void handed(std::size_t bytes);
  // Streaming events from now on, until the returned token (a child of the
  // instance's scope) is cancelled or the next request begins.
  runtime::CancelToken streaming();
  const asio::ip::address& client() const { return at_->client; }
  // Closed to make room for another: whatever it read meanwhile is not
  // served (its client may well send it again on a new connection).
  bool cut() const { return at_->cut; }

 private:
  Instance& instance_;
  std::list<ConnectionRecord>::iterator at_;
};

// The place rules (remote/places.h) over the instance's connections, now.
bool make_room(Instance& in, const asio::ip::address& client);
bool make_stream_room(Instance& in, const asio::ip::address& client);
bool crowded(const Instance& in);

// Serves the requests of one accepted connection until it closes.
runtime::Task<void> serve_connection(std::shared_ptr<Instance> instance, tcp::socket socket,
                                     asio::ip::address client);

}  // namespace qv::remote::detail

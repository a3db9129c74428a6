/*
 * Runs the remote's HTTP server: serve() blocks its thread on one io_context for accepting and
 * connections, while a second thread runs another for event streams. Each call builds an Instance
 * that takes a turn, waits until earlier ones have given up the port, binds, then accepts until it
 * is stopped or fails. Every accepted socket must first find room among the connection records,
 * which the ConnectionSlots keep up to date. Stopping goes through shut_down(), posted to the
 * accepting thread because the acceptor and the records have no lock.
 */
#include "remote/server.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <expected>
#include <stop_token>
#include <string>
#include <utility>

#include "platform/log.h"
#include "remote/discovery.h"
#include "remote/server_instance.h"
#include "runtime/cloexec_socket.h"
#include "runtime/thread.h"
#include "runtime/timer.h"
#include "state/comms_message.h"

namespace qv::remote {

namespace detail {

// The Instance constructor joins, so instances get the port in the order they were built. What is
// published is the lowest open turn: with 4 and 5 open, that is 4.
std::uint64_t ListenerTurns::join() {
  std::lock_guard lock(mutex_);
  const std::uint64_t turn = next_++;
  open_.insert(turn);
  oldest_open_.send(*open_.begin());
  return turn;
}

// Loops because one departure may not be enough: turn 6 behind 4 and 5 wakes when 4 leaves, reads
// 5 and waits again. False means `stop` ended the wait and the port is not this turn's to take.
runtime::Task<bool> ListenerTurns::wait_for_earlier(std::uint64_t turn, std::stop_token stop) {
  auto oldest = oldest_open_.subscribe();
  while (oldest.borrow() < turn) {
    if (!co_await oldest.changed(stop)) co_return false;
  }
  co_return true;
}

// Both shut_down() and the destructor call this, so a turn already gone is ignored. With no turn
// open, next_ is sent: it is above every turn handed out, so no waiter is held back.
void ListenerTurns::leave(std::uint64_t turn) {
  std::lock_guard lock(mutex_);
  if (open_.erase(turn) == 0) return;
  oldest_open_.send(open_.empty() ? next_ : *open_.begin());
}

// The parameters are moved from, so `turn` and event_source_ are made from the members `turns` and
// `links`, which must therefore be declared before them.
Instance::Instance(asio::io_context& io_context, asio::io_context& stream_context,
                   state::ServerLinks server_links, ServerOptions server_options,
                   runtime::CancelToken instance_scope,
                   std::shared_ptr<ListenerTurns> listener_turns,
                   std::shared_ptr<PasswordGuesses> password_guesses)
    : io(io_context),
      stream_io(stream_context),
      links(std::move(server_links)),
      options(std::move(server_options)),
      scope(std::move(instance_scope)),
      acceptor(io_context),
      turns(std::move(listener_turns)),
      turn(turns->join()),
      guesses(std::move(password_guesses)),
      event_source_(links.remote_state) {
  place_hooks = PlaceHooks{
      .trusted = [g = guesses](const asio::ip::address& client) { return g->trusted(client); },
      .unread = [](ConnectionRecord& c) { return unread_bytes(c.stream->socket()); },
      .close =
          [](ConnectionRecord& c) {
            boost::system::error_code ignored;
            c.stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
            c.stream->close();
          },
  };
}

// run_instance() can return without shut_down(), when cancelled early or when binding fails;
// leaving here keeps later instances from waiting on a turn nobody will end.
Instance::~Instance() {
  turns->leave(turn);
}

// May run more than once: from the stop callback, after discovery ends and after the accept loop.
// The scope is cancelled first, so that the accept loop, woken by the closed acceptor, takes it
// for a stop and not a failure. The turn is left only once the acceptor is closed, since the next
// instance binds the same port.
void Instance::shut_down() {
  scope.cancel();
  boost::system::error_code ignored;
  acceptor.close(ignored);
  turns->leave(turn);
  // Closing erases no record here: the pending operations complete later through the io_context,
  // and each ConnectionSlot removes its own.
  for (ConnectionRecord& c : connections) {
    c.stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
    c.stream->close();
  }
}

namespace {
// The snapshot is compact JSON: it never holds a line break, so one "data:"
// line carries all of it.
constexpr std::string_view kEventStart = "data: ";
// The blank line ends an event; without it the browser would go on waiting for more of the same
// one.
constexpr std::string_view kEventEnd = "\n\n";
}  // namespace

// Frames the snapshot once per change and shares the text between streams. A change makes a new
// string instead of altering the old one, which a slower stream may still be sending. The lock
// covers check, rebuild and return, so the event and the source handed back belong together.
CurrentEvent Instance::current_event() {
  std::lock_guard lock(event_mutex_);
  if (!event_ || event_source_.has_changed()) {
    const std::string text = event_source_.borrow_and_update();
    auto made = std::make_shared<std::string>();
    made->reserve(kEventStart.size() + text.size() + kEventEnd.size());
    *made += kEventStart;
    *made += text;
    *made += kEventEnd;
    event_ = std::move(made);
  }
  return {event_, event_source_};
}

// Undoes the framing: of the 10 bytes of "data: {}\n\n", 6 go in front and 2 behind, leaving "{}".
// `event` must come from current_event(), as a shorter string would break the arithmetic, and must
// outlive the view.
std::string_view event_json(const std::string& event) {
  return std::string_view(event).substr(kEventStart.size(),
                                        event.size() - kEventStart.size() - kEventEnd.size());
}

// An IPv6 socket reports an IPv4 client as a mapped address. Unwrapped, the client has one address
// in the per-client counts and in the trusted lookup, whichever way it came.
asio::ip::address client_address(const tcp::endpoint& remote) {
  const asio::ip::address address = remote.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return address.to_v6().to_v4();
  }
  return address;
}

// Adds the connection's record for as long as the slot lives. The list iterator stays valid while
// other records come and go; `instance` and `stream` must outlive the slot.
ConnectionSlot::ConnectionSlot(Instance& instance, beast::tcp_stream& stream,
                               asio::ip::address client)
    : instance_(instance),
      at_(instance.connections.insert(
          instance.connections.end(),
          ConnectionRecord{.stream = &stream,
                           .client = std::move(client),
                           .waiting_since = std::chrono::steady_clock::now()})) {}

ConnectionSlot::~ConnectionSlot() {
  instance_.connections.erase(at_);
}

void ConnectionSlot::waiting() {
  at_->waiting = true;
  at_->waiting_since = std::chrono::steady_clock::now();
  at_->answer_since.reset();
  at_->judged_at.reset();
  at_->stream_end.reset();
}

// Leaves `waiting` as it is, so busy() has to come first, or make_room() would take the stream for
// an idle connection. The token is a child of the scope: cancelling it ends this stream alone,
// while shut_down() ends them all.
runtime::CancelToken ConnectionSlot::streaming() {
  at_->stream_end = instance_.scope.child();
  at_->streaming_since = std::chrono::steady_clock::now();
  return *at_->stream_end;
}

// With neither `waiting` nor `answer_since` set, make_room() never picks this connection to give
// way.
void ConnectionSlot::busy() {
  at_->waiting = false;
  at_->answer_since.reset();
}

// Forgetting judged_at matters on a kept-alive connection: a slow verdict on the previous answer
// could otherwise be applied to this one.
void ConnectionSlot::answering(std::size_t handed) {
  at_->waiting = false;
  at_->answer_since = std::chrono::steady_clock::now();
  at_->answer_handed = handed;
  at_->judged_at.reset();
}

// Has to follow each further write of an answer. The pace is judged on handed minus unread bytes,
// so 50,000 handed with 20,000 unread counts as 30,000 taken, and a missed call makes the client
// look slower than it is.
void ConnectionSlot::handed(std::size_t bytes) {
  at_->answer_handed += bytes;
}

// SIOCOUTQ counts the bytes sent but not acknowledged as well as those not yet sent.
std::optional<std::size_t> queued_bytes(tcp::socket& socket) {
  int unread = 0;
  if (!socket.is_open() || ::ioctl(socket.native_handle(), SIOCOUTQ, &unread) != 0) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(std::max(unread, 0));
}

// A connection reset by its peer still has an open descriptor, so the kernel's TCP state is asked
// too.
bool connection_ended(tcp::socket& socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  return !socket.is_open() ||
         ::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
         info.tcpi_state == TCP_CLOSE;
}

std::optional<std::size_t> unread_bytes(tcp::socket& socket) {
  if (connection_ended(socket)) return std::nullopt;
  return queued_bytes(socket);
}

bool make_room(Instance& in, const asio::ip::address& client) {
  return make_room(in.connections, in.options.limits, in.place_hooks, client,
                   std::chrono::steady_clock::now());
}

bool make_stream_room(Instance& in, const asio::ip::address& client) {
  return make_stream_room(in.connections, in.options.limits, in.place_hooks, client);
}

bool crowded(const Instance& in) {
  return crowded(in.connections, in.options.limits);
}

namespace {

using boost::system::error_code;

// Binds and listens, retrying for a moment while another program still
// holds the port.
runtime::Task<error_code> bind_listener(Instance& in) {
  const auto give_up_at = runtime::Clock::now() + in.options.limits.bind_retry_for;
  const tcp::endpoint endpoint(in.options.bind_address, in.links.port);
  for (;;) {
    error_code ec;
    runtime::open_cloexec(in.acceptor, endpoint.protocol(), ec);
    // Lets the new listener take a port whose old connections linger in
    // TIME_WAIT; a port that something still listens on stays refused.
    if (!ec) in.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) in.acceptor.bind(endpoint, ec);
    if (!ec) in.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) co_return ec;
    error_code ignored;
    // Each try opens the acceptor anew, and opening one that is still open fails.
    in.acceptor.close(ignored);
    // Only a port in use is worth another try. The deadline is checked after an attempt, so there
    // is at least one: with 1000 ms to retry and 300 ms between, the tries start at about 0, 300,
    // 600, 900 and 1200 ms.
    if (ec != asio::error::address_in_use || runtime::Clock::now() >= give_up_at) co_return ec;
    auto sleeping = runtime::sleep_for(in.options.limits.bind_retry_every, in.scope.stop_token());
    auto slept = co_await std::move(sleeping);
    if (!slept) co_return asio::error::operation_aborted;
  }
}

// These errors concern one client or a passing shortage. The caller pauses after them, since a
// shortage would make accept fail again at once and the loop spin.
bool transient_accept_error(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_reset;
}

// A connection there is no room for: told so if its socket takes the
// answer at once, and closed. Nothing waits on it.
void refuse(tcp::socket& socket) {
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  error_code ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(kBusy), ignored);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Accepts until the listener is closed (no error) or fails (its error).
runtime::Task<error_code> accept_loop(std::shared_ptr<Instance> in) {
  for (;;) {
    error_code ec;
    auto accepting = runtime::accept_cloexec(in->acceptor, ec);
    tcp::socket socket = co_await std::move(accepting);
    // Checked before `ec`: closing the acceptor on a stop fails the pending accept, which would
    // otherwise be reported as an error.
    if (in->scope.is_cancelled()) co_return error_code{};
    if (ec && transient_accept_error(ec)) {
      // Out of descriptors or a client gone before its turn: wait a moment,
      // the listener is still good.
      auto sleeping = runtime::sleep_for(std::chrono::milliseconds(100), in->scope.stop_token());
      auto slept = co_await std::move(sleeping);
      if (!slept) co_return error_code{};
      continue;
    }
    if (ec) co_return ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) continue;  // gone already
    asio::ip::address client = client_address(remote);
    if (!make_room(*in, client)) {
      refuse(socket);
      continue;
    }
    asio::co_spawn(in->io, serve_connection(in, std::move(socket), std::move(client)),
                   asio::detached);
  }
}

runtime::Task<void> run_instance(std::shared_ptr<Instance> in) {
  if (in->scope.is_cancelled()) co_return;  // replaced before it began
  auto waiting = in->turns->wait_for_earlier(in->turn, in->scope.stop_token());
  if (!co_await std::move(waiting)) co_return;
  const error_code bind_error = co_await bind_listener(*in);
  // A stop during the retry pause is no failure to report.
  if (bind_error == asio::error::operation_aborted && in->scope.is_cancelled()) co_return;
  if (bind_error) {
    state::comms::RemoteServerDown down{.port = in->links.port,
                                        .reason = bind_error.message(),
                                        .refused = bind_error == asio::error::access_denied};
    log::error(state::comms::server_down_line(down));
    (void)in->links.comms.send(std::move(down));
    co_return;
  }
  error_code ignored;
  // Asked of the socket because a configured port of 0 lets the system choose one.
  in->port = in->acceptor.local_endpoint(ignored).port();
  if (in->options.on_listening) in->options.on_listening(in->port);
  log::info("remote server at http://localhost:" + std::to_string(in->port));

  // The third branch beside the accept loop and the token: it ends only
  // with the instance, and should it ever end first it takes the rest down.
  auto discovery = std::make_shared<DiscoveryLoop>(in->links.discovery,
                                                   in->options.discovery_io(in->io.get_executor()),
                                                   ping_json(host_name(), in->port));
  // The lambda's captures keep `in` and `discovery` alive; co_spawn holds the lambda until its
  // coroutine ends.
  asio::co_spawn(
      in->io,
      [in, discovery]() -> runtime::Task<void> {
        auto announcing = run_discovery(*discovery, in->scope.stop_token());
        co_await std::move(announcing);
        in->shut_down();
      },
      asio::detached);

  const error_code served = co_await accept_loop(in);
  if (in->scope.is_cancelled()) {
    log::info("remote server stopped");
  } else if (served) {
    log::error("remote server stopped: " + served.message());
  }
  // After a failed accept nothing else has cancelled the scope; this ends discovery and the open
  // connections, so that io.run() can return.
  in->shut_down();
}

}  // namespace
}  // namespace detail

// Turns and password counts belong to the server and go to every instance, so a restart queues
// behind the old instance and does not clear a guesser's count.
HttpRemoteServer::HttpRemoteServer(ServerOptions options)
    : options_(std::move(options)),
      turns_(std::make_shared<detail::ListenerTurns>()),
      guesses_(std::make_shared<PasswordGuesses>(options_.limits.password_guesses)) {}

void HttpRemoteServer::serve(runtime::CancelToken stop, state::ServerLinks links) {
  // Declared first, ended last: a connection's task waits on `io` for its
  // stream's task on `stream_io`, so once `io` has run out nothing is left
  // there either.
  runtime::asio::io_context stream_io(1);
  // Without this guard stream_io.run() would return at once for lack of work, and the thread would
  // be gone before the first stream.
  auto streams_work = runtime::asio::make_work_guard(stream_io);
  auto streams = runtime::ThreadHandle::spawn("remote-streams", platform::ThreadRole::normal,
                                              [&stream_io] { stream_io.run(); });
  runtime::asio::io_context io(1);
  auto instance = std::make_shared<detail::Instance>(io, stream_io, std::move(links), options_,
                                                     stop.child(), turns_, guesses_);
  runtime::asio::co_spawn(io, detail::run_instance(instance), runtime::asio::detached);
  // The token fires on another thread; the sockets are closed on this one.
  auto on_stop = [&io, instance] {
    runtime::asio::post(io, [instance] { instance->shut_down(); });
  };
  // Declared after `io`, so destroyed before it; its destructor waits for a callback running on
  // another thread, which therefore never posts to a dead `io`.
  std::stop_callback<decltype(on_stop)> stopping(stop.stop_token(), on_stop);
  io.run();
  // The guard must go before the join, or run() would never return.
  streams_work.reset();
  streams.join();
}

}  // namespace qv::remote

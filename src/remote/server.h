// The browser remote's HTTP server: the show state as JSON and as an event
// stream, password-guarded actions carried out by the main window's loop,
// the remote's web files, and (beside it, on the same thread, once the port
// is bound) the discovery broadcast.
//
//   auto server = std::make_shared<HttpRemoteServer>(ServerOptions{});
//   auto store = state::GlobalStore::create(server, settings);   // starts it
//   store->restart_server();                                    // a new instance
//
// Each instance runs on the thread state::start_server gives it, with one
// io_context of its own, until its token is cancelled or serving fails; its
// event streams are written on a second thread that it joins at its end. An
// instance binds only once the instances of the same server started before
// it have closed their listeners. A port that cannot be bound is logged,
// reported to the show as comms::RemoteServerDown, and nothing is served
// until a restart.
//
// Every request whose Host (or absolute-form target) is not this machine's
// (OwnHost), and every action whose Origin is present and not this
// machine's, gets 403 and nothing else. Then the routes (the query is
// ignored; a GET route also answers HEAD; a listed path asked with another
// method gets 405 with "Allow"):
//   GET  /api/state      the current snapshot text ("{}" before the first)
//   GET  /api/events     text/event-stream: the current text at once, then
//                        one event per change (bursts merge into the newest),
//                        a "keep-alive" event with empty data after each
//                        quiet keep_alive; 503
//                        when there is no room for another stream
//                        (ServerLimits::max_event_streams)
//   POST /api/action     415 / 400 / 422 for a body that is no action, 429
//                        (with Retry-After) while the client address is shut
//                        out for wrong passwords or all clients' budget of
//                        them is spent (PasswordGuesses), 401 for
//                        a wrong password, then 204 done, 409 refused, 503
//                        when the show is gone
//   GET  /manifest.json, /icon.png
//   anything else        the web files (serve_web)
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "remote/discovery.h"
#include "remote/password_guesses.h"
#include "remote/web_files.h"
#include "state/remote_links.h"

namespace qv::remote {

namespace detail {
class ListenerTurns;
}

// Bounds against clients that send too much or hold on too long.
struct ServerLimits {
  std::size_t max_body_bytes = 64 * 1024;    // more: 413
  std::size_t max_header_bytes = 16 * 1024;  // more: 431
  // A kept-alive connection waiting this long for its next request to
  // begin is closed.
  std::chrono::milliseconds idle_timeout{30'000};
  // A connection must have sent its first whole request this long after it
  // was accepted, and each later one this long after its first byte, or it
  // is closed: a client that sends nothing, or a byte now and then, holds
  // its place no longer. A browser sends a request in one go.
  std::chrono::milliseconds request_deadline{5'000};
  // A write to an event stream's client stuck this long drops that client;
  // so does a step of an answer's write while the server is not crowded.
  std::chrono::milliseconds write_stall{30'000};
  // An answer is taken by its client (acknowledged) at answer_floor_rate
  // bytes a second at least, counted from its start. One taken slower is
  // slow once slow_answer_after has passed: its connection gives way to a
  // new one before any other that is not waiting for a request. Each
  // connection's pace is judged when a new one needs a place, from a look
  // at its socket at most every 100 ms. While the server is crowded (half
  // of max_connections held or more), an answer not taken whole by
  // answer_deadline plus its size at that rate closes its connection, as
  // does one that acknowledges nothing of what it was sent for
  // answer_deadline; below that, a write may stall for write_stall, so a
  // phone whose link drops for a while takes the rest once it is back. A
  // phone on the show's network takes the largest state in well under a
  // second; a client that reads a trickle, or stops, holds its place only
  // as long as no one else needs it. The next request of a connection,
  // pipelined or not, is read once its answer has been taken, within the
  // same deadline.
  std::size_t answer_floor_rate = 16 * 1024;
  std::chrono::milliseconds slow_answer_after{1'000};
  std::chrono::milliseconds answer_deadline{10'000};
  // A connection begins to wait for a request (accepted, or done with its
  // last answer) this long before it may give way to another address's as
  // one waiting: under a flood of new connections each would otherwise take
  // the place of the one accepted just before it, before that one's request
  // was read.
  std::chrono::milliseconds waiting_grace{500};
  // Connections one client address may hold at once (a browser opens six
  // at most, and one of them is its event stream). A further one takes the
  // place of the address's connection that has waited longest for a
  // request, or else of its oldest slow answer; when there is neither, it is
  // refused with 503. So one client holding many connections starves no
  // one but itself.
  std::size_t max_connections_per_client = 32;
  // All clients together. At this cap a new connection takes the place of
  // the one that has waited longest for a request; else of a slow answer
  // (never a trusted address's for one that is not: see max_event_streams);
  // else of the oldest answer of the address holding the most, when that is
  // at least two more than the new connection's address holds; and an
  // address that gave the right password takes that of one that did not.
  // Otherwise it is refused likewise. So an operator's GO from a device that
  // gave the password always finds a place.
  std::size_t max_connections = 512;
  // Event streams one client address may hold at once (a browser holds
  // one, a few tabs a few more); a further one takes the place of the
  // address's oldest stream.
  std::size_t max_event_streams_per_client = 4;
  // Event streams of all clients together: well below max_connections, so
  // that requests always find room beside them. At this cap a new stream
  // takes the place of the oldest stream of the address that holds the
  // most, when that is at least two more than the new stream's address
  // holds; an address that gave the right password (PasswordGuesses)
  // takes the place of one that did not, and never gives up its own to
  // one that did not. Otherwise it is refused with 503.
  std::size_t max_event_streams = 256;
  // A stream's client that stops answering (gone from the network without
  // closing) is dropped this long after it last answered; TCP keepalive
  // asks it every second while the stream is quiet. One that closes is
  // dropped at once.
  std::chrono::milliseconds stream_gone_after{4'000};
  // How wrong passwords slow down the address that sends them, and all
  // addresses together.
  PasswordGuesses::Limits password_guesses = {};
  // An event stream quiet this long gets a "keep-alive" event. The page
  // takes a stream that brings nothing for two of these for dead (a reset
  // lost while its link was down leaves it open on a connection no one
  // answers) and opens another, so that it follows the show again within
  // 10 s of its link's return (web/remote/src/loops.ts, KEEP_ALIVE_MS).
  std::chrono::milliseconds keep_alive{2'000};
  // The send buffer of an event stream's socket. The system would grow it
  // to megabytes, where a slow client's writes complete long before it
  // reads them and it falls seconds behind the show; kept small, a write
  // waits for the client and the next one takes the newest text.
  int event_send_buffer = 64 * 1024;
  // A port held by another program that is about to let it go: while the
  // bind fails with "address in use", try again every bind_retry_every for
  // up to bind_retry_for. (The instance a restart replaces has closed its
  // listener before the new one binds.)
  std::chrono::milliseconds bind_retry_every{100};
  std::chrono::milliseconds bind_retry_for{2'000};
};

struct ServerOptions {
  // Every interface in the program; loopback in tests.
  boost::asio::ip::address bind_address = boost::asio::ip::address_v4::any();
  ServerLimits limits = {};
  WebTree web = product_web_tree();
  // Called on the server thread with the port actually bound (the one asked
  // for, or the system's choice for port 0).
  std::function<void(std::uint16_t)> on_listening = {};
  // The broadcast's socket and interface listing, on the server's executor.
  std::function<DiscoveryIo(runtime::Executor)> discovery_io = real_discovery_io;
};

class HttpRemoteServer final : public state::RemoteServer {
 public:
  explicit HttpRemoteServer(ServerOptions options = {});
  void serve(runtime::CancelToken stop, state::ServerLinks links) override;

 private:
  ServerOptions options_;
  std::shared_ptr<detail::ListenerTurns> turns_;
  // Kept across restarts, so that a restart does not forgive a guesser.
  std::shared_ptr<PasswordGuesses> guesses_;
};

}  // namespace qv::remote

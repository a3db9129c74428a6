// Which connection gives up its place when a client, or all clients
// together, hold as many as the server allows: rules over plain records of
// what each connection is doing, apart from the sockets they stand for.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <optional>

#include "remote/server.h"
#include "runtime/cancel.h"

namespace qv::remote::detail {

using PlaceClock = std::chrono::steady_clock;

// A live connection as the accept loop sees it, to choose one to close when
// a client holds too many.
struct ConnectionRecord {
  boost::beast::tcp_stream* stream = nullptr;
  boost::asio::ip::address client{};
  // Waiting for a request (none begun yet, or one not yet whole) since
  // `waiting_since`; otherwise being answered or streaming events.
  bool waiting = true;
  PlaceClock::time_point waiting_since{};
  // Answering (writing, or waiting for its client to take what it wrote)
  // since `answer_since`, with `answer_handed` bytes given to the system so
  // far; none while it waits, works out an answer, or streams.
  std::optional<PlaceClock::time_point> answer_since{};
  std::size_t answer_handed = 0;
  // The answer's pace as last judged, and when: under a flood of new
  // connections the same answers are judged again and again, and a look at
  // the socket is a system call.
  std::optional<PlaceClock::time_point> judged_at{};
  bool judged_slow = false;
  // Chosen to make room and closed; it ends soon and no longer counts.
  bool cut = false;
  // Set while the connection streams events, since `streaming_since`:
  // cancelling it ends the stream.
  std::optional<runtime::CancelToken> stream_end{};
  PlaceClock::time_point streaming_since{};
};

// What the rules need of the world around the records.
struct PlaceHooks {
  // Whether an address gave the right password.
  std::function<bool(const boost::asio::ip::address&)> trusted;
  // Bytes written to the connection that its client has not taken
  // (acknowledged) yet; none when the connection is closed or reset.
  std::function<std::optional<std::size_t>(ConnectionRecord&)> unread;
  // Closes the connection; its task sees that and ends, taking its record.
  std::function<void(ConnectionRecord&)> close;
};

// An answer's pace is looked at again no sooner than this after the last
// look; between looks the last verdict stands.
inline constexpr std::chrono::milliseconds kJudgeAnswersEvery{100};

// Whether the server is near its cap: from half of max_connections on, an
// answer is held to its deadline (ServerLimits::answer_deadline). Below
// that nobody waits for a place, and a phone whose link drops for a while
// in the middle of an answer takes the rest once the link is back.
bool crowded(const std::list<ConnectionRecord>& connections, const ServerLimits& limits);

// Whether `client` may have one more connection, after closing the one
// whose place it takes where it or all clients are at their caps
// (ServerLimits::max_connections). False: refuse the new one.
bool make_room(std::list<ConnectionRecord>& connections, const ServerLimits& limits,
               const PlaceHooks& hooks, const boost::asio::ip::address& client,
               PlaceClock::time_point now);

// Whether `client` may have one more event stream, after ending the stream
// whose place it takes (ServerLimits::max_event_streams). False: refuse it.
bool make_stream_room(std::list<ConnectionRecord>& connections, const ServerLimits& limits,
                      const PlaceHooks& hooks, const boost::asio::ip::address& client);

}  // namespace qv::remote::detail

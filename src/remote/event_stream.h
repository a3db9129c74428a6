// The "/api/events" answer: a chunked text/event-stream that carries the
// snapshot text current at its start at once, then one event per change.
// A client slower than the changes gets only the newest text: each write
// waits for the one before, then takes whatever is current.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <cstdint>

#include "remote/server_instance.h"
#include "runtime/cancel.h"
#include "runtime/task.h"

namespace qv::remote::detail {

enum class StreamEnd : std::uint8_t {
  finished,  // the show's sender is gone: the body ended properly
  dropped,   // the client left or stalled, or the instance stopped
};

// Writes the stream on the instance's stream thread: the connection's
// socket moves there for the stream's length and comes back when the body
// ended properly, for the next request. HEAD gets the headers only.
// Cancelling `end` (a child of the instance's scope) drops the stream, as
// does its client closing its end or going quiet for
// ServerLimits::stream_gone_after.
runtime::Task<StreamEnd> serve_event_stream(Instance& in, beast::tcp_stream& stream,
                                            runtime::CancelToken end, unsigned version, bool head);

}  // namespace qv::remote::detail

#include "remote/event_stream.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <memory>
#include <stop_token>
#include <string>

#include "runtime/timer.h"

namespace qv::remote::detail {

namespace {

namespace http = beast::http;
using boost::system::error_code;

runtime::Task<bool> write_chunk(Instance& in, beast::tcp_stream& stream, const std::string& frame) {
  error_code ec;
  stream.expires_after(in.options.limits.write_stall);
  auto writing = asio::async_write(stream, http::make_chunk(asio::buffer(frame)),
                                   asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(writing);
  stream.expires_never();
  co_return !ec;
}

// A named event, which the page watches for (a comment never reaches it)
// and which never reaches a client's plain message handler; its data line
// makes it dispatch.
const std::string kKeepAlive = "event: keep-alive\ndata:\n\n";

runtime::Task<StreamEnd> write_event_stream(Instance& in, beast::tcp_stream& stream,
                                            const runtime::CancelToken& end, unsigned version,
                                            bool head) {
  http::response<http::empty_body> res{http::status::ok, version};
  res.set(http::field::content_type, "text/event-stream");
  res.set(http::field::cache_control, "no-cache");
  res.chunked(true);
  http::response_serializer<http::empty_body> header(res);
  error_code ec;
  stream.expires_after(in.options.limits.write_stall);
  auto writing =
      http::async_write_header(stream, header, asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(writing);
  stream.expires_never();
  if (ec) co_return StreamEnd::dropped;
  if (head) co_return StreamEnd::finished;
  error_code ignored;  // the system's own size stays, and works
  stream.socket().set_option(
      asio::socket_base::send_buffer_size(in.options.limits.event_send_buffer), ignored);

  // The event stays alive in this frame while it is written, even when a
  // newer one replaces it meanwhile. The receiver is this stream's own, so
  // its "seen" is what it wrote.
  CurrentEvent current = in.current_event();
  if (!co_await write_chunk(in, stream, *current.event)) co_return StreamEnd::dropped;
  const auto stop = end.stop_token();
  for (;;) {
    auto waiting = runtime::with_timeout(
        in.options.limits.keep_alive, [&](std::stop_token s) { return current.source.changed(s); },
        stop);
    auto changed = co_await std::move(waiting);
    const std::string* frame = &kKeepAlive;  // after a quiet keep_alive
    if (changed) {
      current = in.current_event();
      frame = current.event.get();
    } else if (changed.error() == runtime::Error::closed) {
      stream.expires_after(in.options.limits.write_stall);
      auto ending = asio::async_write(stream, http::make_chunk_last(),
                                      asio::redirect_error(asio::use_awaitable, ec));
      co_await std::move(ending);
      stream.expires_never();
      co_return ec ? StreamEnd::dropped : StreamEnd::finished;
    } else if (changed.error() != runtime::Error::timed_out) {
      co_return StreamEnd::dropped;  // the instance stops
    }
    if (!co_await write_chunk(in, stream, *frame)) co_return StreamEnd::dropped;
  }
}

// Asks a quiet client every second whether it is still there, and gives up
// on one that has answered nothing (data or probe) for `gone_after`. An
// option the system refuses leaves its own, slower, way of finding out.
void drop_when_silent(tcp::socket& socket, std::chrono::milliseconds gone_after) {
  const int fd = socket.native_handle();
  const int on = 1;
  const int every_second = 1;
  const auto timeout = static_cast<unsigned>(gone_after.count());
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &every_second, sizeof every_second);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &every_second, sizeof every_second);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
}

// Ends the stream as soon as its client has closed its end (or the system
// gave up on it), rather than at the next write, which may be a keep_alive
// away. A client that sends anything is left to the writes to judge.
void end_when_closed(const std::shared_ptr<beast::tcp_stream>& stream, runtime::CancelToken end) {
  stream->socket().async_wait(
      tcp::socket::wait_read, [weak = std::weak_ptr(stream), end](const error_code& ec) {
        const auto s = weak.lock();
        if (ec || !s) return;  // the stream is over already
        char byte = 0;
        const ssize_t got = ::recv(s->socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got > 0) return;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
          end_when_closed(s, end);
        } else {
          end.cancel();
        }
      });
}

// How a stream on the stream thread ended, with the socket handed back
// after a proper end (-1 otherwise).
struct MovedBack {
  StreamEnd end = StreamEnd::dropped;
  tcp::socket::native_handle_type socket = -1;
};

runtime::Task<MovedBack> write_moved_stream(Instance& in, tcp::socket::protocol_type protocol,
                                            tcp::socket::native_handle_type handle,
                                            runtime::CancelToken end, unsigned version, bool head) {
  MovedBack back;
  auto stream = std::make_shared<beast::tcp_stream>(in.stream_io);
  error_code ec;
  stream->socket().assign(protocol, handle, ec);
  if (ec) {
    ::close(handle);
    co_return back;
  }
  // Ending the stream (or stopping the instance) closes the socket, also in
  // the middle of a write to a client that reads nothing.
  auto close_on_stop = [ex = stream->get_executor(), weak = std::weak_ptr(stream)] {
    asio::post(ex, [weak] {
      if (auto s = weak.lock()) s->close();
    });
  };
  const std::stop_callback<decltype(close_on_stop)> closing(end.stop_token(), close_on_stop);
  if (!head) {
    drop_when_silent(stream->socket(), in.options.limits.stream_gone_after);
    end_when_closed(stream, end);
  }
  back.end = co_await write_event_stream(in, *stream, end, version, head);
  if (back.end == StreamEnd::finished && !end.is_cancelled()) {
    back.socket = stream->socket().release(ec);
    if (ec) back = {};
  }
  co_return back;
}

}  // namespace

runtime::Task<StreamEnd> serve_event_stream(Instance& in, beast::tcp_stream& stream,
                                            runtime::CancelToken end, unsigned version, bool head) {
  error_code ec;
  tcp::socket& socket = stream.socket();
  const auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) co_return StreamEnd::dropped;
  const auto handle = socket.release(ec);
  if (ec) co_return StreamEnd::dropped;
  auto moving = asio::co_spawn(
      in.stream_io, write_moved_stream(in, protocol, handle, std::move(end), version, head),
      asio::use_awaitable);
  const MovedBack back = co_await std::move(moving);
  if (back.end != StreamEnd::finished) co_return StreamEnd::dropped;
  socket.assign(protocol, back.socket, ec);
  if (ec) {
    ::close(back.socket);
    co_return StreamEnd::dropped;
  }
  // Stopped meanwhile: shut_down, on this thread, found the socket away.
  co_return in.scope.is_cancelled() ? StreamEnd::dropped : StreamEnd::finished;
}

}  // namespace qv::remote::detail

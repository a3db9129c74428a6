#include "remote/event_stream.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <string>

#include "runtime/timer.h"

namespace qv::remote::detail {

namespace {

namespace http = beast::http;
using boost::system::error_code;

runtime::Task<bool> write_chunk(Instance& in, beast::tcp_stream& stream, const std::string& frame) {
  error_code ec;
  stream.expires_after(in.options.limits.write_stall);
  co_await asio::async_write(stream, http::make_chunk(asio::buffer(frame)),
                             asio::redirect_error(asio::use_awaitable, ec));
  stream.expires_never();
  co_return !ec;
}

const std::string kKeepAlive = ":\n\n";

}  // namespace

runtime::Task<StreamEnd> write_event_stream(Instance& in, beast::tcp_stream& stream,
                                            unsigned version, bool head) {
  http::response<http::empty_body> res{http::status::ok, version};
  res.set(http::field::content_type, "text/event-stream");
  res.set(http::field::cache_control, "no-cache");
  res.chunked(true);
  http::response_serializer<http::empty_body> header(res);
  error_code ec;
  stream.expires_after(in.options.limits.write_stall);
  co_await http::async_write_header(stream, header, asio::redirect_error(asio::use_awaitable, ec));
  stream.expires_never();
  if (ec) co_return StreamEnd::dropped;
  if (head) co_return StreamEnd::finished;
  error_code ignored;  // the system's own size stays, and works
  stream.socket().set_option(
      asio::socket_base::send_buffer_size(in.options.limits.event_send_buffer), ignored);

  // The event stays alive in this frame while it is written, even when a
  // newer one replaces it meanwhile.
  std::shared_ptr<const std::string> event = in.current_event();
  // A copy of its own, so this stream's "seen" is its own: what it wrote.
  runtime::WatchReceiver<std::string> snapshots = in.event_source;
  if (!co_await write_chunk(in, stream, *event)) co_return StreamEnd::dropped;
  const auto stop = in.scope.stop_token();
  for (;;) {
    auto changed = co_await runtime::with_timeout(
        in.options.limits.keep_alive, [&](std::stop_token s) { return snapshots.changed(s); },
        stop);
    const std::string* frame = &kKeepAlive;  // after a quiet keep_alive
    if (changed) {
      event = in.current_event();
      snapshots = in.event_source;
      frame = event.get();
    } else if (changed.error() == runtime::Error::closed) {
      stream.expires_after(in.options.limits.write_stall);
      co_await asio::async_write(stream, http::make_chunk_last(),
                                 asio::redirect_error(asio::use_awaitable, ec));
      stream.expires_never();
      co_return ec ? StreamEnd::dropped : StreamEnd::finished;
    } else if (changed.error() != runtime::Error::timed_out) {
      co_return StreamEnd::dropped;  // the instance stops
    }
    if (!co_await write_chunk(in, stream, *frame)) co_return StreamEnd::dropped;
  }
}

}  // namespace qv::remote::detail

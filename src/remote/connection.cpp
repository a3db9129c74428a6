// One client connection: requests read one after another (keep-alive), each
// answered by its route. Every read and write is bounded in time; a client
// that leaves at any point just ends its connection, silently.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "remote/action_request.h"
#include "remote/event_stream.h"
#include "remote/routes.h"
#include "remote/server_instance.h"
#include "runtime/oneshot.h"
#include "runtime/timer.h"
#include "state/comms_message.h"

namespace qv::remote::detail {

namespace {

namespace http = beast::http;
using boost::system::error_code;
using Request = http::request<http::string_body>;
using Clock = std::chrono::steady_clock;

// What a handler answers; the body is either owned text or bytes that live
// as long as the program (the web files) or as long as `owner`.
struct Answer {
  http::status status = http::status::ok;
  std::string_view content_type{};
  std::variant<std::string, std::string_view> body{};
  std::string_view allow{};
  std::string_view policy{};  // Content-Security-Policy
  std::string retry_after{};  // seconds
  std::shared_ptr<const void> owner{};
};

beast::string_view beast_view(std::string_view text) {
  return {text.data(), text.size()};
}

template <class Response>
void set_headers(Response& res, const Answer& answer, bool keep_alive) {
  if (!answer.content_type.empty())
    res.set(http::field::content_type, beast_view(answer.content_type));
  if (!answer.allow.empty()) res.set(http::field::allow, beast_view(answer.allow));
  if (!answer.policy.empty()) res.set("Content-Security-Policy", beast_view(answer.policy));
  if (!answer.retry_after.empty()) res.set(http::field::retry_after, answer.retry_after);
  res.keep_alive(keep_alive);
}

std::string_view body_bytes(const Answer& answer) {
  return std::visit([](const auto& b) { return std::string_view(b); }, answer.body);
}

// When an answer of `bytes` must have been taken whole, from now.
Clock::time_point answer_due(const ServerLimits& limits, std::size_t bytes) {
  return Clock::now() + limits.answer_deadline +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
             static_cast<double>(bytes) / static_cast<double>(limits.answer_floor_rate)));
}

// While the server is crowded, a client that stops taking what it was
// sent, also once the last of an answer is in the socket's buffer and
// nothing of the server waits on it, is dropped by the system when it has
// acknowledged nothing for the answer deadline. Otherwise the system's own
// patience stands: a phone whose link drops for a while keeps its
// connection and takes the rest of its answer once the link is back.
class StuckClientDrop {
 public:
  void follow(tcp::socket& socket, bool crowded, std::chrono::milliseconds after) {
    if (crowded == on_) return;
    const auto timeout = crowded ? static_cast<unsigned>(after.count()) : 0U;
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
    on_ = crowded;
  }

 private:
  bool on_ = false;
};

// Writes `res` in steps. While the server is crowded each step must be done
// by the answer's due time; otherwise a step may stall as long as a stuck
// write is allowed.
template <class Body>
runtime::Task<error_code> write_serialized(Instance& in, ConnectionSlot& slot,
                                           beast::tcp_stream& stream, http::response<Body>& res,
                                           Clock::time_point due) {
  http::response_serializer<Body> serializer(res);
  error_code ec;
  while (!ec && !serializer.is_done()) {
    stream.expires_at(crowded(in) ? due : Clock::now() + in.options.limits.write_stall);
    auto writing =
        http::async_write_some(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
    slot.handed(co_await std::move(writing));
  }
  stream.expires_never();
  co_return ec;
}

// Waits until the client has taken everything written to it. False when
// `due` passed first or the connection was closed meanwhile (cut to make
// room, reset by its client, given up on by the system, or the instance
// stopped). A client reading at a normal pace has
// taken an answer by the time its next request arrives, so this seldom
// waits at all.
runtime::Task<bool> wait_taken(Instance& in, beast::tcp_stream& stream, Clock::time_point due) {
  auto pause = std::chrono::milliseconds(1);
  std::optional<std::size_t> before;
  for (;;) {
    const std::optional<std::size_t> unread = queued_bytes(stream.socket());
    if (!unread) co_return false;
    if (*unread == 0) co_return true;
    // Nothing taken since the last look: the connection may have ended
    // with the count left as it was. One taking its answer is not asked.
    if (unread == before && connection_ended(stream.socket())) co_return false;
    before = unread;
    const auto now = Clock::now();
    if (now >= due) co_return false;
    auto sleeping =
        runtime::sleep_for(std::min<Clock::duration>(pause, due - now), in.scope.stop_token());
    if (!co_await std::move(sleeping)) co_return false;
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

// Whether the client's next request has begun to arrive: in `buffer`, or
// waiting in the socket.
bool next_request_here(beast::tcp_stream& stream, const beast::flat_buffer& buffer) {
  error_code ec;
  return buffer.size() > 0 || stream.socket().available(ec) > 0;
}

// Writes `answer`; for HEAD the headers only, with the length the body has.
// While the server is crowded the client must take it in time
// (ServerLimits::answer_deadline); and when its next request is here
// already (pipelined), take it whole before that request is read: a client
// that asks for much and reads little holds one answer's worth of the
// server at a time.
runtime::Task<error_code> write_answer(Instance& in, ConnectionSlot& slot,
                                       beast::tcp_stream& stream, StuckClientDrop& stuck,
                                       const beast::flat_buffer& buffer, const Answer& answer,
                                       unsigned version, bool keep_alive, bool head) {
  const std::string_view bytes = body_bytes(answer);
  const Clock::time_point due = answer_due(in.options.limits, head ? 0 : bytes.size());
  slot.answering();
  stuck.follow(stream.socket(), crowded(in), in.options.limits.answer_deadline);
  error_code ec;
  if (head) {
    http::response<http::empty_body> res{answer.status, version};
    set_headers(res, answer, keep_alive);
    res.content_length(bytes.size());
    ec = co_await write_serialized(in, slot, stream, res, due);
  } else {
    http::response<http::span_body<const char>> res{answer.status, version};
    set_headers(res, answer, keep_alive);
    res.body() = {bytes.data(), bytes.size()};
    res.prepare_payload();
    ec = co_await write_serialized(in, slot, stream, res, due);
  }
  if (!ec && keep_alive && next_request_here(stream, buffer) &&
      !co_await wait_taken(in, stream, due)) {
    ec = beast::error::timeout;
  }
  co_return ec;
}

// After an answer that ends the connection while the client may still be
// sending (a body over the limit), read and drop what comes for a moment,
// so the client sees the answer rather than a reset.
runtime::Task<void> close_gently(beast::tcp_stream& stream) {
  error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(std::chrono::seconds(1));
  std::array<char, 4096> sink{};
  std::size_t drained = 0;
  while (!ec && drained < 1024 * 1024) {
    auto reading =
        stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    drained += co_await std::move(reading);
  }
  stream.close();
}

std::optional<std::string_view> header(const Request& req, http::field field) {
  const auto it = req.find(field);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// The password check, then the show's answer. Nothing here holds a lock
// while it waits. None: the instance stopped while waiting.
runtime::Task<std::optional<Answer>> handle_action(Instance& in, const Request& req,
                                                   const asio::ip::address& client) {
  auto action = read_action_request(header(req, http::field::content_type), req.body());
  if (!action) {
    co_return Answer{.status = static_cast<http::status>(action.error().status),
                     .content_type = "text/plain; charset=utf-8",
                     .body = std::move(action.error().text)};
  }
  const auto password = req.find("x-remote-password");
  const std::optional<std::string_view> offered =
      password == req.end() ? std::nullopt
                            : std::optional<std::string_view>(std::string_view(
                                  password->value().data(), password->value().size()));
  // Only a set password is guessed at; while the client is shut out, or
  // every client's budget of wrong passwords is spent, its password is not
  // even compared.
  if (!in.links.password->get().empty()) {
    const auto now = PasswordGuesses::Clock::now();
    if (const auto wait = in.guesses->wait(client, now); wait.count() > 0) {
      co_return Answer{.status = http::status::too_many_requests,
                       .retry_after = std::to_string((wait.count() + 999) / 1000)};
    }
    if (!in.links.password->accepts(offered)) {
      in.guesses->failed(client, now);
      co_return Answer{.status = http::status::unauthorized};
    }
    in.guesses->succeeded(client, now);
  }

  auto [reply_tx, reply_rx] = runtime::oneshot_channel<bool>();
  auto sent = in.links.comms.send(
      state::comms::Remote{std::move(*action), state::comms::RemoteReply(std::move(reply_tx))});
  if (!sent) co_return Answer{.status = http::status::service_unavailable};
  auto replying = reply_rx.recv(in.scope.stop_token());
  auto answer = co_await std::move(replying);
  if (answer) {
    co_return Answer{.status = *answer ? http::status::no_content : http::status::conflict};
  }
  if (answer.error() == runtime::Error::cancelled) co_return std::nullopt;
  co_return Answer{.status = http::status::service_unavailable};  // dropped unanswered
}

Answer answer_web(Instance& in, std::string_view target) {
  const WebAnswer web = serve_web(in.options.web, target);
  return Answer{.status = static_cast<http::status>(web.status),
                .content_type = web.content_type,
                .body = web.body,
                .policy = web.policy};
}

// Whether the request was sent to this machine by its own name or address,
// and an action, when it says which page sent it, from a page of this
// machine: a request to a name a page elsewhere points at this machine
// (DNS rebinding) is served nothing. An absolute-form target's authority
// stands for the Host header.
bool sent_to_this_machine(Instance& in, const Request& req, std::string_view target, Route route) {
  const auto now = OwnHost::Clock::now();
  const std::optional<std::string_view> host =
      target_authority(target).or_else([&] { return header(req, http::field::host); });
  if (!host || !in.own_host.is_own_host(*host, now)) return false;
  if (route != Route::action) return true;
  const std::optional<std::string_view> origin = header(req, http::field::origin);
  return !origin || in.own_host.is_own_origin(*origin, now);
}

bool is_get_like(http::verb method) {
  return method == http::verb::get || method == http::verb::head;
}

// The answer to a parse failure: sizes over the limits have their own codes.
http::status parse_failure_status(const error_code& ec) {
  if (ec == http::error::body_limit) return http::status::payload_too_large;
  if (ec == http::error::header_limit) {
    return static_cast<http::status>(431);  // request header fields too large
  }
  return http::status::bad_request;
}

// What a kept-alive connection reads at once when its next request begins.
constexpr std::size_t kFirstRead = 4096;

bool client_gone(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
         ec == beast::error::timeout || ec == asio::error::broken_pipe ||
         ec == http::error::partial_message || ec == asio::error::bad_descriptor;
}

}  // namespace

runtime::Task<void> serve_connection(std::shared_ptr<Instance> instance, tcp::socket socket,
                                     asio::ip::address client) {
  Instance& in = *instance;
  beast::tcp_stream stream(std::move(socket));
  ConnectionSlot slot(in, stream, std::move(client));
  StuckClientDrop stuck;
  beast::flat_buffer buffer;
  // The first request's deadline runs from the accept.
  stream.expires_after(in.options.limits.request_deadline);
  for (bool first = true;; first = false) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(in.options.limits.max_header_bytes));
    parser.body_limit(in.options.limits.max_body_bytes);
    error_code ec;
    if (!first) {
      slot.waiting();
      if (buffer.size() == 0) {
        // Kept alive: the next request may be a while in coming, then has
        // its deadline from its first byte.
        stream.expires_after(in.options.limits.idle_timeout);
        auto reading = stream.async_read_some(buffer.prepare(kFirstRead),
                                              asio::redirect_error(asio::use_awaitable, ec));
        const std::size_t got = co_await std::move(reading);
        buffer.commit(got);
        if (in.scope.is_cancelled() || ec || slot.cut()) co_return;
        // It came while the client still had some of the last answer to
        // take: that rest is answered first, as an answer of its own.
        const std::size_t unread = queued_bytes(stream.socket()).value_or(0);
        if (unread > 0) {
          slot.answering(unread);
          auto taking = wait_taken(in, stream, answer_due(in.options.limits, unread));
          if (!co_await std::move(taking)) co_return;
          slot.waiting();
        }
      }
      stream.expires_after(in.options.limits.request_deadline);
    }
    auto reading =
        http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(reading);
    stream.expires_never();
    // Cut to make room while the read completed: the request came on a
    // connection that is closed, and its answer could not reach anyone.
    if (in.scope.is_cancelled() || slot.cut()) co_return;
    if (ec && client_gone(ec)) co_return;
    slot.busy();
    if (ec) {
      const Answer refusal{.status = parse_failure_status(ec)};
      const auto written =
          co_await write_answer(in, slot, stream, stuck, buffer, refusal, 11, false, false);
      if (!written) co_await close_gently(stream);
      co_return;
    }

    const Request& req = parser.get();
    const bool keep_alive = req.keep_alive();
    const bool head = req.method() == http::verb::head;
    const std::string_view target(req.target().data(), req.target().size());
    const Route route = route_for(request_path(target));

    std::optional<Answer> answer;
    if (!sent_to_this_machine(in, req, target, route)) {
      answer = Answer{.status = http::status::forbidden};
    } else if (route == Route::web) {
      answer = answer_web(in, target);
    } else if (route == Route::action ? req.method() != http::verb::post
                                      : !is_get_like(req.method())) {
      answer = Answer{.status = http::status::method_not_allowed, .allow = allowed_methods(route)};
    } else if (route == Route::events && !head && !make_stream_room(in, slot.client())) {
      answer = Answer{.status = http::status::service_unavailable};
    } else if (route == Route::events) {
      // HEAD is answered at once: no stream to count.
      auto serving = serve_event_stream(in, stream, head ? in.scope.child() : slot.streaming(),
                                        req.version(), head);
      const StreamEnd end = co_await std::move(serving);
      if (end != StreamEnd::finished || !keep_alive) co_return;
      continue;
    } else if (route == Route::state) {
      // The text of the streams' shared event, not a copy of its own.
      auto event = in.current_event().event;
      answer = Answer{.content_type = "application/json",
                      .body = event_json(*event),
                      .owner = std::move(event)};
    } else if (route == Route::action) {
      auto acting = handle_action(in, req, slot.client());
      answer = co_await std::move(acting);
      if (!answer) co_return;
    } else if (route == Route::manifest) {
      answer = Answer{.content_type = "application/manifest+json", .body = manifest_json()};
    } else {
      answer = Answer{.content_type = "image/png", .body = icon_png()};
    }
    auto writing =
        write_answer(in, slot, stream, stuck, buffer, *answer, req.version(), keep_alive, head);
    const auto written = co_await std::move(writing);
    if (written || !keep_alive || in.scope.is_cancelled()) co_return;
  }
}

}  // namespace qv::remote::detail

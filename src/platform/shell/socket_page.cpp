/*
 * Runs a small HTTP and WebSocket server on one thread and joins it to a PageLink on the UI
 * executor. accept_loop hands each connection to serve, which answers plain requests through
 * page_response until one upgrades to a WebSocket; run_socket then takes that connection over and
 * reads the page's messages. Texts from the link are posted to the server thread, queued and
 * written by write_loop, while texts from the page travel back through to_ui. The current socket,
 * the queue and the writing flag have no lock: they belong to the server thread until the
 * destructor has joined it.
 */
#include "platform/shell/socket_page.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "platform/log.h"
#include "platform/shell/page_response.h"
#include "platform/thread_priority.h"
#include "runtime/cloexec_socket.h"

namespace qv::platform::shell {

namespace asio = runtime::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using WebSocket = websocket::stream<beast::tcp_stream>;

namespace {

constexpr std::string_view kCookieName = "qv_token";
// Above the link's own limit, so an oversized message reaches the link and
// is dropped there with a warning instead of ending the page.
constexpr std::size_t kMaxFrameBytes = 4 * kMaxPageMessageBytes;

// 32 hex digits of 4 bits each make 128 random bits, and none of them needs escaping in a query or
// a cookie.
std::string random_token() {
  std::random_device device;
  std::string token;
  const char* hex = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) token += hex[device() % 16];
  return token;
}

// Looks at every byte even after a mismatch, so the time taken does not tell how many leading
// characters were right. Only a wrong length returns early; an absent value arrives as an empty
// view and fails there.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The value of `name` in a query ("a=1&token=x") or a Cookie header
// ("a=1; qv_token=x").
std::string_view find_value(std::string_view list, std::string_view name, char separator) {
  while (!list.empty()) {
    auto end = list.find(separator);
    std::string_view item = list.substr(0, end);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    // The size test comes first so that item[name.size()] exists, and the '=' test keeps
    // "tokens=1" from matching "token". With "a=1; qv_token=x" and ';', the first item is too
    // short, the second loses its leading space and yields "x".
    if (item.size() > name.size() && item.substr(0, name.size()) == name &&
        item[name.size()] == '=') {
      return item.substr(name.size() + 1);
    }
    // The last item has no separator after it. Without this break, npos + 1 would wrap to 0 and
    // the loop would never advance.
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return {};
}

std::string_view text_of(beast::string_view v) {
  return {v.data(), v.size()};
}

// "/ws?token=x" gives "/ws"; without a '?' or '#' the whole target comes back. The result is a
// view into the request, which must outlive it.
std::string_view path_of(std::string_view target) {
  return target.substr(0, target.find_first_of("?#"));
}

bool authorized(const http::request<http::string_body>& request, std::string_view token) {
  std::string_view target = text_of(request.target());
  auto query = target.find('?');
  if (query != std::string_view::npos &&
      same_text(find_value(target.substr(query + 1), "token", '&'), token)) {
    return true;
  }
  // Also reached when the query holds a wrong token, so a valid cookie still lets the request in.
  auto cookie = request.find(http::field::cookie);
  return cookie != request.end() &&
         same_text(find_value(text_of(cookie->value()), kCookieName, ';'), token);
}

}  // namespace

struct SocketPage::Server {
  // Held by pointer so that the destructor can destroy it ahead of the other members.
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
  std::optional<tcp::acceptor> acceptor{std::in_place, *io};  // goes before io
  std::thread thread;
  std::string token = random_token();
  runtime::Executor ui;
  std::weak_ptr<PageLink> link;
  // Server thread only.
  std::shared_ptr<WebSocket> socket;
  std::deque<std::string> outgoing;
  bool writing = false;

  void to_ui(std::function<void(PageLink&)> f) {
    // The link is locked only once the call runs on the UI executor; if it has gone by then, the
    // call is dropped.
    asio::post(ui, [weak = link, f = std::move(f)] {
      if (auto l = weak.lock()) f(*l);
    });
  }

  // Any thread.
  void send(std::string text) {
    asio::post(*io, [this, text = std::move(text)]() mutable {
      if (!socket) return;  // no page: the link sends nothing before ready
      outgoing.push_back(std::move(text));
      // Marked before the writer starts: a second send queued meanwhile must
      // not start a second writer, since a socket takes one write at a time.
      if (!writing) {
        writing = true;
        asio::co_spawn(*io, write_loop(socket), asio::detached);
      }
    });
  }

  runtime::Task<void> write_loop(std::shared_ptr<WebSocket> ws) {
    try {
      while (!outgoing.empty() && ws == socket) {
        // asio::buffer only refers to the bytes, so this local has to own them until the write
        // completes.
        std::string text = std::move(outgoing.front());
        outgoing.pop_front();
        ws->text(true);
        auto writing = ws->async_write(asio::buffer(text), asio::use_awaitable);
        co_await std::move(writing);
      }
    } catch (const std::exception&) {
      outgoing.clear();  // the read loop reports the lost page
    }
    writing = false;
  }

  runtime::Task<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      auto accepting = runtime::accept_cloexec(*acceptor, ec);
      tcp::socket connection = co_await std::move(accepting);
      if (ec) throw boost::system::system_error(ec);
      // Each connection has a coroutine of its own, so a browser that keeps one open does not hold
      // up the next accept.
      asio::co_spawn(*io, serve(std::move(connection)), asio::detached);
    }
  }

  runtime::Task<void> run_socket(std::shared_ptr<WebSocket> ws) {
    if (socket) {
      // A reload: the old page is gone.
      beast::get_lowest_layer(*socket).close();
      to_ui([](PageLink& l) { l.page_lost(); });
    }
    // Replaced before the old coroutine resumes from its failed read. That coroutine then finds
    // another socket here and does not report the same loss a second time.
    socket = ws;
    // Texts still queued were meant for the previous page.
    outgoing.clear();
    beast::flat_buffer buffer;
    try {
      for (;;) {
        // async_read appends to the buffer, so without the clear each message would start with the
        // ones before it.
        buffer.clear();
        co_await ws->async_read(buffer, asio::use_awaitable);
        std::string text = beast::buffers_to_string(buffer.data());
        to_ui([text = std::move(text)](PageLink& l) { l.receive(text); });
      }
    } catch (const std::exception&) {
    }
    // True only if no newer page took over; a reload has already reported this one as lost.
    if (socket == ws) {
      socket.reset();
      to_ui([](PageLink& l) { l.page_lost(); });
    }
  }

  runtime::Task<void> serve(tcp::socket connection) {
    beast::tcp_stream stream(std::move(connection));
    beast::flat_buffer buffer;
    try {
      for (;;) {
        http::request<http::string_body> request;
        // Set anew for each request, so the limit covers reading one request and writing its
        // answer, and an idle keep-alive connection ends after 30 seconds.
        stream.expires_after(std::chrono::seconds(30));
        co_await http::async_read(stream, buffer, request, asio::use_awaitable);
        bool allowed = authorized(request, token);
        std::string_view path = path_of(text_of(request.target()));
        if (websocket::is_upgrade(request) && allowed && path == "/ws") {
          // The deadline set above would otherwise cut the WebSocket off 30 seconds after the
          // request.
          stream.expires_never();
          auto ws = std::make_shared<WebSocket>(std::move(stream));
          ws->read_message_max(kMaxFrameBytes);
          // The upgrade request has been read from the stream already, so it is passed in rather
          // than read again.
          co_await ws->async_accept(request, asio::use_awaitable);
          co_await run_socket(ws);
          co_return;
        }
        http::response<http::string_body> response;
        response.version(request.version());
        // An upgrade that gets here either lacks the token or asks for a path other than "/ws";
        // both are refused.
        if (!allowed || websocket::is_upgrade(request)) {
          response.result(http::status::forbidden);
          response.set(http::field::content_type, "text/plain; charset=utf-8");
          response.body() = "forbidden\n";
        } else {
          PageResponse page = page_response(PageDocument::socket, path);
          response.result(static_cast<unsigned>(page.status));
          response.set(http::field::content_type, page.content_type);
          for (const auto& [name, value] : page.headers) response.set(name, value);
          // Only the document sets the cookie. Its assets and its WebSocket can then be requested
          // without the token in their URLs.
          if (path == "/" || path == "/index.html") {
            response.set(http::field::set_cookie, std::string(kCookieName) + "=" + token +
                                                      "; Path=/; HttpOnly; SameSite=Strict");
          }
          response.body() = std::move(page.body);
        }
        response.keep_alive(request.keep_alive());
        // Derives Content-Length from the body, so it has to follow the last change to it.
        response.prepare_payload();
        co_await http::async_write(stream, response, asio::use_awaitable);
        if (!request.keep_alive()) break;
      }
    } catch (const std::exception&) {
      // The peer went or sent something that is not HTTP: the connection ends.
    }
  }
};

SocketPage::SocketPage(runtime::Executor ui) : server_(std::make_shared<Server>()) {
  Server* s = server_.get();
  s->ui = std::move(ui);
  // The transport functions hold a bare Server pointer, which is why the destructor closes the
  // link before anything else. The batch is spliced into the message as it stands, so it must
  // already be JSON text: [1] becomes {"type":"apply","batch":[1]}.
  link_ = std::make_shared<PageLink>(PageTransport{
      .run_script =
          [s](std::uint64_t id, const std::string& script) {
            nlohmann::json command = {{"type", "eval"}, {"id", id}, {"script", script}};
            s->send(command.dump(-1, ' ', true));
          },
      .apply =
          [s](const std::string& batch) { s->send(R"({"type":"apply","batch":)" + batch + "}"); },
      // A browser gives a page no native paths.
      .take_dropped_paths = [] { return std::vector<std::string>{}; },
  });
  s->link = link_;
  // Port 0 lets the system pick a free one; the number can be read back only after bind.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  boost::system::error_code ec;
  runtime::open_cloexec(*s->acceptor, endpoint.protocol(), ec);
  if (ec) throw boost::system::system_error(ec);
  s->acceptor->set_option(tcp::acceptor::reuse_address(true));
  s->acceptor->bind(endpoint);
  s->acceptor->listen();
  port_ = s->acceptor->local_endpoint().port();
  // Queued before the thread starts, because run() returns at once when the context has no work.
  asio::co_spawn(*s->io, s->accept_loop(), asio::detached);
  s->thread =
      std::thread([s] { run_loop_as("page-socket", ThreadRole::normal, [&s] { s->io->run(); }); });
}

// The order matters: the link closes first, then the loop is stopped and its thread joined, and
// only then is server state touched from here. It must not run on the server thread, which cannot
// join itself.
SocketPage::~SocketPage() {
  link_->close();
  server_->io->stop();
  server_->thread.join();
  // Pending frames hold the sockets; they go before the server does.
  server_->socket.reset();
  server_->acceptor.reset();
  // Destroys the handlers and suspended coroutines still queued, while the Server members they
  // refer to are still there.
  server_->io.reset();
}

std::uint16_t SocketPage::port() const {
  return port_;
}

const std::string& SocketPage::token() const {
  return server_->token;
}

std::string SocketPage::url() const {
  return "http://127.0.0.1:" + std::to_string(port()) + "/?token=" + token();
}

}  // namespace qv::platform::shell

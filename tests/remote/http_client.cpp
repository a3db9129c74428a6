/*
 * Speaks HTTP/1.1 over a blocking socket by collecting received bytes in one buffer and cutting
 * lines, counted bodies and chunks off its front. The public readers turn their time limit into a
 * deadline and hand it to read_line and take, which call fill until enough has arrived. Bytes
 * beyond what one reader needs stay buffered for the next, so calls must follow the order of the
 * answer: head first, then body or chunks.
 */
#include "remote/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace qv::remote::test {

namespace {

using Clock = std::chrono::steady_clock;

std::string lowered(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

Connection::Connection(std::uint16_t port, const char* from, int receive_buffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connect, because TCP agrees on the window scale during the handshake.
  if (receive_buffer > 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  // The source port stays 0, so the system picks a free one; only the address is the caller's.
  sockaddr_in source{};
  source.sin_family = AF_INET;
  if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
      ::bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
    ::close(fd_);
    // With -1, connected() reports the failure and the destructor does not close the descriptor a
    // second time.
    fd_ = -1;
    return;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

bool Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the whole test program. A short send leaves the rest for the next round.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Does one poll and one recv, appending what has arrived. Timeout, close and error all give false,
// so callers cannot tell them apart.
bool Connection::fill(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  // Under a millisecond left is cut to 0 and counts as timed out. A negative timeout must not
  // reach poll, which would then wait without end.
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[65536];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// With "A: b\r\nrest" buffered, end is 4: "A: b" is returned, six bytes go and "rest" stays. A
// line already buffered is returned even after the deadline.
std::optional<std::string> Connection::read_line(Clock::time_point until) {
  for (;;) {
    if (const auto end = buffer_.find("\r\n"); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      return line;
    }
    if (!fill(until)) return std::nullopt;
  }
}

// All or nothing: on failure `out` is untouched and the bytes that did arrive stay buffered.
bool Connection::take(std::size_t n, std::string& out, Clock::time_point until) {
  while (buffer_.size() < n) {
    if (!fill(until)) return false;
  }
  out.append(buffer_, 0, n);
  buffer_.erase(0, n);
  return true;
}

HttpReply Connection::read_head(std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  HttpReply reply;
  auto status = read_line(until);
  // In "HTTP/1.1 200 OK" the code is the three characters from index 9, so a usable line has at
  // least 12.
  if (!status || status->size() < 12) return reply;
  reply.status = std::stoi(status->substr(9, 3));
  while (auto line = read_line(until)) {
    if (line->empty()) return reply;
    const auto colon = line->find(':');
    std::string value = line->substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // Lowered names let lookups such as header("content-length") match any spelling; a repeated
    // name keeps its last value.
    reply.headers[lowered(line->substr(0, colon))] = value;
  }
  // The input ended before the blank line, so the partial headers are dropped and status is 0.
  return HttpReply{};
}

std::optional<std::string> Connection::read_body(const HttpReply& head,
                                                 std::chrono::milliseconds limit) {
  std::string body;
  const std::string length = head.header("content-length");
  // A length of 0 gives an empty string, while a missing length gives none.
  if (length.empty() || !take(std::stoul(length), body, Clock::now() + limit)) {
    return std::nullopt;
  }
  return body;
}

std::optional<std::string> Connection::read_chunk(std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  auto size_line = read_line(until);
  if (!size_line) return std::nullopt;
  // Sizes are hexadecimal: "1a" means 26 bytes. Parsing stops at the first other character, such
  // as the ";" before an extension.
  const std::size_t size = std::stoul(*size_line, nullptr, 16);
  std::string data;
  if (!take(size, data, until)) return std::nullopt;
  // The CRLF after the data must leave the buffer too, or the next read_line would return an empty
  // line instead of a size.
  std::string crlf;
  if (!take(2, crlf, until)) return std::nullopt;
  return data;
}

HttpReply Connection::read_reply(bool head, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  HttpReply reply = read_head(limit);
  if (reply.status == 0 || head || reply.status == 204) return reply;
  if (reply.header("transfer-encoding") == "chunked") {
    for (;;) {
      // Each chunk gets only the time still left, so a long series of chunks cannot stretch the
      // limit.
      auto chunk =
          read_chunk(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
      if (!chunk || chunk->empty()) break;
      reply.body += *chunk;
    }
    std::string crlf;
    (void)take(2, crlf, until);
    return reply;
  }
  const std::string length = reply.header("content-length");
  if (!length.empty()) {
    // A body cut short counts as no answer, though the headers read so far remain.
    if (!take(std::stoul(length), reply.body, until)) reply.status = 0;
  }
  return reply;
}

void Connection::reset() {
  if (fd_ < 0) return;
  // Lingering for zero seconds makes close drop the connection with a TCP reset rather than the
  // usual orderly end.
  const linger abort{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd_);
  fd_ = -1;
}

bool Connection::closed_within(std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // An orderly end (0) and an error such as a reset (-1) both count as closed.
    if (n <= 0) return true;
    // Data that comes before the close is kept for later reads, and the wait goes on against the
    // same deadline.
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string request_text(std::string_view method, std::string_view target,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         std::string_view body, bool close) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  text += "Host: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  // A POST without a body still states a length of 0, so the server need not guess whether one
  // follows.
  if (!body.empty() || method == "POST")
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (close) text += "Connection: close\r\n";
  text += "\r\n";
  text += body;
  return text;
}

HttpReply request(std::uint16_t port, std::string_view method, std::string_view target,
                  const std::vector<std::pair<std::string, std::string>>& headers,
                  std::string_view body) {
  return request_from("127.0.0.1", port, method, target, headers, body);
}

HttpReply request_from(const char* from, std::uint16_t port, std::string_view method,
                       std::string_view target,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       std::string_view body, std::chrono::milliseconds limit) {
  Connection c(port, from);
  // A failed connect or send looks like a missing answer: status 0.
  if (!c.connected() || !c.send(request_text(method, target, headers, body, true))) return {};
  return c.read_reply(method == "HEAD", limit);
}

}  // namespace qv::remote::test

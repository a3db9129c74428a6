// A small HTTP/1.1 client over blocking loopback sockets, for the server
// tests: whole exchanges, raw bytes, and event streams read event by event.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::remote::test {

struct HttpReply {
  int status = 0;                              // 0: no answer (closed or timed out)
  std::map<std::string, std::string> headers;  // names lowered
  std::string body;                            // de-chunked

  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class Connection {
 public:
  // To 127.0.0.1:`port`, from the loopback address `from` (any of
  // 127.0.0.0/8: another client as far as the server can tell), with the
  // system's receive buffer or, above 0, one of `receive_buffer` bytes.
  explicit Connection(std::uint16_t port, const char* from = "127.0.0.1", int receive_buffer = 0);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // One answer; HEAD answers have no body whatever their length says.
  HttpReply read_reply(bool head = false,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The headers of an answer, leaving its body to be read.
  HttpReply read_head(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The body of an answer whose headers `head` are read already (by its
  // Content-Length); none when it does not come whole within `limit`.
  std::optional<std::string> read_body(const HttpReply& head,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The next chunk's bytes of a chunked body; none on a timeout or close;
  // "" for the last chunk.
  std::optional<std::string> read_chunk(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // True when the server closes the connection within `limit`.
  bool closed_within(std::chrono::milliseconds limit);
  // Ends the connection with a reset, as a client whose link went away
  // (or that gave up) does, leaving unread whatever the server sent.
  void reset();

 private:
  std::optional<std::string> read_line(std::chrono::steady_clock::time_point until);
  bool fill(std::chrono::steady_clock::time_point until);
  bool take(std::size_t n, std::string& out, std::chrono::steady_clock::time_point until);

  int fd_ = -1;
  std::string buffer_;
};

// One request on a new connection ("Connection: close").
HttpReply request(std::uint16_t port, std::string_view method, std::string_view target,
                  const std::vector<std::pair<std::string, std::string>>& headers = {},
                  std::string_view body = {});

// The same from the loopback address `from`, answered within `limit`.
HttpReply request_from(const char* from, std::uint16_t port, std::string_view method,
                       std::string_view target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       std::string_view body = {},
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

std::string request_text(std::string_view method, std::string_view target,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         std::string_view body, bool close);

}  // namespace qv::remote::test

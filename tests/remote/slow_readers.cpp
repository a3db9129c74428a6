/*
 * Runs a set of slow HTTP clients from one thread, started in the constructor and joined in the
 * destructor. Every 100 ms pass opens the connections that are missing, pushes out what remains of
 * their requests, reads at most one budget of bytes from each and closes those the peer has ended.
 * A closed reader keeps its place in the list and is opened again on the next pass. The list
 * belongs to the thread alone; the owner follows progress through atomic counters.
 */
#include "remote/slow_readers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace qv::remote::test {

namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 100ms;
// The receive buffer a reader asks for (the system doubles it): far less
// than an answer, so the server's writes wait on the reader.
constexpr int kReceiveBuffer = 4096;

struct Reader {
  std::string address;
  int fd = -1;
  std::string to_send;
  std::size_t sent = 0;
  bool answered = false;
};

bool open_reader(Reader& r, std::uint16_t port, const std::string& requests) {
  r.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (r.fd < 0) return false;
  ::setsockopt(r.fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The source port stays 0, so the system picks a free one for each connection. A non-blocking
  // connect normally reports EINPROGRESS, which counts as opened here.
  if (::inet_pton(AF_INET, r.address.c_str(), &source.sin_addr) != 1 ||
      ::bind(r.fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
      (::connect(r.fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
       errno != EINPROGRESS)) {
    ::close(r.fd);
    r.fd = -1;
    return false;
  }
  r.to_send = requests;
  r.sent = 0;
  r.answered = false;
  return true;
}

void close_reader(Reader& r) {
  ::close(r.fd);
  r.fd = -1;
}

// ENOTCONN counts as waiting too, because the first send or recv may come while the connect is
// still under way.
bool would_block() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ENOTCONN;
}

}  // namespace

SlowReaders::SlowReaders(SlowReadersOptions options) : options_(std::move(options)) {
  thread_ = std::thread([this] { run(); });
}

SlowReaders::~SlowReaders() {
  stop_ = true;
  thread_.join();
}

void SlowReaders::run() {
  std::string requests;
  for (std::size_t i = 0; i < options_.requests; ++i) {
    requests += "GET " + options_.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }
  std::vector<Reader> readers;
  for (const std::string& address : options_.addresses) {
    for (std::size_t i = 0; i < options_.per_address; ++i)
      readers.push_back(Reader{.address = address, .to_send = {}});
  }
  // At the default rate this is 8192 * 100 / 1000 = 819 bytes a tick. The division rounds down, so
  // rates below 10 give 0 and read nothing.
  const std::size_t budget = options_.bytes_per_second * kTick.count() / 1000;
  std::vector<char> chunk(budget > 0 ? budget : 1);
  auto next = std::chrono::steady_clock::now();
  while (!stop_) {
    std::size_t open = 0;
    std::size_t answered = 0;
    for (Reader& r : readers) {
      if (r.fd < 0) {
        if (!open_reader(r, options_.port, requests)) continue;
        ++opened_;
      }
      bool gone = false;
      if (r.sent < r.to_send.size()) {
        const ssize_t n = ::send(r.fd, r.to_send.data() + r.sent, r.to_send.size() - r.sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) r.sent += static_cast<std::size_t>(n);
        gone = n < 0 && !would_block();
      }
      if (!gone && budget > 0) {
        const ssize_t n = ::recv(r.fd, chunk.data(), budget, MSG_DONTWAIT);
        if (n > 0) {
          read_ += static_cast<std::size_t>(n);
          r.answered = true;
        }
        gone = n == 0 || (n < 0 && !would_block());
      }
      if (gone) {
        close_reader(r);
      } else {
        ++open;
        answered += r.answered ? 1 : 0;
      }
    }
    open_ = open;
    answered_ = answered;
    // Counted from the last due time and not from now, so the length of a pass does not stretch
    // the rhythm.
    next += kTick;
    std::this_thread::sleep_until(next);
  }
  for (Reader& r : readers) {
    if (r.fd >= 0) close_reader(r);
  }
}

}  // namespace qv::remote::test

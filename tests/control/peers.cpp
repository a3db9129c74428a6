/*
 * Runs the other end of the control connections for tests: recording TCP and UDP sockets on
 * loopback, and child processes for real OSC tools. Each peer has background threads that append
 * to lists under a mutex, and tests read copies of those lists, usually by polling with
 * wait_until. Socket threads wait in short polls so that they notice the stop flag, whereas the
 * oscdump reader blocks until its pipe ends. Destructors stop and join the threads before closing
 * the descriptors they use.
 */
#include "peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace qv::control::testing {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Returns -1 when the port cannot be bound, which callers use as a test for a taken port. Port 0
// lets the kernel choose one. Close-on-exec keeps the socket out of the programs spawned here,
// which could otherwise hold the port open.
int bound_socket(int type, std::uint16_t port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (type == SOCK_STREAM) {
    int on = 1;  // a port just given up by another test may linger in TIME_WAIT
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  auto a = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits for `fd` to become readable; false after 50 ms so loops can stop.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A hang-up or an error also makes poll return a positive count, so the receive that follows
  // gets to see the end of a connection.
  return ::poll(&p, 1, 50) > 0;
}

}  // namespace

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it is checked at least once even with a limit of
  // zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The kernel picks a free TCP port, and that socket stays open while the same number is tried for
// UDP. If UDP already has it in use, the search starts again with another port.
std::uint16_t free_port() {
  for (;;) {
    int tcp = bound_socket(SOCK_STREAM, 0);
    std::uint16_t port = bound_port(tcp);
    int udp = bound_socket(SOCK_DGRAM, port);
    ::close(tcp);
    if (udp >= 0) {
      ::close(udp);
      return port;
    }
  }
}

TcpPeer::TcpPeer(std::uint16_t port) {
  listener_ = bound_socket(SOCK_STREAM, port);
  if (listener_ < 0 || ::listen(listener_, 16) != 0) throw std::runtime_error("tcp listen");
  port_ = bound_port(listener_);
  // Started last, once the socket listens and the port is known, because the thread uses the
  // listener at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

TcpPeer::~TcpPeer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The acceptor is joined first because it alone adds to threads_, which can then be walked
  // without the lock. The mutex must be free during the joins, since the threads take it to read
  // stopping_.
  acceptor_.join();
  for (auto& t : threads_) t.join();
  ::close(listener_);
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

void TcpPeer::accept_loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (!readable(listener_)) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The connection and its descriptor are added under one lock, so the same index is valid in
    // both lists. The reader gets that index and not a reference, because the vectors may move
    // their elements as they grow.
    std::lock_guard lock(mutex_);
    connections_.push_back({std::chrono::steady_clock::now(), {}, false});
    fds_.push_back(fd);
    std::size_t index = connections_.size() - 1;
    threads_.emplace_back([this, fd, index] { read_loop(fd, index); });
  }
}

void TcpPeer::read_loop(int fd, std::size_t index) {
  char buffer[1024];
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // A reset asked for by reset_newest is carried out here, in the thread that uses the
      // descriptor. The close sends the reset, and the -1 stops the destructor from closing a
      // number that may since belong to another socket.
      if (std::erase(resets_, index) > 0) {
        ::close(fd);
        fds_[index] = -1;
        connections_[index].ended = true;
        return;
      }
      if (stopping_ || connections_[index].ended) return;
    }
    if (!readable(fd)) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    std::lock_guard lock(mutex_);
    // Zero means the other side finished sending and a negative result is an error; both end the
    // recording.
    if (n <= 0) {
      connections_[index].ended = true;
      return;
    }
    connections_[index].data.append(buffer, static_cast<std::size_t>(n));
  }
}

std::vector<TcpPeer::Connection> TcpPeer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool TcpPeer::send(const Bytes& bytes) {
  std::lock_guard lock(mutex_);
  if (fds_.empty()) return false;
  // A partly accepted send counts as failure. MSG_NOSIGNAL turns writing to a closed connection
  // into an error instead of a SIGPIPE that would kill the test process.
  return ::send(fds_.back(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

// Shuts the connection down but leaves the descriptor open, since its reader may be polling it.
// The destructor closes it after the join.
void TcpPeer::close_newest() {
  std::lock_guard lock(mutex_);
  if (fds_.empty()) return;
  ::shutdown(fds_.back(), SHUT_RDWR);
  connections_.back().ended = true;
}

void TcpPeer::reset_newest() {
  std::lock_guard lock(mutex_);
  if (fds_.empty()) return;
  // Lingering switched on with zero seconds makes the later close drop unsent data and send a
  // reset instead of a normal finish.
  linger abort{1, 0};
  ::setsockopt(fds_.back(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  resets_.push_back(fds_.size() - 1);  // closed by its reader, which may be polling it now
}

UdpPeer::UdpPeer() {
  fd_ = bound_socket(SOCK_DGRAM, 0);
  if (fd_ < 0) throw std::runtime_error("udp bind");
  port_ = bound_port(fd_);
  reader_ = std::thread([this] {
    // Large enough for the biggest UDP datagram, so none is cut short.
    std::uint8_t buffer[65536];
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      if (!readable(fd_)) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n =
          ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // Only negative results are skipped. Zero is a valid empty datagram and is recorded, unlike
      // in TCP, where it marks the end.
      if (n < 0) continue;
      std::lock_guard lock(mutex_);
      received_.push_back(
          {std::chrono::steady_clock::now(), Bytes(buffer, buffer + n), ntohs(from.sin_port)});
    }
  });
}

UdpPeer::~UdpPeer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  reader_.join();
  ::close(fd_);
}

std::vector<UdpPeer::Datagram> UdpPeer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void UdpPeer::send_to(std::uint16_t port, const Bytes& bytes) {
  auto to = loopback(port);
  ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

OscDump::OscDump() {
  port_ = free_port();
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made as the child's standard output does not inherit close-on-exec, so it stays open
  // while both original pipe ends close in the child.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  std::string port = std::to_string(port_);
  // -L makes oscdump write line by line; output to a pipe would otherwise be held back in larger
  // blocks.
  const char* argv[] = {"oscdump", "-L", port.c_str(), nullptr};
  int rc = ::posix_spawnp(&pid_, "oscdump", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) throw std::runtime_error("oscdump did not start");
  out_ = pipe_fds[0];
  // Ready once its port is taken.
  wait_until([&] {
    // While the probe can still bind the port, oscdump has not taken it. The probe is closed again
    // each time so that it does not block oscdump itself.
    int probe = bound_socket(SOCK_DGRAM, port_);
    if (probe < 0) return true;
    ::close(probe);
    return false;
  });
  reader_ = std::thread([this] {
    std::string pending;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      // The constructor closed this process's write end, so the read returns zero once oscdump has
      // exited.
      if (n <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(n));
      // One read may bring several lines or only part of one. Complete lines are taken out and the
      // rest waits in pending for the next read.
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        auto space = line.find(' ');  // drop the time tag
        std::lock_guard lock(mutex_);
        lines_.push_back(space == std::string::npos ? line : line.substr(space + 1));
      }
    }
  });
}

OscDump::~OscDump() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  // The child has been ended and reaped by now, which ends the pipe and lets the reader return;
  // joining before that would hang.
  reader_.join();
  ::close(out_);
}

std::vector<std::string> OscDump::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

int run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the call. The null added afterwards
  // ends the list, as spawning requires.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal has no exit status and gives -1, the same as one that could not be
  // started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qv::control::testing

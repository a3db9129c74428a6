// Fake consoles and real OSC tools on loopback for the control tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::control::testing {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using SteadyTime = std::chrono::steady_clock::time_point;

// Polls `done` every few milliseconds until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms);

// A loopback port nobody listens on right now (TCP and UDP).
std::uint16_t free_port();

// Accepts TCP connections on 127.0.0.1 and records what each one sent up to
// its end, with the time it was accepted. Can push bytes to the newest
// connection and close it.
class TcpPeer {
 public:
  explicit TcpPeer(std::uint16_t port = 0);
  ~TcpPeer();
  std::uint16_t port() const { return port_; }

  struct Connection {
    SteadyTime accepted;
    std::string data;
    bool ended = false;
  };
  std::vector<Connection> connections() const;
  bool send(const Bytes& bytes);  // to the newest open connection
  void close_newest();
  void reset_newest();  // an abortive close: the other side reads a reset

 private:
  void accept_loop();
  void read_loop(int fd, std::size_t index);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Connection> connections_;
  std::vector<int> fds_;
  std::vector<std::size_t> resets_;  // connections to close with a reset
  std::vector<std::thread> threads_;
  std::thread acceptor_;
  bool stopping_ = false;
};

// A UDP socket on 127.0.0.1 that records datagrams with their sender and can
// answer from the same port.
class UdpPeer {
 public:
  UdpPeer();
  ~UdpPeer();
  std::uint16_t port() const { return port_; }

  struct Datagram {
    SteadyTime at;
    Bytes bytes;
    std::uint16_t from_port;
  };
  std::vector<Datagram> received() const;
  void send_to(std::uint16_t port, const Bytes& bytes);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Datagram> received_;
  std::thread reader_;
  bool stopping_ = false;
};

// liblo's oscdump listening on a free port; lines as it prints them, without
// the time tag ("/cmd s \"Go Cue 5\"").
class OscDump {
 public:
  OscDump();
  ~OscDump();
  std::uint16_t port() const { return port_; }
  std::vector<std::string> lines() const;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread reader_;
};

// Runs a program to its end and returns its exit status.
int run_program(const std::vector<std::string>& argv);

}  // namespace qv::control::testing

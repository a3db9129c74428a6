// Clients that ask much of the remote server and take its answers at a
// trickle: each connection sends many requests at once (pipelined), reads
// through a small receive window a few hundred bytes at a time, and is
// opened again as soon as the server drops it. One thread paces them all.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace qv::remote::test {

struct SlowReadersOptions {
  std::uint16_t port = 0;
  // Loopback source addresses; each holds `per_address` connections.
  std::vector<std::string> addresses;
  std::size_t per_address = 1;
  // Sent on each connection as it opens, all at once.
  std::size_t requests = 200;
  std::string target = "/api/state";
  // What each connection reads a second; 0 reads nothing at all.
  std::size_t bytes_per_second = 8 * 1024;
};

class SlowReaders {
 public:
  explicit SlowReaders(SlowReadersOptions options);
  ~SlowReaders();
  SlowReaders(const SlowReaders&) = delete;
  SlowReaders& operator=(const SlowReaders&) = delete;

  // Connections opened so far, the reopened ones included.
  std::size_t opened() const { return opened_.load(); }
  // Bytes of answers read so far.
  std::size_t read() const { return read_.load(); }
  // Connections open now, and how many of them have been answered.
  std::size_t open() const { return open_.load(); }
  std::size_t answered() const { return answered_.load(); }

 private:
  void run();

  SlowReadersOptions options_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> opened_{0};
  std::atomic<std::size_t> read_{0};
  std::atomic<std::size_t> open_{0};
  std::atomic<std::size_t> answered_{0};
  std::thread thread_;
};

}  // namespace qv::remote::test

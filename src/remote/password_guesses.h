// Slows down guessing the remote password, one client address at a time:
// the first wrong passwords are answered at once (a person mistypes), each
// further one shuts that address out for a while, twice as long as the one
// before up to a longest wait, and a right password clears its count. Other
// addresses are never held up by one address's failures.
//
//   PasswordGuesses guesses(PasswordGuesses::Limits{});
//   if (auto wait = guesses.wait(client, now); wait > 0ms) answer 429, Retry-After
//   else if (!password_ok) guesses.failed(client, now), answer 401
//   else guesses.succeeded(client)
//
// Any thread (a restart's old and new server instances may share it).
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>

namespace qv::remote {

class PasswordGuesses {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    // Wrong passwords answered at once, one after another.
    std::size_t free_failures = 10;
    // The wait after the first failure beyond those; each further one
    // doubles it, up to longest_wait.
    std::chrono::milliseconds first_wait{1'000};
    std::chrono::milliseconds longest_wait{60'000};
    // An address's failures are forgotten this long after its last one.
    std::chrono::milliseconds forget_after{15 * 60'000};
    // Addresses remembered at once; beyond, the one that failed longest ago
    // is forgotten.
    std::size_t max_clients = 4096;
  };

  explicit PasswordGuesses(Limits limits) : limits_(limits) {}

  // How long `client` must still wait before a password of its is checked;
  // zero when it may try now.
  std::chrono::milliseconds wait(const boost::asio::ip::address& client, Clock::time_point now);
  // A wrong password from `client`, checked at `now`.
  void failed(const boost::asio::ip::address& client, Clock::time_point now);
  // The right password: `client` starts afresh.
  void succeeded(const boost::asio::ip::address& client);

 private:
  struct Failures {
    std::size_t count = 0;
    Clock::time_point last{};
    Clock::time_point shut_until{};
  };

  void forget_old(Clock::time_point now);

  Limits limits_;
  std::mutex mutex_;
  std::map<boost::asio::ip::address, Failures> clients_;
};

}  // namespace qv::remote

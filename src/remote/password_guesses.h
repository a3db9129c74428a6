// Slows down guessing the remote password. Per client address: the first
// wrong passwords are answered at once (a person mistypes), each further one
// shuts that address out for a while, twice as long as the one before up to
// a longest wait, and a right password clears its count. Across all
// addresses: wrong passwords spend a shared budget that refills at a slow,
// steady rate, so a guesser that rotates through more addresses than are
// remembered (a whole subnet, IPv6) gains nothing by it. While the budget is
// spent only the addresses that gave the right password before (trusted)
// have their passwords compared; everyone else waits for the next refill,
// and the server answers them at once meanwhile. A trusted address stays
// trusted through a few wrong passwords, so that its operator's typo does
// not put it behind the flood.
//
//   PasswordGuesses guesses(PasswordGuesses::Limits{});
//   if (auto wait = guesses.wait(client, now); wait > 0ms) answer 429, Retry-After
//   else if (!password_ok) guesses.failed(client, now), answer 401
//   else guesses.succeeded(client, now)
//
// A zero wait holds one guess of the shared budget for `client`: follow it
// with failed() (spent) or succeeded() (given back).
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
    // The budget of all addresses together: this many wrong passwords at
    // once (a room of people mistyping stays well inside it), then one more
    // every all_refill. Bounds what any number of addresses can try: 2 a
    // second at most, where the per-address wait alone let thousands
    // through from addresses it no longer remembered.
    std::size_t all_failures_burst = 30;
    std::chrono::milliseconds all_refill{500};
    // Addresses that gave the right password, kept to let them in while
    // the budget is spent; beyond, the one that succeeded longest ago is
    // dropped.
    std::size_t max_trusted = 64;
    // Wrong passwords a trusted address may send after its last right one
    // and stay trusted (a typo, a neighbour behind the same NAT); one more
    // and it is not: the password may have changed under it.
    std::size_t trusted_failures = 3;
  };

  explicit PasswordGuesses(Limits limits) : limits_(limits) {}

  // How long `client` must still wait before a password of its is checked;
  // zero when it may try now (and then it holds a guess of the budget).
  std::chrono::milliseconds wait(const boost::asio::ip::address& client, Clock::time_point now);
  // A wrong password from `client`, checked at `now`.
  void failed(const boost::asio::ip::address& client, Clock::time_point now);
  // The right password: `client` starts afresh and is trusted from now on.
  void succeeded(const boost::asio::ip::address& client, Clock::time_point now);
  // Whether `client` gave the right password and is trusted still.
  bool trusted(const boost::asio::ip::address& client);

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
  // When the shared budget is next full again, were nothing more spent
  // (a "theoretical arrival time"): each guess moves it on by all_refill.
  Clock::time_point budget_full_at_{};
  struct Trust {
    Clock::time_point succeeded{};
    std::size_t failures = 0;  // since then
  };
  // Trusted addresses; their guesses take nothing from the budget.
  std::map<boost::asio::ip::address, Trust> trusted_;
};

}  // namespace qv::remote

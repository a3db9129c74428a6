#include "remote/password_guesses.h"

#include <algorithm>

namespace qv::remote {

namespace {

using std::chrono::milliseconds;

milliseconds until(PasswordGuesses::Clock::time_point at, PasswordGuesses::Clock::time_point now) {
  if (at <= now) return milliseconds(0);
  // Rounded up: a wait of a fraction of a millisecond is still a wait.
  return std::chrono::ceil<milliseconds>(at - now);
}

}  // namespace

milliseconds PasswordGuesses::wait(const boost::asio::ip::address& client, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto it = clients_.find(client);
  if (it == clients_.end()) return milliseconds(0);
  if (now - it->second.last >= limits_.forget_after) {
    clients_.erase(it);
    return milliseconds(0);
  }
  return until(it->second.shut_until, now);
}

void PasswordGuesses::failed(const boost::asio::ip::address& client, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!clients_.contains(client) && clients_.size() >= limits_.max_clients) forget_old(now);
  Failures& f = clients_[client];
  if (f.count > 0 && now - f.last >= limits_.forget_after) f = Failures{};
  ++f.count;
  f.last = now;
  if (f.count <= limits_.free_failures) return;
  // Doubling from first_wait; the shift stops well before it could overflow.
  const std::size_t doublings = std::min<std::size_t>(f.count - limits_.free_failures - 1, 20);
  const milliseconds wait = std::min<milliseconds>(
      limits_.first_wait * (std::int64_t{1} << doublings), limits_.longest_wait);
  f.shut_until = now + wait;
}

void PasswordGuesses::succeeded(const boost::asio::ip::address& client) {
  std::lock_guard lock(mutex_);
  clients_.erase(client);
}

void PasswordGuesses::forget_old(Clock::time_point now) {
  std::erase_if(clients_,
                [&](const auto& entry) { return now - entry.second.last >= limits_.forget_after; });
  if (clients_.size() < limits_.max_clients) return;
  const auto oldest = std::ranges::min_element(
      clients_, [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
  clients_.erase(oldest);
}

}  // namespace qv::remote

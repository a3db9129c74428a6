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
  if (const auto it = clients_.find(client); it != clients_.end()) {
    if (now - it->second.last >= limits_.forget_after) {
      clients_.erase(it);
    } else if (const milliseconds shut = until(it->second.shut_until, now); shut.count() > 0) {
      return shut;
    }
  }
  if (trusted_.contains(client)) return milliseconds(0);
  // The budget holds all_failures_burst guesses when budget_full_at_ is
  // past; each guess held moves it on by one refill.
  const Clock::time_point from = std::max(budget_full_at_, now);
  const Clock::time_point allowed_from =
      from + limits_.all_refill - limits_.all_refill * limits_.all_failures_burst;
  if (allowed_from > now) return until(allowed_from, now);
  budget_full_at_ = from + limits_.all_refill;
  return milliseconds(0);
}

void PasswordGuesses::failed(const boost::asio::ip::address& client, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // A trusted address held no guess of the budget; now it spends one.
  if (const auto trust = trusted_.find(client); trust != trusted_.end()) {
    budget_full_at_ = std::max(budget_full_at_, now) + limits_.all_refill;
    if (++trust->second.failures > limits_.trusted_failures) trusted_.erase(trust);
  }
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

void PasswordGuesses::succeeded(const boost::asio::ip::address& client, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  clients_.erase(client);
  // The guess it held goes back: only wrong passwords spend the budget.
  if (trusted_.insert_or_assign(client, Trust{.succeeded = now}).second) {
    budget_full_at_ -= limits_.all_refill;
  }
  if (trusted_.size() <= limits_.max_trusted) return;
  trusted_.erase(std::ranges::min_element(trusted_, [](const auto& a, const auto& b) {
    return a.second.succeeded < b.second.succeeded;
  }));
}

bool PasswordGuesses::trusted(const boost::asio::ip::address& client) {
  std::lock_guard lock(mutex_);
  return trusted_.contains(client);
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

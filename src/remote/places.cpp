#include "remote/places.h"

#include <algorithm>
#include <map>

namespace qv::remote::detail {

namespace {

using Clock = PlaceClock;
using boost::asio::ip::address;

void cut(const PlaceHooks& hooks, ConnectionRecord& c) {
  c.cut = true;
  hooks.close(c);
}

void end_stream(ConnectionRecord& c) {
  c.cut = true;
  c.stream_end->cancel();
}

// Whether the client of `c` takes the answer it is being given at under
// the floor rate, counted from the answer's start; looked at again only
// once the last look is kJudgeAnswersEvery old.
bool slow(ConnectionRecord& c, Clock::time_point now, const ServerLimits& limits,
          const PlaceHooks& hooks) {
  if (!c.answer_since || now - *c.answer_since < limits.slow_answer_after) return false;
  if (c.judged_at && now - *c.judged_at < kJudgeAnswersEvery) return c.judged_slow;
  const std::optional<std::size_t> unread = hooks.unread(c);
  bool verdict = true;  // closed already: it ends soon
  if (unread) {
    const std::size_t taken = c.answer_handed - std::min(*unread, c.answer_handed);
    const double seconds = std::chrono::duration<double>(now - *c.answer_since).count();
    verdict = static_cast<double>(taken) < static_cast<double>(limits.answer_floor_rate) * seconds;
  }
  c.judged_at = now;
  c.judged_slow = verdict;
  return verdict;
}

// The connection among those for which `counts` holds that gives way to a
// new one first: the one waiting longest for a request (for `grace` at
// least), else the first slow answer that `may_cut` allows, of the
// connections in the order they came. None when nothing may go.
template <class Counts, class MayCut>
ConnectionRecord* waiting_or_slow(std::list<ConnectionRecord>& connections,
                                  const ServerLimits& limits, const PlaceHooks& hooks,
                                  Clock::time_point now, Clock::duration grace, Counts counts,
                                  MayCut may_cut) {
  ConnectionRecord* waiting = nullptr;
  ConnectionRecord* slow_one = nullptr;
  for (ConnectionRecord& c : connections) {
    if (c.cut || !counts(c)) continue;
    if (c.waiting) {
      if (now - c.waiting_since >= grace &&
          (waiting == nullptr || c.waiting_since < waiting->waiting_since)) {
        waiting = &c;
      }
    } else if (waiting == nullptr && slow_one == nullptr && slow(c, now, limits, hooks) &&
               may_cut(c)) {
      slow_one = &c;
    }
  }
  return waiting != nullptr ? waiting : slow_one;
}

template <class Counts>
std::size_t held_by(const std::list<ConnectionRecord>& connections, Counts counts) {
  std::size_t held = 0;
  for (const ConnectionRecord& c : connections) held += !c.cut && counts(c) ? 1 : 0;
  return held;
}

// What one address holds of some kind of place, and which of them it would
// give up first.
struct Held {
  std::size_t count = 0;
  ConnectionRecord* giving = nullptr;
};

// The address whose place `client` takes when every place is held: for a
// trusted client, one of an address that is not trusted; otherwise one of
// an address holding at least two more than the client (one more, and they
// would only trade places). Untrusted addresses give way first, then the
// one holding most. Only addresses with a place to give count.
Held* giving_address(const PlaceHooks& hooks, std::map<address, Held>& held,
                     const address& client) {
  const std::size_t own = held[client].count;
  const bool trusted = hooks.trusted(client);
  Held* giving = nullptr;
  bool giving_trusted = true;
  for (auto& [address, h] : held) {
    if (address == client || h.giving == nullptr) continue;
    const bool theirs_trusted = hooks.trusted(address);
    if (theirs_trusted && !trusted) continue;
    if (!(trusted && !theirs_trusted) && h.count <= own + 1) continue;
    if (giving == nullptr || (giving_trusted && !theirs_trusted) ||
        (giving_trusted == theirs_trusted && h.count > giving->count)) {
      giving = &h;
      giving_trusted = theirs_trusted;
    }
  }
  return giving;
}

// Whether an address gives up `c` before `other` (none: any it has), when
// it must give up a place: a connection waiting for a request first, then
// the oldest answer; never a stream or one working out its answer.
bool gives_before(const ConnectionRecord& c, const ConnectionRecord* other) {
  if (!c.waiting && !c.answer_since) return false;
  if (other == nullptr) return true;
  if (c.waiting != other->waiting) return c.waiting;
  return c.waiting ? c.waiting_since < other->waiting_since
                   : *c.answer_since < *other->answer_since;
}

}  // namespace

bool crowded(const std::list<ConnectionRecord>& connections, const ServerLimits& limits) {
  return connections.size() * 2 >= limits.max_connections;
}

bool make_room(std::list<ConnectionRecord>& connections, const ServerLimits& limits,
               const PlaceHooks& hooks, const address& client, Clock::time_point now) {
  const auto own = [&](const ConnectionRecord& c) { return c.client == client; };
  const auto any = [](const ConnectionRecord&) { return true; };
  if (held_by(connections, own) >= limits.max_connections_per_client) {
    // An address that floods itself with connections harms only itself:
    // its own give way without a grace.
    ConnectionRecord* giving =
        waiting_or_slow(connections, limits, hooks, now, Clock::duration::zero(), own, any);
    if (giving == nullptr) return false;
    cut(hooks, *giving);
  }
  if (held_by(connections, any) < limits.max_connections) return true;
  const bool trusted = hooks.trusted(client);
  ConnectionRecord* giving = waiting_or_slow(
      connections, limits, hooks, now, limits.waiting_grace, any,
      [&](const ConnectionRecord& c) { return trusted || !hooks.trusted(c.client); });
  if (giving == nullptr) {
    // Every place is busy: the fairest to give one up is the address that
    // holds the most, with its connection waiting longest, else the one
    // it has been answering longest.
    std::map<address, Held> held;
    for (ConnectionRecord& c : connections) {
      if (c.cut) continue;
      Held& h = held[c.client];
      ++h.count;
      if (gives_before(c, h.giving)) h.giving = &c;
    }
    Held* address = giving_address(hooks, held, client);
    if (address == nullptr) return false;
    giving = address->giving;
  }
  cut(hooks, *giving);
  return true;
}

bool make_stream_room(std::list<ConnectionRecord>& connections, const ServerLimits& limits,
                      const PlaceHooks& hooks, const address& client) {
  std::map<address, Held> held;
  std::size_t all = 0;
  for (ConnectionRecord& c : connections) {
    if (c.cut || !c.stream_end) continue;
    ++all;
    Held& h = held[c.client];
    ++h.count;
    if (h.giving == nullptr || c.streaming_since < h.giving->streaming_since) h.giving = &c;
  }
  const Held own = held[client];
  if (own.giving != nullptr && own.count >= limits.max_event_streams_per_client) {
    end_stream(*own.giving);  // its own place: the total stays
    return true;
  }
  if (all < limits.max_event_streams) return true;
  Held* giving = giving_address(hooks, held, client);
  if (giving == nullptr) return false;
  end_stream(*giving->giving);
  return true;
}

}  // namespace qv::remote::detail

/*
 * Turns clock readings into ArtTimeCode datagrams and received datagrams back into clock anchors,
 * with one thread for each direction. Lists::sync publishes which sources send and which receive,
 * and a thread sleeps on its counter while its own list is empty. The sending loop asks each
 * listed clock for its frame, encodes a frame that differs from the last one sent and broadcasts
 * it on the chosen interfaces. The receiving loop holds the port while inputs exist, parses what
 * arrives and anchors the clocks of the listed inputs. Clocks are looked up by id on each use, so
 * a source may vanish between two passes.
 */
#include "timecode/artnet.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <utility>

#include "platform/log.h"
#include "platform/thread_priority.h"
#include "timecode/frame_count.h"

namespace qv::timecode::artnet {

namespace {

using namespace std::chrono_literals;

// The terminating zero belongs to the id, so all 8 bytes are written and compared.
constexpr std::array<std::uint8_t, 8> kId = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
// The OpCode travels low byte first: 0x9700 goes out as 00 97.
constexpr std::uint8_t kOpLow = 0x00;
constexpr std::uint8_t kOpHigh = 0x97;
constexpr std::uint8_t kProtocolVersion = 14;
// A frame at 30 fps lasts about 33 ms, so some 8 ticks fall within it and a new frame is normally
// noticed within one tick.
constexpr auto kTick = 4ms;
// About once a second at the 4 ms tick.
constexpr std::uint32_t kScanEveryTicks = 250;
constexpr auto kBindRetry = 3s;
constexpr auto kReleaseCheck = 1s;
// How long one wait for a datagram lasts before the stop request is looked at.
constexpr int kPollSliceMs = 50;

std::string errno_text(int err) {
  return std::strerror(err);
}

// Closes the descriptor when it goes.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { reset(); }
  // The source is left at -1, so just one object closes the descriptor.
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    // Without this check a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // -1 marks "no descriptor"; 0 is a valid one, hence the tests against >= 0.
  int fd_ = -1;
};

// Serves both as a bind address and as the start of a destination, whose address part the sender
// then overwrites. Port and address are in network byte order.
sockaddr_in any_address(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  return addr;
}

// On false the cause is in errno, so callers have to read it before another call replaces it.
bool enable(int fd, int option) {
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, option, &on, sizeof on) == 0;
}

// Waits up to `duration` or until stop is requested; true when stopped.
bool wait_stopped(std::mutex& mutex, std::condition_variable_any& cv, std::stop_token stop,
                  std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex);
  // The predicate is constantly false, so neither a notify nor a spurious wake-up ends the wait;
  // only the deadline or the stop token does. A deadline already past returns at once.
  cv.wait_until(lock, stop, until, [] { return false; });
  return stop.stop_requested();
}

}  // namespace

// At 25 fps frame 90125 is 3605 s and 0 frames, so bytes 14 to 17 become 0, 5, 0, 1 for
// 01:00:05:00. Bytes 12 and 13 keep the zeros of the initialization.
Packet encode(FrameRate fps, std::int64_t frames) {
  const TimecodeLabel label = label_of(fps, frames);
  Packet p{};
  std::ranges::copy(kId, p.begin());
  p[8] = kOpLow;
  p[9] = kOpHigh;
  p[10] = 0;
  p[11] = kProtocolVersion;
  p[14] = static_cast<std::uint8_t>(label.frames);
  p[15] = static_cast<std::uint8_t>(label.seconds);
  p[16] = static_cast<std::uint8_t>(label.minutes);
  // Hours wrap at 256: hour 257 goes out as 1.
  p[17] = static_cast<std::uint8_t>(label.hours & 0xFF);
  p[18] = static_cast<std::uint8_t>(fps);
  return p;
}

std::optional<TimecodeFields> parse(std::span<const std::uint8_t> datagram) {
  // The length has to be tested first, since the later checks index up to byte 18. Longer
  // datagrams pass and their tail is ignored.
  if (datagram.size() < kPacketBytes) return std::nullopt;
  if (!std::ranges::equal(datagram.first(kId.size()), kId)) return std::nullopt;
  if (datagram[8] != kOpLow || datagram[9] != kOpHigh) return std::nullopt;
  if (datagram[18] > 3) return std::nullopt;
  return TimecodeFields{datagram[14], datagram[15], datagram[16], datagram[17], datagram[18]};
}

// The packet's Type plays no part here. A label 00:00:01:29 from a 30 fps sender gives 25 + 29 =
// 54 on a 25 fps clock.
std::int64_t frames_of(const TimecodeFields& fields, FrameRate clock_fps) {
  return join(clock_fps, fields.hours, fields.minutes, fields.seconds, fields.frames);
}

// Both lists are built before any lock is taken, so readers wait only for a move.
void Lists::sync(std::span<const model::TimecodeSource> sources) {
  std::vector<OutputEntry> outputs;
  std::vector<std::string> inputs;
  for (const model::TimecodeSource& s : sources) {
    if (s.kind == model::TimecodeKind::Output && s.artnet) outputs.push_back({s.id, s.artnetiface});
    if (s.kind == model::TimecodeKind::Input && s.host == "Art-Net") inputs.push_back(s.id);
  }
  {
    std::lock_guard lock(outputs_mutex_);
    outputs_ = std::move(outputs);
  }
  {
    std::lock_guard lock(inputs_mutex_);
    inputs_ = std::move(inputs);
  }
  {
    std::lock_guard lock(syncs_mutex_);
    // Counted after both lists are in place: a thread that reads the new count also finds the new
    // lists.
    ++syncs_;
  }
  synced_.notify_all();
}

std::uint64_t Lists::syncs() const {
  std::lock_guard lock(syncs_mutex_);
  return syncs_;
}

// `seen` has to be read before the lists. A sync that lands between the two reads has then already
// moved the count, and the wait returns at once instead of sleeping through the change.
bool Lists::wait_for_sync(std::uint64_t seen, std::stop_token stop) const {
  std::unique_lock lock(syncs_mutex_);
  return synced_.wait(lock, stop, [&] { return syncs_ != seen; });
}

std::vector<OutputEntry> Lists::outputs() const {
  // The copy lets the sender walk the entries unlocked while sync replaces the list.
  std::lock_guard lock(outputs_mutex_);
  return outputs_;
}

std::vector<std::string> Lists::input_ids() const {
  std::lock_guard lock(inputs_mutex_);
  return inputs_;
}

std::map<std::string, std::string> broadcast_addrs() {
  std::map<std::string, std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    // The flag is tested as well as the pointer, because the field holds a broadcast address only
    // when IFF_BROADCAST is set.
    if ((a->ifa_flags & IFF_BROADCAST) == 0 || a->ifa_broadaddr == nullptr) continue;
    const auto* addr = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    // In host order the top byte is the first number of the address, 127 for 127.0.0.1.
    if ((ntohl(addr->sin_addr.s_addr) >> 24) == 127) continue;
    const auto* broadcast = reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &broadcast->sin_addr, text, sizeof text) == nullptr) continue;
    out[a->ifa_name] = text;
  }
  ::freeifaddrs(list);
  return out;
}

// The thread may enter run before this constructor returns, so thread_ has to stay the last member
// declared. The registry and the lists are held by reference and must outlive the sender.
Sender::Sender(const ClockRegistry& clocks, const Lists& lists)
    : clocks_(clocks), lists_(lists), thread_([this](std::stop_token stop) {
        // Frames go out every 4 ms tick; late ones are resent as they are, so
        // the normal priority does.
        (void)platform::run_thread_as("artnet-send", platform::ThreadRole::normal,
                                      [&] { run(stop); });
      }) {}

// The stop request also wakes a wait on the lists, through its stop token. The join happens when
// thread_ is destroyed, which comes before the mutex and condition variable it uses.
Sender::~Sender() {
  thread_.request_stop();
  wait_cv_.notify_all();
}

// Sender thread.
void Sender::run(std::stop_token stop) {
  Socket socket;
  std::map<std::string, std::string> broadcast;
  // Keyed by source id, while `failing` is keyed by target address, because several sources can
  // share a target.
  std::map<std::string, std::int64_t> last_sent;
  std::set<std::string> waiting;
  std::set<std::string> failing;
  std::uint32_t ticks = 0;
  auto next = std::chrono::steady_clock::now();

  while (!stop.stop_requested()) {
    // Read before the outputs, as wait_for_sync requires.
    const std::uint64_t syncs = lists_.syncs();
    const std::vector<OutputEntry> outputs = lists_.outputs();
    if (outputs.empty()) {
      // Without Art-Net outputs the thread sleeps until the lists change,
      // so an idle show is not woken each tick.
      socket.reset();
      // Forgetting the frames makes an output that comes back send at once, even if its clock
      // shows the same frame.
      last_sent.clear();
      if (!lists_.wait_for_sync(syncs, stop)) break;
      // The schedule restarts here, so the time asleep does not count as a late tick.
      next = std::chrono::steady_clock::now();
      continue;
    } else {
      // The count starts at 0, so the first pass with outputs scans before anything is sent.
      if (ticks % kScanEveryTicks == 0) broadcast = broadcast_addrs();
      ++ticks;
      if (!socket) {
        Socket fresh(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const sockaddr_in local = any_address(0);
        if (!fresh ||
            ::bind(fresh.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
          // With no socket the loop below gets an empty list, and the next tick tries again.
          log::warn("artnet: socket bind failed: " + errno_text(errno));
        } else {
          if (!enable(fresh.fd(), SO_BROADCAST))
            log::warn("artnet: set_broadcast failed: " + errno_text(errno));
          socket = std::move(fresh);
        }
      }
      for (const OutputEntry& out : socket ? outputs : std::vector<OutputEntry>{}) {
        const std::shared_ptr<TcState> clock = clocks_.state(out.source_id);
        const std::optional<std::int64_t> frame = clock ? clock->now_frames() : std::nullopt;
        if (!frame) {
          // A stopped or unknown clock loses its entry, so a restart on the very same frame is
          // sent again.
          last_sent.erase(out.source_id);
          continue;
        }
        if (auto it = last_sent.find(out.source_id); it != last_sent.end() && it->second == *frame)
          continue;

        // A named interface yields its one address or nothing. With no name, every scanned address
        // is used, or the limited broadcast address if the scan found none.
        std::vector<std::string> targets;
        if (!out.interface_name.empty()) {
          if (auto it = broadcast.find(out.interface_name); it != broadcast.end())
            targets.push_back(it->second);
        } else if (broadcast.empty()) {
          targets.emplace_back("255.255.255.255");
        } else {
          for (const auto& [name, address] : broadcast) targets.push_back(address);
        }
        if (targets.empty()) {
          // Warns once per outage. last_sent stays untouched, so the current frame goes out as
          // soon as the interface returns.
          if (waiting.insert(out.source_id).second)
            log::warn("artnet: interface not available, waiting",
                      {{"source", out.source_id}, {"interface", out.interface_name}});
          continue;
        }
        if (waiting.erase(out.source_id) > 0)
          log::info("artnet: interface back, sending",
                    {{"source", out.source_id}, {"interface", out.interface_name}});

        // Recorded before sending: a failed send is not repeated for this frame, and the next
        // frame is the next attempt.
        last_sent[out.source_id] = *frame;
        const Packet packet = encode(clock->fps(), *frame);
        for (const std::string& target : targets) {
          sockaddr_in to = any_address(kPort);
          if (::inet_pton(AF_INET, target.c_str(), &to.sin_addr) != 1) continue;
          const ssize_t sent = ::sendto(socket.fd(), packet.data(), packet.size(), 0,
                                        reinterpret_cast<const sockaddr*>(&to), sizeof to);
          if (sent < 0) {
            // Saved at once, since the set insertion may change errno.
            const int err = errno;
            if (failing.insert(target).second)
              log::warn("artnet: send failed: " + errno_text(err), {{"target", target}});
          } else if (failing.erase(target) > 0) {
            log::info("artnet: target reachable again", {{"target", target}});
          }
        }
      }
    }
    // Late ticks are skipped, not caught up: only frame changes are sent.
    next = std::max(next + kTick, std::chrono::steady_clock::now());
    // With `next` at 100 ms, work finished at 101 waits until 104; work finished at 110 goes on at
    // once and aims for 114 after that.
    if (wait_stopped(wait_mutex_, wait_cv_, stop, next)) break;
  }
}

Receiver::Receiver(const ClockRegistry& clocks, const Lists& lists)
    : clocks_(clocks), lists_(lists), thread_([this](std::stop_token stop) {
        (void)platform::run_thread_as("artnet-receive", platform::ThreadRole::normal,
                                      [&] { run(stop); });
      }) {}

// A poll in progress is not interrupted, so the join can take up to about one 50 ms slice.
Receiver::~Receiver() {
  thread_.request_stop();
  wait_cv_.notify_all();
}

// Receiver thread.
void Receiver::run(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  std::set<std::string> warned;
  std::array<std::uint8_t, kReceiveBytes> buffer{};

  while (!stop.stop_requested()) {
    const std::uint64_t syncs = lists_.syncs();
    if (lists_.input_ids().empty()) {
      if (!lists_.wait_for_sync(syncs, stop)) return;
      continue;
    }

    // Non-blocking, because a datagram that poll announced may be gone by the time recv runs, and
    // a blocking recv would then ignore the stop request.
    Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const sockaddr_in local = any_address(kPort);
    int err = socket ? 0 : errno;
    // The options come before bind, since address and port sharing is decided there. The chain
    // ends at the first failure, so errno belongs to that call.
    if (socket &&
        (!enable(socket.fd(), SO_REUSEADDR) || !enable(socket.fd(), SO_REUSEPORT) ||
         !enable(socket.fd(), SO_BROADCAST) ||
         ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0))
      err = errno;
    if (err != 0) {
      log::warn("artnet: bind " + std::to_string(kPort) + " failed, retrying: " + errno_text(err));
      // After the pause the inputs are checked again, so the port is not claimed for a list that
      // has emptied meanwhile.
      if (wait_stopped(wait_mutex_, wait_cv_, stop, Clock::now() + kBindRetry)) return;
      continue;
    }
    log::info("artnet: listening on " + std::to_string(kPort));

    auto check_at = Clock::now() + kReleaseCheck;
    while (!stop.stop_requested()) {
      // Tested on each pass, not just on quiet ones, so steady traffic cannot delay the release.
      // Leaving the loop closes the socket.
      if (Clock::now() >= check_at) {
        if (lists_.input_ids().empty()) {
          log::info("artnet: no input sources, releasing " + std::to_string(kPort));
          break;
        }
        check_at = Clock::now() + kReleaseCheck;
      }
      pollfd waiting{socket.fd(), POLLIN, 0};
      const int ready = ::poll(&waiting, 1, kPollSliceMs);
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      const ssize_t got =
          ready < 0 ? -1 : ::recv(socket.fd(), buffer.data(), buffer.size(), MSG_TRUNC);
      // Covers a failed poll too, whose errno is still in place.
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        log::warn("artnet: recv failed, rebinding: " + errno_text(errno));
        break;
      }
      // MSG_TRUNC reports the datagram's full length; only the buffer holds data.
      const std::size_t length =
          std::min<std::size_t>(static_cast<std::size_t>(got), buffer.size());
      const std::optional<TimecodeFields> fields = parse(std::span(buffer).first(length));
      if (!fields) continue;
      // Read afresh for each packet, so an added input follows without a rebind.
      for (const std::string& id : lists_.input_ids()) {
        const std::shared_ptr<TcState> clock = clocks_.state(id);
        if (!clock) continue;
        // One warning per source while the thread lives. The packet still anchors the clock, its
        // label read at the clock's own rate.
        if (fields->type != static_cast<std::uint8_t>(clock->fps()) && warned.insert(id).second)
          log::warn("artnet: frame rate mismatch",
                    {{"source", id},
                     {"packet", unsigned{fields->type}},
                     {"source_fps", std::string(model::to_text(clock->fps()))}});
        clock->anchor(frames_of(*fields, clock->fps()));
      }
    }
  }
}

}  // namespace qv::timecode::artnet

/*
 * Streams audio over UDP to one bridge instance, which sets the pace: its beacons say what it has
 * played and still holds, and the reply is audio rendered toward the wanted lead.
 * BridgeOutput::open does the Open/Format handshake on the calling thread, then hands the same
 * socket to a Session run by its own thread. Rendered chunks go to the network and into a 2 s
 * ring, from which resend requests are served. Output and thread share commands, clock, status and
 * stop flag through shared pointers; the registry is only referenced, so it must outlive the
 * thread.
 */
#include "output/bridge_session.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include "mixer/render.h"
#include "output/output_errors.h"
#include "platform/log.h"
#include "platform/saturating.h"
#include "platform/thread_priority.h"
#include "proto/bridge_proto.h"

namespace qv::output {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Checked between receives, so open() can overrun it by up to one receive time-out.
constexpr auto kHandshakeTimeout = 2s;
constexpr auto kOpenInterval = 250ms;
// Bounds how late a silent session notices the stop flag or its once-a-second check. It must stay
// below one second, because it is passed entirely in the microseconds field of a timeval.
constexpr auto kReceiveTimeout = 100ms;
constexpr auto kIdleAfter = 2s;
constexpr auto kKeepAliveInterval = 1s;
constexpr auto kCheckInterval = 1s;
constexpr auto kSameResendWindow = 20ms;
constexpr std::size_t kReceiveBytes = 2048;
// Also the size of work_, so a loop that renders or resends must not take a longer chunk than
// this.
constexpr std::size_t kChunkFrames = 1024;
constexpr std::size_t kMixFrames = 4096;
// Expedited Forwarding (DSCP 46) in the type-of-service byte.
constexpr int kTypeOfService = 184;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Wall-clock time, unlike the steady clock used for the intervals here. A clock set before 1970
// gives 0, since a negative count would turn into a huge unsigned number.
std::uint64_t unix_ms_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Same address: family, IP and port; for IPv6 also flow info and scope id.
bool same_peer(const udp::endpoint& a, const udp::endpoint& b) {
  if (a != b) return false;
  if (!a.address().is_v6()) return true;
  // The flow info is not part of Asio's address comparison, so it is read from the raw socket
  // address.
  const auto* x = reinterpret_cast<const sockaddr_in6*>(a.data());
  const auto* y = reinterpret_cast<const sockaddr_in6*>(b.data());
  return x->sin6_flowinfo == y->sin6_flowinfo && x->sin6_scope_id == y->sin6_scope_id;
}

// A blocking datagram socket whose receives wait at most kReceiveTimeout.
// Plain POSIX: the bridge thread is an ordinary blocking loop, and Asio's
// synchronous receive would wait past a socket receive time-out.
class DatagramSocket {
 public:
  // Bound to the wildcard address of the peer's family, any port.
  static std::expected<DatagramSocket, std::error_code> bind_any(const udp::endpoint& peer) {
    const bool v6 = peer.address().is_v6();
    DatagramSocket s(::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // The error code is built before the destructor of s runs, so closing the descriptor cannot
    // overwrite errno.
    if (s.fd_ < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    // Port 0 lets the system choose a free port. The peer learns it from the source address of the
    // first Open.
    const udp::endpoint any(v6 ? udp::v6() : udp::v4(), 0);
    if (::bind(s.fd_, any.data(), static_cast<socklen_t>(any.size())) != 0)
      return std::unexpected(std::error_code(errno, std::generic_category()));
    // Option failures leave a usable socket; they are ignored.
    timeval timeout{0, std::chrono::microseconds(kReceiveTimeout).count()};
    (void)::setsockopt(s.fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const int tos = kTypeOfService;
    if (v6)
      (void)::setsockopt(s.fd_, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
    else
      (void)::setsockopt(s.fd_, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
    return s;
  }

  // Leaves -1 behind, so the moved-from socket's destructor does not close the descriptor the new
  // owner uses.
  DatagramSocket(DatagramSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DatagramSocket& operator=(DatagramSocket&&) = delete;
  ~DatagramSocket() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Send errors are the caller's to ignore: a datagram may always be lost.
  void send_to(std::span<const std::uint8_t> bytes, const udp::endpoint& to) const {
    (void)::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, to.data(),
                   static_cast<socklen_t>(to.size()));
  }

  // The datagram's length (cut to the buffer), or none after the time-out
  // or an error.
  std::optional<std::size_t> receive(std::span<std::uint8_t> buffer, udp::endpoint& from) const {
    sockaddr_storage source{};
    socklen_t length = sizeof source;
    const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&source), &length);
    // A time-out and a real error look the same to the caller, which simply goes round its loop
    // again. An empty datagram is not an error and returns a length of 0.
    if (n < 0 || length > sizeof source) return std::nullopt;
    std::memcpy(from.data(), &source, length);
    // The endpoint takes the family and port from the copied bytes, but its size must be set
    // separately to match what the kernel wrote.
    from.resize(length);
    return static_cast<std::size_t>(n);
  }

 private:
  explicit DatagramSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// What a handled datagram leaves for the loop.
enum class Step : std::uint8_t { next, ended };

// Everything the bridge thread owns; made on the opening thread so that the
// thread allocates nothing up front.
class Session {
 public:
  Session(std::string instance, udp::endpoint peer, DatagramSocket socket, std::uint64_t session_id,
          std::uint16_t channels, std::uint32_t rate_hz, const BridgeRegistry& registry,
          std::shared_ptr<mixer::CommandChannel> commands,
          std::shared_ptr<mixer::Graveyard> graveyard, std::shared_ptr<OutputShared> shared,
          std::shared_ptr<BridgeStatus> status, std::shared_ptr<std::atomic<bool>> stop,
          BridgeRenderHooks hooks)
      : instance_(std::move(instance)),
        peer_(peer),
        socket_(std::move(socket)),
        session_id_(session_id),
        channels_(channels),
        rate_hz_(rate_hz),
        history_frames_(std::uint64_t{2} * rate_hz),
        registry_(registry),
        commands_(std::move(commands)),
        shared_(std::move(shared)),
        status_(std::move(status)),
        stop_(std::move(stop)),
        hooks_(std::move(hooks)),
        render_(kMixFrames, channels, std::move(graveyard)),
        work_(kChunkFrames * channels),
        receive_(kReceiveBytes),
        history_(history_frames_ * channels, 0.0f) {
    send_buffer_.reserve(proto::kMaxAudioDatagramBytes);
  }

  // Loops until the session ends. Only the stop flag leads to a Close being sent; the other exits
  // have already set the dead flag, and the peer is told nothing.
  void run() {
    const auto start = Clock::now();
    // Starting all three from now keeps the first check, the idle state and the keep-alive from
    // firing at once.
    last_heard_ = last_keepalive_ = last_report_ = start;
    if (stopped()) return send_close();
    for (;;) {
      // Tested before each receive, so steady traffic cannot starve the check. With no traffic it
      // runs at most about 100 ms late.
      if (Clock::now() - last_report_ >= kCheckInterval && !once_a_second()) return;
      udp::endpoint from;
      const auto n = socket_.receive(receive_, from);
      // Datagrams from any other address are dropped before decoding. The handlers then compare
      // the session id as well, so leftovers of an earlier session with the same peer are ignored.
      if (n && same_peer(from, peer_)) {
        if (auto packet = proto::decode(std::span(receive_).first(*n)); packet) {
          if (handle(*packet) == Step::ended) return;
        }
      }
      if (stopped()) return send_close();
    }
  }

 private:
  bool stopped() const { return stop_->load(std::memory_order_relaxed); }

  void send_close() {
    proto::encode(proto::Close{session_id_}, send_buffer_);
    socket_.send_to(send_buffer_, peer_);
  }

  void send_open() {
    proto::encode(proto::Open{session_id_}, send_buffer_);
    socket_.send_to(send_buffer_, peer_);
  }

  // Marks the output dead for those who hold the shared state and returns the value that makes
  // run() leave its loop.
  Step end(std::string_view message) {
    log::info(message, {{"instance", instance_}});
    shared_->dead.store(true, std::memory_order_relaxed);
    return Step::ended;
  }

  // False when the session ended.
  bool once_a_second() {
    const auto now = Clock::now();
    last_report_ = now;
    if (resend_count_ > 0) {
      log::info("bridge resent lost packets", {{"instance", instance_},
                                               {"resends", unsigned{resend_count_}},
                                               {"frames", std::uint64_t{resent_frames_}}});
      // Counts cover one interval only, so the log shows resends since the last line and not a
      // running total.
      resend_count_ = 0;
      resent_frames_ = 0;
    }
    // Without a beacon in the last interval min_fill_ is still the maximum, so silence from the
    // peer is not logged as a dip.
    if (min_fill_ < dip_threshold_) {
      const std::uint64_t target = status_->target_fill.load(std::memory_order_relaxed);
      log::info("bridge ring dipped below one block; raise the buffer leeway if this repeats",
                {{"instance", instance_},
                 {"min_ms", std::uint64_t{min_fill_} * 1000 / rate_hz_},
                 {"target_ms", target * 1000 / rate_hz_}});
    }
    // Tested before the address and format, so an instance that went silent is logged as silent
    // and not as changed.
    if (!registry_.instance_alive(instance_)) {
      end("bridge beacons stopped, closing session");
      return false;
    }
    if (!registry_.session_matches(instance_, peer_, channels_, rate_hz_)) {
      end("bridge endpoint or format changed, closing session");
      return false;
    }
    // No beacon means no rendering, so queued commands would wait for as long as the instance's
    // host stands still. The empty render takes them in once per check, and an Open is sent to
    // keep the session known to the peer.
    if (now - last_heard_ > kIdleAfter) {
      if (hooks_.before) hooks_.before();
      render({});  // takes in commands while the clock stands still
      if (hooks_.after) hooks_.after();
      if (now - last_keepalive_ >= kKeepAliveInterval) {
        last_keepalive_ = now;
        send_open();
      }
    }
    // Begins a new interval, so that one dip is reported once and not every second afterwards.
    min_fill_ = kMaxU32;
    return true;
  }

  // Ignores packets of another session and kinds it has no use for. Only a Format or a Beacon
  // counts as hearing from the instance; resend requests and reports do not end the idle state.
  Step handle(const proto::Packet& packet) {
    if (const auto* format = std::get_if<proto::Format>(&packet)) {
      if (format->session != session_id_) return Step::next;
      last_heard_ = Clock::now();
      // The work buffer, the history and the render state were sized for the agreed format, so a
      // change cannot be followed within a session.
      if (format->channels != channels_ || format->sample_rate != rate_hz_) {
        log::info("bridge format changed, closing session",
                  {{"instance", instance_},
                   {"channels", unsigned{format->channels}},
                   {"sample_rate", unsigned{format->sample_rate}}});
        shared_->dead.store(true, std::memory_order_relaxed);
        return Step::ended;
      }
      return Step::next;
    }
    if (const auto* beacon = std::get_if<proto::Beacon>(&packet)) {
      if (beacon->session != session_id_) return Step::next;
      return on_beacon(*beacon);
    }
    if (const auto* resend = std::get_if<proto::ResendRequest>(&packet)) {
      if (resend->session == session_id_) on_resend(*resend);
      return Step::next;
    }
    if (const auto* gaps = std::get_if<proto::GapReport>(&packet)) {
      if (gaps->session == session_id_)
        on_report(gaps->total, gap_total_seen_, OutputErrorKind::network,
                  "bridge packet gap: audio lost on the network");
      return Step::next;
    }
    if (const auto* underruns = std::get_if<proto::UnderrunReport>(&packet)) {
      if (underruns->session == session_id_)
        on_report(underruns->total, underrun_total_seen_, OutputErrorKind::buffer,
                  "bridge underrun: plugin ring ran dry, padded with silence");
      return Step::next;
    }
    if (const auto* close = std::get_if<proto::Close>(&packet)) {
      // The peer ended the session itself, so no Close goes back.
      if (close->session == session_id_) return end("bridge closed the session");
    }
    return Step::next;
  }

  // Works in frames on the instance's timeline: p is the position played, r the fill it holds, b
  // its block, and c the next frame to render. It checks the timeline, updates the status, then
  // renders what is missing up to p + extra + b.
  Step on_beacon(const proto::Beacon& beacon) {
    last_heard_ = Clock::now();
    const std::uint64_t p = beacon.position;
    const std::uint64_t r = beacon.fill;
    const std::uint64_t b = beacon.block;
    std::uint64_t c = shared_->frame_clock.load(std::memory_order_relaxed);
    if (!started_) {
      // A position this close to the end of the u64 range would wrap the
      // clock; the instance's timeline cannot be followed.
      if (p > kMaxU64 - r) return end("bridge timeline restarted, closing session");
      // With p = 10000 and r = 256 rendering starts at frame 10256, so audio the instance already
      // holds is not sent again.
      c = p + r;  // the next rendered frame is the first the instance lacks
      shared_->frame_clock.store(c, std::memory_order_relaxed);
    } else {
      // The position plus fill lies more than the 2 s history behind the clock. At 48 kHz, p =
      // 1000 and r = 512 reach only 97512, so a clock at 200000 ends the session, while a beacon
      // that is merely a little old passes. Saturation keeps a large p from wrapping into a false
      // restart.
      if (platform::saturating_add(p, platform::saturating_add(r, history_frames_)) < c)
        return end("bridge timeline restarted, closing session");
      if (p > c) {
        // The instance played silence over frames it never got: they are
        // lost, and the tracks move on past them, so that everything after
        // the gap is heard on its planned frame, in step with the other
        // outputs, instead of that much late.
        log::warn("bridge underrun: plugin ran out of audio",
                  {{"instance", instance_}, {"gap_frames", p - c}});
        if (hooks_.before) hooks_.before();
        mixer::skip_frames(p - c, shared_->frame_clock, render_, rate_hz_, *commands_);
        if (hooks_.after) hooks_.after();
        c = p;
      }
    }
    // Read again for each beacon, so a change by the user works without a new session. A higher
    // value is filled up over the next beacons; after a lower one nothing is rendered until the
    // instance has played the surplus down.
    const std::uint64_t e = registry_.extra_frames(instance_, rate_hz_);

    // Moving average that takes 2 % of the difference per beacon: from 0, a fill of 500 gives 10.
    // The reading therefore climbs slowly after the start.
    fill_average_ += (static_cast<float>(beacon.fill) - fill_average_) * 0.02f;
    status_->avg_fill.store(fill_average_ <= 0.0f ? 0u
                            : fill_average_ >= static_cast<float>(kMaxU32)
                                ? kMaxU32
                                : static_cast<std::uint32_t>(fill_average_),
                            std::memory_order_relaxed);
    // The first beacon is left out because its fill dates from before this session sent any audio.
    if (started_) min_fill_ = std::min(min_fill_, beacon.fill);
    status_->target_fill.store(static_cast<std::uint32_t>(std::min<std::uint64_t>(e + b, kMaxU32)),
                               std::memory_order_relaxed);
    status_->last_beacon_ms.store(unix_ms_now(), std::memory_order_relaxed);
    dip_threshold_ = beacon.block / 2;

    // Saturates at the top of the range; a wrapped sum would fall below the clock and look as if
    // nothing were wanted.
    const std::uint64_t ahead = platform::saturating_add(platform::saturating_add(p, e), b);
    // Example: p = 10000, extra 480, b = 512 and c = 10500 give 10992 - 10500 = 492 frames. A
    // clock already past the target gives 0 and not a wrapped difference.
    const std::uint64_t wanted = std::min(ahead > c ? ahead - c : 0, history_frames_);
    if (wanted > 0) {
      // Limits the burst per beacon, so a large rise in extra latency is spread out. With b = 512
      // at most 1024 frames go out, with b = 2048 at most 4096; the rest follows on later beacons.
      const std::uint64_t amount =
          std::min<std::uint64_t>(wanted, std::max<std::uint64_t>(kChunkFrames, 4 * (b / 2)));
      if (c > kMaxU64 - amount) return end("bridge timeline restarted, closing session");
      // The stop flag is tested per chunk, so closing does not wait for the whole burst.
      for (std::uint64_t done = 0; done < amount && !stopped();) {
        const std::size_t frames =
            static_cast<std::size_t>(std::min<std::uint64_t>(amount - done, kChunkFrames));
        const std::span<float> chunk(work_.data(), frames * channels_);
        // The buffer still holds the last rendered or resent chunk.
        std::fill(chunk.begin(), chunk.end(), 0.0f);
        if (hooks_.before) hooks_.before();
        // Has to be read before rendering, which moves the clock on; this is the number of the
        // chunk's first frame for both the ring and the packets.
        const std::uint64_t first = shared_->frame_clock.load(std::memory_order_relaxed);
        render(chunk);
        remember(first, chunk);
        send_audio(first, chunk);
        if (hooks_.after) hooks_.after();
        done += frames;
      }
    }
    started_ = true;
    return Step::next;
  }

  // Serves the half-open range [from_frame, to_frame) as far as the ring still holds it. With c =
  // 200000 at 48 kHz the oldest frame is 104000, so a request for 100000 to 104500 yields 104000
  // to 104500.
  void on_resend(const proto::ResendRequest& request) {
    const std::uint64_t c = shared_->frame_clock.load(std::memory_order_relaxed);
    const std::uint64_t oldest = c > history_frames_ ? c - history_frames_ : 0;
    const std::uint64_t a = std::max(request.from_frame, oldest);
    const std::uint64_t z = std::min(request.to_frame, c);
    // Also covers reversed, empty, expired and not yet rendered ranges.
    if (a >= z) return;
    const auto now = Clock::now();
    // A repeat of the same clipped range within 20 ms is dropped, as the first answer may still be
    // on its way. Only the last served range is remembered.
    if (last_resend_ && last_resend_->from == a && last_resend_->to == z &&
        now - last_resend_->at < kSameResendWindow)
      return;
    last_resend_ = ResendServed{a, z, now};
    if (resend_count_ < kMaxU32) ++resend_count_;
    // A separate load and store suffice as long as the bridge thread is the only writer.
    if (const auto served = status_->resends.load(std::memory_order_relaxed); served < kMaxU32)
      status_->resends.store(served + 1, std::memory_order_relaxed);
    resent_frames_ = platform::saturating_add(resent_frames_, z - a);
    for (std::uint64_t f = a; f < z;) {
      const std::size_t frames =
          static_cast<std::size_t>(std::min<std::uint64_t>(z - f, kChunkFrames));
      const std::span<float> chunk(work_.data(), frames * channels_);
      recall(f, chunk);
      send_audio(f, chunk);
      f += frames;
    }
  }

  // Turns the peer's running total into new events: 7 after 5 counts 2, and 3 after 7 counts 3.
  // The first report of a session counts in full because seen starts at 0.
  void on_report(std::uint32_t total, std::uint32_t& seen, OutputErrorKind kind,
                 std::string_view message) {
    // A total below the last one means the instance's count started again.
    const std::uint32_t fresh = total >= seen ? total - seen : total;
    seen = total;
    if (fresh == 0) return;
    log::warn(message,
              {{"instance", instance_}, {"new", unsigned{fresh}}, {"total", unsigned{total}}});
    note_output_error(instance_, kind, fresh);
    // The instance's ring ran dry while this output had nothing to sound:
    // no sound was cut.
    if (kind == OutputErrorKind::buffer && !render_.sounds())
      note_output_error(instance_, OutputErrorKind::unheard, fresh);
  }

  void render(std::span<float> buffer) {
    mixer::handle_tracks<float>(buffer, shared_->frame_clock, render_, channels_, rate_hz_,
                                *commands_, shared_->peaks);
  }

  // Copies frames [first, first + n) of `samples` into or out of the
  // history ring, which wraps every 2 s.
  template <class Copy>
  void for_history(std::uint64_t first, std::size_t frames, Copy copy) {
    std::size_t done = 0;
    while (done < frames) {
      // The frame number alone fixes the slot, so writing and reading agree without a stored write
      // position. At 48 kHz, 1024 frames from 95500 are split into 500 at slot 95500 and 524 at
      // slot 0.
      const std::uint64_t slot = (first + done) % history_frames_;
      const std::size_t run =
          static_cast<std::size_t>(std::min<std::uint64_t>(frames - done, history_frames_ - slot));
      // Offsets and length are passed in samples, not frames: first the place in the chunk, then
      // the place in the ring.
      copy(done * channels_, static_cast<std::size_t>(slot) * channels_, run * channels_);
      done += run;
    }
  }
  void remember(std::uint64_t first, std::span<const float> chunk) {
    for_history(first, chunk.size() / channels_,
                [&](std::size_t from, std::size_t to, std::size_t n) {
                  std::copy_n(chunk.begin() + from, n, history_.begin() + to);
                });
  }
  void recall(std::uint64_t first, std::span<float> chunk) {
    for_history(first, chunk.size() / channels_,
                [&](std::size_t to, std::size_t from, std::size_t n) {
                  std::copy_n(history_.begin() + from, n, chunk.begin() + to);
                });
  }

  // Whole frames, at most frames_per_packet of them per datagram.
  void send_audio(std::uint64_t first_frame, std::span<const float> samples) {
    // If 300 frames fitted in a packet, a chunk of 1024 would go out as 300, 300, 300 and 124,
    // each with its own first frame number, so one lost datagram leaves a gap the peer can name.
    const std::size_t per_packet = proto::frames_per_packet(channels_);
    const std::size_t frames = samples.size() / channels_;
    for (std::size_t offset = 0; offset < frames; offset += per_packet) {
      const std::size_t count = std::min(per_packet, frames - offset);
      proto::encode_audio(session_id_, first_frame + offset, channels_,
                          samples.subspan(offset * channels_, count * channels_), send_buffer_);
      socket_.send_to(send_buffer_, peer_);
    }
  }

  struct ResendServed {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    Clock::time_point at;
  };

  const std::string instance_;
  const udp::endpoint peer_;
  const DatagramSocket socket_;
  const std::uint64_t session_id_;
  const std::uint16_t channels_;
  const std::uint32_t rate_hz_;
  // Must stay declared before history_, whose size is computed from it; members are initialised in
  // declaration order.
  const std::uint64_t history_frames_;
  // Used by each beacon and each check, so the registry has to live until the thread is joined.
  const BridgeRegistry& registry_;
  std::shared_ptr<mixer::CommandChannel> commands_;
  std::shared_ptr<OutputShared> shared_;
  std::shared_ptr<BridgeStatus> status_;
  std::shared_ptr<std::atomic<bool>> stop_;
  const BridgeRenderHooks hooks_;
  mixer::RenderState render_;
  std::vector<float> work_;
  std::vector<std::uint8_t> send_buffer_;
  std::vector<std::uint8_t> receive_;
  std::vector<float> history_;

  // Time of the last Format or Beacon of this session.
  Clock::time_point last_heard_;
  Clock::time_point last_keepalive_;
  Clock::time_point last_report_;
  bool started_ = false;
  float fill_average_ = 0.0f;
  // Lowest fill in beacons since the last check; the maximum means none has been seen.
  std::uint32_t min_fill_ = kMaxU32;
  std::uint32_t dip_threshold_ = 0;
  std::uint32_t resend_count_ = 0;
  std::uint64_t resent_frames_ = 0;
  std::optional<ResendServed> last_resend_;
  std::uint32_t gap_total_seen_ = 0;
  std::uint32_t underrun_total_seen_ = 0;
};

// Each calling thread seeds its own generator once, so concurrent opens need no lock.
std::uint64_t draw_session_id() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator();
}

}  // namespace

std::string_view user_text(BridgeError error) {
  switch (error) {
    case BridgeError::not_registered:
      return "bridge instance not in registry";
    case BridgeError::bind_failed:
      return "failed to bind bridge socket";
    case BridgeError::handshake_timed_out:
      return "bridge handshake timed out";
    case BridgeError::unusable_format:
      return "bridge reported unusable format";
    case BridgeError::spawn_failed:
      return "failed to spawn bridge thread";
  }
  // Reached only for a value outside the enumerators. Leaving out a default case lets the compiler
  // warn when a new one has no text.
  return "bridge error";
}

BridgeOutput::BridgeOutput(Private, std::string instance, std::uint16_t channels,
                           std::uint32_t rate_hz)
    : device_(std::move(instance)),
      channels_(channels),
      sample_rate_hz_(rate_hz),
      commands_(std::make_shared<mixer::CommandChannel>()),
      graveyard_(std::make_shared<mixer::Graveyard>()),
      shared_(std::make_shared<OutputShared>(channels)),
      status_(std::make_shared<BridgeStatus>()),
      stop_(std::make_shared<std::atomic<bool>>(false)) {}

// The flag must be set before the join, or the thread would never leave its loop. The wait
// includes any render or hook call in progress, and otherwise lasts up to about one receive
// time-out.
BridgeOutput::~BridgeOutput() {
  stop_->store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

// Blocks the caller for up to about two seconds during the handshake. Failures before the thread
// starts return an error, and no thread is left running.
std::expected<std::unique_ptr<BridgeOutput>, BridgeError> BridgeOutput::open(
    std::string_view instance, const BridgeRegistry& registry, BridgeRenderHooks hooks) {
  const std::string id(instance);
  // The address is copied once and fixed for the session; a later change in the registry ends the
  // session instead of redirecting it.
  const auto peer = registry.instance_addr(id);
  if (!peer) {
    log::error(user_text(BridgeError::not_registered), {{"instance", id}});
    return std::unexpected(BridgeError::not_registered);
  }
  auto socket = DatagramSocket::bind_any(*peer);
  if (!socket) {
    log::error(user_text(BridgeError::bind_failed), {{"err", socket.error().message()}});
    return std::unexpected(BridgeError::bind_failed);
  }
  const std::uint64_t session_id = draw_session_id();

  std::vector<std::uint8_t> send_buffer;
  std::vector<std::uint8_t> receive(kReceiveBytes);
  const auto deadline = Clock::now() + kHandshakeTimeout;
  std::optional<Clock::time_point> last_open;
  std::optional<proto::Format> format;
  while (!format) {
    const auto now = Clock::now();
    if (now >= deadline) {
      log::error(user_text(BridgeError::handshake_timed_out),
                 {{"instance", id}, {"addr", endpoint_text(*peer)}});
      return std::unexpected(BridgeError::handshake_timed_out);
    }
    // Open is repeated because either it or the answer may be lost. As the receive wakes every 100
    // ms when nothing arrives, the real spacing is about 300 ms.
    if (!last_open || now - *last_open >= kOpenInterval) {
      last_open = now;
      proto::encode(proto::Open{session_id}, send_buffer);
      socket->send_to(send_buffer, *peer);
    }
    udp::endpoint from;
    const auto n = socket->receive(receive, from);
    // Foreign or unreadable datagrams only restart the loop; the deadline stays fixed, so a stream
    // of them cannot prolong the handshake.
    if (!n || !same_peer(from, *peer)) continue;
    const auto packet = proto::decode(std::span(receive).first(*n));
    if (!packet) continue;
    if (const auto* f = std::get_if<proto::Format>(&*packet); f && f->session == session_id)
      format = *f;
  }

  // The format sizes every buffer of the session, so it must be sane.
  if (format->channels < 1 || format->channels > kMaxChannels || format->sample_rate < kMinRateHz ||
      format->sample_rate > kMaxRateHz) {
    log::error(user_text(BridgeError::unusable_format),
               {{"instance", id},
                {"channels", unsigned{format->channels}},
                {"samplerate", unsigned{format->sample_rate}}});
    return std::unexpected(BridgeError::unusable_format);
  }
  log::info("bridge session established", {{"instance", id},
                                           {"addr", endpoint_text(*peer)},
                                           {"channels", unsigned{format->channels}},
                                           {"samplerate", unsigned{format->sample_rate}}});

  // Made before the session because it creates the shared objects that the session takes copies
  // of.
  auto output =
      std::make_unique<BridgeOutput>(Private{}, id, format->channels, format->sample_rate);
  try {
    // The 2 s history of a wide, fast format can be more than the machine has.
    auto session = std::make_unique<Session>(id, *peer, std::move(*socket), session_id,
                                             format->channels, format->sample_rate, registry,
                                             output->commands_, output->graveyard_, output->shared_,
                                             output->status_, output->stop_, std::move(hooks));
    // The thread owns the session through the capture, so buffers and socket are released when it
    // finishes. If starting the thread throws, the capture is destroyed and thread_ stays
    // unjoinable, so dropping the output does not wait.
    output->thread_ = std::thread(
        [session = std::move(session), shared = output->shared_, name = "bridge-" + id]() {
          // Thread names hold 15 characters; the start of the id tells them apart.
          // Its audio waits in the session's history, so it needs no raise.
          if (!platform::run_thread_as(name, platform::ThreadRole::normal, [&] { session->run(); }))
            shared->dead.store(true, std::memory_order_relaxed);  // ended, as if the instance left
        });
  } catch (const std::exception& e) {
    // Also reached when allocating the session's buffers fails, not only when the thread cannot be
    // started.
    log::error(user_text(BridgeError::spawn_failed), {{"err", e.what()}});
    return std::unexpected(BridgeError::spawn_failed);
  }
  return output;
}

}  // namespace qv::output

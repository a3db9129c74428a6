#include "platform/audio/pulse_host.h"

#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>

#include "platform/thread_priority.h"

namespace qv::platform::audio {

namespace {

// How long we wait for a server to accept a connection before counting it
// absent; a local server answers in milliseconds.
constexpr pa_usec_t kConnectTimeoutUs = 3'000'000;

// A record stream's fragment when the caller leaves the size to us: about
// one device block, so a decoder sees its audio within milliseconds instead
// of in the server's default fragments of up to two seconds.
constexpr std::uint32_t kInputFragmentMs = 10;

// A rewind replaces queued audio only this far beyond what the sink has
// taken (its configured latency ahead of what is heard): the rewritten
// audio must reach the server before the sink reads on into it. It passes
// the server's main thread on its way, which a machine busy on every core
// holds back by several milliseconds: a rewrite that comes later than the
// sink loses its first frames in the server, unannounced (2 ms lost up to
// 10 ms of a track's start under stress-ng on every core).
constexpr std::uint64_t kRewindGuardNs = 12'000'000;

// A server slow to answer is as slow to take a rewrite: the guard grows by
// twice the longest way a request took to it lately, which halves over
// about half a second of writes.
constexpr std::uint64_t kTransportDecay = 64;

constexpr std::array kPulseTypes{SampleType::f32, SampleType::i32, SampleType::i24, SampleType::i16,
                                 SampleType::u8};

std::optional<pa_sample_format_t> pulse_format(SampleType type) {
  switch (type) {
    case SampleType::f32:
      return PA_SAMPLE_FLOAT32LE;
    case SampleType::i32:
      return PA_SAMPLE_S32LE;
    case SampleType::i24:
      return PA_SAMPLE_S24_32LE;
    case SampleType::i16:
      return PA_SAMPLE_S16LE;
    case SampleType::u8:
      return PA_SAMPLE_U8;
    default:
      return std::nullopt;
  }
}

std::size_t frame_bytes(const StreamConfig& config) {
  return std::size_t{config.channels} * sample_bytes(config.type);
}

std::uint32_t max_buffer_frames(SampleType type, std::uint16_t channels) {
  return static_cast<std::uint32_t>(PulseHost::kMaxBufferBytes /
                                    (sample_bytes(type) * std::max<std::uint16_t>(channels, 1)));
}

struct DeviceInfo {
  std::string name;
  std::string description;
  std::uint16_t channels = 0;
  bool output = false;
  std::uint32_t rate_hz = 0;
  pa_sample_format_t format = PA_SAMPLE_FLOAT32LE;
};

// The server converts any format; a source's own one is kept where we have it.
SampleType sample_type_of(pa_sample_format_t format) {
  for (SampleType type : kPulseTypes)
    if (pulse_format(type) == format) return type;
  return SampleType::f32;
}

}  // namespace

// One libpulse context on its own threaded main loop.
class PulseConnection {
 public:
  // `thread_name` names the loop's thread (at most 15 bytes).
  static std::expected<std::unique_ptr<PulseConnection>, AudioError> open(
      const std::optional<std::string>& server, const std::string& client_name,
      const char* thread_name) {
    std::unique_ptr<PulseConnection> c(new PulseConnection());
    c->loop_ = pa_threaded_mainloop_new();
    if (c->loop_ == nullptr) return std::unexpected(AudioError::server_unavailable);
    pa_threaded_mainloop_set_name(c->loop_, thread_name);
    c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), client_name.c_str());
    if (c->context_ == nullptr) return std::unexpected(AudioError::server_unavailable);
    pa_context_set_state_callback(c->context_, &PulseConnection::on_context_state, c.get());
    if (pa_threaded_mainloop_start(c->loop_) < 0)
      return std::unexpected(AudioError::server_unavailable);
    c->started_ = true;

    Lock lock(*c);
    // No autospawn: a server that is not running counts as absent.
    if (pa_context_connect(c->context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0)
      return std::unexpected(AudioError::server_unavailable);
    pa_time_event* timer = pa_context_rttime_new(c->context_, pa_rtclock_now() + kConnectTimeoutUs,
                                                 &PulseConnection::on_timeout, c.get());
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(c->context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state) || c->timed_out_) {
        if (timer != nullptr) pa_threaded_mainloop_get_api(c->loop_)->time_free(timer);
        return std::unexpected(AudioError::server_unavailable);
      }
      pa_threaded_mainloop_wait(c->loop_);
    }
    if (timer != nullptr) pa_threaded_mainloop_get_api(c->loop_)->time_free(timer);
    return c;
  }

  ~PulseConnection() {
    if (context_ != nullptr) {
      {
        Lock lock(*this);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
      }
      context_ = nullptr;
    }
    if (loop_ != nullptr) {
      if (started_) pa_threaded_mainloop_stop(loop_);
      pa_threaded_mainloop_free(loop_);
    }
  }

  class Lock {
   public:
    explicit Lock(PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_context* context() const { return context_; }
  pa_threaded_mainloop* loop() const { return loop_; }
  void wait() { pa_threaded_mainloop_wait(loop_); }
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  // Caller holds the lock. Runs the operation to its end; false when it was
  // cancelled (the connection failed) or could not be issued.
  bool finish(pa_operation* op) {
    if (op == nullptr) return false;
    pa_operation_state_t state;
    while ((state = pa_operation_get_state(op)) == PA_OPERATION_RUNNING) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) break;
      wait();
    }
    pa_operation_unref(op);
    return state == PA_OPERATION_DONE;
  }

  // Caller holds the lock.
  bool ready() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

  // Called on the loop's thread with the new state; set before the stream runs.
  std::function<void(pa_context_state_t)> on_state;

 private:
  PulseConnection() = default;

  static void on_context_state(pa_context* c, void* self_ptr) {
    auto* self = static_cast<PulseConnection*>(self_ptr);
    if (self->on_state) self->on_state(pa_context_get_state(c));
    self->signal();
  }
  static void on_timeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self_ptr) {
    auto* self = static_cast<PulseConnection*>(self_ptr);
    self->timed_out_ = true;
    self->signal();
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
  bool timed_out_ = false;
};

namespace {

// Runs `issue` (which starts an operation with the given callback user data)
// on the control connection and waits for it.
template <class Issue>
bool run(PulseConnection& c, Issue issue) {
  PulseConnection::Lock lock(c);
  if (!c.ready()) return false;
  return c.finish(issue());
}

struct ListQuery {
  PulseConnection* connection;
  std::vector<DeviceInfo> devices;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* q = static_cast<ListQuery*>(user);
  if (eol == 0 && info != nullptr)
    q->devices.push_back({info->name, info->description ? info->description : "",
                          info->sample_spec.channels, true, info->sample_spec.rate,
                          info->sample_spec.format});
  q->connection->signal();
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* q = static_cast<ListQuery*>(user);
  if (eol == 0 && info != nullptr)
    q->devices.push_back({info->name, info->description ? info->description : "",
                          info->sample_spec.channels, false, info->sample_spec.rate,
                          info->sample_spec.format});
  q->connection->signal();
}

struct ServerQuery {
  PulseConnection* connection;
  std::string default_sink;
  std::string default_source;
};

void on_server(pa_context*, const pa_server_info* info, void* user) {
  auto* q = static_cast<ServerQuery*>(user);
  if (info != nullptr) {
    q->default_sink = info->default_sink_name ? info->default_sink_name : "";
    q->default_source = info->default_source_name ? info->default_source_name : "";
  }
  q->connection->signal();
}

struct VolumeQuery {
  PulseConnection* connection;
  bool found = false;
  pa_cvolume volume{};
};

void on_sink_volume(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* q = static_cast<VolumeQuery*>(user);
  if (eol == 0 && info != nullptr) {
    q->found = true;
    q->volume = info->volume;
  }
  q->connection->signal();
}

struct SuccessQuery {
  PulseConnection* connection;
  bool ok = false;
};

void on_success(pa_context*, int success, void* user) {
  auto* q = static_cast<SuccessQuery*>(user);
  q->ok = success != 0;
  q->connection->signal();
}

// What a playback and a record stream share: a connection of their own, so
// their callbacks never wait behind the control connection; the stream in the
// configured format; and one report of the first failure once it runs.
class PulseStreamCore {
 public:
  PulseStreamCore(std::unique_ptr<PulseConnection> connection, const StreamConfig& config,
                  ErrorCallback on_error)
      : connection_(std::move(connection)), config_(config), on_error_(std::move(on_error)) {}

  // Control thread, lock held. Makes the stream and watches it and the
  // connection; the data callback is the owner's to set.
  std::expected<void, AudioError> create(const char* name) {
    pa_sample_spec spec{};
    spec.format = *pulse_format(config_.type);
    spec.rate = config_.rate_hz;
    spec.channels = static_cast<std::uint8_t>(config_.channels);
    pa_channel_map map;
    if (pa_channel_map_init_auto(&map, config_.channels, PA_CHANNEL_MAP_DEFAULT) == nullptr)
      pa_channel_map_init_extend(&map, config_.channels, PA_CHANNEL_MAP_AUX);
    stream_ = pa_stream_new(connection_->context(), name, &spec, &map);
    if (stream_ == nullptr) return std::unexpected(AudioError::unsupported_config);
    pa_stream_set_state_callback(stream_, &PulseStreamCore::on_stream_state, this);
    connection_->on_state = [this](pa_context_state_t state) {
      if (!PA_CONTEXT_IS_GOOD(state)) report(AudioError::server_lost);
    };
    return {};
  }

  // Control thread, lock held, after the stream was told to connect. A stream
  // that never ran fails here; the error callback is for later failures.
  std::expected<void, AudioError> wait_until_running() {
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return std::unexpected(failure());
      connection_->wait();
    }
    running_.store(true);
    return {};
  }

  // Control thread, first thing in the owner's destructor, while what its
  // callbacks use still exists: no callback runs after this.
  void close() {
    {
      PulseConnection::Lock lock(*connection_);
      closing_.store(true);
      connection_->on_state = nullptr;
      if (stream_ != nullptr) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
      }
    }
    connection_.reset();  // stops the loop
  }

  // Caller holds the lock.
  AudioError failure() const {
    if (!connection_->ready()) return AudioError::server_lost;
    const int err = pa_context_errno(connection_->context());
    if (err == PA_ERR_NOENTITY || err == PA_ERR_KILLED) return AudioError::device_disconnected;
    if (err == PA_ERR_INVALID || err == PA_ERR_NOTSUPPORTED) return AudioError::unsupported_config;
    return AudioError::stream_failed;
  }

  PulseConnection& connection() { return *connection_; }
  pa_stream* stream() const { return stream_; }
  const StreamConfig& config() const { return config_; }
  bool running() const { return running_.load(); }
  // Loop thread: once set, no data is handed on.
  bool closing() const { return closing_.load(std::memory_order_relaxed); }

 private:
  void report(AudioError error) {
    if (closing_.load() || !running_.load()) return;
    if (!reported_.exchange(true)) on_error_(error);
  }

  // Loop thread.
  static void on_stream_state(pa_stream* s, void* self_ptr) {
    auto* self = static_cast<PulseStreamCore*>(self_ptr);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
      // A device that goes away kills its streams (we asked not to be moved).
      self->report(self->connection_->ready() ? AudioError::device_disconnected
                                              : AudioError::server_lost);
    }
    self->connection_->signal();
  }

  std::unique_ptr<PulseConnection> connection_;
  StreamConfig config_;
  ErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> reported_{false};
};

class PulseOutputStream final : public OutputStream {
 public:
  static constexpr const char* kThreadName = "pulse-output";

  // Made by build_stream() only.
  PulseOutputStream(std::unique_ptr<PulseConnection> connection, std::string sink,
                    const StreamConfig& config, RenderCallback render, ErrorCallback on_error,
                    UnderrunCallback on_underrun, RewindCallback on_rewind)
      : core_(std::move(connection), config, std::move(on_error)),
        sink_(std::move(sink)),
        render_(std::move(render)),
        on_underrun_(std::move(on_underrun)),
        on_rewind_(std::move(on_rewind)),
        buffer_(std::size_t{config.buffer_frames} * frame_bytes(config)) {}

  // Control thread, once, right after construction.
  std::expected<void, AudioError> prepare() {
    PulseConnection& c = core_.connection();
    PulseConnection::Lock lock(c);
    VolumeQuery probe{&c};
    if (!c.finish(pa_context_get_sink_info_by_name(c.context(), sink_.c_str(), &on_sink_volume,
                                                   &probe)) ||
        !probe.found)
      return std::unexpected(AudioError::device_not_found);
    if (auto created = core_.create("output"); !created) return created;
    pa_stream_set_write_callback(core_.stream(), &PulseOutputStream::on_write, this);
    pa_stream_set_underflow_callback(core_.stream(), &PulseOutputStream::on_underflow, this);
    pa_stream_set_suspended_callback(core_.stream(), &PulseOutputStream::on_suspended, this);
    if (on_rewind_) {
      // Any thread asks for a rewind through this descriptor, which wakes the
      // loop thread without its lock.
      wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      if (wake_fd_ < 0) return std::unexpected(AudioError::stream_failed);
      pa_mainloop_api* api = pa_threaded_mainloop_get_api(c.loop());
      wake_event_ = api->io_new(api, wake_fd_, PA_IO_EVENT_INPUT, &on_wake, this);
      if (wake_event_ == nullptr) return std::unexpected(AudioError::stream_failed);
    }
    return {};
  }

  ~PulseOutputStream() override {
    if (wake_event_ != nullptr) {
      PulseConnection::Lock lock(core_.connection());
      pa_threaded_mainloop_get_api(core_.connection().loop())->io_free(wake_event_);
    }
    core_.close();
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  void request_rewind() override {
    if (wake_fd_ < 0) return;
    rewind_wanted_.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    // A full counter already wakes the loop.
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
  }

  std::expected<void, AudioError> play() override {
    PulseConnection& c = core_.connection();
    PulseConnection::Lock lock(c);
    if (core_.running()) {
      SuccessQuery q{&c};
      if (!c.finish(pa_stream_cork(core_.stream(), 0, &on_stream_success, &q)) || !q.ok)
        return std::unexpected(core_.failure());
      return {};
    }
    // With latency adjustment the server gives the sink (tlength - 2 ×
    // minreq) / 2 of latency, one device buffer here: the configured size
    // sets the sink's period. The stream's own queue it sizes to the sink's
    // latency plus two minimum requests: three buffers, so a refill may come
    // up to two periods late. Each GO waits behind that queue; two buffers
    // saved a GO about 11 ms but lost samples on a loaded machine, and a
    // dropout in a show costs more than the wait.
    // No start threshold: after an underrun the server plays on through the
    // gap and drops the frames that come too late, so every later frame is
    // heard on its place in the stream. With one, it would wait for a full
    // queue again and the output would stay late by the gap ever after,
    // out of step with the other outputs and its own frame clock.
    const auto bytes = static_cast<std::uint32_t>(buffer_.size());
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = 4 * bytes;
    attr.prebuf = 0;
    attr.minreq = bytes;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                       PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_playback(core_.stream(), sink_.c_str(), &attr, flags, nullptr, nullptr) <
        0)
      return std::unexpected(core_.failure());
    return core_.wait_until_running();
  }

  std::expected<void, AudioError> pause() override {
    PulseConnection& c = core_.connection();
    PulseConnection::Lock lock(c);
    if (pa_stream_get_state(core_.stream()) != PA_STREAM_READY)
      return std::unexpected(core_.failure());
    SuccessQuery q{&c};
    if (!c.finish(pa_stream_cork(core_.stream(), 1, &on_stream_success, &q)) || !q.ok)
      return std::unexpected(core_.failure());
    return {};
  }

 private:
  static void on_stream_success(pa_stream*, int success, void* user) {
    auto* q = static_cast<SuccessQuery*>(user);
    q->ok = success != 0;
    q->connection->signal();
  }

  // Loop thread: the server's buffer for the stream ran dry where it says.
  // What was written from there on came too late and is dropped, however
  // long after the output rendered it. Counted from the first request on,
  // not only once play() has returned: on a loaded machine the server told
  // underruns of the first blocks before the waiting thread got the lock
  // back.
  static void on_underflow(pa_stream* s, void* self_ptr) {
    auto* self = static_cast<PulseOutputStream*>(self_ptr);
    if (self->core_.closing() || !self->on_underrun_) return;
    const std::int64_t index = pa_stream_get_underflow_index(s);
    self->on_underrun_(
        1, index >= 0 ? static_cast<std::uint64_t>(index) / frame_bytes(self->core_.config())
                      : kUnknownFrame);
  }

  // Loop thread: the sink was suspended (by a client, or by a power or idle
  // policy that ignores running streams) or resumed. The stream waits for the
  // resume, but what the sink had already taken of it is gone: a suspension
  // while the stream runs is a dropout, told like a dry buffer.
  static void on_suspended(pa_stream* s, void* self_ptr) {
    auto* self = static_cast<PulseOutputStream*>(self_ptr);
    if (self->core_.closing() || !self->core_.running() || !self->on_underrun_) return;
    if (pa_stream_is_suspended(s) == 1) self->on_underrun_(1, kUnknownFrame);
  }

  // Loop thread, lock held by the loop itself. Renders whole device buffers
  // covering at least what the server asks for: writing less would leave the
  // queue short, with no further request until the sink has drained it.
  // The stream is never corked while the output is idle: a corked stream's
  // wake could not be timed to the frame, and a GO onto it lost the first
  // milliseconds of its tracks.
  static void on_write(pa_stream* s, std::size_t nbytes, void* self_ptr) {
    auto* self = static_cast<PulseOutputStream*>(self_ptr);
    if (self->core_.closing()) return;
    const StreamConfig& config = self->core_.config();
    const std::size_t bytes = self->buffer_.size();
    // The render runs here and must refill the queue within a period: the
    // loop's thread gets the audio priority on its first request.
    if (!self->raised_) {
      self->raised_ = true;
      platform::start_thread_as(kThreadName, platform::ThreadRole::audio);
    }
    self->note_transport(s);
    // A rewind asked for goes first, so the tracks it was asked for never
    // start in a plain block after the frames they were placed on.
    self->rewind(s);
    const std::size_t count = std::max<std::size_t>(1, (nbytes + bytes - 1) / bytes);
    for (std::size_t i = 0; i < count; ++i) {
      const StreamInstants instants = self->instants(s);
      self->render_(
          RenderBuffer{self->buffer_.data(), bytes / sample_bytes(config.type), config.type},
          instants);
      if (pa_stream_write(s, self->buffer_.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
    }
  }

  // Loop thread: the instants of a render of the frames written next.
  StreamInstants instants(pa_stream* s) const {
    const StreamConfig& config = core_.config();
    StreamInstants instants;
    instants.callback_ns = monotonic_ns();
    pa_usec_t latency_us = 0;
    int negative = 0;
    // Time until a frame written now is heard; before the first timing
    // update the server cannot say, so the buffer's own length stands in.
    if (pa_stream_get_latency(s, &latency_us, &negative) == 0)
      instants.playback_ns = instants.callback_ns + (negative ? 0 : latency_us * 1000);
    else
      instants.playback_ns = instants.callback_ns +
                             std::uint64_t{config.buffer_frames} * 1'000'000'000 / config.rate_hz;
    if (on_rewind_) {
      const pa_timing_info* timing = pa_stream_get_timing_info(s);
      if (timing != nullptr)
        instants.replaceable_ns = instants.callback_ns + timing->configured_sink_usec * 1000 +
                                  kRewindGuardNs + 2 * transport_peak_us_ * 1000;
    }
    return instants;
  }

  // Loop thread.
  void note_transport(pa_stream* s) {
    const pa_timing_info* timing = pa_stream_get_timing_info(s);
    const std::uint64_t latest = timing != nullptr ? timing->transport_usec : 0;
    transport_peak_us_ =
        std::max(latest, transport_peak_us_ - transport_peak_us_ / kTransportDecay);
  }

  // Loop thread: a rewind asked for renders again what the routine gives
  // back of the audio still queued beyond the guard, and writes it over the
  // old from where that begins, so every frame keeps its place in the stream.
  void rewind(pa_stream* s) {
    if (!rewind_wanted_.exchange(false, std::memory_order_acquire)) return;
    const StreamInstants end = instants(s);
    if (end.replaceable_ns == 0 || end.playback_ns <= end.replaceable_ns) return;
    const StreamConfig& config = core_.config();
    const std::uint64_t replaceable =
        (end.playback_ns - end.replaceable_ns) * config.rate_hz / 1'000'000'000;
    const std::uint64_t frames = std::min(on_rewind_(replaceable), replaceable);
    const std::size_t bytes_per_frame = frame_bytes(config);
    auto offset = -static_cast<std::int64_t>(frames * bytes_per_frame);
    for (std::uint64_t left = frames; left > 0;) {
      const std::uint64_t part = std::min<std::uint64_t>(left, config.buffer_frames);
      StreamInstants when = end;
      when.callback_ns = monotonic_ns();
      when.playback_ns -= left * 1'000'000'000 / config.rate_hz;
      render_(RenderBuffer{buffer_.data(), part * config.channels, config.type}, when);
      if (pa_stream_write(s, buffer_.data(), part * bytes_per_frame, nullptr, offset,
                          PA_SEEK_RELATIVE) < 0)
        return;
      offset = 0;
      left -= part;
    }
    // The sink takes what it plays its configured latency ahead.
    const pa_timing_info* timing = pa_stream_get_timing_info(s);
    if (frames > 0 && timing != nullptr)
      check_rewrite(s, end.playback_ns - frames * 1'000'000'000 / config.rate_hz -
                           timing->configured_sink_usec * 1000);
  }

  // Loop thread, once a rewrite has gone out that the server must take by
  // `deadline_ns` (then its sink has not yet played its start, at most
  // rewound over it). The server cannot say whether it dropped frames of a
  // rewrite that came too late, but it answers a request sent behind it
  // only once it has taken it: an answer after the deadline counts as an
  // underrun, since the server was held for longer than the rewrite's lead.
  void check_rewrite(pa_stream* s, std::uint64_t deadline_ns) {
    if (checks_waiting_ == rewrite_deadlines_.size()) return;
    pa_operation* op = pa_stream_update_timing_info(s, &PulseOutputStream::on_rewrite_taken, this);
    if (op == nullptr) return;
    pa_operation_unref(op);
    rewrite_deadlines_[(first_check_ + checks_waiting_++) % rewrite_deadlines_.size()] =
        deadline_ns;
  }

  // Loop thread: the server answered behind a rewrite.
  static void on_rewrite_taken(pa_stream* s, int success, void* self_ptr) {
    auto* self = static_cast<PulseOutputStream*>(self_ptr);
    if (self->checks_waiting_ == 0) return;
    const std::uint64_t deadline_ns = self->rewrite_deadlines_[self->first_check_];
    self->first_check_ = (self->first_check_ + 1) % self->rewrite_deadlines_.size();
    --self->checks_waiting_;
    if (success == 0 || self->core_.closing() || !self->on_underrun_) return;
    if (answered_ns(s) > deadline_ns) self->on_underrun_(1, kUnknownFrame);
  }

  // Loop thread, in a timing update's answer: when the server wrote it, by
  // its own clock where that is ours. A loop thread held up after the answer
  // came (a starved or stopped process) has not made the server late; only
  // a server that has no clock in common with us is judged by when the
  // answer is read.
  static std::uint64_t answered_ns(pa_stream* s) {
    const std::uint64_t now = monotonic_ns();
    const pa_timing_info* timing = pa_stream_get_timing_info(s);
    if (timing == nullptr || timing->synchronized_clocks == 0) return now;
    const std::uint64_t age_ns = pa_timeval_age(&timing->timestamp) * 1000;
    return now - std::min(now, age_ns);
  }

  // Loop thread: someone asked for a rewind.
  static void on_wake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self_ptr) {
    auto* self = static_cast<PulseOutputStream*>(self_ptr);
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(fd, &count, sizeof count);
    if (self->core_.closing() || !self->core_.running()) return;
    if (pa_stream_get_state(self->core_.stream()) != PA_STREAM_READY) return;
    self->rewind(self->core_.stream());
  }

  PulseStreamCore core_;
  std::string sink_;
  RenderCallback render_;
  UnderrunCallback on_underrun_;
  RewindCallback on_rewind_;
  std::vector<std::byte> buffer_;
  bool raised_ = false;  // loop thread only
  int wake_fd_ = -1;
  pa_io_event* wake_event_ = nullptr;
  std::atomic<bool> rewind_wanted_{false};
  // Loop thread only: the longest way a request took to the server lately,
  // and by when the server had to take each rewrite awaiting its answer.
  std::uint64_t transport_peak_us_ = 0;
  std::array<std::uint64_t, 8> rewrite_deadlines_{};
  std::size_t first_check_ = 0;
  std::size_t checks_waiting_ = 0;
};

// A record stream from a source (a monitor of a sink included).
class PulseInputStream final : public InputStream {
 public:
  static constexpr const char* kThreadName = "pulse-input";

  // Made by build_stream() only.
  PulseInputStream(std::unique_ptr<PulseConnection> connection, std::string source,
                   const StreamConfig& config, InputCallback on_input, ErrorCallback on_error)
      : core_(std::move(connection), config, std::move(on_error)),
        source_(std::move(source)),
        on_input_(std::move(on_input)) {}

  // Control thread, once, right after construction.
  std::expected<void, AudioError> prepare() {
    PulseConnection::Lock lock(core_.connection());
    if (auto created = core_.create("input"); !created) return created;
    pa_stream_set_read_callback(core_.stream(), &PulseInputStream::on_read, this);
    return {};
  }

  ~PulseInputStream() override { core_.close(); }

  std::expected<void, AudioError> play() override {
    PulseConnection::Lock lock(core_.connection());
    if (core_.running()) return {};
    const StreamConfig& config = core_.config();
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    const std::uint32_t fragment_frames =
        config.buffer_frames != 0
            ? config.buffer_frames
            : std::max<std::uint32_t>(config.rate_hz * kInputFragmentMs / 1000, 1);
    attr.fragsize = static_cast<std::uint32_t>(fragment_frames * frame_bytes(config));
    // Timing updates let each fragment be dated back to its capture.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                       PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_record(core_.stream(), source_.c_str(), &attr, flags) < 0)
      return std::unexpected(core_.failure());
    return core_.wait_until_running();
  }

 private:
  // Loop thread, lock held by the loop itself. Hands over every fragment the
  // server has; holes (no data) are dropped, whole frames only. The stream's
  // latency reaches from the capture of the oldest unread frame to now, so
  // the first fragment was captured that long ago and each later one a
  // fragment's duration after the one before.
  static void on_read(pa_stream* s, std::size_t, void* self_ptr) {
    auto* self = static_cast<PulseInputStream*>(self_ptr);
    const StreamConfig& config = self->core_.config();
    const SampleType type = config.type;
    const std::size_t bytes_per_sample = sample_bytes(type);
    const std::size_t bytes_per_frame =
        bytes_per_sample * std::max<std::uint16_t>(config.channels, 1);
    std::uint64_t capture_ns = 0;
    pa_usec_t latency_us = 0;
    int negative = 0;
    if (pa_stream_get_latency(s, &latency_us, &negative) == 0) {
      const std::uint64_t now = monotonic_ns();
      const std::uint64_t back = negative ? 0 : latency_us * 1000;
      capture_ns = now > back ? now - back : 0;
    }
    for (;;) {
      const void* data = nullptr;
      std::size_t nbytes = 0;
      if (pa_stream_peek(s, &data, &nbytes) < 0 || nbytes == 0) return;
      if (data != nullptr && !self->core_.closing())
        self->on_input_(InputBuffer{static_cast<const std::byte*>(data), nbytes / bytes_per_sample,
                                    type, capture_ns});
      if (capture_ns != 0)
        capture_ns += std::uint64_t{nbytes / bytes_per_frame} * 1'000'000'000 / config.rate_hz;
      pa_stream_drop(s);
    }
  }

  PulseStreamCore core_;
  std::string source_;
  InputCallback on_input_;
};

// Opens the stream's own connection, makes the stream on it and lets it find
// its device and set up its callbacks.
template <class Stream, class Callback, class... More>
std::expected<std::unique_ptr<Stream>, AudioError> build_stream(
    const PulseHost& host, const std::string& device, const StreamConfig& config, Callback callback,
    ErrorCallback on_error, More... more) {
  auto connection = PulseConnection::open(host.server(), host.client_name(), Stream::kThreadName);
  if (!connection) return std::unexpected(connection.error());
  auto stream =
      std::make_unique<Stream>(std::move(*connection), device, config, std::move(callback),
                               std::move(on_error), std::move(more)...);
  if (auto prepared = stream->prepare(); !prepared) return std::unexpected(prepared.error());
  return stream;
}

class PulseDevice final : public Device {
 public:
  PulseDevice(std::shared_ptr<PulseHost> host, DeviceInfo info)
      : host_(std::move(host)), info_(std::move(info)) {}

  std::expected<DeviceId, AudioError> id() const override {
    return DeviceId{std::string(PulseHost::kKey), info_.name};
  }
  std::expected<DeviceDescription, AudioError> description() const override {
    return DeviceDescription{info_.description.empty() ? info_.name : info_.description,
                             std::nullopt};
  }
  bool supports_output() const override { return info_.output; }

  std::expected<std::vector<ConfigRange>, AudioError> output_configs() const override {
    std::vector<ConfigRange> ranges;
    if (!info_.output) return ranges;
    for (SampleType type : kPulseTypes)
      ranges.push_back({info_.channels, PulseHost::kMinRateHz, PulseHost::kMaxRateHz, type, 1,
                        max_buffer_frames(type, info_.channels)});
    return ranges;
  }

  std::expected<std::unique_ptr<OutputStream>, AudioError> build_output_stream(
      const StreamConfig& config, RenderCallback render, ErrorCallback on_error,
      UnderrunCallback on_underrun, RewindCallback on_rewind, QuietCallback /*on_quiet*/) override {
    if (!info_.output) return std::unexpected(AudioError::unsupported_config);
    if (config.buffer_frames == 0 ||
        config.buffer_frames > max_buffer_frames(config.type, config.channels))
      return std::unexpected(AudioError::invalid_buffer_size);
    if (!pulse_format(config.type) || config.channels != info_.channels ||
        config.rate_hz < PulseHost::kMinRateHz || config.rate_hz > PulseHost::kMaxRateHz)
      return std::unexpected(AudioError::unsupported_config);
    return build_stream<PulseOutputStream>(*host_, info_.name, config, std::move(render),
                                           std::move(on_error), std::move(on_underrun),
                                           std::move(on_rewind));
  }

  // Sources record: real inputs and the monitors of sinks.
  bool supports_input() const override { return !info_.output; }

  std::expected<StreamConfig, AudioError> default_input_config() const override {
    if (info_.output) return std::unexpected(AudioError::unsupported_config);
    return StreamConfig{info_.channels, info_.rate_hz, 0, sample_type_of(info_.format)};
  }

  std::expected<std::unique_ptr<InputStream>, AudioError> build_input_stream(
      const StreamConfig& config, InputCallback on_input, ErrorCallback on_error) override {
    if (info_.output || !pulse_format(config.type) || config.channels == 0 ||
        config.channels > PA_CHANNELS_MAX || config.rate_hz < PulseHost::kMinRateHz ||
        config.rate_hz > PulseHost::kMaxRateHz)
      return std::unexpected(AudioError::unsupported_config);
    if (config.buffer_frames > max_buffer_frames(config.type, config.channels))
      return std::unexpected(AudioError::invalid_buffer_size);
    return build_stream<PulseInputStream>(*host_, info_.name, config, std::move(on_input),
                                          std::move(on_error));
  }

 private:
  std::shared_ptr<PulseHost> host_;
  DeviceInfo info_;
};

}  // namespace

PulseHost::PulseHost(std::unique_ptr<PulseConnection> control, std::optional<std::string> server,
                     std::string client_name)
    : control_(std::move(control)),
      server_(std::move(server)),
      client_name_(std::move(client_name)) {}

PulseHost::~PulseHost() = default;

std::shared_ptr<PulseHost> PulseHost::connect(std::optional<std::string> server,
                                              std::string client_name) {
  auto control = PulseConnection::open(server, client_name, "pulse-control");
  if (!control) return nullptr;
  std::shared_ptr<PulseHost> host(
      new PulseHost(std::move(*control), std::move(server), std::move(client_name)));
  host->subscribed_ = host->subscribe();
  return host;
}

namespace {

// Loop thread. Only what the host lists can change its watchers' view: a
// sink or source that comes or goes, and the server's defaults; a sink's
// volume or state changes go by unheard.
void on_server_event(pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* user) {
  const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  const bool listed =
      (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) &&
      type != PA_SUBSCRIPTION_EVENT_CHANGE;
  if (listed || facility == PA_SUBSCRIPTION_EVENT_SERVER)
    static_cast<const HostWatchers*>(user)->notify();
}

}  // namespace

bool PulseHost::subscribe() {
  PulseConnection& c = *control_;
  SuccessQuery done{&c};
  return run(c,
             [&] {
               // A lost server is a change too: its devices are no longer known.
               c.on_state = [this](pa_context_state_t state) {
                 if (!PA_CONTEXT_IS_GOOD(state)) watchers_.notify();
               };
               pa_context_set_subscribe_callback(c.context(), &on_server_event, &watchers_);
               return pa_context_subscribe(
                   c.context(),
                   static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                       PA_SUBSCRIPTION_MASK_SOURCE |
                                                       PA_SUBSCRIPTION_MASK_SERVER),
                   &on_success, &done);
             }) &&
         done.ok;
}

std::unique_ptr<HostWatch> PulseHost::watch(std::function<void()> on_change) {
  if (!subscribed_) return nullptr;
  return watchers_.add(std::move(on_change));
}

bool PulseHost::connected() const {
  PulseConnection::Lock lock(*control_);
  return control_->ready();
}

namespace {

std::optional<std::vector<DeviceInfo>> list_devices(PulseConnection& c) {
  ListQuery q{&c, {}};
  if (!run(c, [&] { return pa_context_get_sink_info_list(c.context(), &on_sink, &q); }))
    return std::nullopt;
  if (!run(c, [&] { return pa_context_get_source_info_list(c.context(), &on_source, &q); }))
    return std::nullopt;
  return std::move(q.devices);
}

std::optional<ServerQuery> server_defaults(PulseConnection& c) {
  ServerQuery q{&c, {}, {}};
  if (!run(c, [&] { return pa_context_get_server_info(c.context(), &on_server, &q); }))
    return std::nullopt;
  return q;
}

}  // namespace

std::expected<std::vector<std::shared_ptr<Device>>, AudioError> PulseHost::devices() {
  auto infos = list_devices(*control_);
  if (!infos) return std::unexpected(AudioError::enumeration_failed);
  std::vector<std::shared_ptr<Device>> out;
  for (DeviceInfo& info : *infos)
    out.push_back(std::make_shared<PulseDevice>(shared_from_this(), std::move(info)));
  return out;
}

std::shared_ptr<Device> PulseHost::default_output_device() {
  auto defaults = server_defaults(*control_);
  if (!defaults || defaults->default_sink.empty()) return nullptr;
  return find_device({std::string(kKey), defaults->default_sink});
}

std::shared_ptr<Device> PulseHost::default_input_device() {
  auto defaults = server_defaults(*control_);
  if (!defaults || defaults->default_source.empty()) return nullptr;
  return find_device({std::string(kKey), defaults->default_source});
}

std::shared_ptr<Device> PulseHost::find_device(const DeviceId& id) {
  if (id.host_key != kKey) return nullptr;
  auto infos = list_devices(*control_);
  if (!infos) return nullptr;
  // A sink wins over a source of the same name.
  for (DeviceInfo& info : *infos)
    if (info.name == id.uid) return std::make_shared<PulseDevice>(shared_from_this(), info);
  return nullptr;
}

std::expected<double, AudioError> PulseHost::device_volume(std::string_view uid) {
  PulseConnection& c = *control_;
  const std::string name(uid);
  VolumeQuery q{&c};
  if (!run(c,
           [&] {
             return pa_context_get_sink_info_by_name(c.context(), name.c_str(), &on_sink_volume,
                                                     &q);
           }) ||
      !q.found)
    return std::unexpected(AudioError::device_not_found);
  // The loudest channel, as a fraction of the server's 100 %.
  return static_cast<double>(pa_cvolume_max(&q.volume)) / PA_VOLUME_NORM;
}

std::expected<void, AudioError> PulseHost::set_device_volume(std::string_view uid, double volume) {
  PulseConnection& c = *control_;
  const std::string name(uid);
  VolumeQuery q{&c};
  if (!run(c,
           [&] {
             return pa_context_get_sink_info_by_name(c.context(), name.c_str(), &on_sink_volume,
                                                     &q);
           }) ||
      !q.found)
    return std::unexpected(AudioError::device_not_found);
  if (!std::isfinite(volume)) return std::unexpected(AudioError::volume_unavailable);
  const auto target =
      static_cast<pa_volume_t>(std::lround(std::clamp(volume, 0.0, 1.0) * PA_VOLUME_NORM));
  // Scaling keeps the channels' balance.
  if (pa_cvolume_max(&q.volume) == PA_VOLUME_MUTED)
    pa_cvolume_set(&q.volume, q.volume.channels, target);
  else
    pa_cvolume_scale(&q.volume, target);
  SuccessQuery done{&c};
  if (!run(c,
           [&] {
             return pa_context_set_sink_volume_by_name(c.context(), name.c_str(), &q.volume,
                                                       &on_success, &done);
           }) ||
      !done.ok)
    return std::unexpected(AudioError::volume_unavailable);
  return {};
}

}  // namespace qv::platform::audio

#include "dsp/bounce.h"

#include <FLAC/stream_encoder.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "dsp/audio_analysis.h"
#include "dsp/audio_reader.h"
#include "dsp/eq_filter.h"
#include "dsp/equalizer.h"
#include "dsp/true_peak.h"
#include "model/gain_limits.h"
#include "model/track_gain_shape.h"
#include "model/track_timing.h"
#include "platform/log.h"
#include "platform/thread_priority.h"
#include "project/utf8.h"

namespace qv::dsp {
namespace {

constexpr std::uint32_t kBitsPerSample = 24;
constexpr std::uint32_t kBlockFrames = 4096;
constexpr float kFullScale24 = 8388607.0f;
// A decoder reads a 24-bit sample q back as q / 2^23.
constexpr float kDecodedScale24 = 8388608.0f;
constexpr float kDecodedStep24 = 1.0f / kDecodedScale24;
// Renders up to this many samples (256 MiB of floats: ten minutes of 48 kHz
// stereo and more) are held for the encoder; a longer one is rendered a
// second time instead, so memory stays bounded whatever the length.
constexpr std::size_t kMaxHeldSamples = std::size_t{1} << 26;
constexpr double kTruePeakTargetDb = -1.0;
// Peaks are floored here in dB, as digital silence is reported.
constexpr double kPeakFloorDb = -120.0;
// At or beyond this much reduction the gain is treated as silence.
constexpr double kSilentReductionDb = 60.0;
constexpr std::string_view kBouncedWord = " bounced ";

// floor(x), saturated to the frame range; NaN and negatives give 0.
std::uint64_t whole_frames(double x) {
  const double f = std::floor(x);
  if (!(f > 0.0)) return 0;
  if (f >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(f);
}

std::uint64_t frames_of(const model::Duration& d, std::uint32_t rate_hz) {
  return whole_frames(d.as_seconds_f64() * static_cast<double>(rate_hz));
}

// std::round of a value within the 24-bit range, halves away from zero,
// without the library call: the truncated value and its remainder, which
// is exact below 2^23.
FLAC__int32 nearest_24bit(float x) {
  const auto whole = static_cast<FLAC__int32>(x);
  const float rest = x - static_cast<float>(whole);
  return whole + (rest >= 0.5f ? 1 : 0) - (rest <= -0.5f ? 1 : 0);
}

struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};
using Encoder = std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter>;

// Everything the render needs from the track, in frames of the file's rate.
struct RenderPlan {
  std::uint32_t channels = 1;
  std::uint32_t rate_hz = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t fade_in = 0;
  std::uint64_t fade_out = 0;
  model::FadeCurve fade_in_curve = model::FadeCurve::EqualPower;
  model::FadeCurve fade_out_curve = model::FadeCurve::EqualPower;
  std::span<const model::AutomationPoint> points;
  std::optional<EqCoeffs> eq;
};

// Anonymous memory advised for transparent huge pages, for the held render:
// a long render touches a quarter of a gigabyte, and 2 MiB pages fault 512
// times less often than 4 KiB ones. Untouched capacity costs nothing.
class HeldSamples {
 public:
  explicit HeldSamples(std::size_t capacity) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    bytes_ = (capacity * sizeof(float) + kHugePage - 1) / kHugePage * kHugePage;
    if (bytes_ == 0) return;
    void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      bytes_ = 0;
      return;
    }
    ::madvise(p, bytes_, MADV_HUGEPAGE);
    data_ = static_cast<float*>(p);
    capacity_ = capacity;
  }
  HeldSamples(const HeldSamples&) = delete;
  HeldSamples& operator=(const HeldSamples&) = delete;
  ~HeldSamples() { release(); }

  // False, and nothing kept from then on, when the samples do not fit.
  bool append(std::span<const float> block) {
    if (data_ == nullptr || block.size() > capacity_ - size_) {
      release();
      return false;
    }
    std::copy(block.begin(), block.end(), data_ + size_);
    size_ += block.size();
    return true;
  }
  bool holding() const { return data_ != nullptr; }
  std::span<const float> samples() const { return {data_, size_}; }

  void release() {
    if (data_ != nullptr) ::munmap(data_, bytes_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

 private:
  float* data_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// Runs `work` over chunks of samples, in order, on a thread of its own (at
// the lowest priority), so the meters and the encoder run beside the render
// instead of after it. At most two chunks wait; their buffers are reused.
template <class Sample>
class ChunkWorker {
 public:
  using Work = std::function<bool(std::span<const Sample>)>;

  ChunkWorker(Work work, std::string name)
      : work_(std::move(work)),
        name_(std::move(name)),
        thread_([this](std::stop_token stop) { run(stop); }) {}
  ChunkWorker(const ChunkWorker&) = delete;
  ChunkWorker& operator=(const ChunkWorker&) = delete;
  ~ChunkWorker() {
    {
      // Under the lock, so the thread cannot miss the stop between its
      // check and its wait.
      std::lock_guard lock(mutex_);
      thread_.request_stop();
    }
    wake_.notify_all();
  }

  // An empty buffer to fill, recycled when one is free.
  std::vector<Sample> buffer() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    std::vector<Sample> b = std::move(spare_.back());
    spare_.pop_back();
    b.clear();
    return b;
  }

  // Queues the chunk; waits while two are queued already.
  void push(std::vector<Sample> chunk) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < 2; });
    queue_.push_back(std::move(chunk));
    wake_.notify_all();
  }

  // Waits until every chunk is done; false when the work refused one.
  bool finish() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.empty() && !busy_; });
    return ok_;
  }

  // Whether the work refused a chunk (or threw), without waiting: what the
  // work wrote before refusing is visible once this is true.
  bool failed() const { return failed_.load(std::memory_order_acquire); }

 private:
  void run(std::stop_token stop) {
    platform::start_thread_as(name_, platform::ThreadRole::background);
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty() || stop.stop_requested(); });
      if (queue_.empty()) return;
      std::vector<Sample> chunk = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      // After a refusal the rest is only drained.
      const bool done = !ok_ || work_guarded(chunk);
      if (!done) failed_.store(true, std::memory_order_release);
      lock.lock();
      ok_ = ok_ && done;
      busy_ = false;
      spare_.push_back(std::move(chunk));
      room_.notify_all();
    }
  }

  // A chunk whose work throws fails the bounce, so finish() still returns.
  bool work_guarded(std::span<const Sample> chunk) noexcept {
    try {
      return work_(chunk);
    } catch (const std::exception& e) {
      platform::log_thread_escape(name_, e.what());
    } catch (...) {
      platform::log_thread_escape(name_, "unknown exception");
    }
    return false;
  }

  Work work_;
  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable room_;
  std::deque<std::vector<Sample>> queue_;
  std::vector<std::vector<Sample>> spare_;
  bool busy_ = false;
  bool ok_ = true;
  std::atomic<bool> failed_{false};
  std::jthread thread_;  // last: started once everything above exists
};

// Frames per chunk handed to a meter thread: large enough that handing over
// costs nothing next to the metering, small enough to stay in the cache.
constexpr std::size_t kChunkFrames = 16384;

enum class PassEnd { finished, cancelled };

// One render of the region, handed to `sink` block by block as interleaved
// floats. Both passes render through here, so they produce identical samples.
template <class Sink>
std::expected<PassEnd, BounceError> render_pass(const model::AudioTrack& track,
                                                const RenderPlan& plan,
                                                const IsCancelled& cancelled, Sink&& sink) {
  auto reader = AudioReader::open(track.path);
  if (!reader) {
    return std::unexpected(
        BounceError{BounceFailure::reader, std::string(debug_text(reader.error()))});
  }
  std::optional<EqFilter> filter;
  // Offline there is no earlier sound to fade from: the EQ is in full effect
  // from the first sample.
  if (plan.eq) filter.emplace(plan.channels, *plan.eq);
  std::optional<std::uint64_t> no_stop_fade;
  std::vector<float> out;
  std::uint64_t i = 0;
  const std::size_t width = plan.channels;
  for (auto block = reader->read(); !block.empty(); block = reader->read()) {
    const std::size_t frames = block.size() / width;
    if (out.size() < frames * width) out.resize(frames * width);
    std::size_t made = 0;
    bool at_end = false;
    for (std::size_t f = 0; f < frames; ++f, ++i) {
      if (i < plan.start) continue;
      if (i >= plan.end) {
        at_end = true;
        break;
      }
      const float fade = model::compute_volume(
          i, plan.start, plan.start, plan.fade_in, plan.fade_out, plan.end, plan.fade_in_curve,
          plan.fade_out_curve, no_stop_fade, model::kStartRampFrames, model::FadeCurve::EqualPower);
      float automation = 1.0f;
      if (!plan.points.empty()) {
        automation = model::automation_gain(
            plan.points, static_cast<float>(i) / static_cast<float>(plan.rate_hz));
      }
      const float gain = fade * automation;
      for (std::size_t k = 0; k < width; ++k) out[made++] = block[f * width + k] * gain;
    }
    const std::span<float> rendered(out.data(), made);
    if (filter && width == 2) {
      filter->process_stereo(rendered);
    } else if (filter) {
      for (float& s : rendered) {
        filter->next_frame();
        s = filter->process(0, s);
      }
    }
    if (!rendered.empty()) {
      auto sunk = sink(std::span<const float>(rendered));
      if (!sunk || *sunk == PassEnd::cancelled) return sunk;
    }
    if (cancelled()) return PassEnd::cancelled;
    if (at_end) break;
  }
  return PassEnd::finished;
}

// The encoder writes straight into the new file and seeks back at the end to
// complete the stream information (frame count, MD5). The CRC-32 of the
// audio frames is taken as they pass; only the metadata before them, which
// the encoder rewrites, is read back for the file's checksum.
struct FileSink {
  int fd = -1;
  int error = 0;                              // errno of the first failed write or seek
  std::uint64_t at = 0;                       // where the next write lands
  std::uint64_t size = 0;                     // bytes in the file
  std::optional<std::uint64_t> frames_start;  // offset of the first audio frame
  uLong frames_crc = crc32(0L, Z_NULL, 0);
  bool in_order = true;            // every frame byte was written once, in order
  std::uint64_t sent_to_disk = 0;  // where the last started writeback ended
};

// Every this many bytes the disk writes of what is written so far are
// started, so the fsync at the end waits for the last few only, not for
// the whole file.
constexpr std::uint64_t kWritebackBytes = std::uint64_t{8} << 20;

FLAC__StreamEncoderWriteStatus write_bytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                           size_t bytes, uint32_t samples, uint32_t, void* data) {
  auto* sink = static_cast<FileSink*>(data);
  if (samples > 0 && !sink->frames_start) sink->frames_start = sink->at;
  if (sink->frames_start && sink->at >= *sink->frames_start) {
    if (sink->at != sink->size) sink->in_order = false;
    for (std::size_t done = 0; done < bytes;) {
      const auto n = static_cast<uInt>(std::min<std::size_t>(bytes - done, 1u << 30));
      sink->frames_crc = crc32(sink->frames_crc, buffer + done, n);
      done += n;
    }
  } else if (sink->frames_start && sink->at + bytes > *sink->frames_start) {
    sink->in_order = false;
  }
  while (bytes > 0) {
    const ssize_t n = ::write(sink->fd, buffer, bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      sink->error = errno;
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    buffer += n;
    bytes -= static_cast<size_t>(n);
    sink->at += static_cast<std::uint64_t>(n);
  }
  sink->size = std::max(sink->size, sink->at);
  if (sink->at >= sink->sent_to_disk + kWritebackBytes) {
    // Only a start: its failure shows in the fsync.
    ::sync_file_range(sink->fd, static_cast<off_t>(sink->sent_to_disk),
                      static_cast<off_t>(sink->at - sink->sent_to_disk), SYNC_FILE_RANGE_WRITE);
    sink->sent_to_disk = sink->at;
  }
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seek_to(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
  auto* sink = static_cast<FileSink*>(data);
  if (::lseek(sink->fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    sink->error = errno;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  }
  sink->at = offset;
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

// The CRC-32 of the whole file: the metadata read back and combined with the
// frames' CRC taken while writing; the whole file read back when the
// encoder wrote its frames in any other way.
std::expected<std::uint32_t, std::error_code> file_checksum(const FileSink& sink,
                                                            const std::filesystem::path& path) {
  if (!sink.frames_start || !sink.in_order) return model::checksum(path);
  const std::uint64_t head = *sink.frames_start;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(head));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(sink.fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return model::checksum(path);
    got += static_cast<std::size_t>(n);
  }
  const uLong head_crc = crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size()));
  return static_cast<std::uint32_t>(
      crc32_combine(head_crc, sink.frames_crc, static_cast<z_off_t>(sink.size - head)));
}

// A peak in dBTP after scaling by `gain` and the 24-bit full scale, floored
// as true_peak_dbtp() floors it.
double scaled_peak_db(double peak_db, float gain) {
  if (gain <= 0.0f || !(peak_db > kPeakFloorDb)) return kPeakFloorDb;
  const double db =
      peak_db + 20.0 * std::log10(static_cast<double>(gain) * (kFullScale24 / kDecodedScale24));
  return db > kPeakFloorDb ? db : kPeakFloorDb;
}

FLAC__StreamEncoderTellStatus tell_at(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                      void* data) {
  const auto* sink = static_cast<FileSink*>(data);
  const off_t at = ::lseek(sink->fd, 0, SEEK_CUR);
  if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
  *offset = static_cast<FLAC__uint64>(at);
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

std::string encoder_state_text(const FLAC__StreamEncoder* encoder) {
  return FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(encoder)];
}

bool configure(FLAC__StreamEncoder* encoder, const RenderPlan& plan, std::uint64_t frames) {
  bool ok = FLAC__stream_encoder_set_compression_level(encoder, 5);
  ok = ok && FLAC__stream_encoder_set_channels(encoder, plan.channels);
  ok = ok && FLAC__stream_encoder_set_bits_per_sample(encoder, kBitsPerSample);
  ok = ok && FLAC__stream_encoder_set_sample_rate(encoder, plan.rate_hz);
  ok = ok && FLAC__stream_encoder_set_blocksize(encoder, kBlockFrames);
  // Exact (not loose) mid/side: every stereo decorrelation is tried per block.
  ok = ok && FLAC__stream_encoder_set_do_mid_side_stereo(encoder, true);
  ok = ok && FLAC__stream_encoder_set_loose_mid_side_stereo(encoder, false);
  ok = ok && FLAC__stream_encoder_set_max_lpc_order(encoder, 10);
  ok = ok && FLAC__stream_encoder_set_qlp_coeff_precision(encoder, 15);
  ok = ok && FLAC__stream_encoder_set_apodization(encoder, "tukey(0.4)");
  ok = ok && FLAC__stream_encoder_set_do_qlp_coeff_prec_search(encoder, false);
  ok = ok && FLAC__stream_encoder_set_do_exhaustive_model_search(encoder, false);
  // Partition orders up to 4: the residual estimate looks at 16 partitions.
  ok = ok && FLAC__stream_encoder_set_min_residual_partition_order(encoder, 0);
  ok = ok && FLAC__stream_encoder_set_max_residual_partition_order(encoder, 4);
  ok = ok && FLAC__stream_encoder_set_total_samples_estimate(encoder, frames);
  return ok;
}

void remove_file(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace

std::string user_text(const BounceError& error) {
  switch (error.failure) {
    case BounceFailure::not_analysed:
      return "Analyze the track first";
    case BounceFailure::too_many_channels:
      return "Only mono and stereo files can be bounced (" + error.detail + " channels)";
    case BounceFailure::nothing_to_bounce:
      return "Nothing to bounce: end is not after start";
    case BounceFailure::decoded_no_audio:
      return "Decoded no audio";
    case BounceFailure::analysis_no_info:
      return "Could not analyze the bounced file";
    case BounceFailure::reader:
    case BounceFailure::meter:
    case BounceFailure::encoder:
    case BounceFailure::file_system:
    case BounceFailure::checksum:
    case BounceFailure::analysis:
      return error.detail;
  }
  return error.detail;
}

std::filesystem::path bounce_path(const std::filesystem::path& source, std::uint64_t n) {
  const std::string stem_text = source.stem().native();
  std::string base =
      (stem_text.empty() || !project::is_valid_utf8(stem_text)) ? "track" : stem_text;
  if (const auto at = base.rfind(kBouncedWord); at != std::string::npos) {
    const std::string_view tail = std::string_view(base).substr(at + kBouncedWord.size());
    const bool digits = !tail.empty() && std::all_of(tail.begin(), tail.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    if (digits) base.resize(at);
  }
  std::string name = base;
  name += kBouncedWord;
  name += std::to_string(n);
  name += ".flac";
  return source.parent_path() / name;
}

CreatedFile::CreatedFile(CreatedFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

CreatedFile::~CreatedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<CreatedFile, std::error_code> create_bounce_file(
    const std::filesystem::path& source) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    auto candidate =
        source.parent_path() / ("." + source.filename().string() + ".qvbounce-" + suffix);
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // New and unseen by anyone else: the lock is free.
      ::flock(fd, LOCK_EX | LOCK_NB);
      return CreatedFile(std::move(candidate), fd);
    }
    if (errno != EEXIST && errno != EINTR) {
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

namespace {

constexpr std::string_view kLeftoverMark = ".qvbounce-";
constexpr std::size_t kLeftoverSuffixDigits = 16;

// ".<name>.qvbounce-<16 hex digits>", as create_bounce_file names its files.
bool is_bounce_file_name(std::string_view name) {
  if (!name.starts_with('.')) return false;
  const std::size_t mark = name.rfind(kLeftoverMark);
  if (mark == std::string_view::npos || mark < 2) return false;
  const std::string_view digits = name.substr(mark + kLeftoverMark.size());
  return digits.size() == kLeftoverSuffixDigits && std::ranges::all_of(digits, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::size_t remove_bounce_leftovers(const std::filesystem::path& folder,
                                    std::chrono::seconds min_age) {
  // A source named without a folder lies in the working one.
  const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
  const int dir = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator entries(where, ec);
  const auto now = std::chrono::system_clock::now();
  for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
    const std::string name = entries->path().filename().string();
    if (!is_bounce_file_name(name)) continue;
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       now - std::chrono::system_clock::from_time_t(st.st_mtime) >= min_age &&
                       ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Removed while it is locked here, so no bounce can take it meanwhile.
    if (stale && ::unlinkat(dir, name.c_str(), 0) == 0) {
      ++removed;
      log::info("removed a killed bounce's file", {{"path", entries->path().string()}});
    }
    ::close(fd);
  }
  ::close(dir);
  return removed;
}

std::expected<std::filesystem::path, std::error_code> publish_bounce_file(
    const std::filesystem::path& written, const std::filesystem::path& source) {
  for (std::uint64_t n = 1;; ++n) {
    auto candidate = bounce_path(source, n);
    if (::renameat2(AT_FDCWD, written.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) ==
        0) {
      return candidate;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
      // A file system without no-replace renames: a hard link claims the
      // name just as exclusively.
      if (::link(written.c_str(), candidate.c_str()) == 0) {
        ::unlink(written.c_str());
        return candidate;
      }
      error = errno;
    }
    if (error == EINTR) {
      --n;
      continue;
    }
    if (error != EEXIST || n == std::numeric_limits<std::uint64_t>::max()) {
      return std::unexpected(std::error_code(error, std::generic_category()));
    }
  }
}

namespace {

// What the track's edit means in frames of the file's rate, checked against
// the file itself.
std::expected<RenderPlan, BounceError> plan_render(const model::AudioTrack& track) {
  const auto& source = track.sourceinfo;
  if (!source || source->samplerate == 0 || source->frames == 0) {
    return std::unexpected(BounceError{BounceFailure::not_analysed, {}});
  }
  RenderPlan plan;
  {
    auto reader = AudioReader::open(track.path);
    if (!reader) {
      return std::unexpected(
          BounceError{BounceFailure::reader, std::string(debug_text(reader.error()))});
    }
    if (reader->channels() >= 3) {
      return std::unexpected(
          BounceError{BounceFailure::too_many_channels, std::to_string(reader->channels())});
    }
    plan.channels = std::max<std::uint32_t>(reader->channels(), 1);
    plan.rate_hz = reader->sample_rate();
  }
  const std::uint64_t length =
      whole_frames(static_cast<double>(source->frames) / static_cast<double>(source->samplerate) *
                   static_cast<double>(plan.rate_hz));
  plan.start = frames_of(track.start, plan.rate_hz);
  plan.end = frames_of(track.end, plan.rate_hz);
  plan.end = plan.end == 0 ? length : std::min(plan.end, length);
  if (plan.end <= plan.start) {
    return std::unexpected(BounceError{BounceFailure::nothing_to_bounce, {}});
  }
  plan.fade_in = frames_of(track.fadein, plan.rate_hz);
  plan.fade_out = frames_of(track.fadeout, plan.rate_hz);
  plan.fade_in_curve = track.fadeincurve;
  plan.fade_out_curve = track.fadeoutcurve;
  if (plan.fade_out == 0) {
    plan.fade_out = model::kDefaultFadeOutFrames;
    plan.fade_out_curve = model::FadeCurve::EqualPower;
  }
  plan.points = track.envelope.points;
  const auto& eq = track.equalizer;
  if (eq.enabled && std::any_of(eq.bands.begin(), eq.bands.end(),
                                [](const model::Band& b) { return b.enabled; })) {
    plan.eq = coeffs(eq, static_cast<float>(plan.rate_hz));
  }
  return plan;
}

// What the first pass learnt of the render.
struct RenderMeasure {
  std::uint64_t frames = 0;
  std::uint64_t non_finite = 0;  // NaN and infinite samples
  double true_peak_db = -std::numeric_limits<double>::infinity();
  double sample_peak = 0.0;
};

// Each channel's sample and true peak, measured by a meter of its own on a
// thread of its own (the true peak of a channel does not depend on the
// others), beside the render. Not movable: the workers point into it.
class PeakMeters {
 public:
  explicit PeakMeters(const RenderPlan& plan) : channels_(plan.channels), pending_(plan.channels) {
    meters_.reserve(channels_);
    for (std::uint32_t c = 0; c < channels_; ++c) meters_.emplace_back(plan.rate_hz);
    for (std::uint32_t c = 0; c < channels_; ++c) {
      workers_.push_back(std::make_unique<ChunkWorker<float>>(
          [this, c](std::span<const float> chunk) {
            meters_[c].add(chunk);
            return true;
          },
          "bounce-meter"));
    }
  }
  PeakMeters(const PeakMeters&) = delete;
  PeakMeters& operator=(const PeakMeters&) = delete;

  void add(std::span<const float> block) {
    const std::size_t frames = block.size() / channels_;
    measure_.frames += frames;
    for (std::uint32_t c = 0; c < channels_; ++c) {
      std::vector<float>& out = pending_[c];
      const std::size_t at = out.size();
      out.resize(at + frames);
      float* to = out.data() + at;
      for (std::size_t f = 0; f < frames; ++f) {
        const float v = block[f * channels_ + c];
        measure_.non_finite += std::isfinite(v) ? 0 : 1;
        to[f] = v;
      }
    }
    if (pending_[0].size() >= kChunkFrames) hand_over();
  }

  // After the last block: waits for the meters and reads them.
  std::expected<RenderMeasure, BounceError> finish() {
    if (measure_.frames == 0)
      return std::unexpected(BounceError{BounceFailure::decoded_no_audio, {}});
    hand_over();
    bool metered = true;
    for (auto& worker : workers_) metered = worker->finish() && metered;
    workers_.clear();
    // Only an exception stops a meter: it ran out of memory.
    if (!metered) return std::unexpected(BounceError{BounceFailure::meter, "NoMem"});
    double largest = 0.0;
    for (const TruePeakMeter& meter : meters_) {
      largest = std::max(largest, meter.true_peak());
      measure_.sample_peak = std::max(measure_.sample_peak, meter.sample_peak());
    }
    const double db = 20.0 * std::log10(largest);
    // Also catches log10(0) = -inf.
    measure_.true_peak_db = db > kPeakFloorDb ? db : kPeakFloorDb;
    return measure_;
  }

 private:
  void hand_over() {
    for (std::uint32_t c = 0; c < channels_; ++c) {
      workers_[c]->push(std::exchange(pending_[c], workers_[c]->buffer()));
    }
  }

  std::uint32_t channels_;
  std::vector<TruePeakMeter> meters_;
  std::vector<std::vector<float>> pending_;
  RenderMeasure measure_;
  std::vector<std::unique_ptr<ChunkWorker<float>>> workers_;  // last: stopped before the meters go
};

// Pass 1: render, and keep the render in `held` while it fits. Absent:
// cancelled.
std::expected<std::optional<RenderMeasure>, BounceError> measure_render(
    const model::AudioTrack& track, const RenderPlan& plan, const IsCancelled& cancelled,
    HeldSamples& held) {
  PeakMeters meters(plan);
  // The copy into `held` runs on a thread of its own: the first touch of
  // each of its pages has the kernel clear that page, half a second for
  // ten minutes of stereo.
  const bool holding = held.holding();
  std::vector<float> pending;
  ChunkWorker<float> keeper(
      [&held](std::span<const float> chunk) {
        if (held.holding()) held.append(chunk);
        return true;
      },
      "bounce-hold");
  auto rendered =
      render_pass(track, plan, cancelled,
                  [&](std::span<const float> block) -> std::expected<PassEnd, BounceError> {
                    meters.add(block);
                    if (holding) {
                      pending.insert(pending.end(), block.begin(), block.end());
                      if (pending.size() >= kChunkFrames * plan.channels) {
                        keeper.push(std::exchange(pending, keeper.buffer()));
                      }
                    }
                    return PassEnd::finished;
                  });
  if (!pending.empty()) keeper.push(std::move(pending));
  keeper.finish();
  if (!rendered) return std::unexpected(rendered.error());
  if (*rendered == PassEnd::cancelled) return std::nullopt;
  return meters.finish();
}

// Scales, quantises to 24 bits and encodes blocks of the render into the
// open file. The new file's analysis takes exactly the samples a decoder
// reads back, on its own thread beside the encoder. Not movable: the
// encoder's callbacks and the analyst point into it.
class FileEncoder {
 public:
  static std::expected<std::unique_ptr<FileEncoder>, BounceError> start(const RenderPlan& plan,
                                                                        float gain,
                                                                        std::uint64_t frames,
                                                                        FileSink& sink,
                                                                        SampleAnalysis& analysis) {
    auto made = std::unique_ptr<FileEncoder>(new FileEncoder(plan, gain, sink, analysis));
    FLAC__StreamEncoder* encoder = made->encoder_.get();
    if (!encoder) {
      return std::unexpected(
          BounceError{BounceFailure::encoder, "FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR"});
    }
    if (!configure(encoder, plan, frames)) {
      return std::unexpected(BounceError{BounceFailure::encoder, encoder_state_text(encoder)});
    }
    const auto init =
        FLAC__stream_encoder_init_stream(encoder, write_bytes, seek_to, tell_at, nullptr, &sink);
    if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
      return std::unexpected(
          BounceError{BounceFailure::encoder, FLAC__StreamEncoderInitStatusString[init]});
    }
    return made;
  }
  FileEncoder(const FileEncoder&) = delete;
  FileEncoder& operator=(const FileEncoder&) = delete;

  // Quantises and encodes the block; `cancelled` is read before every
  // encoder block.
  std::expected<PassEnd, BounceError> add(std::span<const float> block,
                                          const IsCancelled& cancelled) {
    pcm_.resize(block.size());
    quantise(block, pcm_);
    return encode(pcm_, cancelled);
  }

  // The block scaled and rounded to 24-bit integers in `pcm` (as long as the
  // block), which the analysis then takes as a decoder reads it back, in
  // chunks: a hand-over per decoded block would wake its thread each time.
  // Any one thread, in the order of the render.
  void quantise(std::span<const float> block, std::span<FLAC__int32> pcm) {
    const std::size_t at = written_.size();
    written_.resize(at + block.size());
    float* written = written_.data() + at;
    for (std::size_t k = 0; k < block.size(); ++k) {
      const float v = block[k] * gain_;
      // A NaN survives clamp; it becomes silence instead of undefined conversion.
      pcm[k] = std::isnan(v) ? 0 : nearest_24bit(std::clamp(v, -1.0f, 1.0f) * kFullScale24);
      // What a decoder reads back from the 24-bit file.
      written[k] = static_cast<float>(pcm[k]) * kDecodedStep24;
    }
    if (written_.size() >= kChunkFrames * channels_) hand_over_written();
  }

  // Encodes quantised samples; `cancelled` is read before every encoder block.
  std::expected<PassEnd, BounceError> encode(std::span<const FLAC__int32> pcm,
                                             const IsCancelled& cancelled) {
    const std::size_t frames = pcm.size() / channels_;
    for (std::size_t at = 0; at < frames; at += kBlockFrames) {
      if (cancelled()) return PassEnd::cancelled;
      const std::size_t n = std::min<std::size_t>(kBlockFrames, frames - at);
      if (!FLAC__stream_encoder_process_interleaved(encoder_.get(), pcm.data() + at * channels_,
                                                    static_cast<uint32_t>(n))) {
        return std::unexpected(failure());
      }
    }
    return PassEnd::finished;
  }

  // After the last block: completes the file and waits for its analysis.
  std::expected<void, BounceError> finish() {
    if (!FLAC__stream_encoder_finish(encoder_.get())) return std::unexpected(failure());
    hand_over_written();
    if (!analyst_.finish()) {
      return std::unexpected(
          BounceError{BounceFailure::analysis,
                      debug_text(AnalysisError{AnalysisFailure::loudness_measurement, {}})});
    }
    return {};
  }

 private:
  FileEncoder(const RenderPlan& plan, float gain, FileSink& sink, SampleAnalysis& analysis)
      : channels_(plan.channels),
        gain_(gain),
        sink_(sink),
        encoder_(FLAC__stream_encoder_new()),
        analyst_([&analysis](std::span<const float> chunk) { return analysis.add(chunk); },
                 "bounce-meter") {}

  BounceError failure() const {
    if (sink_.error != 0) return BounceError{BounceFailure::file_system, errno_text(sink_.error)};
    return BounceError{BounceFailure::encoder, encoder_state_text(encoder_.get())};
  }

  void hand_over_written() {
    if (!written_.empty()) analyst_.push(std::exchange(written_, analyst_.buffer()));
  }

  std::size_t channels_;
  float gain_;
  FileSink& sink_;
  Encoder encoder_;
  std::vector<FLAC__int32> pcm_;
  std::vector<float> written_;  // quantised samples the analysis has not had yet
  ChunkWorker<float> analyst_;  // last: stopped before the encoder goes
};

// Hands a render to a FileEncoder whose encoding runs on a thread of its
// own, so the encoding of one chunk overlaps the render of the next:
// encoding is most of a bounce's work. The render's side quantises (and
// feeds the analysis); the encoder's thread only encodes and writes. The
// caller's cancel check stays on the render's side, which stops the encoder
// through a flag of its own.
class EncoderFeed {
 public:
  EncoderFeed(FileEncoder& encoder, std::uint32_t channels)
      : encoder_(encoder),
        channels_(channels),
        worker_(
            [this](std::span<const FLAC__int32> chunk) {
              auto encoded = encoder_.encode(chunk, stopped_);
              if (encoded && *encoded == PassEnd::finished) return true;
              ended_ = std::move(encoded);  // read once failed() says so
              return false;
            },
            "bounce-encoder") {}
  EncoderFeed(const EncoderFeed&) = delete;
  EncoderFeed& operator=(const EncoderFeed&) = delete;
  // Left early (a render error, cancel or exception): the encoder thread
  // drops what is queued and is joined.
  ~EncoderFeed() { stop_.store(true, std::memory_order_relaxed); }

  // Quantises and queues the block; the encoder's failure once it has failed.
  std::expected<PassEnd, BounceError> add(std::span<const float> block) {
    const std::size_t at = pending_.size();
    pending_.resize(at + block.size());
    encoder_.quantise(block, std::span(pending_).subspan(at));
    if (pending_.size() >= kChunkFrames * channels_) hand_over();
    return outcome();
  }

  // After the last block: waits until the encoder has taken everything.
  std::expected<PassEnd, BounceError> finish() {
    hand_over();
    worker_.finish();
    return outcome();
  }

  // After a render that ended early: stops the encoder and waits for it.
  void abandon() {
    stop_.store(true, std::memory_order_relaxed);
    worker_.finish();
  }

 private:
  void hand_over() {
    if (!pending_.empty()) worker_.push(std::exchange(pending_, worker_.buffer()));
  }
  std::expected<PassEnd, BounceError> outcome() const {
    if (!worker_.failed()) return PassEnd::finished;
    // A chunk whose encoding threw leaves no outcome of the encoder's own.
    if (ended_ && *ended_ == PassEnd::finished) {
      return std::unexpected(BounceError{BounceFailure::encoder, "the encoder thread failed"});
    }
    return ended_;
  }

  FileEncoder& encoder_;
  std::uint32_t channels_;
  std::vector<FLAC__int32> pending_;
  std::atomic<bool> stop_{false};
  const IsCancelled stopped_ = [this] { return stop_.load(std::memory_order_relaxed); };
  // Written by the encoder thread only before it reports the failure.
  std::expected<PassEnd, BounceError> ended_ = PassEnd::finished;
  ChunkWorker<FLAC__int32> worker_;  // last: stopped before the rest goes
};

// One render of the region into `encoder`, encoding beside the render;
// `also` sees every rendered block first.
template <class Also>
std::expected<PassEnd, BounceError> render_into(const model::AudioTrack& track,
                                                const RenderPlan& plan,
                                                const IsCancelled& cancelled, FileEncoder& encoder,
                                                Also&& also) {
  EncoderFeed feed(encoder, plan.channels);
  auto rendered = render_pass(track, plan, cancelled, [&](std::span<const float> block) {
    also(block);
    return feed.add(block);
  });
  if (!rendered || *rendered == PassEnd::cancelled) {
    feed.abandon();
    return rendered;
  }
  return feed.finish();
}

// Pass 2: encodes the held render or, for a render too long to hold (or not
// held at all), a second render.
std::expected<PassEnd, BounceError> encode_render(const model::AudioTrack& track,
                                                  const RenderPlan& plan,
                                                  const IsCancelled& cancelled, HeldSamples& held,
                                                  float gain, std::uint64_t frames, FileSink& sink,
                                                  SampleAnalysis& analysis) {
  auto encoder = FileEncoder::start(plan, gain, frames, sink, analysis);
  if (!encoder) return std::unexpected(encoder.error());
  std::expected<PassEnd, BounceError> encoded = PassEnd::finished;
  if (held.holding()) {
    // Nothing to overlap: encoded here, the cancel flag read before each
    // encoder block.
    const std::span<const float> all = held.samples();
    const std::size_t step = kChunkFrames * plan.channels;
    for (std::size_t at = 0; at < all.size() && encoded && *encoded == PassEnd::finished;
         at += step) {
      encoded = (*encoder)->add(all.subspan(at, std::min(step, all.size() - at)), cancelled);
    }
    held.release();
  } else {
    encoded = render_into(track, plan, cancelled, **encoder, [](std::span<const float>) {});
  }
  if (!encoded || *encoded == PassEnd::cancelled) return encoded;
  if (auto finished = (*encoder)->finish(); !finished) return std::unexpected(finished.error());
  return PassEnd::finished;
}

// How far the edit can raise a peak of the source, in dB: the loudest
// automation point and the EQ's worst case, the sum of the magnitudes of its
// impulse response (fades only lower the level).
double edit_peak_gain_db(const RenderPlan& plan) {
  double gain_db = 0.0;
  if (!plan.points.empty()) {
    gain_db = -std::numeric_limits<double>::infinity();
    for (const model::AutomationPoint& point : plan.points) {
      if (std::isnan(point.gain_db)) continue;
      gain_db = std::max(gain_db,
                         static_cast<double>(std::min(point.gain_db, model::kMaxAutomationGainDb)));
    }
    if (!std::isfinite(gain_db)) gain_db = 0.0;
  }
  if (plan.eq) {
    EqFilter filter(1, *plan.eq);
    double sum = 0.0;
    // A second of the response: the cascade's longest ring has died away by then.
    for (std::uint32_t n = 0; n < plan.rate_hz; ++n) {
      filter.next_frame();
      sum += std::abs(static_cast<double>(filter.process(0, n == 0 ? 1.0f : 0.0f)));
    }
    if (!std::isfinite(sum) || sum <= 0.0) return std::numeric_limits<double>::infinity();
    gain_db += 20.0 * std::log10(sum);
  }
  return gain_db;
}

// Whether the render is expected to stay below the -1 dBTP target, judged
// from the source's analysed true peak, with a margin for the 24-bit and
// interpolation differences. Only a guess that picks the faster way: the
// render's peak is measured either way.
bool expect_no_reduction(const model::AudioTrack& track, const RenderPlan& plan) {
  constexpr double kMarginDb = 0.5;
  const auto& peak = track.sourceinfo ? track.sourceinfo->truepeakdb : std::nullopt;
  if (!peak || !std::isfinite(*peak)) return false;
  return *peak + edit_peak_gain_db(plan) <= kTruePeakTargetDb - kMarginDb;
}

}  // namespace

std::expected<std::optional<BounceResult>, BounceError> bounce(const model::AudioTrack& track,
                                                               const IsCancelled& cancelled,
                                                               double silence_threshold_db) {
  platform::lower_current_thread_priority();
  const auto plan = plan_render(track);
  if (!plan) return std::unexpected(plan.error());
  if (cancelled()) return std::nullopt;

  // What a killed bounce left beside the source goes first.
  remove_bounce_leftovers(std::filesystem::path(track.path).parent_path(), kLeftoverAgeAtBounce);
  auto created = create_bounce_file(track.path);
  if (!created) {
    return std::unexpected(BounceError{BounceFailure::file_system, created.error().message()});
  }
  const std::filesystem::path written_path = created->path();
  auto fail = [&](BounceFailure failure, std::string detail) {
    remove_file(written_path);
    return std::unexpected(BounceError{failure, std::move(detail)});
  };
  auto make_analysis = [&](TruePeak true_peak) {
    return SampleAnalysis::create(plan->channels, plan->rate_hz, Loudness::measure, Waveform::build,
                                  true_peak, silence_threshold_db);
  };
  FileSink sink;
  sink.fd = created->fd();
  std::optional<RenderMeasure> measure;
  std::optional<SampleAnalysis> analysis;

  if (expect_no_reduction(track, *plan)) {
    // One pass: rendered, measured and encoded at unit gain together. Should
    // the render need a reduction after all (or hold a sample the derived
    // peak cannot stand for), the file is written again from a second render.
    auto unit = make_analysis(TruePeak::skip);
    if (!unit) return fail(BounceFailure::analysis, debug_text(unit.error()));
    PeakMeters meters(*plan);
    // The length is only an estimate here: the encoder writes the count of
    // frames it took when it finishes.
    constexpr std::uint64_t kMaxFlacFrames = (std::uint64_t{1} << 36) - 1;
    auto encoder = FileEncoder::start(
        *plan, 1.0f, std::min(plan->end - plan->start, kMaxFlacFrames), sink, *unit);
    if (!encoder) return fail(encoder.error().failure, encoder.error().detail);
    const auto rendered = render_into(track, *plan, cancelled, **encoder,
                                      [&](std::span<const float> block) { meters.add(block); });
    if (!rendered) return fail(rendered.error().failure, rendered.error().detail);
    if (*rendered == PassEnd::cancelled) {
      remove_file(written_path);
      return std::nullopt;
    }
    auto measured = meters.finish();
    if (!measured) return fail(measured.error().failure, measured.error().detail);
    measure = *measured;
    if (measure->true_peak_db <= kTruePeakTargetDb && measure->non_finite == 0 &&
        measure->sample_peak < 1.0) {
      if (auto finished = (*encoder)->finish(); !finished)
        return fail(finished.error().failure, finished.error().detail);
      analysis = std::move(*unit);
    } else {
      encoder->reset();
      sink = FileSink{};
      sink.fd = created->fd();
      if (::ftruncate(sink.fd, 0) != 0 || ::lseek(sink.fd, 0, SEEK_SET) < 0)
        return fail(BounceFailure::file_system, errno_text(errno));
    }
  }

  HeldSamples held(measure
                       ? 0
                       : static_cast<std::size_t>(
                             std::min<std::uint64_t>(plan->end - plan->start, kMaxHeldSamples / 2) *
                             plan->channels));
  if (!measure) {
    auto measured = measure_render(track, *plan, cancelled, held);
    if (!measured) return fail(measured.error().failure, measured.error().detail);
    if (!*measured) {
      remove_file(written_path);
      return std::nullopt;
    }
    measure = **measured;
  }
  const double render_peak_db = measure->true_peak_db;
  const double reduction_db = std::max(render_peak_db - kTruePeakTargetDb, 0.0);
  const float static_gain = reduction_db >= kSilentReductionDb
                                ? 0.0f
                                : static_cast<float>(std::pow(10.0, -reduction_db / 20.0));
  // Scaling is linear, so the new file's true peak is the render's times the
  // gain (and the 24-bit scale), unless a sample is clamped or was not a
  // number: then it is measured on the written samples.
  const bool peak_is_derived =
      measure->non_finite == 0 && measure->sample_peak * static_cast<double>(static_gain) < 1.0;

  if (!analysis) {
    auto made = make_analysis(peak_is_derived ? TruePeak::skip : TruePeak::measure);
    if (!made) return fail(BounceFailure::analysis, debug_text(made.error()));
    analysis = std::move(*made);
    const auto encoded =
        encode_render(track, *plan, cancelled, held, static_gain, measure->frames, sink, *analysis);
    if (!encoded) return fail(encoded.error().failure, encoded.error().detail);
    if (*encoded == PassEnd::cancelled) {
      remove_file(written_path);
      return std::nullopt;
    }
  }
  if (::fsync(created->fd()) != 0 && errno != EINVAL) {
    return fail(BounceFailure::file_system, errno_text(errno));
  }
  if (cancelled()) {
    remove_file(written_path);
    return std::nullopt;
  }
  const auto checksum = file_checksum(sink, written_path);
  if (!checksum) return fail(BounceFailure::checksum, checksum.error().message());

  model::AudioSourceInfo known;
  known.codec = codec_type_label(AV_CODEC_ID_FLAC);
  known.extension = "flac";
  known.filesize = sink.size;
  known.bitdepth = kBitsPerSample;
  auto analysed = analysis->finish(std::move(known));
  if (!analysed) return fail(BounceFailure::analysis, debug_text(analysed.error()));
  if (!analysed->info) return fail(BounceFailure::analysis_no_info, {});
  if (peak_is_derived) {
    analysed->info->truepeakdb = scaled_peak_db(render_peak_db, static_gain);
  }
  if (cancelled()) {
    remove_file(written_path);
    return std::nullopt;
  }
  // Only a complete, checked file gets a name the user sees.
  auto published = publish_bounce_file(written_path, track.path);
  if (!published) return fail(BounceFailure::file_system, published.error().message());
  return BounceResult{std::move(*analysed->info), *published, std::move(analysed->waveform),
                      reduction_db, *checksum};
}

}  // namespace qv::dsp

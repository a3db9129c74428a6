#include "dsp/bounce.h"

#include <FLAC/stream_encoder.h>
#include <ebur128.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "dsp/audio_analysis.h"
#include "dsp/audio_reader.h"
#include "dsp/eq_filter.h"
#include "dsp/equalizer.h"
#include "model/track_gain_shape.h"
#include "model/track_timing.h"
#include "project/utf8.h"

namespace qv::dsp {
namespace {

constexpr std::uint32_t kBitsPerSample = 24;
constexpr std::uint32_t kBlockFrames = 4096;
constexpr float kFullScale24 = 8388607.0f;
constexpr double kTruePeakTargetDb = -1.0;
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

std::string meter_error_name(int code) {
  switch (code) {
    case EBUR128_ERROR_INVALID_MODE:
      return "InvalidMode";
    case EBUR128_ERROR_INVALID_CHANNEL_INDEX:
      return "InvalidChannelIndex";
    default:
      return "NoMem";
  }
}

struct MeterDeleter {
  void operator()(ebur128_state* meter) const { ebur128_destroy(&meter); }
};
using Meter = std::unique_ptr<ebur128_state, MeterDeleter>;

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
    out.clear();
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
      if (filter) filter->next_frame();
      for (std::size_t k = 0; k < width; ++k) {
        const float s = block[f * width + k] * gain;
        out.push_back(filter ? filter->process(k, s) : s);
      }
    }
    if (!out.empty()) {
      auto sunk = sink(std::span<const float>(out));
      if (!sunk || *sunk == PassEnd::cancelled) return sunk;
    }
    if (cancelled()) return PassEnd::cancelled;
    if (at_end) break;
  }
  return PassEnd::finished;
}

// The encoder writes straight into the new file and seeks back at the end to
// complete the stream information (frame count, MD5).
struct FileSink {
  int fd = -1;
  int error = 0;  // errno of the first failed write or seek
};

FLAC__StreamEncoderWriteStatus write_bytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                           size_t bytes, uint32_t, uint32_t, void* data) {
  auto* sink = static_cast<FileSink*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(sink->fd, buffer, bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      sink->error = errno;
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    buffer += n;
    bytes -= static_cast<size_t>(n);
  }
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seek_to(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
  auto* sink = static_cast<FileSink*>(data);
  if (::lseek(sink->fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    sink->error = errno;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  }
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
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
  for (std::uint64_t n = 1;; ++n) {
    auto candidate = bounce_path(source, n);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return CreatedFile(std::move(candidate), fd);
    if (errno == EINTR) {
      --n;
      continue;
    }
    if (errno != EEXIST || n == std::numeric_limits<std::uint64_t>::max()) {
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
  }
}

std::expected<std::optional<BounceResult>, BounceError> bounce(const model::AudioTrack& track,
                                                               const IsCancelled& cancelled,
                                                               double silence_threshold_db) {
  lower_thread_priority_for_job();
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
  if (cancelled()) return std::nullopt;

  // Pass 1: the true peak of the render.
  Meter meter(ebur128_init(plan.channels, plan.rate_hz,
                           EBUR128_MODE_M | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK));
  if (!meter) return std::unexpected(BounceError{BounceFailure::meter, "NoMem"});
  ebur128_set_channel(meter.get(), 0, EBUR128_LEFT);
  if (plan.channels == 2) ebur128_set_channel(meter.get(), 1, EBUR128_RIGHT);
  std::uint64_t rendered_frames = 0;
  auto measured = render_pass(
      track, plan, cancelled,
      [&](std::span<const float> block) -> std::expected<PassEnd, BounceError> {
        const std::size_t frames = block.size() / plan.channels;
        rendered_frames += frames;
        const int status = ebur128_add_frames_float(meter.get(), block.data(), frames);
        if (status != EBUR128_SUCCESS) {
          return std::unexpected(BounceError{BounceFailure::meter, meter_error_name(status)});
        }
        return PassEnd::finished;
      });
  if (!measured) return std::unexpected(measured.error());
  if (*measured == PassEnd::cancelled) return std::nullopt;
  if (rendered_frames == 0)
    return std::unexpected(BounceError{BounceFailure::decoded_no_audio, {}});

  const double reduction_db = std::max(true_peak_dbtp(meter.get()) - kTruePeakTargetDb, 0.0);
  const float static_gain = reduction_db >= kSilentReductionDb
                                ? 0.0f
                                : static_cast<float>(std::pow(10.0, -reduction_db / 20.0));
  meter.reset();

  // Pass 2: render again, scale, quantise to 24 bits and encode into the file.
  auto created = create_bounce_file(track.path);
  if (!created) {
    return std::unexpected(BounceError{BounceFailure::file_system, created.error().message()});
  }
  const std::filesystem::path out_path = created->path();
  auto fail = [&](BounceFailure failure, std::string detail) {
    remove_file(out_path);
    return std::unexpected(BounceError{failure, std::move(detail)});
  };

  Encoder encoder(FLAC__stream_encoder_new());
  if (!encoder) return fail(BounceFailure::encoder, "FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR");
  if (!configure(encoder.get(), plan, rendered_frames)) {
    return fail(BounceFailure::encoder, encoder_state_text(encoder.get()));
  }
  FileSink sink{created->fd(), 0};
  const auto init = FLAC__stream_encoder_init_stream(encoder.get(), write_bytes, seek_to, tell_at,
                                                     nullptr, &sink);
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    return fail(BounceFailure::encoder, FLAC__StreamEncoderInitStatusString[init]);
  }
  std::vector<FLAC__int32> pcm;
  auto encoded = render_pass(
      track, plan, cancelled,
      [&](std::span<const float> block) -> std::expected<PassEnd, BounceError> {
        pcm.resize(block.size());
        for (std::size_t k = 0; k < block.size(); ++k) {
          const float v = block[k] * static_gain;
          // A NaN survives clamp; it becomes silence instead of undefined conversion.
          pcm[k] =
              std::isnan(v)
                  ? 0
                  : static_cast<FLAC__int32>(std::round(std::clamp(v, -1.0f, 1.0f) * kFullScale24));
        }
        const std::size_t frames = block.size() / plan.channels;
        for (std::size_t at = 0; at < frames; at += kBlockFrames) {
          if (cancelled()) return PassEnd::cancelled;
          const std::size_t n = std::min<std::size_t>(kBlockFrames, frames - at);
          if (!FLAC__stream_encoder_process_interleaved(
                  encoder.get(), pcm.data() + at * plan.channels, static_cast<uint32_t>(n))) {
            if (sink.error != 0) {
              return std::unexpected(
                  BounceError{BounceFailure::file_system, errno_text(sink.error)});
            }
            return std::unexpected(
                BounceError{BounceFailure::encoder, encoder_state_text(encoder.get())});
          }
        }
        return PassEnd::finished;
      });
  if (!encoded) return fail(encoded.error().failure, encoded.error().detail);
  if (*encoded == PassEnd::cancelled) {
    remove_file(out_path);
    return std::nullopt;
  }
  if (!FLAC__stream_encoder_finish(encoder.get())) {
    if (sink.error != 0) return fail(BounceFailure::file_system, errno_text(sink.error));
    return fail(BounceFailure::encoder, encoder_state_text(encoder.get()));
  }
  if (::fsync(created->fd()) != 0 && errno != EINVAL) {
    return fail(BounceFailure::file_system, errno_text(errno));
  }
  if (cancelled()) {
    remove_file(out_path);
    return std::nullopt;
  }

  const auto checksum = model::checksum(out_path);
  if (!checksum) return fail(BounceFailure::checksum, checksum.error().message());
  auto analysed = analyze(out_path, Loudness::measure, Waveform::build, silence_threshold_db);
  if (!analysed) return fail(BounceFailure::analysis, debug_text(analysed.error()));
  if (!analysed->info) return fail(BounceFailure::analysis_no_info, {});
  if (cancelled()) {
    remove_file(out_path);
    return std::nullopt;
  }
  return BounceResult{std::move(*analysed->info), out_path, std::move(analysed->waveform),
                      reduction_db, *checksum};
}

}  // namespace qv::dsp

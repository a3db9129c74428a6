#include "dsp/sample_rate_converter.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace qv::dsp {
namespace {

// libsamplerate's texts for its error numbers 1 to 23, which this converter
// keeps so that logs read the same.
constexpr std::array<std::string_view, 24> kErrorTexts = {
    "No error.",
    "Malloc failed.",
    "SRC_STATE pointer is NULL.",
    "SRC_DATA pointer is NULL.",
    "SRC_DATA->data_out or SRC_DATA->data_in is NULL.",
    "Internal error. No private data.",
    "SRC ratio outside [1/256, 256] range.",
    "Internal error. No process pointer.",
    "Internal error. SHIFT_BITS too large.",
    "Internal error. Filter length too large.",
    "Bad converter number.",
    "Channel count must be >= 1.",
    "Internal error. Bad buffer length. Please report this.",
    "Internal error. Input data / internal buffer size difference. Please report this.",
    "Internal error. Private pointer is NULL. Please report this.",
    "src_process() called without reset after end_of_input.",
    "Input and output data arrays overlap.",
    "Supplied callback function pointer is NULL.",
    "Calling mode differs from initialisation mode (ie process v callback).",
    "Callback function pointer is NULL in src_callback_read ().",
    "This converter only allows constant conversion ratios.",
    "Internal error : Bad length in prepare_data ().",
    "Error : Someone is trampling on my internal state.",
    "Placeholder. No error defined for this error number.",
};

// Frames of output room beyond what the ratio promises for a block: the
// filter may release a few frames it held back from the block before.
constexpr std::size_t kSpareFrames = 64;
// Output room per call of the flush; the flush repeats until the filter is empty.
constexpr std::size_t kFlushFrames = 4096;

unsigned long recipe_of(ConverterType type) {
  switch (type) {
    case ConverterType::sinc_best:
      return SOXR_VHQ;
    case ConverterType::sinc_medium:
      return SOXR_HQ;
    case ConverterType::sinc_fastest:
      return SOXR_MQ;
    case ConverterType::zero_order_hold:
    case ConverterType::linear:
      return SOXR_QQ;
  }
  return SOXR_VHQ;
}

soxr_t as_state(void* state) {
  return static_cast<soxr_t>(state);
}

}  // namespace

std::string_view user_text(SamplerateError error) {
  const auto number = static_cast<std::size_t>(error);
  if (number == 0 || number >= kErrorTexts.size()) return "Unkown error.";
  return kErrorTexts[number];
}

std::expected<Samplerate, SamplerateError> Samplerate::create(ConverterType type,
                                                              std::uint32_t from_rate_hz,
                                                              std::uint32_t to_rate_hz,
                                                              int channels) {
  // A zero from-rate gives an infinite (or, for 0/0, undefined) ratio; both fail the check.
  const double ratio = static_cast<double>(to_rate_hz) / static_cast<double>(from_rate_hz);
  if (!(ratio >= 1.0 / 256.0 && ratio <= 256.0))
    return std::unexpected(SamplerateError::ratio_out_of_range);
  if (static_cast<std::uint8_t>(type) > static_cast<std::uint8_t>(ConverterType::linear))
    return std::unexpected(SamplerateError::bad_converter);
  if (channels < 1) return std::unexpected(SamplerateError::bad_channel_count);

  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(recipe_of(type), 0);
  // One thread: the feeder that calls it is the only place it runs.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_t state = soxr_create(from_rate_hz, to_rate_hz, static_cast<unsigned>(channels), &error, &io,
                             &quality, &runtime);
  if (state == nullptr || error != nullptr) {
    if (state != nullptr) soxr_delete(state);
    return std::unexpected(SamplerateError::unknown);
  }
  return Samplerate(state, from_rate_hz, to_rate_hz, channels);
}

Samplerate::Samplerate(Samplerate&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      from_rate_hz_(other.from_rate_hz_),
      to_rate_hz_(other.to_rate_hz_),
      channels_(other.channels_),
      output_(std::move(other.output_)) {}

Samplerate& Samplerate::operator=(Samplerate&& other) noexcept {
  if (this != &other) {
    if (state_ != nullptr) soxr_delete(as_state(state_));
    state_ = std::exchange(other.state_, nullptr);
    from_rate_hz_ = other.from_rate_hz_;
    to_rate_hz_ = other.to_rate_hz_;
    channels_ = other.channels_;
    output_ = std::move(other.output_);
  }
  return *this;
}

Samplerate::~Samplerate() {
  if (state_ != nullptr) soxr_delete(as_state(state_));
}

std::expected<std::size_t, SamplerateError> Samplerate::convert(std::span<const float> input,
                                                                std::size_t written,
                                                                bool end_of_input) {
  const auto c = static_cast<std::size_t>(channels_);
  const std::size_t input_frames = input.size() / c;
  std::size_t used_frames = 0;
  // When the output fills before the input is taken, call again with the
  // rest: input left behind would be a gap in the track.
  for (;;) {
    const std::size_t left = input_frames - used_frames;
    const std::size_t room_frames =
        end_of_input ? kFlushFrames
                     : static_cast<std::size_t>(std::ceil(ratio() * static_cast<double>(left))) +
                           kSpareFrames;
    // Grows only past the largest block so far; never shrinks.
    if (output_.size() < written + room_frames * c) output_.resize(written + room_frames * c);
    std::size_t taken = 0;
    std::size_t generated = 0;
    // A null input tells libsoxr the stream has ended and it should flush.
    const float* in = end_of_input ? nullptr : input.data() + used_frames * c;
    const soxr_error_t error = soxr_process(as_state(state_), in, end_of_input ? 0 : left, &taken,
                                            output_.data() + written, room_frames, &generated);
    if (error != nullptr) return std::unexpected(SamplerateError::unknown);
    used_frames += taken;
    written += generated * c;
    if (end_of_input) {
      if (generated == 0) return written;
      continue;
    }
    if (used_frames >= input_frames && generated < room_frames) return written;
    if (taken == 0 && generated == 0) return written;
  }
}

std::expected<std::span<const float>, SamplerateError> Samplerate::process(
    std::span<const float> input) {
  // libsoxr reads a null input as the end of the stream.
  static constexpr float kNoInput = 0.0f;
  if (input.empty()) input = std::span<const float>(&kNoInput, 0);
  auto written = convert(input, 0, false);
  if (!written) return std::unexpected(written.error());
  return std::span<const float>(output_).first(*written);
}

std::expected<std::span<const float>, SamplerateError> Samplerate::process_last(
    std::span<const float> input) {
  std::size_t written = 0;
  if (input.size() >= static_cast<std::size_t>(channels_)) {
    auto body = convert(input, 0, false);
    if (!body) return std::unexpected(body.error());
    written = *body;
  }
  auto joined = convert({}, written, true);
  if (!joined) return std::unexpected(joined.error());
  return std::span<const float>(output_).first(*joined);
}

}  // namespace qv::dsp

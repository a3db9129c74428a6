#include "dsp/sample_rate_converter.h"

#include <samplerate.h>

#include <algorithm>
#include <utility>

namespace qv::dsp {
namespace {

// Libsamplerate numbers its errors below this; anything else has no text.
constexpr int kFirstUnknownError = 24;
// Libsamplerate's "Channel count must be >= 1."; checked here because the
// library asserts on it instead of failing.
constexpr int kBadChannelCount = 11;
// Output room per call of the flush; the flush repeats until the filter is empty.
constexpr std::size_t kFlushFrames = 4096;

SamplerateError from_library(int error) {
  if (error <= 0 || error >= kFirstUnknownError) return SamplerateError::unknown;
  return static_cast<SamplerateError>(error);
}

SRC_STATE* as_state(void* state) {
  return static_cast<SRC_STATE*>(state);
}

}  // namespace

std::string_view user_text(SamplerateError error) {
  if (error == SamplerateError::unknown) return "Unkown error.";
  const char* text = src_strerror(static_cast<int>(error));
  return text != nullptr ? std::string_view(text) : std::string_view("Unkown error.");
}

std::expected<Samplerate, SamplerateError> Samplerate::create(ConverterType type,
                                                              std::uint32_t from_rate_hz,
                                                              std::uint32_t to_rate_hz,
                                                              int channels) {
  // A zero from-rate gives an infinite (or, for 0/0, undefined) ratio; both fail the check.
  const double ratio = static_cast<double>(to_rate_hz) / static_cast<double>(from_rate_hz);
  if (!(ratio >= 1.0 / 256.0 && ratio <= 256.0))
    return std::unexpected(SamplerateError::ratio_out_of_range);
  if (channels < 1) return std::unexpected(from_library(kBadChannelCount));
  int error = 0;
  SRC_STATE* state = src_new(static_cast<int>(type), channels, &error);
  if (state == nullptr) return std::unexpected(from_library(error));
  return Samplerate(state, from_rate_hz, to_rate_hz);
}

Samplerate::Samplerate(Samplerate&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      from_rate_hz_(other.from_rate_hz_),
      to_rate_hz_(other.to_rate_hz_) {}

Samplerate& Samplerate::operator=(Samplerate&& other) noexcept {
  if (this != &other) {
    if (state_ != nullptr) src_delete(as_state(state_));
    state_ = std::exchange(other.state_, nullptr);
    from_rate_hz_ = other.from_rate_hz_;
    to_rate_hz_ = other.to_rate_hz_;
  }
  return *this;
}

Samplerate::~Samplerate() {
  if (state_ != nullptr) src_delete(as_state(state_));
}

std::expected<std::vector<float>, SamplerateError> Samplerate::convert(std::span<const float> input,
                                                                       std::size_t capacity_samples,
                                                                       bool end_of_input) {
  const int channels = src_get_channels(as_state(state_));
  if (channels <= 0) return std::unexpected(SamplerateError::unknown);
  const auto c = static_cast<std::size_t>(channels);
  const std::size_t input_frames = input.size() / c;
  const std::size_t room_frames = std::max<std::size_t>(capacity_samples / c, 1);
  // Libsamplerate ignores the end of input when the input pointer is null, so
  // an empty block still points somewhere.
  static constexpr float kNoInput = 0.0f;
  const float* in = input.empty() ? &kNoInput : input.data();
  std::vector<float> output;
  std::size_t used_frames = 0;
  // When the output fills before the input is taken, call again with the
  // rest: input left behind would be a gap in the track.
  for (;;) {
    const std::size_t written = output.size();
    output.resize(written + room_frames * c, 0.0f);
    SRC_DATA data{};
    data.data_in = in + used_frames * c;
    data.input_frames = static_cast<long>(input_frames - used_frames);
    data.data_out = output.data() + written;
    data.output_frames = static_cast<long>(room_frames);
    data.end_of_input = end_of_input ? 1 : 0;
    data.src_ratio = ratio();
    const int error = src_process(as_state(state_), &data);
    if (error != 0) return std::unexpected(from_library(error));
    used_frames += static_cast<std::size_t>(data.input_frames_used);
    const auto generated = static_cast<std::size_t>(data.output_frames_gen);
    output.resize(written + generated * c);
    const bool output_full = generated == room_frames;
    if (used_frames >= input_frames && !output_full) break;
    if (generated == 0 && data.input_frames_used == 0) break;
  }
  return output;
}

std::expected<std::vector<float>, SamplerateError> Samplerate::process(
    std::span<const float> input) {
  const int channels = src_get_channels(as_state(state_));
  if (channels <= 0) return std::unexpected(SamplerateError::unknown);
  // Room for the whole block at the ratio, plus one frame of rounding.
  const auto capacity = static_cast<std::size_t>(ratio() * static_cast<double>(input.size())) +
                        static_cast<std::size_t>(channels);
  return convert(input, capacity, false);
}

std::expected<std::vector<float>, SamplerateError> Samplerate::process_last(
    std::span<const float> input) {
  const int channels = src_get_channels(as_state(state_));
  if (channels <= 0) return std::unexpected(SamplerateError::unknown);
  const auto c = static_cast<std::size_t>(channels);
  const auto capacity = static_cast<std::size_t>(ratio() * static_cast<double>(input.size())) + c;
  auto joined = convert(input, capacity, true);
  if (!joined) return joined;
  for (;;) {
    auto tail = convert({}, c * kFlushFrames, true);
    if (!tail) return std::unexpected(tail.error());
    if (tail->empty()) return joined;
    joined->insert(joined->end(), tail->begin(), tail->end());
  }
}

}  // namespace qv::dsp

// Band-limited sample-rate conversion of one stream of interleaved 32-bit
// float samples, over libsamplerate.
//
//   auto converter = qv::dsp::Samplerate::create(ConverterType::sinc_best, 44100, 48000, 2);
//   for (each decoded block) out = converter->process(block);   // middle of the stream
//   tail = converter->process_last(last_block);                 // end: flushes the filter
//
// One instance per playing track whose file rate differs from its output's
// rate. Used by one thread at a time (the feeder); every call allocates its
// output, so it never runs on the render thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace qv::dsp {

// libsamplerate's error number (1 to 23); numbers it has no text for, and a
// state that reports no channel count, become `unknown`.
enum class SamplerateError : std::uint8_t {
  ratio_out_of_range = 6,
  unknown = 255,
};

// The library's text for the number, or "Unkown error." for `unknown`.
std::string_view user_text(SamplerateError error);

// libsamplerate's converter numbering. The system always uses sinc_best.
enum class ConverterType : std::uint8_t {
  sinc_best = 0,
  sinc_medium = 1,
  sinc_fastest = 2,
  zero_order_hold = 3,
  linear = 4,
};

class Samplerate {
 public:
  // Fails with ratio_out_of_range unless to/from lies within [1/256, 256]
  // (a from-rate of 0 included), or with the library's error for the type or
  // channel count.
  static std::expected<Samplerate, SamplerateError> create(ConverterType type,
                                                           std::uint32_t from_rate_hz,
                                                           std::uint32_t to_rate_hz, int channels);

  Samplerate(Samplerate&& other) noexcept;
  Samplerate& operator=(Samplerate&& other) noexcept;
  ~Samplerate();

  // Converts one block from the middle of the stream; pass each decoded block
  // once, in order. Every whole frame is taken (the library is called again
  // when its output fills first); a trailing incomplete frame is dropped.
  std::expected<std::vector<float>, SamplerateError> process(std::span<const float> input);

  // Converts the last block and flushes what the filter still holds; the
  // result is the joined output. Feed nothing after it.
  std::expected<std::vector<float>, SamplerateError> process_last(std::span<const float> input);

  std::uint32_t from_rate_hz() const { return from_rate_hz_; }
  std::uint32_t to_rate_hz() const { return to_rate_hz_; }
  double ratio() const { return static_cast<double>(to_rate_hz_) / from_rate_hz_; }

 private:
  Samplerate(void* state, std::uint32_t from_rate_hz, std::uint32_t to_rate_hz)
      : state_(state), from_rate_hz_(from_rate_hz), to_rate_hz_(to_rate_hz) {}
  std::expected<std::vector<float>, SamplerateError> convert(std::span<const float> input,
                                                             std::size_t capacity_samples,
                                                             bool end_of_input);

  void* state_ = nullptr;  // SRC_STATE*, kept opaque so callers need no library headers
  std::uint32_t from_rate_hz_ = 0;
  std::uint32_t to_rate_hz_ = 0;
};

}  // namespace qv::dsp

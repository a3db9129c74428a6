// Band-limited sample-rate conversion of one stream of interleaved 32-bit
// float samples, over libsoxr.
//
//   auto converter = qv::dsp::Samplerate::create(ConverterType::sinc_best, 44100, 48000, 2);
//   for (each decoded block) out = converter->process(block);   // middle of the stream
//   tail = converter->process_last(last_block);                 // end: flushes the filter
//
// One instance per playing track whose file rate differs from its output's
// rate. Used by one thread at a time (the feeder). The converted samples live
// in a buffer the converter keeps and reuses: once it has grown to the
// largest block seen, steady conversion allocates nothing. Never on the
// render thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace qv::dsp {

// The converter's error numbers and texts are those of libsamplerate, the
// library this class was first built on (1 to 23); a failure libsoxr reports
// has no number of its own and becomes `unknown`.
enum class SamplerateError : std::uint8_t {
  ratio_out_of_range = 6,
  bad_converter = 10,
  bad_channel_count = 11,
  unknown = 255,
};

// The text for the number, or "Unkown error." for `unknown`.
std::string_view user_text(SamplerateError error);

// libsamplerate's converter numbering, kept so stored choices mean the same.
// Each maps to a libsoxr recipe: sinc_best → very high quality (the recipe of
// `sox rate -v`), sinc_medium → high quality, sinc_fastest → medium quality,
// zero_order_hold and linear → quick cubic (libsoxr has no hold or linear
// interpolator; its quick cubic is the nearest). The system always uses
// sinc_best.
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
  // (a from-rate of 0 included), bad_converter for a type outside the list,
  // bad_channel_count below one channel, and unknown when libsoxr refuses.
  static std::expected<Samplerate, SamplerateError> create(ConverterType type,
                                                           std::uint32_t from_rate_hz,
                                                           std::uint32_t to_rate_hz, int channels);

  Samplerate(Samplerate&& other) noexcept;
  Samplerate& operator=(Samplerate&& other) noexcept;
  ~Samplerate();

  // Converts one block from the middle of the stream; pass each decoded block
  // once, in order. Every whole frame is taken; a trailing incomplete frame
  // is dropped. The result stays valid until the next call.
  std::expected<std::span<const float>, SamplerateError> process(std::span<const float> input);

  // Converts the last block and flushes what the filter still holds; the
  // result is the joined output, valid until the next call. Feed nothing
  // after it.
  std::expected<std::span<const float>, SamplerateError> process_last(std::span<const float> input);

  std::uint32_t from_rate_hz() const { return from_rate_hz_; }
  std::uint32_t to_rate_hz() const { return to_rate_hz_; }
  int channels() const { return channels_; }
  double ratio() const { return static_cast<double>(to_rate_hz_) / from_rate_hz_; }

 private:
  Samplerate(void* state, std::uint32_t from_rate_hz, std::uint32_t to_rate_hz, int channels)
      : state_(state), from_rate_hz_(from_rate_hz), to_rate_hz_(to_rate_hz), channels_(channels) {}
  // Appends the conversion of `input` (or, for an empty span with
  // `end_of_input`, the filter's tail) to output_ from `written` samples on.
  std::expected<std::size_t, SamplerateError> convert(std::span<const float> input,
                                                      std::size_t written, bool end_of_input);

  void* state_ = nullptr;  // soxr_t, kept opaque so callers need no library headers
  std::uint32_t from_rate_hz_ = 0;
  std::uint32_t to_rate_hz_ = 0;
  int channels_ = 1;
  std::vector<float> output_;
};

}  // namespace qv::dsp

/*
 * Turns raw device samples into floats and gives each sample type its log name and width. to_f32
 * takes the width from sample_bytes, steps through the bytes by it and hands each sample to
 * convert, which reads it with load and scales it. The widths must therefore match what convert
 * loads for the same type.
 */
#include "platform/audio/sample_type.h"

#include <cstring>

namespace qv::platform::audio {

std::string_view text(SampleType type) {
  // Indexed by the enumerator's value, so the order must match SampleType's declaration.
  static constexpr std::array<std::string_view, 12> kTexts{
      "I8", "I16", "I24", "I32", "I64", "U8", "U16", "U24", "U32", "U64", "F32", "F64"};
  return kTexts[static_cast<std::size_t>(type)];
}

std::size_t sample_bytes(SampleType type) {
  switch (type) {
    case SampleType::i8:
    case SampleType::u8:
      return 1;
    case SampleType::i16:
    case SampleType::u16:
      return 2;
    case SampleType::i24:
    case SampleType::u24:
    case SampleType::i32:
    case SampleType::u32:
    case SampleType::f32:
      return 4;
    case SampleType::i64:
    case SampleType::u64:
    case SampleType::f64:
      return 8;
  }
  // Reached only by a value outside the enumerators; being non-zero, it keeps to_f32's division
  // defined.
  return 4;
}

namespace {

// Copies the bytes out, so p needs no alignment for T; sizeof(T) bytes must be readable there.
template <class T>
T load(const std::byte* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Integers are divided by half their range in double: I16 -32768 gives -1.0, 32767 just under 1.0.
// Floats pass through unclamped.
float convert(SampleType type, const std::byte* p) {
  constexpr double k2_7 = 128.0, k2_15 = 32768.0, k2_23 = 8388608.0, k2_31 = 2147483648.0;
  constexpr double k2_63 = 9223372036854775808.0;
  switch (type) {
    case SampleType::i8:
      return static_cast<float>(load<std::int8_t>(p) / k2_7);
    case SampleType::i16:
      return static_cast<float>(load<std::int16_t>(p) / k2_15);
    case SampleType::i24: {
      // Sign-extend from bit 23 whatever the top byte holds.
      auto raw = load<std::uint32_t>(p) & 0xFFFFFFu;
      // For example, 0xFFFFFF becomes 0xFFFFFF00, and the arithmetic shift back gives -1.
      auto v = static_cast<std::int32_t>(raw << 8) >> 8;
      return static_cast<float>(v / k2_23);
    }
    case SampleType::i32:
      return static_cast<float>(load<std::int32_t>(p) / k2_31);
    case SampleType::i64:
      return static_cast<float>(static_cast<double>(load<std::int64_t>(p)) / k2_63);
    case SampleType::u8:
      // The double midpoint makes the subtraction signed: 0 gives -1.0, 128 gives 0.0.
      return static_cast<float>((load<std::uint8_t>(p) - k2_7) / k2_7);
    case SampleType::u16:
      return static_cast<float>((load<std::uint16_t>(p) - k2_15) / k2_15);
    case SampleType::u24:
      return static_cast<float>(((load<std::uint32_t>(p) & 0xFFFFFFu) - k2_23) / k2_23);
    case SampleType::u32:
      return static_cast<float>((load<std::uint32_t>(p) - k2_31) / k2_31);
    case SampleType::u64:
      return static_cast<float>((static_cast<double>(load<std::uint64_t>(p)) - k2_63) / k2_63);
    case SampleType::f32:
      return load<float>(p);
    case SampleType::f64:
      return static_cast<float>(load<double>(p));
  }
  return 0.0f;
}

}  // namespace

std::vector<float> to_f32(SampleType type, std::span<const std::byte> samples) {
  const std::size_t width = sample_bytes(type);
  // Rounds down, so a trailing partial sample is dropped: 10 bytes of I32 give two floats.
  std::vector<float> out(samples.size() / width);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = convert(type, samples.data() + i * width);
  return out;
}

}  // namespace qv::platform::audio

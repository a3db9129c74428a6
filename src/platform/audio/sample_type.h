// The twelve sample types an audio device buffer can hold, in the order whose
// index projects and logs use. 24-bit types sit in the low three bytes of a
// 4-byte little-endian word (sign-extended for I24), as PulseAudio's S24_32LE.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qv::platform::audio {

enum class SampleType : std::uint8_t { i8, i16, i24, i32, i64, u8, u16, u24, u32, u64, f32, f64 };

inline constexpr std::array kAllSampleTypes{SampleType::i8,  SampleType::i16, SampleType::i24,
                                            SampleType::i32, SampleType::i64, SampleType::u8,
                                            SampleType::u16, SampleType::u24, SampleType::u32,
                                            SampleType::u64, SampleType::f32, SampleType::f64};

// "I8", "I16", … "F64": how logs print the type.
std::string_view text(SampleType type);

// Bytes one sample takes in a device buffer.
std::size_t sample_bytes(SampleType type);

// Full-scale samples of any type as floats in [-1, 1]; unsigned types are
// centred on their midpoint. Used for capture files and by checks of captures.
std::vector<float> to_f32(SampleType type, std::span<const std::byte> samples);

}  // namespace qv::platform::audio

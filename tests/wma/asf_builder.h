// Builds small ASF files byte by byte, so that tests can reach every branch
// of the reader with files an encoder would never write.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qv::wma::testing {

using Bytes = std::vector<std::uint8_t>;

// The GUIDs are kept as raw bytes in file order, so a test can append them as they stand.
inline const Bytes kHeaderGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
inline const Bytes kStreamPropertiesGuid = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                            0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
inline const Bytes kFilePropertiesGuid = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                          0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// Differs from the header GUID in the first byte alone, so a reader has to compare that byte too
// to tell the two objects apart.
inline const Bytes kDataGuid = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
inline const Bytes kAudioMediaGuid = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                      0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
inline const Bytes kVideoMediaGuid = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                      0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

// Appends the low width bytes of v, lowest byte first, and drops higher bits: 0x0201 with width 2
// becomes 01 02. Width must not exceed 8, because a shift by 64 or more is undefined.
inline void put(Bytes& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// The size field counts its own object header, 16 bytes of GUID plus 8 of size. The 80 data bytes
// of file_properties therefore give a size of 104.
inline Bytes object(const Bytes& guid, const Bytes& data) {
  Bytes out = guid;
  put(out, 24 + data.size(), 8);
  append(out, data);
  return out;
}

// cb_size is kept apart from extra, so a test can declare more codec data than it supplies. The
// defaults agree with each other: 10 declared, 10 present.
struct WaveFormat {
  std::uint16_t tag = 0x0161;
  std::uint16_t channels = 2;
  std::uint32_t rate_hz = 44100;
  std::uint32_t avg_bytes = 16000;
  std::uint16_t block_align = 64;
  std::uint16_t cb_size = 10;
  Bytes extra = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
};

// The fixed fields take 18 bytes and extra follows, so the default format comes to 28 bytes.
inline Bytes waveformatex(const WaveFormat& f) {
  Bytes out;
  put(out, f.tag, 2);
  put(out, f.channels, 2);
  put(out, f.rate_hz, 4);
  put(out, f.avg_bytes, 4);
  put(out, f.block_align, 2);
  put(out, 16, 2);
  put(out, f.cb_size, 2);
  append(out, f.extra);
  return out;
}

// Data of a Stream Properties Object (without its object header).
inline Bytes stream_properties_data(const Bytes& type_guid, std::uint8_t stream_number,
                                    const Bytes& type_specific,
                                    std::optional<std::uint32_t> declared_length = {}) {
  Bytes out = type_guid;
  out.resize(out.size() + 16 + 8, 0);  // error correction type, time offset
  // A declared length that differs from the real one changes this field only; the type-specific
  // bytes are still written whole.
  put(out, declared_length.value_or(static_cast<std::uint32_t>(type_specific.size())), 4);
  put(out, 0, 4);
  put(out, stream_number, 2);
  put(out, 0, 4);
  append(out, type_specific);
  return out;
}

inline Bytes audio_stream(const WaveFormat& f, std::uint8_t stream_number = 1) {
  return object(kStreamPropertiesGuid,
                stream_properties_data(kAudioMediaGuid, stream_number, waveformatex(f)));
}

// Only the two packet sizes are filled in, at data offsets 68 and 72. The other fields stay zero.
inline Bytes file_properties(std::uint32_t min_packet, std::uint32_t max_packet) {
  Bytes data(80, 0);
  for (int i = 0; i < 4; ++i) {
    data[68 + i] = static_cast<std::uint8_t>(min_packet >> (8 * i));
    data[72 + i] = static_cast<std::uint8_t>(max_packet >> (8 * i));
  }
  return object(kFilePropertiesGuid, data);
}

struct Payload {
  std::uint8_t stream = 1;
  std::uint8_t object_number = 0;
  std::uint32_t offset = 0;
  std::optional<std::uint32_t> object_size{};  // written as 8 bytes of replicated data
  Bytes bytes{};
};

// One data packet of exactly packet_size bytes: a single payload unless
// several are given (or force_multiple), padding at the end.
inline Bytes data_packet(std::size_t packet_size, const std::vector<Payload>& payloads,
                         const Bytes& error_correction = {}, bool force_multiple = false) {
  // An empty list also takes the multiple form, since the single form has no count field that
  // could say zero.
  const bool multiple = force_multiple || payloads.size() != 1;
  Bytes out = error_correction;
  out.push_back(static_cast<std::uint8_t>((multiple ? 1 : 0) | (2 << 3)));  // padding: u16
  out.push_back(0x01 | (3 << 2) | (1 << 4));  // replicated: byte; offset: u32; object: byte
  // The padding length comes before the payloads but is known only after them, so its place is
  // remembered and filled in at the end.
  const std::size_t padding_at = out.size();
  put(out, 0, 2);
  put(out, 0, 4);  // send time
  put(out, 0, 2);  // duration
  // The low six bits hold the count and the top two select 16-bit payload lengths: 20 payloads
  // give 0x94. More than 63 would spill into the length type.
  if (multiple) out.push_back(static_cast<std::uint8_t>(payloads.size() | (2 << 6)));
  for (const Payload& p : payloads) {
    out.push_back(p.stream);
    out.push_back(p.object_number);
    put(out, p.offset, 4);
    if (p.object_size) {
      out.push_back(8);
      put(out, *p.object_size, 4);
      put(out, 0, 4);
    } else {
      out.push_back(0);
    }
    // A single payload carries no length; it runs up to the padding.
    if (multiple) put(out, p.bytes.size(), 2);
    append(out, p.bytes);
  }
  // One payload of 64 bytes without an object size takes 81 bytes, so a 256-byte packet gets 175
  // of padding. Contents longer than the packet get none and are cut by the resize below.
  const std::size_t padding = packet_size > out.size() ? packet_size - out.size() : 0;
  out[padding_at] = static_cast<std::uint8_t>(padding);
  out[padding_at + 1] = static_cast<std::uint8_t>(padding >> 8);
  out.resize(packet_size, 0);
  return out;
}

struct AsfLayout {
  std::vector<Bytes> header_objects{};
  std::optional<std::uint32_t> announced_objects{};  // default: header_objects.size()
  std::vector<Bytes> packets{};
  std::optional<std::uint64_t> total_packets{};  // default: packets.size()
};

inline Bytes build_asf(const AsfLayout& layout) {
  Bytes body;
  for (const Bytes& o : layout.header_objects) append(body, o);
  Bytes out = kHeaderGuid;
  // 30 is the 24-byte object header plus the object count and two reserved bytes.
  put(out, 30 + body.size(), 8);
  put(out,
      layout.announced_objects.value_or(static_cast<std::uint32_t>(layout.header_objects.size())),
      4);
  put(out, 0x0201, 2);
  append(out, body);
  append(out, kDataGuid);
  std::size_t packet_bytes = 0;
  for (const Bytes& p : layout.packets) packet_bytes += p.size();
  // 50 is the object header, the 16-byte file id, the 8-byte packet count and two reserved bytes.
  // The size follows the packets really present, even when total_packets claims another number.
  put(out, 50 + packet_bytes, 8);
  out.resize(out.size() + 16, 0);  // file id
  put(out, layout.total_packets.value_or(layout.packets.size()), 8);
  put(out, 0x0101, 2);
  for (const Bytes& p : layout.packets) append(out, p);
  return out;
}

}  // namespace qv::wma::testing

// ASF container reader: takes a whole file held in memory and returns its
// audio stream's format and the stream's media objects, each exactly one
// block alignment long. It reads the Header Object (Stream Properties, File
// Properties), the Data Object and its packets; everything else is skipped.
// It never decodes audio.
//
//   auto file = qv::wma::asf::parse(bytes);
//   if (!file) show(user_text(file.error()));
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "wma/error.h"

namespace qv::wma::asf {

using error::WmaError;
using Bytes = std::vector<std::uint8_t>;

// A read position over a byte slice. A read that does not fit fails with
// unexpected_eof and leaves the position unchanged.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::expected<std::uint8_t, WmaError> u8();
  std::expected<std::uint16_t, WmaError> u16();
  std::expected<std::uint32_t, WmaError> u32();
  std::expected<std::uint64_t, WmaError> u64();
  std::expected<std::span<const std::uint8_t>, WmaError> bytes(std::size_t n);
  std::expected<void, WmaError> skip(std::size_t n);

  std::size_t position() const { return pos_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// What playback needs of the audio stream (the WAVEFORMATEX).
struct StreamFormat {
  std::uint16_t codec_tag = 0;
  std::uint32_t channels = 0;
  std::uint32_t sample_rate_hz = 0;
  std::uint32_t bit_rate = 0;  // bits per second; 4294967295 when too large to tell
  std::uint32_t block_align = 0;
  Bytes extra_data;  // codec-specific bytes after the 18-byte WAVEFORMATEX
};

struct AsfFile {
  StreamFormat format;
  // Media objects in file order, each block_align bytes long when it is not 0.
  std::vector<Bytes> packets;
};

struct AudioStream {
  StreamFormat format;
  std::uint8_t stream_number = 0;
};

// Collects one stream's payload fragments into media objects.
class Reassembler {
 public:
  Reassembler(std::uint8_t stream_number, std::uint64_t block_align)
      : stream_number_(stream_number), block_align_(block_align) {}

  void payload(std::uint8_t stream_number, std::uint32_t object_number, std::uint32_t offset,
               std::optional<std::uint32_t> object_size, std::span<const std::uint8_t> bytes);
  void flush();
  std::vector<Bytes> into_packets() &&;

 private:
  std::uint8_t stream_number_;
  std::uint64_t block_align_;
  bool in_progress_ = false;
  std::uint32_t object_number_ = 0;
  std::optional<std::uint32_t> known_size_;
  // The object as announced by its fragments may be up to 4 GiB long; only
  // its first block alignment is ever kept, so only that much is stored.
  // length_ is the object's length as the fragments describe it.
  Bytes buffer_;
  std::uint64_t length_ = 0;
  std::vector<Bytes> completed_;
};

std::expected<AsfFile, WmaError> parse(std::span<const std::uint8_t> file);

// data: a Stream Properties Object without its 24-byte object header.
// nullopt: the stream is not audio.
std::expected<std::optional<AudioStream>, WmaError> parse_stream_properties(
    std::span<const std::uint8_t> data);

// packet: exactly one packet size of bytes.
std::expected<void, WmaError> parse_data_packet(std::span<const std::uint8_t> packet,
                                                Reassembler& reassembler);

// length_type 0: nothing (0); 1: one byte; 2: 16 bits; 3: 32 bits.
std::expected<std::uint32_t, WmaError> read_len_type(Cursor& cursor, unsigned length_type);

}  // namespace qv::wma::asf

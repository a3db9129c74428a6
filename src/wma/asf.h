// ASF container reader: finds the audio stream's format and the stream's
// media objects, each exactly one block alignment long. It reads the Header
// Object (Stream Properties, File Properties), the Data Object and its
// packets; everything else is skipped. It never decodes audio.
//
// Files are read through a ByteSource, one piece at a time: the header's
// sub-objects it needs, then one data packet after another, so memory
// follows the stream's own limits (packet size, block alignment) and never
// the file's length. Nothing is believed that the file cannot back: header
// sizes must fit in the file, and media objects may not be made mostly of the
// zero fill that stands in for missing fragments (see Reassembler).
//
//   auto layout = qv::wma::asf::read_layout(source);   // header only
//   auto file = qv::wma::asf::parse(bytes);            // everything, in memory
//   if (!file) show(user_text(file.error()));
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <utility>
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

// The bytes of a file, read at any offset. Reads that run past size() fail.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `out` from `offset`; unexpected_eof when the file is shorter, io
  // when reading fails.
  virtual std::expected<void, WmaError> read_at(std::uint64_t offset,
                                                std::span<std::uint8_t> out) = 0;
};

// A file already held in memory (tests, small tools).
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<void, WmaError> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> bytes_;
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

// Where a media object's first fragment sits: the data packet (counted from
// the first) and the payload within it. Reading again from there yields the
// same object.
struct ObjectStart {
  std::uint64_t packet = 0;
  std::uint32_t payload = 0;
  bool operator==(const ObjectStart&) const = default;
};

// Collects one stream's payload fragments into media objects.
//
// Missing fragments are zero-filled, but only as far as the file backs them:
// over all objects the zero fill may exceed the fragment bytes received by at
// most one block alignment (objects of well-formed files have none). Beyond
// that overfilled() turns true, and parse_data_packet fails, so a few bytes
// naming far offsets cannot make gigabytes of objects or hours of audio.
// An object that received no bytes at all is dropped.
class Reassembler {
 public:
  Reassembler(std::uint8_t stream_number, std::uint64_t block_align)
      : stream_number_(stream_number), block_align_(block_align) {}

  // Numbers the payloads that follow; those before `first_payload` in this
  // packet are ignored (reading on from an ObjectStart).
  void begin_packet(std::uint64_t packet, std::uint32_t first_payload = 0);
  void payload(std::uint8_t stream_number, std::uint32_t object_number, std::uint32_t offset,
               std::optional<std::uint32_t> object_size, std::span<const std::uint8_t> bytes);
  void flush();
  bool overfilled() const { return fill_bytes_ > received_bytes_ + limit(); }

  bool has_completed() const { return !completed_.empty(); }
  // The oldest completed object and where it started.
  std::pair<Bytes, ObjectStart> pop_completed();
  std::vector<Bytes> into_packets() &&;

 private:
  std::uint64_t limit() const;

  std::uint8_t stream_number_;
  std::uint64_t block_align_;
  ObjectStart at_;  // of the payload being handed in
  std::uint32_t first_payload_ = 0;
  bool in_progress_ = false;
  ObjectStart start_;
  std::uint32_t object_number_ = 0;
  std::optional<std::uint32_t> known_size_;
  // The object as announced by its fragments may be up to 4 GiB long; only
  // its first block alignment is ever kept, so only that much is stored.
  // length_ is the object's length as the fragments describe it, received_
  // the fragment bytes that landed in the stored part.
  Bytes buffer_;
  std::uint64_t length_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t received_bytes_ = 0;  // over all completed objects
  std::uint64_t fill_bytes_ = 0;
  std::deque<std::pair<Bytes, ObjectStart>> completed_;
};

// The header's findings and where the data packets are.
struct Layout {
  AudioStream stream;
  std::uint32_t packet_size = 0;
  std::uint64_t first_packet_at = 0;  // file offset of data packet 0
  std::uint64_t packet_count = 0;     // the whole packets the file holds, at most as announced
};

// Reads the Header Object and the Data Object's header.
std::expected<Layout, WmaError> read_layout(ByteSource& source);

// Reads the data packets in order from an ObjectStart and hands out the
// stream's media objects one at a time; holds one packet and the objects it
// completed.
class ObjectReader {
 public:
  ObjectReader(ByteSource& source, const Layout& layout, ObjectStart from = {});
  // The next media object and where it started; nothing after the last one.
  std::expected<std::optional<std::pair<Bytes, ObjectStart>>, WmaError> next();

 private:
  ByteSource* source_;
  Layout layout_;
  Reassembler reassembler_;
  std::uint64_t next_packet_;
  std::uint32_t first_payload_;
  Bytes packet_;
  bool flushed_ = false;
};

// The whole file in memory, every media object kept.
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

/*
 * Splits an ASF file into the media objects of one audio stream, each padded or cut to the block
 * alignment when there is one. read_layout() takes the stream format and packet size from the
 * header and works out where the data packets lie. ObjectReader then reads those packets one at a
 * time through parse_data_packet(), which passes their payloads to a Reassembler; finished objects
 * wait in its queue until next() takes them. The Reassembler needs begin_packet() before a
 * packet's payloads and flush() after the last packet, because an object of undeclared size is
 * closed by its successor or by that flush.
 */
#include "wma/asf.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qv::wma::asf {
namespace {

using Guid = std::array<std::uint8_t, 16>;

// Stored byte order: the first three fields little-endian.
constexpr Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kStreamPropertiesObject = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                          0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kFilePropertiesObject = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                        0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kDataObject = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kAudioMedia = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                              0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

// A 16-byte GUID and a 64-bit size. The size counts these 24 bytes too, so read_layout() refuses a
// smaller one.
constexpr std::size_t kObjectHeaderBytes = 24;
// The common 24 bytes, a 16-byte file id, the 64-bit packet count at offset 40 and 2 more bytes;
// the first data packet follows directly.
constexpr std::size_t kDataObjectHeaderBytes = 50;
// Ends with the 16-bit length of the extra data, which starts right after it.
constexpr std::size_t kWaveFormatExBytes = 18;
constexpr std::size_t kStreamPropertiesFixedBytes = 54;
// The packet sizes lie 68 and 72 bytes into the data, at 92 and 96 from the object's start, so 80
// bytes cover both.
constexpr std::size_t kFilePropertiesMinDataBytes = 80;
// Without a block alignment to cut objects to, still never zero-fill more than
// this for a fragment offset read from the file.
constexpr std::uint64_t kMaxUnalignedObjectBytes = 1u << 20;

// A buffer too short to hold the GUID counts as no match, so callers need no length check of their
// own.
bool guid_at(std::span<const std::uint8_t> bytes, std::size_t at, const Guid& guid) {
  return bytes.size() >= at + 16 && std::memcmp(bytes.data() + at, guid.data(), 16) == 0;
}

// Goes from the last byte down so that the first ends up lowest: 0x80 0x0C with width 2 gives
// 0x0C80, or 3200. There is no bounds check; the caller must have made sure that at + width lies
// within bytes.
std::uint64_t le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = width; i-- > 0;) v = (v << 8) | bytes[at + i];
  return v;
}

}  // namespace

// pos_ stays at or below the size, so the subtraction cannot wrap, whereas pos_ + n could for a
// huge n. A failed read leaves the position where it was.
std::expected<std::span<const std::uint8_t>, WmaError> Cursor::bytes(std::size_t n) {
  if (n > bytes_.size() - pos_) return std::unexpected(WmaError::unexpected_eof());
  auto out = bytes_.subspan(pos_, n);
  pos_ += n;
  return out;
}

std::expected<void, WmaError> Cursor::skip(std::size_t n) {
  if (auto b = bytes(n); !b) return std::unexpected(b.error());
  return {};
}

std::expected<std::uint8_t, WmaError> Cursor::u8() {
  auto b = bytes(1);
  if (!b) return std::unexpected(b.error());
  return static_cast<std::uint8_t>(le(*b, 0, 1));
}
std::expected<std::uint16_t, WmaError> Cursor::u16() {
  auto b = bytes(2);
  if (!b) return std::unexpected(b.error());
  return static_cast<std::uint16_t>(le(*b, 0, 2));
}
std::expected<std::uint32_t, WmaError> Cursor::u32() {
  auto b = bytes(4);
  if (!b) return std::unexpected(b.error());
  return static_cast<std::uint32_t>(le(*b, 0, 4));
}
std::expected<std::uint64_t, WmaError> Cursor::u64() {
  auto b = bytes(8);
  if (!b) return std::unexpected(b.error());
  return le(*b, 0, 8);
}

// Looks at the low two bits alone, so callers shift the flag byte without masking it. Type 0 means
// the field is absent: it yields 0 and consumes nothing.
std::expected<std::uint32_t, WmaError> read_len_type(Cursor& cursor, unsigned length_type) {
  switch (length_type & 3u) {
    case 1:
      return cursor.u8();
    case 2:
      return cursor.u16();
    case 3:
      return cursor.u32();
    default:
      return 0u;
  }
}

std::expected<void, WmaError> MemorySource::read_at(std::uint64_t offset,
                                                    std::span<std::uint8_t> out) {
  // The offset is tested first because the subtraction after it would wrap for an offset past the
  // end. An empty read exactly at the end succeeds.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
    return std::unexpected(WmaError::unexpected_eof());
  }
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return {};
}

std::uint64_t Reassembler::limit() const {
  return block_align_ != 0 ? block_align_ : kMaxUnalignedObjectBytes;
}

// Must come before the packet's payloads, since it restarts their numbering. Payloads numbered
// below first_payload are passed over, which lets reading resume at an object that starts in
// mid-packet.
void Reassembler::begin_packet(std::uint64_t packet, std::uint32_t first_payload) {
  at_ = {packet, 0};
  first_payload_ = first_payload;
}

void Reassembler::payload(std::uint8_t stream_number, std::uint32_t object_number,
                          std::uint32_t offset, std::optional<std::uint32_t> object_size,
                          std::span<const std::uint8_t> bytes) {
  const ObjectStart here = at_;
  // Counted before any return, so payloads of other streams and skipped ones have numbers too. An
  // ObjectStart therefore means the same position when the packet is parsed again.
  ++at_.payload;
  if (here.payload < first_payload_) return;
  if (stream_number != stream_number_) return;
  // Offset 0 opens a new object even if the number repeats. The object in progress is closed with
  // whatever it has, because without a declared size nothing else marks its end.
  if (in_progress_ && (offset == 0 || object_number != object_number_)) flush();
  if (!in_progress_) {
    in_progress_ = true;
    start_ = here;
    object_number_ = object_number;
    known_size_ = object_size;
    buffer_.clear();
    length_ = 0;
    received_ = 0;
  }
  if (object_size) known_size_ = object_size;

  // Added in 64 bits, as a 32-bit offset near the maximum plus the payload size would wrap to a
  // small end.
  const std::uint64_t end = std::uint64_t{offset} + bytes.size();
  length_ = std::max(length_, end);
  // length_ follows what the fragments claim, while the buffer stops at limit(). With a block
  // alignment of 1000, 200 bytes at offset 900 give length_ 1100 but 1000 stored, and 100 bytes
  // are copied. A gap before the fragment stays zero.
  const std::uint64_t stored = std::min(length_, limit());
  if (buffer_.size() < stored) buffer_.resize(static_cast<std::size_t>(stored), 0);
  if (offset < stored) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), stored - offset));
    std::copy_n(bytes.begin(), count, buffer_.begin() + offset);
    received_ += count;
  }
  // A declared size closes the object as soon as it is reached, without waiting for the next one.
  // Bytes beyond that size are dropped; a declared size of 0 leaves nothing to emit.
  if (known_size_ && length_ >= *known_size_) {
    length_ = *known_size_;
    if (buffer_.size() > length_) buffer_.resize(static_cast<std::size_t>(length_));
    flush();
  }
}

// Queues the object in progress, if it received any bytes, and clears the state for the next. With
// nothing in progress it queues nothing, so a repeated call adds no empty object.
void Reassembler::flush() {
  if (length_ != 0 && received_ != 0) {
    if (block_align_ != 0) buffer_.resize(static_cast<std::size_t>(block_align_), 0);
    // Overwritten fragments can count twice; the fill is what no fragment
    // covered at most.
    const std::uint64_t kept = std::min<std::uint64_t>(received_, buffer_.size());
    // For a block alignment of 1000 and 600 bytes received, 600 count as received and 400 as fill.
    // Both totals run on across objects.
    received_bytes_ += kept;
    fill_bytes_ += buffer_.size() - kept;
    completed_.emplace_back(std::move(buffer_), start_);
  }
  in_progress_ = false;
  known_size_.reset();
  buffer_ = {};
  length_ = 0;
  received_ = 0;
}

// Hands objects out in the order they were completed. The queue must not be empty;
// ObjectReader::next() checks has_completed() first.
std::pair<Bytes, ObjectStart> Reassembler::pop_completed() {
  auto front = std::move(completed_.front());
  completed_.pop_front();
  return front;
}

// Uses up the reassembler: the last object is flushed, then the bytes are moved out and the start
// positions dropped.
std::vector<Bytes> Reassembler::into_packets() && {
  flush();
  std::vector<Bytes> out;
  out.reserve(completed_.size());
  for (auto& [bytes, start] : completed_) out.push_back(std::move(bytes));
  return out;
}

// Takes the object's data without its 24-byte header. A stream of another media type gives an
// empty optional rather than an error, so that the caller can go on to the next stream.
std::expected<std::optional<AudioStream>, WmaError> parse_stream_properties(
    std::span<const std::uint8_t> data) {
  if (data.size() < kStreamPropertiesFixedBytes) {
    return std::unexpected(WmaError::unexpected_eof());
  }
  if (!guid_at(data, 0, kAudioMedia)) return std::optional<AudioStream>{};
  const std::size_t declared = static_cast<std::size_t>(le(data, 40, 4));
  // The declared length is cut to the bytes present, so a value that is too large shortens the
  // extra data instead of causing a read past the end.
  const std::size_t usable = std::min(declared, data.size() - kStreamPropertiesFixedBytes);
  if (usable < kWaveFormatExBytes) {
    return std::unexpected(WmaError::malformed("WAVEFORMATEX too short"));
  }
  AudioStream stream;
  stream.stream_number = static_cast<std::uint8_t>(data[48] & 0x7F);
  const auto wfx = data.subspan(kStreamPropertiesFixedBytes, usable);
  StreamFormat& f = stream.format;
  f.codec_tag = static_cast<std::uint16_t>(le(wfx, 0, 2));
  f.channels = static_cast<std::uint32_t>(le(wfx, 2, 2));
  f.sample_rate_hz = static_cast<std::uint32_t>(le(wfx, 4, 4));
  const auto avg_bytes = static_cast<std::uint32_t>(le(wfx, 8, 4));
  // From 2^29 bytes per second on, the product would not fit in 32 bits, so it saturates at the
  // maximum.
  f.bit_rate = avg_bytes >= (1u << 29) ? 0xFFFFFFFFu : avg_bytes * 8;
  f.block_align = static_cast<std::uint32_t>(le(wfx, 12, 2));
  const std::size_t cb_size = static_cast<std::size_t>(le(wfx, 16, 2));
  const std::size_t extra = std::min(cb_size, usable - kWaveFormatExBytes);
  f.extra_data.assign(wfx.begin() + kWaveFormatExBytes,
                      wfx.begin() + static_cast<std::ptrdiff_t>(kWaveFormatExBytes + extra));
  return stream;
}

// Reads one packet from front to back; each optional field's width comes from flag bits, so every
// field must be read in order even if its value is unused. An error partway leaves the earlier
// payloads already delivered to the reassembler.
std::expected<void, WmaError> parse_data_packet(std::span<const std::uint8_t> packet,
                                                Reassembler& reassembler) {
  Cursor c(packet);
  auto first = c.u8();
  if (!first) return std::unexpected(first.error());
  std::uint8_t length_flags = *first;
  if (*first & 0x80) {
    // Error correction data; its other flag bits are not needed.
    if (auto s = c.skip(*first & 0x0F); !s) return s;
    auto next = c.u8();
    if (!next) return std::unexpected(next.error());
    length_flags = *next;
  }
  auto property_flags = c.u8();
  if (!property_flags) return std::unexpected(property_flags.error());
  const unsigned pf = *property_flags;

  // The packet length and the sequence are read just to move the cursor past them.
  if (auto v = read_len_type(c, length_flags >> 5); !v) return std::unexpected(v.error());
  if (auto v = read_len_type(c, length_flags >> 1); !v) return std::unexpected(v.error());
  auto padding = read_len_type(c, length_flags >> 3);
  if (!padding) return std::unexpected(padding.error());
  if (auto s = c.skip(4); !s) return s;  // send time
  if (auto d = c.u16(); !d) return std::unexpected(d.error());

  // In a 3200-byte packet with 200 bytes of padding the payloads end at 3000. Padding as large as
  // the packet or larger gives 0, and the loop below then stops at once.
  const std::size_t payload_end = packet.size() > *padding ? packet.size() - *padding : 0;
  const bool multiple = length_flags & 1u;
  std::size_t count = 1;
  unsigned payload_length_type = 0;
  if (multiple) {
    auto flags = c.u8();
    if (!flags) return std::unexpected(flags.error());
    count = *flags & 0x3Fu;
    payload_length_type = *flags >> 6;
  }
  for (std::size_t i = 0; i < count; ++i) {
    // A count higher than the payloads present ends the packet quietly instead of failing.
    if (c.position() >= payload_end) break;
    auto stream = c.u8();
    if (!stream) return std::unexpected(stream.error());
    auto object_number = read_len_type(c, pf >> 4);
    if (!object_number) return std::unexpected(object_number.error());
    auto offset = read_len_type(c, pf >> 2);
    if (!offset) return std::unexpected(offset.error());
    auto replicated_length = read_len_type(c, pf);
    if (!replicated_length) return std::unexpected(replicated_length.error());
    auto replicated = c.bytes(*replicated_length);
    if (!replicated) return std::unexpected(replicated.error());
    std::optional<std::uint32_t> object_size;
    // The replicated data starts with the size of the whole media object, which lets the
    // reassembler close it without seeing the next.
    if (replicated->size() >= 8) object_size = static_cast<std::uint32_t>(le(*replicated, 0, 4));
    std::size_t length = 0;
    if (multiple) {
      auto l = read_len_type(c, payload_length_type);
      if (!l) return std::unexpected(l.error());
      length = *l;
    } else {
      // A single payload carries no length field; it takes all that is left before the padding.
      length = payload_end > c.position() ? payload_end - c.position() : 0;
    }
    // After this cut bytes() cannot fail, which is why its result is used below without a check.
    length = std::min(length, c.size() - c.position());
    auto bytes = c.bytes(length);
    reassembler.payload(static_cast<std::uint8_t>(*stream & 0x7F), *object_number, *offset,
                        object_size, *bytes);
    // Asked after each payload, so a bad packet is given up before its remaining payloads are
    // added.
    if (reassembler.overfilled()) {
      return std::unexpected(WmaError::malformed("media objects larger than the data they carry"));
    }
  }
  return {};
}

// Reads the 16-byte GUID on its own first, so a short file of another kind is reported as not ASF,
// while a real header cut off before 30 bytes is an unexpected end.
std::expected<Layout, WmaError> read_layout(ByteSource& source) {
  const std::uint64_t file_size = source.size();
  std::array<std::uint8_t, 30> head{};
  if (file_size < 16) return std::unexpected(WmaError::unexpected_eof());
  if (auto r = source.read_at(0, std::span(head).first(16)); !r) return std::unexpected(r.error());
  if (!guid_at(head, 0, kHeaderObject)) return std::unexpected(WmaError::not_asf());
  if (file_size < 30) return std::unexpected(WmaError::unexpected_eof());
  if (auto r = source.read_at(0, head); !r) return std::unexpected(r.error());
  const std::uint64_t header_size = le(head, 16, 8);
  const std::uint64_t object_count = le(head, 24, 4);
  if (object_count == 0) return std::unexpected(WmaError::no_audio_stream());

  std::optional<AudioStream> audio;
  std::uint32_t packet_size = 0;
  std::uint64_t pos = 30;
  Bytes object;
  for (std::uint64_t i = 0; i < object_count; ++i) {
    // pos never passes file_size, as each size is checked before it is added. A count larger than
    // the objects present just ends the walk.
    if (file_size - pos < kObjectHeaderBytes) break;
    std::array<std::uint8_t, kObjectHeaderBytes> sub{};
    if (auto r = source.read_at(pos, sub); !r) return std::unexpected(r.error());
    const std::uint64_t size = le(sub, 16, 8);
    // The lower bound also makes each round advance by at least 24 bytes, so a huge object count
    // cannot keep the loop running beyond the file's length.
    if (size < kObjectHeaderBytes || size > file_size - pos) {
      return std::unexpected(WmaError::malformed("bad header sub-object size"));
    }
    // Only the two objects read here are loaded, and of them no more than
    // their fields can use: the WAVEFORMATEX's extra data is at most 65535
    // bytes long.
    std::uint64_t wanted = 0;
    if (guid_at(sub, 0, kStreamPropertiesObject)) {
      wanted = std::min<std::uint64_t>(
          size, kObjectHeaderBytes + kStreamPropertiesFixedBytes + kWaveFormatExBytes + 0xFFFF);
    } else if (guid_at(sub, 0, kFilePropertiesObject)) {
      wanted = std::min<std::uint64_t>(size, kObjectHeaderBytes + kFilePropertiesMinDataBytes);
    }
    if (wanted != 0) {
      object.resize(static_cast<std::size_t>(wanted));
      if (auto r = source.read_at(pos, object); !r) return std::unexpected(r.error());
    }
    if (guid_at(sub, 0, kStreamPropertiesObject)) {
      auto data = std::span<const std::uint8_t>(object).subspan(kObjectHeaderBytes);
      auto stream = parse_stream_properties(data);
      if (!stream) return std::unexpected(stream.error());
      // With several audio streams the last one found is kept.
      if (*stream) audio = std::move(*stream);
    } else if (guid_at(sub, 0, kFilePropertiesObject) &&
               size - kObjectHeaderBytes >= kFilePropertiesMinDataBytes) {
      const auto min_size = static_cast<std::uint32_t>(le(object, 92, 4));
      const auto max_size = static_cast<std::uint32_t>(le(object, 96, 4));
      // A maximum of 0 leaves the packet size as it was; if it is still 0 after the walk, the file
      // is refused.
      if (min_size != 0 && min_size == max_size) {
        packet_size = min_size;
      } else if (max_size != 0) {
        packet_size = max_size;
      }
    }
    pos += size;
  }
  if (!audio) return std::unexpected(WmaError::no_audio_stream());

  // The Data Object is looked for where the header's own size says it ends. Testing that size
  // against the file first keeps the subtraction from wrapping.
  if (header_size > file_size || file_size - header_size < 16) {
    return std::unexpected(WmaError::unexpected_eof());
  }
  std::array<std::uint8_t, kDataObjectHeaderBytes> data_head{};
  if (auto r = source.read_at(header_size, std::span(data_head).first(16)); !r) {
    return std::unexpected(r.error());
  }
  if (!guid_at(data_head, 0, kDataObject)) {
    return std::unexpected(WmaError::malformed("Data Object not found after header"));
  }
  if (file_size - header_size < kDataObjectHeaderBytes) {
    return std::unexpected(WmaError::unexpected_eof());
  }
  if (auto r = source.read_at(header_size, data_head); !r) return std::unexpected(r.error());
  const std::uint64_t total_packets = le(data_head, 40, 8);
  // Has to precede the division by packet_size below.
  if (packet_size == 0) return std::unexpected(WmaError::malformed("unknown ASF packet size"));

  Layout layout;
  layout.stream = std::move(*audio);
  layout.packet_size = packet_size;
  layout.first_packet_at = header_size + kDataObjectHeaderBytes;
  // A truncated file yields the packets that are whole.
  const std::uint64_t whole = (file_size - layout.first_packet_at) / packet_size;
  layout.packet_count = std::min(total_packets, whole);
  return layout;
}

// Keeps a pointer to the source, which must outlive the reader. from should be a start that next()
// returned earlier; from the middle of an object, the missing front would be filled with zeros.
ObjectReader::ObjectReader(ByteSource& source, const Layout& layout, ObjectStart from)
    : source_(&source),
      layout_(layout),
      reassembler_(layout.stream.stream_number, layout.stream.format.block_align),
      next_packet_(from.packet),
      first_payload_(from.payload) {}

// Reads packets until an object is complete; one packet may complete none or several, and queued
// ones are returned before more is read. An empty optional marks the end, and further calls return
// it again.
std::expected<std::optional<std::pair<Bytes, ObjectStart>>, WmaError> ObjectReader::next() {
  while (!reassembler_.has_completed()) {
    if (next_packet_ >= layout_.packet_count) {
      if (flushed_) return std::nullopt;
      // The last object may still be open if its size was not declared or not reached. flushed_
      // limits this to one round, after which an empty queue means the end.
      reassembler_.flush();
      flushed_ = true;
      continue;
    }
    packet_.resize(layout_.packet_size);
    const std::uint64_t at = layout_.first_packet_at + next_packet_ * layout_.packet_size;
    if (auto r = source_->read_at(at, packet_); !r) return std::unexpected(r.error());
    // The exchange makes the payload skip apply to the first packet alone; later packets are taken
    // from payload 0.
    reassembler_.begin_packet(next_packet_, std::exchange(first_payload_, 0));
    // Advanced before parsing, so a packet that fails to parse is not read again, while a failed
    // read leaves the position unchanged.
    ++next_packet_;
    if (auto r = parse_data_packet(packet_, reassembler_); !r) return std::unexpected(r.error());
  }
  return reassembler_.pop_completed();
}

// Collects all objects of a file held in memory, without their start positions. An error at any
// point discards the packets gathered so far.
std::expected<AsfFile, WmaError> parse(std::span<const std::uint8_t> file) {
  MemorySource source(file);
  auto layout = read_layout(source);
  if (!layout) return std::unexpected(layout.error());
  ObjectReader reader(source, *layout);
  AsfFile out{std::move(layout->stream.format), {}};
  for (;;) {
    auto object = reader.next();
    if (!object) return std::unexpected(object.error());
    if (!*object) break;
    out.packets.push_back(std::move((*object)->first));
  }
  return out;
}

}  // namespace qv::wma::asf

/*
 * Converts between Packet values and the bytes of one datagram. encode writes the header and then
 * the fields through Writer, handing Audio to encode_audio; decode checks magic, version and the
 * exact length for the type and only then pulls the fields out through Reader. The two directions
 * share no layout table, so field order and widths in the encoders, the reads in decode, the sizes
 * in fixed_length and the offsets given to read_name must change together.
 */
#include "proto/bridge_proto.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "platform/utf8.h"

namespace qv::proto {
namespace {

constexpr std::uint8_t kMagic[4] = {'Q', 'V', 'B', 'R'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kHeaderBytes = 6;

class Writer {
 public:
  // Clearing keeps the vector's capacity, so a buffer reused from packet to packet stops
  // allocating once it has grown enough.
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) { out_.clear(); }

  void header(std::uint8_t type) {
    bytes(kMagic);
    u8(kVersion);
    u8(type);
  }
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { little_endian(v, 2); }
  void u32(std::uint32_t v) { little_endian(v, 4); }
  void u64(std::uint64_t v) { little_endian(v, 8); }
  void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
  void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }

  void name(const std::string& text) {
    // 63 ASCII letters and a two-byte "é" make 65 bytes: n starts at 64, text[64] is a
    // continuation byte, so n drops to 63 and the whole character goes. Text of 64 bytes or less
    // skips the loop, as n equals its size.
    std::size_t n = std::min(text.size(), kMaxNameBytes);
    // Step back off a continuation byte so the cut lands between characters.
    while (n > 0 && n < text.size() && (static_cast<std::uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    u8(static_cast<std::uint8_t>(n));
    out_.insert(out_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  }

 private:
  void little_endian(std::uint64_t v, int width) {
    // Least significant byte first, whatever the host's order: 0x1234 with width 2 gives 0x34,
    // 0x12.
    for (int i = 0; i < width; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  std::vector<std::uint8_t>& out_;
};

// Reads fields in sequence from just behind the header, without bounds checks of its own: decode
// must have established the datagram's length before the first read.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

  std::uint8_t u8() { return in_[pos_++]; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(little_endian(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(little_endian(4)); }
  std::uint64_t u64() { return little_endian(8); }
  float f32() { return std::bit_cast<float>(u32()); }
  InstanceId id() {
    InstanceId out;
    std::memcpy(out.data(), in_.data() + pos_, out.size());
    pos_ += out.size();
    return out;
  }
  std::string text(std::size_t n) {
    std::string out(reinterpret_cast<const char*>(in_.data() + pos_), n);
    pos_ += n;
    return out;
  }

 private:
  std::uint64_t little_endian(int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(in_[pos_ + i]) << (8 * i);
    pos_ += static_cast<std::size_t>(width);
    return v;
  }

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = kHeaderBytes;
};

// The whole datagram's length, header included, for types without a variable part: type 4 is 6 + 8
// + 8 + 4 + 4 = 30. Zero means the type is unknown or its length depends on its content.
std::size_t fixed_length(std::uint8_t type) {
  switch (type) {
    case 2:
    case 6:
      return 14;
    case 9:
    case 10:
      return 18;
    case 3:
      return 20;
    case 4:
    case 11:
      return 30;
    case 8:
      return 38;
    default:
      return 0;
  }
}

// Announce and Rename: fixed part, a length byte n <= 64, then n UTF-8 bytes.
std::optional<std::string> read_name(std::span<const std::uint8_t> d, std::size_t length_at) {
  // Guards the read of the length byte. The exact comparison below then refuses both cut-off and
  // trailing bytes, which also covers the fixed fields before the name.
  if (d.size() < length_at + 1) return std::nullopt;
  std::size_t n = d[length_at];
  if (n > kMaxNameBytes || d.size() != length_at + 1 + n) return std::nullopt;
  auto bytes = d.subspan(length_at + 1, n);
  const std::string_view name(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!platform::is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

}  // namespace

void encode(const Packet& packet, std::vector<std::uint8_t>& out) {
  // Audio leaves here, so the visitor below has no branch for it. Another packet type without a
  // branch there would go out as a bare header.
  if (const auto* audio = std::get_if<Audio>(&packet)) {
    encode_audio(audio->session, audio->first_frame, audio->channels, audio->samples, out);
    return;
  }
  Writer w(out);
  w.header(static_cast<std::uint8_t>(packet.index() + 1));
  std::visit(
      [&w](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Announce>) {
          w.bytes(p.instance_id);
          w.u64(p.token);
          w.u16(p.port);
          w.u16(p.channels);
          w.u32(p.sample_rate);
          w.name(p.name);
        } else if constexpr (std::is_same_v<T, Open> || std::is_same_v<T, Close>) {
          w.u64(p.session);
        } else if constexpr (std::is_same_v<T, Format>) {
          w.u64(p.session);
          w.u16(p.channels);
          w.u32(p.sample_rate);
        } else if constexpr (std::is_same_v<T, Beacon>) {
          w.u64(p.session);
          w.u64(p.position);
          w.u32(p.fill);
          w.u32(p.block);
        } else if constexpr (std::is_same_v<T, Rename>) {
          w.bytes(p.instance_id);
          w.name(p.name);
        } else if constexpr (std::is_same_v<T, Reassign>) {
          w.bytes(p.old_id);
          w.bytes(p.new_id);
        } else if constexpr (std::is_same_v<T, GapReport> || std::is_same_v<T, UnderrunReport>) {
          w.u64(p.session);
          w.u32(p.total);
        } else if constexpr (std::is_same_v<T, ResendRequest>) {
          w.u64(p.session);
          w.u64(p.from_frame);
          w.u64(p.to_frame);
        }
      },
      packet);
}

void encode_audio(std::uint64_t session, std::uint64_t first_frame, std::uint16_t channels,
                  std::span<const float> samples, std::vector<std::uint8_t>& out) {
  Writer w(out);
  w.header(5);
  w.u64(session);
  w.u64(first_frame);
  w.u16(channels);
  std::size_t per_frame = std::max<std::size_t>(channels, 1);
  // The sample count must be a multiple of the channel count: 5 samples on 2 channels would state
  // 2 frames but write 5 values, and decode refuses that length. The frame count must also fit 16
  // bits.
  w.u16(static_cast<std::uint16_t>(samples.size() / per_frame));
  for (float s : samples) w.f32(s);
}

std::optional<Packet> decode(std::span<const std::uint8_t> d) {
  if (d.size() < kHeaderBytes || std::memcmp(d.data(), kMagic, 4) != 0 || d[4] != kVersion) {
    return std::nullopt;
  }
  std::uint8_t type = d[5];
  Reader r(d);
  switch (type) {
    case 1: {
      auto name = read_name(d, 38);
      if (!name) return std::nullopt;
      Announce a;
      a.instance_id = r.id();
      a.token = r.u64();
      a.port = r.u16();
      a.channels = r.u16();
      a.sample_rate = r.u32();
      a.name = std::move(*name);
      return a;
    }
    case 5: {
      if (d.size() < kAudioHeaderBytes) return std::nullopt;
      Audio a;
      a.session = r.u64();
      a.first_frame = r.u64();
      a.channels = r.u16();
      std::size_t frames = r.u16();
      std::size_t count = std::max<std::size_t>(a.channels, 1) * frames;
      // 2 channels and 3 frames need 26 + 4 * 6 = 50 bytes. Comparing before the resize ties the
      // allocation to bytes that really arrived, whatever counts the datagram states.
      if (d.size() != kAudioHeaderBytes + 4 * count) return std::nullopt;
      a.samples.resize(count);
      for (float& s : a.samples) s = r.f32();
      return a;
    }
    case 7: {
      auto name = read_name(d, 22);
      if (!name) return std::nullopt;
      Rename rename;
      rename.instance_id = r.id();
      rename.name = std::move(*name);
      return rename;
    }
    default:
      break;
  }
  std::size_t expected = fixed_length(type);
  if (expected == 0 || d.size() != expected) return std::nullopt;
  switch (type) {
    case 2:
      return Open{r.u64()};
    case 3: {
      Format f;
      f.session = r.u64();
      f.channels = r.u16();
      f.sample_rate = r.u32();
      return f;
    }
    case 4: {
      Beacon b;
      b.session = r.u64();
      b.position = r.u64();
      b.fill = r.u32();
      b.block = r.u32();
      return b;
    }
    case 6:
      return Close{r.u64()};
    case 8: {
      Reassign a;
      a.old_id = r.id();
      a.new_id = r.id();
      return a;
    }
    case 9: {
      GapReport g;
      g.session = r.u64();
      g.total = r.u32();
      return g;
    }
    case 10: {
      UnderrunReport u;
      u.session = r.u64();
      u.total = r.u32();
      return u;
    }
    case 11: {
      ResendRequest q;
      q.session = r.u64();
      q.from_frame = r.u64();
      q.to_frame = r.u64();
      return q;
    }
    default:
      return std::nullopt;
  }
}

std::size_t frames_per_packet(std::uint16_t channels) {
  std::size_t c = std::max<std::size_t>(channels, 1);
  // For 2 channels 1374 / 8 gives 171 frames, 1394 bytes in all. From 344 channels on, one frame
  // exceeds 1374 bytes and the division gives 0; the outer max still grants one frame, in a
  // datagram above 1400 bytes.
  return std::max<std::size_t>(1, (kMaxAudioDatagramBytes - kAudioHeaderBytes) / (4 * c));
}

}  // namespace qv::proto

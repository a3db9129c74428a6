#include "wma/adapter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace qv::wma::adapter {
namespace {

constexpr std::uint32_t kDefaultRateHz = 44100;
constexpr std::size_t kInitialBufferFrames = 8;  // times the frame length

// Owns the bytes a MemorySource reads.
class OwnedMemorySource final : public asf::ByteSource {
 public:
  explicit OwnedMemorySource(std::vector<std::uint8_t> bytes)
      : bytes_(std::move(bytes)), view_(bytes_) {}
  std::uint64_t size() const override { return view_.size(); }
  std::expected<void, WmaError> read_at(std::uint64_t offset,
                                        std::span<std::uint8_t> out) override {
    return view_.read_at(offset, out);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  asf::MemorySource view_;
};

struct PacketLayout {
  std::vector<std::uint64_t> timestamps;  // per packet, plus the end
  std::vector<std::optional<std::uint64_t>> restart_starts;
};

// Samples per packet from the superframe headers, following the decoder: a
// packet that continues a frame from the reservoir completes it and then
// decodes count - 1 frames of its own, where each frame yields one frame
// length of output. After a restart the reservoir is empty, so a packet
// decodes count - 1 frames and the continued frame is lost; the first
// output sample then belongs to the frame after it.
// `first_bytes`: each media object's first byte, whose low four bits count
// the frames that start in it.
PacketLayout scan_packets(const std::vector<std::uint8_t>& first_bytes,
                          const decoder::Config& config) {
  PacketLayout out;
  const auto frame_len = static_cast<std::uint64_t>(config.frame_len);
  std::uint64_t frames_before = 0;
  bool carrying = false;
  for (const std::uint8_t first : first_bytes) {
    out.timestamps.push_back(frames_before * frame_len);
    if (!config.use_bit_reservoir) {
      out.restart_starts.emplace_back(frames_before * frame_len);
      ++frames_before;
      continue;
    }
    const int count = first & 0x0F;
    if (count >= 2) {
      out.restart_starts.emplace_back((frames_before + (carrying ? 1 : 0)) * frame_len);
    } else {
      out.restart_starts.emplace_back(std::nullopt);
    }
    const int decoded = carrying ? count : count - 1;
    if (decoded < 0) continue;  // the decoder refuses this packet
    frames_before += static_cast<std::uint64_t>(decoded);
    carrying = true;
  }
  out.timestamps.push_back(frames_before * frame_len);
  return out;
}

}  // namespace

std::string_view user_text(DecodeError e) {
  switch (e) {
    case DecodeError::not_asf:
      return "wma: not an ASF file";
    case DecodeError::no_audio_stream:
      return "wma: no audio stream";
    case DecodeError::unsupported_variant:
      return "wma: unsupported WMA variant";
    case DecodeError::decode_error:
      return "wma: decode error";
  }
  return "wma: decode error";
}

std::expected<std::pair<AsfFormatReader, WmaAudioDecoder>, WmaError> open(
    std::shared_ptr<asf::ByteSource> source) {
  auto layout = asf::read_layout(*source);
  if (!layout) return std::unexpected(layout.error());
  const auto& f = layout->stream.format;
  // The decoder judges the stream before any packet is read, so an
  // impossible block alignment never sizes a buffer.
  auto dec = decoder::WmaDecoder::create(
      {f.extra_data, f.channels, f.sample_rate_hz, f.bit_rate, f.block_align, f.codec_tag});
  if (!dec) return std::unexpected(dec.error());

  AsfFormatReader reader;
  std::vector<std::uint8_t> first_bytes;
  {
    asf::ObjectReader objects(*source, *layout);
    for (;;) {
      auto object = objects.next();
      if (!object) return std::unexpected(object.error());
      if (!*object) break;
      reader.starts_.push_back((*object)->second);
      first_bytes.push_back((*object)->first.empty() ? 0 : (*object)->first[0]);
    }
  }

  CodecParams params;
  params.codec_tag = f.codec_tag;
  params.sample_rate_hz = f.sample_rate_hz;
  params.channels = f.channels == 1 ? Channels::front_left : Channels::front_left_right;
  if (!f.extra_data.empty()) params.extra_data = f.extra_data;

  auto layout_of_packets = scan_packets(first_bytes, dec->config());
  reader.track_.params = params;
  reader.track_.frames = layout_of_packets.timestamps.back();
  if (f.sample_rate_hz != 0) reader.track_.time_base = TimeBase{1, f.sample_rate_hz};
  reader.frame_len_ = static_cast<std::uint64_t>(dec->config().frame_len);
  reader.timestamps_ = std::move(layout_of_packets.timestamps);
  reader.restart_starts_ = std::move(layout_of_packets.restart_starts);
  reader.layout_ = std::move(*layout);
  reader.source_ = std::move(source);

  const auto frame_len = static_cast<std::size_t>(dec->config().frame_len);
  WmaAudioDecoder audio(std::move(params), std::move(*dec), frame_len);
  return std::pair<AsfFormatReader, WmaAudioDecoder>(std::move(reader), std::move(audio));
}

std::expected<std::pair<AsfFormatReader, WmaAudioDecoder>, WmaError> open(
    std::vector<std::uint8_t> bytes) {
  return open(std::make_shared<OwnedMemorySource>(std::move(bytes)));
}

std::optional<Packet> AsfFormatReader::next_packet() {
  if (next_index_ < starts_.size()) {
    if (!objects_) objects_.emplace(*source_, layout_, starts_[next_index_]);
    auto object = objects_->next();
    if (!object || !*object || (*object)->second != starts_[next_index_]) {
      // The file no longer reads as it did at open: end the stream here.
      failure_ = object ? WmaError::malformed("file changed since it was opened") : object.error();
      next_index_ = starts_.size();
      objects_.reset();
      return next_packet();
    }
    Packet p;
    p.data = std::move((*object)->first);
    p.timestamp = timestamps_[next_index_];
    p.duration = timestamps_[next_index_ + 1] - timestamps_[next_index_];
    p.discard_frames = std::exchange(pending_discard_, 0);
    ++next_index_;
    return p;
  }
  if (end_reported_) return std::nullopt;
  end_reported_ = true;
  Packet end;  // releases the last half frame
  end.timestamp = timestamps_.back();
  end.duration = frame_len_;
  return end;
}

SeekResult AsfFormatReader::seek_to_timestamp(std::int64_t target_signed) {
  const std::uint64_t target = target_signed < 0 ? 0 : static_cast<std::uint64_t>(target_signed);
  end_reported_ = false;
  pending_discard_ = 0;
  objects_.reset();
  if (target >= timestamps_.back()) {
    next_index_ = starts_.size();
    return {target, timestamps_.back(), 0};
  }
  // The last packet that starts at or before the target, then back to one
  // whose restart output begins at or before it.
  auto after = std::upper_bound(timestamps_.begin(), timestamps_.end() - 1, target);
  std::size_t index = static_cast<std::size_t>(after - timestamps_.begin());
  index = index == 0 ? 0 : index - 1;
  while (index > 0 && !(restart_starts_[index] && *restart_starts_[index] <= target)) --index;
  const std::uint64_t start = restart_starts_[index].value_or(0);
  next_index_ = index;
  pending_discard_ = target > start ? target - start : 0;
  return {target, target, 0};
}

SeekResult AsfFormatReader::seek_to_time(double seconds) {
  const double rate =
      track_.params.sample_rate_hz != 0 ? track_.params.sample_rate_hz : kDefaultRateHz;
  const double ticks = seconds * rate;
  constexpr double kMaxTicks = 9.0e18;  // within int64
  std::int64_t target = 0;
  if (ticks > 0)
    target = ticks >= kMaxTicks ? std::numeric_limits<std::int64_t>::max()
                                : static_cast<std::int64_t>(ticks);
  return seek_to_timestamp(target);
}

WmaAudioDecoder::WmaAudioDecoder(CodecParams params, decoder::WmaDecoder decoder,
                                 std::size_t frame_len)
    : params_(std::move(params)), decoder_(std::move(decoder)) {
  buffer_.planes.assign(decoder_.config().channels,
                        std::vector<float>(kInitialBufferFrames * frame_len, 0.0f));
  buffer_.sample_rate_hz = params_.sample_rate_hz;
}

void WmaAudioDecoder::reset() {
  decoder_.restart();
  buffer_.frames = 0;
  discard_frames_ = 0;
}

std::expected<const AudioBuffer*, DecodeError> WmaAudioDecoder::decode(const Packet& packet) {
  if (packet.discard_frames != 0) discard_frames_ = packet.discard_frames;
  buffer_.frames = 0;
  auto out = decoder_.decode_packet(packet.data);
  if (!out) {
    switch (out.error().kind) {
      case error::WmaErrorKind::not_asf:
        return std::unexpected(DecodeError::not_asf);
      case error::WmaErrorKind::no_audio_stream:
        return std::unexpected(DecodeError::no_audio_stream);
      case error::WmaErrorKind::unsupported_variant:
        return std::unexpected(DecodeError::unsupported_variant);
      default:
        return std::unexpected(DecodeError::decode_error);
    }
  }
  const auto& lists = *out;
  if (lists.empty() || lists[0].empty()) return &buffer_;
  const std::size_t decoded = lists[0].size();
  const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(discard_frames_, decoded));
  discard_frames_ -= skip;
  const std::size_t frames = decoded - skip;
  for (std::size_t ch = 0; ch < buffer_.planes.size(); ++ch) {
    auto& plane = buffer_.planes[ch];
    if (plane.size() < frames) plane.resize(frames, 0.0f);
    const auto& list = lists[ch];
    std::copy(list.begin() + static_cast<std::ptrdiff_t>(skip),
              list.begin() + static_cast<std::ptrdiff_t>(skip + frames), plane.begin());
  }
  buffer_.frames = frames;
  return &buffer_;
}

}  // namespace qv::wma::adapter

/*
 * Checks the reader and decoder pair that adapter::open makes from an ASF file: timestamps,
 * seeking, codec parameters, errors and how the file is read. The files are built in memory, some
 * with filler packets and some with coded frames written bit by bit. Packets go from next_packet()
 * on the reader to decode() on the decoder, and the stream closes with one empty packet before the
 * reader returns nothing. The two objects keep separate state, so a test that seeks and compares
 * samples also resets the decoder.
 */
#include "wma/adapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "wma/asf_builder.h"
#include "wma/bit_writer.h"
#include "wma/decoder.h"
#include "wma/stream_writer.h"

namespace qv::wma {
namespace {

using adapter::AsfFormatReader;
using adapter::WmaAudioDecoder;
using testing::BitWriter;
using testing::Bytes;

constexpr std::uint32_t kRate = 44100;
// Samples in one coded frame of these streams. Timestamps and durations count samples too, so they
// are multiples of this.
constexpr std::size_t kFrameLen = 2048;

// An ASF file whose media objects are the given packets, one per data packet.
Bytes asf_with(const std::vector<Bytes>& objects, testing::WaveFormat format) {
  std::vector<Bytes> packets;
  // The 32 bytes leave room for the packet's own headers around the payload. A block_align of 64
  // gives packets of 96 bytes, the figure the tests on file reading work with.
  const std::uint32_t packet_size = format.block_align + 32u;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Objects are numbered in a single byte, so numbers would repeat after 256 objects; the
    // 200-packet file stays below that.
    packets.push_back(testing::data_packet(
        packet_size, {{.object_number = static_cast<std::uint8_t>(i), .bytes = objects[i]}}));
  }
  return testing::build_asf({.header_objects = {testing::file_properties(packet_size, packet_size),
                                                testing::audio_stream(format)},
                             .packets = packets});
}

// The flags go into the fifth of the six extra bytes. cb_size states the length of extra, so the
// two have to change together, as they do in the stereo case.
testing::WaveFormat mono_v2(std::uint8_t flags, std::uint16_t block_align) {
  return {.tag = 0x0161,
          .channels = 1,
          .rate_hz = kRate,
          .avg_bytes = 16000,
          .block_align = block_align,
          .cb_size = 6,
          .extra = {0, 0, 0, 0, flags, 0}};
}

// Everything the pair yields from the reader's position to the end.
std::vector<float> drain(AsfFormatReader& reader, WmaAudioDecoder& decoder) {
  std::vector<float> out;
  // The empty packet at the end is decoded as well, so samples the decoder held back for it are
  // part of the result.
  while (auto packet = reader.next_packet()) {
    auto buffer = decoder.decode(*packet);
    // The message is evaluated only when the check fails, so error() is not called on a buffer
    // that holds a value.
    EXPECT_TRUE(buffer) << adapter::user_text(buffer.error());
    if (!buffer) continue;
    // A plane can be longer than the samples decoded into it, so only the first frames entries are
    // taken. One plane is enough because the streams drained here are mono.
    out.insert(out.end(), (*buffer)->planes[0].begin(),
               (*buffer)->planes[0].begin() + static_cast<std::ptrdiff_t>((*buffer)->frames));
  }
  return out;
}

auto open_or_die(const Bytes& file) {
  auto pair = adapter::open(file);
  EXPECT_TRUE(pair) << error::user_text(pair.error());
  return std::move(*pair);
}

TEST(WmaAdapter, PacketsCarryFrameTimestampsThenOneEmptyPacket) {
  const auto [reader_value, decoder_value] =
      open_or_die(asf_with(std::vector<Bytes>(100, Bytes(64, 0)), mono_v2(0x01, 64)));
  // next_packet() moves the reader on, and the const bindings do not allow that, so the test works
  // on a copy.
  AsfFormatReader reader = reader_value;
  EXPECT_EQ(reader.track().frames, 100u * kFrameLen);
  EXPECT_EQ(reader.track().time_base->denominator, kRate);
  for (std::uint64_t i = 0; i < 100; ++i) {
    auto p = reader.next_packet();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->timestamp, i * kFrameLen);
    EXPECT_EQ(p->duration, kFrameLen);
    EXPECT_EQ(p->data.size(), 64u);
  }
  // The end packet is stamped right after the last real one, at 100 × 2048 = 204800, and lasts one
  // more frame although it carries no data.
  auto end = reader.next_packet();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->data.empty());
  EXPECT_EQ(end->timestamp, 100u * kFrameLen);
  EXPECT_EQ(end->duration, kFrameLen);
  EXPECT_FALSE(reader.next_packet());

  reader.seek_to_timestamp(0);  // after the end, a seek starts the packets over
  auto again = reader.next_packet();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->timestamp, 0u);
}

TEST(WmaAdapter, SeekLandsOnTheTargetSample) {
  auto [reader, decoder] =
      open_or_die(asf_with(std::vector<Bytes>(100, Bytes(64, 0)), mono_v2(0x01, 64)));
  // 1.5 s × 44100 is sample 66150. Packet 32 starts at 65536 and is the one containing it, so the
  // reader hands out that packet and asks for its first 614 samples to be discarded.
  auto r = reader.seek_to_time(1.5);
  EXPECT_EQ(r.required_timestamp, 66150u);
  EXPECT_EQ(r.actual_timestamp, 66150u);
  auto p = reader.next_packet();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->timestamp, 32u * kFrameLen);
  EXPECT_EQ(p->discard_frames, 66150u - 32u * kFrameLen);
  // The discard belongs to the first packet after a seek; the next one is used whole.
  EXPECT_EQ(reader.next_packet()->discard_frames, 0u);

  reader.seek_to_time(1e6);  // past the end: the empty packet, then the end
  auto end = reader.next_packet();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->data.empty());
  EXPECT_FALSE(reader.next_packet());
  // A target before the start is taken as 0.
  reader.seek_to_timestamp(-5);
  EXPECT_EQ(reader.next_packet()->timestamp, 0u);
}

TEST(WmaAdapter, CodecParametersFollowTheStream) {
  auto mono = open_or_die(asf_with({Bytes(64, 0)}, mono_v2(0x01, 64)));
  EXPECT_EQ(mono.second.codec_params().channels, adapter::Channels::front_left);
  EXPECT_EQ(mono.second.codec_params().bits_per_sample, 16u);
  EXPECT_EQ(mono.second.codec_params().extra_data, (Bytes{0, 0, 0, 0, 1, 0}));
  auto stereo_format = mono_v2(0x01, 64);
  stereo_format.channels = 2;
  // Without extra bytes the parameters carry no extra_data at all, rather than an empty array.
  stereo_format.cb_size = 0;
  stereo_format.extra = {};
  auto stereo = open_or_die(asf_with({Bytes(64, 0)}, stereo_format));
  EXPECT_EQ(stereo.second.codec_params().channels, adapter::Channels::front_left_right);
  EXPECT_FALSE(stereo.second.codec_params().extra_data);
  EXPECT_EQ(stereo.first.track().params.codec_tag, 0x0161);
}

TEST(WmaAdapter, OpenPassesErrorsOn) {
  auto bad_tag = mono_v2(0x01, 64);
  // The tag is one above the supported one, and the error must name the tag that was found.
  bad_tag.tag = 0x0162;
  auto r = adapter::open(asf_with({Bytes(64, 0)}, bad_tag));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), error::WmaError::unsupported_variant(0x0162));
  auto not_asf = adapter::open(Bytes(100, 1));
  ASSERT_FALSE(not_asf);
  EXPECT_EQ(not_asf.error(), error::WmaError::not_asf());
}

// Hands out a file held in memory and records every read.
class CountingSource final : public asf::ByteSource {
 public:
  // view_ is made from the member because the parameter has been moved from by then. That works
  // only while bytes_ is declared before view_.
  explicit CountingSource(Bytes bytes) : bytes_(std::move(bytes)), view_(bytes_) {}
  std::uint64_t size() const override { return view_.size(); }
  std::expected<void, error::WmaError> read_at(std::uint64_t offset,
                                               std::span<std::uint8_t> out) override {
    // Recorded before the read is tried, so reads that fail are counted too.
    ++reads;
    largest_read = std::max<std::size_t>(largest_read, out.size());
    furthest_end = std::max<std::uint64_t>(furthest_end, offset + out.size());
    return view_.read_at(offset, out);
  }
  // size() and read_at() both go through view_, so it has to be made again for the shorter file to
  // be seen.
  void truncate(std::size_t n) {
    bytes_.resize(n);
    view_ = asf::MemorySource(bytes_);
  }
  int reads = 0;
  std::size_t largest_read = 0;
  std::uint64_t furthest_end = 0;

 private:
  Bytes bytes_;
  asf::MemorySource view_;
};

TEST(WmaAdapter, FileIsReadOnePacketAtATime) {
  const auto format = mono_v2(0x01, 64);
  auto source =
      std::make_shared<CountingSource>(asf_with(std::vector<Bytes>(200, Bytes(64, 3)), format));
  const std::uint64_t file_size = source->size();
  auto pair = adapter::open(source);
  ASSERT_TRUE(pair) << error::user_text(pair.error());
  EXPECT_EQ(pair->first.track().frames, 200u * kFrameLen);
  // Never more than one header object (File Properties: 104 bytes) or one
  // packet (64 + 32 bytes) at once.
  EXPECT_LE(source->largest_read, 104u);
  // Opening does reach the last byte, but in the small pieces checked above.
  EXPECT_EQ(source->furthest_end, file_size);

  // Playing reads the packets again as it goes.
  const int reads_at_open = source->reads;
  auto first = pair->first.next_packet();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data, Bytes(64, 3));
  EXPECT_GT(source->reads, reads_at_open);
  // Fetching one packet may cost at most two reads, which rules out going through the file again.
  EXPECT_LE(source->reads, reads_at_open + 2);
  EXPECT_FALSE(pair->first.failure());
}

TEST(WmaAdapter, ImpossibleStreamParametersFailBeforeAnyPacketIsRead) {
  auto format = mono_v2(0x01, 64);
  format.block_align = 0;
  const Bytes file = asf_with(std::vector<Bytes>(50, Bytes(64, 3)), format);
  auto source = std::make_shared<CountingSource>(file);
  auto r = adapter::open(source);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), error::WmaError::invalid_params("block_align is zero"));
  // The header and the Data Object's own header only.
  EXPECT_LT(source->furthest_end, file.size() - 49 * 96);
}

TEST(WmaAdapter, FarFragmentsFailTheOpenWithTheReadersError) {
  auto format = mono_v2(0x01, 8192);
  const std::uint32_t packet_size = 256;
  std::vector<Bytes> packets;
  for (std::uint8_t p = 0; p < 8; ++p) {
    std::vector<testing::Payload> payloads;
    for (std::uint8_t k = 0; k < 20; ++k) {
      // Each of the 160 objects brings one byte placed at offset 8000, so together they claim over
      // 1.28 million bytes while the packets hold 8 × 256 = 2048. The open must refuse that. The
      // highest object number is 159, which still fits its byte.
      payloads.push_back(
          {.object_number = static_cast<std::uint8_t>(p * 20 + k), .offset = 8000, .bytes = {1}});
    }
    packets.push_back(testing::data_packet(packet_size, payloads));
  }
  auto r = adapter::open(
      testing::build_asf({.header_objects = {testing::file_properties(packet_size, packet_size),
                                             testing::audio_stream(format)},
                          .packets = packets}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), error::WmaError::malformed("media objects larger than the data they carry"));
}

TEST(WmaAdapter, AFileThatChangesAfterOpenEndsTheStreamWithAFailure) {
  auto source = std::make_shared<CountingSource>(
      asf_with(std::vector<Bytes>(4, Bytes(64, 3)), mono_v2(0x01, 64)));
  auto pair = adapter::open(source);
  ASSERT_TRUE(pair);
  auto& reader = pair->first;
  ASSERT_TRUE(reader.next_packet());
  // Truncate behind the reader's back.
  source->truncate(static_cast<std::size_t>(source->size()) - 200);
  auto next = reader.next_packet();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->data.empty()) << "the end packet";
  EXPECT_FALSE(reader.next_packet());
  // Judged by its packets alone, the stream ended normally. failure() is what tells a caller that
  // it broke off.
  EXPECT_TRUE(reader.failure());
}

TEST(WmaAdapter, DecodeFailureLeavesNoFrames) {
  // A coded block that keeps exponents it never had is corrupt.
  auto [reader, decoder] = open_or_die(
      asf_with({BitWriter().put(1, 3).put(1, 3).put(1, 3).put(1, 1).put(40, 7).put(0, 1).bytes(64)},
               mono_v2(0x15, 64)));
  auto r = decoder.decode(*reader.next_packet());
  ASSERT_FALSE(r);
  EXPECT_EQ(adapter::user_text(r.error()), "wma: decode error");
  // Code that looks at last_decoded() after an error finds no samples, not those of an earlier
  // packet.
  EXPECT_EQ(decoder.last_decoded().frames, 0u);
}

TEST(WmaAdapter, BufferGrowsOnlyForPacketsLargerThanEightFrames) {
  // Reservoir packets of silent frames (one "not coded" bit each).
  auto d = decoder::WmaDecoder::create({{0, 0, 0, 0, 0x03, 0}, 1, kRate, 128000, 64, 0x0161});
  // The width of the last header field depends on the stream, so it is asked of a decoder with the
  // same parameters. Its 128000 bits a second match the 16000 bytes a second in mono_v2().
  const unsigned r = static_cast<unsigned>(d->config().byte_offset_bits);
  auto packet = [&](int count) {
    BitWriter w;
    // The frame count has four bits, so 15 is the most a packet can announce, well above the eight
    // frames the buffer starts with.
    w.put(0, 4).put(static_cast<std::uint32_t>(count), 4).put(0, r + 3);
    for (int i = 0; i < count; ++i) w.put(0, 1);
    return w.bytes(64);
  };
  auto [reader, decoder] = open_or_die(asf_with({packet(6), packet(15)}, mono_v2(0x03, 64)));
  // Taken before anything is decoded: if the pointer is the same afterwards, the first packet
  // fitted into the buffer made at open.
  const float* before = decoder.last_decoded().planes[0].data();
  auto first = decoder.decode(*reader.next_packet());
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->frames, 3 * kFrameLen);  // 5 frames less the skipped start
  EXPECT_EQ((*first)->planes[0].data(), before);
  auto second = decoder.decode(*reader.next_packet());
  ASSERT_TRUE(second);
  // 15 frames are 30720 samples against the 16384 of eight frames, so the buffer has to grow here,
  // and the samples must all be there afterwards.
  EXPECT_EQ((*second)->frames, 15 * kFrameLen);
  EXPECT_GE((*second)->planes[0].size(), 15 * kFrameLen);
}

TEST(WmaAdapter, ReservoirPacketsCountTheirFramesAndSeeksLandExactly) {
  // Random frames without noise coding (its noise would differ after a
  // restart) or short blocks (which may keep exponents a restart clears).
  auto d = decoder::WmaDecoder::create({{0, 0, 0, 0, 0x03, 0}, 1, kRate, 128000, 256, 0x0161});
  ASSERT_TRUE(d);
  const auto packets = testing::write_stream(d->config(), 99, 60);
  const Bytes file = asf_with(packets, mono_v2(0x03, 256));

  auto [reader, decoder] = open_or_die(file);
  // Several frames per packet: timestamps step by more than one frame.
  std::uint64_t frames = 0;
  // Guards the test itself: if no packet held more than one frame, the timestamp checks would say
  // nothing about counting frames within a packet.
  bool multi = false;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    auto p = reader.next_packet();
    EXPECT_EQ(p->timestamp, frames);
    multi = multi || p->duration > kFrameLen;
    frames += p->duration;
  }
  EXPECT_TRUE(multi);
  EXPECT_EQ(reader.track().frames, frames);
  EXPECT_EQ(frames, 60 * kFrameLen);

  // Seeking moves only the reader. The reset clears what the decoder carries from packet to
  // packet, so that decoding begins afresh.
  reader.seek_to_timestamp(0);
  decoder.reset();
  const auto whole = drain(reader, decoder);
  ASSERT_EQ(whole.size(), 59 * kFrameLen);  // the start is dropped, the end adds half a frame
  // 2047 and 2048 lie on either side of a frame boundary, and 118000 leaves only 2832 of the
  // 120832 samples.
  for (std::uint64_t target : {1u, 2047u, 2048u, 10000u, 33333u, 100000u, 118000u}) {
    reader.seek_to_timestamp(static_cast<std::int64_t>(target));
    decoder.reset();
    const auto tail = drain(reader, decoder);
    // The lengths must agree before the loop, which indexes whole at target + i and would
    // otherwise run past its end.
    ASSERT_EQ(tail.size(), whole.size() - target) << "target " << target;
    for (std::size_t i = 0; i < tail.size(); ++i) {
      // Compared for exact equality: after a seek the decoder must produce the same floats as in
      // the full run, not merely close ones. The assertion stops at the first difference instead
      // of reporting thousands.
      ASSERT_EQ(tail[i], whole[target + i]) << "target " << target << " sample " << i;
    }
  }
}

}  // namespace
}  // namespace qv::wma

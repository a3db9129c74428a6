/*
 * Tests the ASF reader from whole files down to single fields. Files from the builder go through
 * asf::parse, single packets go through parse_data_packet into a Reassembler, and fragments are
 * also handed straight to Reassembler::payload. A Reassembler is fed first and then emptied with
 * into_packets, which is called on an rvalue and also yields the object still being collected. The
 * last group encodes files with ffmpeg and compares the parsed fields with ffprobe's output, so it
 * needs both programs installed.
 */
#include "wma/asf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "wma/asf_builder.h"

namespace qv::wma {
namespace {

using error::WmaError;
using error::WmaErrorKind;
using namespace testing;

// Used as both the minimum and maximum packet size in the hand-built files, and as the length of
// their packets, so the two must change together.
constexpr std::uint32_t kPacketSize = 256;

// One audio stream, number 1, which matches the default stream of Payload. With no packets the
// file ends in a bare 50-byte Data Object, and some failure cases below count back from the end on
// that basis.
Bytes simple_file(const std::vector<Bytes>& packets, WaveFormat format = {}) {
  return build_asf(
      {.header_objects = {file_properties(kPacketSize, kPacketSize), audio_stream(format)},
       .packets = packets});
}

// A rising ramp that wraps after 255. Since neighbouring bytes differ, data that is shifted or
// taken from the wrong payload fails the comparison.
Bytes filled(std::size_t n, std::uint8_t first) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

// Success becomes "ok", so a file that parses against expectation shows up as a plain text
// mismatch.
std::string parse_error(const Bytes& file) {
  auto r = asf::parse(file);
  return r ? std::string("ok") : error::user_text(r.error());
}

// Two payloads with different object numbers become two objects. The second has 100 bytes, of
// which the first 64 are kept, matching the block align.
TEST(AsfReader, ReadsFormatAndCutsObjectsToBlockAlign) {
  WaveFormat f{.tag = 0x0160,
               .channels = 1,
               .rate_hz = 22050,
               .avg_bytes = 16000,
               .block_align = 64,
               .cb_size = 4,
               .extra = {1, 2, 3, 4}};
  const Bytes file =
      simple_file({data_packet(kPacketSize, {{.bytes = filled(64, 0)}}),
                   data_packet(kPacketSize, {{.object_number = 1, .bytes = filled(100, 7)}})},
                  f);
  auto r = asf::parse(file);
  ASSERT_TRUE(r) << error::user_text(r.error());
  EXPECT_EQ(r->format.codec_tag, 0x0160);
  EXPECT_EQ(r->format.channels, 1u);
  EXPECT_EQ(r->format.sample_rate_hz, 22050u);
  // Average bytes per second times eight: 16000 * 8.
  EXPECT_EQ(r->format.bit_rate, 128000u);
  EXPECT_EQ(r->format.block_align, 64u);
  EXPECT_EQ(r->format.extra_data, (Bytes{1, 2, 3, 4}));
  ASSERT_EQ(r->packets.size(), 2u);
  EXPECT_EQ(r->packets[0], filled(64, 0));
  EXPECT_EQ(r->packets[1], filled(64, 7));
}

// Each case damages one thing in an otherwise usable file, so that the text names the check that
// was reached first.
TEST(AsfReader, FailuresGiveTheirTexts) {
  const Bytes audio = audio_stream({});
  const Bytes props = file_properties(kPacketSize, kPacketSize);
  Bytes short_sub = props;
  // Byte 16 is the low byte of the object's size, 104 before the change. 23 is one less than the
  // object header alone.
  short_sub[16] = 23;  // size below an object header
  Bytes past_end = props;
  // Byte 23 is the top byte of the 64-bit size.
  past_end[23] = 0x7F;  // size far past the file
  Bytes not_data = simple_file({});
  // The empty Data Object is the last 50 bytes, so this is the first byte of its GUID.
  const std::size_t data_at = not_data.size() - 50;
  not_data[data_at] ^= 0xFF;
  Bytes header_far = simple_file({});
  // With a size this large, adding it to an offset could wrap round and look valid, so the reader
  // has to report the end of the file instead.
  for (int i = 16; i < 24; ++i) header_far[i] = 0xFF;  // header size near 2^64
  Bytes truncated_data = simple_file({});
  // Leaves 30 of the Data Object's 50 bytes: its GUID and size are whole and the file ends inside
  // the file id.
  truncated_data.resize(truncated_data.size() - 20);
  WaveFormat tiny{.cb_size = 0, .extra = {}};
  // All 18 bytes of the structure are present but only 17 are declared, so the declared length is
  // what must be rejected.
  Bytes short_wfx = object(kStreamPropertiesGuid,
                           stream_properties_data(kAudioMediaGuid, 1, waveformatex(tiny), 17));
  // Longer than a GUID, so the mismatch is reported and not a short read.
  Bytes not_asf(40, 0x11);

  // Two cases are easy to misread. With announced_objects at 0 the audio object is present, yet
  // the reader goes by the count and never reaches it. The stream object of 40 zero bytes is
  // shorter than the 54 bytes of fixed fields, so it fails as a short read before its type
  // matters.
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {Bytes(15, 0), "unexpected end of file"},
      {not_asf, "not an ASF file (bad header GUID)"},
      {Bytes(kHeaderGuid.begin(), kHeaderGuid.end()), "unexpected end of file"},
      {build_asf({.header_objects = {props, audio}, .announced_objects = 0}),
       "no audio stream found in ASF file"},
      {build_asf({.header_objects = {props}}), "no audio stream found in ASF file"},
      {build_asf({.header_objects = {props, object(kStreamPropertiesGuid,
                                                   stream_properties_data(kVideoMediaGuid, 2,
                                                                          Bytes(40, 0)))}}),
       "no audio stream found in ASF file"},
      {build_asf({.header_objects = {object(kStreamPropertiesGuid, Bytes(40, 0))}}),
       "unexpected end of file"},
      {build_asf({.header_objects = {short_sub, audio}}),
       "malformed ASF structure: bad header sub-object size"},
      {build_asf({.header_objects = {past_end, audio}}),
       "malformed ASF structure: bad header sub-object size"},
      {build_asf({.header_objects = {props, short_wfx}}),
       "malformed ASF structure: WAVEFORMATEX too short"},
      {header_far, "unexpected end of file"},
      {not_data, "malformed ASF structure: Data Object not found after header"},
      {truncated_data, "unexpected end of file"},
      {build_asf({.header_objects = {audio}}), "malformed ASF structure: unknown ASF packet size"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index is printed because several cases share the same text.
    EXPECT_EQ(parse_error(cases[i].first), cases[i].second) << "case " << i;
  }
}

TEST(AsfReader, PacketFieldPastThePacketIsUnexpectedEof) {
  Bytes packet = data_packet(kPacketSize, {{.bytes = filled(10, 0)}});
  // The high bit marks error correction and the low four bits give its length, here 15.
  packet[0] = 0x8F;  // 15 error-correction bytes, then flags past a tiny packet
  asf::Reassembler r(1, 64);
  // Only 8 bytes are passed, so skipping the 15 already leaves the packet.
  auto result = asf::parse_data_packet(std::span(packet).first(8), r);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), WmaError::unexpected_eof());
}

// The maximum is used when the minimum is zero, and a later object with both sizes zero does not
// erase a size already found. If no size is known the parse fails.
TEST(AsfReader, PacketSizeComesFromFileProperties) {
  struct Case {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> min_max;
    std::uint32_t packet_size;  // 0: expect the unknown-size failure
  };
  const std::vector<Case> cases = {
      {{{3000, 3000}}, 3000},
      {{{0, 4000}}, 4000},
      {{{0, 0}}, 0},
      {{{3000, 3000}, {0, 0}}, 3000},
  };
  for (const Case& c : cases) {
    AsfLayout layout;
    for (auto [mn, mx] : c.min_max) layout.header_objects.push_back(file_properties(mn, mx));
    layout.header_objects.push_back(audio_stream({}));
    if (c.packet_size != 0) {
      // The packet is built at the expected size, so a reader that settled on a larger one would
      // find no whole packet.
      layout.packets = {data_packet(c.packet_size, {{.bytes = filled(64, 1)}})};
    }
    auto r = asf::parse(build_asf(layout));
    if (c.packet_size == 0) {
      ASSERT_FALSE(r);
      EXPECT_EQ(error::user_text(r.error()), "malformed ASF structure: unknown ASF packet size");
    } else {
      ASSERT_TRUE(r) << error::user_text(r.error());
      EXPECT_EQ(r->packets.size(), 1u) << c.packet_size;
    }
  }
}

// 600000000 bytes per second is 4800000000 bits, more than 32 bits can hold, so the rate stops at
// 4294967295. The format declares 10 extra bytes but carries 4, and those 4 are kept without an
// error.
TEST(AsfReader, BitRateSaturatesAndExtraDataIsCutToWhatIsThere) {
  WaveFormat huge{.avg_bytes = 600000000, .cb_size = 10, .extra = {9, 8, 7, 6}};
  auto stream =
      asf::parse_stream_properties(stream_properties_data(kAudioMediaGuid, 3, waveformatex(huge)));
  // The result has two layers, and both must hold a value before the format is read through them.
  ASSERT_TRUE(stream);
  ASSERT_TRUE(*stream);
  EXPECT_EQ((*stream)->format.bit_rate, 4294967295u);
  EXPECT_EQ((*stream)->format.extra_data, (Bytes{9, 8, 7, 6}));
  EXPECT_EQ((*stream)->stream_number, 3);
}

// Both streams have a payload in the same packet. Stream 2 comes later in the header, so its 32000
// Hz format is reported and only its payload survives.
TEST(AsfReader, LastAudioStreamWinsAndOtherStreamsAreDropped) {
  WaveFormat second{.rate_hz = 32000};
  const Bytes file =
      build_asf({.header_objects = {file_properties(kPacketSize, kPacketSize), audio_stream({}, 1),
                                    audio_stream(second, 2)},
                 .packets = {data_packet(kPacketSize, {{.stream = 1, .bytes = filled(64, 0)},
                                                       {.stream = 2, .bytes = filled(64, 50)}})}});
  auto r = asf::parse(file);
  ASSERT_TRUE(r) << error::user_text(r.error());
  EXPECT_EQ(r->format.sample_rate_hz, 32000u);
  ASSERT_EQ(r->packets.size(), 1u);
  EXPECT_EQ(r->packets[0], filled(64, 50));
}

// The header announces 100 packets, but 60 whole ones and 10 stray bytes follow. The reader must
// return the 60 and ignore the incomplete tail.
TEST(AsfReader, FewerWholePacketsThanAnnouncedAreUsedWithoutError) {
  std::vector<Bytes> packets;
  for (int i = 0; i < 60; ++i) {
    packets.push_back(
        data_packet(kPacketSize, {{.object_number = static_cast<std::uint8_t>(i),
                                   .bytes = filled(64, static_cast<std::uint8_t>(i))}}));
  }
  Bytes file =
      build_asf({.header_objects = {file_properties(kPacketSize, kPacketSize), audio_stream({})},
                 .packets = packets,
                 .total_packets = 100});
  file.resize(file.size() + 10, 0);  // the start of a 61st packet
  auto r = asf::parse(file);
  ASSERT_TRUE(r) << error::user_text(r.error());
  ASSERT_EQ(r->packets.size(), 60u);
  EXPECT_EQ(r->packets[59], filled(64, 59));
}

TEST(AsfReader, ErrorCorrectionByteSkipsItsDataBytes) {
  // 0x82 announces two error-correction bytes, so the packet's own flags start at the fourth byte.
  // The filler would be misread as flags if the skip were one byte short.
  const Bytes packet = data_packet(kPacketSize, {{.bytes = filled(64, 3)}}, {0x82, 0xEE, 0xEE});
  asf::Reassembler r(1, 64);
  ASSERT_TRUE(asf::parse_data_packet(packet, r));
  auto objects = std::move(r).into_packets();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0], filled(64, 3));
}

// The payload count is zero and the rest is padding. The packet must be accepted and leave nothing
// behind in the reassembler.
TEST(AsfReader, PacketWithZeroPayloadsIsNotAFailure) {
  const Bytes packet = data_packet(kPacketSize, {}, {}, true);
  asf::Reassembler r(1, 64);
  ASSERT_TRUE(asf::parse_data_packet(packet, r));
  EXPECT_TRUE(std::move(r).into_packets().empty());
}

// One call to Reassembler::payload. Size is the announced object size, empty when the payload
// carries none, and length is the number of bytes delivered.
struct Fragment {
  std::uint32_t object_number;
  std::uint32_t offset;
  std::optional<std::uint32_t> size;
  std::size_t length;
};

// A block_align of 0 leaves objects at the length they were collected with; otherwise each object
// is cut or zero-extended to it.
struct ReassemblyCase {
  const char* name;
  std::uint64_t block_align;
  std::vector<Fragment> fragments;
  std::vector<std::size_t> completed_after;  // objects completed after each fragment
  std::vector<std::size_t> object_lengths;   // final objects' lengths
};

TEST(AsfReassembler, CollectsFragmentsIntoObjects) {
  // With an announced size, the fragment ending at 2500 + 500 = 3000 completes the object although
  // the ranges between fragments never arrived. Without one, an object ends when offset 0 or a new
  // object number appears. A first fragment at offset 4 with 20 bytes gives 24, because the
  // missing start is filled with zeros.
  const std::vector<ReassemblyCase> cases = {
      {"short object is zero-extended", 2000, {{0, 0, std::nullopt, 1500}}, {0}, {2000}},
      {"long object keeps one block", 2000, {{0, 0, std::nullopt, 4000}}, {0}, {2000}},
      {"announced size completes",
       0,
       {{0, 0, 3000, 500}, {0, 1500, 3000, 500}, {0, 2500, 3000, 500}},
       {0, 0, 1},
       {3000}},
      {"offset 0 restarts the same object",
       0,
       {{5, 0, std::nullopt, 10}, {5, 0, std::nullopt, 20}},
       {0, 1},
       {10, 20}},
      {"new object number completes",
       0,
       {{5, 0, std::nullopt, 10}, {6, 4, std::nullopt, 20}},
       {0, 1},
       {10, 24}},
      {"size 0 gives nothing", 0, {{0, 0, 0, 0}}, {0}, {}},
  };
  for (const auto& c : cases) {
    asf::Reassembler r(1, c.block_align);
    for (std::size_t i = 0; i < c.fragments.size(); ++i) {
      const Fragment& f = c.fragments[i];
      r.payload(1, f.object_number, f.offset, f.size, filled(f.length, 1));
      // It has the same object number and offset 0, so it would restart the object if the stream
      // number were not checked first.
      r.payload(2, f.object_number, 0, std::nullopt, filled(3, 1));  // another stream
    }
    // Also hands over the last object, which no later fragment has closed.
    auto objects = std::move(r).into_packets();
    ASSERT_EQ(objects.size(), c.object_lengths.size()) << c.name;
    for (std::size_t i = 0; i < objects.size(); ++i) {
      EXPECT_EQ(objects[i].size(), c.object_lengths[i]) << c.name;
    }
  }
}

TEST(AsfReassembler, CompletesOnAnnouncedSizeWithZeroGaps) {
  asf::Reassembler r(1, 0);
  r.payload(1, 0, 0, 3000, filled(500, 1));
  // Ends at 2000 + 1000 = 3000, the announced size, so the object completes with bytes 500 to 1999
  // never received.
  r.payload(1, 0, 2000, 3000, filled(1000, 9));
  auto objects = std::move(r).into_packets();
  ASSERT_EQ(objects.size(), 1u);
  ASSERT_EQ(objects[0].size(), 3000u);
  // Byte 499 of the ramp is 244, which tells the last received byte apart from the zero fill that
  // follows.
  EXPECT_EQ(objects[0][499], filled(500, 1)[499]);
  EXPECT_EQ(objects[0][500], 0);
  EXPECT_EQ(objects[0][1999], 0);
  EXPECT_EQ(objects[0][2000], 9);
}

TEST(AsfReassembler, FarOffsetStoresNoMoreThanOneBlock) {
  // A crafted offset near 4 GiB must not zero-fill gigabytes.
  asf::Reassembler r(1, 2000);
  r.payload(1, 0, 0, std::nullopt, filled(100, 1));
  // The fragment lies wholly past the 2000-byte block, so none of its bytes are kept and the fill
  // stops at the block's end.
  r.payload(1, 0, 0xFFFFFF00u, std::nullopt, filled(100, 1));
  auto objects = std::move(r).into_packets();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].size(), 2000u);
  EXPECT_EQ(objects[0][0], 1);
  // The block's last byte is zero fill, not data from the far fragment.
  EXPECT_EQ(objects[0][1999], 0);
}

// Each object brings one byte and needs 1999 of fill, so the fill soon outweighs the data
// received. The refusal is a state that the caller has to query through overfilled().
TEST(AsfReassembler, ZeroFillBeyondTheBytesReceivedIsRefused) {
  // One byte at a far offset per object: each object is almost all fill.
  asf::Reassembler r(1, 2000);
  int objects = 0;
  for (std::uint32_t n = 0; n < 10 && !r.overfilled(); ++n) {
    r.payload(1, n, 1500, std::nullopt, filled(1, 1));
    ++objects;
  }
  EXPECT_TRUE(r.overfilled());
  // The limit must trip within three objects, before the loop's own bound of ten could end it.
  EXPECT_LE(objects, 3);

  // Objects the fragments cover whole never count as fill.
  asf::Reassembler whole(1, 2000);
  for (std::uint32_t n = 0; n < 100; ++n) whole.payload(1, n, 0, std::nullopt, filled(2000, 1));
  EXPECT_FALSE(whole.overfilled());
}

// Object 0 has an offset but no data. It must not come out as a block of zeros when object 1
// begins.
TEST(AsfReassembler, ObjectWithoutAnyBytesIsDropped) {
  asf::Reassembler r(1, 64);
  r.payload(1, 0, 40, std::nullopt, {});
  r.payload(1, 1, 0, std::nullopt, filled(64, 1));
  auto objects = std::move(r).into_packets();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0], filled(64, 1));
}

TEST(AsfReader, FarFragmentsTheFileCannotBackFailTheParse) {
  // A file of a few kilobytes whose payloads of one byte each name a new
  // object 60000 bytes in: once it would have made a 64 KiB object of each.
  WaveFormat format;
  // The largest block align the field can hold. 160 objects of that size would need about 10 MB,
  // built from 160 bytes of payload data.
  format.block_align = 65535;
  std::vector<Bytes> packets;
  for (std::uint8_t p = 0; p < 8; ++p) {
    std::vector<Payload> payloads;
    for (std::uint8_t k = 0; k < 20; ++k) {
      // The numbers run from 0 to 159 and so stay distinct within one byte. Each payload takes 10
      // bytes with its header, so 20 of them fit into a packet.
      payloads.push_back(
          {.object_number = static_cast<std::uint8_t>(p * 20 + k), .offset = 60000, .bytes = {1}});
    }
    packets.push_back(data_packet(kPacketSize, payloads));
  }
  const Bytes file = simple_file(packets, format);
  ASSERT_LT(file.size(), 4096u);
  EXPECT_EQ(parse_error(file),
            "malformed ASF structure: media objects larger than the data they carry");
}

// Each object is returned with the place where it starts. A new reader given that place must
// return the same object first, which is what makes it usable as a point to resume from.
TEST(AsfReader, ReadingOnFromAnObjectStartGivesTheSameObjects) {
  std::vector<Bytes> packets;
  for (std::uint8_t i = 0; i < 6; ++i) {
    // Two objects per packet, the second split into the next packet.
    packets.push_back(data_packet(
        kPacketSize, {{.object_number = static_cast<std::uint8_t>(2 * i), .bytes = filled(64, i)},
                      {.object_number = static_cast<std::uint8_t>(2 * i + 1),
                       .bytes = filled(32, static_cast<std::uint8_t>(100 + i))},
                      {.object_number = static_cast<std::uint8_t>(2 * i + 1),
                       .offset = 32,
                       .bytes = filled(32, static_cast<std::uint8_t>(132 + i))}}));
  }
  // Each packet holds three payloads: one whole object, then two halves of 32 bytes whose ramps
  // join at offset 32. Six packets therefore give twelve objects.
  const Bytes file = simple_file(packets);
  asf::MemorySource source(file);
  auto layout = asf::read_layout(source);
  ASSERT_TRUE(layout);
  std::vector<std::pair<Bytes, asf::ObjectStart>> all;
  asf::ObjectReader reader(source, *layout);
  // An error ends the loop through the condition and the end of the data through the break. The
  // count below catches an error that came too early.
  while (auto object = reader.next()) {
    if (!*object) break;
    all.push_back(std::move(**object));
  }
  ASSERT_EQ(all.size(), 12u);
  // Objects 0 and 1 lie in packet 0, so object 3 starts in packet 1, at the second payload there.
  EXPECT_EQ(all[3].second, (asf::ObjectStart{1, 1}));
  for (std::size_t k = 0; k < all.size(); ++k) {
    asf::ObjectReader from(source, *layout, all[k].second);
    auto object = from.next();
    ASSERT_TRUE(object && *object) << k;
    EXPECT_EQ((*object)->first, all[k].first) << k;
    EXPECT_EQ((*object)->second, all[k].second) << k;
  }
}

// The steps share one cursor, so their order matters. The failed u16 has one byte left and must
// not consume it, because the length read of type 1 below takes that byte.
TEST(AsfCursor, ShortReadFailsAndKeepsPosition) {
  const Bytes bytes = {1, 2, 3};
  asf::Cursor c(bytes);
  ASSERT_EQ(*c.u16(), 0x0201);
  EXPECT_FALSE(c.u16());
  EXPECT_EQ(c.position(), 2u);
  // Type 0 means the field is absent: it yields 0 without reading. Type 1 reads the one remaining
  // byte, 3, and after it type 3 has nothing left to read.
  const std::vector<std::pair<unsigned, std::uint32_t>> len_types = {{0, 0}, {1, 3}};
  for (auto [type, value] : len_types) EXPECT_EQ(*asf::read_len_type(c, type), value);
  EXPECT_FALSE(asf::read_len_type(c, 3));
}

// Files written by ffmpeg's own encoders, compared with what ffprobe reports.
class AsfAgainstFfprobe : public ::testing::TestWithParam<std::tuple<const char*, int>> {};

// Returns what the command writes to standard output, or an empty string if the pipe cannot be
// opened. The exit status is not passed on, so a failed command shows up only through missing
// output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  pclose(pipe);
  return out;
}

// Turns ffprobe's key=value lines into a map, in which a repeated key keeps its last value. The
// extradata is a hex dump over several lines, so it is gathered separately until an empty line
// ends it.
std::map<std::string, std::string> ffprobe_fields(const std::string& path) {
  std::map<std::string, std::string> out;
  const std::string text =
      run("ffprobe -v error -show_streams -show_data -count_packets '" + path + "'");
  std::string extradata;
  bool in_extradata = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // If the last line has no newline, this moves start past the end of the text and so ends the
    // loop.
    start = end + 1;
    if (in_extradata) {
      if (line.empty()) {
        in_extradata = false;
        continue;
      }
      // "00000000: 0000 0000 0100 0000 0000   ....": hex groups before two spaces
      const std::string hex = line.substr(10, line.find("  ", 10) - 10);
      // The ten characters of offset, colon and space are already gone, and so is the text column.
      // Dropping the group spaces leaves plain hex digits that can be compared directly.
      for (char ch : hex) {
        if (ch != ' ') extradata += ch;
      }
      continue;
    }
    if (line == "extradata=") {
      in_extradata = true;
      continue;
    }
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // Set after the loop, so the key exists even when ffprobe printed no dump.
  out["extradata"] = extradata;
  return out;
}

TEST_P(AsfAgainstFfprobe, FormatAndPacketCountMatch) {
  const auto [codec, packet_size] = GetParam();
  // Process id, codec and packet size make the directory distinct for each parameter set and for
  // test processes running at the same time.
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("qv_asf_" + std::to_string(::getpid()) + "_" + codec + "_" + std::to_string(packet_size));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "f.wma").string();
  const std::string encode =
      "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=2 "
      "-ac 2 -ar 44100 -c:a " +
      std::string(codec) + " -b:a 128k -packetsize " + std::to_string(packet_size) + " '" + path +
      "'";
  // Without a working ffmpeg the test fails here; it is not skipped.
  ASSERT_EQ(std::system(encode.c_str()), 0);
  std::ifstream in(path, std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto r = asf::parse(bytes);
  ASSERT_TRUE(r) << error::user_text(r.error());
  auto probe = ffprobe_fields(path);
  char tag[8];
  // Four lower-case hex digits with a prefix, the form ffprobe prints; the six characters and the
  // terminator fit into tag.
  std::snprintf(tag, sizeof tag, "0x%04x", r->format.codec_tag);
  EXPECT_EQ(probe["codec_tag"], tag);
  EXPECT_EQ(probe["sample_rate"], std::to_string(r->format.sample_rate_hz));
  EXPECT_EQ(probe["channels"], std::to_string(r->format.channels));
  EXPECT_EQ(probe["bit_rate"], std::to_string(r->format.bit_rate));
  std::string extra;
  for (std::uint8_t b : r->format.extra_data) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", b);
    extra += h;
  }
  EXPECT_EQ(probe["extradata"], extra);
  EXPECT_EQ(probe["nb_read_packets"], std::to_string(r->packets.size()));
  // However the encoder spread an object over packets, it must come back as exactly one block.
  for (const auto& p : r->packets) EXPECT_EQ(p.size(), r->format.block_align);

  // qvtool asf-dump prints the same fields, when the tool is built.
  const std::string tool = std::string(QV_BINARY_DIR) + "/tools/qvtool";
  if (std::filesystem::exists(tool)) {
    const std::string dump = run("'" + tool + "' asf-dump '" + path + "'");
    // The newline in the searched text stops a value from matching as the mere beginning of a
    // longer one, such as 8 in 80.
    EXPECT_NE(dump.find("codec_tag=" + probe["codec_tag"] + "\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("nb_read_packets=" + probe["nb_read_packets"] + "\n"), std::string::npos);
    EXPECT_NE(dump.find("extradata=" + probe["extradata"] + "\n"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

// Both codecs are combined with four packet sizes, eight runs in all, so that the same audio is
// divided into packets in different ways.
INSTANTIATE_TEST_SUITE_P(Encoders, AsfAgainstFfprobe,
                         ::testing::Combine(::testing::Values("wmav1", "wmav2"),
                                            ::testing::Values(800, 2000, 3200, 9000)));

}  // namespace
}  // namespace qv::wma

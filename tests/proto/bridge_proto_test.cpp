/*
 * Tests the datagram codec against lengths and rules written out here, and against a separate
 * Python implementation. one_of_each feeds the round trip and both reference tests; to_json and
 * hex turn packets and datagrams into lines of text for the script, whose answers are matched by
 * line order. The type byte is taken to be the variant's index plus one, so the order of the
 * alternatives in Packet is part of the wire format.
 */
#include "proto/bridge_proto.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>

namespace qv::proto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Six bytes: the magic, the version at offset 4 and the type at offset 5. The tests subtract these
// 6 from a datagram's length to get its payload.
Bytes header(std::uint8_t type, std::uint8_t version = 1) {
  return {'Q', 'V', 'B', 'R', version, type};
}

Bytes with_payload(std::uint8_t type, std::size_t payload_bytes) {
  Bytes d = header(type);
  d.resize(d.size() + payload_bytes, 0x11);
  return d;
}

// Consecutive values make every position different, so shifted or reversed bytes are noticed. The
// cast wraps past 255.
InstanceId id_of(std::uint8_t seed) {
  InstanceId id;
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(seed + i);
  return id;
}

Bytes encoded(const Packet& p) {
  Bytes out;
  encode(p, out);
  return out;
}

// The values are picked to expose encoding slips: 0x0102030405060708 shows byte order, 1ull << 40
// needs more than 32 bits, and the names include multi-byte characters. The resend range runs
// backwards, from 100 to 90, and must still survive decoding. No sample is NaN, as NaN would not
// compare equal after the round trip.
std::vector<Packet> one_of_each() {
  return {
      Announce{id_of(1), 0x0102030405060708ull, 50123, 2, 48000, "Stage Left"},
      Open{0xFFFFFFFFFFFFFFFFull},
      Format{7, 8, 96000},
      Beacon{7, 1ull << 40, 4096, 512},
      Audio{7, 123456789, 2, {0.5f, -0.25f, 1.0f, -1.0f, 0.0f, 3.5e-8f}},
      Close{0},
      Rename{id_of(9), "Bühne \xE2\x80\x94 links"},
      Reassign{id_of(2), id_of(200)},
      GapReport{7, 3},
      UnderrunReport{7, 0xFFFFFFFFu},
      ResendRequest{7, 100, 90},
  };
}

TEST(BridgeProto, EveryVariantRoundTrips) {
  for (const Packet& p : one_of_each()) {
    auto back = decode(encoded(p));
    ASSERT_TRUE(back) << "type " << p.index() + 1;
    EXPECT_EQ(*back, p) << "type " << p.index() + 1;
  }
}

TEST(BridgeProto, FixedLengthsAreExact) {
  struct Case {
    std::uint8_t type;
    std::size_t length;
  };
  for (Case c : {Case{2, 14}, Case{6, 14}, Case{9, 18}, Case{10, 18}, Case{3, 20}, Case{4, 30},
                 Case{11, 30}, Case{8, 38}}) {
    // Type 2 is 14 bytes long: a payload of 8 is accepted, while 7 and 9 are refused.
    EXPECT_TRUE(decode(with_payload(c.type, c.length - 6))) << int(c.type);
    EXPECT_FALSE(decode(with_payload(c.type, c.length - 7))) << int(c.type);
    EXPECT_FALSE(decode(with_payload(c.type, c.length - 5))) << int(c.type);
  }
}

TEST(BridgeProto, HeaderMustBeMagicVersionOneAndAKnownType) {
  // The accepted case comes first, so the refusals below can be put down to the one thing each of
  // them changes. Types 0 and 12 lie just outside the known range of 1 to 11.
  EXPECT_TRUE(decode(with_payload(2, 8)));
  Bytes v2 = with_payload(2, 8);
  v2[4] = 2;
  EXPECT_FALSE(decode(v2));
  EXPECT_FALSE(decode(with_payload(0, 8)));
  EXPECT_FALSE(decode(with_payload(12, 8)));
  Bytes magic = with_payload(2, 8);
  magic[0] = 'X';
  EXPECT_FALSE(decode(magic));
  EXPECT_FALSE(decode(Bytes{'Q', 'V', 'B', 'R', 1}));
  EXPECT_FALSE(decode(Bytes{}));
}

TEST(BridgeProto, AnnounceNameRules) {
  Bytes fixed = with_payload(1, 32);  // everything up to the length byte
  Bytes empty_name = fixed;
  empty_name.push_back(0);
  ASSERT_EQ(empty_name.size(), 39u);
  auto empty = decode(empty_name);
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<Announce>(*empty).name, "");

  // All 65 announced bytes are present, so only the limit of 64 can refuse this one.
  Bytes too_long = fixed;
  too_long.push_back(65);
  too_long.insert(too_long.end(), 65, 'a');
  EXPECT_FALSE(decode(too_long));

  // The length is right, but C3 needs a continuation byte from 80 to BF and 28 is not one.
  Bytes not_utf8 = fixed;
  not_utf8.insert(not_utf8.end(), {3, 'a', 0xC3, 0x28});
  EXPECT_FALSE(decode(not_utf8));

  Bytes short_by_one = fixed;
  short_by_one.insert(short_by_one.end(), {3, 'a', 'b'});
  EXPECT_FALSE(decode(short_by_one));
}

TEST(BridgeProto, NamesAreCutToSixtyFourBytesOnACharacterBoundary) {
  std::string ascii(70, 'x');
  Bytes out = encoded(Rename{id_of(0), ascii});
  // Offset 22 is the length byte, after 6 header bytes and 16 id bytes.
  EXPECT_EQ(out[22], 64);
  EXPECT_EQ(out.size(), 23u + 64u);

  // 63 + 2 makes 65 bytes. A cut at 64 would leave half a character, which decode would refuse, so
  // the name goes back to 63.
  std::string straddling(63, 'y');
  straddling += "\xC3\xA9";  // bytes 64 and 65 are one character
  out = encoded(Rename{id_of(0), straddling});
  EXPECT_EQ(out[22], 63);
  auto back = decode(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<Rename>(*back).name, std::string(63, 'y'));
}

TEST(BridgeProto, AudioLengthFollowsChannelsAndFrames) {
  // The audio header takes 26 bytes and each sample 4: 26 + 6 * 4 = 50. Zero channels are counted
  // as one, so 3 samples give 26 + 12 = 38.
  EXPECT_EQ(encoded(Audio{1, 0, 2, std::vector<float>(6)}).size(), 50u);
  EXPECT_EQ(encoded(Audio{1, 0, 0, std::vector<float>(3)}).size(), 38u);
  Bytes d = encoded(Audio{1, 0, 2, std::vector<float>(6)});
  EXPECT_TRUE(decode(d));
  d.pop_back();
  EXPECT_FALSE(decode(d));
  EXPECT_FALSE(decode(with_payload(5, 19)));  // shorter than the audio header
}

TEST(BridgeProto, FramesPerPacket) {
  struct Case {
    std::uint16_t channels;
    std::size_t frames;
  };
  // The count is 343 divided by the channels, rounded down, but at least 1: 343 / 6 gives 57 and
  // 343 / 172 gives 1. Zero channels count as one. At 65535 channels the single frame alone takes
  // 262140 bytes, and that case is not in the size check below.
  for (Case c : {Case{0, 343}, Case{1, 343}, Case{2, 171}, Case{4, 85}, Case{6, 57}, Case{8, 42},
                 Case{16, 21}, Case{32, 10}, Case{64, 5}, Case{171, 2}, Case{172, 1}, Case{343, 1},
                 Case{65535, 1}}) {
    EXPECT_EQ(frames_per_packet(c.channels), c.frames) << c.channels;
  }
  for (std::uint16_t ch : {1, 2, 6, 343}) {
    std::size_t c = std::max<std::uint16_t>(ch, 1);
    Bytes full = encoded(Audio{1, 0, ch, std::vector<float>(frames_per_packet(ch) * c)});
    EXPECT_LE(full.size(), kMaxAudioDatagramBytes) << ch;
  }
}

// A buffer can be reused without clearing it: the 1394 bytes of audio must be gone, not followed
// by the 14 of Open.
TEST(BridgeProto, EncodeReplacesWhatTheBufferHeld) {
  Bytes buffer = encoded(Audio{1, 0, 2, std::vector<float>(342)});
  encode(Open{5}, buffer);
  EXPECT_EQ(buffer.size(), 14u);
  EXPECT_EQ(decode(buffer), Packet(Open{5}));
}

// The reference is a separate reader/writer written with Python's struct.
class BridgeReference : public ::testing::Test {
 protected:
  // Sends the input through the script by way of two files and returns all it printed. A non-zero
  // exit status marks the test failed, but the output is still read and returned.
  std::string run(const std::string& mode, const std::string& input) {
    auto dir = std::filesystem::path(::testing::TempDir());
    // Named for this process: ctest runs of other trees share the folder.
    const std::string stem = mode + "_" + std::to_string(getpid());
    auto in = dir / ("bridge_in_" + stem);
    auto out = dir / ("bridge_out_" + stem);
    // The temporary stream closes at the end of this statement, so the input is completely on disk
    // before the script starts.
    std::ofstream(in) << input;
    std::string cmd = "/usr/bin/python3 " QV_SOURCE_DIR "/tests/proto/bridge_reference.py " + mode +
                      " < " + in.string() + " > " + out.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::stringstream s;
    s << std::ifstream(out).rdbuf();
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return s.str();
  }
};

// Two lower-case digits per byte, high half first: 0xC3 gives "c3". The result is compared as text
// with the script's, so the letter case matters.
std::string hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto v : b) {
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

std::string id_hex(const InstanceId& id) {
  return hex(Bytes(id.begin(), id.end()));
}

nlohmann::json to_json(const Packet& p) {
  nlohmann::json j;
  j["type"] = p.index() + 1;
  std::visit(
      [&j](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // if constexpr drops the branches that do not apply, which is needed because their fields
        // do not exist in the other packet types.
        if constexpr (std::is_same_v<T, Announce>) {
          j.update({{"instance_id", id_hex(v.instance_id)},
                    {"token", v.token},
                    {"port", v.port},
                    {"channels", v.channels},
                    {"sample_rate", v.sample_rate},
                    {"name", v.name}});
        } else if constexpr (std::is_same_v<T, Rename>) {
          j.update({{"instance_id", id_hex(v.instance_id)}, {"name", v.name}});
        } else if constexpr (std::is_same_v<T, Reassign>) {
          j.update({{"old_id", id_hex(v.old_id)}, {"new_id", id_hex(v.new_id)}});
        } else if constexpr (std::is_same_v<T, Audio>) {
          j.update({{"session", v.session},
                    {"first_frame", v.first_frame},
                    {"channels", v.channels},
                    {"samples", v.samples}});
        } else if constexpr (std::is_same_v<T, Format>) {
          j.update(
              {{"session", v.session}, {"channels", v.channels}, {"sample_rate", v.sample_rate}});
        } else if constexpr (std::is_same_v<T, Beacon>) {
          j.update({{"session", v.session},
                    {"position", v.position},
                    {"fill", v.fill},
                    {"block", v.block}});
        } else if constexpr (std::is_same_v<T, ResendRequest>) {
          j.update(
              {{"session", v.session}, {"from_frame", v.from_frame}, {"to_frame", v.to_frame}});
        } else if constexpr (std::is_same_v<T, GapReport> || std::is_same_v<T, UnderrunReport>) {
          j.update({{"session", v.session}, {"total", v.total}});
        } else {
          // Only Open and Close get here. A new packet type with a session field would compile
          // here too, silently losing its other fields.
          j["session"] = v.session;
        }
      },
      p);
  return j;
}

TEST_F(BridgeReference, ReferenceWriterProducesOurBytes) {
  auto packets = one_of_each();
  // These two names are over the limit, and to_json passes them on uncut, so the script has to
  // shorten them just as encode does: to 63 bytes here and to 64 for the next.
  packets.push_back(Rename{id_of(3), std::string(63, 'z') + "\xC3\xA9"});
  packets.push_back(Announce{id_of(4), 1, 2, 3, 4, std::string(80, 'n')});
  std::string input, expected;
  for (const Packet& p : packets) {
    input += to_json(p).dump() + "\n";
    expected += hex(encoded(p)) + "\n";
  }
  EXPECT_EQ(run("encode", input), expected);
}

TEST_F(BridgeReference, ReferenceReaderAgreesOnValidityOfMangledDatagrams) {
  // The fixed seed gives the same datagrams on every run, so a failure can be repeated.
  std::mt19937 rng(42);
  std::vector<Bytes> datagrams;
  for (const Packet& p : one_of_each()) {
    Bytes good = encoded(p);
    datagrams.push_back(good);
    for (int k = 0; k < 40; ++k) {
      Bytes bad = good;
      // Cuts the datagram to anything from nothing to its full length, adds a byte, or overwrites
      // one. Some results are unchanged or still valid, so both outcomes of decode are compared.
      switch (rng() % 3) {
        case 0:
          bad.resize(rng() % (bad.size() + 1));
          break;
        case 1:
          bad.push_back(static_cast<std::uint8_t>(rng()));
          break;
        default:
          bad[rng() % bad.size()] = static_cast<std::uint8_t>(rng());
          break;
      }
      datagrams.push_back(bad);
    }
  }
  std::string input;
  // An empty datagram still takes up a line, which keeps the answers in step with the datagrams.
  for (const Bytes& d : datagrams) input += (d.empty() ? "" : hex(d)) + "\n";
  std::istringstream lines(run("decode", input));
  std::string line;
  for (const Bytes& d : datagrams) {
    ASSERT_TRUE(std::getline(lines, line));
    auto ours = decode(d);
    auto theirs = nlohmann::json::parse(line);
    // The script answers null for a datagram it refuses.
    ASSERT_EQ(ours.has_value(), !theirs.is_null()) << hex(d);
    if (ours) {
      nlohmann::json mine = to_json(*ours);
      if (mine.contains("samples")) {
        // NaN samples from mangled bytes do not compare; the lengths must.
        EXPECT_EQ(mine["samples"].size(), theirs["samples"].size());
        mine.erase("samples");
        theirs.erase("samples");
      }
      EXPECT_EQ(mine, theirs) << hex(d);
    }
  }
}

}  // namespace
}  // namespace qv::proto

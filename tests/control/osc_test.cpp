/*
 * Checks the OSC text encoder and the packet reader against packets built by hand, byte by byte.
 * Small helpers assemble padded strings, big-endian words and bundles, so expected bytes do not
 * depend on the encoder, except in the bundle and round trip tests, which feed encoder output to
 * the reader. The encoder tests cover how typed pieces get their type tags and which texts are
 * refused. The reader tests cover which number a message yields and how far a damaged packet is
 * still read.
 */
#include "control/osc.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace qv::control {
namespace {

OscBytes bytes(std::initializer_list<int> values) {
  OscBytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

OscBytes cat(std::initializer_list<OscBytes> parts) {
  OscBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Pads to a multiple of four with at least one NUL, as OSC requires. Three characters get one NUL,
// four get four more, and an empty string becomes four NULs.
OscBytes osc_string(std::string_view s) {
  OscBytes out(s.begin(), s.end());
  out.resize(out.size() + 4 - s.size() % 4, 0);
  return out;
}

// Puts the most significant byte first, the order OSC uses for numbers and sizes. 5 becomes 00 00
// 00 05.
OscBytes be32(std::uint32_t v) {
  return bytes({int(v >> 24), int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)});
}

TEST(OscEncode, CommandTable) {
  struct Case {
    std::string text;
    OscBytes expected;
  };
  // A piece becomes an integer if it is a whole number that fits 32 bits, a float if it is another
  // decimal number, and otherwise a string. So +7 and -0 are integers, 1e3 and .5 are floats, and
  // 0x10, 1e and a lone sign stay strings. A command without arguments still carries a tag string
  // holding just the comma.
  std::vector<Case> cases = {
      {"/*S", bytes({0x2F, 0x2A, 0x53, 0, 0x2C, 0, 0, 0})},
      {"/ch/1/mix/fader 0.75",
       cat({osc_string("/ch/1/mix/fader"), bytes({0x2C, 0x66, 0, 0, 0x3F, 0x40, 0, 0})})},
      {"/cue 5 go", bytes({0x2F, 0x63, 0x75, 0x65, 0, 0, 0,    0,    0x2C, 0x69,
                           0x73, 0,    0,    0,    0, 5, 0x67, 0x6F, 0,    0})},
      {"/x -2", bytes({0x2F, 0x78, 0, 0, 0x2C, 0x69, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE})},
      {"/x 2147483648", bytes({0x2F, 0x78, 0, 0, 0x2C, 0x66, 0, 0, 0x4F, 0, 0, 0})},
      {"/a", bytes({0x2F, 0x61, 0, 0, 0x2C, 0, 0, 0})},
      {"/abc", cat({bytes({0x2F, 0x61, 0x62, 0x63, 0, 0, 0, 0}), bytes({0x2C, 0, 0, 0})})},
      {"  /a \t 1  \n", cat({osc_string("/a"), osc_string(",i"), be32(1)})},
      {"/a\xE2\x80\x83"
       "1",
       cat({osc_string("/a"), osc_string(",i"), be32(1)})},  // em space
      {"/a +", cat({osc_string("/a"), osc_string(",s"), osc_string("+")})},
      {"/a -", cat({osc_string("/a"), osc_string(",s"), osc_string("-")})},
      {"/a +7", cat({osc_string("/a"), osc_string(",i"), be32(7)})},
      {"/a -0", cat({osc_string("/a"), osc_string(",i"), be32(0)})},
      {"/a 1e3",
       cat({osc_string("/a"), osc_string(",f"), be32(std::bit_cast<std::uint32_t>(1000.0f))})},
      {"/a .5",
       cat({osc_string("/a"), osc_string(",f"), be32(std::bit_cast<std::uint32_t>(0.5f))})},
      {"/a -Infinity",
       cat({osc_string("/a"), osc_string(",f"),
            be32(std::bit_cast<std::uint32_t>(-std::numeric_limits<float>::infinity()))})},
      {"/a 0x10", cat({osc_string("/a"), osc_string(",s"), osc_string("0x10")})},
      {"/a 1e", cat({osc_string("/a"), osc_string(",s"), osc_string("1e")})},
      {"/a .", cat({osc_string("/a"), osc_string(",s"), osc_string(".")})},
      {"/say hello world",
       cat({osc_string("/say"), osc_string(",ss"), osc_string("hello"), osc_string("world")})},
  };
  for (const auto& c : cases) {
    auto got = encode_command(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

// NaN has many bit patterns, so the value is decoded and tested instead of compared as bytes. The
// twelve bytes are four each for the address, the tag string and the float, which puts the tag
// letter at index 5.
TEST(OscEncode, NanIsAFloat) {
  auto got = encode_command("/a nan");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 12u);
  std::uint32_t bits = (std::uint32_t{(*got)[8]} << 24) | (std::uint32_t{(*got)[9]} << 16) |
                       (std::uint32_t{(*got)[10]} << 8) | (*got)[11];
  EXPECT_EQ((*got)[5], 'f');
  EXPECT_TRUE(std::isnan(std::bit_cast<float>(bits)));
}

TEST(OscEncode, TextsWithoutAnAddressGiveNothing) {
  for (std::string text : {"", "   ", "\t\n", "foo 1", "a/b"}) {
    EXPECT_FALSE(encode_command(text)) << '"' << text << '"';
  }
}

TEST(OscEncode, TextsWithNulOrControlBytesAreRefused) {
  // Texts with a NUL need an explicit length, since building a string from a plain literal would
  // stop at the first NUL and lose the byte under test.
  const std::string texts[] = {std::string("/a\0b", 4),
                               std::string("/a b\0", 5),
                               "/a \x01",
                               "/a x\x1f",
                               "/a \x1b[1m",
                               "/a \x7f",
                               std::string("/a\0", 3)};
  for (const std::string& text : texts) {
    auto got = encode_command(text);
    ASSERT_FALSE(got) << ::testing::PrintToString(text);
    EXPECT_EQ(got.error(), OscTextError::control_character);
  }
  EXPECT_EQ(encode_command("foo").error(), OscTextError::no_address);
  // White space control bytes only separate pieces.
  EXPECT_EQ(encode_command("\t/a\n1\r\v\f"), encode_command("/a 1"));

  // encode_str takes its argument whole instead of splitting it, so a newline is refused here
  // although it merely separates pieces in encode_command. A tab is still accepted.
  EXPECT_EQ(encode_str("/cmd", std::string("Go\0Off", 6)).error(), OscTextError::control_character);
  EXPECT_EQ(encode_str("/cmd", "Go\nOff").error(), OscTextError::control_character);
  EXPECT_EQ(encode_str(std::string("/c\0", 3), "Go").error(), OscTextError::control_character);
  EXPECT_TRUE(encode_str("/cmd", "Go\tOff"));
  EXPECT_EQ(user_text(OscTextError::control_character), "text holds a NUL or control character");
}

TEST(OscEncode, StringMessageForCommandLines) {
  EXPECT_EQ(encode_str("/cmd", "Go+ Exec 1"),
            cat({osc_string("/cmd"), bytes({0x2C, 0x73, 0, 0}), osc_string("Go+ Exec 1")}));
}

std::vector<OscEntry> read(const OscBytes& packet) {
  std::vector<OscEntry> out;
  collect_messages(packet, out);
  return out;
}

TEST(OscRead, FirstNumberOfSupportedTags) {
  auto si = cat({osc_string("/a"), osc_string(",si"), osc_string("x"), be32(42)});
  EXPECT_EQ(read(si), (std::vector<OscEntry>{{"/a", 42.0}}));
  // The double takes eight zero bytes and the float four. Although the float is complete, no value
  // comes out: a double is not read as a number and the walk does not go on past it.
  auto df = cat({osc_string("/a"), osc_string(",df"), be32(0), be32(0), be32(0)});
  EXPECT_EQ(read(df), (std::vector<OscEntry>{{"/a", std::nullopt}}));
  auto ff = cat({osc_string("/a"), osc_string(",ff"), be32(std::bit_cast<std::uint32_t>(0.5f)),
                 be32(std::bit_cast<std::uint32_t>(2.0f))});
  EXPECT_EQ(read(ff), (std::vector<OscEntry>{{"/a", 0.5}}));
  // The tag string is accepted without its leading comma. T, F and N occupy no argument bytes, so
  // the integer is read from the first four.
  auto tf = cat({osc_string("/a"), osc_string("TFNi"), be32(std::uint32_t(-3))});
  EXPECT_EQ(read(tf), (std::vector<OscEntry>{{"/a", -3.0}}));
  // The five blob bytes are padded to eight, so the integer 9 starts twelve bytes into the
  // arguments, after the size word and the padded blob.
  auto blob =
      cat({osc_string("/a"), osc_string(",bi"), be32(5), bytes({1, 2, 3, 4, 5, 0, 0, 0}), be32(9)});
  EXPECT_EQ(read(blob), (std::vector<OscEntry>{{"/a", 9.0}}));
}

TEST(OscRead, MissingOrBrokenTagStringGivesAddressWithoutValue) {
  EXPECT_EQ(read(osc_string("/a")), (std::vector<OscEntry>{{"/a", std::nullopt}}));
  // The four tag bytes fill the packet with no NUL to end them, so the tags are ignored but the
  // address still counts.
  auto unterminated = cat({osc_string("/a"), bytes({',', 'i', 'i', 'i'})});
  EXPECT_EQ(read(unterminated), (std::vector<OscEntry>{{"/a", std::nullopt}}));
}

TEST(OscRead, MalformedAddressesGiveNothing) {
  EXPECT_TRUE(read({}).empty());
  EXPECT_TRUE(read(bytes({'/', 'a'})).empty());            // no NUL
  EXPECT_TRUE(read(osc_string("a")).empty());              // no slash
  EXPECT_TRUE(read(bytes({0, 0, 0, 0})).empty());          // empty
  EXPECT_TRUE(read(bytes({'/', 0xC3, 0x28, 0})).empty());  // not UTF-8
}

TEST(OscRead, BlobPointingPastTheEndStopsTheWalk) {
  // The arguments start at offset 12 and the blob's data at 16. Adding the length 0xFFFFFFF0 to 16
  // in 32 bits would wrap to 0, so a plain sum could pass a bounds check and restart the walk
  // inside the packet.
  auto packet = cat({osc_string("/a"), osc_string(",bsi"), be32(0xFFFFFFF0u), bytes({1, 2})});
  EXPECT_EQ(read(packet), (std::vector<OscEntry>{{"/a", std::nullopt}}));
}

// Writes the 16-byte header, which is the padded "#bundle" and a time tag of 1, OSC's value for
// "immediately". Each element follows its own size word. An element may itself be the result of
// this function, which is how nesting is built.
OscBytes bundle(std::initializer_list<OscBytes> elements) {
  OscBytes out = cat({osc_string("#bundle"), bytes({0, 0, 0, 0, 0, 0, 0, 1})});
  for (const auto& e : elements) {
    auto size = be32(static_cast<std::uint32_t>(e.size()));
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

TEST(OscRead, BundlesInOrderAndNested) {
  auto one = *encode_command("/one 1");
  auto two = *encode_command("/two 2.5");
  auto three = *encode_command("/three");
  EXPECT_EQ(read(bundle({one, two})), (std::vector<OscEntry>{{"/one", 1.0}, {"/two", 2.5}}));
  EXPECT_EQ(read(bundle({one, bundle({two, three})})),
            (std::vector<OscEntry>{{"/one", 1.0}, {"/two", 2.5}, {"/three", std::nullopt}}));
  // The second element still declares 16 bytes but only 15 are left, so it is dropped while the
  // message before it is kept.
  auto truncated = bundle({one, two});
  truncated.pop_back();
  EXPECT_EQ(read(truncated), (std::vector<OscEntry>{{"/one", 1.0}}));
  EXPECT_TRUE(read(osc_string("#bundle")).empty());  // shorter than a bundle header
}

TEST(OscRead, ReadsWhatItWrites) {
  // 0.75 has an exact binary form, so it survives the trip through a 32-bit float and can be
  // compared for equality as a double.
  EXPECT_EQ(read(*encode_command("/ch/1/mix/fader 0.75 x")),
            (std::vector<OscEntry>{{"/ch/1/mix/fader", 0.75}}));
  EXPECT_EQ(read(*encode_str("/cmd", "Go")), (std::vector<OscEntry>{{"/cmd", std::nullopt}}));
}

}  // namespace
}  // namespace qv::control

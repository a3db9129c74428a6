/*
 * Checks the small text and time conversions of the control code: MIDI hex input, quoted log
 * texts, device descriptions, port numbers and timer waits. Each test compares results with fixed
 * expected values, with weight on the inputs that must be refused or limited.
 */
#include <gtest/gtest.h>

#include "control/log_format.h"
#include "control/midi_hex.h"
#include "control/net.h"
#include "control/wait_time.h"

namespace qv::control {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MidiHex, ReadsEveryWrittenForm) {
  struct Case {
    std::string_view text;
    std::optional<Bytes> bytes;
  };
  // Spaces, tabs, newlines and commas separate pieces, and empty pieces are skipped. The value
  // decides, not the digit count: 007F is accepted as 0x7F, while 100 is 256 and does not fit a
  // byte. One bad piece rejects the whole text, but a text without pieces gives an empty list.
  const Case cases[] = {
      {"90 3C 7F", Bytes{0x90, 0x3C, 0x7F}},
      {"0x90,0x3C,0x7F", Bytes{0x90, 0x3C, 0x7F}},
      {"0x90 0x3c 0x7f", Bytes{0x90, 0x3C, 0x7F}},
      {"\t90,,  3c\n", Bytes{0x90, 0x3C}},
      {"0x0xF0 0X7f +5 007F", Bytes{0xF0, 0x7F, 0x05, 0x7F}},
      {"", Bytes{}},
      {" , , ", Bytes{}},
      {"903C", std::nullopt},  // two bytes in one piece
      {"100", std::nullopt},
      {"0x", std::nullopt},
      {"-1", std::nullopt},
      {"90 zz", std::nullopt},
      {"0X0x90", std::nullopt},  // "0x" prefixes go first, then "0X"
  };
  for (const auto& c : cases) EXPECT_EQ(parse_midi_hex(c.text), c.bytes) << c.text;
}

TEST(LogFormat, TextsAreQuotedWithControlCharactersEscaped) {
  EXPECT_EQ(debug_quoted("Go Cue 1"), "\"Go Cue 1\"");
  EXPECT_EQ(debug_quoted("a \"b\"\\\r\n\x01"), R"("a \"b\"\\\r\n\u{1}")");
  // Inserted values are not scanned again, so a value that itself contains {} appears as it is.
  EXPECT_EQ(fill("x {} y {}", {"1", "{}"}), "x 1 y {}");
}

TEST(LogFormat, DevicesNeverShowTheGrandMA2Password) {
  model::DeviceType ma2 = model::GrandMA2Config{"10.0.0.5", "op", "hunter2"};
  EXPECT_EQ(describe(ma2), R"(GrandMA2 { ip: "10.0.0.5", user: "op", pass: <redacted> })");
  EXPECT_EQ(describe(model::DeviceType{model::AllenHeathSQConfig{"sq", true}}),
            R"(AllenHeathSQ { ip: "sq", midi_transport: true })");
  EXPECT_EQ(describe(model::DeviceType{model::OscConfig{"h", "7000"}}),
            R"(OSC { ip: "h", port: "7000" })");
}

TEST(Ports, OnlyDecimalPortsInRange) {
  EXPECT_EQ(net::parse_port("8000"), 8000);
  EXPECT_EQ(net::parse_port("0"), 0);
  EXPECT_EQ(net::parse_port("65535"), 65535);
  for (std::string_view bad : {"", "abc", "65536", "-1", "+80", "80 ", " 80", "8o"}) {
    auto port = net::parse_port(bad);
    ASSERT_FALSE(port) << bad;
    EXPECT_EQ(port.error().message(), "invalid port value");
  }
}

TEST(WaitTime, ShowDurationsBecomeTimerWaitsWithoutOverflow) {
  using namespace std::chrono_literals;
  EXPECT_EQ(to_wait(model::Duration(1, 500'000'000)), 1500ms);
  EXPECT_EQ(to_wait(model::Duration::zero()), 0ns);
  // The result is about 31.7 years. A signed 64-bit count of nanoseconds reaches about 292 years,
  // which leaves room to add the current time.
  auto longest = to_wait(model::Duration::max());
  EXPECT_EQ(longest, std::chrono::seconds(1'000'000'000) + 999'999'999ns);
  // A deadline that far ahead still lies after now.
  EXPECT_GT(runtime::Clock::now() + longest, runtime::Clock::now());
}

}  // namespace
}  // namespace qv::control

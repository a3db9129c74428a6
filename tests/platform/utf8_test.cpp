#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qv::platform {
namespace {

// Every one- and two-byte string, and three- and four-byte strings whose
// bytes sit at the edges of the ranges that matter, as "<hex> <0|1>" lines
// with Python's strict decoder as the judge.
constexpr const char* kPythonCases = R"PY(
import itertools
edges = [0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xF5, 0xFF]
def cases():
    for n in (1, 2):
        yield from itertools.product(range(256), repeat=n)
    for lead in range(0xC0, 0x100):
        yield from ((lead,) + t for t in itertools.product(edges, repeat=2))
    for lead in range(0xF0, 0xF8):
        yield from ((lead,) + t for t in itertools.product(edges, repeat=3))
for c in cases():
    b = bytes(c)
    try:
        b.decode("utf-8")
        ok = 1
    except UnicodeDecodeError:
        ok = 0
    print(b.hex(), ok)
)PY";

TEST(Utf8, ValidityAgreesWithPythonsStrictDecoder) {
  const std::string command = "/usr/bin/python3 -c '" + std::string(kPythonCases) + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[32] = {};
  std::size_t checked = 0;
  std::size_t wrong = 0;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const std::string text(line);
    const std::size_t space = text.find(' ');
    ASSERT_NE(space, std::string::npos) << text;
    std::string bytes;
    for (std::size_t i = 0; i + 1 < space; i += 2)
      bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    const bool valid = text[space + 1] == '1';
    if (is_valid_utf8(bytes) != valid && ++wrong <= 10)
      ADD_FAILURE() << "bytes " << text.substr(0, space) << ": Python says "
                    << (valid ? "valid" : "invalid");
    ++checked;
  }
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_GT(checked, 65536u);
  EXPECT_EQ(wrong, 0u);
}

TEST(Utf8, CharacterAtGivesCodePointOrTheLengthOneReplacementStandsFor) {
  struct Case {
    std::string text;
    bool valid;
    char32_t code_point;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"A", true, U'A', 1},
      {"\xC3\xA9", true, U'\u00E9', 2},
      {"\xE2\x82\xAC", true, U'\u20AC', 3},
      {"\xF4\x8F\xBF\xBF", true, U'\U0010FFFF', 4},
      {"\xE2\x82"
       "A",
       false, 0, 2},                      // cut short: the two bytes stand together
      {"\xF0\x9F\x8E", false, 0, 3},      // cut short at the end of the text
      {"\xC0\x80", false, 0, 1},          // overlong
      {"\xED\xA0\x80", false, 0, 1},      // surrogate
      {"\xF4\x90\x80\x80", false, 0, 1},  // above U+10FFFF
      {"\x80", false, 0, 1},              // stray continuation byte
  };
  for (const Case& c : cases) {
    const Utf8Char ch = utf8_char_at(c.text, 0);
    EXPECT_EQ(ch.valid, c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(ch.code_point, c.code_point) << c.text;
    }
    EXPECT_EQ(ch.bytes, c.bytes) << c.text;
  }
  static_assert(is_valid_utf8("caf\xC3\xA9") && !is_valid_utf8("caf\xC3"));
}

}  // namespace
}  // namespace qv::platform

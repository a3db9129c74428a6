/*
 * Runs one table of byte strings through both is_valid_utf8 and to_utf8_lossy, so the two must
 * agree on what is invalid.
 */
#include "project/utf8.h"

#include <gtest/gtest.h>

namespace qv::project {
namespace {

// Expected replacements are what Python's bytes.decode("utf-8", "replace")
// gives: one U+FFFD per maximal invalid subpart.
TEST(Utf8, InvalidSequencesAreFoundAndReplacedLikePythonDoes) {
  const std::string kR = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  // E2 82 is a good start cut short and gives one replacement; C0 can start nothing, so C0 80
  // gives two. One literal is split before "A" because A would be read as another hex digit of the
  // escape.
  const Case cases[] = {
      {"plain ascii", true, "plain ascii"},
      {"\xC3\xA9\xF0\x9F\x8E\xB5", true, "\xC3\xA9\xF0\x9F\x8E\xB5"},
      {"\xE2\x82", false, kR},
      {"\xE2\x82"
       "A",
       false, kR + "A"},
      {"\xC0\x80", false, kR + kR},
      {"\xED\xA0\x80", false, kR + kR + kR},
      {"\xF4\x90\x80\x80", false, kR + kR + kR + kR},
      {"\xF0\x9F\x8E", false, kR},
      {"ok\xFF", false, "ok" + kR},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

}  // namespace
}  // namespace qv::project

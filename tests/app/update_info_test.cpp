/*
 * Pins down how the service's JSON answer is read, when a release counts as newer and where the
 * service address comes from. The parsing tests build bodies from a fixed set of text fields plus
 * the numbers under test, and compare either the whole result or part of the error. The address
 * tests change QUORVELLE_SERVER_URL in small scopes, each of which restores it before the next
 * begins.
 */
#include "app/update/update_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/build_info.h"
#include "app/update/server_url.h"

namespace qv::app::update {
namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvValue {
 public:
  // A null value removes the variable for the scope, which is not the same as setting it to an
  // empty string.
  EnvValue(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvValue() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

constexpr const char* kRest =
    R"("version_display": "2026.09.01-1200", "filename": "quorvelle-linux.tar.gz",)"
    R"("sha256": "ab", "signature": "c2ln")";

// The numbers go in as raw JSON text, so a case can hold what a JSON library would not write, such
// as a repeated key. The text must be non-empty and have no trailing comma: "a": 1 becomes {"a":
// 1, followed by the fixed fields.
std::string answer(const std::string& numbers) {
  return "{" + numbers + ", " + kRest + "}";
}

TEST(UpdateInfo, ReadsOnlyAStrictAnswer) {
  struct Case {
    std::string body;
    bool valid;
    std::string error_part;  // for invalid answers
  };
  // Integers are taken up to 2^64 - 1 = 18446744073709551615, and one more is refused. 1.0 and 2e3
  // are refused although their values are whole. Notes may be absent but not null. Unknown fields
  // are ignored, yet a repeated key inside one still fails the answer.
  const Case cases[] = {
      {answer(R"("version_epoch": 1787761719, "size": 10)"), true, ""},
      {answer(R"("version_epoch": 18446744073709551615, "size": 18446744073709551615)"), true, ""},
      {answer(R"("version_epoch": 1, "size": 2, "extra": {"x": [1, 2]}, "notes": "hi")"), true, ""},
      {answer(R"("version_epoch": -1, "size": 2)"), false, "version_epoch"},
      {answer(R"("version_epoch": 1.5, "size": 2)"), false, "version_epoch"},
      {answer(R"("version_epoch": 1.0, "size": 2)"), false, "version_epoch"},
      {answer(R"("version_epoch": "1787761719", "size": 2)"), false, "version_epoch"},
      {answer(R"("version_epoch": 18446744073709551616, "size": 2)"), false, "version_epoch"},
      {answer(R"("version_epoch": 1, "size": -2)"), false, "size"},
      {answer(R"("version_epoch": 1, "size": 2e3)"), false, "size"},
      {answer(R"("version_epoch": 1)"), false, "missing field `size`"},
      {answer(R"("version_epoch": 1, "size": 2, "notes": null)"), false, "notes"},
      {answer(R"("version_epoch": 1, "size": 2, "size": 3)"), false, "duplicate field `size`"},
      {answer(R"("version_epoch": 1, "size": 2, "extra": {"a": 1, "a": 2})"), false, "duplicate"},
      {R"({"version_epoch": 1, "size": 2})", false, "missing field `version_display`"},
      {"[]", false, "expected a JSON object"},
      {"{\"version_epoch\": 1,", false, "parse error"},
      {"", false, "parse error"},
      {answer(R"("version_epoch": 1, "size": 2, "notes": ")"
              "\xff"
              R"(")"),
       false, "UTF-8"},
  };
  for (const auto& c : cases) {
    auto info = parse_update_info(c.body);
    EXPECT_EQ(info.has_value(), c.valid) << c.body;
    // A body that was wrongly accepted has already failed the line above and holds no error to
    // read.
    if (!c.valid && !info) {
      EXPECT_TRUE(info.error().starts_with("error decoding response body: ")) << info.error();
      EXPECT_NE(info.error().find(c.error_part), std::string::npos) << info.error();
    }
  }
}

TEST(UpdateInfo, KeepsEveryFieldAndLeavesAbsentNotesEmpty) {
  auto info = parse_update_info(answer(R"("version_epoch": 1787761719, "size": 10)"));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(*info, (UpdateInfo{.version_epoch = 1787761719,
                               .version_display = "2026.09.01-1200",
                               .filename = "quorvelle-linux.tar.gz",
                               .size = 10,
                               .sha256 = "ab",
                               .signature = "c2ln",
                               .notes = ""}));
}

TEST(UpdateInfo, OnlyALaterReleaseIsNewer) {
  // Must be positive, or the cast to unsigned would give a huge number and release - 1 could wrap
  // around.
  ASSERT_GT(kReleaseTime, 0);
  const auto release = static_cast<std::uint64_t>(kReleaseTime);
  auto at = [](std::uint64_t epoch) {
    UpdateInfo info;
    info.version_epoch = epoch;
    return info;
  };
  EXPECT_FALSE(is_newer(at(release - 1), release));
  EXPECT_FALSE(is_newer(at(release), release));
  EXPECT_TRUE(is_newer(at(release + 1), release));
  // Guards against a signed comparison, in which this value would become -1 and look older.
  EXPECT_TRUE(is_newer(at(UINT64_MAX), release));
}

TEST(ServerUrl, TakesTheEnvironmentAsItStandsUnlessItIsNotUtf8) {
  {
    EnvValue unset("QUORVELLE_SERVER_URL", nullptr);
    // Empty in a build without a release service (the default).
    EXPECT_EQ(server_url(), kBuiltInServerUrl);
    // Only a build with an address of its own has a form to check: https, and no trailing slash,
    // because paths begin with one.
    if (!kBuiltInServerUrl.empty()) {
      EXPECT_TRUE(server_url().starts_with("https://"));
      EXPECT_FALSE(server_url().ends_with("/"));
    }
  }
  {
    EnvValue slash("QUORVELLE_SERVER_URL", "http://127.0.0.1:9/");
    EXPECT_EQ(server_url(), "http://127.0.0.1:9/");
  }
  {
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is a plain "(" and cannot continue it. The
    // value is dropped as a whole in favour of the built-in address.
    EnvValue bad("QUORVELLE_SERVER_URL", "http://127.0.0.1:9/\xc3\x28");
    EXPECT_EQ(server_url(), kBuiltInServerUrl);
  }
}

}  // namespace
}  // namespace qv::app::update

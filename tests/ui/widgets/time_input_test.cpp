// The time and clock fields: their text functions against the tables and a
// Python decimal oracle, and what they report while typing.
#include "ui/widgets/time_input.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ui/widgets/clock_input.h"
#include "ui/widgets/widget_page.h"

namespace qv::ui::widgets {
namespace {

using core::EventType;
using core::TextEvent;
using model::Duration;
using time_input::parse_duration_flexible;
using time_input::sanitize;

Duration ms(std::uint64_t millis) {
  return Duration::from_millis(millis);
}

TEST(TimeText, FormatDuration) {
  // A larger unit appears once it is reached, and the fields below it are then padded to two
  // digits: 59,999 ms is "59.999" but 60,000 ms is "1:00". Hours run on past a day, so 90,061 s is
  // "25:01:01". The fraction is cut, not rounded, to milliseconds and loses its trailing zeros.
  // Only an exact zero is empty; 1 ns already shows "0".
  const std::pair<Duration, const char*> cases[] = {
      {Duration(), ""},
      {ms(500), "0.5"},
      {ms(5000), "5"},
      {ms(1250), "1.25"},
      {ms(50), "0.05"},
      {ms(59999), "59.999"},
      {ms(60000), "1:00"},
      {ms(90250), "1:30.25"},
      {ms(3600000), "1:00:00"},
      {ms(3723400), "1:02:03.4"},
      {Duration::from_seconds(90061), "25:01:01"},
      {Duration::from_seconds(25 * 3600), "25:00:00"},
      {Duration(0, 500'000), "0"},
      {Duration(0, 1), "0"},
      {Duration(1, 900'000), "1"},
      {Duration::max(), "5124095576030431:00:15.999"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(time_input::format_duration(value), text) << text;
}

TEST(TimeText, Sanitize) {
  // Digits are kept, with at most two colons and one dot. A surplus separator vanishes while its
  // digits join the field before it, so "1:2:3:4" becomes "1:2:34".
  const std::pair<const char*, const char*> cases[] = {
      {"1h 30m", "130"}, {"1:2:3:4", "1:2:34"}, {"1.2.3", "1.23"},
      {"1,5", "15"},     {"-5", "5"},           {"+5", "5"},
      {"", ""},          {"a:b:c.d", "::."},    {"١٢", ""},  // non-ASCII digits are dropped
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(sanitize(text), expected) << text;
}

TEST(TimeText, ParseDurationFlexible) {
  // Fields may exceed 59 and carry over: "1:75" is 60 + 75 = 135 s. Each whole field may have one
  // plus sign. A fraction needs digits before the dot but none after it. Halves of a nanosecond go
  // to the even neighbour, so 1.5 ns and 2.5 ns both give 2, and 0.9999999995 carries into a full
  // second. Bad text and overflow both give zero, so the result alone can't tell them from a typed
  // 0.
  const std::pair<const char*, Duration> cases[] = {
      {"90", Duration::from_seconds(90)},
      {"1:30", Duration::from_seconds(90)},
      {"1:02:03", Duration::from_seconds(3723)},
      {"1:02:03.5", Duration(3723, 500'000'000)},
      {"0.25", ms(250)},
      {"1.", Duration::from_seconds(1)},
      {"1:75", Duration::from_seconds(135)},
      {"1:2:34", Duration::from_seconds(3754)},
      {"  +5 ", Duration::from_seconds(5)},
      {"+1:+2", Duration::from_seconds(62)},
      {"0.0000000015", Duration(0, 2)},
      {"0.0000000025", Duration(0, 2)},
      {"0.00000000250001", Duration(0, 3)},
      {"0.9999999995", Duration::from_seconds(1)},
      {"18446744073709551615", Duration(~std::uint64_t{0}, 0)},
      {"", Duration()},
      {".5", Duration()},
      {"1:", Duration()},
      {"1.5:3", Duration()},
      {"abc", Duration()},
      {"1:2:3:4", Duration()},
      {"-5", Duration()},
      {"++5", Duration()},
      {"1 2", Duration()},
      {"1.+5", Duration()},
      {"1.5e3", Duration()},
      {"1234567890123456789012345", Duration()},
      {"18446744073709551616", Duration()},
      {"5124095576030432:0:0", Duration()},
      {"18446744073709551615.9999999995", Duration()},
  };
  for (const auto& [text, expected] : cases) {
    const Duration got = parse_duration_flexible(text);
    EXPECT_EQ(got, expected) << text << " gave " << got.seconds() << " s " << got.subsec_nanos();
  }
  // Unsanitized, four fields parse to zero; sanitized, the same text is 1:2:34, or 3600 + 120 + 34
  // s.
  EXPECT_EQ(parse_duration_flexible(sanitize("1:2:3:4")), Duration::from_seconds(3754));
}

// Exact decimal total rounded half-even to the nanosecond, as Python's
// decimal module computes it.
TEST(TimeText, RoundingAndLimitAgreeWithPythonDecimal) {
  // These sit on ties or at the 64-bit limit of the seconds. 123456789.5 ns goes up to the even
  // ...790, while 123456788.5 ns goes down to ...788. 5124095576030431 hours and 15 s is the
  // largest whole count, so one more second, or a fraction that rounds up to it, overflows.
  const std::vector<std::string> texts = {
      "0.1234567894999",
      "0.1234567895",
      "0.1234567885",
      "0.12345678850000000001",
      "59:59.9999999999",
      "1:1:1.0000000005",
      "1:1:1.0000000015",
      "5124095576030431:0:15.9999999994",
      "5124095576030431:0:15.9999999995",
      "5124095576030431:0:16",
      "0:307445734561825860:15",
      "0:307445734561825860:16",
      "3:18446744073709551615",
      "18446744073709551614.9999999996",
      "18446744073709551614.9999999995",
      "7.000000000500000000000000000000000000000000000000000000000000001",
  };
  // Reversing the fields pairs the last with 1, then 60 and 3600, so one, two or three fields work
  // alike. The precision is raised because the default 28 digits can't hold 20 whole digits plus a
  // long fraction. The limit is tested after rounding, and overflow prints two zeros to match the
  // parser's zero result.
  std::string script =
      "import decimal, sys\n"
      "decimal.getcontext().prec = 200\n"
      "D = decimal.Decimal\n"
      "for t in sys.argv[1:]:\n"
      "    whole, _, frac = t.partition(\".\")\n"
      "    parts = [int(p) for p in whole.split(\":\")]\n"
      "    total = sum(p * m for p, m in zip(reversed(parts), (1, 60, 3600))) + D(\"0.\" + frac)\n"
      "    r = total.quantize(D(\"1e-9\"), rounding=decimal.ROUND_HALF_EVEN)\n"
      "    if r >= 2 ** 64:\n"
      "        print(0, 0)\n"
      "    else:\n"
      "        print(int(r), int((r - int(r)) * 10 ** 9))\n";
  // The shell gets the script in single quotes, so the Python text may use double quotes but no
  // single quote.
  std::string command = "python3 -c '" + script + "'";
  for (const auto& t : texts) command += " '" + t + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  // The exit status is the shell's, so a missing python3 or a Python exception fails the test here
  // instead of leaving short output to compare.
  ASSERT_EQ(::pclose(pipe), 0) << out;
  std::istringstream lines(out);
  for (const auto& t : texts) {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;
    // Results pair with the texts by position: the script prints one line per argument, in order.
    ASSERT_TRUE(lines >> secs >> nanos) << out;
    EXPECT_EQ(parse_duration_flexible(t), Duration(secs, nanos)) << t;
  }
}

TEST(ClockText, ProcessInput) {
  // Each side of the colon keeps two digits at most. Without a typed colon, one is put in when a
  // third digit arrives: "12" stays bare, "123" becomes "12:3". A second colon and what follows it
  // are dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"7", "7"},         {"12", "12"},   {"123", "12:3"},       {"1234", "12:34"},
      {"12345", "12:34"}, {"1a2b", "12"}, {"9:5", "9:5"},        {"123:456", "12:45"},
      {"ab:cd", ":"},     {"", ""},       {"12:34:56", "12:34"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(clock_input::process_input(text), expected) << text;
  }
}

TEST(ClockText, ParseClock) {
  const auto hm = [](std::uint64_t h, std::uint64_t m) {
    return std::optional(Duration::from_seconds(h * 3600 + m * 60));
  };
  // Unlike the duration parser, bad text gives nullopt, distinct from midnight. Empty fields count
  // as 0, too large ones are capped at 23 and 59, and three bare digits split after the second, so
  // "123" is 12:03. A number too big to read is an error, not capped.
  const std::pair<const char*, std::optional<Duration>> cases[] = {
      {"7", hm(7, 0)},         {"12:3", hm(12, 3)},
      {"12:34", hm(12, 34)},   {"99:99", hm(23, 59)},
      {"123", hm(12, 3)},      {":", hm(0, 0)},
      {"", hm(0, 0)},          {"  ", hm(0, 0)},
      {" 9:5 ", hm(9, 5)},     {"+1:+2", hm(1, 2)},
      {"12345", std::nullopt}, {"1:2:3", std::nullopt},
      {"ab", std::nullopt},    {"1a", std::nullopt},
      {"-1:00", std::nullopt}, {"99999999999999999999:0", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(clock_input::parse_clock(text), expected) << text;
  }
}

class TimeFields : public testing::WidgetPage {
 protected:
  std::string shown() const {
    auto v = page->property(one("input"), "value");
    return v ? std::get<std::string>(*v) : "<none>";
  }
  std::vector<Duration> reported;
};

TEST_F(TimeFields, TimeInputShowsTheDurationAndReportsEveryEdit) {
  auto root =
      mount(time_input::time_input({.value = Duration::from_seconds(25 * 3600),
                                    .onchange = [this](Duration d) { reported.push_back(d); }}));
  EXPECT_EQ(attr("input", "class"), "fill text-center");
  EXPECT_EQ(attr("input", "placeholder"), "HH:MM:SS.FF");
  EXPECT_EQ(shown(), "25:00:00");
  // Half-typed text is reported too: "1:" gives zero and "1:3" gives 63 s. The text is sanitized
  // before parsing, which is why "1:2:3:4" reports 3754 s.
  for (const char* typed : {"1", "1:", "1:3", "1:30", "1:2:3:4", "letters"}) {
    page->fire(one("input"), EventType::input, TextEvent{typed});
  }
  EXPECT_EQ(reported, (std::vector<Duration>{Duration::from_seconds(1), Duration(),
                                             Duration::from_seconds(63), Duration::from_seconds(90),
                                             Duration::from_seconds(3754), Duration()}));
}

TEST_F(TimeFields, ZeroShowsEmptyAndUnderAMillisecondShowsZero) {
  auto root = mount(time_input::time_input({}));
  EXPECT_EQ(shown(), "");
  auto other = renderer.mount(page, time_input::time_input({.value = Duration(0, 999'999)}));
  EXPECT_EQ(page->property(page->query("input").back(), "value"),
            core::PropValue(std::string("0")));
}

TEST_F(TimeFields, ClockInputFormatsWhileTypingAndReportsOnFocusOut) {
  // 25:30 is beyond a day; the clock caps the hour and keeps the minutes, showing 23:30 and not
  // 01:30.
  reactive::Signal<Duration> value{Duration::from_seconds(25 * 3600 + 30 * 60)};
  struct Props {
    reactive::Signal<Duration>* value;
    std::vector<Duration>* reported;
    bool operator==(const Props&) const = default;
  };
  // The props hold pointers, so they compare equal whatever the time is. A new time reaches the
  // field through the signal read in the render. The handler copies the props, as the reference
  // ends with the render call.
  const core::FunctionComponent<Props> owner{
      "owner", [](const Props& p) {
        return clock_input::clock_input({.value = p.value->get(), .onchange = [p](Duration d) {
                                           p.reported->push_back(d);
                                           p.value->set(d);
                                         }});
      }};
  auto root = mount(owner(Props{&value, &reported}));
  EXPECT_EQ(attr("input", "class"), "text-center");
  EXPECT_EQ(attr("input", "style"), "width: 5ch");
  EXPECT_EQ(attr("input", "placeholder"), "HH:MM");
  EXPECT_EQ(shown(), "23:30");

  const auto hm = [](std::uint64_t h, std::uint64_t m) {
    return Duration::from_seconds(h * 3600 + m * 60);
  };
  const core::NodeId input = one("input");
  page->fire(input, EventType::focus);
  settle();
  // Each report sets the owner's value at once, yet the field must keep the typed text: after "1"
  // the value is 01:00 while the field still shows "1".
  const std::pair<const char*, const char*> typing[] = {
      {"1", "1"}, {"12", "12"}, {"123", "12:3"}, {"1234", "12:34"}, {"12:345", "12:34"}};
  for (const auto& [typed, expected] : typing) {
    page->fire(input, EventType::input, TextEvent{typed});
    settle();
    EXPECT_EQ(shown(), expected) << typed;
  }
  // "12:345" is cut to the text already there, but the edit is still reported, hence 12:34 twice.
  EXPECT_EQ(reported,
            (std::vector<Duration>{hm(1, 0), hm(12, 0), hm(12, 3), hm(12, 34), hm(12, 34)}));

  // Clearing reports 00:00 at once and again on focus out.
  reported.clear();
  page->fire(input, EventType::input, TextEvent{""});
  page->fire(input, EventType::focusout);
  settle();
  EXPECT_EQ(reported, (std::vector<Duration>{hm(0, 0), hm(0, 0)}));
  EXPECT_EQ(shown(), "00:00");

  // Leaving without typing reports the value again, seconds dropped.
  reported.clear();
  value.set(Duration::from_seconds(12 * 3600 + 34 * 60 + 56));
  settle();
  EXPECT_EQ(shown(), "12:34");
  page->fire(input, EventType::focus);
  page->fire(input, EventType::focusout);
  settle();
  EXPECT_EQ(reported, (std::vector<Duration>{hm(12, 34)}));
}

TEST_F(TimeFields, APendingTextHidesTheCallersNewValue) {
  reactive::Signal<Duration> value{Duration::from_seconds(3600)};
  struct Props {
    reactive::Signal<Duration>* value;
    bool operator==(const Props&) const = default;
  };
  // No onchange is given, so the typed 9 never reaches the signal, and the 02:00 shown after focus
  // out can come only from the owner.
  const core::FunctionComponent<Props> owner{
      "owner", [](const Props& p) { return clock_input::clock_input({.value = p.value->get()}); }};
  auto root = mount(owner(Props{&value}));
  page->fire(one("input"), EventType::focus);
  page->fire(one("input"), EventType::input, TextEvent{"9"});
  value.set(Duration::from_seconds(2 * 3600));
  settle();
  EXPECT_EQ(shown(), "9");
  page->fire(one("input"), EventType::focusout);
  settle();
  EXPECT_EQ(shown(), "02:00");
}

}  // namespace
}  // namespace qv::ui::widgets

// The timecode entry field: its text against the frame tables, what it
// reports while typing, and when the owner's value reaches the field.
#include "ui/widgets/timecode_input.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "timecode/frame_count.h"
#include "ui/widgets/widget_page.h"

namespace qv::ui::widgets {
namespace {

using model::Duration;
using model::FrameRate;
using timecode_input::format_value;
using timecode_input::parse;

TEST(TimecodeText, ParseCountsFramesAtTheRate) {
  struct Case {
    const char* text;
    FrameRate rate;
    std::int64_t frames;
  };
  // Fields too large are capped at the rate's highest label: 25:61:61:40 at 30 fps becomes
  // 23:59:59:29. Negative fields are not zeroed one by one; they count against the total, and only
  // a negative total becomes 0, so 01:-30 is 30 minutes. In drop-frame, labels 00 and 01 are
  // skipped at most minute starts, so 00:01:00;02 is frame 1800 and ten minutes hold 18,000 - 18 =
  // 17,982 frames.
  const Case cases[] = {
      {"01:02:03:04", FrameRate::Fps25, 93'079},
      {"00:10:00;00", FrameRate::Fps2997Df, 17'982},
      {"00:01:00;02", FrameRate::Fps2997Df, 1'800},
      {"00:01:00:02", FrameRate::Fps2997Df, 1'800},  // either separator
      {"25:61:61:40", FrameRate::Fps30, timecode::join(FrameRate::Fps30, 23, 59, 59, 29)},
      {"00:00:00:99", FrameRate::Fps24, 23},
      {"00:00:01:xx", FrameRate::Fps25, 25},  // not a number: 0
      {"::1:", FrameRate::Fps25, 25},
      {"00:00:-5:00", FrameRate::Fps25, 0},  // negative: 0
      {"01:-30:00:00", FrameRate::Fps25, 30 * 60 * 25},
      {"-9223372036854775808:0:0:0", FrameRate::Fps25, 0},
      {"0:0:0:-9223372036854775808", FrameRate::Fps2997Df, 0},
      {"99999999999999999999:0:0:1", FrameRate::Fps25, 1},  // out of range: 0 h
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.text, c.rate), timecode::to_duration(c.rate, c.frames)) << c.text;
  }
  // Four frames of 40 ms each make the 160 ms past 3723 s.
  EXPECT_EQ(parse("01:02:03:04", FrameRate::Fps25), Duration(3723, 160'000'000));
  // Other than exactly four fields between colons gives zero.
  for (const char* other : {"12:00", "", "1:2:3", "1:2:3:4:5", "01.02.03.04"}) {
    EXPECT_EQ(parse(other, FrameRate::Fps25), Duration{}) << other;
  }
}

TEST(TimecodeText, FormatRoundsToTheNearestFrame) {
  EXPECT_EQ(format_value(*Duration::from_seconds_f64(1.5), FrameRate::Fps24), "00:00:01:12");
  EXPECT_EQ(format_value(Duration{}, FrameRate::Fps25), "00:00:00:00");
  EXPECT_EQ(format_value(timecode::to_duration(FrameRate::Fps2997Df, 1800), FrameRate::Fps2997Df),
            "00:01:00;02");
  // A frame lasts 40 ms at 25 fps, so the turning point is 20 ms: 19 ms falls back to frame 0 and
  // 21 ms goes on to frame 1.
  EXPECT_EQ(format_value(Duration(0, 19'000'000), FrameRate::Fps25), "00:00:00:00");
  EXPECT_EQ(format_value(Duration(0, 21'000'000), FrameRate::Fps25), "00:00:00:01");
  // Every frame label of a drop-frame hour reads back as itself.
  for (std::int64_t f = 0; f < 108'000; f += 997) {
    // A drop-frame frame lasts about 33,366,667 ns, not a whole number, so the Duration between
    // the two calls is itself inexact; rounding to the nearest frame absorbs that.
    const auto text = timecode::format(FrameRate::Fps2997Df, f);
    EXPECT_EQ(format_value(parse(text, FrameRate::Fps2997Df), FrameRate::Fps2997Df), text);
  }
}

class TimecodeField : public testing::WidgetPage {
 protected:
  // The first call mounts the field and later ones render into the same root, so the field lives
  // on between calls and a test can see what a changed prop alone causes.
  void show(Duration value, FrameRate rate) {
    auto node = timecode_input::timecode_input(timecode_input::TimecodeInputProps{
        .value = value,
        .rate = rate,
        .onchange = [this](Duration d) { reported.push_back(d); },
    });
    if (!root) {
      root = mount(std::move(node));
    } else {
      root->render(std::move(node));
      settle();
    }
  }
  // The page's list keeps growing during a test, so callers compare counts before and after a
  // step, or take the last match.
  std::vector<std::string> scripts_with(std::string_view part) const {
    std::vector<std::string> out;
    for (const auto& s : page->scripts()) {
      if (s.text.find(part) != std::string::npos) out.push_back(s.text);
    }
    return out;
  }
  std::vector<Duration> reported;
  // Null until the first show(). Declared last, it is destroyed first, while the list its handler
  // writes to and the base's page still exist.
  std::unique_ptr<core::Root> root;
};

TEST_F(TimecodeField, ShowsItsValueAndReportsEveryInput) {
  show(*Duration::from_seconds_f64(1.5), FrameRate::Fps24);
  const auto field = one("input");
  EXPECT_EQ(attr("input", "class"), "text-center timecode-display");
  EXPECT_EQ(attr("input", "style"), "width: 11ch");
  const std::string id = attr("input", "id");
  EXPECT_EQ(id.rfind("timecode-input-", 0), 0u);
  EXPECT_EQ(std::get<std::string>(*page->property(field, "value")), "00:00:01:12");
  EXPECT_EQ(scripts_with("beforeinput").size(), 1u);  // the digit mask, once mounted
  EXPECT_NE(scripts_with("beforeinput")[0].find(id), std::string::npos);

  page->fire(field, core::EventType::input, core::TextEvent{"00:00:02:00"});
  // Too few fields is still reported, as zero, rather than ignored.
  page->fire(field, core::EventType::input, core::TextEvent{"12:00"});
  settle();
  EXPECT_EQ(reported, (std::vector<Duration>{Duration(2, 0), Duration{}}));
}

TEST_F(TimecodeField, TheOwnersValueIsWrittenOnlyWhenItsTextChanges) {
  show(Duration(1, 0), FrameRate::Fps25);
  // Only the script that writes the owner's value is counted here, recognised by its use of
  // activeElement.
  const auto syncs = [&] { return scripts_with("activeElement").size(); };
  const std::size_t before = syncs();
  show(Duration(1, 0), FrameRate::Fps25);
  // 1 ms is far below half of a 40 ms frame, so the text stays 00:00:01:00 and no write may
  // follow.
  show(Duration(1, 1'000'000), FrameRate::Fps25);  // the same frame
  EXPECT_EQ(syncs(), before);
  show(Duration(2, 0), FrameRate::Fps25);
  ASSERT_EQ(syncs(), before + 1);
  EXPECT_NE(scripts_with("activeElement").back().find("\"00:00:02:00\""), std::string::npos);
  show(Duration(2, 0), FrameRate::Fps30);  // a new rate with the same text
  EXPECT_EQ(syncs(), before + 1);
  // Two seconds are 59.94 frames here, rounded to 60, so the digits match the previous text; the
  // semicolon alone makes it new.
  show(Duration(2, 0), FrameRate::Fps2997Df);
  EXPECT_EQ(syncs(), before + 2);
  EXPECT_NE(scripts_with("activeElement").back().find("00:00:02;00"), std::string::npos);
}

TEST_F(TimecodeField, IdsAreDistinctAcrossWindows) {
  show(Duration{}, FrameRate::Fps25);
  const std::string first = attr("input", "id");
  // A second window: its own page and tree.
  auto other_page = std::make_shared<core::HeadlessPage>();
  // Declared before the second root so that it outlives it.
  core::Scope other_window;
  auto other = renderer.mount(
      other_page,
      testing::nodes(timecode_input::timecode_input({.value = {}, .rate = FrameRate::Fps25}),
                     timecode_input::timecode_input({.value = {}, .rate = FrameRate::Fps24})),
      &other_window);
  settle();
  std::vector<std::string> ids{first};
  for (auto n : other_page->query("input")) ids.push_back(*other_page->attribute(n, "id"));
  ASSERT_EQ(ids.size(), 3u);
  for (const auto& id : ids) EXPECT_TRUE(id.starts_with("timecode-input-")) << id;
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[0], ids[2]);
  EXPECT_NE(ids[1], ids[2]);
}

TEST(TimecodeScripts, NameTheirField) {
  EXPECT_NE(timecode_input::sync_script("timecode-input-1", "x"),
            timecode_input::sync_script("timecode-input-2", "x"));
  // The id is written as a script string literal, so a quote inside it must come out escaped.
  EXPECT_NE(timecode_input::digit_mask_script("a\"b").find("\"a\\\"b\""), std::string::npos);
}

}  // namespace
}  // namespace qv::ui::widgets

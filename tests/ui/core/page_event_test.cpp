/*
 * Pins down the messages that carry page events: parse_page_event turns a JSON string into an
 * event whose detail variant fits its type, or into an EventError. The first test reads
 * hand-written messages, the second writes events with to_message and reads them back, and the
 * third goes through messages that must be refused. Together they show which fields are required,
 * which may be left out and which are ignored.
 */
#include "ui/core/page_event.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::ui::core {
namespace {

TEST(PageEvent, ReadsEachKindOfDetail) {
  // This click has no offsetY, localX or localY and carries an unknown key, extra. It is accepted
  // all the same: those three are optional, and unknown keys are passed over.
  auto click = parse_page_event(
      R"({"handler":3,"type":"click","pageX":10.5,"pageY":20,"clientX":1,"clientY":2,)"
      R"("offsetX":4,"button":2,"ctrlKey":true,"shiftKey":false,"altKey":false,"metaKey":false,"extra":1})");
  ASSERT_TRUE(click);
  EXPECT_EQ(click->handler, 3u);
  EXPECT_EQ(click->type, EventType::click);
  // std::get throws if the variant holds another alternative, so this line also checks that a
  // click yields a PointerEvent.
  const auto& p = std::get<PointerEvent>(click->detail);
  EXPECT_DOUBLE_EQ(p.page_x, 10.5);
  EXPECT_EQ(p.button, 2);
  // ctrlKey is the only modifier set in the message, and it is enough for primary().
  EXPECT_TRUE(p.modifiers.primary());

  auto key =
      parse_page_event(R"({"handler":1,"type":"keydown","key":"a","code":"KeyA","repeat":true,)"
                       R"("ctrlKey":false,"shiftKey":true,"altKey":false,"metaKey":false})");
  ASSERT_TRUE(key);
  EXPECT_EQ(std::get<KeyEvent>(key->detail).code, "KeyA");
  EXPECT_TRUE(std::get<KeyEvent>(key->detail).repeat);

  auto wheel =
      parse_page_event(R"({"handler":4,"type":"wheel","deltaX":0,"deltaY":-3,"deltaMode":1})");
  ASSERT_TRUE(wheel);
  EXPECT_DOUBLE_EQ(std::get<WheelEvent>(wheel->detail).delta_y, -3);
  EXPECT_EQ(std::get<WheelEvent>(wheel->detail).delta_mode, 1);

  // The optional pointer fields: the listener's own coordinates and the grip.
  auto grip = parse_page_event(
      R"({"handler":3,"type":"mousedown","pageX":1,"pageY":2,"clientX":1,"clientY":2,)"
      R"("offsetX":4,"offsetY":5,"localX":6.5,"localY":7,"button":0,"ctrlKey":false,)"
      R"("shiftKey":false,"altKey":true,"metaKey":false,"grip":"point","gripIndex":12})");
  ASSERT_TRUE(grip);
  const auto& g = std::get<PointerEvent>(grip->detail);
  EXPECT_DOUBLE_EQ(g.offset_y, 5);
  EXPECT_DOUBLE_EQ(g.local_x, 6.5);
  EXPECT_DOUBLE_EQ(g.local_y, 7);
  EXPECT_EQ(g.grip, "point");
  EXPECT_EQ(g.grip_index, 12u);
  // p is the click read at the top, whose message has no grip. The absent optional keeps "no
  // index" apart from an index of 0.
  EXPECT_TRUE(p.grip.empty());
  EXPECT_FALSE(p.grip_index);
  // An index that is no whole number names nothing.
  auto fraction = parse_page_event(
      R"({"handler":3,"type":"mousedown","pageX":1,"pageY":2,"clientX":1,"clientY":2,)"
      R"("offsetX":4,"button":0,"ctrlKey":false,"shiftKey":false,"altKey":true,"metaKey":false,)"
      R"("grip":"point","gripIndex":1.5})");
  ASSERT_TRUE(fraction);
  // Only the index is dropped and the event itself is kept. A grip that is a number, by contrast,
  // gets its whole message refused, as the refusal cases show.
  EXPECT_FALSE(std::get<PointerEvent>(fraction->detail).grip_index);

  // A type without detail fields leaves the variant at monostate, so handlers must not expect a
  // detail for it.
  auto mounted = parse_page_event(R"({"handler":7,"type":"mounted"})");
  ASSERT_TRUE(mounted);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(mounted->detail));
}

TEST(PageEvent, WrittenMessagesReadBackTheSame) {
  PageEvent drop{
      5, EventType::drop,
      DragEvent{{1, 2, 3, 4, 5, 0, {}, 0, 0, 0, {}, std::nullopt}, {"/tmp/a b.wav", "/x.mp3"}}};
  PageEvent touch{6, EventType::touchmove, TouchEvent{{{1, 2, 3, 4}}, {false, false, true, false}}};
  // Quotes, an ampersand and angle brackets must come through JSON quoting unchanged.
  PageEvent text{8, EventType::input, TextEvent{"<b>&\"</b>"}};
  PageEvent scroll{9, EventType::scroll, ScrollEvent{120.5, 600}};
  PageEvent resize{10, EventType::resize, ResizeEvent{300, 24.5}};
  PageEvent wheel{11, EventType::wheel, WheelEvent{1.5, -20, 0}};
  PointerEvent on_grip{1, 2, 3, 4, 5, 0, {}, 6, 7, 8, "marker", 3};
  PageEvent press{12, EventType::mousedown, on_grip};
  for (const auto& e : {drop, touch, text, scroll, resize, wheel, press}) {
    auto back = parse_page_event(to_message(e));
    ASSERT_TRUE(back) << to_message(e);
    EXPECT_EQ(back->handler, e.handler);
    EXPECT_EQ(back->type, e.type);
    // Comparing the written forms covers whichever detail the variant holds, without a comparison
    // for each type.
    EXPECT_EQ(to_message(*back), to_message(e));
  }
}

TEST(PageEvent, MalformedMessagesAreRefusedWithTheirReason) {
  struct Case {
    std::string message;
    EventError error;
  };
  // The cases go from the outer shape inwards. An empty string is not_json and an array is
  // not_an_object. A missing type is bad_field, while a string that names no type is unknown_type.
  // The handler must be a number not below zero, so -1 and "1" both fail. The last three messages
  // each spoil one value in their detail: a numeric grip, a numeric path and a touch without
  // fields.
  const Case cases[] = {
      {"", EventError::not_json},
      {"{\"handler\":1,", EventError::not_json},
      {"[1,2]", EventError::not_an_object},
      {R"({"handler":1})", EventError::bad_field},
      {R"({"handler":1,"type":"explode"})", EventError::unknown_type},
      {R"({"type":"focus"})", EventError::bad_field},
      {R"({"handler":-1,"type":"focus"})", EventError::bad_field},
      {R"({"handler":"1","type":"focus"})", EventError::bad_field},
      {R"({"handler":1,"type":"input"})", EventError::bad_field},
      {R"({"handler":1,"type":"input","value":5})", EventError::bad_field},
      {R"({"handler":1,"type":"scroll","scrollTop":"1","clientHeight":2})", EventError::bad_field},
      {R"({"handler":1,"type":"click","pageX":1})", EventError::bad_field},
      {R"({"handler":1,"type":"wheel","deltaX":0,"deltaY":1})", EventError::bad_field},
      {R"({"handler":1,"type":"click","pageX":1,"pageY":1,"clientX":1,"clientY":1,"offsetX":0,)"
       R"("button":0,"ctrlKey":false,"shiftKey":false,"altKey":false,"metaKey":false,"grip":3})",
       EventError::bad_field},
      {R"({"handler":1,"type":"drop","pageX":1,"pageY":1,"clientX":1,"clientY":1,"offsetX":0,)"
       R"("button":0,"ctrlKey":false,"shiftKey":false,"altKey":false,"metaKey":false,"paths":[1]})",
       EventError::bad_field},
      {R"({"handler":1,"type":"touchend","touches":[{}],"ctrlKey":false,"shiftKey":false,)"
       R"("altKey":false,"metaKey":false})",
       EventError::bad_field},
  };
  for (const auto& c : cases) {
    auto e = parse_page_event(c.message);
    // This has to stop the test, because error() may not be called on a result that holds a value.
    ASSERT_FALSE(e) << c.message;
    EXPECT_EQ(e.error(), c.error) << c.message;
  }
}

}  // namespace
}  // namespace qv::ui::core

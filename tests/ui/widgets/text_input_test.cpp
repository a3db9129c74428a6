// The text field's scripts, keys and ids on the headless page. What the
// scripts do to a focused field is checked in WebKitGTK (widgets_page_test).
#include "ui/widgets/text_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/widgets/widget_page.h"

namespace qv::ui::widgets {
namespace {

using core::EventType;
using core::KeyEvent;
using core::TextEvent;

// Checks how the text field keeps its element in step with the owner's value: the text is set once
// at creation, and later changes go out as scripts. The owner component reads a signal and records
// typed text without adopting it, so a test decides whether to write that text back. Each test
// fires events or sets the signal, settles, and compares the scripts added since a count it took
// earlier. No script really runs here; their texts are the result.
KeyEvent key_event(const char* key) {
  KeyEvent e;
  e.key = key;
  return e;
}

class TextInput : public testing::WidgetPage {
 protected:
  // The default comparison looks at the pointers, not at what they point to, so Props with the
  // same signal are equal whatever it holds.
  struct Props {
    reactive::Signal<std::string>* value;
    std::vector<std::string>* typed;
    bool autofocus = false;
    bool operator==(const Props&) const = default;
  };
  static core::VNode owner(const Props& p) {
    // Reading the signal here is what brings a later set() to the field.
    return text_input({.value = p.value->get(),
                       .oninput = [typed = p.typed](const std::string& t) { typed->push_back(t); },
                       .class_name = "text-center",
                       .placeholder = "Name",
                       .autofocus = p.autofocus,
                       .onreturn = [value = p.value] { value->set("Normalised"); }});
  }
  // One shared component for all mounts in these tests, including the one on a second page.
  static inline const core::FunctionComponent<Props> field{"owner", owner};

  std::string id() const { return attr("input", "id"); }
  std::vector<std::string> scripts_since(std::size_t from) const {
    std::vector<std::string> out;
    for (std::size_t i = from; i < page->scripts().size(); ++i)
      out.push_back(page->scripts()[i].text);
    return out;
  }

  // Each test keeps its root as a local, so the root goes before these two members its Props point
  // to.
  reactive::Signal<std::string> value{"Intro"};
  std::vector<std::string> typed;
};

TEST(TextInputScripts, ExactPiecesWithJsonLiterals) {
  // The flag is written into the condition. With false the focused element is left alone; with
  // true the focus no longer matters, but an equal text is still not written again. U+2028 and
  // U+2029 appear as escapes inside the literal.
  EXPECT_EQ(text_input_sync_script("text-input-3", false, "a\"b\\c\nd\u2028e\u2029"),
            "{ const el = document.getElementById(\"text-input-3\"); if (el && (false || el !== "
            "document.activeElement) && el.value !== \"a\\\"b\\\\c\\nd\\u2028e\\u2029\") el.value "
            "= \"a\\\"b\\\\c\\nd\\u2028e\\u2029\"; }");
  EXPECT_EQ(text_input_sync_script("x", true, ""),
            "{ const el = document.getElementById(\"x\"); if (el && (true || el !== "
            "document.activeElement) && el.value !== \"\") el.value = \"\"; }");
  // The script for leaving the field checks neither focus nor the present text. "</script>" stays
  // as it is in the literal.
  EXPECT_EQ(text_input_focus_out_script("text-input-0", "</script>"),
            "{ const el = document.getElementById(\"text-input-0\"); if (el) el.value = "
            "\"</script>\"; }");
}

TEST_F(TextInput, CreatedWithItsValueOnceThenSyncedOnlyWhenTheValueChanges) {
  auto root = mount(field(Props{&value, &typed}));
  const core::NodeId input = one("input");
  EXPECT_EQ(page->html(), "<input id=\"" + id() + "\" class=\"text-center\" placeholder=\"Name\">");
  EXPECT_EQ(page->property(input, "value"), core::PropValue(std::string("Intro")));
  // Counted after mounting, so scripts from the mount do not enter the comparisons.
  const std::size_t before = page->scripts().size();

  page->fire(input, EventType::input, TextEvent{"Intro 2"});
  settle();
  EXPECT_EQ(typed, std::vector<std::string>{"Intro 2"});
  EXPECT_EQ(scripts_since(before).size(), 0u);  // the owner did not adopt it

  value.set("Outro");
  settle();
  // The user typed last, but the field was not left by Enter, so the sync is not forced and spares
  // a focused element.
  EXPECT_EQ(scripts_since(before),
            std::vector<std::string>{text_input_sync_script(id(), false, "Outro")});
  // The element's text is never re-sent as a property.
  EXPECT_EQ(page->property(input, "value"), core::PropValue(std::string("Intro")));

  page->fire(input, EventType::focusout);
  settle();
  // The owner never adopted "Intro 2", so leaving the field writes the owner's value into it.
  EXPECT_EQ(scripts_since(before).back(), text_input_focus_out_script(id(), "Outro"));
}

TEST_F(TextInput, EnterForcesTheNextSyncAndATypedKeyClearsTheForce) {
  auto root = mount(field(Props{&value, &typed}));
  const core::NodeId input = one("input");
  std::size_t before = page->scripts().size();
  // onreturn sets a new value: it reaches the focused field.
  page->fire(input, EventType::keydown, key_event("Enter"));
  settle();
  EXPECT_EQ(scripts_since(before),
            std::vector<std::string>{text_input_sync_script(id(), true, "Normalised")});

  // Enter with an unchanged value writes nothing, and typing drops the force.
  before = page->scripts().size();
  // The handler sets "Normalised" again, which is no change, so no sync goes out; the force from
  // this Enter is still pending until the next typed text.
  page->fire(input, EventType::keydown, key_event("Enter"));
  settle();
  EXPECT_EQ(scripts_since(before).size(), 0u);
  page->fire(input, EventType::input, TextEvent{"N"});
  // Set before settling, so the typing and the new value are handled in one go, and the sync still
  // comes out unforced.
  value.set("Later");
  settle();
  EXPECT_EQ(scripts_since(before),
            std::vector<std::string>{text_input_sync_script(id(), false, "Later")});
}

// An owner that adopts each typed text sends none of it back: not while
// typing, not on leaving the field. A change the field does not hold yet
// still reaches it, and after that leaving writes the owner's value.
TEST_F(TextInput, AnAdoptedTypedTextIsNeverSentBack) {
  auto root = mount(field(Props{&value, &typed}));
  const core::NodeId input = one("input");
  const std::size_t before = page->scripts().size();
  // Each text is adopted before the next one arrives, so the owner's value and the field agree at
  // every step.
  for (const char* text : {"I", "In", "Intr0"}) {
    page->fire(input, EventType::input, TextEvent{text});
    value.set(text);
    settle();
  }
  page->fire(input, EventType::focusout);
  settle();
  EXPECT_EQ(scripts_since(before).size(), 0u);

  // The field holds "Intr0", so this value is news to it and has to be sent.
  value.set("Intro");  // changed elsewhere
  settle();
  page->fire(input, EventType::focusout);
  settle();
  EXPECT_EQ(scripts_since(before),
            (std::vector<std::string>{text_input_sync_script(id(), false, "Intro"),
                                      text_input_focus_out_script(id(), "Intro")}));
}

TEST_F(TextInput, EscapeWithoutHandlerAndOtherKeysDoNothing) {
  auto root = mount(field(Props{&value, &typed}));
  const std::size_t before = page->scripts().size();
  // Keys are compared exactly: "enter" in lower case is not the Enter key. None of these keys has
  // its default action prevented.
  for (const char* key : {"Escape", "a", "Tab", "enter"}) {
    const auto r = page->fire(one("input"), EventType::keydown, key_event(key));
    EXPECT_FALSE(r.default_prevented);
  }
  settle();
  EXPECT_EQ(scripts_since(before).size(), 0u);
  EXPECT_TRUE(typed.empty());
}

TEST_F(TextInput, EscapeCallsItsHandler) {
  int escapes = 0;
  auto root = mount(text_input({.value = "x", .onescape = [&] { ++escapes; }}));
  page->fire(one("input"), EventType::keydown, key_event("Escape"));
  // No settle() comes before this check, because the handler runs while the event is being fired.
  EXPECT_EQ(escapes, 1);
}

TEST_F(TextInput, AutofocusFocusesThenSelectsEverything) {
  auto root = mount(field(Props{&value, &typed, /*autofocus=*/true}));
  EXPECT_EQ(page->focused(), one("input"));
  EXPECT_EQ(page->scripts().back().text, kSelectFocusedScript);

  // Selecting runs whatever the focus request answered.
  auto failed_page = std::make_shared<core::HeadlessPage>();
  // The renderer is called directly because mount() uses the fixture's own page.
  auto other = renderer.mount(failed_page, field(Props{&value, &typed, true}));
  // Set between mounting and settling, so it is in place when the focus request is made.
  failed_page->set_focus_result(*failed_page->query_one("input"),
                                std::unexpected(core::PageError::no_element));
  settle();
  EXPECT_FALSE(failed_page->focused().has_value());
  ASSERT_FALSE(failed_page->scripts().empty());
  EXPECT_EQ(failed_page->scripts().back().text, kSelectFocusedScript);
}

TEST_F(TextInput, WithoutAutofocusNothingIsFocused) {
  auto root = mount(field(Props{&value, &typed}));
  EXPECT_FALSE(page->focused().has_value());
}

// The counter is process-wide, so this runs in a child process of its own.
TEST(TextInputIds, UniqueAcrossWindowsAndTheFirstIsZero) {
  if (std::getenv("QV_TEXT_INPUT_IDS_CHILD") == nullptr) {
    // The variable tells the child from its parent, so the child runs the real checks and starts
    // no further process. The path names this process by number because "self" would mean the
    // shell that system() starts.
    const std::string command =
        "QV_TEXT_INPUT_IDS_CHILD=1 /proc/" + std::to_string(::getpid()) +
        "/exe --gtest_filter=TextInputIds.UniqueAcrossWindowsAndTheFirstIsZero >/dev/null 2>&1";
    // The child's output is dropped; its exit status alone carries the result.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return;
  }
  runtime::asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  // Two pages stand for two windows, and ids must not repeat across them.
  auto main = std::make_shared<core::HeadlessPage>();
  auto editor = std::make_shared<core::HeadlessPage>();
  std::vector<core::VNode> two;
  two.push_back(text_input({.value = "a"}));
  two.push_back(text_input({.value = "b"}));
  auto a = renderer.mount(main, core::fragment(std::move(two)));
  auto b = renderer.mount(editor, text_input({.value = "c"}));
  std::vector<std::string> ids;
  for (auto node : main->query("input")) ids.push_back(*main->attribute(node, "id"));
  ids.push_back(*editor->attribute(*editor->query_one("input"), "id"));
  // Sorted, because the rule is that the ids are distinct and start at zero, not which field gets
  // which.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"text-input-0", "text-input-1", "text-input-2"}));
}

}  // namespace
}  // namespace qv::ui::widgets

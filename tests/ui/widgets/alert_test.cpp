// The dialog popup over a window's AlertStore on the headless page: its
// tree, its answers, the backdrop and the busy displays.
#include "ui/widgets/alert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/widgets/widget_page.h"

namespace qv::ui::widgets {
namespace {

using core::EventType;
using core::PointerEvent;
using state::AlertButtonVariant;
using state::AlertQuestion;
using state::AlertResult;
using state::CancelButton;

using Answer = std::pair<AlertResult, std::optional<std::string>>;

// Mounts the alert popup on a headless page over a real AlertStore and checks both directions
// between them. The tests call the store to show a dialog, settle, then read the page's markup;
// they fire page events back at it and read the store's view and the recorded answers. SetUp
// provides the store before mounting, since the popup draws nothing in a scope without one. A
// change on either side shows up only after settle(), which the ask, fire and press helpers call
// themselves, while direct calls on the store need it written out.
class Alert : public testing::WidgetPage {
 protected:
  void SetUp() override {
    window.provide(alerts);
    root_ = mount(alert_popup({}));
  }

  // Builds a callback that appends its result to the shared answers vector. It captures its own
  // shared_ptr, so the vector lives as long as the callback does. The result and text are taken by
  // value because a coroutine keeps its parameters in its own frame, where references could
  // dangle.
  state::AlertCallback record() {
    return
        [answers = answers](AlertResult r, std::optional<std::string> text) -> runtime::Task<void> {
          answers->emplace_back(r, std::move(text));
          co_return;
        };
  }
  void ask(AlertQuestion q) {
    alerts->show(std::move(q), record());
    settle();
  }
  void fire(core::NodeId node, EventType type, core::EventDetail detail = PointerEvent{}) {
    page->fire(node, type, std::move(detail));
    settle();
  }
  // Sends a mousedown, not a click, because the backdrop answers to the press itself. Button 0 is
  // the primary one, 1 the middle and 2 the right.
  void press(core::NodeId node, int button = 0) {
    fire(node, EventType::mousedown,
         PointerEvent{.button = button, .modifiers = {}, .grip = {}, .grip_index = {}});
  }
  // Captions come in document order, so comparing with a list also checks how the buttons are
  // arranged, and an empty result means the card has no button.
  std::vector<std::string> button_texts() const {
    std::vector<std::string> out;
    for (core::NodeId b : page->query(".alert-card button")) out.push_back(page->text_content(b));
    return out;
  }
  // Where `part` first appears in the markup; npos when it does not.
  std::size_t at(std::string_view part) const { return page->html().find(part); }

  std::shared_ptr<state::AlertStore> alerts =
      std::make_shared<state::AlertStore>(io.get_executor());
  std::shared_ptr<std::vector<Answer>> answers = std::make_shared<std::vector<Answer>>();
  // Declared after the store and the answers because members are destroyed in reverse order: the
  // mounted popup goes first, while the store it reads still exists.
  std::unique_ptr<core::Root> root_;
};

// Default gives an empty string, which is why a plain yes button sits in a wrapper with an empty
// class attribute in the row's markup below.
TEST(AlertYesClass, OnePerVariant) {
  EXPECT_EQ(alert_yes_class(AlertButtonVariant::Default), "");
  EXPECT_EQ(alert_yes_class(AlertButtonVariant::Danger), "alert-button-danger");
  EXPECT_EQ(alert_yes_class(AlertButtonVariant::Submit), "alert-button-submit");
}

TEST_F(Alert, AHiddenDialogRendersNoBackdrop) {
  EXPECT_EQ(page->html(), "");
  ask({.title = "Saved", .yes = "OK"});
  EXPECT_TRUE(page->query_one(".alert-background").has_value());
  // Hiding must take away the whole tree, backdrop included, as a leftover backdrop would still
  // cover the window.
  alerts->hide();
  settle();
  EXPECT_EQ(page->html(), "");
}

TEST_F(Alert, ASingleYesSitsAtTheRight) {
  ask({.title = "Saved", .yes = "OK"});
  EXPECT_EQ(attr(".alert-background .alert-card", "class"), "alert-card vertical");
  EXPECT_EQ(page->text_content(one(".alert-title")), "Saved");
  EXPECT_EQ(attr(".alert-title", "class"), "alert-title label");
  EXPECT_FALSE(page->query_one(".alert-content").has_value());
  EXPECT_EQ(button_texts(), std::vector<std::string>{"OK"});
  // The row: an empty element, then the right-hand group with the yes.
  const std::string row = page->html(one(".alert-card .space-between"));
  // Compares only the start of the row, so the caption and closing tags are left out. The empty
  // first element takes the left side of the space-between row and so pushes the yes to the right.
  // The doubled spaces are the button's unset class placeholders.
  EXPECT_TRUE(
      row.starts_with("<div class=\"horizontal space-between\"><div></div><div "
                      "class=\"horizontal\"><div class=\"\"><button class=\"button "
                      "horizontal  flat  \""))
      << row;
  // The answer is recorded once, without text as there was no input box, and answering closes the
  // dialog.
  fire(one(".alert-card button"), EventType::click);
  EXPECT_EQ(*answers, (std::vector<Answer>{{AlertResult::Yes, std::nullopt}}));
  EXPECT_EQ(page->html(), "");
}

TEST_F(Alert, TheTreeInOrderWithEveryPart) {
  ask({.title = "Delete cue",
       .content = "Delete <b>Intro</b>?",
       .yes = "Delete",
       .yes_variant = AlertButtonVariant::Danger,
       .no = "Keep",
       .cancel = CancelButton::shown});
  // The markup body is set on a dialog that is already showing, and it joins the plain text
  // instead of replacing it, hence two content elements.
  alerts->set_content_html("<p>Really</p>");
  settle();
  EXPECT_EQ(page->query(".alert-content.label").size(), 2u);
  const std::size_t title = at("alert-title label\">Delete cue<");
  // Plain content is escaped, so its b tags appear as characters, whereas the content set as
  // markup on the next line is found as real elements.
  const std::size_t text = at("alert-content label\">Delete &lt;b&gt;Intro&lt;/b&gt;?<");
  const std::size_t html = at("alert-content label\"><p>Really</p>");
  const std::size_t danger = at("alert-button-danger");
  // The positions must be found before they are compared: npos is the largest size_t, so a missing
  // danger button would still pass the last EXPECT_LT.
  ASSERT_NE(title, std::string::npos);
  ASSERT_NE(text, std::string::npos);
  ASSERT_NE(html, std::string::npos);
  ASSERT_NE(danger, std::string::npos);
  EXPECT_LT(title, text);
  EXPECT_LT(text, html);
  EXPECT_LT(html, danger);
  EXPECT_EQ(button_texts(), (std::vector<std::string>{"Cancel", "Keep", "Delete"}));
  for (core::NodeId b : page->query(".alert-card button")) {
    // The spaces around the word make it match a whole class, not part of a longer one.
    EXPECT_NE(page->attribute(b, "class").value_or("").find(" flat "), std::string::npos);
  }
  EXPECT_EQ(page->text_content(one(".alert-button-danger")), "Delete");

  // Index 1 is Keep, the no button, in the order checked above.
  fire(page->query(".alert-card button")[1], EventType::click);
  EXPECT_EQ(*answers, (std::vector<Answer>{{AlertResult::No, std::nullopt}}));

  ask({.title = "Save", .yes = "Save", .yes_variant = AlertButtonVariant::Submit});
  EXPECT_EQ(page->text_content(one(".alert-button-submit")), "Save");
}

TEST_F(Alert, TheTextBoxIsFocusedAndItsTextTravelsWithTheAnswer) {
  // The second argument is the box's starting text, as the value check below shows.
  alerts->show_input("Rename", "Intro", "Rename", record());
  settle();
  const core::NodeId input = one(".alert-card input.fill");
  EXPECT_EQ(page->focused(), input);
  // Reads the live value property, which is what a user sees and edits, not the attribute in the
  // markup.
  EXPECT_EQ(page->property(input, "value"), core::PropValue(std::string("Intro")));
  fire(input, EventType::input, core::TextEvent{"Outro"});
  // Typing writes through to the store's view at once, and that text goes out with the answer:
  // Enter then gives Yes with Outro.
  EXPECT_EQ(alerts->view.peek().input, "Outro");
  fire(input, EventType::keydown,
       core::KeyEvent{.key = "Enter", .code = "Enter", .repeat = false, .modifiers = {}});
  EXPECT_EQ(*answers, (std::vector<Answer>{{AlertResult::Yes, "Outro"}}));
  EXPECT_EQ(page->html(), "");

  alerts->show_input("Rename", "Intro", "Rename", record());
  settle();
  fire(one(".alert-card input"), EventType::input, core::TextEvent{"Finale"});
  EXPECT_EQ(button_texts(), (std::vector<std::string>{"Cancel", "Rename"}));
  fire(one(".alert-card button"), EventType::click);
  ASSERT_EQ(answers->size(), 2u);
  // Cancelling carries the typed text too, so a callback has to look at the result before it uses
  // the text.
  EXPECT_EQ(answers->back(), (Answer{AlertResult::Cancel, "Finale"}));
}

TEST_F(Alert, APrimaryPressOnTheBackdropCancelsAndNothingElseDoes) {
  ask({.title = "Quit", .yes = "Quit"});
  // Five events that must not answer: right and middle presses on the backdrop, primary presses on
  // the card and on its title, and a click on the card. The card lies inside the backdrop, so its
  // presses must not count as presses outside.
  press(one(".alert-background"), 2);
  press(one(".alert-background"), 1);
  press(one(".alert-card"));
  press(one(".alert-title"));
  fire(one(".alert-card"), EventType::click);
  EXPECT_TRUE(answers->empty());
  EXPECT_TRUE(alerts->view.peek().visible);
  press(one(".alert-background"));
  EXPECT_EQ(*answers, (std::vector<Answer>{{AlertResult::Cancel, std::nullopt}}));
}

TEST_F(Alert, BusyWithoutAFlagHasNoButtonsAndIgnoresTheBackdrop) {
  // No callback is passed here, so the checks look at the view and the page: the button row is
  // left out altogether and a primary backdrop press leaves the dialog up.
  alerts->show_busy("Saving", "Writing the project");
  settle();
  EXPECT_TRUE(button_texts().empty());
  EXPECT_FALSE(page->query_one(".alert-card .space-between").has_value());
  EXPECT_EQ(page->text_content(one(".alert-content")), "Writing the project");
  press(one(".alert-background"));
  EXPECT_TRUE(alerts->view.peek().visible);
  EXPECT_TRUE(page->query_one(".alert-background").has_value());
}

TEST_F(Alert, CancellableBusyShowsOnlyCancelWhichRaisesTheFlag) {
  // The flag is shared between the test and the store, and atomic so that work on another thread
  // can poll it.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  alerts->show_busy_cancellable("Importing", flag);
  settle();
  EXPECT_EQ(button_texts(), std::vector<std::string>{"Cancel"});
  // The mirror image of the single yes: the cancel button comes first and the empty element last,
  // which keeps it on the left.
  EXPECT_TRUE(
      page->html(one(".alert-card .space-between")).ends_with("</button><div></div></div>"));
  fire(one(".alert-card button"), EventType::click);
  // Cancel only raises the flag and changes the text. The dialog stays visible, because the work
  // has yet to notice the flag and stop.
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(alerts->view.peek().visible);
  EXPECT_EQ(page->text_content(one(".alert-content")), "Cancelling…");
}

TEST_F(Alert, AnHtmlBodyIsSanitisedMarkup) {
  ask({.title = "Update available", .yes = "Update", .no = "Later"});
  alerts->set_content_html(
      "<h2>1.4</h2><p>Fixes</p><ul><li>Faster <b>GO</b></li></ul><img src=\"x\" "
      "onerror=\"window.hit = 1\"><script>window.hit = 2</script>");
  settle();
  // This question has no plain content, so the first content element is the markup body.
  const std::string body = page->html(page->query(".alert-content")[0]);
  // The headings, paragraphs, lists and bold text must come through unchanged, while the event
  // attribute and the script element are dropped.
  EXPECT_NE(body.find("<h2>1.4</h2><p>Fixes</p><ul><li>Faster <b>GO</b></li></ul>"),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find("onerror"), std::string::npos) << body;
  EXPECT_EQ(body.find("script"), std::string::npos) << body;
}

TEST_F(Alert, NothingWithoutAStore) {
  // A separate scope and page are needed because the fixture's own page already has a popup with a
  // store. The scope is declared before the root, so it outlives what is mounted in it.
  core::Scope bare;
  auto other = std::make_shared<core::HeadlessPage>();
  auto root = renderer.mount(other, alert_popup({}), &bare);
  settle();
  EXPECT_EQ(other->html(), "");
}

}  // namespace
}  // namespace qv::ui::widgets

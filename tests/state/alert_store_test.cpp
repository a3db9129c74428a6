/*
 * Checks how a modal question is shown, answered by button or key, replaced by a newer one, and
 * swapped for a busy display. Tests show something through the store, read the state back with
 * view.peek(), and answer with emit or consume_keydown_when_modal. The view has already changed
 * when emit returns, but the callback is a coroutine that runs on ui_, so settle() must run before
 * answers_ can hold anything. The tag stored with each answer tells which of several questions it
 * belongs to.
 */
#include "state/alert_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/asio.h"

namespace qv::state {
namespace {

using Answer = std::pair<AlertResult, std::optional<std::string>>;

class AlertStoreTest : public ::testing::Test {
 protected:
  // Shows a question whose answers land in `answers` under `tag`.
  void ask(std::string tag, std::optional<std::string> content = "Sure?") {
    alerts_.show(
        {.title = tag, .content = std::move(content), .yes = "Yes", .cancel = CancelButton::shown},
        recorder(tag));
  }
  AlertCallback recorder(std::string tag) {
    // The returned lambda is a coroutine, and its body reads `tag` and `this` from the closure
    // when it runs. The closure must therefore stay alive until the task has finished, not just
    // until the call returns.
    return [this, tag](AlertResult r, std::optional<std::string> text) -> runtime::Task<void> {
      answers_.push_back({tag, {r, std::move(text)}});
      co_return;
    };
  }
  void settle() {
    // An io_context that ran out of work is stopped, and poll() would then return at once without
    // running anything. restart() clears that state, so settle() can be called repeatedly.
    ui_.restart();
    ui_.poll();
  }

  runtime::asio::io_context ui_;
  // Built from ui_'s executor, so ui_ has to be declared first; it is then also destroyed after
  // the store.
  AlertStore alerts_{ui_.get_executor()};
  std::vector<std::pair<std::string, Answer>> answers_;
};

TEST_F(AlertStoreTest, ShowSetsTheQuestionAndAnAnswerClosesItBeforeTheCallbackRuns) {
  alerts_.show({.title = "Exit",
                .content = "Would you like to save changes before exiting?",
                .yes = "Save",
                .yes_variant = AlertButtonVariant::Submit,
                .no = "No",
                .cancel = CancelButton::shown},
               recorder("exit"));
  const AlertView& v = alerts_.view.peek();
  EXPECT_TRUE(v.visible);
  EXPECT_EQ(v.title, "Exit");
  EXPECT_EQ(v.yes, "Save");
  EXPECT_EQ(v.yes_variant, AlertButtonVariant::Submit);
  EXPECT_EQ(v.no, "No");
  EXPECT_TRUE(v.cancel);
  settle();

  alerts_.emit(AlertResult::No);
  EXPECT_FALSE(alerts_.view.peek().visible);
  EXPECT_TRUE(answers_.empty()) << "the callback runs in its own task";
  settle();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].second, (Answer{AlertResult::No, std::nullopt}));
}

TEST_F(AlertStoreTest, KeysAnswerOnlyWhileVisible) {
  struct Case {
    std::string key;
    std::optional<AlertResult> answer;
  };
  // Key names match by exact case: "Enter" answers Yes, while "enter" is swallowed like "a" and
  // leaves the question open. The next round's show_input replaces such a leftover question.
  const Case cases[] = {{"Enter", AlertResult::Yes},
                        {"Escape", AlertResult::Cancel},
                        {"enter", std::nullopt},
                        {"a", std::nullopt}};
  for (const Case& c : cases) {
    answers_.clear();
    alerts_.show_input("Rename Group", "Drums", "Rename", recorder(c.key));
    EXPECT_TRUE(alerts_.consume_keydown_when_modal(c.key)) << c.key;
    settle();
    if (c.answer) {
      ASSERT_EQ(answers_.size(), 1u) << c.key;
      // Cancel carries the text too: Escape yields {Cancel, "Drums"}, so a callback must look at
      // the result before it uses the text.
      EXPECT_EQ(answers_[0].second, (Answer{*c.answer, "Drums"})) << c.key;
      EXPECT_FALSE(alerts_.consume_keydown_when_modal(c.key)) << "hidden now";
    } else {
      EXPECT_TRUE(answers_.empty()) << c.key;
      EXPECT_TRUE(alerts_.view.peek().visible) << c.key;
    }
  }
}

TEST_F(AlertStoreTest, ShowInputIsASubmitQuestionWithCancelAndATextBox) {
  alerts_.show_input("New Group", "Group 2", "Add", recorder("add"));
  const AlertView& v = alerts_.view.peek();
  EXPECT_EQ(v.input, "Group 2");
  EXPECT_EQ(v.yes_variant, AlertButtonVariant::Submit);
  EXPECT_TRUE(v.cancel);
  EXPECT_FALSE(v.no);
  EXPECT_FALSE(v.content);
  // The popup writes the typing into the text box.
  alerts_.view.update([](AlertView& view) { view.input = "Brass"; });
  // The text is taken from the view as it stands at the answer, so the callback gets "Brass" and
  // not the proposed "Group 2".
  alerts_.emit(AlertResult::Yes);
  settle();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].second, (Answer{AlertResult::Yes, "Brass"}));
}

TEST_F(AlertStoreTest, ANewerQuestionDropsTheWaitingOne) {
  ask("first");
  // Lets the first question's task start and wait, so that the second question has to displace a
  // waiter and not merely a queued task.
  settle();
  ask("second");
  settle();
  EXPECT_EQ(alerts_.view.peek().title, "second");
  alerts_.emit(AlertResult::Yes);
  settle();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].first, "second");
}

TEST_F(AlertStoreTest, ADoubleAnswerRunsTheCallbackOnce) {
  ask("q");
  // Both answers arrive before any task has run. The first one wins, so the later Cancel is
  // dropped and does not overwrite Yes.
  alerts_.emit(AlertResult::Yes);
  alerts_.emit(AlertResult::Cancel);
  settle();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].second.first, AlertResult::Yes);
}

TEST_F(AlertStoreTest, AnAnswerBeforeAnyQuestionReachesNobody) {
  alerts_.emit(AlertResult::Yes);
  settle();
  EXPECT_TRUE(answers_.empty());
}

TEST_F(AlertStoreTest, BusyIgnoresAnswersAndKeepsTheQuestionWaiting) {
  ask("q");
  alerts_.show_busy("Working", "Please wait");
  // The busy display is still modal: it swallows both keys so they reach nothing behind it, yet
  // neither hides it nor answers "q".
  EXPECT_TRUE(alerts_.consume_keydown_when_modal("Enter"));
  EXPECT_TRUE(alerts_.consume_keydown_when_modal("Escape"));
  settle();
  EXPECT_TRUE(answers_.empty());
  EXPECT_TRUE(alerts_.view.peek().visible);
  EXPECT_EQ(alerts_.view.peek().content, "Please wait");

  alerts_.hide();
  EXPECT_FALSE(alerts_.consume_keydown_when_modal("Escape"));
}

TEST_F(AlertStoreTest, CancelDuringACancellableBusyDisplayRaisesTheFlag) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  alerts_.show_busy_cancellable("Bouncing…", flag);
  alerts_.consume_keydown_when_modal("Enter");
  EXPECT_FALSE(flag->load());
  // Escape only requests the stop. The flag goes up and the text changes, but the display stays
  // until hide() is called, which also lets go of the shared flag.
  alerts_.consume_keydown_when_modal("Escape");
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(alerts_.view.peek().content, "Cancelling…");
  EXPECT_TRUE(alerts_.view.peek().busy);
  EXPECT_TRUE(alerts_.view.peek().visible);

  alerts_.hide();
  EXPECT_FALSE(alerts_.view.peek().cancel_flag);
  EXPECT_FALSE(alerts_.view.peek().busy);
}

TEST_F(AlertStoreTest, MarkupInTheBodyStaysPlainTextAndShowClearsTheHtmlBody) {
  alerts_.set_content_html("<p>notes</p>");
  // show() resets the HTML body, so set_content_html must come after it; the markup set before
  // this call is gone.
  ask("q", "<b>Tom & Jerry</b><script>x()</script>");
  const AlertView& v = alerts_.view.peek();
  EXPECT_EQ(v.content, "<b>Tom & Jerry</b><script>x()</script>");
  EXPECT_FALSE(v.content_html) << "a body given as text is never shown as markup";
  alerts_.set_content_html("<p>The app will restart to apply the update.</p>");
  EXPECT_EQ(alerts_.view.peek().content_html, "<p>The app will restart to apply the update.</p>");
}

}  // namespace
}  // namespace qv::state

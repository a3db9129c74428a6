// A window's one modal dialog: a question the user answers with a button,
// Enter or Escape, and a busy display for long operations.
//
//   alerts.show({.title = "Delete cue", .content = "Are you sure ...", .yes = "Delete",
//                .yes_variant = AlertButtonVariant::Danger, .cancel = CancelButton::shown},
//               [](AlertResult r, std::optional<std::string>) -> runtime::Task<void> {
//                 if (r == AlertResult::Yes) ...;
//                 co_return;
//               });
//
// show() returns at once; the callback runs later in its own task on the UI
// executor, after the dialog has closed. A newer show() drops the question
// still waiting: its callback never runs. Each window makes its own store.
//
// UI thread only, except the cancel flag, which a worker polls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "reactive/signal.h"
#include "runtime/broadcast.h"
#include "runtime/task.h"

namespace qv::state {

enum class AlertButtonVariant : std::uint8_t { Default = 0, Danger = 1, Submit = 2 };
enum class AlertResult : std::uint8_t { Yes = 0, No = 1, Cancel = 2 };
enum class CancelButton : std::uint8_t { hidden, shown };

// What the popup draws.
struct AlertView {
  bool visible = false;
  std::string title;
  std::optional<std::string> content;       // plain text, never interpreted
  std::optional<std::string> content_html;  // markup, set only by set_content_html
  std::string yes;
  AlertButtonVariant yes_variant = AlertButtonVariant::Default;
  std::optional<std::string> no;  // none: no second answer button
  bool cancel = false;
  bool busy = false;  // a progress display: answers are ignored but a flagged Cancel
  std::shared_ptr<std::atomic<bool>> cancel_flag;  // raised by Cancel while busy
  std::optional<std::string> input;                // the text box and its text

  friend bool operator==(const AlertView&, const AlertView&) = default;
};

// The question's texts and buttons.
struct AlertQuestion {
  std::string title;
  std::optional<std::string> content{};
  std::string yes;
  AlertButtonVariant yes_variant = AlertButtonVariant::Default;
  std::optional<std::string> no{};
  CancelButton cancel = CancelButton::hidden;
};

using AlertAnswer = std::pair<AlertResult, std::optional<std::string>>;
using AlertCallback =
    std::function<runtime::Task<void>(AlertResult result, std::optional<std::string> text)>;

class AlertStore {
 public:
  // Answer tasks run on `ui`; they outlive the component that asked.
  explicit AlertStore(runtime::Executor ui);
  AlertStore(const AlertStore&) = delete;
  AlertStore& operator=(const AlertStore&) = delete;

  reactive::Signal<AlertView> view;

  // Where the answer tasks run.
  const runtime::Executor& executor() const { return ui_; }

  void show(AlertQuestion question, AlertCallback callback);
  // A question with a text box starting at `input`; Submit style, Cancel shown.
  void show_input(std::string title, std::string input, std::string yes, AlertCallback callback);
  // A progress display; a waiting question keeps waiting.
  void show_busy(std::string title, std::optional<std::string> content);
  // A progress display whose Cancel raises `flag` for the worker to see.
  void show_busy_cancellable(std::string title, std::shared_ptr<std::atomic<bool>> flag);
  void set_content_html(std::optional<std::string> html);
  // The popup's buttons and the keys. One answer per question: later ones
  // are dropped, so the callback runs at most once.
  void emit(AlertResult result);
  // Closes without answering.
  void hide();
  // Every window offers each key here first; true means the dialog took it.
  bool consume_keydown_when_modal(std::string_view key);

 private:
  runtime::Executor ui_;
  runtime::BroadcastSender<AlertAnswer> answer_sender_;
};

}  // namespace qv::state

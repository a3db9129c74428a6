/*
 * Runs one dialog from a single view signal plus a one-answer channel per question. show() fills
 * the view, keeps the channel's sender and spawns a task that waits on the receiver; emit() hides
 * the dialog and sends the answer to that task. Swapping the sender, on every new question and
 * after every answer, ends the old question and makes repeated answers fall away. The busy
 * displays reuse the same view but leave the channel alone.
 */
#include "state/alert_store.h"

namespace qv::state {

namespace {

// A sender whose only receiver is gone: answers sent on it reach nobody.
runtime::BroadcastSender<AlertAnswer> unheard_sender() {
  // The receiver half dies with the temporary pair. Holding such a sender means emit() can send
  // without first checking that a question is open.
  return runtime::broadcast_channel<AlertAnswer>().first;
}

}  // namespace

AlertStore::AlertStore(runtime::Executor ui)
    : ui_(std::move(ui)), answer_sender_(unheard_sender()) {}

void AlertStore::show(AlertQuestion question, AlertCallback callback) {
  auto [tx, rx] = runtime::broadcast_channel<AlertAnswer>();
  // Dropping the old sender closes the old channel: a question still
  // waiting ends without calling its callback.
  answer_sender_ = std::move(tx);
  view.update([&](AlertView& v) {
    v.visible = true;
    v.title = std::move(question.title);
    v.content = std::move(question.content);
    v.yes = std::move(question.yes);
    v.yes_variant = question.yes_variant;
    v.no = std::move(question.no);
    v.cancel = question.cancel == CancelButton::shown;
    // The view is reused, so what an earlier dialog left must be cleared. A leftover busy would
    // make emit() swallow the answer to this question.
    v.content_html.reset();
    v.input.reset();
    v.busy = false;
  });
  // The task owns the receiver and the callback and captures nothing of the store itself.
  runtime::spawn(ui_,
                 [rx = std::move(rx),
                  callback = std::move(callback)](std::stop_token) mutable -> runtime::Task<void> {
                   auto answer = co_await rx.recv();
                   if (!answer) co_return;  // replaced by a newer question, or lagged
                   co_await callback(answer->first, std::move(answer->second));
                 });
}

void AlertStore::show_input(std::string title, std::string input, std::string yes,
                            AlertCallback callback) {
  show({.title = std::move(title),
        .yes = std::move(yes),
        .yes_variant = AlertButtonVariant::Submit,
        .cancel = CancelButton::shown},
       std::move(callback));
  // Must follow show(), which resets the input; in the other order the dialog would open without
  // its text box.
  view.update([&](AlertView& v) { v.input = std::move(input); });
}

void AlertStore::show_busy(std::string title, std::optional<std::string> content) {
  view.update([&](AlertView& v) {
    v.visible = true;
    v.busy = true;
    // Without this, Cancel could raise the flag of an earlier operation. show_busy_cancellable()
    // sets its own flag after this call for the same reason.
    v.cancel_flag.reset();
    v.title = std::move(title);
    v.content = std::move(content);
    v.content_html.reset();
    v.input.reset();
  });
}

void AlertStore::show_busy_cancellable(std::string title, std::shared_ptr<std::atomic<bool>> flag) {
  show_busy(std::move(title), std::nullopt);
  view.update([&](AlertView& v) { v.cancel_flag = std::move(flag); });
}

void AlertStore::set_content_html(std::optional<std::string> html) {
  view.update([&](AlertView& v) { v.content_html = std::move(html); });
}

void AlertStore::emit(AlertResult result) {
  const AlertView& current = view.peek();
  if (current.busy) {
    if (result == AlertResult::Cancel && current.cancel_flag) {
      // Relaxed is enough because the flag is a lone stop signal and hands no other data to the
      // worker. The dialog stays visible after it.
      current.cancel_flag->store(true, std::memory_order_relaxed);
      view.update([](AlertView& v) { v.content = "Cancelling…"; });
    }
    return;
  }
  std::optional<std::string> text = current.input;
  view.update([](AlertView& v) { v.visible = false; });
  // The answer stays in the channel for its task even after the sender is
  // replaced; a second answer goes nowhere.
  (void)answer_sender_.send({result, std::move(text)});
  answer_sender_ = unheard_sender();
}

void AlertStore::hide() {
  view.update([](AlertView& v) {
    v.visible = false;
    v.busy = false;
    v.cancel_flag.reset();
  });
}

bool AlertStore::consume_keydown_when_modal(std::string_view key) {
  if (!view.peek().visible) return false;
  if (key == "Enter") {
    emit(AlertResult::Yes);
  } else if (key == "Escape") {
    emit(AlertResult::Cancel);
  }
  // Other keys are taken too while the dialog is visible, so they do not reach the window behind
  // it.
  return true;
}

}  // namespace qv::state

/*
 * Asks how to bounce a track, renders a copy of it on the blocking pool and reports the outcome in
 * the same dialog. start_bounce leaves a callback with the alert store; the answer starts
 * render_and_report, which looks the track up, shows the busy display, waits for the render and
 * then replaces or hides that display. The ids, not a pointer, are carried across the waits.
 */
#include "ui/windows/track_audio/bounce_flow.h"

#include <array>
#include <atomic>
#include <charconv>
#include <utility>

#include "project/utf8.h"
#include "runtime/task.h"
#include "state/track_analysis.h"

namespace qv::ui::windows::track_audio {
namespace {

// to_chars ignores the locale, so the decimal mark is a point: 1.26 gives "1.3". A number too long
// for the buffer gives an empty text.
std::string one_decimal(double value) {
  std::array<char, 64> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::fixed, 1);
  return error == std::errc{} ? std::string(buffer.data(), end) : std::string();
}

void show_result(state::AlertStore& alerts, std::string title, std::string text) {
  alerts.show(
      {.title = std::move(title), .content = std::move(text), .yes = "OK"},
      [](state::AlertResult, std::optional<std::string>) -> runtime::Task<void> { co_return; });
}

runtime::Task<void> render_and_report(BounceLinks links, std::string cue_id, std::string track_id,
                                      state::AlertResult answer) {
  if (answer == state::AlertResult::Cancel) co_return;
  const bool swap = answer == state::AlertResult::Yes;
  const model::AudioTrack* current =
      state::resolve_audio(links.store->project.peek(), cue_id, track_id);
  if (!current) {
    show_result(*links.alerts, "Bounce failed",
                std::string(state::user_text(state::ApplyBounceError::track_gone)));
    co_return;
  }
  // The project may change during the render. The copy does not, and apply_bounce later gets it as
  // the state that was rendered.
  model::AudioTrack copy = *current;
  const double threshold = links.store->settings.peek().silence_threshold_db;
  // Shared by the dialog and the job, so it lives as long as either needs it.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  links.alerts->show_busy_cancellable("Bouncing…", cancel);

  // The job and its wait are named objects: g++ 12 destroys temporaries
  // inside a co_await expression twice.
  auto job = [render = links.render, copy, cancel, threshold] {
    return render(
        copy, [cancel] { return cancel->load(std::memory_order_relaxed); }, threshold);
  };
  auto rendering = links.pool->run(std::move(job));
  auto done = co_await std::move(rendering);
  // The result has three layers, to be opened in this order: a failure of the pool, an error of
  // the render, and an empty value for a cancelled render.
  if (!done) {
    show_result(*links.alerts, "Bounce failed", std::string(runtime::user_text(done.error())));
    co_return;
  }
  if (!*done) {
    show_result(*links.alerts, "Bounce failed", dsp::user_text(done->error()));
    co_return;
  }
  if (!**done) {
    links.alerts->hide();
    co_return;
  }
  const dsp::BounceResult& result = ***done;
  std::string text = bounce_finished_text(result);
  if (swap) {
    // A refused swap still counts as a finished bounce, because the new file exists; the reason is
    // added below its name.
    auto applied = state::apply_bounce(*links.store, cue_id, track_id, copy, result);
    if (!applied) text += "\n" + std::string(state::user_text(applied.error())) + ".";
  }
  show_result(*links.alerts, "Bounce finished", std::move(text));
}

}  // namespace

std::string bounce_finished_text(const dsp::BounceResult& result) {
  std::string text = project::to_utf8_lossy(result.path.filename().native());
  if (result.reduction_db > 0.0) {
    text += " \u2014 reduced by " + one_decimal(result.reduction_db) +
            " dB to stay under \u22121 dBTP.";
  }
  return text;
}

void start_bounce(const BounceLinks& links, std::string cue_id, std::string track_id) {
  // render_and_report uses these three without testing them, so nothing is asked unless all are
  // there.
  if (!links.alerts || !links.pool || !links.render) return;
  links.alerts->show({.title = "Bounce track",
                      .content = kBounceQuestion,
                      .yes = "Bounce & swap",
                      .yes_variant = state::AlertButtonVariant::Submit,
                      .no = "Bounce only",
                      .cancel = state::CancelButton::shown},
                     [links, cue_id = std::move(cue_id), track_id = std::move(track_id)](
                         state::AlertResult answer, std::optional<std::string>) {
                       // Everything is passed by value, so the task does not depend on this
                       // callback staying alive.
                       return render_and_report(links, cue_id, track_id, answer);
                     });
}

}  // namespace qv::ui::windows::track_audio

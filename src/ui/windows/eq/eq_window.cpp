/*
 * Joins an EQ editor to a live analyser for one target. The first render that resolves the target
 * makes a tap and starts a loop task that reads it and draws into the page; unmounting spawns the
 * tap's removal. Edits go the other way, from the editor's callback through apply_eq_edit into the
 * project, which the render and the editor read again by target.
 */
#include "ui/windows/eq/eq_window.h"

#include <optional>
#include <utility>

#include "mixer/output_records.h"
#include "playback/output_eq_taps.h"
#include "ui/widgets/eq_editor.h"
#include "ui/windows/eq/rta_loop.h"
#include "ui/windows/window_openers.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::VNode;

// Made once per window.
struct EqWindowState {
  // Null means no loop was started, so unmounting has nothing to clear.
  std::shared_ptr<mixer::RtaTap> tap;  // from the first render that finds the target
  core::OwnedSignal<std::optional<std::size_t>> selected{std::nullopt};
};

VNode render_eq_window(const EqWindowProps& props) {
  auto page = core::use_page();
  auto& tasks = core::use_tasks();
  auto messages = core::use_context<WindowMessages>();
  auto context = core::use_context<WindowContext>();
  const runtime::Executor ui = core::detail::current_host().executor();
  auto& st = core::use_first([] { return std::make_shared<EqWindowState>(); });

  // Installed ahead of the early return below, so Escape also works in a window whose target was
  // not found.
  core::use_first([&] {
    if (messages) {
      std::weak_ptr<DesktopWindow> self = context ? context->self : std::weak_ptr<DesktopWindow>{};
      // What the dialog and an open dropdown left over.
      messages->handler = [self](const nlohmann::json& m) {
        if (m.value("type", "") != "keydown") return;
        const auto code = m.find("code");
        if (code == m.end() || !code->is_string() || *code != "Escape") return;
        if (auto window = self.lock()) window->close();
      };
    }
    return true;
  });
  // The removal is spawned on the executor, not through the window's own tasks, so it can outlast
  // the window; its copy of the pointer keeps the tap alive until then.
  core::use_unmount([st, sched = props.scheduler, ui] {
    st->selected.retire();
    if (!st->tap || sched == nullptr) return;
    runtime::spawn(
        ui, [sched, tap = st->tap](std::stop_token) { return playback::clear_rta(*sched, tap); });
  });

  const auto resolved = state::resolve_eq_target(props.store->project.get(), props.target);
  if (!resolved) return core::fragment();

  // The tap doubles as the started mark: a target that goes and comes back finds it set, and no
  // second loop begins. Device key and rate are therefore those of the first successful lookup. A
  // rate of 0 becomes 48000, while 44100 is passed on as it is.
  if (!st->tap) {
    const bool is_track = props.target.kind == state::EqTarget::Kind::track;
    st->tap = std::make_shared<mixer::RtaTap>(
        is_track ? mixer::TapTarget::Track : mixer::TapTarget::Output, props.target.id);
    RtaLoopLinks links{
        .store = props.store,
        .scheduler = props.scheduler,
        .tap = st->tap,
        .device_key = resolved->device_key,
        .rate_hz = resolved->rate_hz == 0 ? 48000.0f : static_cast<float>(resolved->rate_hz),
        .page = page,
    };
    tasks.spawn([links = std::move(links)](std::stop_token stop) { return rta_loop(links, stop); });
  }

  // The callbacks hold a pointer to the props, not a copy, so the props must stay in place for as
  // long as the editor can call them.
  const EqWindowProps* p = &props;
  return el("div")
      .key("eq-window")
      .attr("class", "eq-window full")
      .child(widgets::eq_editor(widgets::EqEditorProps{
          .eq = [p]() -> const model::Equalizer* {
            // Resolved again on each call, so no EQ pointer is kept across project changes; null
            // tells the editor the target is gone.
            const auto found = state::resolve_eq_target(p->store->project.get(), p->target);
            return found ? found->eq : nullptr;
          },
          .selected = st->selected,
          .onchange =
              [p, ui](model::Equalizer next) {
                state::apply_eq_edit(*p->store, p->scheduler, ui, p->target, next);
              },
      }));
}

}  // namespace

const core::FunctionComponent<EqWindowProps> eq_window{"eq_window", render_eq_window};

// The slot is emptied before the name is looked up, so an unknown target still closes the open
// window. The name is taken before the target is moved into the request.
runtime::Task<void> open_eq_window(WindowContext context, state::EqTarget target) {
  auto host = context.host;
  if (auto open = host->in_slot(WindowSlot::eq_window)) open->close();
  auto name = state::eq_target_name(host->store->project.peek(), target);
  if (!name) co_return;
  PopupRequest request{
      .kind = WindowKind::eq,
      .name = std::move(*name),
      .calling = context.self.lock(),
      .parent = Parent::main_window,
      .props = {.store = host->store,
                .cue_index = 0,
                .cue_id = {},
                .imports = nullptr,
                .eq_target = std::move(target)},
  };
  co_await open_window(host, std::move(request));
}

}  // namespace qv::ui::windows

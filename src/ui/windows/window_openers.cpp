/*
 * Turns user actions into secondary windows. Each opener gathers what its window needs into a
 * PopupRequest and awaits open_window, which looks up the kind's rule, deals with a window already
 * in the slot and then has the host create the new one. The top bar's pair consults its own weak
 * handle before that and stores the new window there afterwards. Contexts, handles and stores are
 * taken by value, because a suspended task may outlive the caller's copies.
 */
#include "ui/windows/window_openers.h"

#include <atomic>
#include <utility>

namespace qv::ui::windows {
namespace {

// Lowers an opening flag however the creation ends (also when its task is
// dropped while it waits).
class OpeningHeld {
 public:
  // Expects a flag the caller has already raised, and keeps only a reference, so the flag must
  // outlive this object; those from opening_flag are statics and do.
  explicit OpeningHeld(std::atomic<bool>& flag) : flag_(flag) {}
  ~OpeningHeld() { flag_.store(false); }
  // A copy would lower the flag at its own end, while the creation it stands for could still be
  // running.
  OpeningHeld(const OpeningHeld&) = delete;
  OpeningHeld& operator=(const OpeningHeld&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// Null once the asking window is gone; the request then carries no calling window.
std::shared_ptr<DesktopWindow> calling_of(const WindowContext& context) {
  return context.self.lock();
}

// The cue's id at `index`, none when the project has no cue there.
std::optional<std::string> cue_id_at(const state::GlobalStore& store, std::size_t index) {
  const auto& cues = store.project.peek().cues;
  // With three cues, index 2 gives an id and index 3 gives none; an empty project gives none for
  // every index. The id is returned as a copy, so later changes to the list do not touch it.
  if (index >= cues.size()) return std::nullopt;
  return cues[index].id;
}

}  // namespace

runtime::Task<std::shared_ptr<DesktopWindow>> open_window(std::shared_ptr<WindowHost> host,
                                                          PopupRequest request) {
  // The row lies in static storage, so the reference stays good across the suspensions below.
  const WindowRule& rule = window_rule(request.kind);
  if (auto open = host->in_slot(rule.slot)) {
    switch (rule.when_open) {
      case WhenOpen::replace:
        // Leaves the switch and goes on to the creation below; the other two cases end the task
        // here with null.
        open->close();
        break;
      case WhenOpen::focus_if_shown:
        if (open->is_visible() && !open->is_minimised()) open->focus();
        co_return nullptr;
      case WhenOpen::nothing:
        co_return nullptr;
    }
  }
  // Unguarded kinds must not touch a flag: opening_flag gives them all the same one, so a clock
  // being created would block a settings window.
  if (rule.guard == OpeningGuard::none) {
    co_return co_await host->create_popup_window(std::move(request));
  }
  std::atomic<bool>& flag = opening_flag(rule.guard);
  // Tests and raises the flag in one step. When it was already up, this returns before `held`
  // exists; otherwise the destructor would lower the flag of the creation still under way.
  if (flag.exchange(true)) co_return nullptr;
  OpeningHeld held(flag);
  // Awaited here so that `held` lives in this coroutine until the creation has ended.
  co_return co_await host->create_popup_window(std::move(request));
}

runtime::Task<void> edit_cue(WindowContext context, std::size_t cue_index) {
  auto id = cue_id_at(*context.host->store, cue_index);
  if (!id) co_return;
  // A named request: g++ 12 destroys an aggregate temporary in a co_await
  // expression twice.
  PopupRequest request{
      .kind = WindowKind::edit_cue,
      .name = {},
      .calling = calling_of(context),
      .parent = Parent::main_window,
      .props = {.store = context.host->store,
                .cue_index = cue_index,
                .cue_id = std::move(*id),
                .imports = nullptr},
  };
  co_await open_window(context.host, std::move(request));
}

// A top bar window kept in the bar's own handle: nothing happens while the
// one in `handle` is open.
runtime::Task<void> show_top_bar_window(WindowContext context, WindowKind kind,
                                        std::shared_ptr<std::weak_ptr<DesktopWindow>> handle) {
  // A closed window can still be held by someone else, so a successful lock alone does not mean it
  // is open.
  if (auto open = handle->lock(); open && open->is_open()) co_return;
  PopupRequest request{
      .kind = kind,
      .name = {},
      .calling = calling_of(context),
      .parent = Parent::main_window,
      .props = {.store = context.host->store, .cue_index = 0, .cue_id = {}, .imports = nullptr},
  };
  auto created = co_await open_window(context.host, std::move(request));
  // On null the handle keeps its former value. It is weak, so the bar never keeps a window alive.
  if (created) *handle = created;
}

runtime::Task<void> show_clock(WindowContext context,
                               std::shared_ptr<std::weak_ptr<DesktopWindow>> handle) {
  // Not a coroutine itself: it hands back the inner task, whose own parameters take over the
  // context and the handle.
  return show_top_bar_window(std::move(context), WindowKind::clock, std::move(handle));
}

runtime::Task<void> show_cue_text(WindowContext context,
                                  std::shared_ptr<std::weak_ptr<DesktopWindow>> handle) {
  return show_top_bar_window(std::move(context), WindowKind::cue_text_viewer, std::move(handle));
}

runtime::Task<void> show_meters_window(WindowContext context) {
  PopupRequest request{
      .kind = WindowKind::meters,
      .name = {},
      .calling = calling_of(context),
      .parent = Parent::main_window,
      .props = {.store = context.host->store, .cue_index = 0, .cue_id = {}, .imports = nullptr},
  };
  co_await open_window(context.host, std::move(request));
}

runtime::Task<void> edit_cue_text(WindowContext context, std::size_t cue_index,
                                  OnMainWindow on_main_window) {
  auto id = cue_id_at(*context.host->store, cue_index);
  if (!id) co_return;
  PopupRequest request{
      .kind = WindowKind::edit_cue_text,
      .name = {},
      .calling = calling_of(context),
      .parent = on_main_window == OnMainWindow::yes ? Parent::main_window : Parent::calling_window,
      .props = {.store = context.host->store,
                .cue_index = cue_index,
                .cue_id = std::move(*id),
                .imports = nullptr},
  };
  co_await open_window(context.host, std::move(request));
}

runtime::Task<void> open_settings(WindowContext context) {
  PopupRequest request{
      .kind = WindowKind::settings,
      .name = {},
      .calling = calling_of(context),
      .parent = Parent::main_window,
      .props = {.store = context.host->store, .cue_index = 0, .cue_id = {}, .imports = nullptr},
  };
  co_await open_window(context.host, std::move(request));
}

runtime::Task<void> open_import_cues(WindowContext context,
                                     std::shared_ptr<state::ImportStore> imports) {
  // A reference into the import store, so it is used up before `imports` is moved into the request
  // and before the first suspension.
  const auto& loaded = imports->import_project.peek();
  if (!loaded) co_return;
  // An unnamed project loaded from "shows/friday.json" gives "friday"; a name in its settings wins
  // over the file's.
  std::string name = loaded->project.settings.name.empty() ? loaded->path.stem().string()
                                                           : loaded->project.settings.name;
  // An open import window already shows the held source (its form follows
  // the store); its title names that source too.
  const WindowRule& rule = window_rule(WindowKind::import_cues);
  if (auto open = context.host->in_slot(rule.slot)) {
    // Must come before the request takes `name` by move. The title changes even for a minimised
    // window, which open_window then leaves unfocused.
    open->set_title(window_title(own_title(rule, name)));
  }
  PopupRequest request{
      .kind = WindowKind::import_cues,
      .name = std::move(name),
      .calling = calling_of(context),
      .parent = Parent::main_window,
      .props = {.store = context.host->store,
                .cue_index = 0,
                .cue_id = {},
                .imports = std::move(imports)},
  };
  co_await open_window(context.host, std::move(request));
}

runtime::Task<void> open_batch_edit(WindowContext context) {
  // Checked ahead of the slot, so on an empty project a batch edit window that is already open is
  // not focused either.
  if (context.host->store->project.peek().cues.empty()) co_return;
  PopupRequest request{
      .kind = WindowKind::batch_edit,
      .name = {},
      .calling = calling_of(context),
      .parent = Parent::main_window,
      .props = {.store = context.host->store, .cue_index = 0, .cue_id = {}, .imports = nullptr},
  };
  co_await open_window(context.host, std::move(request));
}

}  // namespace qv::ui::windows

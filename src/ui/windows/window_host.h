// Secondary windows: how they are created and where the open ones are kept.
// One WindowHost per program, provided as context to every window's tree
// (with the window itself as a WindowContext), so any window can open
// another.
//
//   auto contents = program_window_contents(services);
//   auto host = std::make_shared<WindowHost>(store, ui, backend, contents);
//   host->registries = session->registries();
//   host->main_desktop = main;      // once the main window's start-up finished
//
//   // In any window's component: open one by its rules (window_openers.h).
//   auto context = core::use_context<WindowContext>();
//   PopupRequest request{.kind = WindowKind::settings,
//                        .name = {},
//                        .calling = context->self.lock(),
//                        .parent = Parent::main_window,
//                        .props = {.store = context->host->store}};
//   tasks.spawn([host = context->host, request](std::stop_token) {
//     return open_window(host, request);
//   });
//
// A window's content is registered once, by kind, in window_contents.cpp:
//   contents.set(WindowKind::edit_cue, [services](const WindowProps& p) {
//     return edit_cue_window({p.store, p.cue_index, p.cue_id, services});
//   });
// and renders under the window root (window_root.h), which provides the
// store, the show's registries, the window's AlertStore, TooltipStore (where
// its rule says), DropdownHost, WindowContext
// and WindowMessages (the content's share of the page's keys).
//
// Creating a window (create_new_window, with create_popup_window choosing the
// parent, the size and the position first):
//   1. the parent: the main window when asked for and still open, else the
//      window that asks;
//   2. relative windows: 80 % of the parent's content, never below the base
//      size, which is also their minimum; positioned so that their content
//      comes out centred over the parent's, and centred again once the window
//      manager has framed them. Fixed windows: their size, no position;
//   3. when the window that asks is full screen it leaves full screen first,
//      and the creation waits kLeaveFullScreenWait, so the new window does not
//      open in a full-screen space;
//   4. the backend builds the native window (titled "Quorvelle - {own}", no
//      menu bar of its own) with the window's root tree around the content
//      its kind has in WindowContents, and the window goes into its slot.
//
// Openers of slots kept here read the rule's WhenOpen: `replace` closes the
// window in the slot first; `focus_if_shown` and `nothing` open nothing
// while one is open. The import and batch edit windows also hold their
// opening flag (an atomic swap) while they are being created; a closed
// window simply fails to upgrade from its slot. A window closed while its
// opener still waits leaves the slot empty.
//
// UI thread only; the creations are tasks on the UI executor.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell/file_dialogs.h"
#include "platform/shell/placement.h"
#include "playback/multiplex_manager.h"
#include "reactive/signal.h"
#include "runtime/asio.h"
#include "runtime/blocking_pool.h"
#include "state/clipboard.h"
#include "state/eq_target.h"
#include "state/global_store.h"
#include "state/go_commands.h"
#include "state/show_control.h"
#include "state/show_registries.h"
#include "ui/core/vnode.h"
#include "ui/windows/window_table.h"

namespace qv::ui::windows {

inline constexpr std::chrono::milliseconds kLeaveFullScreenWait{600};

// A native window as the openers see it.
class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;
  virtual bool is_open() const = 0;
  virtual platform::shell::WindowGeometry geometry() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual void leave_fullscreen() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimised() const = 0;
  virtual void focus() = 0;
  // Closes at once, past any close question.
  virtual void close() = 0;
  // Asked when the user closes the window (its close button, the window
  // manager): true lets it close. Windows without such a close ignore it.
  virtual void set_close_check(std::function<bool()> /*check*/) {}
  // Floats above other windows, or back to the normal level.
  virtual void set_keep_above(bool above) = 0;
  // The title bar's text.
  virtual void set_title(const std::string& /*title*/) {}
};

// What a window's content is given. Each window receives the store itself
// (windows share no context with the main window).
struct WindowProps {
  std::shared_ptr<state::GlobalStore> store;
  // The cue editor and the cue text editor: the cue's index in the project's
  // cue list and its id as it was at opening. Writes resolve the cue by id,
  // so cues inserted, removed or dragged above it meanwhile do not redirect
  // them to another cue.
  std::size_t cue_index = 0;
  std::string cue_id;
  std::shared_ptr<state::ImportStore> imports;              // the import window
  std::optional<state::EqTarget> eq_target = std::nullopt;  // the EQ window
};

// A window kind's content: the component tree inside the window's root.
using ContentFactory = std::function<core::VNode(const WindowProps&)>;

// The content of each kind of window. A kind with no content registered
// opens its window with the root alone (stylesheets, theme, dialog).
class WindowContents {
 public:
  void set(WindowKind kind, ContentFactory factory);
  // None when the kind has no content.
  std::optional<core::VNode> make(WindowKind kind, const WindowProps& props) const;

 private:
  std::array<ContentFactory, 9> factories_;
};

// The contents the program's windows have; window_contents.cpp is the one
// place a window's component is registered.
// What the windows' contents reach besides the store: the show and the
// native file dialogs. Everything outlives the windows.
struct WindowServices {
  // The show's GO links; none: play and stop do nothing.
  std::function<state::GoLinks()> go_links;
  state::ShowControl* playback = nullptr;               // stops a track before it goes
  platform::shell::FileDialogTasks* dialogs = nullptr;  // none: file buttons do nothing
  runtime::BlockingPool* pool = nullptr;                // analyses and bounces; none: neither runs
  playback::Scheduler* scheduler = nullptr;  // the EQ window's analyser tap and output EQ pushes
};

WindowContents program_window_contents(std::shared_ptr<const WindowServices> services);

// A window to build, as the backend gets it.
struct NewWindow {
  WindowKind kind;
  platform::shell::WindowOptions options;  // title, size, minimum, position
  // Relative windows are centred over it again once framed.
  std::weak_ptr<DesktopWindow> centre_on;
  WindowProps props;
};

class WindowHost;

// Builds native windows. The shell's backend makes a page window and mounts
// the window's root tree; tests use a fake.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // The window exists when this returns; it shows itself as its rule says.
  virtual std::shared_ptr<DesktopWindow> create(WindowHost& host, NewWindow window) = 0;
};

enum class Parent : std::uint8_t { main_window, calling_window };

struct PopupRequest {
  WindowKind kind;
  std::string name;  // for a rule's "{}" (the import's project, the EQ's target)
  std::shared_ptr<DesktopWindow> calling;  // the window that asks
  Parent parent = Parent::main_window;
  WindowProps props;
};

class WindowHost : public std::enable_shared_from_this<WindowHost> {
 public:
  WindowHost(std::shared_ptr<state::GlobalStore> store, runtime::Executor ui,
             WindowBackend& backend, WindowContents contents);

  std::shared_ptr<state::GlobalStore> store;
  runtime::Executor ui;
  WindowContents contents;
  // The show session's clocks, bridge instances and meter views, for every
  // window's tree; null when no show runs.
  std::shared_ptr<state::ShowRegistries> registries;
  // The main window, once its start-up has finished: the parent of popups.
  std::weak_ptr<DesktopWindow> main_desktop;
  // True while a Meters window's content is mounted; the top bar's
  // output-volume popup shows bars only while it is false.
  reactive::Signal<bool> meters_open{false};

  // The window in a slot, or null when none is open there.
  std::shared_ptr<DesktopWindow> in_slot(WindowSlot slot) const;
  void keep_in_slot(WindowSlot slot, const std::shared_ptr<DesktopWindow>& window);

  // The main window when `parent` asks for it and it is open, else `calling`.
  std::shared_ptr<DesktopWindow> desktop_for_popups(
      Parent parent, const std::shared_ptr<DesktopWindow>& calling) const;

  // Leaves full screen, builds the window and keeps it in its rule's slot
  // (steps 3 and 4). Null when the window closed before it was stored.
  runtime::Task<std::shared_ptr<DesktopWindow>> create_new_window(
      std::shared_ptr<DesktopWindow> calling, NewWindow window);
  // Steps 1 to 4 for the request's kind, relative or fixed as its rule says.
  // Slot rules and guards are the openers'.
  runtime::Task<std::shared_ptr<DesktopWindow>> create_popup_window(PopupRequest request);

 private:
  WindowBackend& backend_;
  std::array<std::weak_ptr<DesktopWindow>, kWindowSlots> slots_;
};

// What every window's tree gets as context: the host and the window itself
// (the calling window of the openers it runs).
struct WindowContext {
  std::shared_ptr<WindowHost> host;
  std::weak_ptr<DesktopWindow> self;
};

}  // namespace qv::ui::windows

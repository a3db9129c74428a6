// The main window: the root component of the program's first window and the
// owner of what every window shares. On its first render it centres its
// window, reports the program ready for handed-over files, shows the window
// once its page is styled, opens the launch file (or a new project), starts
// the show session and refreshes the audio devices. It provides the store,
// the session's registries, the live-playback answers, its dialog model and
// the import store to the components below, follows the theme and size
// settings, titles the window after the project and its active tags,
// answers the keyboard, and asks whether to save before its window closes
// (the answer may end the program).
//
//   auto links = std::make_shared<MainWindowLinks>(MainWindowLinks{...});
//   root = renderer.mount(window->link(), main_window(MainWindowProps{links}));
//
// Layout, top level first: the stylesheets, the focus overlay while the
// window lacks the focus, the dialog while one is open, then one
// ".container" holding the top bar, the group tabs, the cue list (one row
// per cue of the shown group) or, while the setting pad_view is on, the pad
// view (pad_view.h) in its place, the cue text panel and the status bar.
//
// UI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "model/project.h"
#include "platform/shell/notifications.h"
#include "platform/shell/page_window.h"
#include "project/settings.h"
#include "runtime/asio.h"
#include "runtime/blocking_pool.h"
#include "show/session.h"
#include "state/alert_store.h"
#include "state/global_store.h"
#include "state/missing_file_search.h"
#include "state/project_commands.h"
#include "ui/core/component.h"
#include "ui/windows/window_host.h"

namespace qv::ui::windows {

// What the program hands the main window. Everything outlives the window.
struct MainWindowLinks {
  std::shared_ptr<state::GlobalStore> store;
  std::shared_ptr<show::ShowSession> session;
  std::shared_ptr<platform::shell::PageWindow> window;  // its native window
  runtime::Executor ui;
  state::ProjectFileDialogs* dialogs = nullptr;
  runtime::BlockingPool* pool = nullptr;  // the UI commands' file work
  // Where notices go while the window lacks the focus; none: nowhere.
  platform::shell::DesktopNotifications* desktop_notices = nullptr;
  // The file to open at launch, if any.
  std::function<std::optional<std::filesystem::path>()> take_startup_file;
  // Called once the window has mounted (centred, ready for handed-over files).
  std::function<void()> mounted;
  // Creates the secondary windows; the main window becomes its popups'
  // parent once its start-up has finished.
  std::shared_ptr<WindowHost> windows;

  // Set by the window once mounted: asks to save, then opens the file.
  std::function<void(std::filesystem::path)> open_file;
  // The window popups open over, once the start-up task has finished.
  std::weak_ptr<platform::shell::PageWindow> main_desktop;
  // Ends the program once the quit question is answered; none: closing the
  // window closes it without asking.
  std::function<void()> exit;

  // The menu bar's links: the locate dialog of the missing-file search, the
  // logs folder opener, and what the window hands back: the handler of a
  // menu item's id (set once mounted) and the recent projects' follower
  // (called with each change of the list).
  state::OpenFileDialog* file_dialog = nullptr;
  std::function<void()> open_logs_folder;
  std::function<void(std::string_view id)> menu_item;
  std::function<void(const std::vector<std::filesystem::path>&)> recent_projects_changed;

  // Asks the release service for a newer build, answering on `alerts`; a
  // manual check also reports "up to date" and failures. Started once after
  // the first render and by Help > Check for Updates. None: no checks.
  std::function<void(std::shared_ptr<state::AlertStore> alerts, bool manual)> check_for_updates;
};

struct MainWindowProps {
  std::shared_ptr<MainWindowLinks> links;
  bool operator==(const MainWindowProps&) const = default;
};

extern const core::FunctionComponent<MainWindowProps> main_window;

// Whether the cue text panel shows: never in the pad view; with Dynamic only
// for a selected cue with text.
bool cue_text_shown(const project::Settings& settings, const std::optional<model::Cue>& selected);

// The project commands as the main window gives them.
state::ProjectLinks project_links(const MainWindowLinks& links);

}  // namespace qv::ui::windows

/*
 * Builds the main window's page and connects it to the native window, the show session and the
 * keyboard. The first render creates the long-lived state, and the hooks after it capture parts of
 * that state, so it has to come first. Signals read while rendering or inside an effect bring the
 * page, title, theme and recent list up to date when the store changes. In the other direction,
 * key messages pass through the main-window key handler into tasks on the UI executor. Opening the
 * project and starting the session run as a separate task beside the one that reveals the window.
 */
#include "ui/windows/main/main_window.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/interface_addresses.h"
#include "platform/log.h"
#include "platform/shell/placement.h"
#include "platform/shell/reveal.h"
#include "runtime/timer.h"
#include "state/alert_store.h"
#include "state/clipboard.h"
#include "state/confirmation_flows.h"
#include "state/cue_list_commands.h"
#include "state/device_refresh.h"
#include "state/go_commands.h"
#include "state/project_store_ops.h"
#include "state/row_playback_impl.h"
#include "state/selection.h"
#include "ui/rows/cue_items.h"
#include "ui/rows/cue_list.h"
#include "ui/rows/items_store.h"
#include "ui/widgets/alert.h"
#include "ui/widgets/app_styles.h"
#include "ui/widgets/cue_text.h"
#include "ui/widgets/dropdown.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tooltip.h"
#include "ui/widgets/window_events.h"
#include "ui/windows/import_dialogs/multitrack_dialog.h"
#include "ui/windows/main/app_menu.h"
#include "ui/windows/main/cue_drop.h"
#include "ui/windows/main/cue_list_actions.h"
#include "ui/windows/main/group_tabs.h"
#include "ui/windows/main/main_keys.h"
#include "ui/windows/main/pad_view.h"
#include "ui/windows/main/status_bar.h"
#include "ui/windows/main/top_bar.h"
#include "ui/windows/main/window_title.h"
#include "ui/windows/shell_windows.h"
#include "ui/windows/window_centring.h"
#include "ui/windows/window_openers.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::EventType;
using core::VNode;

// What the window keeps for its life besides its hooks.
struct MainWindowState {
  std::shared_ptr<widgets::TooltipStore> tooltip;
  std::shared_ptr<rows::ItemsStore<model::Cue>> cues;
  std::shared_ptr<state::AlertStore> alerts;
  std::shared_ptr<state::ImportStore> imports;
  std::shared_ptr<state::GlobalRowPlayback> playback;
  // Empty until the page's listeners are installed, which happens in a later hook than the one
  // that fills the rest; unmounting checks it for that reason.
  std::optional<widgets::WindowEvents> events;
  std::shared_ptr<const TopBarLinks> top_bar;
  std::shared_ptr<const StatusBarLinks> status_bar;
  std::shared_ptr<DesktopWindow> desktop;  // this window, as the openers see it
  // Its host is the window set from the links and may be null; the handlers here test it before
  // opening another window.
  std::shared_ptr<WindowContext> context;
  std::shared_ptr<widgets::OutputEqOpener> output_eq;  // the faders' EQ buttons
  std::shared_ptr<const CueListActions> cue_list_actions;
  std::shared_ptr<const PadViewLinks> pads;
};

// The project's cues in the list of rows; every index is the cue's place in
// the project.
VNode main_cue_list(const std::shared_ptr<state::GlobalStore>& store,
                    const MainWindowState& state) {
  rows::CueListProps<model::Cue> list;
  list.list_type = rows::CueListType::Main;
  list.items = state.cues;
  // Passed as the address of the signal, so the list works on the live selection. The
  // multi-selection on the next line is a value read now, and a change to it redraws this window.
  list.selected_index = &store->selected_cue;
  list.multi_selected = store->multi_selected.get();
  list.seek_enabled = true;
  list.copy_paste_enabled = true;
  state.cue_list_actions->install(list);
  list.on_drop = [store, imports = state.imports,
                  context = state.context](const std::vector<std::string>& paths) {
    // The dropped paths go into the import store first; the task spawned below then opens the
    // import window on that same store.
    drop_files_on_cue_list(*store, *imports, paths);
    if (!context->host) return;
    runtime::spawn(context->host->ui, [context, imports](std::stop_token) {
      return open_import_cues(*context, imports);
    });
  };
  for (const auto& g : store->project.get().groups) {
    // The colour is narrowed to eight bits, so a value of 256 would arrive as 0.
    list.groups.push_back({g.id, g.name, static_cast<std::uint8_t>(g.color)});
  }
  // The same id the group tabs set; empty means the "All" tab.
  list.group_filter = store->active_group.get();
  return rows::cue_list<model::Cue>(std::move(list));
}

// The window manager frames a window only once it is shown, so the centring
// at mount counted the content alone: once framed it is centred again.
runtime::Task<void> center_once_framed(platform::shell::Window& window, std::stop_token stop) {
  // A function instead of a point, so the geometry is read when the target is asked for and can
  // include the frame. It holds the window by reference, so the window has to outlive this task.
  FramedTarget on_screen = [&window]() -> std::optional<platform::shell::PhysicalPoint> {
    auto screen = platform::shell::primary_monitor();
    // With no primary monitor there is nothing to centre on, so no target is given.
    if (!screen) return std::nullopt;
    return platform::shell::main_window_position_on_screen(*screen,
                                                           platform::shell::read_geometry(window));
  };
  co_await move_once_framed(window, std::move(on_screen), stop);
}

// Resolves once the page has laid out and painted what it was sent before
// it; a hidden page (no frames) answers after half a second.
constexpr std::string_view kDrawnScript =
    "await new Promise((done) => {"
    " requestAnimationFrame(() => setTimeout(done));"
    " setTimeout(done, 500);"
    "});"
    "return true;";

// The steps run strictly one after another: project, session, audio devices, preparation, first
// drawing. The shared pointers are taken by value, so they stay alive across each wait.
runtime::Task<void> start_up(std::shared_ptr<MainWindowLinks> links,
                             std::shared_ptr<DesktopWindow> desktop,
                             std::shared_ptr<core::PageHost> page) {
  auto project = project_links(*links);
  auto& store = *links->store;
  // Both an unset function and one that returns nothing mean that there is no launch file.
  if (auto file = links->take_startup_file ? links->take_startup_file() : std::nullopt) {
    log::info("opening the launch file", {{"path", file->string()}});
    co_await state::open_project_path(project, *file);
  }
  // Looks at the store rather than at whether a file was given, so a launch file that left no
  // project path behind also ends in a new project.
  if (store.project_path.peek().empty()) co_await state::new_project(project);
  co_await links->session->start();
  if (links->pool != nullptr) {
    auto refreshing = state::refresh_audio_devices(store.devices, store.input_devices,
                                                   links->session->hosts(), *links->pool);
    co_await std::move(refreshing);
  }
  // Ready once the selected cue's files are checked (a GO is refused while
  // one is analysed, and an analysis's end plans the cue anew), open and
  // filled, so its first GO opens nothing (a hung share or a long analysis
  // holds the start no longer than the limit), and once the window shows
  // the show: a key pressed while the page still lays out its first rows
  // waits behind that work.
  auto preparing = links->session->prepared(show::ShowSession::kStartPrepareLimit);
  co_await std::move(preparing);
  auto drawing = page->eval_await(std::string(kDrawnScript));
  (void)co_await std::move(drawing);
  // Set after the waits above, so whoever goes by these pointers meets a window whose project is
  // open and whose page has had its chance to draw.
  links->main_desktop = links->window;
  if (links->windows) links->windows->main_desktop = desktop;
  log::info("main window started",
            {{"cues", static_cast<std::uint64_t>(store.project.peek().cues.size())}});
}

VNode render(const MainWindowProps& props) {
  auto links = props.links;
  auto store = links->store;
  auto page = core::use_page();
  auto& tasks = core::use_tasks();
  auto dropdowns = widgets::use_dropdown_host();

  // Runs on the first render alone; later renders get the same object back by reference. The order
  // inside matters where one member is built from another: desktop, then context, then the EQ
  // opener and the list actions.
  auto& state = core::use_first([&] {
    MainWindowState s;
    s.tooltip = std::make_shared<widgets::TooltipStore>();
    // The store is given a way to reach the cues instead of a copy, and reads them through the
    // project signal each time it asks.
    s.cues = std::make_shared<rows::ItemsStore<model::Cue>>(
        [store]() -> const std::vector<model::Cue>& { return store->project.get().cues; });
    s.alerts = std::make_shared<state::AlertStore>(links->ui);
    s.imports = std::make_shared<state::ImportStore>();
    // The row playback takes the session's clocks by address, or null when there is no session.
    s.playback = std::make_shared<state::GlobalRowPlayback>(
        store, links->session ? &links->session->registries()->clocks : nullptr);
    // The links are built once, and each render hands on the same pointer. go_links is a function,
    // so a GO asks the session for its links at the time it starts and not at mount.
    s.top_bar = std::make_shared<const TopBarLinks>(TopBarLinks{
        .store = store,
        .imports = s.imports,
        .go_links = [links] { return links->session->go_links(); },
        .dialogs = dynamic_cast<platform::shell::FileDialogTasks*>(links->dialogs),
    });
    s.status_bar = std::make_shared<const StatusBarLinks>(StatusBarLinks{
        .store = store,
        .pool = links->pool,
        .list_addresses = platform::ipv4_address_list,
        .notices = std::make_shared<const NotificationsLinks>(
            NotificationsLinks{.store = store, .desktop = links->desktop_notices}),
    });
    s.desktop = std::make_shared<PageDesktop>(links->window);
    s.context = std::make_shared<WindowContext>(WindowContext{links->windows, s.desktop});
    s.output_eq = output_eq_opener(s.context);
    s.pads = std::make_shared<const PadViewLinks>(PadViewLinks{
        .store = store,
        .go_links = [links] { return links->session->go_links(); },
        .ui = links->ui,
    });
    // Stays empty without a worker pool, and the list actions receive the empty optional as it is.
    std::optional<state::AnalysisLinks> analysis;
    if (links->pool != nullptr) analysis.emplace(state::AnalysisLinks{links->ui, *links->pool});
    s.cue_list_actions = std::make_shared<const CueListActions>(CueListActionLinks{
        .store = store,
        .alerts = s.alerts,
        .control = &links->session->playback_control(),
        .go_links = [links] { return links->session->go_links(); },
        .ui = links->ui,
        .edit_cue =
            [ui = links->ui, context = s.context](std::size_t cue) {
              // Checked when the editor is asked for, not when the action is built.
              if (!context->host) return;
              runtime::spawn(ui,
                             [context, cue](std::stop_token) { return edit_cue(*context, cue); });
            },
        .analysis = analysis,
    });
    return s;
  });

  // Mount: centre, then accept handed-over files directly.
  core::use_first([&] {
    // Done before the window is revealed, so it first appears near its final place; the task below
    // corrects for the frame afterwards.
    if (links->window) platform::shell::center_main_window_on_screen(links->window->window());
    links->open_file = [links, alerts = state.alerts](std::filesystem::path path) {
      state::confirm_open_project(project_links(*links), *alerts, std::move(path));
    };
    // The commands are built once, here, but the recent projects are read at each menu choice, so
    // an id that refers to the list is resolved against its current state.
    links->menu_item = [links, commands = main_menu_commands(links, state.alerts, state.imports,
                                                             state.context)](std::string_view id) {
      handle_app_menu_item(id, links->store->settings.peek().recent_projects, commands);
    };
    // Called after both handlers are in place, so a file or menu item handed over from inside this
    // call already finds them.
    if (links->mounted) links->mounted();
    return true;
  });
  // The links outlive the window: files and menu items handed over later
  // find no window, and the links no longer own themselves through these.
  core::use_unmount([links] {
    links->open_file = {};
    links->menu_item = {};
  });

  // Closing asks about saving first; only the question's answer exits.
  core::use_first([&] {
    if (links->window && links->exit) {
      links->window->window().set_close_request([links, alerts = state.alerts] {
        state::confirm_quit(project_links(*links), *alerts, links->exit);
        // Refuses the close at once, because the question is answered later; links->exit is handed
        // to it to carry the exit out.
        return false;
      });
    }
    return true;
  });

  // Title: the project (tags) and its path, which Save As changes alone.
  core::use_effect([links, store] {
    // Both signals are read inside the effect, so a change to either sets the title again.
    auto title = main_window_title(store->project.get(), store->project_path.get());
    if (links->window) links->window->window().set_title(title);
    return core::Cleanup{};
  });

  // Two separate tasks, so a slow project or device does not delay showing the window.
  core::use_first([&] {
    if (links->window) {
      tasks.spawn([links, page](std::stop_token stop) -> runtime::Task<void> {
        auto& window = links->window->window();
        co_await platform::shell::reveal_window_when_styled(page, window,
                                                            platform::shell::Focus::take, stop);
        // Has to follow the reveal, since the frame it waits for exists only once the window is
        // shown.
        co_await center_once_framed(window, stop);
      });
    }
    tasks.spawn([links, desktop = state.desktop, page](std::stop_token) {
      return start_up(links, desktop, page);
    });
    // Silent unless a newer build exists.
    if (links->check_for_updates) links->check_for_updates(state.alerts, false);
    return true;
  });

  // Open Recent follows the list, whichever command changed it.
  core::use_effect([links, store] {
    // Reading the settings signal makes any settings change run this again, so the callback can
    // receive a list equal to the one before.
    const auto& recent = store->settings.get().recent_projects;
    if (links->recent_projects_changed) links->recent_projects_changed(recent);
    return core::Cleanup{};
  });

  core::use_effect([store, page] {
    const auto& settings = store->settings.get();
    // Applies the interface size along with dark mode, on the first run and after each settings
    // change.
    widgets::handle_dark_mode_change(*page, settings.dark_mode, settings.ui_size);
    return core::Cleanup{};
  });

  // The contexts are how the components below reach the window's stores without props; the group
  // tabs, for example, take their alert store from here.
  core::provide_context(state.tooltip);
  core::provide_context(store);
  if (links->session) core::provide_context(links->session->registries());
  // The type is spelled out because the rows and pads look the playback up by its interface, while
  // the state holds the concrete class.
  core::provide_context<model::RowPlayback>(state.playback);
  core::provide_context(state.alerts);
  core::provide_context(state.imports);
  // Without a window host the openers are not provided at all, so a component that uses them has
  // to cope with their absence.
  if (links->windows) {
    core::provide_context(links->windows);
    core::provide_context(state.context);
    core::provide_context(state.output_eq);
  }

  // Builds the actions behind the keys and installs the listeners last, when everything they
  // capture exists.
  core::use_first([&] {
    if (links->window) {
      links->window->window().on_focus_changed(
          [store](bool focused) { store->main_window_focused.set(focused); });
    }
    // Becomes null when the page host does not also implement PageScripts.
    store->main_window = std::dynamic_pointer_cast<state::PageScripts>(page);
    // Spawned rather than awaited, so the handler returns at once and the next key is taken while
    // this GO is still under way.
    auto play = [links, store](std::size_t cue) {
      runtime::spawn(links->ui, [links, store, cue](std::stop_token) {
        return keyboard_go(
            store, [links] { return links->session->go_links(); }, cue);
      });
    };
    auto stop_all = [links](playback::LockedCues locked) {
      runtime::spawn(links->ui, [links, locked](std::stop_token) -> runtime::Task<void> {
        // The links are fetched inside the task, so the stop goes through the control that is
        // current when it starts.
        auto stopping = links->session->go_links().control.stop_all(locked, {});
        co_await std::move(stopping);
      });
    };
    // The key uses the same action object as the cue list, so both ways of opening the editor
    // behave alike.
    auto edit = [actions = state.cue_list_actions](std::size_t cue) { actions->edit(cue); };
    auto edit_text = [links, context = state.context](std::size_t cue) {
      if (!context->host) return;
      runtime::spawn(links->ui, [context, cue](std::stop_token) {
        return edit_cue_text(*context, cue, OnMainWindow::yes);
      });
    };
    state.events = widgets::install_window_events(
        page, links->ui,
        [links, alerts = state.alerts, imports = state.imports, play, stop_all, edit, edit_text,
         dropdowns](const nlohmann::json& m) {
          // Captures by reference, which holds because the links built below last only for the
          // handling of this one message.
          auto close_popup = [&dropdowns] { return widgets::close_open_popup(dropdowns.get()); };
          handle_main_window_message(
              m, {links->store, *alerts, *imports, links->session->playback_control(), play,
                  stop_all, edit, edit_text, close_popup});
        });
    return true;
  });
  // Refers to the state kept by the first hook, so it relies on that state still being there at
  // unmount.
  core::use_unmount([&state] {
    if (state.events) widgets::remove_window_events(*state.events);
  });

  // Render.
  const auto& settings = store->settings.get();
  // Optional: with no selected cue the cue text below gets an empty string.
  auto selected = state::get_selected_cue(*store);
  auto top = std::vector<VNode>{};
  top.push_back(window_stylesheets());
  // The flag follows the native focus callback above, so the overlay comes and goes with the
  // window's focus.
  if (!store->main_window_focused.get()) {
    top.push_back(widgets::focus_overlay().key("focus-overlay"));
  }
  // Draws nothing while the dialog is hidden.
  top.push_back(widgets::alert_popup({}).key("alert"));
  top.push_back(widgets::global_dropdown({}).key("dropdown"));

  auto container = el("div").key("container").attr("class", "container");
  container.append(widgets::global_tooltip(widgets::GlobalTooltipProps{}));
  container.append(top_bar(TopBarProps{state.top_bar}).key("top-bar"));
  container.append(group_tabs(GroupTabsProps{store}).key("group-tabs"));
  // The two views have different keys, so switching replaces one with the other instead of reusing
  // its elements.
  if (settings.pad_view) {
    container.append(pad_view(PadViewProps{state.pads}).key("pad-view"));
  } else {
    container.append(main_cue_list(store, state).key("cue-list"));
  }
  // The pending flag passed below stays up until the page reports "cueTextDidScroll", which the
  // key handler answers by clearing it.
  if (cue_text_shown(settings, selected)) {
    container.append(
        widgets::cue_text(
            widgets::CueTextProps{
                .text = selected ? selected->text : std::string(),
                .scroll_behavior = "instant",
                .scroll_after_fit = store->pending_scroll_into_view_after_cue_text.get(),
                .cue_scroll_pos = state::visible_cue_pos(*store, store->selected_cue.get()),
            })
            .key("cue-text"));
  }
  container.append(status_bar(StatusBarProps{state.status_bar}).key("bottom-bar"));
  top.push_back(std::move(container));
  // The same signal decides in the key handler whether Escape belongs to this dialog, so drawing
  // and keys agree on when it is open. It sits beside the container, not inside it.
  if (state.imports->multitrack_files.get()) {
    top.push_back(multitrack_dialog({}).key("multitrack-dialog"));
  }
  return core::fragment(std::move(top));
}

}  // namespace

const core::FunctionComponent<MainWindowProps> main_window{"main_window", render};

// The pad view is tested first and wins over the setting: with Show and the pad view on, the
// answer is still false. With Dynamic, a selected cue whose text is empty counts the same as no
// selection.
bool cue_text_shown(const project::Settings& settings, const std::optional<model::Cue>& selected) {
  if (settings.pad_view) return false;
  switch (settings.cue_text_visibility) {
    case model::CueTextVisibility::Show:
      return true;
    case model::CueTextVisibility::Hide:
      return false;
    case model::CueTextVisibility::Dynamic:
      return selected.has_value() && !selected->text.empty();
  }
  // Reached only by a value outside the three enumerators, for instance one cast from a number; it
  // hides the text.
  return false;
}

// Assembled anew at each call, by start-up, by opening a handed-over file and by closing, so each
// of them works with the session's playback control and hosts as they are then.
state::ProjectLinks project_links(const MainWindowLinks& links) {
  return state::ProjectLinks{
      .store = links.store,
      .playback = links.session->playback_control(),
      .dialogs = *links.dialogs,
      .analysis = {links.ui, *links.pool},
      .add_default_output = state::default_output_adder(links.session->hosts()),
  };
}

}  // namespace qv::ui::windows

// The one application store: the open show and everything the windows show
// or edit about it, plus the links to the parts that run elsewhere (the
// engine-to-UI channel, the remote-state channel, the password and discovery
// cells, the remote server thread).
//
// UI thread only. Reactive members are Signals: a render that reads one with
// get() is drawn again when it is written. The engine links are plain members,
// read without subscribing. Code on other threads never touches the store; it
// sends a comms::CommsMessage on a clone of `comms_tx`.
//
//   auto store = GlobalStore::create(remote_server, SettingsPlace::file(...));
//   window_scope.provide(store);
//   store->notify(NotificationLevel::info, "Project saved");
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/project.h"
#include "output/device_watcher.h"
#include "playback/cue_manager.h"
#include "playback/meter_loop.h"
#include "project/settings.h"
#include "project/settings_file.h"
#include "reactive/signal.h"
#include "runtime/mpsc.h"
#include "runtime/watch.h"
#include "state/clipboard.h"
#include "state/comms_message.h"
#include "state/notification.h"
#include "state/page_scripts.h"
#include "state/remote_links.h"

namespace qv::state {

using reactive::Signal;

// Where the settings come from and go to: the settings file in the user's
// data folder, or a test's own.
struct SettingsPlace {
  std::function<project::Settings()> load;
  std::function<void(const project::Settings&)> save;

  static SettingsPlace file(project::SettingsFile file);
};

// Audio devices by the name of their audio host.
using DevicesByHost = std::map<std::string, std::vector<output::AudioDevice>, std::less<>>;

// The notification list keeps this many, dropping the oldest.
inline constexpr std::size_t kMaxNotifications = 200;

// The project a new store starts with, before the start-up file or a new
// project replaces it.
model::Project empty_project();

class GlobalStore {
 public:
  // Loads the settings (defaults when missing or unreadable), makes the
  // channels and shared cells and starts `server`, in that order.
  static std::shared_ptr<GlobalStore> create(std::shared_ptr<RemoteServer> server,
                                             SettingsPlace settings_place);

  GlobalStore(const GlobalStore&) = delete;
  GlobalStore& operator=(const GlobalStore&) = delete;

  // Stops the running server and starts a new one on the port now set in the
  // settings, forgetting the last start's failure. The new server sees only
  // snapshots published from now on. The old thread is left to end by itself.
  void restart_server();
  // Applies to the server's next action request; "" means no password.
  void set_remote_password(std::string password);
  // Flips the setting, saves it and tells the broadcast loop.
  void toggle_broadcast_discovery();
  // Every setting but the recent projects back to its default, saved; the
  // running server's password and the broadcast follow at once.
  void reset_settings_to_defaults();
  // Appends a notification stamped with the local time, keeping the newest
  // kMaxNotifications, and counts it in `notifications_added`.
  void notify(NotificationLevel level, std::string message);

  // Writes the whole settings record to its file; every settings change ends
  // with it (the settings operations take it as their save step).
  void save_settings();

  // Reactive members.
  Signal<model::Project> project{empty_project()};
  Signal<std::filesystem::path> project_path;  // empty: never saved
  Signal<bool> main_window_focused{true};
  Signal<std::size_t> selected_cue{0};
  Signal<std::vector<std::size_t>> multi_selected;
  Signal<std::string> active_group;  // empty: all cues
  Signal<std::size_t> pad_page{0};
  Signal<bool> pending_scroll_into_view_after_cue_text{false};
  Signal<project::Settings> settings;
  Signal<std::uint64_t> analyzing_count{0};  // analyses running after a relink
  Signal<DevicesByHost> devices;             // output devices
  Signal<DevicesByHost> input_devices;
  Signal<std::vector<output::AudioDevice>> bridge_devices;  // plug-in bridge instances seen
  // Time of the last accepted GO or guarded stop.
  Signal<std::optional<std::chrono::steady_clock::time_point>> last_play_time;
  Signal<std::uint64_t> go_select_seq{0};  // raised each time a go track selects a cue
  Signal<std::uint16_t> active_server_port{0};
  Signal<bool> server_running{false};  // kept by the playback tick
  // Why the last server start failed ("remote server disabled: port …");
  // empty when it did not, and again after restart_server.
  Signal<std::string> server_failure;
  Signal<std::vector<Notification>> notifications;  // oldest first
  ClipboardStore clipboard_store;                   // emptied by new and open
  // The playing cues as the scheduler's registry holds them (cues and
  // tracks, no task handles), copied on each of its changes by StorePlayback.
  Signal<playback::CueManager> cue_manager;
  Signal<std::vector<playback::DeviceMeter>> device_meters;  // written by the meter loop
  std::weak_ptr<PageScripts> main_window;  // the main window's page while it is open
  // The project file's text as the open project was last saved, opened or
  // started empty (see project_has_changes).
  std::string saved_project_text;

  // Every notice ever appended. The list stops growing at kMaxNotifications,
  // so what is new is told by this count, never by the list's length.
  Signal<std::uint64_t> notifications_added{0};

  // Engine links.
  std::optional<runtime::Receiver<comms::CommsMessage>> comms_rx;  // taken by the message loop
  runtime::Sender<comms::CommsMessage> comms_tx;
  runtime::CancelToken server_token;
  runtime::ThreadHandle server_handle;
  runtime::WatchSender<std::string> remote_state_tx;  // the remote snapshot JSON
  std::shared_ptr<PasswordCell> password;
  std::shared_ptr<DiscoveryState> discovery;

 private:
  struct Parts;
  explicit GlobalStore(Parts parts);

  std::shared_ptr<RemoteServer> server_;
  SettingsPlace settings_place_;
};

}  // namespace qv::state

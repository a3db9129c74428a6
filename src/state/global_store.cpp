/*
 * Builds the application store around a freshly started remote server, then keeps the settings
 * signal, the settings file and the cells shared with that server in step. Creation gathers
 * everything in Parts, because the server needs its channel ends and cells before the store
 * exists. Later changes to the password or discovery must reach the signal, the file and the cell,
 * while a changed port takes effect only through restart_server.
 */
#include "state/global_store.h"

#include <utility>

#include "project/project_file.h"
#include "project/settings_ops.h"

namespace qv::state {

namespace {
constexpr const char* kNewProjectName = "New Project";
constexpr const char* kNoRemoteState = "{}";
}  // namespace

SettingsPlace SettingsPlace::file(project::SettingsFile file) {
  // Shared by both steps: a load that found an unreadable file tells the
  // next save to keep that file aside.
  auto shared = std::make_shared<project::SettingsFile>(std::move(file));
  // Each function holds a share of the file object, so it lives as long as either one, and copies
  // of the place still work on the same object.
  return {[shared] { return shared->load(); },
          [shared](const project::Settings& s) { shared->save(s); }};
}

model::Project empty_project() {
  model::Project p;
  p.settings.name = kNewProjectName;
  return p;
}

// What creation makes before the store exists.
struct GlobalStore::Parts {
  runtime::Sender<comms::CommsMessage> comms_tx;
  runtime::Receiver<comms::CommsMessage> comms_rx;
  project::Settings settings;
  runtime::WatchSender<std::string> remote_state_tx;
  std::shared_ptr<PasswordCell> password;
  std::shared_ptr<DiscoveryState> discovery;
  ServerHandles server_handles;
  std::uint16_t port;
  std::shared_ptr<RemoteServer> server;
  SettingsPlace settings_place;
};

std::shared_ptr<GlobalStore> GlobalStore::create(std::shared_ptr<RemoteServer> server,
                                                 SettingsPlace settings_place) {
  auto [comms_tx, comms_rx] = runtime::unbounded_channel<comms::CommsMessage>();
  project::Settings settings = settings_place.load();
  // Copied out here because the settings are moved into Parts before the port is.
  std::uint16_t port = settings.server_port;
  auto [remote_state_tx, remote_state_rx] = runtime::watch_channel<std::string>(kNoRemoteState);
  // Both cells hold the loaded values before the server starts, so it never runs with a blank
  // password cell or the wrong discovery flag.
  auto password = std::make_shared<PasswordCell>(settings.remote_password);
  auto discovery = std::make_shared<DiscoveryState>();
  discovery->enabled.store(settings.broadcast_discovery, std::memory_order_relaxed);

  // The first server takes the watch channel's own receiver rather than a new
  // subscription.
  auto handles = start_server(server, ServerLinks{.port = port,
                                                  .remote_state = std::move(remote_state_rx),
                                                  .comms = comms_tx,
                                                  .password = password,
                                                  .discovery = discovery});

  // The constructor is private, which rules out make_shared. The comms sender and the cells were
  // copied into the server's links above, so moving the store's own copies here leaves the
  // server's intact.
  return std::shared_ptr<GlobalStore>(new GlobalStore(Parts{
      .comms_tx = std::move(comms_tx),
      .comms_rx = std::move(comms_rx),
      .settings = std::move(settings),
      .remote_state_tx = std::move(remote_state_tx),
      .password = std::move(password),
      .discovery = std::move(discovery),
      .server_handles = std::move(handles),
      .port = port,
      .server = std::move(server),
      .settings_place = std::move(settings_place),
  }));
}

GlobalStore::GlobalStore(Parts parts)
    : settings(std::move(parts.settings)),
      active_server_port(parts.port),
      comms_rx(std::move(parts.comms_rx)),
      comms_tx(std::move(parts.comms_tx)),
      server_token(std::move(parts.server_handles.token)),
      server_handle(std::move(parts.server_handles.thread)),
      remote_state_tx(std::move(parts.remote_state_tx)),
      password(std::move(parts.password)),
      discovery(std::move(parts.discovery)),
      server_(std::move(parts.server)),
      settings_place_(std::move(parts.settings_place)) {
  // The project member is already initialised when the body runs, so an untouched new store
  // matches its own saved text.
  saved_project_text = project::project_to_xml(project.peek());
}

void GlobalStore::restart_server() {
  // Cancelled before the token is replaced below, while the store still holds the one belonging to
  // the running server.
  server_token.cancel();
  std::uint16_t port = settings.peek().server_port;
  // The same comms channel and cells are passed again, so the password and discovery state carry
  // over; only the port and the subscription are new.
  auto handles = start_server(server_, ServerLinks{.port = port,
                                                   .remote_state = remote_state_tx.subscribe(),
                                                   .comms = comms_tx,
                                                   .password = password,
                                                   .discovery = discovery});
  // Holds the port the server was started on, which can differ from the setting until the next
  // restart.
  active_server_port.set(port);
  server_failure.set({});
  server_token = std::move(handles.token);
  // Replacing the handle detaches the old thread without waiting for it.
  server_handle = std::move(handles.thread);
}

void GlobalStore::set_remote_password(std::string new_password) {
  // The cell takes its copy first, because the update below moves the string away.
  password->set(new_password);
  settings.update([&](project::Settings& s) { s.remote_password = std::move(new_password); });
  save_settings();
}

void GlobalStore::toggle_broadcast_discovery() {
  bool enabled = !settings.peek().broadcast_discovery;
  settings.update([enabled](project::Settings& s) { s.broadcast_discovery = enabled; });
  save_settings();
  discovery->enabled.store(enabled, std::memory_order_relaxed);
}

void GlobalStore::reset_settings_to_defaults() {
  // The reset gets an empty save step since it runs inside the update; the real save follows once
  // the signal holds the defaults.
  settings.update(
      [](project::Settings& s) { project::reset_to_defaults(s, [](const project::Settings&) {}); });
  save_settings();
  // Read after the update, so the cells receive the default values. The server keeps its current
  // port until it is restarted.
  const project::Settings& now = settings.peek();
  password->set(now.remote_password);
  discovery->enabled.store(now.broadcast_discovery, std::memory_order_relaxed);
}

void GlobalStore::notify(NotificationLevel level, std::string message) {
  Notification n{.message = std::move(message), .time = LocalDateTime::now(), .level = level};
  notifications.update([&](std::vector<Notification>& list) {
    list.push_back(std::move(n));
    // Each call adds one entry, so removing one is enough: a full list of 200 grows to 201 and
    // drops its oldest.
    if (list.size() > kMaxNotifications) list.erase(list.begin());
  });
  // Raised after the list is written, so whoever reacts to the count finds the new entry already
  // there.
  notifications_added.update([](std::uint64_t& n) { ++n; });
}

void GlobalStore::save_settings() {
  settings_place_.save(settings.peek());
}

}  // namespace qv::state

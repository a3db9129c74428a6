// The real server on 127.0.0.1 with a port the system picks, fed by a
// snapshot channel the test publishes on and answered by a scripted engine
// on a thread of its own (the main window's loop in the program).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "remote/server.h"
#include "runtime/mpsc.h"
#include "runtime/watch.h"
#include "state/comms_message.h"
#include "state/remote_links.h"

namespace qv::remote::test {

class ServerHarness {
 public:
  // The answer to an action: true, false, or none (the reply dropped).
  using Engine = std::function<std::optional<bool>(const state::RemoteAction&)>;

  explicit ServerHarness(ServerLimits limits = {}, std::uint16_t port = 0);
  ~ServerHarness();

  // Starts an instance and waits until it listens (false: it did not within
  // a few seconds). A restart cancels the running one without waiting.
  bool start();
  bool restart() { return start(); }
  void stop();

  std::uint16_t port() const { return port_.load(); }
  std::vector<state::RemoteAction> actions() const;
  std::vector<state::comms::RemoteServerDown> downs() const;

  runtime::WatchSender<std::string> snapshots{"{}"};
  std::shared_ptr<state::PasswordCell> password = std::make_shared<state::PasswordCell>("");
  std::shared_ptr<state::DiscoveryState> discovery = std::make_shared<state::DiscoveryState>();
  Engine engine = [](const state::RemoteAction&) { return std::optional<bool>(true); };
  // Runs on an instance's own thread once it listens; a test keeps that
  // thread busy with it. Set before the first start.
  std::function<void()> on_listening;
  // Closes the engine's end: further actions find the channel closed.
  void close_engine();
  // Runs `fn` on the running instance's thread, among its other work: a
  // test holds that thread with it while clients act, so that what they do
  // reaches the server in one turn of its loop. False when no instance has
  // come far enough to take it within a few seconds.
  bool on_server_thread(std::function<void()> fn);

 private:
  void run_engine();

  ServerLimits limits_;
  std::uint16_t asked_port_;
  std::shared_ptr<HttpRemoteServer> server_;
  std::atomic<std::uint16_t> port_{0};
  std::atomic<std::uint64_t> starts_{0};
  std::optional<runtime::Sender<state::comms::CommsMessage>> comms_tx_;
  std::optional<runtime::Receiver<state::comms::CommsMessage>> comms_rx_;
  mutable std::mutex mutex_;
  std::vector<state::RemoteAction> actions_;
  std::vector<state::comms::RemoteServerDown> downs_;
  std::vector<state::ServerHandles> instances_;
  std::optional<runtime::Executor> executor_;  // the latest instance's, under mutex_
  std::atomic<bool> engine_running_{true};
  std::thread engine_thread_;
};

}  // namespace qv::remote::test

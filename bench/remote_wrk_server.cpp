// The remote server as wrk's target, for scripts/bench.sh. Writes the bytes
// it serves into FOLDER, so that nginx can serve the very same files:
//   state.json  a 200-cue snapshot (about 60 KB), served as "/api/state"
//   asset.bin   1 MB, served as "/asset.bin" by the web files
// then listens on 127.0.0.1 (a free port), prints "port N" and serves until
// its standard input closes. With PASSWORD, actions must carry it; every
// action is answered as done.
//
//   build/release/bench/qv_remote_wrk_server FOLDER [PASSWORD]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <variant>

#include "remote/server.h"
#include "runtime/mpsc.h"
#include "runtime/watch.h"
#include "state/comms_message.h"
#include "state/remote_links.h"
#include "state/remote_snapshot.h"

namespace {

using namespace qv;

std::string snapshot_text() {
  state::RemoteSnapshot snapshot;
  for (int i = 0; i < 200; ++i) {
    std::string html = "<div><b>Cue " + std::to_string(i) + "</b> <span style=\"color: red\">";
    html += std::string(200 - std::min<std::size_t>(200, html.size() + 14), 'w') + "</span></div>";
    snapshot.cues.push_back({.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i),
                             .number = static_cast<std::uint32_t>(i + 1),
                             .name = "Cue " + std::to_string(i + 1),
                             .text = std::move(html),
                             .length_ms = 1000 * (30 + static_cast<std::uint64_t>(i))});
  }
  snapshot.outputs.push_back({.id = "main", .name = "Main", .volume = 0.5});
  return state::to_json(snapshot);
}

std::string asset_bytes() {
  std::string bytes(1 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: qv_remote_wrk_server FOLDER [PASSWORD]\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::string state_json = snapshot_text();
  static const std::string asset = asset_bytes();
  std::ofstream(folder / "state.json", std::ios::binary) << state_json;
  std::ofstream(folder / "asset.bin", std::ios::binary) << asset;
  static const remote::WebFile files[] = {{"asset.bin", asset}};

  runtime::WatchSender<std::string> snapshots(state_json);
  auto [comms_tx, comms_rx] = runtime::unbounded_channel<state::comms::CommsMessage>();
  auto server = std::make_shared<remote::HttpRemoteServer>(remote::ServerOptions{
      .bind_address = boost::asio::ip::address_v4::loopback(),
      .web = {.files = files, .index_policy = {}},
      .on_listening = [](std::uint16_t port) { std::cout << "port " << port << std::endl; },
  });
  auto handles = state::start_server(
      server, state::ServerLinks{
                  .port = 0,
                  .remote_state = snapshots.subscribe(),
                  .comms = comms_tx,
                  .password = std::make_shared<state::PasswordCell>(argc == 3 ? argv[2] : ""),
                  .discovery = std::make_shared<state::DiscoveryState>()});
  std::atomic<bool> done{false};
  std::thread engine([&] {
    while (!done.load()) {
      auto message = comms_rx.try_recv();
      if (!message) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (auto* action = std::get_if<state::comms::Remote>(&*message)) action->reply.send(true);
    }
  });
  for (std::string line; std::getline(std::cin, line);) {
  }
  done.store(true);
  engine.join();
  handles.token.cancel();
  handles.thread.join();
  return 0;
}

// qvtool show PROJECT [--wav-dir DIR] [--wing-port N] [--sq-port N]
// A headless show: the application store on the runtime without any window,
// the project's outputs opened on their hosts (Virtual devices are made
// here, since that host has none of its own, and with --wav-dir each writes
// DIR/<device>.wav) and kept matched to the devices by the output reconcile
// loop, and one command per line from standard input:
//   go N | stop N | stop-all | select N | wait MS | state | meters | quit
// N is a position in the cue list, from 0. Standard output gets JSON lines:
// the registry state, notifications and log events. The project's Wing and
// SQ consoles are connected as in the main window (show_consoles.h).
// Timecode sources are followed and go tracks act as in the main window
// (show_timecode.h, show_messages.h).
#include <boost/asio/executor_work_guard.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_host.h"
#include "platform/log.h"
#include "playback/multiplex_manager.h"
#include "playback/output_engine.h"
#include "playback/play.h"
#include "playback/stop.h"
#include "project/project_file.h"
#include "qvtool/registry.h"
#include "qvtool/show_consoles.h"
#include "qvtool/show_go.h"
#include "qvtool/show_messages.h"
#include "qvtool/show_meters.h"
#include "qvtool/show_outputs.h"
#include "qvtool/show_tick.h"
#include "qvtool/show_timecode.h"
#include "runtime/runtime.h"
#include "state/follower_link.h"
#include "state/global_store.h"
#include "state/playback_link.h"

namespace {

namespace audio = qv::platform::audio;
namespace asio = qv::runtime::asio;
namespace playback = qv::playback;
using nlohmann::json;

constexpr const char* kUsage =
    "show PROJECT [--wav-dir DIR] [--wing-port N] [--sq-port N]   (stdin: go N, stop N, stop-all, "
    "select N, wait MS, state, meters, quit)";

// The remote server is not part of a headless show.
class NoServer final : public qv::state::RemoteServer {
 public:
  void serve(qv::runtime::CancelToken, qv::state::ServerLinks) override {}
};

void print(const json& line) {
  std::cout << line.dump() << '\n' << std::flush;
}

std::string_view level_text(qv::log::Level level) {
  switch (level) {
    case qv::log::Level::trace:
      return "trace";
    case qv::log::Level::debug:
      return "debug";
    case qv::log::Level::info:
      return "info";
    case qv::log::Level::warn:
      return "warn";
    case qv::log::Level::error:
      return "error";
  }
  return "info";
}

std::optional<std::size_t> index_arg(std::string_view text) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Prints what was logged and notified since the last call.
class Reporter {
 public:
  explicit Reporter(const qv::state::GlobalStore& store) : store_(store) {}

  void flush() {
    const auto records = capture_.records();
    for (; logged_ < records.size(); ++logged_) {
      const auto& r = records[logged_];
      if (r.level == qv::log::Level::trace) continue;
      json fields = json::object();
      for (const auto& [k, v] : r.fields) fields[k] = v;
      print({{"event", "log"},
             {"level", level_text(r.level)},
             {"message", r.message},
             {"fields", fields}});
    }
    const auto& notes = store_.notifications.peek();
    for (; notified_ < notes.size(); ++notified_) {
      print({{"event", "notification"},
             {"level", static_cast<int>(notes[notified_].level)},
             {"message", notes[notified_].message}});
    }
  }

 private:
  const qv::state::GlobalStore& store_;
  qv::log::Capture capture_;
  std::size_t logged_ = 0;
  std::size_t notified_ = 0;
};

json registry_state(const playback::CueManager& registry) {
  json cues = json::array();
  for (const auto& [cue_id, cue] : registry.cues) {
    json tracks = json::array();
    for (const auto& [track_id, track] : cue.tracks) {
      const char* kind = track.audio()                                            ? "audio"
                         : std::holds_alternative<playback::TaskKind>(track.kind) ? "task"
                                                                                  : "skipped";
      tracks.push_back({{"id", track_id},
                        {"kind", kind},
                        {"start_ms", playback::whole_millis(track.start)},
                        {"length_ms", playback::whole_millis(track.length)},
                        {"finished", track.finished}});
    }
    cues.push_back({{"id", cue_id},
                    {"length_ms", playback::whole_millis(cue.length)},
                    {"elapsed_s", cue.elapsed.seconds()},
                    {"remaining_s", cue.remaining.seconds()},
                    {"loop", cue.loop},
                    {"tracks", tracks}});
  }
  return {{"event", "state"}, {"cues", cues}};
}

qv::runtime::Task<void> run_commands(qv::runtime::Receiver<std::string>& lines,
                                     qv::state::GlobalStore& store, playback::PlaybackHost& host,
                                     Reporter& reporter, qvtool::ShowOutputs& outputs,
                                     const qvtool::ShowMeters& meters, qvtool::ShowGo& go_command) {
  auto& sched = playback::scheduler();
  co_await outputs.open();
  reporter.flush();
  for (;;) {
    auto line = co_await lines.recv();
    if (!line || *line == "quit") break;
    std::string_view text = *line;
    const auto space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    const std::optional<std::size_t> n =
        space == std::string_view::npos ? std::nullopt : index_arg(text.substr(space + 1));
    if (word == "go" && n) {
      auto going = go_command.go(*n);
      if (!co_await std::move(going)) print({{"event", "go_refused"}, {"index", *n}});
    } else if (word == "stop" && n) {
      auto guard = co_await sched.lock.lock();
      playback::stop_cue(sched.manager, host, *n);
    } else if (text == "stop-all") {
      auto guard = co_await sched.lock.lock();
      playback::stop_all(sched.manager, host, playback::LockedCues::stop);
    } else if (word == "select" && n) {
      store.selected_cue.set(*n);
      print({{"event", "selected"}, {"index", *n}});
    } else if (word == "wait" && n) {
      co_await qv::runtime::sleep_for(std::chrono::milliseconds(*n));
    } else if (text == "meters") {
      print(meters.rows());
    } else if (text == "state") {
      reporter.flush();
      print(registry_state(host.registry()));
    } else if (!text.empty()) {
      print({{"event", "error"}, {"message", "unknown command"}, {"line", *line}});
    }
    reporter.flush();
  }
  reporter.flush();
}

int run_show(std::span<const std::string_view> args) {
  std::optional<std::filesystem::path> project_path;
  std::optional<std::filesystem::path> wav_dir;
  qvtool::ConsolePorts console_ports;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--wav-dir" && i + 1 < args.size()) {
      wav_dir = std::filesystem::path(args[++i]);
    } else if (qvtool::take_console_port(args, i, console_ports)) {
    } else if (!project_path && !args[i].starts_with("--")) {
      project_path = std::filesystem::path(args[i]);
    } else {
      std::fprintf(stderr, "usage: qvtool %s\n", kUsage);
      return 2;
    }
  }
  if (!project_path) {
    std::fprintf(stderr, "usage: qvtool %s\n", kUsage);
    return 2;
  }
  auto loaded = qv::project::load_project(*project_path);
  if (!loaded) {
    print(
        {{"event", "error"}, {"message", "cannot open project"}, {"path", project_path->string()}});
    return 1;
  }

  // Settings stay in memory: a harness run never touches the user's file.
  qv::state::SettingsPlace settings{[] { return qv::project::Settings{}; },
                                    [](const qv::project::Settings&) {}};
  auto store = qv::state::GlobalStore::create(std::make_shared<NoServer>(), std::move(settings));
  store->project.set(std::move(loaded->project));
  store->project_path.set(loaded->path);
  Reporter reporter(*store);

  audio::Hosts hosts({});
  qvtool::ShowOutputs outputs(*store, hosts, wav_dir, print);
  qvtool::ShowMeters meters(*store, hosts);

  asio::io_context ui;
  asio::thread_pool workers(2);
  qv::runtime::BlockingPool pool(2);
  qv::state::ControlTrackTasks tasks(workers.get_executor(), *store);
  playback::PoolPreparer files(pool);
  qv::state::StorePlayback host(*store, tasks, files);
  qvtool::ShowGo go_command(store, host);
  qvtool::ShowConsoles consoles(*store, ui.get_executor(), workers.get_executor(), console_ports);
  // Go tracks and the timecode follower play and stop through these.
  qv::state::StoreCueCommands cue_commands(store, host);
  qvtool::ShowMessages messages(store, cue_commands, ui.get_executor(), print);
  qvtool::ShowTimecode timecode(store, cue_commands, hosts, pool, ui.get_executor(), print);

  auto [tx, rx] = qv::runtime::unbounded_channel<std::string>();
  // Blocks in getline; left behind at the end, since stdin may stay open.
  std::thread([tx = tx] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!tx.send(line)) return;
    }
    (void)tx.send(std::string("quit"));
  }).detach();

  auto work = asio::make_work_guard(ui);  // stdin lines arrive from another thread
  bool done = false;
  meters.start(ui.get_executor());
  // The 50 ms playback tick (show_tick.h), once the outputs are open.
  qvtool::ShowTick tick(store, host, ui.get_executor(), [&outputs] { return !outputs.done(); });
  asio::co_spawn(ui, run_commands(rx, *store, host, reporter, outputs, meters, go_command),
                 [&done](std::exception_ptr) { done = true; });
  while (!done) ui.run_one();
  rx.close();
  tick.stop();
  while (!tick.done()) ui.run_one();
  outputs.stop();
  while (!outputs.done()) ui.run_one();
  meters.stop();
  while (!meters.done()) ui.run_one();
  messages.stop();
  timecode.stop();
  while (!messages.done() || !timecode.done()) ui.run_one();

  // Closing the engines ends their streams; Virtual devices write their WAVs.
  {
    auto& sched = playback::scheduler();
    auto guard = sched.lock.try_lock();
    sched.manager.multiplexes.clear();
  }
  consoles.stop();
  workers.stop();
  workers.join();
  return 0;
}

}  // namespace

QV_TOOL_COMMAND(show, kUsage, run_show);

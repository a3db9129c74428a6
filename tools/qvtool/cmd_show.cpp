// qvtool show PROJECT [--wav-dir DIR] [--wing-port N] [--sq-port N] [--bridge-port N]
//                     [--remote ADDRESS:PORT] [--remote-password-file PATH]
//                     [--backup-mode Auto|Redundant] [--buffer-size FRAMES]
//                     [--hold-go-handover MS] [--quiet-after MS]
// A headless show: the show session (show/session.h) on the application
// store without any window, and one command per line from standard input:
//   go N | stop N | stop-all | select N | delete N | relink N T PATH | wait MS | state |
//   frames | meters | quit
// and the EQ window's commands of qvtool/show_eq.h (eq …, rta …). "state"
// prints the playing cues, then the outputs' status and the bridge instances;
// "frames" the frames each open device has rendered.
// N is a position in the cue list, from 0. Each command is the store's own:
// "go" the guarded GO of a row's play button, "select" the window's
// selection (clamped into the list), "stop" and "stop-all" the
// unguarded stops with the settings' fade ("stop-all" stops locked cues
// too), "delete" the cue list's delete once confirmed, "relink" the message a
// file button or the missing-file search sends for track T of cue N (the
// engine messages set the path and analyse the file). A "go" is not waited
// for before the next line is read, as the window does not wait for a GO
// before it takes the next key: a second "go" read while the first is still
// preparing meets the guard's interval. Every other command first waits
// for the GOs in flight, so what it does and prints comes after them.
// Standard output gets
// JSON lines: the registry state, notifications, log events and what the
// session reports (outputs opened, timecode starts and stops, console
// transport, cues that start and end playing, the count of analysed audio
// tracks), printed as they happen, and
// {"event":"ready"} once the outputs are reported and commands are read.
// The project's Virtual devices are made here, since that host has none of
// its own; with --wav-dir each writes DIR/<device>.wav.
// --remote-password-file sets the remote password to the file's first line
// (none without it); a file, so that the password shows in no process list.
// --wing-port and --sq-port move the console ports so that a fake console on
// loopback can stand in for a desk. --bridge-port listens for plug-in bridge
// instances on that loopback port (0: any free one, which the log line
// "listening for VST Bridge instances" gives); without it the show does not
// listen. --backup-mode sets how backup outputs play (the settings' default:
// Auto), --buffer-size the device buffer in frames (the settings' default).
// --hold-go-handover holds each GO's tracks this long after their frame base
// was placed, before they are handed over, so that every GO starts late as on
// a machine that took the UI thread's core away. --quiet-after sets how long
// an output sounds nothing before its stream goes quiet (the program's own
// interval otherwise).
#include <boost/asio/executor_work_guard.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "output/audio_multiplex.h"
#include "output/output_errors.h"
#include "platform/log.h"
#include "platform/utf8.h"
#include "playback/cue_manager.h"
#include "project/project_file.h"
#include "project/settings.h"
#include "qvtool/log_relay.h"
#include "qvtool/registry.h"
#include "qvtool/show_eq.h"
#include "qvtool/show_outputs.h"
#include "remote/server.h"
#include "runtime/runtime.h"
#include "show/session.h"
#include "state/global_store.h"
#include "state/go_commands.h"
#include "state/page_scripts.h"
#include "state/removal_confirmations.h"
#include "state/selection.h"
#include "timecode/clock.h"

namespace {

namespace audio = qv::platform::audio;
namespace asio = qv::runtime::asio;
namespace playback = qv::playback;
using nlohmann::json;

constexpr const char* kShowUsage =
    "show PROJECT [--wav-dir DIR] [--wing-port N] [--sq-port N] [--bridge-port N] "
    "[--remote ADDRESS:PORT] [--remote-password-file PATH] [--backup-mode Auto|Redundant] "
    "[--buffer-size FRAMES] "
    "[--hold-go-handover MS] [--quiet-after MS]   (stdin: go N, "
    "stop N, stop-all, "
    "select N, delete N, relink N T PATH, wait MS, state, frames, meters, eq …, rta …, "
    "quit)";

// "127.0.0.1:8080" → the address and the port.
std::optional<std::pair<boost::asio::ip::address, std::uint16_t>> remote_arg(
    std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(text.substr(0, colon)), ec);
  std::uint16_t port = 0;
  const std::string_view digits = text.substr(colon + 1);
  const auto [end, parse_ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec || parse_ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return std::pair{address, port};
}

// Texts that are not UTF-8 (a path in a log line) are printed with U+FFFD
// in place of the bad bytes rather than ending the show.
void print(const json& line) {
  std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
}

// The longest "wait" the harness takes: an hour is more than any show test
// needs, and milliseconds beyond it would overflow the clock's count.
constexpr std::size_t kMaxWaitMs = 3'600'000;

// The largest --buffer-size taken: the largest device buffer the hosts offer.
constexpr std::size_t kMaxBufferFrames = 8192;

// The longest --hold-go-handover taken: a GO held longer would only stall
// the harness.
constexpr std::size_t kMaxHoldMs = 10'000;

// The longest --quiet-after taken: an hour.
constexpr std::size_t kMaxQuietMs = 3'600'000;

// How long the commands wait at the start for an output still opening.
constexpr std::chrono::seconds kLongestOpenWait{30};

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

// "N T PATH" → the relink message for track T of cue N; none when either is
// not there or the path is empty.
std::optional<qv::state::comms::AudioTrackPathInfo> relink_request(
    const qv::model::Project& project, std::string_view args) {
  const auto first = args.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = args.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto cue = index_arg(args.substr(0, first));
  const auto track = index_arg(args.substr(first + 1, second - first - 1));
  const std::string_view path = args.substr(second + 1);
  if (!cue || !track || path.empty() || *cue >= project.cues.size() ||
      *track >= project.cues[*cue].tracks.size()) {
    return std::nullopt;
  }
  return qv::state::comms::AudioTrackPathInfo{.cue_id = project.cues[*cue].id,
                                              .track_id = project.cues[*cue].tracks[*track].id,
                                              .path = std::string(path)};
}

// Audio tracks of `project` that hold their file's facts (analysed).
std::size_t analysed_tracks(const qv::model::Project& project) {
  std::size_t count = 0;
  for (const qv::model::Cue& cue : project.cues) {
    for (const qv::model::Track& track : cue.tracks) {
      if (const auto* audio = track.audio(); audio && audio->sourceinfo) ++count;
    }
  }
  return count;
}

// Prints what was logged and notified since the last call, each cue that
// came into or left the playing-cue registry since then, and the number of
// analysed audio tracks when it changed (a relink's analysis ended):
//   {"event":"cue_playing","cue":ID}   {"event":"cue_ended","cue":ID}
//   {"event":"analysed","tracks":N}
class Reporter {
 public:
  // `logs` was set up before the store, whose remote server logs its
  // address from its own thread as soon as it binds.
  Reporter(const qv::state::GlobalStore& store, qv::tools::LogRelay& logs)
      : store_(store), logs_(logs), analysed_(analysed_tracks(store.project.peek())) {}

  // True when it printed anything.
  bool flush() {
    const std::size_t printed = printed_;
    for (const auto& r : logs_.take()) {
      json fields = json::object();
      for (const auto& [k, v] : r.fields) fields[k] = v;
      print({{"event", "log"},
             {"level", level_text(r.level)},
             {"message", r.message},
             {"fields", fields}});
      ++printed_;
    }
    const auto& notes = store_.notifications.peek();
    for (; notified_ < notes.size(); ++notified_) {
      print({{"event", "notification"},
             {"level", static_cast<int>(notes[notified_].level)},
             {"message", notes[notified_].message}});
      ++printed_;
    }
    const auto& playing = store_.cue_manager.peek().cues;
    for (const std::string& id : playing_) {
      if (!playing.contains(id)) {
        print({{"event", "cue_ended"}, {"cue", id}});
        ++printed_;
      }
    }
    std::erase_if(playing_, [&](const std::string& id) { return !playing.contains(id); });
    for (const auto& [id, cue] : playing) {
      if (playing_.insert(id).second) {
        print({{"event", "cue_playing"}, {"cue", id}});
        ++printed_;
      }
    }
    if (const std::size_t analysed = analysed_tracks(store_.project.peek());
        analysed != analysed_) {
      analysed_ = analysed;
      print({{"event", "analysed"}, {"tracks", analysed}});
      ++printed_;
    }
    return printed_ != printed;
  }

  // A cue plays: its end and what it logs are printed soon.
  bool cues_playing() const { return !playing_.empty(); }

 private:
  const qv::state::GlobalStore& store_;
  qv::tools::LogRelay& logs_;
  std::size_t notified_ = 0;
  std::size_t printed_ = 0;
  std::size_t analysed_ = 0;
  std::set<std::string, std::less<>> playing_;
};

// How often what was logged, notified and started or ended is printed while
// no command runs, so that a test can wait for the line itself: every 10 ms
// while a cue plays or for a while after a command or a printed line, and
// seldom while the show sits idle, so that the harness measures idle too.
constexpr std::chrono::milliseconds kReportEvery{10};
constexpr std::chrono::milliseconds kIdleReportEvery{250};
constexpr std::chrono::seconds kLivelyFor{2};

json registry_state(const playback::CueManager& registry) {
  json cues = json::array();
  for (const auto& [cue_id, cue] : registry.cues) {
    json tracks = json::array();
    for (const auto& [track_id, track] : cue.tracks) {
      const char* kind = track.audio()                                               ? "audio"
                         : std::holds_alternative<playback::TaskKind>(track.kind)    ? "task"
                         : std::holds_alternative<playback::OpeningKind>(track.kind) ? "opening"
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

// What the output reconcile last reported of each project output (the
// device's rate and format, a plug-in bridge's health and resends, the dropout
// counters), the device's counters as they stand now ("device_errors", with
// the underruns that cut no sound), and the plug-in bridge instances heard
// lately.
json output_state(const qv::state::GlobalStore& store) {
  json outputs = json::array();
  for (const qv::model::Output& output : store.project.peek().outputs) {
    const qv::output::OutputErrors live = qv::output::output_errors(output.device);
    outputs.push_back(
        {{"id", output.id},
         {"name", output.name},
         {"unavailable", output.unavailable},
         {"rate_hz", output.device_rate},
         {"format", output.device_format},
         {"bridge_status", output.bridge_status},
         {"bridge_resends", output.bridge_resends},
         {"errors",
          {{"buffer", output.errors.buffer},
           {"network", output.errors.network},
           {"disk", output.errors.disk}}},
         {"device_errors",
          {{"buffer", live.buffer}, {"disk", live.disk}, {"unheard", live.unheard}}}});
  }
  json bridges = json::array();
  for (const qv::output::AudioDevice& instance : store.bridge_devices.peek())
    bridges.push_back(
        {{"id", instance.id}, {"name", instance.name}, {"channels", instance.channels}});
  return {{"event", "outputs"}, {"outputs", outputs}, {"bridges", bridges}};
}

// The show has no window, so the row flash goes to a page that draws
// nothing.
class BlankPage final : public qv::state::PageScripts {
 public:
  void eval(std::string) override {}
};

json meter_rows(const qv::state::GlobalStore& store) {
  json devices = json::array();
  for (const playback::DeviceMeter& meter : store.device_meters.peek()) {
    json levels = json::array();
    json clips = json::array();
    for (const playback::ChannelMeter& channel : meter.channels) {
      levels.push_back(channel.level);
      clips.push_back(channel.clip);
    }
    devices.push_back(
        {{"device", meter.device}, {"name", meter.name}, {"levels", levels}, {"clips", clips}});
  }
  return {{"event", "meters"}, {"devices", devices}};
}

json cue_id_at(const qv::model::Project& project, std::size_t index) {
  if (index >= project.cues.size()) return nullptr;
  return project.cues[index].id;
}

// Prints each start and stop the timecode follower asks for:
//   {"event":"timecode_start","cue":ID,"index":N,"fraction":F,"source_frame":FRAME}
//   {"event":"timecode_stop","cue":ID,"index":N}
// source_frame is the frame the cue's trigger source shows at that moment,
// read from `clocks`: the session's, set once the session is made.
qv::show::TimecodeObserver printing_timecode(const qv::state::GlobalStore& store,
                                             const qv::timecode::ClockRegistry* const& clocks) {
  return {
      .on_start =
          [&store, &clocks](std::size_t index, double start_fraction) {
            const qv::model::Project& project = store.project.peek();
            json frame = nullptr;
            if (index < project.cues.size() && clocks != nullptr) {
              if (auto clock = clocks->state(project.cues[index].tctriggersource)) {
                if (auto f = clock->now_frames()) frame = *f;
              }
            }
            print({{"event", "timecode_start"},
                   {"cue", cue_id_at(project, index)},
                   {"index", index},
                   {"fraction", start_fraction},
                   {"source_frame", frame}});
          },
      .on_stop =
          [&store](std::size_t index) {
            print({{"event", "timecode_stop"},
                   {"cue", cue_id_at(store.project.peek(), index)},
                   {"index", index}});
          },
  };
}

// Prints what the console's transport did:
//   {"event":"transport","action":"go","accepted":BOOL}
//   {"event":"selected","index":N}
qv::show::TransportObserver printing_transport() {
  return {
      .on_go =
          [](bool accepted) {
            print({{"event", "transport"}, {"action", "go"}, {"accepted", accepted}});
          },
      .on_select =
          [](std::size_t index) {
            print({{"event", "selected"}, {"index", index}});
          },
  };
}

// Takes "--wing-port N", "--sq-port N" or "--bridge-port N" at args[i],
// moving i onto N. False, leaving i alone, when args[i] is none of them or N
// is missing or not a port.
bool take_port(std::span<const std::string_view> args, std::size_t& i,
               qv::show::ConsolePorts& ports, std::optional<std::uint16_t>& bridge_port) {
  std::uint16_t bridge = 0;
  std::uint16_t* target = args[i] == "--wing-port"     ? &ports.wing_port
                          : args[i] == "--sq-port"     ? &ports.sq_port
                          : args[i] == "--bridge-port" ? &bridge
                                                       : nullptr;
  if (!target || i + 1 >= args.size()) return false;
  const std::string_view text = args[i + 1];
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc{} || end != text.data() + text.size()) return false;
  *target = port;
  if (target == &bridge) bridge_port = bridge;
  ++i;
  return true;
}

// Awaited operations are named first: g++ 12 destroys temporaries inside a
// co_await expression twice.
qv::runtime::Task<void> run_commands(qv::runtime::Receiver<std::string>& lines,
                                     std::shared_ptr<qv::state::GlobalStore> shared_store,
                                     qv::show::ShowSession& session, Reporter& reporter) {
  qv::state::GlobalStore& store = *shared_store;
  auto starting = session.start();
  co_await std::move(starting);
  // An output whose open outlasted the first pass (a loaded machine) opens
  // in the background: the commands wait for it, so they meet the same
  // outputs as on a quiet machine. A hung open is not waited for forever.
  const auto give_up = std::chrono::steady_clock::now() + kLongestOpenWait;
  while (session.outputs().opens_pending() && std::chrono::steady_clock::now() < give_up)
    co_await qv::runtime::sleep_for(std::chrono::milliseconds(10));
  auto reporting = qvtool::report_outputs(store.project.peek(), session.scheduler(), print);
  co_await std::move(reporting);
  // Ready as the desktop's window is: once the selected cue is prepared, so
  // the first GO opens nothing (a stuck file holds it no longer than this).
  auto preparing = session.prepared(qv::show::ShowSession::kStartPrepareLimit);
  co_await std::move(preparing);
  reporter.flush();
  const auto executor = co_await asio::this_coro::executor;
  // Each command line wakes the report loop into its short period.
  qv::runtime::Notifier command_came;
  auto reports = qv::runtime::spawn(
      executor, [&reporter, &command_came](std::stop_token stop) -> qv::runtime::Task<void> {
        auto lively_until = std::chrono::steady_clock::now() + kLivelyFor;
        for (;;) {
          const auto now = std::chrono::steady_clock::now();
          const bool lively = reporter.cues_playing() || now < lively_until;
          auto pause = qv::runtime::with_timeout(
              lively ? kReportEvery : kIdleReportEvery,
              [&command_came](std::stop_token wait_stop) {
                return command_came.notified(wait_stop);
              },
              stop);
          const auto woke = co_await std::move(pause);
          if (stop.stop_requested()) co_return;
          if (woke) lively_until = std::chrono::steady_clock::now() + kLivelyFor;
          if (reporter.flush()) lively_until = std::chrono::steady_clock::now() + kLivelyFor;
        }
      });
  print({{"event", "ready"}});
  qvtool::ShowRta rta;
  std::vector<qv::runtime::TaskHandle<void>> gos;  // GOs in flight, oldest first
  const auto gos_done = [&gos]() -> qv::runtime::Task<void> {
    for (auto& going : gos) {
      auto joining = going.join();
      (void)co_await std::move(joining);
    }
    gos.clear();
  };
  for (;;) {
    auto line = co_await lines.recv();
    if (line && line->starts_with("go ")) {
      std::erase_if(gos, [](const auto& going) { return going.is_finished(); });
    } else {
      auto waiting = gos_done();
      co_await std::move(waiting);
    }
    if (!line || *line == "quit") break;
    command_came.notify_one();
    if (!qv::platform::is_valid_utf8(*line)) {
      print({{"event", "error"}, {"message", "line is not UTF-8"}});
      reporter.flush();
      continue;
    }
    std::string_view text = *line;
    auto eq_command = qvtool::show_eq_command(text, store, session.scheduler(), executor, rta);
    if (auto answer = co_await std::move(eq_command)) {
      print(*answer);
      reporter.flush();
      continue;
    }
    const auto space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    const std::optional<std::size_t> n =
        space == std::string_view::npos ? std::nullopt : index_arg(text.substr(space + 1));
    if (word == "go" && n && *n >= store.project.peek().cues.size()) {
      // Refused here, so the GO guard's clock is left as it was.
      print({{"event", "go_refused"}, {"index", *n}, {"reason", "no cue at this index"}});
    } else if (word == "go" && n) {
      gos.push_back(qv::runtime::spawn(
          executor, [&store, &session, index = *n](std::stop_token) -> qv::runtime::Task<void> {
            auto going = qv::state::play_cue_safe(store, session.go_links(), index, std::nullopt,
                                                  0.0, qv::state::SelectNext::no);
            if (!co_await std::move(going)) print({{"event", "go_refused"}, {"index", index}});
          }));
    } else if (word == "stop" && n) {
      auto stopping = session.go_links().control.stop_cue(*n, {});
      co_await std::move(stopping);
    } else if (text == "stop-all") {
      auto stopping = session.go_links().control.stop_all(playback::LockedCues::stop, {});
      co_await std::move(stopping);
    } else if (word == "delete" && n && *n < store.project.peek().cues.size()) {
      auto removing = qv::state::remove_cues(shared_store, session.playback_control(),
                                             {store.project.peek().cues[*n].id});
      co_await std::move(removing);
    } else if (word == "relink" && space != std::string_view::npos) {
      auto request = relink_request(store.project.peek(), text.substr(space + 1));
      if (!request) {
        print({{"event", "error"}, {"message", "no such track to relink"}, {"line", *line}});
      } else {
        (void)store.comms_tx.send(std::move(*request));
      }
    } else if (word == "select" && n) {
      qv::state::select_cue(store,
                            static_cast<std::int64_t>(std::min<std::size_t>(
                                *n, std::numeric_limits<std::int64_t>::max())),
                            qv::state::Scroll::no);
      print({{"event", "selected"}, {"index", store.selected_cue.peek()}});
    } else if (word == "wait" && n && *n > kMaxWaitMs) {
      print({{"event", "error"},
             {"message", "wait longer than " + std::to_string(kMaxWaitMs) + " ms"},
             {"line", *line}});
    } else if (word == "wait" && n) {
      co_await qv::runtime::sleep_for(std::chrono::milliseconds(*n));
    } else if (text == "frames") {
      auto reporting = qvtool::report_frames(store.project.peek(), session.scheduler(), print);
      co_await std::move(reporting);
    } else if (text == "meters") {
      print(meter_rows(store));
    } else if (text == "state") {
      reporter.flush();
      print(registry_state(store.cue_manager.peek()));
      print(output_state(store));
    } else if (!text.empty()) {
      print({{"event", "error"}, {"message", "unknown command"}, {"line", *line}});
    }
    reporter.flush();
  }
  reports.abort();
  auto reports_ended = reports.join();
  co_await std::move(reports_ended);
  auto stopping = session.stop();
  co_await std::move(stopping);
  reporter.flush();
}

int run_show(std::span<const std::string_view> args) {
  std::optional<std::filesystem::path> project_path;
  std::optional<std::filesystem::path> wav_dir;
  qv::show::ConsolePorts console_ports;
  std::optional<std::uint16_t> bridge_port;
  std::pair<boost::asio::ip::address, std::uint16_t> remote{boost::asio::ip::address_v4::loopback(),
                                                            0};
  std::string remote_password;
  auto backup_mode = qv::project::BackupMode::Auto;
  std::optional<std::uint32_t> buffer_size;
  std::chrono::milliseconds handover_hold{0};
  std::chrono::milliseconds quiet_after = qv::output::AudioMultiplex::kQuietAfter;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--wav-dir" && i + 1 < args.size()) {
      wav_dir = std::filesystem::path(args[++i]);
    } else if (args[i] == "--remote" && i + 1 < args.size() && remote_arg(args[i + 1])) {
      remote = *remote_arg(args[++i]);
    } else if (args[i] == "--remote-password-file" && i + 1 < args.size()) {
      std::ifstream file{std::filesystem::path(args[++i])};
      if (!file || !std::getline(file, remote_password)) {
        std::fprintf(stderr, "cannot read the remote password file\n");
        return 2;
      }
    } else if (args[i] == "--backup-mode" && i + 1 < args.size() &&
               (args[i + 1] == "Auto" || args[i + 1] == "Redundant")) {
      backup_mode =
          args[++i] == "Auto" ? qv::project::BackupMode::Auto : qv::project::BackupMode::Redundant;
    } else if (args[i] == "--buffer-size" && i + 1 < args.size() && index_arg(args[i + 1]) &&
               *index_arg(args[i + 1]) > 0 && *index_arg(args[i + 1]) <= kMaxBufferFrames) {
      buffer_size = static_cast<std::uint32_t>(*index_arg(args[++i]));
    } else if (args[i] == "--hold-go-handover" && i + 1 < args.size() && index_arg(args[i + 1]) &&
               *index_arg(args[i + 1]) <= kMaxHoldMs) {
      handover_hold = std::chrono::milliseconds(*index_arg(args[++i]));
    } else if (args[i] == "--quiet-after" && i + 1 < args.size() && index_arg(args[i + 1]) &&
               *index_arg(args[i + 1]) > 0 && *index_arg(args[i + 1]) <= kMaxQuietMs) {
      quiet_after = std::chrono::milliseconds(*index_arg(args[++i]));
    } else if (take_port(args, i, console_ports, bridge_port)) {
    } else if (!project_path && !args[i].starts_with("--")) {
      project_path = std::filesystem::path(args[i]);
    } else {
      std::fprintf(stderr, "usage: qvtool %s\n", kShowUsage);
      return 2;
    }
  }
  if (!project_path) {
    std::fprintf(stderr, "usage: qvtool %s\n", kShowUsage);
    return 2;
  }
  auto loaded = qv::project::load_project(*project_path);
  if (!loaded) {
    print(
        {{"event", "error"}, {"message", "cannot open project"}, {"path", project_path->string()}});
    return 1;
  }

  // Settings stay in memory: a harness run never touches the user's file.
  // Nothing is announced on the network from a harness run.
  qv::state::SettingsPlace settings{
      [port = remote.second, remote_password, backup_mode, buffer_size] {
        qv::project::Settings s;
        s.server_port = port;
        s.remote_password = remote_password;
        s.backup_mode = backup_mode;
        if (buffer_size) s.buffer_size = *buffer_size;
        s.broadcast_discovery = false;
        return s;
      },
      [](const qv::project::Settings&) {}};
  qv::tools::LogRelay logs;
  auto server = std::make_shared<qv::remote::HttpRemoteServer>(
      qv::remote::ServerOptions{.bind_address = remote.first});
  auto store = qv::state::GlobalStore::create(std::move(server), std::move(settings));
  store->project.set(std::move(loaded->project));
  store->project_path.set(loaded->path);
  auto page = std::make_shared<BlankPage>();
  store->main_window = page;
  Reporter reporter(*store, logs);

  asio::io_context ui;
  // The harness reads the meters without a meter view, and a cue
  // auto-started at launch must find the outputs open.
  std::optional<qv::output::BridgeListenerOptions> bridge_listener;
  if (bridge_port) {
    bridge_listener = qv::output::BridgeListenerOptions{
        .address = boost::asio::ip::address_v4::loopback(), .port = *bridge_port};
  }
  const qv::timecode::ClockRegistry* clocks = nullptr;
  qv::show::ShowSession session(store, ui.get_executor(),
                                {.console_ports = console_ports,
                                 .tick_start = qv::show::TickStart::after_first_output_pass,
                                 .bridge_listener = bridge_listener,
                                 .meter_viewing = qv::show::MeterViewing::always,
                                 .timecode_observer = printing_timecode(*store, clocks),
                                 .transport_observer = printing_transport(),
                                 .output_quiet_after = quiet_after});
  clocks = &session.registries()->clocks;
  session.scheduler().go_handover_hold = handover_hold;
  qvtool::make_virtual_devices(store->project.peek(), session.hosts(), wav_dir);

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
  std::exception_ptr failure;
  asio::co_spawn(ui, run_commands(rx, store, session, reporter), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  while (!done) ui.run_one();
  rx.close();
  // A show that ended early must not look like one that ran to "quit".
  if (failure) {
    std::string what = "unknown exception";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    print({{"event", "error"}, {"message", "show stopped: " + what}});
    return 1;
  }
  return 0;
}

}  // namespace

QV_TOOL_COMMAND(show, kShowUsage, run_show);

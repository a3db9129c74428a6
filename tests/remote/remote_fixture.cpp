// qv_remote_fixture [--port N] [--bind ADDRESS] [--keep-alive-ms N]
//                   [--max-event-streams N] [--max-connections N]
// The real remote server with a scripted engine, for tests that speak to it
// with curl and Python. Prints "port N" once it listens, or "down <notice>"
// and "discovery <status>" when the port cannot be taken. Standard input
// takes one command per line:
//   publish TEXT      the next snapshot text
//   publish_stored TEXT   the same, each cue's "text" taken as stored in a
//                     show and sent as the program sends it
//   password TEXT     the password ("password" alone: none)
//   answer true|false|drop|close   how the engine answers actions from now on
//   restart           a new instance on the same port
// and every action the engine receives is printed as "action <json>".
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "project/cue_html.h"
#include "remote/action_json.h"
#include "remote/server.h"
#include "runtime/mpsc.h"
#include "runtime/watch.h"
#include "state/comms_message.h"
#include "state/remote_links.h"

namespace {

using namespace qv;

std::mutex print_mutex;

void say(const std::string& line) {
  std::lock_guard lock(print_mutex);
  std::cout << line << '\n' << std::flush;
}

// What the program's snapshot carries for stored cue texts.
std::string with_page_texts(const std::string& text) {
  auto snapshot = nlohmann::ordered_json::parse(text);
  for (auto& cue : snapshot.at("cues")) {
    cue["text"] = project::cue_text_for_page(cue.at("text").get<std::string>());
  }
  return snapshot.dump();
}

std::uint16_t number_arg(const char* text) {
  std::uint32_t value = 0;
  const std::string_view s(text);
  std::from_chars(s.data(), s.data() + s.size(), value);
  return static_cast<std::uint16_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  auto address = boost::asio::ip::address(boost::asio::ip::address_v4::loopback());
  remote::ServerLimits limits;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--port") {
      port = number_arg(argv[i + 1]);
    } else if (flag == "--bind") {
      address = boost::asio::ip::make_address(argv[i + 1]);
    } else if (flag == "--keep-alive-ms") {
      limits.keep_alive = std::chrono::milliseconds(number_arg(argv[i + 1]));
    } else if (flag == "--max-event-streams") {
      limits.max_event_streams = number_arg(argv[i + 1]);
    } else if (flag == "--max-connections") {
      limits.max_connections = number_arg(argv[i + 1]);
    }
  }

  runtime::WatchSender<std::string> snapshots("{}");
  auto [comms_tx, comms_rx] = runtime::unbounded_channel<state::comms::CommsMessage>();
  auto password = std::make_shared<state::PasswordCell>("");
  auto discovery = std::make_shared<state::DiscoveryState>();
  discovery->enabled.store(false);
  std::atomic<std::uint16_t> bound{0};
  auto server = std::make_shared<remote::HttpRemoteServer>(remote::ServerOptions{
      .bind_address = address,
      .limits = limits,
      .web = remote::product_web_tree(),
      .on_listening =
          [&](std::uint16_t p) {
            bound.store(p);
            say("port " + std::to_string(p));
          },
  });
  auto start = [&] {
    return state::start_server(server,
                               state::ServerLinks{.port = bound.load() ? bound.load() : port,
                                                  .remote_state = snapshots.subscribe(),
                                                  .comms = comms_tx,
                                                  .password = password,
                                                  .discovery = discovery});
  };
  state::ServerHandles running = start();
  std::vector<state::ServerHandles> stopped;  // joined before the logger goes at exit

  std::atomic<int> answer{1};  // 1 true, 0 false, -1 drop
  std::atomic<bool> done{false};
  std::mutex rx_mutex;
  std::thread engine([&] {
    for (;;) {
      runtime::Result<state::comms::CommsMessage> message = std::unexpected(runtime::Error::empty);
      {
        std::lock_guard lock(rx_mutex);
        message = comms_rx.try_recv();
      }
      if (!message) {
        if (done.load()) break;  // everything sent before the end is answered
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (auto* action = std::get_if<state::comms::Remote>(&*message)) {
        say("action " + remote::write_remote_action(action->action));
        if (answer.load() >= 0) action->reply.send(answer.load() == 1);
      } else if (auto* down = std::get_if<state::comms::RemoteServerDown>(&*message)) {
        say("down " + state::comms::server_down_notice(*down));
        // A failed instance never starts the broadcast.
        say("discovery " + std::to_string(static_cast<int>(discovery->status.load())));
      }
    }
  });

  for (std::string line; std::getline(std::cin, line);) {
    const std::string word = line.substr(0, line.find(' '));
    const std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
    if (word == "publish") {
      snapshots.send(rest);
    } else if (word == "publish_stored") {
      snapshots.send(with_page_texts(rest));
    } else if (word == "password") {
      password->set(rest);
    } else if (word == "answer") {
      if (rest == "close") {
        std::lock_guard lock(rx_mutex);
        comms_rx.close();
      } else {
        answer.store(rest == "true" ? 1 : rest == "false" ? 0 : -1);
      }
    } else if (word == "restart") {
      running.token.cancel();
      stopped.push_back(std::move(running));
      running = start();
    }
    say("ok " + word);
  }
  running.token.cancel();
  running.thread.join();
  for (auto& old : stopped) old.thread.join();
  done.store(true);
  engine.join();
  return 0;
}

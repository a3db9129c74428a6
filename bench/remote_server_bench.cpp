// The browser remote's server under load, on 127.0.0.1 only.
//
// EventFanOut/<cues>: 200 event-stream clients on an Asio client pool while
// a new snapshot (200 cues ≈ 60 KB, 1,000 cues ≈ 300 KB) is published every
// 100 ms, and 1,000 actions a second arrive over 8 keep-alive connections,
// answered at once by a stub engine. Each client comes from an address of
// its own (127.0.1.1 to 127.0.1.200), as a venue's phones do, and 8 of them
// also send the actions; the server keeps its own limits. Reported: the
// latency from publish to the last client and the action round trip, p50
// and p99. Goals: fan-out p99 ≤ 20 ms, action p99 ≤ 5 ms. A run where a
// client was refused or dropped, an action was not answered 204, or no
// snapshot reached every client is an error that says so: its figures would
// time what was left.
// BareFanOut/<cues>: the peer, a bare Asio fan-out of the same bytes to 200
// sockets, no HTTP, no watch channel.
// UnchangedSnapshot: the tick's snapshot of 1,000 cues with 200-character
// HTML texts and 16 outputs, built with the text memo and compared with the
// last one; goal ≤ 1 ms. With QV_BENCH_SNAPSHOT_OUT set, the text is written
// there for scripts/bench.sh's Python peer.
//
//   build/release/bench/qv_remote_server_bench   (about 20 s)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remote/server.h"
#include "runtime/mpsc.h"
#include "runtime/watch.h"
#include "state/comms_message.h"
#include "state/global_store.h"
#include "state/remote_snapshot.h"
#include "state/row_playback_impl.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace state = qv::state;

constexpr int kClients = 200;
constexpr int kPublishes = 40;  // 4 s at 100 ms
constexpr int kActionConnections = 8;

// The address of the index-th client, as a phone of its own.
asio::ip::address_v4 client_address(int index) {
  return asio::ip::address_v4(asio::ip::make_address_v4("127.0.1.1").to_uint() +
                              static_cast<std::uint32_t>(index));
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// {"v":N,"pad":"…"} of about `bytes`.
std::string snapshot_text(int version, std::size_t bytes) {
  std::string head = "{\"v\":" + std::to_string(version) + ",\"pad\":\"";
  return head + std::string(bytes > head.size() + 2 ? bytes - head.size() - 2 : 0, 'x') + "\"}";
}

// Reads an event stream and notes when each version arrived.
class StreamClient : public std::enable_shared_from_this<StreamClient> {
 public:
  StreamClient(asio::io_context& io, std::vector<std::vector<Clock::time_point>>& seen, int index)
      : socket_(io), seen_(seen), index_(index) {}

  void start(std::uint16_t port, const std::string& request) {
    boost::system::error_code ec;
    socket_.open(tcp::v4(), ec);
    if (!ec) socket_.bind(tcp::endpoint(client_address(index_), 0), ec);
    if (!ec) socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) asio::write(socket_, asio::buffer(request), ec);
    if (ec) {
      refused_ = "connect: " + ec.message();
      return;
    }
    read();
  }
  // Read once the pool has stopped. Refused: the stream was not answered
  // 200 (the status line, or what failed); dropped: it was, then ended.
  const std::string& refused() const { return refused_; }
  bool dropped() const { return dropped_; }
  void close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  void read() {
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](
                                                      boost::system::error_code ec, std::size_t n) {
      if (ec) {
        if (ec == asio::error::operation_aborted) return;
        if (self->answered_) {
          self->dropped_ = true;
        } else {
          self->refused_ = "closed before an answer";
        }
        return;
      }
      self->buffer_.append(self->chunk_.data(), n);
      if (!self->answered_) {
        // A stream not answered 200 is refused; the client stops reading.
        const auto line = self->buffer_.find("\r\n");
        if (line != std::string::npos && !self->buffer_.starts_with("HTTP/1.1 200 ")) {
          self->refused_ = self->buffer_.substr(0, line);
          return;
        }
        self->answered_ = line != std::string::npos;
      }
      self->scan();
      self->read();
    });
  }
  // Only the bytes that came since the last look are searched for an
  // event's end: a 300 KB event arrives in many reads, and searching it all
  // again after each one would time this client rather than the server.
  void scan() {
    static constexpr std::string_view kStart = "data: {\"v\":";
    for (;;) {
      const auto end = buffer_.find("\n\n", searched_);
      if (end == std::string::npos) {
        searched_ = buffer_.empty() ? 0 : buffer_.size() - 1;
        return;
      }
      if (const auto start = std::string_view(buffer_).substr(0, end).find(kStart);
          start != std::string_view::npos) {
        const int version = std::atoi(buffer_.c_str() + start + kStart.size());
        if (version >= 0 && version < static_cast<int>(seen_.size())) {
          seen_[version][index_] = Clock::now();
        }
      }
      buffer_.erase(0, end + 2);
      searched_ = 0;
    }
  }

  tcp::socket socket_;
  std::array<char, 65536> chunk_{};
  std::string buffer_;
  std::size_t searched_ = 0;
  std::vector<std::vector<Clock::time_point>>& seen_;
  int index_;
  bool answered_ = false;
  std::string refused_;
  bool dropped_ = false;
};

struct Engine {
  explicit Engine(qv::runtime::Receiver<state::comms::CommsMessage> rx) : rx_(std::move(rx)) {
    thread_ = std::thread([this] {
      while (running_) {
        auto m = rx_.try_recv();
        if (!m) {
          std::this_thread::sleep_for(50us);
          continue;
        }
        if (auto* remote = std::get_if<state::comms::Remote>(&*m)) remote->reply.send(true);
      }
    });
  }
  ~Engine() {
    running_ = false;
    thread_.join();
  }
  qv::runtime::Receiver<state::comms::CommsMessage> rx_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// One keep-alive connection posting `count` actions, one every `period`;
// the round trips in ms, and how many were not 204.
std::pair<std::vector<double>, int> post_actions(asio::ip::address_v4 from, std::uint16_t port,
                                                 int count, std::chrono::microseconds period) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in own{};
  own.sin_family = AF_INET;
  own.sin_addr.s_addr = htonl(from.to_uint());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<double> times;
  int bad = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {times, count};
  }
  const std::string body = R"({"type":"toggle_multiplay"})";
  const std::string request =
      "POST /api/action HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  auto next = Clock::now();
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_until(next);
    next += period;
    const auto sent = Clock::now();
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
      bad += count - i;
      break;
    }
    std::string reply;
    char buf[1024];
    while (reply.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<std::size_t>(n));
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    if (!reply.starts_with("HTTP/1.1 204")) ++bad;
  }
  ::close(fd);
  return {times, bad};
}

void EventFanOut(benchmark::State& bench) {
  const std::size_t bytes = static_cast<std::size_t>(bench.range(0)) * 300;
  for (auto _ : bench) {
    qv::runtime::WatchSender<std::string> snapshots(snapshot_text(0, bytes));
    auto [tx, rx] = qv::runtime::unbounded_channel<state::comms::CommsMessage>();
    Engine engine(std::move(rx));
    auto discovery = std::make_shared<state::DiscoveryState>();
    std::promise<std::uint16_t> bound;
    auto server = std::make_shared<qv::remote::HttpRemoteServer>(qv::remote::ServerOptions{
        .bind_address = asio::ip::address_v4::loopback(),
        .on_listening = [&](std::uint16_t p) { bound.set_value(p); },
    });
    auto handles = state::start_server(
        server, state::ServerLinks{.port = 0,
                                   .remote_state = snapshots.subscribe(),
                                   .comms = tx,
                                   .password = std::make_shared<state::PasswordCell>(""),
                                   .discovery = discovery});
    const std::uint16_t port = bound.get_future().get();

    std::vector<std::vector<Clock::time_point>> seen(kPublishes + 1,
                                                     std::vector<Clock::time_point>(kClients));
    asio::io_context clients;
    std::vector<std::shared_ptr<StreamClient>> streams;
    for (int i = 0; i < kClients; ++i) {
      streams.push_back(std::make_shared<StreamClient>(clients, seen, i));
      streams.back()->start(port, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    auto work = asio::make_work_guard(clients);
    std::thread pool_a([&] { clients.run(); });
    std::thread pool_b([&] { clients.run(); });
    std::this_thread::sleep_for(300ms);

    std::vector<std::future<std::pair<std::vector<double>, int>>> posters;
    const int per_connection = kPublishes * 100 / kActionConnections;  // 1,000 a second in all
    for (int c = 0; c < kActionConnections; ++c) {
      posters.push_back(std::async(std::launch::async, [&, c] {
        return post_actions(client_address(c), port, per_connection,
                            std::chrono::microseconds(8000));
      }));
    }
    std::vector<Clock::time_point> published(kPublishes + 1);
    for (int v = 1; v <= kPublishes; ++v) {
      published[v] = Clock::now();
      snapshots.send(snapshot_text(v, bytes));
      std::this_thread::sleep_for(100ms);
    }
    std::vector<double> actions;
    int bad = 0;
    for (auto& p : posters) {
      auto [times, not_204] = p.get();
      actions.insert(actions.end(), times.begin(), times.end());
      bad += not_204;
    }
    std::this_thread::sleep_for(300ms);
    std::vector<double> fan_out;
    int missing = 0;
    for (int v = 1; v <= kPublishes; ++v) {
      Clock::time_point last{};
      for (const auto& at : seen[v]) last = std::max(last, at);
      // A version overtaken by the next before a client read it is merged,
      // as it should be; only versions every client saw count.
      if (std::ranges::any_of(seen[v], [](auto t) { return t == Clock::time_point{}; })) {
        ++missing;
        continue;
      }
      fan_out.push_back(std::chrono::duration<double, std::milli>(last - published[v]).count());
    }
    work.reset();
    clients.stop();
    pool_a.join();
    pool_b.join();
    int dropped = 0;
    std::map<std::string, int> refused;
    for (auto& s : streams) {
      dropped += s->dropped() ? 1 : 0;
      if (!s->refused().empty()) ++refused[s->refused()];
      s->close();
    }
    handles.token.cancel();
    handles.thread.join();

    std::string failures;
    const auto fault = [&](const std::string& what) {
      failures += (failures.empty() ? "" : "; ") + what;
    };
    for (const auto& [why, count] : refused) {
      fault(std::to_string(count) + " of " + std::to_string(kClients) + " clients refused (" + why +
            ")");
    }
    if (dropped > 0) {
      fault(std::to_string(dropped) + " of " + std::to_string(kClients) + " clients dropped");
    }
    if (bad > 0) {
      fault(std::to_string(bad) + " of " + std::to_string(per_connection * kActionConnections) +
            " actions not answered 204");
    }
    if (fan_out.empty()) fault("no snapshot reached every client");
    if (!failures.empty()) {
      bench.SkipWithError(failures.c_str());
      break;
    }
    bench.counters["fanout_p50_ms"] = percentile(fan_out, 0.5);
    bench.counters["fanout_p99_ms"] = percentile(fan_out, 0.99);
    bench.counters["versions_merged"] = missing;
    bench.counters["action_p50_ms"] = percentile(actions, 0.5);
    bench.counters["action_p99_ms"] = percentile(actions, 0.99);
  }
}
BENCHMARK(EventFanOut)
    ->Arg(200)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same bytes written to 200 sockets by a bare Asio loop.
void BareFanOut(benchmark::State& bench) {
  const std::size_t bytes = static_cast<std::size_t>(bench.range(0)) * 300;
  for (auto _ : bench) {
    asio::io_context server_io;
    tcp::acceptor acceptor(server_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto port = acceptor.local_endpoint().port();
    asio::io_context client_io;
    std::vector<tcp::socket> clients;
    std::vector<tcp::socket> accepted;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back(client_io).connect(
          tcp::endpoint(asio::ip::address_v4::loopback(), port));
      accepted.push_back(acceptor.accept());
    }
    std::vector<double> fan_out;
    for (int v = 0; v < kPublishes; ++v) {
      auto text = std::make_shared<const std::string>("data: " + snapshot_text(v, bytes) + "\n\n");
      const auto start = Clock::now();
      std::thread reader([&] {
        std::vector<char> buf(text->size());
        for (auto& c : clients) asio::read(c, asio::buffer(buf));
      });
      for (auto& s : accepted) {
        asio::async_write(s, asio::buffer(*text), [text](auto, auto) {});
      }
      server_io.restart();
      server_io.run();
      reader.join();
      fan_out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    bench.counters["fanout_p50_ms"] = percentile(fan_out, 0.5);
    bench.counters["fanout_p99_ms"] = percentile(fan_out, 0.99);
  }
}
BENCHMARK(BareFanOut)
    ->Arg(200)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

class NoServer final : public state::RemoteServer {
 public:
  void serve(qv::runtime::CancelToken, state::ServerLinks) override {}
};

void UnchangedSnapshot(benchmark::State& bench) {
  state::SettingsPlace settings{[] { return qv::project::Settings{}; },
                                [](const qv::project::Settings&) {}};
  auto store = state::GlobalStore::create(std::make_shared<NoServer>(), std::move(settings));
  store->project.update([](qv::model::Project& p) {
    for (int i = 0; i < 1000; ++i) {
      qv::model::Cue cue;
      cue.id = "cue-" + std::to_string(i);
      cue.name = "Cue " + std::to_string(i);
      std::string html = "<div><b>Cue " + std::to_string(i) + "</b> <span style=\"color: red\">";
      html +=
          std::string(200 - std::min<std::size_t>(200, html.size() + 14), 'w') + "</span></div>";
      cue.text = html;
      p.cues.push_back(std::move(cue));
    }
    for (int i = 0; i < 16; ++i) {
      qv::model::Output out;
      out.id = "out-" + std::to_string(i);
      out.name = "Output " + std::to_string(i);
      p.outputs.push_back(out);
    }
  });
  const state::GlobalRowPlayback rows(store);
  state::CueTextMemo memo;
  std::string last = state::to_json(state::remote_snapshot(*store, rows, &memo));
  // For scripts/bench.sh's peer, which writes the same text with Python.
  if (const char* out = std::getenv("QV_BENCH_SNAPSHOT_OUT")) std::ofstream(out) << last;
  for (auto _ : bench) {
    std::string now = state::to_json(state::remote_snapshot(*store, rows, &memo));
    benchmark::DoNotOptimize(now == last);
  }
}
BENCHMARK(UnchangedSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace

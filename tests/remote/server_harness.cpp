/*
 * Runs server instances one after another against a single engine thread. Each instance gets a
 * copy of the same sender, so messages from old and new ones reach the one receiver that
 * run_engine polls, which records them in lists that tests read as copies. mutex_ covers the
 * receiver, those lists and the latest executor; the port and start count are atomics set from the
 * listening callback.
 */
#include "remote/server_harness.h"

#include <chrono>

#include "eventually.h"
#include "runtime/asio.h"

namespace qv::remote::test {

ServerHarness::ServerHarness(ServerLimits limits, std::uint16_t port)
    : limits_(limits), asked_port_(port) {
  discovery->enabled.store(false);  // nothing leaves loopback
  auto [tx, rx] = runtime::unbounded_channel<state::comms::CommsMessage>();
  comms_tx_.emplace(std::move(tx));
  comms_rx_.emplace(std::move(rx));
  server_ = std::make_shared<HttpRemoteServer>(ServerOptions{
      .bind_address = boost::asio::ip::address_v4::loopback(),
      .limits = limits_,
      .web = product_web_tree(),
      .on_listening =
          [this](std::uint16_t bound) {
            port_.store(bound);
            starts_.fetch_add(1);
            if (on_listening) on_listening();
          },
      .discovery_io =
          [this](runtime::Executor executor) {
            {
              std::lock_guard lock(mutex_);
              executor_ = executor;
            }
            return real_discovery_io(executor);
          },
  });
  engine_thread_ = std::thread([this] { run_engine(); });
}

ServerHarness::~ServerHarness() {
  // Instances are joined while the engine still runs, so an action in flight can get its answer;
  // run_engine leaves on the flag without draining the channel.
  stop();
  for (auto& instance : instances_) instance.thread.join();
  engine_running_.store(false);
  engine_thread_.join();
}

bool ServerHarness::start() {
  if (!instances_.empty()) instances_.back().token.cancel();
  {
    std::lock_guard lock(mutex_);
    // Makes on_server_thread wait for the new instance instead of posting to the cancelled one.
    executor_.reset();
  }
  // Read before the launch, or an instance that listens at once would already be counted and the
  // wait would time out.
  const std::uint64_t before = starts_.load();
  // With asked port 0 the first start passes 0; if that binds 40123, a restart passes 40123.
  instances_.push_back(state::start_server(
      server_, state::ServerLinks{.port = asked_port_ != 0 ? asked_port_ : port_.load(),
                                  .remote_state = snapshots.subscribe(),
                                  .comms = *comms_tx_,
                                  .password = password,
                                  .discovery = discovery}));
  return qv::test::eventually([&] { return starts_.load() > before; }, std::chrono::seconds(5));
}

bool ServerHarness::on_server_thread(std::function<void()> fn) {
  std::optional<runtime::Executor> executor;
  qv::test::eventually(
      [&] {
        std::lock_guard lock(mutex_);
        executor = executor_;
        return executor.has_value();
      },
      std::chrono::seconds(5));
  if (!executor) return false;
  runtime::asio::post(*executor, std::move(fn));
  return true;
}

void ServerHarness::stop() {
  for (auto& instance : instances_) instance.token.cancel();
}

void ServerHarness::close_engine() {
  std::lock_guard lock(mutex_);
  comms_rx_->close();
}

std::vector<state::RemoteAction> ServerHarness::actions() const {
  std::lock_guard lock(mutex_);
  return actions_;
}

std::vector<state::comms::RemoteServerDown> ServerHarness::downs() const {
  std::lock_guard lock(mutex_);
  return downs_;
}

void ServerHarness::run_engine() {
  while (engine_running_.load()) {
    runtime::Result<state::comms::CommsMessage> message = std::unexpected(runtime::Error::empty);
    {
      std::lock_guard lock(mutex_);
      message = comms_rx_->try_recv();
    }
    if (!message) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (auto* remote = std::get_if<state::comms::Remote>(&*message)) {
      {
        // Recorded before the reply goes out, so a test holding its answer finds the action in
        // actions().
        std::lock_guard lock(mutex_);
        actions_.push_back(remote->action);
      }
      // Called without mutex_, so a script may itself call actions().
      if (auto answer = engine(remote->action)) remote->reply.send(*answer);
    } else if (auto* down = std::get_if<state::comms::RemoteServerDown>(&*message)) {
      std::lock_guard lock(mutex_);
      downs_.push_back(*down);
    }
  }
}

}  // namespace qv::remote::test

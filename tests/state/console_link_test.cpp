/*
 * Drives a ConsoleLink against a project store and records which console connections it starts and
 * when their cancel tokens fire. Project writes are followed by settle(), so the link's posted
 * checks run before the expectations read the recorded starts. The starters stand in for real
 * connections, so nothing here opens a socket. A separate test follows transport presses through
 * the store's message channel.
 */
#include "state/console_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "store_fixture.h"

namespace qv::state {
namespace {

using testing::StoreTest;

// Records each connection start with its token.
struct Started {
  std::vector<std::string> ids;
  // tokens[i] belongs to ids[i], because each start pushes one entry to both vectors.
  std::vector<runtime::CancelToken> tokens;

  // Both callbacks capture this, so the Started object must outlive the link that holds them.
  control::ConsoleStarters starters() {
    return {[this](std::string id, model::BehringerConfig, runtime::CancelToken t) {
              ids.push_back(std::move(id));
              tokens.push_back(std::move(t));
            },
            [this](std::string id, std::string, control::TransportFollow, runtime::CancelToken t) {
              ids.push_back(std::move(id));
              tokens.push_back(std::move(t));
            }};
  }
};

model::ControlDevice wing(std::string id, std::string ip) {
  model::BehringerConfig config;
  config.ip = std::move(ip);
  return {std::move(id), "Wing", config};
}

class ConsoleLinkTest : public StoreTest {
 protected:
  void set_devices(std::vector<model::ControlDevice> devices) {
    store_->project.update([&](model::Project& p) { p.control_devices = std::move(devices); });
    settle();
  }
  Started started_;
};

TEST_F(ConsoleLinkTest, StartsForTheProjectAndRestartsOnlyWhenAConsoleChanges) {
  set_devices({wing("w", "127.0.0.1"),
               {"s", "SQ", model::AllenHeathSQConfig{"127.0.0.2", true}},
               {"ma", "MA2", model::GrandMA2Config{"127.0.0.3", "u", "p"}}});
  // The optional lets the test end the link partway through with reset(). The grandMA2 device gets
  // no start, so only "w" and "s" are recorded.
  std::optional<ConsoleLink> link(std::in_place, *store_, ui_.get_executor(), started_.starters());
  EXPECT_EQ(started_.ids, (std::vector<std::string>{"w", "s"}));

  // Edits that leave the consoles alone: cues, a device name, another kind,
  // a grandMA3 added.
  set_cues({cue("c0")});
  store_->project.update([](model::Project& p) {
    p.control_devices[0].name = "Desk";
    std::get<model::GrandMA2Config>(p.control_devices[2].device_type).user = "v";
  });
  settle();
  store_->project.update([](model::Project& p) {
    p.control_devices.push_back({"ma3", "MA3", model::GrandMA3Config{"127.0.0.4", "8000"}});
  });
  settle();
  EXPECT_EQ(started_.ids.size(), 2u);

  store_->project.update([](model::Project& p) {
    std::get<model::BehringerConfig>(p.control_devices[0].device_type).ip = "127.0.0.9";
  });
  settle();
  // Changing only the Wing's address restarts the SQ too. Tokens 0 and 1 belong to the first pair,
  // 2 and 3 to the new one.
  ASSERT_EQ(started_.ids, (std::vector<std::string>{"w", "s", "w", "s"}));
  EXPECT_TRUE(started_.tokens[0].is_cancelled());
  EXPECT_TRUE(started_.tokens[1].is_cancelled());
  EXPECT_FALSE(started_.tokens[2].is_cancelled());

  // A check posted by a write made just before the link ends finds it gone.
  set_devices({});
  EXPECT_TRUE(started_.tokens[3].is_cancelled());
  set_devices({wing("w2", "127.0.0.1")});
  // No settle() follows this write, so its check is still queued when the link is destroyed. The
  // later settle() runs it, and "w2" must stay the last start.
  store_->project.update([](model::Project& p) { p.control_devices.clear(); });
  link.reset();
  EXPECT_TRUE(started_.tokens.back().is_cancelled());
  settle();
  EXPECT_EQ(started_.ids.back(), "w2");
}

TEST_F(ConsoleLinkTest, ATransportPressBecomesAConsoleTransportMessage) {
  auto send = transport_to_comms(store_->comms_tx);
  send(control::TransportAction::next_cue);
  send(control::TransportAction::go);
  auto& rx = *store_->comms_rx;
  auto first = rx.try_recv();
  auto second = rx.try_recv();
  ASSERT_TRUE(first && second);
  // The message carries a number for the action: next_cue arrives as 2 and go as 0, in the order
  // sent.
  EXPECT_EQ(*first, comms::CommsMessage(comms::Transport{2}));
  EXPECT_EQ(*second, comms::CommsMessage(comms::Transport{0}));
}

}  // namespace
}  // namespace qv::state

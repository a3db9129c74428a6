/*
 * Checks which equalizer lists and analyser taps push_eq_and_rta sends to the multiplexes, and
 * when clear_rta takes a tap back. Fake multiplexes record what reaches them, so the tests compare
 * lists from successive pushes. The manager holds the state shared between pushes: the cached
 * equalizer objects and the installed tap.
 */
#include "playback/output_eq_taps.h"

#include <gtest/gtest.h>

#include "playback/fakes.h"

namespace qv::playback {
namespace {

using testing::FakeMultiplex;

// Gives the equalizer one band, so a test can edit bands[0] directly.
model::Output eq_output(std::string id, std::string device, std::int32_t offset = 0,
                        model::OutputMix mix = model::OutputMix::Stereo, float gain_db = 0.0f) {
  model::Output output = testing::output(std::move(id), std::move(device));
  output.offset = offset;
  output.mix = mix;
  output.equalizer.bands.push_back(model::Band{.gain = gain_db});
  return output;
}

std::shared_ptr<mixer::RtaTap> make_tap() {
  return std::make_shared<mixer::RtaTap>(mixer::TapTarget::Output, "o");
}

class EqPush : public ::testing::Test {
 protected:
  MultiplexManager manager;
  // "a" and "c" share device d1, with "b" between them on d2. Must stay above the multiplex
  // members, whose initialisers read it.
  std::vector<model::Output> outputs{eq_output("a", "d1", 4), eq_output("b", "d2"),
                                     eq_output("c", "d1", -2, model::OutputMix::Mono)};
  std::shared_ptr<FakeMultiplex> d1 = testing::add_multiplex(manager, outputs[0]);
  std::shared_ptr<FakeMultiplex> d2 = testing::add_multiplex(manager, outputs[1]);
  std::shared_ptr<FakeMultiplex> idle = testing::add_multiplex(manager, testing::output("z", "d3"));
};

TEST_F(EqPush, OutputsSharingADeviceGiveOneListInProjectOrder) {
  push_eq_and_rta(manager, outputs);
  ASSERT_EQ(d1->eq_lists.size(), 1u);
  const auto& list = d1->eq_lists[0];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].output_id, "a");
  EXPECT_EQ(list[0].first_channel, 4u);
  EXPECT_EQ(list[0].channel_count, 2u);
  EXPECT_EQ(list[1].output_id, "c");
  EXPECT_EQ(list[1].first_channel, 0u);  // a negative offset counts as 0
  EXPECT_EQ(list[1].channel_count, 1u);
  EXPECT_EQ(*list[1].eq, outputs[2].equalizer);
  ASSERT_EQ(d2->eq_lists.size(), 1u);
  EXPECT_EQ(d2->eq_lists[0].size(), 1u);
  // A multiplex that no output uses still gets a list, an empty one, which would replace whatever
  // it held.
  ASSERT_EQ(idle->eq_lists.size(), 1u);
  EXPECT_TRUE(idle->eq_lists[0].empty());
}

TEST_F(EqPush, UnchangedEqsKeepTheirObjectAndAnEditedOneGetsANewOne) {
  push_eq_and_rta(manager, outputs);
  outputs[2].equalizer.bands[0].gain = -3.0f;
  push_eq_and_rta(manager, outputs);
  ASSERT_EQ(d1->eq_lists.size(), 2u);
  // Compares pointers, not contents: the same object has to be sent again for an equalizer that
  // did not change. The edit above touches only "c", so its neighbour on the same device keeps its
  // object.
  EXPECT_EQ(d1->eq_lists[1][0].eq, d1->eq_lists[0][0].eq);
  EXPECT_NE(d1->eq_lists[1][1].eq, d1->eq_lists[0][1].eq);
  EXPECT_EQ(d1->eq_lists[1][1].eq->bands[0].gain, -3.0f);
  EXPECT_EQ(d2->eq_lists[1][0].eq, d2->eq_lists[0][0].eq);
}

TEST_F(EqPush, RemovedOutputLosesItsCachedEq) {
  push_eq_and_rta(manager, outputs);
  // Removes "b", the only output on d2. Its cache entry goes, and d2 is sent an empty list.
  outputs.erase(outputs.begin() + 1);
  push_eq_and_rta(manager, outputs);
  EXPECT_FALSE(manager.output_eqs.contains("b"));
  EXPECT_EQ(manager.output_eqs.size(), 2u);
  EXPECT_TRUE(d2->eq_lists.back().empty());
}

TEST_F(EqPush, TapWithADeviceKeyGoesOnlyToThatMultiplex) {
  auto tap = make_tap();
  // The key joins the output's type and device, as in "Virtual" and "d2". The other multiplexes
  // are sent null and not skipped.
  manager.rta = RtaInstall{"Virtual-d2", tap};
  push_eq_and_rta(manager, outputs);
  EXPECT_EQ(d2->taps, (std::vector<std::shared_ptr<mixer::RtaTap>>{tap}));
  EXPECT_EQ(d1->taps, (std::vector<std::shared_ptr<mixer::RtaTap>>{nullptr}));
  EXPECT_EQ(idle->taps, (std::vector<std::shared_ptr<mixer::RtaTap>>{nullptr}));

  // Without a key the tap goes to the multiplexes of all devices, even one without outputs.
  manager.rta = RtaInstall{std::nullopt, tap};
  push_eq_and_rta(manager, outputs);
  EXPECT_EQ(d1->taps.back(), tap);
  EXPECT_EQ(idle->taps.back(), tap);
}

TEST_F(EqPush, ClearingAnOldTapLeavesTheNewerOne) {
  runtime::asio::io_context io;
  Scheduler sched;
  auto mux = testing::add_multiplex(sched.manager, outputs[0]);
  auto first = make_tap();
  auto second = make_tap();
  sched.manager.rta = RtaInstall{std::nullopt, second};

  // The tap to clear is not the installed one, so nothing is removed or sent. Clearing the
  // installed tap below removes it and sends a single null.
  testing::run(io, clear_rta(sched, first));
  ASSERT_TRUE(sched.manager.rta);
  EXPECT_EQ(sched.manager.rta->tap, second);
  EXPECT_TRUE(mux->taps.empty());

  testing::run(io, clear_rta(sched, second));
  EXPECT_FALSE(sched.manager.rta);
  EXPECT_EQ(mux->taps, (std::vector<std::shared_ptr<mixer::RtaTap>>{nullptr}));
}

}  // namespace
}  // namespace qv::playback

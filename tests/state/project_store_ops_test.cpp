/*
 * Checks the functions that edit the project's lists, from outputs and groups to tags and timecode
 * sources, by calling them on a store and reading the project back. Several calls are given an
 * index past the end or a name already taken, and the counts afterwards show that these change
 * nothing. The default output is taken from an audio host whose devices the test itself sets up.
 */
#include "state/project_store_ops.h"

#include <gtest/gtest.h>

#include "platform/audio/virtual_host.h"
#include "store_fixture.h"

namespace qv::state {
namespace {

class ProjectStoreOps : public testing::StoreTest {
 protected:
  // With Pulse switched off, the default output comes from the virtual host and its added devices.
  platform::audio::Hosts hosts_{{.use_pulse = false}};
};

TEST_F(ProjectStoreOps, DefaultOutputComesFromTheAudioHostLayer) {
  hosts_.virtual_host().add_device({.uid = "front", .name = "Front"});
  hosts_.virtual_host().set_default_output("front");
  add_default_output(*store_, hosts_);
  const model::Project& p = store_->project.peek();
  ASSERT_EQ(p.outputs.size(), 1u);
  EXPECT_EQ(p.outputs[0].name, "Default Output");
  EXPECT_EQ(p.outputs[0].type, "Virtual");
  // The device is stored with its host in front: uid "front" becomes "virtual:front".
  EXPECT_EQ(p.outputs[0].device, "virtual:front");
  EXPECT_EQ(p.settings.defaultoutput, p.outputs[0].id);

  hosts_.virtual_host().set_default_output(std::nullopt);
  add_default_output(*store_, hosts_);
  model::Project fresh;
  default_output_adder(hosts_)(fresh);
  EXPECT_EQ(store_->project.peek().outputs.size(), 1u) << "no default device adds nothing";
  EXPECT_TRUE(fresh.outputs.empty());
}

TEST_F(ProjectStoreOps, RemovingTheShownGroupShowsAllCues) {
  const std::string shown = add_group(*store_, "Act 1");
  const std::string other = add_group(*store_, "Act 2");
  set_cues({cue("a", shown), cue("b", other)});

  // The first removal hits a group that is not active, so the active one stays. The second removes
  // the active group, and the view falls back to "", which stands for all cues.
  store_->active_group.set(other);
  remove_group(*store_, shown);
  EXPECT_EQ(store_->active_group.peek(), other);

  store_->active_group.set(other);
  remove_group(*store_, other);
  EXPECT_EQ(store_->active_group.peek(), "");
  EXPECT_TRUE(store_->project.peek().groups.empty());
  EXPECT_EQ(store_->project.peek().cues[0].group, "");
  EXPECT_EQ(store_->project.peek().cues[1].group, "");
}

TEST_F(ProjectStoreOps, ListOperationsWriteThroughTheStore) {
  add_output(*store_);
  add_output(*store_);
  // Swaps the two outputs, so "New Output 2" comes first. The default is kept by id and follows
  // the output added first, now at index 1.
  move_output(*store_, 0, 1);
  remove_output(*store_, 5);
  add_control_device(*store_);
  remove_control_device(*store_, 3);
  add_timecode_source(*store_);
  move_timecode_source(*store_, 0, 4);
  add_tag(*store_, "Encore");
  // A name already present adds no second tag, so the count below is 1.
  add_tag(*store_, "Encore");
  const std::string group = add_group(*store_, "G");
  rename_group(*store_, group, "Renamed");

  const model::Project& p = store_->project.peek();
  ASSERT_EQ(p.outputs.size(), 2u);
  EXPECT_EQ(p.outputs[0].name, "New Output 2");
  EXPECT_EQ(p.settings.defaultoutput, p.outputs[1].id);
  EXPECT_EQ(p.control_devices.size(), 1u);
  EXPECT_EQ(p.timecode_sources.size(), 1u);
  EXPECT_EQ(p.tags.size(), 1u);
  EXPECT_EQ(p.groups.at(0).name, "Renamed");

  remove_tag(*store_, p.tags[0].id);
  remove_timecode_source(*store_, 0);
  move_control_device(*store_, 0, 0);
  EXPECT_TRUE(store_->project.peek().tags.empty());
  EXPECT_TRUE(store_->project.peek().timecode_sources.empty());
}

}  // namespace
}  // namespace qv::state

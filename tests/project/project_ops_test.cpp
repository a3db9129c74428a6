/*
 * Builds small projects in memory, applies one edit after another and checks the lists that come
 * out. The tests pin how those lists depend on each other: the default output id follows additions
 * and removals, and removing a tag or group also clears it from the tracks or cues that use it,
 * while removing an output leaves its id in the tracks. Removals by an index past the end or by an
 * unknown id change nothing. Only the default device test needs audio hosts, and it steers the
 * virtual one.
 */
#include "project/project_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audio/virtual_host.h"

namespace qv::project {
namespace {

std::vector<std::string> names_of_outputs(const model::Project& p) {
  std::vector<std::string> names;
  for (const auto& o : p.outputs) names.push_back(o.name);
  return names;
}

model::Output named_output(std::string id, std::string name) {
  model::Output o;
  o.id = std::move(id);
  o.name = std::move(name);
  return o;
}

TEST(ProjectOps, FirstOutputIsNumberedOneAndBecomesTheDefault) {
  model::Project p;
  add_output(p);
  add_output(p);
  ASSERT_EQ(names_of_outputs(p), (std::vector<std::string>{"New Output 1", "New Output 2"}));
  EXPECT_EQ(p.settings.defaultoutput, p.outputs[0].id);
  EXPECT_EQ(p.outputs[0].id.size(), 36u);
  EXPECT_NE(p.outputs[0].id, p.outputs[1].id);

  const model::Output& o = p.outputs[1];
  EXPECT_FALSE(o.editable);
  EXPECT_EQ(o.type, "");
  EXPECT_EQ(o.mix, model::OutputMix::Stereo);
  EXPECT_EQ(o.offset, 0);
  EXPECT_EQ(o.device, "");
  EXPECT_EQ(o.backup, "");
  EXPECT_EQ(o.volume, 1.0);
  EXPECT_TRUE(o.equalizer.enabled);
  EXPECT_TRUE(o.equalizer.bands.empty());
}

TEST(ProjectOps, OutputNumberFillsTheFirstGap) {
  model::Project p;
  // Numbers 1 and 3 are taken, so the lowest free one is 2. Counting the outputs would give 3 and
  // repeat a name.
  p.outputs = {named_output("a", "New Output 1"), named_output("c", "New Output 3")};
  add_output(p);
  EXPECT_EQ(p.outputs.back().name, "New Output 2");

  // The number comes from the names in use now, not from a running counter: with "Stage", "New
  // Output 3" and "New Output 2" left, 1 is free again.
  p.outputs[0].name = "Stage";
  add_output(p);
  EXPECT_EQ(p.outputs.back().name, "New Output 1");
}

TEST(ProjectOps, RemovingOutputsKeepsTheDefaultValid) {
  model::Project p;
  p.outputs = {named_output("a", "A"), named_output("b", "B"), named_output("c", "C")};
  p.settings.defaultoutput = "a";
  model::Cue cue;
  model::Track track;
  model::AudioTrack audio;
  // The track points at an output that is about to go, to show that remove_output does not touch
  // the cues.
  audio.output = "b";
  track.kind = audio;
  cue.tracks.push_back(track);
  p.cues.push_back(cue);

  remove_output(p, 1);  // not the default
  EXPECT_EQ(p.settings.defaultoutput, "a");
  EXPECT_EQ(p.cues[0].tracks[0].audio()->output, "b") << "references stay dangling";

  remove_output(p, 7);  // out of range
  EXPECT_EQ(p.outputs.size(), 2u);

  // After b went the list is a, c. Removing a takes the default away, so it passes to the first
  // output left, c.
  remove_output(p, 0);  // the default, one left
  EXPECT_EQ(p.settings.defaultoutput, "c");

  remove_output(p, 0);  // the last one keeps its id until the next output
  EXPECT_TRUE(p.outputs.empty());
  EXPECT_EQ(p.settings.defaultoutput, "c");
  // The default still says "c", which no output has any more, so the new output takes it over just
  // as the first output of an empty project does.
  add_output(p);
  EXPECT_EQ(p.settings.defaultoutput, p.outputs[0].id);
}

TEST(ProjectOps, MovesTakeOutAndReinsertOrChangeNothing) {
  struct Case {
    std::size_t from, to;
    std::vector<std::string> order;
  };
  // `to` is an index in the list after the item was taken out: for 0 -> 2, A leaves B, C and goes
  // in at 2, giving B, C, A. An index equal to the size, here 3, is out of range on either side
  // and leaves the order alone.
  const Case cases[] = {
      {0, 2, {"B", "C", "A"}}, {2, 0, {"C", "A", "B"}}, {1, 1, {"A", "B", "C"}},
      {0, 3, {"A", "B", "C"}}, {3, 0, {"A", "B", "C"}},
  };
  for (const Case& c : cases) {
    model::Project p;
    p.outputs = {named_output("a", "A"), named_output("b", "B"), named_output("c", "C")};
    move_output(p, c.from, c.to);
    EXPECT_EQ(names_of_outputs(p), c.order) << c.from << " -> " << c.to;
  }
  model::Project p;
  add_timecode_source(p);
  add_timecode_source(p);
  move_timecode_source(p, 1, 0);
  EXPECT_EQ(p.timecode_sources[0].name, "Timecode 2");
  add_control_device(p);
  add_control_device(p);
  p.control_devices[0].name = "first";
  move_control_device(p, 0, 1);
  EXPECT_EQ(p.control_devices[1].name, "first");
}

TEST(ProjectOps, DefaultOutputUsesTheDefaultHostsDefaultDevice) {
  platform::audio::Hosts hosts({.use_pulse = false});
  hosts.virtual_host().set_default_output(std::nullopt);
  EXPECT_EQ(default_output_device(hosts), std::nullopt) << "no default device";

  hosts.virtual_host().add_device({.uid = "desk", .name = "Desk"});
  hosts.virtual_host().set_default_output("desk");
  auto device = default_output_device(hosts);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->host, "Virtual");
  EXPECT_EQ(device->device, "virtual:desk");

  model::Project p;
  // Adding twice makes two outputs for the same device. There is no check for duplicates, and the
  // default stays with the first.
  add_default_output(p, *device);
  add_default_output(p, *device);
  ASSERT_EQ(p.outputs.size(), 2u);
  EXPECT_EQ(p.outputs[0].name, "Default Output");
  EXPECT_EQ(p.outputs[0].type, "Virtual");
  EXPECT_EQ(p.outputs[0].device, "virtual:desk");
  EXPECT_EQ(p.settings.defaultoutput, p.outputs[0].id);

  // "desk" is still the default uid, but its id can no longer be read, so the lookup gives no
  // device at all instead of one with an empty id.
  hosts.virtual_host().add_device({.uid = "desk", .name = "Desk", .id_fails = true});
  EXPECT_EQ(default_output_device(hosts), std::nullopt) << "an unreadable id adds nothing";
}

TEST(ProjectOps, ControlDeviceAndTimecodeDefaults) {
  model::Project p;
  add_control_device(p);
  add_control_device(p);
  EXPECT_EQ(p.control_devices[1].name, "New Control Device");
  EXPECT_TRUE(std::holds_alternative<model::NoDevice>(p.control_devices[1].device_type));

  add_timecode_source(p);
  add_timecode_source(p);
  add_timecode_source(p);
  // Unlike outputs, timecode sources are numbered by count plus one. Removing the first of three
  // leaves "Timecode 2" and "Timecode 3", index 9 removes nothing, and the next one is 2 + 1 = 3,
  // so that name appears twice.
  remove_timecode_source(p, 0);
  remove_timecode_source(p, 9);
  add_timecode_source(p);
  std::vector<std::string> names;
  for (const auto& s : p.timecode_sources) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Timecode 2", "Timecode 3", "Timecode 3"}));
  const model::TimecodeSource& s = p.timecode_sources.back();
  EXPECT_EQ(s.fps, model::FrameRate::Fps25);
  EXPECT_EQ(s.kind, model::TimecodeKind::Output);
  EXPECT_EQ(s.control, model::TimecodeControl::Remote);
  EXPECT_EQ(s.freewheel, model::Duration::from_seconds(1));
  EXPECT_FALSE(s.artnet);
  EXPECT_EQ(s.channel, 0);

  remove_control_device(p, 0);
  EXPECT_EQ(p.control_devices.size(), 1u);
}

TEST(ProjectOps, TagNamesAreUniqueCaseSensitively) {
  model::Project p;
  add_tag(p, "Encore");
  add_tag(p, "Encore");
  add_tag(p, "encore");
  ASSERT_EQ(p.tags.size(), 2u);
  EXPECT_EQ(p.tags[1].name, "encore");
  EXPECT_FALSE(p.tags[0].active);
}

TEST(ProjectOps, RemoveTagDropsItsConditionsEverywhere) {
  model::Project p;
  p.tags = {{"t1", "One", false}, {"t2", "Two", true}};
  model::Track track;
  // t1 is listed twice with opposite conditions, and both must go. t3 is not among the project's
  // tags, yet its condition stays: only the removed id is filtered out, and the order of the rest
  // is kept.
  track.tags = {{"t1", true}, {"t2", false}, {"t1", false}, {"t3", true}};
  model::Cue cue;
  cue.tracks = {track, track};
  p.cues = {cue, cue};

  remove_tag(p, "unknown");
  EXPECT_EQ(p.tags.size(), 2u);

  remove_tag(p, "t1");
  ASSERT_EQ(p.tags.size(), 1u);
  const std::vector<model::TrackTag> kept{{"t2", false}, {"t3", true}};
  for (const auto& c : p.cues) {
    for (const auto& t : c.tracks) EXPECT_EQ(t.tags, kept);
  }
}

TEST(ProjectOps, GroupColourIsTheFirstFreeOrCountModuloEight) {
  struct Case {
    std::vector<std::uint64_t> colors;
    std::uint64_t expected;
  };
  // Colours run from 0 to 7 and the lowest unused one wins, so {5, 5, 0} gives 1. Once all eight
  // are in use the number of groups decides: 8 % 8 = 0, then 9 % 8 = 1.
  const Case cases[] = {
      {{}, 0},
      {{0, 1, 3}, 2},
      {{0, 1, 2, 3, 4, 5, 6, 7}, 0},
      {{0, 1, 2, 3, 4, 5, 6, 7, 7}, 1},
      {{5, 5, 0}, 1},
  };
  for (const Case& c : cases) {
    model::Project p;
    for (auto color : c.colors) p.groups.push_back({"g", "G", color});
    const std::string id = add_group(p, "New");
    EXPECT_EQ(p.groups.back().color, c.expected) << c.colors.size() << " groups";
    EXPECT_EQ(p.groups.back().id, id);
  }
}

TEST(ProjectOps, RenameAndRemoveGroupByIdOnly) {
  model::Project p;
  const std::string act1 = add_group(p, "Act 1");
  // The same name gives a second group with its own id, which is why renaming and removing go by
  // id.
  const std::string act2 = add_group(p, "Act 1");  // names may repeat
  model::Cue in1;
  in1.group = act1;
  model::Cue in2;
  in2.group = act2;
  p.cues = {in1, in2};

  rename_group(p, "unknown", "X");
  rename_group(p, act2, "Act 2");
  EXPECT_EQ(p.groups[0].name, "Act 1");
  EXPECT_EQ(p.groups[1].name, "Act 2");

  remove_group(p, "unknown");
  EXPECT_EQ(p.groups.size(), 2u);
  remove_group(p, act1);
  ASSERT_EQ(p.groups.size(), 1u);
  // A cue of the removed group ends up with no group, written as an empty string. The cue itself
  // stays, and cues of other groups keep theirs.
  EXPECT_EQ(p.cues[0].group, "");
  EXPECT_EQ(p.cues[1].group, act2);
}

}  // namespace
}  // namespace qv::project

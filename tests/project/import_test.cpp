#include "project/import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::project {
namespace {

model::Output output(std::string id, std::string name, std::string backup = "") {
  model::Output o;
  o.id = std::move(id);
  o.name = std::move(name);
  o.backup = std::move(backup);
  return o;
}

model::Track audio_track(std::string id, std::string path, std::string output_id) {
  model::Track t;
  t.id = std::move(id);
  t.tags = {{"tag", true}};
  model::AudioTrack a;
  a.path = std::move(path);
  a.output = std::move(output_id);
  a.outputname = "source name";
  a.analyzing = 2;
  a.missing = true;
  a.output_status = model::OutputStatus::Unavailable;
  t.kind = a;
  return t;
}

model::Track control_track(std::string device) {
  model::Track t;
  t.id = "ctl";
  t.kind = model::ControlTrack{.device = std::move(device), .command = std::nullopt};
  return t;
}

model::Track go_track(std::string target) {
  model::Track t;
  t.id = "go";
  model::GoTrack g;
  g.target = std::move(target);
  t.kind = g;
  return t;
}

model::Cue cue(std::string id, std::uint32_t number, std::vector<model::Track> tracks) {
  model::Cue c;
  c.id = std::move(id);
  c.name = "cue " + c.id;
  c.number = number;
  c.group = "source group";
  c.tcrunsource = "tc-run";
  c.finished = true;
  c.analyzing = 3;
  c.tracks = std::move(tracks);
  return c;
}

std::vector<std::string> output_names(const model::Project& p) {
  std::vector<std::string> names;
  for (const auto& o : p.outputs) names.push_back(o.name);
  return names;
}

const model::AudioTrack& audio_of(const model::Project& p, std::size_t c, std::size_t t) {
  return *p.cues.at(c).tracks.at(t).audio();
}

TEST(Import, ReferencedIdsInFirstUseOrderSkippingBadPicks) {
  model::Project source;
  source.cues = {
      cue("a", 1, {audio_track("1", "x", "o2"), control_track("d1"), audio_track("2", "y", "")}),
      cue("b", 2, {audio_track("3", "z", "o1"), audio_track("4", "z", "o2"), control_track("")}),
  };
  const std::vector<std::size_t> picks{1, 0, 9};
  EXPECT_EQ(referenced_output_ids(source, picks), (std::vector<std::string>{"o1", "o2"}));
  EXPECT_EQ(referenced_control_device_ids(source, picks), (std::vector<std::string>{"d1"}));
}

TEST(Import, OutputsMapOntoExistingOrCopyUnderAFreeName) {
  model::Project source;
  source.outputs = {output("s-main", "Main", "s-other"), output("s-fx", "FX")};
  source.cues = {cue("a", 1,
                     {audio_track("1", "/a.wav", "s-main"), audio_track("2", "/b.wav", "s-fx"),
                      audio_track("3", "/c.wav", "ghost-1"), audio_track("4", "/d.wav", "ghost-2"),
                      audio_track("5", "/e.wav", "")})};

  model::Project open;
  open.outputs = {output("o-main", "Main"), output("o-main2", "Main 2"), output("o-fx", "FX")};
  open.settings.defaultoutput = "o-main";
  ImportRequest request{.source = source,
                        .source_path = "/Shows/Other/show.qvproject",
                        .picks = {0},
                        .output_mapping = {{"s-main", kImportAsNew}, {"s-fx", "o-fx"}},
                        .device_mapping = {}};
  import_cues(open, request, "", 0);

  EXPECT_EQ(output_names(open), (std::vector<std::string>{"Main", "Main 2", "FX", "Main 3",
                                                          "Imported Output", "Imported Output 2"}));
  EXPECT_EQ(open.settings.defaultoutput, "o-main");
  for (std::size_t i = 3; i < 6; ++i) {
    EXPECT_EQ(open.outputs[i].backup, "") << open.outputs[i].name;
    EXPECT_EQ(open.outputs[i].id.size(), 36u);
  }
  const auto expect_route = [&](std::size_t track, const model::Output& o) {
    EXPECT_EQ(audio_of(open, 0, track).output, o.id) << track;
    EXPECT_EQ(audio_of(open, 0, track).outputname, o.name) << track;
  };
  expect_route(0, open.outputs[3]);
  expect_route(1, open.outputs[2]);
  expect_route(2, open.outputs[4]);
  expect_route(3, open.outputs[5]);
  EXPECT_EQ(audio_of(open, 0, 4).output, "") << "no output stays no output";
}

TEST(Import, AShowWithoutOutputsTakesTheFirstCopyAsDefault) {
  model::Project source;
  source.outputs = {output("s1", "Main"), output("s2", "Side")};
  source.cues = {cue("a", 1, {audio_track("1", "/a.wav", "s1"), audio_track("2", "/b.wav", "s2")})};
  model::Project open;
  import_cues(open, {.source = source, .source_path = "/s.qvproject", .picks = {0}}, "", 0);
  ASSERT_EQ(open.outputs.size(), 2u);
  EXPECT_EQ(open.settings.defaultoutput, open.outputs[0].id);
}

TEST(Import, DevicesKeepTheirNamesAndUnknownOnesBecomeImportedDevice) {
  model::Project source;
  source.control_devices = {{"s-desk", "Desk", model::OscConfig{"10.0.0.9", "53000"}}};
  source.cues = {cue("a", 1,
                     {control_track("s-desk"), control_track("ghost"), control_track("s-mapped"),
                      control_track("")})};
  model::Project open;
  open.control_devices = {{"o-desk", "Desk", model::NoDevice{}}};
  import_cues(open,
              {.source = source,
               .source_path = "/s.qvproject",
               .picks = {0},
               .output_mapping = {},
               .device_mapping = {{"s-desk", kImportAsNew}, {"s-mapped", "o-desk"}}},
              "", 0);
  ASSERT_EQ(open.control_devices.size(), 3u);
  const model::ControlDevice& copy = open.control_devices[1];
  EXPECT_EQ(copy.name, "Desk");
  EXPECT_EQ(copy.device_type, (model::DeviceType{model::OscConfig{"10.0.0.9", "53000"}}));
  EXPECT_EQ(open.control_devices[2].name, "Imported Device");
  EXPECT_TRUE(std::holds_alternative<model::NoDevice>(open.control_devices[2].device_type));

  const auto device_of = [&](std::size_t t) {
    return std::get<model::ControlTrack>(open.cues[0].tracks[t].kind).device;
  };
  EXPECT_EQ(device_of(0), copy.id);
  EXPECT_EQ(device_of(1), open.control_devices[2].id);
  EXPECT_EQ(device_of(2), "o-desk");
  EXPECT_EQ(device_of(3), "");
}

TEST(Import, CuesGetNewIdsNumbersGroupAndGoTargets) {
  model::Project source;
  source.cues = {
      cue("c0", 10, {go_track("c2")}),
      cue("c1", 11, {go_track("c0")}),
      cue("c2", 12, {go_track("tc-source"), go_track("")}),
  };
  model::Project open;
  open.cues = {cue("x", 1, {}), cue("y", 2, {})};
  open.cues[0].group = "g";
  open.highest_cue_number = 40;

  import_cues(open, {.source = source, .source_path = "show.qvproject", .picks = {2, 0, 2, 17}},
              "g", 1);

  ASSERT_EQ(open.cues.size(), 4u);
  const model::Cue& first = open.cues[1];
  const model::Cue& second = open.cues[2];
  EXPECT_EQ(first.name, "cue c0");
  EXPECT_EQ(second.name, "cue c2");
  EXPECT_EQ(open.cues[3].id, "y");
  EXPECT_EQ(first.number, 41u);
  EXPECT_EQ(second.number, 42u);
  EXPECT_EQ(open.highest_cue_number, 42u);
  for (const model::Cue* c : {&first, &second}) {
    EXPECT_EQ(c->id.size(), 36u);
    EXPECT_EQ(c->group, "g");
    EXPECT_FALSE(c->finished);
    EXPECT_EQ(c->analyzing, 0u);
    EXPECT_EQ(c->tcrunsource, "tc-run");
  }
  EXPECT_EQ(std::get<model::GoTrack>(first.tracks[0].kind).target, second.id);
  EXPECT_EQ(std::get<model::GoTrack>(second.tracks[0].kind).target, "");
  EXPECT_EQ(std::get<model::GoTrack>(second.tracks[1].kind).target, "");
  EXPECT_NE(second.tracks[0].id, "go");
  EXPECT_NE(second.tracks[0].id, second.tracks[1].id);
}

TEST(Import, RelativePathsJoinTheSourceFolderAndEveryAudioTrackIsRelinked) {
  model::Project source;
  source.cues = {
      cue("a", 1, {audio_track("1", "audio/intro.wav", ""), audio_track("2", "/abs/x.wav", "")}),
      cue("b", 2, {control_track(""), audio_track("3", "", "")}),
      cue("c", 3, {audio_track("4", "y.wav", ""), audio_track("5", "C:\\z.wav", "")}),
  };
  model::Project open;
  const auto relinks = import_cues(
      open, {.source = source, .source_path = "/Shows/Gala/show.qvproject", .picks = {0, 1, 2}}, "",
      0);

  EXPECT_EQ(audio_of(open, 0, 0).path, "/Shows/Gala/audio/intro.wav");
  EXPECT_EQ(audio_of(open, 0, 1).path, "/abs/x.wav");
  EXPECT_EQ(audio_of(open, 1, 1).path, "");
  EXPECT_EQ(audio_of(open, 2, 1).path, "/Shows/Gala/C:\\z.wav");
  const model::AudioTrack& a = audio_of(open, 0, 0);
  EXPECT_EQ(a.analyzing, 0u);
  EXPECT_FALSE(a.missing);
  EXPECT_EQ(a.output_status, model::OutputStatus::Available);
  EXPECT_TRUE(open.cues[0].tracks[0].tags.empty());

  ASSERT_EQ(relinks.size(), 5u);
  const std::vector<std::pair<std::size_t, std::size_t>> order{
      {0, 0}, {0, 1}, {1, 1}, {2, 0}, {2, 1}};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto [c, t] = order[i];
    EXPECT_EQ(relinks[i], (ImportedAudio{open.cues[c].id, open.cues[c].tracks[t].id,
                                         audio_of(open, c, t).path}))
        << i;
  }
}

TEST(Import, ANonUtf8JoinKeepsTheRelativePath) {
  model::Project source;
  source.cues = {cue("a", 1, {audio_track("1", "audio/intro.wav", "")})};
  model::Project open;
  import_cues(open,
              {.source = source,
               .source_path = "/Shows/G\xFF"
                              "la/show.qvproject",
               .picks = {0}},
              "", 0);
  EXPECT_EQ(audio_of(open, 0, 0).path, "audio/intro.wav");
}

}  // namespace
}  // namespace qv::project

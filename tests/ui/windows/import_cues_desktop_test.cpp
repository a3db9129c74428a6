// The import window in a real WebKitGTK window under Xvfb and openbox,
// opened by its opener on a second project file (saved and read back as the
// File menu or a drop would) while a stand-in main window has the focus: it
// shows once styled without taking the focus, a second request opens no
// other, and a person's clicks (xdotool) on one cue, an output choice and
// Import put that cue after the active group's last cue, on the output
// chosen.
#include <gtk/gtk.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/shell/display.h"
#include "project/project_file.h"
#include "project/temp_dir.h"
#include "state/clipboard.h"
#include "ui/windows/desktop_window_fixture.h"
#include "ui/windows/window_openers.h"

namespace qv::ui::windows::import_desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace display = platform::shell::testing;

// Named first: g++ 12 destroys temporaries inside a co_await expression twice.
runtime::Task<bool> open_import(std::shared_ptr<WindowHost> host,
                                std::shared_ptr<state::ImportStore> imports) {
  WindowContext context{std::move(host), {}};
  auto opening = open_import_cues(context, std::move(imports));
  co_await std::move(opening);
  co_return true;
}

model::Output output(std::string id, std::string name) {
  model::Output o;
  o.id = std::move(id);
  o.name = std::move(name);
  return o;
}

model::Cue cue(std::string id, std::uint32_t number, std::string name, std::string group = {}) {
  model::Cue c;
  c.id = std::move(id);
  c.number = number;
  c.name = std::move(name);
  c.group = std::move(group);
  return c;
}

model::Track audio(std::string id, std::string path, std::string output_id) {
  model::Track t;
  t.id = std::move(id);
  t.name = t.id;
  model::AudioTrack a;
  a.path = std::move(path);
  a.output = std::move(output_id);
  t.kind = a;
  return t;
}

class ImportCuesPage : public window_tests::DesktopWindows<> {
 protected:
  void SetUp() override {
    QV_REQUIRE_WINDOW_MANAGER();
    // The source, named by its file: a show whose "Main" matches the open project's by name
    // and whose "Side" the open project does not have.
    model::Project source;
    source.outputs = {output("s-main", "Main"), output("s-side", "Side")};
    source.cues = {cue("s1", 1, "Alpha"), cue("s2", 2, "Beta"), cue("s3", 3, "Gamma")};
    source.cues[0].tracks = {audio("t1", "alpha.wav", "s-main")};
    source.cues[1].tracks = {audio("t2", "beta.wav", "s-main"), audio("t3", "beta2.wav", "s-side")};
    source.cues[2].tracks = {audio("t4", "gamma.wav", "s-side")};
    source_path_ = dir_.path() / "gala.qvproject";
    ASSERT_TRUE(project::save_project(source, source_path_));

    make_host(program_window_contents(nullptr), window_tests::settings_with_dark_mode(true));
    store_->project.update([](model::Project& p) {
      p.outputs = {output("o-main", "Main"), output("o-monitor", "Monitor")};
      p.groups = {model::Group{.id = "g-band", .name = "Band", .color = 1}};
      p.cues = {cue("c1", 1, "Intro", "g-band"), cue("c2", 2, "Song"), cue("c3", 3, "Outro")};
    });
    store_->active_group.set("g-band");
    imports_ = std::make_shared<state::ImportStore>();
    const std::filesystem::path files[] = {source_path_};
    ASSERT_TRUE(imports_->take_project_file(files, *store_).empty());
    ASSERT_TRUE(imports_->import_project.peek().has_value());

    ASSERT_TRUE(present_main_window());
  }
  void TearDown() override { close_windows(WindowSlot::import_window); }

  std::string import_id() {
    return first_line(
        display::run("xdotool search --name '^Quorvelle - Import cues from gala[.]qvproject$'"));
  }
  std::string active_id() { return first_line(display::run("xdotool getactivewindow")); }
  void click_on(const std::string& find) { DesktopWindows::click_on(import_id(), find); }
  static std::string entry(const std::string& text) {
    return "[...document.querySelectorAll('.dropdown-global .dropdown-link')].find((e) => "
           "e.textContent.trim() === " +
           json(text).dump() + ")";
  }
  std::string row_choice(const std::string& name) {
    const json text =
        eval("const b = " + row_button(name) + "; return b ? b.textContent.trim() : null;");
    return text.is_string() ? text.get<std::string>() : "<no row>";
  }

  project::testing::TempDir dir_;
  std::filesystem::path source_path_;
  std::shared_ptr<state::ImportStore> imports_;
};

TEST_F(ImportCuesPage, OpensWithoutTheFocusAndImportsTheTickedCueOnTheChosenOutput) {
  const std::string main_id = std::to_string(display::xid(GTK_WIDGET(main_->native())));
  ASSERT_TRUE(display::await_task(open_import(host_, imports_)));
  auto window = host_->in_slot(WindowSlot::import_window);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(display::pump_until([&] { return window->is_visible(); }));
  // Shown once styled, and the window the operator works in keeps the keys.
  display::pump_for(600ms);
  EXPECT_TRUE(main_->is_active());
  EXPECT_EQ(active_id(), main_id);

  // Asked for again while it is open: nothing new opens.
  ASSERT_TRUE(display::await_task(open_import(host_, imports_)));
  EXPECT_EQ(host_->in_slot(WindowSlot::import_window), window);
  EXPECT_EQ(first_line(display::run("xdotool search --name '^Quorvelle - Import cues' | wc -l")),
            "1");

  // ... and the open one comes forward with the keys.
  ASSERT_TRUE(display::pump_until([&] { return active_id() == import_id(); }));
  ASSERT_TRUE(display::pump_until([&] { return backend_.active_page() != nullptr; }));
  ASSERT_TRUE(eval_until("return document.querySelector('.import-empty') !== null;"));

  EXPECT_EQ(eval("return document.querySelector('.import-empty').textContent;"),
            "Select cues to see the outputs they use.");
  click_on(button("2 Beta"));
  ASSERT_TRUE(eval_until("return !!(" + row_button("Side") + ");"));
  EXPECT_EQ(row_choice("Main"), "Main");  // the open project's output of that name
  EXPECT_EQ(row_choice("Side"), "Import as new output");
  click_on(row_button("Side"));
  click_on(entry("Monitor"));
  // A click while the choice's list is still up would land on its overlay.
  const std::string list_gone =
      "return document.querySelector('.dropdown-global-overlay') === null;";
  for (int i = 0; i < 100 && eval(list_gone) != true; ++i) display::pump_for(50ms);
  ASSERT_EQ(eval(list_gone), true);
  EXPECT_EQ(row_choice("Side"), "Monitor");
  display::screenshot("import_cues_window");
  click_on(button("Import 1 cue"));
  ASSERT_TRUE(display::pump_until([&] { return import_id().empty(); }));
  EXPECT_FALSE(imports_->import_project.peek().has_value());

  const auto& p = store_->project.peek();
  ASSERT_EQ(p.cues.size(), 4u);
  const model::Cue& got = p.cues[1];  // after the active group's last cue
  EXPECT_EQ(got.name, "Beta");
  EXPECT_EQ(got.group, "g-band");
  EXPECT_NE(got.id, "s2");
  ASSERT_EQ(got.tracks.size(), 2u);
  const auto* main_track = std::get_if<model::AudioTrack>(&got.tracks[0].kind);
  const auto* side_track = std::get_if<model::AudioTrack>(&got.tracks[1].kind);
  ASSERT_TRUE(main_track && side_track);
  EXPECT_EQ(main_track->output, "o-main");
  EXPECT_EQ(side_track->output, "o-monitor");
  EXPECT_EQ(std::filesystem::path(main_track->path), dir_.path() / "beta.wav");
  EXPECT_EQ(p.outputs.size(), 2u);  // both mapped: nothing imported as new
  EXPECT_EQ(p.cues[0].name, "Intro");
  EXPECT_EQ(p.cues[2].name, "Song");
}

}  // namespace
}  // namespace qv::ui::windows::import_desktop

// Widgets in a real desktop session under Xvfb: the audio-file dialog
// (GtkFileChooserNative, driven with xdotool), the cue text's
// cueTextDidScroll reaching the page-event installation of its WebKit page,
// a popup button's panel changing sides as the window is resized, and the
// dialog's coloured yes labels.
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/display.h"
#include "platform/shell/file_dialogs.h"
#include "platform/shell/page_window.h"
#include "ui/core/renderer.h"
#include "ui/widgets/add_file.h"
#include "ui/widgets/alert.h"
#include "ui/widgets/app_styles.h"
#include "ui/widgets/cue_text.h"
#include "ui/widgets/popup_button.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/window_events.h"

namespace qv::ui::widgets {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::shell::FileDialogTasks;
using platform::shell::Paths;
namespace display = platform::shell::testing;

// A folder of its own with two audio files, in two cases, and a text file.
struct AudioFolder {
  std::filesystem::path path;
  AudioFolder() {
    char folder_template[] = "/tmp/qv-audio-dialog-XXXXXX";
    path = mkdtemp(folder_template);
    for (const char* name : {"TAKE.WAV", "a.flac", "notes.txt"}) std::ofstream(path / name);
  }
  ~AudioFolder() { std::filesystem::remove_all(path); }
};

using display::file_chooser_dialog;

void collect_tree_views(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  if (GTK_IS_TREE_VIEW(widget) && gtk_widget_get_mapped(widget)) out.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          collect_tree_views(child, *static_cast<std::vector<GtkWidget*>*>(data));
        },
        &out);
  }
}

std::vector<GtkWidget*> tree_views(GtkWidget* dialog) {
  std::vector<GtkWidget*> views;
  collect_tree_views(dialog, views);
  return views;
}

// The file names in the dialog's shown lists: every text cell that names
// one of the folder's files.
std::vector<std::string> listed_names(GtkWidget* dialog) {
  std::vector<std::string> names;
  for (GtkWidget* view : tree_views(dialog)) {
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
    if (model == nullptr) continue;
    GtkTreeIter row;
    for (bool more = gtk_tree_model_get_iter_first(model, &row); more;
         more = gtk_tree_model_iter_next(model, &row)) {
      for (int column = 0; column < gtk_tree_model_get_n_columns(model); ++column) {
        if (gtk_tree_model_get_column_type(model, column) != G_TYPE_STRING) continue;
        gchar* text = nullptr;
        gtk_tree_model_get(model, &row, column, &text, -1);
        const std::string name = text ? text : "";
        g_free(text);
        if ((name == "TAKE.WAV" || name == "a.flac" || name == "notes.txt") &&
            std::ranges::find(names, name) == names.end()) {
          names.push_back(name);
        }
      }
    }
  }
  return names;
}

// Runs open_file_generic as a UI task; the answer lands in `answer`.
void ask(FileDialogTasks& tasks, std::string from, std::optional<Paths>& answer) {
  runtime::asio::co_spawn(
      display::ui_context(),
      [&tasks, from = std::move(from), &answer]() -> runtime::Task<void> {
        auto asking = open_file_generic(tasks, from);
        answer = co_await std::move(asking);
      },
      runtime::asio::detached);
}

TEST(AudioFileDialog, AsksForSeveralAudioFilesFromTheFoldersOfAPath) {
  platform::shell::ScriptedFileDialogs dialogs;
  FileDialogTasks tasks(dialogs);
  AudioFolder folder;
  dialogs.answer_open({folder.path / "a.flac", folder.path / "TAKE.WAV"});
  auto chosen = display::await_task(open_file_generic(tasks, (folder.path / "gone.wav").string()));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, (Paths{folder.path / "a.flac", folder.path / "TAKE.WAV"}));
  auto cancelled = display::await_task(open_file_generic(tasks, ""));
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->empty());

  ASSERT_EQ(dialogs.open_requests.size(), 2u);
  const auto& request = dialogs.open_requests[0];
  EXPECT_EQ(request.title, "Add audio files");
  EXPECT_TRUE(request.multiple);
  EXPECT_EQ(request.start_folder, folder.path);
  ASSERT_TRUE(request.filter);
  EXPECT_EQ(request.filter->name, "Audio");
  EXPECT_EQ(request.filter->extensions,
            (std::vector<std::string>{"flac", "mp3", "mp2", "wav", "ogg", "aiff", "caf", "mp4",
                                      "m4a", "mkv", "webm", "wma", "asf"}));
  EXPECT_EQ(dialogs.open_requests[1].start_folder, std::nullopt);
}

// Started from a file that is not there, the dialog opens in its folder and
// lists the audio files of any case, not the text file; both can be chosen
// at once. Escape gives no files while the main loop keeps running.
TEST(AudioFileDialog, ListsTheAudioFilesOfTheFoldersAndEscapeGivesNothing) {
  QV_REQUIRE_WINDOW_MANAGER();
  platform::shell::GtkFileDialogs gtk;
  FileDialogTasks tasks(gtk);
  AudioFolder folder;
  int ticks = 0;
  guint timer = g_timeout_add(
      20, [](gpointer n) -> gboolean { return ++*static_cast<int*>(n), G_SOURCE_CONTINUE; },
      &ticks);

  std::optional<Paths> chosen;
  ask(tasks, (folder.path / "missing.wav").string(), chosen);
  // What the dialog lists once it has read the folder: two suites on two
  // busy cores took it past 10 s.
  GtkWidget* dialog = nullptr;
  std::vector<std::string> listed;
  ASSERT_TRUE(display::pump_until(
      [&] {
        dialog = file_chooser_dialog();
        listed = dialog ? listed_names(dialog) : std::vector<std::string>{};
        return listed.size() >= 2;
      },
      30s));
  display::pump_for(300ms);
  listed = listed_names(dialog);
  display::screenshot("audio_file_dialog");
  std::ranges::sort(listed);
  EXPECT_EQ(listed, (std::vector<std::string>{"TAKE.WAV", "a.flac"}));
  gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
  EXPECT_EQ(std::string(current ? current : ""), folder.path.string());
  g_free(current);
  // Both chosen at once.
  for (GtkWidget* view : tree_views(dialog)) {
    gtk_tree_selection_select_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)));
  }
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(display::pump_until([&] { return chosen.has_value(); }));
  std::vector<std::string> names;
  for (const auto& p : *chosen) {
    EXPECT_EQ(p.parent_path(), folder.path);
    names.push_back(p.filename().string());
  }
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"TAKE.WAV", "a.flac"}));

  std::optional<Paths> cancelled;
  ask(tasks, folder.path.string(), cancelled);
  // Escape goes to the window with the focus: wait until the dialog has it.
  ASSERT_TRUE(display::pump_until([&] {
    GtkWidget* open = file_chooser_dialog();
    return open != nullptr && gtk_window_is_active(GTK_WINDOW(open));
  }));
  // The loop runs while the dialog is open: the timer keeps ticking (how
  // fast depends on the machine's load, so only that it ticks is checked).
  const int ticks_before = ticks;
  EXPECT_TRUE(display::pump_until([&] { return ticks - ticks_before > 10; }));
  display::run("xdotool key Escape");
  ASSERT_TRUE(display::pump_until([&] { return cancelled.has_value(); }));
  EXPECT_TRUE(cancelled->empty());
  g_source_remove(timer);
}

// Asked for from a secondary window, the dialog stays above that window,
// not the main one, which the window manager would raise over it.
TEST(AudioFileDialog, StaysAboveTheWindowThatHasTheFocus) {
  QV_REQUIRE_WINDOW_MANAGER();
  GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* editor = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(editor), "Quorvelle - Edit Cue");
  gtk_widget_show(main_window);
  gtk_window_present(GTK_WINDOW(editor));
  ASSERT_TRUE(display::pump_until([&] { return gtk_window_is_active(GTK_WINDOW(editor)); }, 5s));
  platform::shell::GtkFileDialogs gtk(GTK_WINDOW(main_window));
  FileDialogTasks tasks(gtk);
  std::optional<Paths> answer;
  ask(tasks, "", answer);
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(display::pump_until([&] { return (dialog = file_chooser_dialog()) != nullptr; }));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(editor));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(display::pump_until([&] { return answer.has_value(); }));
  gtk_widget_destroy(editor);
  gtk_widget_destroy(main_window);
}

// The fit ends frames after its evaluation completed; its message still
// reaches the window's page-event handler through the page-level send.
TEST(CueTextDesktop, ScrollMessageReachesThePageEventsOfItsWindow) {
  QV_REQUIRE_DISPLAY();
  platform::shell::PageWindow w{{.title = "Quorvelle - Cue text",
                                 .inner_size = {640, 400},
                                 .min_size = {320, 200},
                                 .position = platform::shell::PhysicalPoint{40, 40}}};
  core::Renderer renderer(display::ui_context().get_executor());
  std::unique_ptr<core::Root> root;
  std::optional<WindowEvents> events;
  std::vector<json> messages;
  w.link()->on_ready([&] {
    events = install_window_events(w.link(), display::ui_context().get_executor(),
                                   [&](const json& m) { messages.push_back(m); });
    root = renderer.mount(w.link(), cue_text({.text = "Stand by",
                                              .scroll_behavior = "instant",
                                              .scroll_after_fit = true,
                                              .cue_scroll_pos = 5}));
    w.window().show();
  });
  w.load();
  const auto scrolled = [&] {
    return std::ranges::count(messages, json{{"type", "cueTextDidScroll"}}) > 0;
  };
  ASSERT_TRUE(display::pump_until(scrolled, 10s));
  display::screenshot("cue_text_window");
  if (events) remove_window_events(*events);
  root.reset();
}

// The stylesheets, as every window links them.
core::VNode sheet_links() {
  std::vector<core::VNode> links;
  for (std::string_view url : kStylesheets) {
    links.push_back(core::el("link")
                        .key(std::string(url))
                        .attr("rel", "stylesheet")
                        .attr("href", std::string(url)));
  }
  return core::fragment(std::move(links));
}

// Evaluates `script` (an async function body) in the window's page.
json page_value(platform::shell::PageWindow& w, const std::string& script) {
  auto answer = display::await_task(w.link()->eval_await(script));
  return answer && *answer ? **answer : json();
}

// Asks the page until its answer satisfies `done` (true) or 10 s passed.
bool page_until(platform::shell::PageWindow& w, const std::string& script, json& seen,
                const std::function<bool(const json&)>& done) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    seen = page_value(w, script);
    if (done(seen)) return true;
    display::pump_for(100ms);
  }
  return false;
}

// The panel hangs from the button's right edge while the button's left edge
// (600) is right of the window's middle, and from its left edge once the
// window is wide enough; the page's own ResizeObserver drives both.
TEST(PopupButtonDesktop, AResizeAcrossTheMiddleFlipsThePanelsSide) {
  QV_REQUIRE_DISPLAY();
  platform::shell::PageWindow w{{.title = "Quorvelle - Popup",
                                 .inner_size = {1000, 600},
                                 .min_size = {320, 200},
                                 .position = platform::shell::PhysicalPoint{0, 0}}};
  core::Renderer renderer(display::ui_context().get_executor());
  std::unique_ptr<core::Root> root;
  core::OwnedSignal<bool> open{false};
  w.link()->on_ready([&] {
    handle_dark_mode_change(*w.link(), true, model::UiSize::Normal);
    root = renderer.mount(
        w.link(), core::fragment([&] {
          std::vector<core::VNode> parts;
          parts.push_back(sheet_links());
          parts.push_back(core::el("div")
                              .key("at")
                              .style("position: absolute; left: 600px; top: 40px;")
                              .child(popup_button(PopupButtonProps{
                                  .open = open,
                                  .text = "Tags",
                                  .children =
                                      [] {
                                        return core::el("div")
                                            .attr("class", "label")
                                            .child(core::text("Band, Video, Lights"));
                                      },
                              })));
          return parts;
        }()));
    w.window().show();
  });
  w.load();
  ASSERT_TRUE(display::pump_until([&] { return root != nullptr; }));
  // The panel's side is chosen by the script, its position by the sheets: a
  // busy machine can show the panel before they have loaded, in the flow.
  json seen;
  ASSERT_TRUE(page_until(
      w, "return [...document.querySelectorAll('link[rel=stylesheet]')].every((l) => l.sheet);",
      seen, [](const json& v) { return v == true; }))
      << "the stylesheets never loaded";
  open.set(true);

  // [class, visibility, panel left - button left, button right - panel right]
  const std::string probe =
      "const p = document.querySelector('.popup-button-content');"
      "const b = document.querySelector('.popup-button-container button');"
      "if (!p || !b) return null;"
      "const pr = p.getBoundingClientRect(), br = b.getBoundingClientRect();"
      "return [p.className, getComputedStyle(p).visibility, pr.left - br.left, "
      "br.right - pr.right, window.innerWidth];";
  const auto placed = [&](bool right) {
    return page_until(w, probe, seen, [right](const json& v) {
      return v.is_array() && v[1] == "visible" &&
             (v[0] == "popup-button-content right-aligned ") == right;
    });
  };
  ASSERT_TRUE(placed(true)) << seen;
  EXPECT_NEAR(seen[3].get<double>(), 0, 0.5) << seen;  // flush with the button's right edge
  display::screenshot("popup_button_right");

  gtk_window_resize(w.window().native(), 1250, 600);
  ASSERT_TRUE(placed(false)) << seen;
  EXPECT_NEAR(seen[2].get<double>(), 0, 0.5) << seen;  // flush with its left edge
  EXPECT_EQ(seen[4], 1250) << seen;
  display::screenshot("popup_button_left");

  gtk_window_resize(w.window().native(), 1000, 600);
  EXPECT_TRUE(placed(true)) << seen;
  root.reset();
}

// A Danger question's yes label is red, a Submit question's blue: the
// pictures are for a person to look at; the page's computed colours are
// checked against the theme's rich-text colours.
TEST(AlertDesktop, DangerAndSubmitLabelsAreRedAndBlue) {
  QV_REQUIRE_DISPLAY();
  platform::shell::PageWindow w{{.title = "Quorvelle - Dialog",
                                 .inner_size = {800, 500},
                                 .min_size = {320, 200},
                                 .position = platform::shell::PhysicalPoint{0, 0}}};
  core::Renderer renderer(display::ui_context().get_executor());
  auto alerts = std::make_shared<state::AlertStore>(display::ui_context().get_executor());
  core::Scope window;
  window.provide(alerts);
  std::unique_ptr<core::Root> root;
  w.link()->on_ready([&] {
    handle_dark_mode_change(*w.link(), true, model::UiSize::Normal);
    std::vector<core::VNode> parts;
    parts.push_back(sheet_links());
    parts.push_back(alert_popup({}).key("alert"));
    root = renderer.mount(w.link(), core::fragment(std::move(parts)), &window);
    w.window().show();
  });
  w.load();
  ASSERT_TRUE(display::pump_until([&] { return root != nullptr; }));

  const auto ignore = [](state::AlertResult, std::optional<std::string>) -> runtime::Task<void> {
    co_return;
  };
  struct Case {
    state::AlertButtonVariant variant;
    const char* selector;
    const char* token;
    const char* picture;
  };
  const Case cases[] = {
      {state::AlertButtonVariant::Danger, ".alert-button-danger button", "--cue-rich-color-red",
       "alert_danger"},
      {state::AlertButtonVariant::Submit, ".alert-button-submit button", "--cue-rich-color-blue",
       "alert_submit"},
  };
  for (const Case& c : cases) {
    alerts->show({.title = "Delete cue",
                  .content = "Delete \"Overture\"? This cannot be undone.",
                  .yes = "Delete",
                  .yes_variant = c.variant,
                  .no = "Keep",
                  .cancel = state::CancelButton::shown},
                 ignore);
    // [label colour, the token's colour, the no button's colour], once the
    // sheets have loaded.
    const std::string probe =
        body_class_script(true, model::UiSize::Normal) +
        std::string(" const b = document.querySelector('") + c.selector +
        "'); if (!b) return null; const t = document.createElement('div');"
        "t.style.color = 'var(" +
        c.token +
        ")'; document.body.append(t); const want = getComputedStyle(t).color; t.remove();"
        "const no = document.querySelectorAll('.alert-card button .label')[1];"
        "return [getComputedStyle(b.querySelector('.label')).color, want, "
        "getComputedStyle(no).color];";
    json seen;
    EXPECT_TRUE(page_until(
        w, probe, seen,
        [](const json& v) { return v.is_array() && v[0] == v[1] && v[1] != "rgb(0, 0, 0)"; }))
        << c.picture << " " << seen;
    ASSERT_TRUE(seen.is_array()) << c.picture;
    EXPECT_NE(seen[0], seen[2]) << seen;
    display::pump_for(300ms);
    display::screenshot(c.picture);
    alerts->hide();
  }
  root.reset();
}

}  // namespace
}  // namespace qv::ui::widgets

// GTK's file chooser allocates in GLib, which has no frame pointers: the
// fast unwinder would stop there and hide the library frames the display
// helpers' leak suppressions match.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

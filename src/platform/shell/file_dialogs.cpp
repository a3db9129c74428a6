/*
 * Shows GTK's native file choosers and hands each answer to a callback, beside a scripted version
 * of the same interface and coroutine methods on top of either. A GTK request becomes a chooser
 * with its folder and filter set; run_dialog shows it and returns at once, and the response signal
 * later reads the chosen paths and calls back. The coroutine methods start a dialog through
 * await_answer and stay suspended until that callback sends the answer through a oneshot channel.
 * An accepted GTK dialog stores its folder in a path shared with later dialogs, which fall back on
 * it when their own start folder is unusable.
 */
#include "platform/shell/file_dialogs.h"

#include <gtk/gtk.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

#include "runtime/oneshot.h"

namespace qv::platform::shell {
namespace {

void add_filter(GtkFileChooser* chooser, const std::optional<state::FileFilter>& filter) {
  if (!filter) return;
  GtkFileFilter* f = gtk_file_filter_new();
  gtk_file_filter_set_name(f, filter->name.c_str());
  for (const std::string& extension : filter->extensions) {
    gtk_file_filter_add_pattern(f, case_insensitive_pattern(extension).c_str());
  }
  gtk_file_chooser_add_filter(chooser, f);  // takes the filter
}

// A missing or unreadable path counts as no folder: the error_code overload returns false where
// the other one would throw.
bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

std::filesystem::path home_folder() {
  const char* home = std::getenv("HOME");  // read each time: GLib keeps its first answer
  return home != nullptr && *home != '\0' ? std::filesystem::path(home)
                                          : std::filesystem::path(g_get_home_dir());
}

// Given no folder, or one that has gone, GTK would open in the program's
// working directory, which means nothing to the user: the dialog opens
// where the last one of the program was answered, else in the home folder,
// else (no home folder at all) at the root.
std::filesystem::path start_folder(const std::optional<std::filesystem::path>& requested,
                                   const std::filesystem::path& last_used) {
  if (requested && is_folder(*requested)) return *requested;
  if (is_folder(last_used)) return last_used;
  const std::filesystem::path home = home_folder();
  // A relative HOME such as "." would be resolved against the working directory, the very place
  // this fallback avoids.
  if (home.is_absolute() && is_folder(home)) return home;
  return "/";
}

void set_folder(GtkFileChooser* chooser, const std::optional<std::filesystem::path>& requested,
                const std::filesystem::path& last_used) {
  gtk_file_chooser_set_current_folder(chooser, start_folder(requested, last_used).c_str());
}

// Copies the names out, then frees both the strings and the list nodes, which GTK hands over to
// the caller. Files with no local path are left out by GTK, so even an accepted dialog can give an
// empty result; the callers treat that as a cancel.
Paths chosen_paths(GtkFileChooser* chooser) {
  Paths paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* f = files; f != nullptr; f = f->next) {
    paths.emplace_back(static_cast<char*>(f->data));
    g_free(f->data);
  }
  g_slist_free(files);
  return paths;
}

// Runs `dialog` without a nested loop; `on_response` gets the chooser and
// whether the user accepted, then the dialog goes.
void run_dialog(GtkFileChooserNative* dialog,
                std::function<void(GtkFileChooser*, bool accepted)> on_response) {
  // The callback has to outlive this function, which returns while the dialog is still open, so it
  // lives on the heap. The closure's destroy function below deletes it when the handler goes away
  // with the dialog.
  auto* callback = new std::function<void(GtkFileChooser*, bool)>(std::move(on_response));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        auto* f = static_cast<std::function<void(GtkFileChooser*, bool)>*>(data);
        (*f)(GTK_FILE_CHOOSER(d), response == GTK_RESPONSE_ACCEPT);
        // GTK does not own a native dialog, so without this it would leak. It comes after the
        // callback, which still reads the chooser; the signal emission holds its own reference
        // until the handler has returned.
        g_object_unref(d);  // the reference from creation
      }),
      callback,
      +[](gpointer data, GClosure*) {
        delete static_cast<std::function<void(GtkFileChooser*, bool)>*>(data);
      },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Turns a callback-style dialog into an awaited value. std::function needs a copyable callable, so
// the sender sits behind a shared_ptr and all copies of the callback share it. If the wait ends
// without a value, the task returns if_gone, which the callers set to their cancelled answer.
template <class T>
runtime::Task<T> await_answer(std::function<void(std::function<void(T)>)> ask, T if_gone) {
  auto [tx, rx] = runtime::oneshot_channel<T>();
  auto sender = std::make_shared<runtime::OneshotSender<T>>(std::move(tx));
  // The scripted dialogs answer inside this call, before recv() below, so the value has to wait in
  // the channel until it is received.
  ask([sender](T value) { (void)std::move(*sender).send(std::move(value)); });
  auto wait = rx.recv();
  auto answer = co_await std::move(wait);
  co_return answer ? std::move(*answer) : std::move(if_gone);
}

state::FileFilter project_filter() {
  return {state::kProjectFilterName, {state::kProjectExtension}};
}

// The window a dialog stays above: the one that has the focus, so a dialog
// asked for from a secondary window keeps that window in view instead of
// raising the main window over it; `fallback` when none has.
GtkWindow* dialog_parent(GtkWindow* fallback) {
  GtkWindow* active = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    GtkWindow* window = GTK_WINDOW(l->data);
    if (gtk_window_is_active(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
      active = window;
      break;
    }
  }
  // Frees the list nodes alone: the windows in it still belong to GTK.
  g_list_free(toplevels);
  return active != nullptr ? active : fallback;
}

}  // namespace

// Letters become a pair in brackets and other characters stay as they are: "mp3" gives
// "*.[mM][pP]3". A wildcard is put in brackets to stand for itself, so "a*" gives "*.[aA][*]".
std::string case_insensitive_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    // std::isalpha is undefined for negative values other than EOF, which a signed char from a
    // UTF-8 name would be.
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void GtkFileDialogs::open(OpenRequest request, std::function<void(Paths)> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), dialog_parent(parent_),
      GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple ? TRUE : FALSE);
  set_folder(chooser, request.start_folder, *last_folder_);
  add_filter(chooser, request.filter);
  // Captures the shared folder path and not `this`, so an answer that arrives after the
  // GtkFileDialogs is destroyed still has a live path to write to.
  run_dialog(dialog,
             [done = std::move(done), last = last_folder_](GtkFileChooser* c, bool accepted) {
               Paths chosen = accepted ? chosen_paths(c) : Paths{};
               // Choosing /a/b/x.wav makes /a/b the next fallback folder; a cancel leaves the old
               // one. It is set before done runs, so a dialog opened from inside done already sees
               // it, and before `chosen` is moved away.
               if (!chosen.empty()) *last = chosen.front().parent_path();
               done(std::move(chosen));
             });
}

void GtkFileDialogs::save(SaveRequest request,
                          std::function<void(std::optional<std::filesystem::path>)> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), dialog_parent(parent_),
      GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // GTK 3 replaces an existing file without asking unless this is turned on.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  set_folder(chooser, request.start_folder, *last_folder_);
  if (!request.proposed_name.empty()) {
    // Fills in the name field with UTF-8 text; the file need not exist, unlike with
    // gtk_file_chooser_set_filename.
    gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
  }
  add_filter(chooser, request.filter);
  run_dialog(dialog,
             [done = std::move(done), last = last_folder_](GtkFileChooser* c, bool accepted) {
               Paths chosen = accepted ? chosen_paths(c) : Paths{};
               if (chosen.empty()) return done(std::nullopt);
               *last = chosen.front().parent_path();
               done(chosen.front());
             });
}

// Answers are used in the order they were queued, and done runs before open returns. The answer
// leaves the queue first, so a done that opens another dialog gets the next one.
void ScriptedFileDialogs::open(OpenRequest request, std::function<void(Paths)> done) {
  open_requests.push_back(std::move(request));
  Paths answer;
  if (!opens_.empty()) {
    answer = std::move(opens_.front());
    opens_.pop_front();
  }
  done(std::move(answer));
}

// Works as open does, with its own queue. A queued nullopt and an empty queue both reach done as a
// cancel.
void ScriptedFileDialogs::save(SaveRequest request,
                               std::function<void(std::optional<std::filesystem::path>)> done) {
  save_requests.push_back(std::move(request));
  std::optional<std::filesystem::path> answer;
  if (!saves_.empty()) {
    answer = std::move(saves_.front());
    saves_.pop_front();
  }
  done(std::move(answer));
}

runtime::Task<std::optional<std::filesystem::path>> FileDialogTasks::pick_project(
    std::optional<std::filesystem::path> start_folder) {
  OpenRequest request{std::string(kOpenProjectTitle), std::move(start_folder), project_filter(),
                      false};
  // The lambda refers to `request` in this coroutine's frame, which stays alive while it is
  // suspended below. The same holds for the other pick methods.
  auto wait = await_answer<Paths>(
      [&](std::function<void(Paths)> done) { dialogs_.open(request, std::move(done)); }, {});
  Paths chosen = co_await std::move(wait);
  co_return chosen.empty() ? std::nullopt : std::optional(chosen.front());
}

runtime::Task<std::optional<std::filesystem::path>> FileDialogTasks::pick_save_path(
    std::optional<std::filesystem::path> start_folder, std::string proposed_name) {
  SaveRequest request{std::string(kSaveProjectTitle), std::move(start_folder),
                      std::move(proposed_name), project_filter()};
  auto wait = await_answer<std::optional<std::filesystem::path>>(
      [&](std::function<void(std::optional<std::filesystem::path>)> done) {
        dialogs_.save(request, std::move(done));
      },
      std::nullopt);
  // The path is returned as the dialog gave it; no project extension is added here when the user
  // typed none.
  co_return co_await std::move(wait);
}

runtime::Task<std::optional<std::filesystem::path>> FileDialogTasks::pick_file(
    std::string title, std::optional<std::filesystem::path> start_folder,
    state::FileFilter filter) {
  OpenRequest request{std::move(title), std::move(start_folder), std::move(filter), false};
  auto wait = await_answer<Paths>(
      [&](std::function<void(Paths)> done) { dialogs_.open(request, std::move(done)); }, {});
  // The request allows a single choice, so the front element is the whole answer and an empty list
  // means cancelled.
  Paths chosen = co_await std::move(wait);
  co_return chosen.empty() ? std::nullopt : std::optional(chosen.front());
}

runtime::Task<Paths> FileDialogTasks::pick_files(std::string title,
                                                 std::optional<std::filesystem::path> start_folder,
                                                 state::FileFilter filter) {
  // The final true allows several files, so the whole list is passed on.
  OpenRequest request{std::move(title), std::move(start_folder), std::move(filter), true};
  auto wait = await_answer<Paths>(
      [&](std::function<void(Paths)> done) { dialogs_.open(request, std::move(done)); }, {});
  co_return co_await std::move(wait);
}

}  // namespace qv::platform::shell

// Native open and save dialogs behind one interface, so the commands that ask
// for files can be tested with a scripted fake.
//
//   GtkFileDialogs dialogs;
//   dialogs.open({.start_folder = dir, .filter = audio, .multiple = true},
//                [](std::vector<std::filesystem::path> chosen) { ... });  // empty: cancelled
//
// The GTK side uses GtkFileChooserNative and completes from its response
// signal: the main loop keeps running (timers, playback, other windows) and
// no handler is re-entered. Filter patterns ignore case ("*.[wW][aA][vV]").
// Save dialogs confirm overwriting. UI thread; `done` runs there, once.
//
// Every dialog carries a title saying what it opens or saves; without one
// GTK would title it with the program's name.
//
// A dialog given no start folder, or one that no longer exists, opens in
// the folder of the last file chosen in a dialog of the same GtkFileDialogs
// (the program has one), else in the home folder, else at the root; never
// in the program's working directory.
//
// FileDialogTasks turns them into the store's awaitable dialogs.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/task.h"
#include "state/missing_file_search.h"
#include "state/project_commands.h"

typedef struct _GtkWindow GtkWindow;

namespace qv::platform::shell {

using Paths = std::vector<std::filesystem::path>;

struct OpenRequest {
  std::string title;
  std::optional<std::filesystem::path> start_folder;
  std::optional<state::FileFilter> filter;
  bool multiple = false;
};

struct SaveRequest {
  std::string title;
  std::optional<std::filesystem::path> start_folder;
  std::string proposed_name;
  std::optional<state::FileFilter> filter;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual void open(OpenRequest request, std::function<void(Paths)> done) = 0;
  virtual void save(SaveRequest request,
                    std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

class GtkFileDialogs final : public FileDialogs {
 public:
  // Dialogs stay above the window that has the focus, else above `parent`
  // when given (it must outlive them).
  explicit GtkFileDialogs(GtkWindow* parent = nullptr) : parent_(parent) {}
  void open(OpenRequest request, std::function<void(Paths)> done) override;
  void save(SaveRequest request,
            std::function<void(std::optional<std::filesystem::path>)> done) override;

 private:
  GtkWindow* parent_;
  // Shared with the dialogs still open, which set it when answered.
  std::shared_ptr<std::filesystem::path> last_folder_ = std::make_shared<std::filesystem::path>();
};

// A test's dialogs: answers given in advance, requests recorded. An open or
// save with no answer left is cancelled.
class ScriptedFileDialogs final : public FileDialogs {
 public:
  void answer_open(Paths chosen) { opens_.push_back(std::move(chosen)); }
  void answer_save(std::optional<std::filesystem::path> chosen) {
    saves_.push_back(std::move(chosen));
  }
  void open(OpenRequest request, std::function<void(Paths)> done) override;
  void save(SaveRequest request,
            std::function<void(std::optional<std::filesystem::path>)> done) override;

  std::vector<OpenRequest> open_requests;
  std::vector<SaveRequest> save_requests;

 private:
  std::deque<Paths> opens_;
  std::deque<std::optional<std::filesystem::path>> saves_;
};

// "*.[wW][aA][vV]" for "wav".
std::string case_insensitive_pattern(std::string_view extension);

// The store's dialogs over FileDialogs, which must outlive it.
// The titles of the dialogs the program asks for.
inline constexpr std::string_view kOpenProjectTitle = "Open project";
inline constexpr std::string_view kSaveProjectTitle = "Save project";
inline constexpr std::string_view kAddAudioFilesTitle = "Add audio files";
inline constexpr std::string_view kOpenAudioFileTitle = "Open audio file";

class FileDialogTasks final : public state::ProjectFileDialogs, public state::OpenFileDialog {
 public:
  explicit FileDialogTasks(FileDialogs& dialogs) : dialogs_(dialogs) {}

  runtime::Task<std::optional<std::filesystem::path>> pick_project(
      std::optional<std::filesystem::path> start_folder) override;
  runtime::Task<std::optional<std::filesystem::path>> pick_save_path(
      std::optional<std::filesystem::path> start_folder, std::string proposed_name) override;
  runtime::Task<std::optional<std::filesystem::path>> pick_file(
      std::string title, std::optional<std::filesystem::path> start_folder,
      state::FileFilter filter) override;
  // Several files at once (the audio-file dialog); empty when cancelled.
  runtime::Task<Paths> pick_files(std::string title,
                                  std::optional<std::filesystem::path> start_folder,
                                  state::FileFilter filter);

 private:
  FileDialogs& dialogs_;
};

}  // namespace qv::platform::shell

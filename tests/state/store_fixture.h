// A store with in-memory settings, a UI executor the test drives, and a
// recording show control, for the store command tests.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "model/ids.h"
#include "runtime/blocking_pool.h"
#include "runtime/notifier.h"
#include "runtime/task.h"
#include "state/global_store.h"
#include "state/project_commands.h"
#include "state/show_control.h"
#include "support/recording_control.h"

namespace qv::state::testing {

// Stands in for the remote server: idles until its token fires.
class IdleServer : public RemoteServer {
 public:
  void serve(runtime::CancelToken stop, ServerLinks) override {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    std::stop_token st = stop.stop_token();
    cv.wait(lock, st, [] { return false; });
  }
};

// Answers the file pickers from a script: each call takes the next answer
// (none when the script is empty, as when the picker is closed).
class ScriptedDialogs : public ProjectFileDialogs {
 public:
  struct Call {
    std::string kind;  // "open" or "save"
    std::optional<std::filesystem::path> start_folder;
    std::string proposed_name;
  };

  runtime::Task<std::optional<std::filesystem::path>> pick_project(
      std::optional<std::filesystem::path> start_folder) override {
    calls.push_back({"open", std::move(start_folder), {}});
    co_return next();
  }
  runtime::Task<std::optional<std::filesystem::path>> pick_save_path(
      std::optional<std::filesystem::path> start_folder, std::string proposed_name) override {
    calls.push_back({"save", std::move(start_folder), std::move(proposed_name)});
    co_return next();
  }

  std::deque<std::optional<std::filesystem::path>> answers;
  std::vector<Call> calls;

 private:
  std::optional<std::filesystem::path> next() {
    if (answers.empty()) return std::nullopt;
    auto a = std::move(answers.front());
    answers.pop_front();
    return a;
  }
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    folder_ = std::filesystem::temp_directory_path() / ("qv_storeops_" + std::to_string(rd()));
    std::filesystem::create_directories(folder_);
    SettingsPlace place{[this] { return settings_; },
                        [this](const project::Settings& s) { saved_settings_.push_back(s); }};
    store_ = GlobalStore::create(std::make_shared<IdleServer>(), std::move(place));
  }

  void TearDown() override {
    store_->server_token.cancel();
    store_->server_handle.join();
    std::filesystem::remove_all(folder_);
  }

  // Runs the UI executor until nothing is ready to run.
  void settle() {
    ui_.restart();
    ui_.poll();
  }
  // Runs the UI executor until `done` holds (timers included).
  void run_until(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      ui_.restart();
      ui_.run_one_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(done());
  }
  // Runs a command task to its end on the UI executor.
  template <class T>
  T run(runtime::Task<T> task) {
    std::optional<T> result;
    runtime::asio::co_spawn(ui_, std::move(task), [&](std::exception_ptr e, T value) {
      ASSERT_FALSE(e);
      result = std::move(value);
    });
    run_until([&] { return result.has_value(); });
    return std::move(*result);
  }
  void run(runtime::Task<void> task) {
    bool done = false;
    runtime::asio::co_spawn(ui_, std::move(task), [&](std::exception_ptr e) {
      ASSERT_FALSE(e);
      done = true;
    });
    run_until([&] { return done; });
  }

  static model::Cue cue(std::string id, std::string group = {}) {
    model::Cue c;
    c.id = std::move(id);
    c.name = c.id;
    c.group = std::move(group);
    return c;
  }
  static model::Track track(std::string id, model::TrackKind kind = model::AudioTrack{}) {
    model::Track t;
    t.id = std::move(id);
    t.name = t.id;
    t.kind = std::move(kind);
    return t;
  }
  void set_cues(std::vector<model::Cue> cues) {
    store_->project.update([&](model::Project& p) { p.cues = std::move(cues); });
  }
  // Cues c0 .. c{n-1}.
  void set_numbered_cues(std::size_t n) {
    std::vector<model::Cue> cues;
    for (std::size_t i = 0; i < n; ++i) cues.push_back(cue("c" + std::to_string(i)));
    set_cues(std::move(cues));
  }
  std::vector<std::string> cue_ids() const {
    std::vector<std::string> ids;
    for (const auto& c : store_->project.peek().cues) ids.push_back(c.id);
    return ids;
  }
  std::vector<std::string> track_ids(std::size_t cue = 0) const {
    std::vector<std::string> ids;
    for (const auto& t : store_->project.peek().cues[cue].tracks) ids.push_back(t.id);
    return ids;
  }
  const model::Track& track_at(std::size_t cue, std::size_t track) const {
    return store_->project.peek().cues[cue].tracks[track];
  }

  // Links whose default output is a plain "Default Output".
  ProjectLinks links() {
    return ProjectLinks{
        .store = store_,
        .playback = playback_,
        .dialogs = dialogs_,
        .analysis = {.ui = ui_.get_executor(), .pool = pool_},
        .add_default_output =
            [](model::Project& p) {
              model::Output out;
              out.id = "default-out";
              out.name = "Default Output";
              p.outputs.push_back(out);
              p.settings.defaultoutput = out.id;
            },
    };
  }

  std::filesystem::path folder_;
  project::Settings settings_;
  std::vector<project::Settings> saved_settings_;
  runtime::asio::io_context ui_;
  std::shared_ptr<GlobalStore> store_;
  RecordingControl playback_;
  ScriptedDialogs dialogs_;
  runtime::BlockingPool pool_{2};
};

}  // namespace qv::state::testing

/*
 * Carries edits of the show's lists from a caller into the project held by the store. The list
 * edits pass one rule from project_ops to change_project, which runs it on the project inside a
 * store update. default_output_adder is the exception: it hands back a function that works
 * directly on a project given to it, with no store involved.
 */
#include "state/project_store_ops.h"

#include <utility>

#include "project/project_ops.h"
#include "state/selection.h"

namespace qv::state {

namespace {

// The change has to run before update returns: callers capture their parameters by reference, and
// add_group reads its result straight afterwards.
template <class Change>
void change_project(GlobalStore& store, Change change) {
  store.project.update([&](model::Project& p) { change(p); });
}

}  // namespace

void add_output(GlobalStore& store) {
  change_project(store, [](model::Project& p) { project::add_output(p); });
}

// The device is looked up before the update, so without a default device the store is not written
// at all.
void add_default_output(GlobalStore& store, platform::audio::Hosts& hosts) {
  if (auto device = project::default_output_device(hosts)) {
    change_project(store, [&](model::Project& p) { project::add_default_output(p, *device); });
  }
}

// The returned function keeps a reference to `hosts`, which must outlive it. It asks for the
// default device at each call, so it uses the one present then, not the one present when it was
// made.
std::function<void(model::Project&)> default_output_adder(platform::audio::Hosts& hosts) {
  return [&hosts](model::Project& p) {
    if (auto device = project::default_output_device(hosts))
      project::add_default_output(p, *device);
  };
}

void move_output(GlobalStore& store, std::size_t from, std::size_t to) {
  change_project(store, [&](model::Project& p) { project::move_output(p, from, to); });
}

void remove_output(GlobalStore& store, std::size_t index) {
  change_project(store, [&](model::Project& p) { project::remove_output(p, index); });
}

void add_control_device(GlobalStore& store) {
  change_project(store, [](model::Project& p) { project::add_control_device(p); });
}

void move_control_device(GlobalStore& store, std::size_t from, std::size_t to) {
  change_project(store, [&](model::Project& p) { project::move_control_device(p, from, to); });
}

void remove_control_device(GlobalStore& store, std::size_t index) {
  change_project(store, [&](model::Project& p) { project::remove_control_device(p, index); });
}

void add_timecode_source(GlobalStore& store) {
  change_project(store, [](model::Project& p) { project::add_timecode_source(p); });
}

void move_timecode_source(GlobalStore& store, std::size_t from, std::size_t to) {
  change_project(store, [&](model::Project& p) { project::move_timecode_source(p, from, to); });
}

void remove_timecode_source(GlobalStore& store, std::size_t index) {
  change_project(store, [&](model::Project& p) { project::remove_timecode_source(p, index); });
}

// The name is moved out of the captured parameter, so the change may run only once per call.
void add_tag(GlobalStore& store, std::string name) {
  change_project(store, [&](model::Project& p) { project::add_tag(p, std::move(name)); });
}

void remove_tag(GlobalStore& store, const std::string& tag_id) {
  change_project(store, [&](model::Project& p) { project::remove_tag(p, tag_id); });
}

std::string add_group(GlobalStore& store, std::string name) {
  std::string id;
  change_project(store, [&](model::Project& p) { id = project::add_group(p, std::move(name)); });
  return id;
}

void rename_group(GlobalStore& store, const std::string& group_id, std::string name) {
  change_project(store,
                 [&](model::Project& p) { project::rename_group(p, group_id, std::move(name)); });
}

void remove_group(GlobalStore& store, const std::string& group_id) {
  // The empty id stands for showing all cues. Removing a group that is not the active one leaves
  // the shown group alone.
  if (store.active_group.peek() == group_id) activate_group(store, "");
  change_project(store, [&](model::Project& p) { project::remove_group(p, group_id); });
}

}  // namespace qv::state

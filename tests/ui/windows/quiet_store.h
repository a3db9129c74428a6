// A store with in-memory default settings and no remote server, for the
// window tests.
#pragma once

#include <memory>

#include "state/global_store.h"

namespace qv::ui::windows::window_tests {

class NoRemoteServer final : public state::RemoteServer {
 public:
  void serve(runtime::CancelToken, state::ServerLinks) override {}
};

inline std::shared_ptr<state::GlobalStore> quiet_store() {
  return state::GlobalStore::create(
      std::make_shared<NoRemoteServer>(),
      state::SettingsPlace{[] { return project::Settings{}; }, [](const project::Settings&) {}});
}

}  // namespace qv::ui::windows::window_tests

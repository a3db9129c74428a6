#include "state/remote_links.h"

#include <mutex>

namespace qv::state {

std::string PasswordCell::get() const {
  std::shared_lock lock(mutex_);
  return password_;
}

void PasswordCell::set(std::string password) {
  std::unique_lock lock(mutex_);
  password_ = std::move(password);
}

bool PasswordCell::accepts(std::string_view offered) const {
  std::shared_lock lock(mutex_);
  return password_.empty() || password_ == offered;
}

ServerHandles start_server(std::shared_ptr<RemoteServer> server, ServerLinks links) {
  runtime::CancelToken token;
  auto thread = runtime::ThreadHandle::spawn(
      [server = std::move(server), token, links = std::move(links)]() mutable {
        server->serve(token, std::move(links));
      });
  return {std::move(token), std::move(thread)};
}

}  // namespace qv::state

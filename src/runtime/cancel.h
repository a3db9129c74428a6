// Cancellation tokens. A token is a shared flag that can be set once from any
// thread; every copy sees it. A child is cancelled with its parent (or on its
// own) but cancelling a child never reaches the parent, so a subsystem can
// stop one job or everything below it.
//
//   CancelToken server;
//   CancelToken request = server.child();
//   co_await rx.recv(request.stop_token());  // resumes with Error::cancelled
//   server.cancel();                          // ends the request's wait too
//
// Waits take a std::stop_token; a default one never fires.
#pragma once

#include <memory>
#include <stop_token>

namespace qv::runtime {

class CancelToken {
 public:
  CancelToken();  // a new token, not cancelled

  // A token cancelled whenever this one is; already cancelled if this one is.
  CancelToken child() const;
  // A token cancelled whenever `parent` fires.
  static CancelToken linked_to(std::stop_token parent);

  void cancel() const;  // any thread; idempotent
  bool is_cancelled() const;
  std::stop_token stop_token() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qv::runtime

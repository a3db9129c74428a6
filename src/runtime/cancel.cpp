/*
 * Copies of a token share one std::stop_source, and a linked token hangs a stop callback on its
 * parent's stop_token that requests a stop on its own source.
 */
#include "runtime/cancel.h"

#include <optional>

namespace qv::runtime {

namespace {
struct Forward {
  // A copy shares the stop state but not State, so the callback does not keep its owner alive.
  std::stop_source target;
  void operator()() { target.request_stop(); }
};
}  // namespace

struct CancelToken::State {
  std::stop_source source;
  // Declared after `source` so that it unlinks before the source goes.
  std::optional<std::stop_callback<Forward>> parent_link;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

CancelToken CancelToken::child() const {
  return linked_to(stop_token());
}

CancelToken CancelToken::linked_to(std::stop_token parent) {
  CancelToken token;
  // If `parent` has already fired, emplace runs Forward right here and the token returns
  // cancelled.
  token.state_->parent_link.emplace(std::move(parent), Forward{token.state_->source});
  return token;
}

void CancelToken::cancel() const {
  state_->source.request_stop();
}

bool CancelToken::is_cancelled() const {
  return state_->source.stop_requested();
}

std::stop_token CancelToken::stop_token() const {
  return state_->source.get_token();
}

}  // namespace qv::runtime

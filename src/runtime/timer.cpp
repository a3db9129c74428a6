#include "runtime/timer.h"

namespace qv::runtime {

Task<Result<void>> sleep_for(Clock::duration duration, std::stop_token stop) {
  auto waiter = std::make_shared<detail::Waiter<void>>();
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  timer.async_wait([waiter](const boost::system::error_code& ec) {
    if (ec) return;
    Result<void> done;
    waiter->complete(done);
  });
  auto result = co_await detail::wait_or_stop(waiter, stop);
  // The handler holds only the waiter, so cancelling here is enough even when
  // it is already queued.
  timer.cancel();
  co_return result;
}

}  // namespace qv::runtime

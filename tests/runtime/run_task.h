// Runs one task to its end on a test's io_context and returns its value.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include "runtime/asio.h"

namespace qv::runtime::testing {

template <class T>
T run_task(asio::io_context& io, Task<T> task) {
  std::optional<T> out;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) out.emplace(std::move(value));
  });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

}  // namespace qv::runtime::testing

// Threads that run the work posted to one executor (control tracks, console
// connections), each named and at the normal priority.
//
//   WorkerThreads workers(2, "worker");
//   asio::post(workers.get_executor(), job);
//   workers.stop(); workers.join();   // or just drop it
#pragma once

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "runtime/asio.h"

namespace qv::runtime {

class WorkerThreads {
 public:
  WorkerThreads(std::size_t threads, const std::string& name);
  // Stops and joins.
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  asio::io_context::executor_type get_executor() { return io_.get_executor(); }
  // Any thread: ends the threads' loops as soon as their current handlers return;
  // work not yet started is dropped.
  void stop();
  // Not from one of its own threads.
  void join();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace qv::runtime

// The calling thread's cost of one INFO line with three fields: the
// program's log (a queue to its writer thread, no stderr copy) against
// spdlog's async logger writing the same text to a file, and the program's
// log with its queue full, where the line is dropped.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/log.h"

namespace {

std::filesystem::path bench_folder(const char* name) {
  auto folder = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

void BM_AppLogInfoThreeFields(benchmark::State& state) {
  qv::log::install_app_log(
      {.folder = bench_folder("qv-log-bench"), .queue_lines = 1 << 20, .copy_to_stderr = false});
  std::int64_t i = 0;
  for (auto _ : state) {
    qv::log::info("cue played", {{"cue", "Opening"}, {"index", ++i}, {"output", "Main"}});
  }
  qv::log::flush_and_stop(std::chrono::seconds(10));
}
BENCHMARK(BM_AppLogInfoThreeFields)->Iterations(200000);

void BM_AppLogInfoQueueFull(benchmark::State& state) {
  // A queue of one line that the writer rarely empties in time: most
  // lines are dropped, and dropping must stay cheap.
  qv::log::install_app_log(
      {.folder = bench_folder("qv-log-bench-full"), .queue_lines = 1, .copy_to_stderr = false});
  std::int64_t i = 0;
  for (auto _ : state) {
    qv::log::info("cue played", {{"cue", "Opening"}, {"index", ++i}, {"output", "Main"}});
  }
  state.counters["dropped"] = static_cast<double>(qv::log::dropped_lines());
  qv::log::flush_and_stop(std::chrono::seconds(10));
}
BENCHMARK(BM_AppLogInfoQueueFull)->Iterations(200000);

void BM_SpdlogAsyncInfoThreeFields(benchmark::State& state) {
  auto folder = bench_folder("qv-log-bench-spdlog");
  spdlog::init_thread_pool(1 << 20, 1);
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((folder / "spd.log").string());
  auto logger = std::make_shared<spdlog::async_logger>(
      "bench", sink, spdlog::thread_pool(), spdlog::async_overflow_policy::overrun_oldest);
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %5l Quorvelle: %v", spdlog::pattern_time_type::utc);
  std::int64_t i = 0;
  for (auto _ : state) {
    logger->info("cue played cue={} index={} output={}", "Opening", ++i, "Main");
  }
  logger->flush();
  spdlog::shutdown();
}
BENCHMARK(BM_SpdlogAsyncInfoThreeFields)->Iterations(200000);

}  // namespace

// The second phase of every output reconcile run, over the store: each
// project output's runtime status, dropout notices, and the audio tracks'
// output and missing-file flags. The store is written only where a value
// changed, so rows and views stay still when nothing did.
//
//   OutputStatusReport report(*store, pool);
//   co_await reconciler.run(input);
//   co_await report.run(reconciler.statuses());
//
// UI thread, like the store. The dropout counts waiting for their notice
// live here, from one run to the next.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "playback/multiplex_manager.h"
#include "playback/output_status.h"
#include "runtime/blocking_pool.h"
#include "runtime/task.h"
#include "state/global_store.h"

namespace qv::state {

class OutputStatusReport {
 public:
  // Every reference must outlive the report and its runs.
  OutputStatusReport(GlobalStore& store, runtime::BlockingPool& pool, playback::Scheduler& sched,
                     playback::ErrorsOf errors_of = playback::output_errors_of)
      : store_(store), pool_(pool), sched_(sched), errors_of_(std::move(errors_of)) {}

  // `statuses`: device key → open, for every key the run wanted.
  runtime::Task<void> run(std::map<std::string, bool, std::less<>> statuses);

 private:
  GlobalStore& store_;
  runtime::BlockingPool& pool_;
  playback::Scheduler& sched_;
  playback::ErrorsOf errors_of_;
  playback::DropoutCounters dropouts_;
};

}  // namespace qv::state

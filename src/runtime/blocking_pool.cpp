#include "runtime/blocking_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/thread_priority.h"

namespace qv::runtime {

namespace detail {

// One posted job. Its flags are guarded by the pool's mutex.
struct PoolJob {
  std::weak_ptr<PoolCore> core;
  std::move_only_function<void()> body;
  bool running = false;
  bool done = false;
  bool abandoned = false;
};

struct PoolWorker {
  std::thread thread;
  bool exited = false;
};

// Shared by the pool and its threads, so a thread left behind in an
// abandoned job still finds it after the pool is gone.
struct PoolCore : std::enable_shared_from_this<PoolCore> {
  std::mutex mutex;
  std::condition_variable work;     // a job came, or the pool stops
  std::condition_variable settled;  // a thread exited or a job was abandoned
  std::deque<std::shared_ptr<PoolJob>> queue;
  std::list<PoolWorker> workers;
  std::size_t size = 0;   // the pool's own threads
  std::size_t live = 0;   // threads not exited
  std::size_t stuck = 0;  // threads running an abandoned job
  bool stopping = false;
  std::string name;  // of each thread

  std::size_t wanted() const { return size + std::min(stuck, BlockingPool::kMaxReplacedThreads); }

  // Locked. Joins threads that have exited, then starts one.
  void start_thread() {
    reap();
    workers.emplace_back();
    auto self = std::prev(workers.end());
    try {
      self->thread = std::thread([core = shared_from_this(), self, name = name] {
        platform::start_thread_as(name, platform::ThreadRole::normal);
        core->serve(self);
      });
      ++live;
    } catch (const std::system_error&) {
      workers.erase(self);  // the pool goes on with the threads it has
    }
  }

  void reap() {
    for (auto it = workers.begin(); it != workers.end();) {
      if (!it->exited) {
        ++it;
        continue;
      }
      if (it->thread.joinable()) it->thread.join();  // it is only returning
      it = workers.erase(it);
    }
  }

  void serve(std::list<PoolWorker>::iterator self) {
    std::unique_lock lock(mutex);
    for (;;) {
      work.wait(lock, [&] { return stopping || !queue.empty() || live > wanted(); });
      if (queue.empty()) break;  // stopping, or a surplus thread
      std::shared_ptr<PoolJob> job = std::move(queue.front());
      queue.pop_front();
      job->running = true;
      if (job->abandoned) {
        // Given up before it started: it runs anyway, beside the pool.
        ++stuck;
        if (stuck <= BlockingPool::kMaxReplacedThreads && !stopping) start_thread();
      }
      lock.unlock();
      job->body();
      job->body = nullptr;  // its captures go before the lock is taken
      lock.lock();
      job->done = true;
      if (job->abandoned) --stuck;
      if (live > wanted() && queue.empty()) break;
    }
    self->exited = true;
    --live;
    settled.notify_all();
  }
};

}  // namespace detail

BlockingPool::BlockingPool(std::size_t threads, std::string name)
    : core_(std::make_shared<detail::PoolCore>()) {
  std::lock_guard lock(core_->mutex);
  core_->name = std::move(name);
  core_->size = std::max<std::size_t>(threads, 1);
  for (std::size_t i = 0; i < core_->size; ++i) core_->start_thread();
}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(core_->mutex);
  core_->stopping = true;
  core_->work.notify_all();
  // Every thread ends once the queue is empty, except those stuck in a job
  // nobody waits for any more.
  core_->settled.wait(lock, [&] { return core_->live == core_->stuck; });
  for (auto& worker : core_->workers) {
    if (!worker.thread.joinable()) continue;
    if (worker.exited)
      worker.thread.join();
    else
      worker.thread.detach();  // holds the core; ends when its job returns
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(core_->mutex);
  return core_->live;
}

std::shared_ptr<detail::PoolJob> BlockingPool::post(std::move_only_function<void()> job) {
  auto posted = std::make_shared<detail::PoolJob>();
  posted->core = core_;
  posted->body = std::move(job);
  {
    std::lock_guard lock(core_->mutex);
    core_->queue.push_back(posted);
  }
  core_->work.notify_one();
  return posted;
}

void BlockingPool::abandon(const std::shared_ptr<detail::PoolJob>& job) {
  auto core = job->core.lock();
  if (!core) return;
  std::lock_guard lock(core->mutex);
  if (job->abandoned || job->done) return;
  job->abandoned = true;
  if (!job->running) return;  // counted when a thread takes it
  ++core->stuck;
  if (core->stuck <= kMaxReplacedThreads && !core->stopping) core->start_thread();
  core->settled.notify_all();
}

}  // namespace qv::runtime

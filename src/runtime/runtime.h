// The async runtime, over Boost.Asio. Everything here may be used from any
// thread unless a comment says otherwise; tasks are C++20 coroutines
// (Task<T>) that run on an Executor:
//   - the UI executor: the one that runs on the UI thread (an io_context in
//     tests); the application store is touched only from tasks there;
//   - worker threads: WorkerThreads' executor;
//   - BlockingPool for calls that block, with timeouts that abandon the job.
//
// Waits return Result<T> (error.h) and take a std::stop_token that ends them
// with Error::cancelled; CancelToken makes such tokens, with children.
//
//   spawn / TaskHandle     task.h           abortable task with a result
//   sleep_for, with_timeout timer.h
//   Semaphore, AsyncMutex  semaphore.h      FIFO, never two holders
//   Notifier               notifier.h       notify one, one stored wake-up
//   unbounded_channel      mpsc.h           many senders, one receiver
//   oneshot_channel        oneshot.h        one value; closed on a dropped sender
//   watch_channel          watch.h          latest value with versions
//   broadcast_channel      broadcast.h      room for one value, every receiver
//   ThreadHandle           thread.h         OS thread, observable, detached on drop
//   WorkerThreads          worker_threads.h named threads running one executor
#pragma once

#include "runtime/asio.h"
#include "runtime/blocking_pool.h"
#include "runtime/broadcast.h"
#include "runtime/cancel.h"
#include "runtime/error.h"
#include "runtime/mpsc.h"
#include "runtime/notifier.h"
#include "runtime/oneshot.h"
#include "runtime/semaphore.h"
#include "runtime/task.h"
#include "runtime/thread.h"
#include "runtime/timer.h"
#include "runtime/watch.h"
#include "runtime/worker_threads.h"

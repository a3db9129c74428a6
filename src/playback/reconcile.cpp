/*
 * Brings the open multiplexes in line with one input snapshot, in phases that take the scheduler's
 * lock briefly and let go of it before a device opens. A run groups the outputs by device key,
 * drops multiplexes that are dead or unwanted, opens what is missing, reports changes and then
 * hands out timecode lists, EQs and the analyser tap. Each open runs on a pool thread that shares
 * an OpenJob with the reconciler; the job's mutex guards the result. That result is taken either
 * by the run that started the open or by a later one. Backup promotion must follow the dropping of
 * multiplexes, because it tells a lost primary by its missing key.
 */
#include "playback/reconcile.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "output/audio_multiplex.h"
#include "platform/log.h"
#include "playback/output_eq_taps.h"

namespace qv::playback {

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// A negative offset is clamped before the cast, which would otherwise wrap it to a huge index: -2
// gives channel 0, 3 gives channel 3.
std::size_t first_channel(const model::Output& output) {
  return static_cast<std::size_t>(std::max(output.offset, 0));
}

std::size_t channel_count(const model::Output& output) {
  return output.mix == model::OutputMix::Mono ? 1 : 2;
}

}  // namespace

// The keys must have the same form as those of device_key(), because run() looks its wanted keys
// up in this set. Host "H" with device "d1" gives "H-d1".
KeySet present_keys(
    const std::map<std::string, std::vector<output::AudioDevice>, std::less<>>& devices_by_host,
    std::span<const std::string> bridge_ids) {
  KeySet keys;
  for (const auto& [host, devices] : devices_by_host) {
    for (const output::AudioDevice& device : devices) keys.insert(host + "-" + device.id);
  }
  for (const std::string& id : bridge_ids) keys.insert(std::string(kBridgeType) + "-" + id);
  return keys;
}

// The caller sees only null for a failed open; the error value is not passed on. The result is
// shared because the open job and the manager hold it at the same time for a moment.
std::shared_ptr<Multiplex> DeviceOpener::open(std::string_view type, std::string_view device,
                                              std::uint32_t buffer_frames,
                                              std::uint32_t preferred_rate_hz) {
  auto mux = output::AudioMultiplex::open(hosts_, type, device, buffer_frames, preferred_rate_hz,
                                          quiet_after_);
  if (!mux) return nullptr;
  return std::make_shared<DeviceMultiplex>(std::move(*mux));
}

std::shared_ptr<Multiplex> DeviceOpener::open_bridge(std::string_view instance_id) {
  auto mux = output::AudioMultiplex::open_bridge(instance_id, bridges_);
  if (!mux) return nullptr;
  return std::make_shared<DeviceMultiplex>(std::move(*mux));
}

OutputReconciler::OutputReconciler(Scheduler& sched, MultiplexOpener& opener,
                                   runtime::BlockingPool& pool, Notify notify, ClockLookup clock_of,
                                   WakeRun wake_run)
    : sched_(sched),
      opener_(opener),
      pool_(pool),
      notify_(std::move(notify)),
      clock_of_(std::move(clock_of)),
      wake_run_(std::move(wake_run)) {}

// A pool thread may finish its job after this object is gone, since it owns the job too. Taking
// each mutex also waits for a wake_run call already in progress to return.
OutputReconciler::~OutputReconciler() {
  for (const auto& [key, job] : opening_) {
    std::lock_guard lock(job->mutex);
    job->wake_run = nullptr;
  }
}

// A finished job without a multiplex does not count: it failed, and nothing is left for a run to
// put in place.
bool OutputReconciler::opens_pending() const {
  return std::ranges::any_of(opening_, [](const auto& entry) {
    std::lock_guard lock(entry.second->mutex);
    return !entry.second->done || entry.second->mux != nullptr;
  });
}

runtime::Task<void> OutputReconciler::run(ReconcileInput input) {
  // Enumeration that found nothing says nothing about the devices: leave
  // every multiplex as it is until a later run sees devices again.
  if (input.present.empty()) co_return;

  // A vector searched by key rather than a map, so that opens and notices follow project order.
  // Two outputs "Main" and "Foyer" on one device become one entry with both names.
  std::vector<Wanted> wanted;
  for (const model::Output& output : input.outputs) {
    if (output.type.empty() || output.device.empty()) continue;
    std::string key = device_key(output);
    auto it = std::ranges::find(wanted, key, &Wanted::key);
    if (it == wanted.end()) {
      wanted.push_back({key, output.type, output.device, {}});
      // push_back may have moved the elements, so the iterator is set anew before it is used.
      it = std::prev(wanted.end());
    }
    it->names.push_back(output.name);
  }
  auto is_wanted = [&](std::string_view key) {
    return std::ranges::find(wanted, key, &Wanted::key) != wanted.end();
  };

  KeySet open;
  KeySet died;
  {
    auto guard = co_await sched_.lock.lock();
    if (!guard) co_return;
    MultiplexManager& manager = sched_.manager;
    // Only death or being unwanted removes a multiplex; a live one whose device is absent from the
    // enumeration stays. Its tracks are handed over while it still exists, before the entry is
    // erased.
    std::erase_if(manager.multiplexes, [&](const auto& entry) {
      if (!entry.second->dead() && is_wanted(entry.first)) return false;
      keep_lost_tracks(manager, entry.first, *entry.second);
      return true;
    });
    if (promote_orphaned_backups(manager) > 0)
      notify_(NoticeLevel::warning, "Audio output lost: its playing tracks stopped");
    for (const auto& entry : manager.multiplexes) open.insert(entry.first);
    // Taken and cleared under the same lock, so a death is reported by one run and any noted later
    // waits for the next.
    died = std::exchange(manager.died, {});
  }

  // A finished open of a device no longer wanted or present goes, closing a
  // late multiplex; one still running stays, holding its device. The pool
  // may still hold the job for a moment, so the multiplex leaves it here.
  std::erase_if(opening_, [&](const auto& entry) {
    std::lock_guard lock(entry.second->mutex);
    // A finished job for a device that is wanted, present and not open stays here, so that
    // open_one() below can take its multiplex.
    const bool goes =
        entry.second->done && (!is_wanted(entry.first) || !input.present.contains(entry.first) ||
                               open.contains(entry.first));
    if (goes) entry.second->mux.reset();
    return goes;
  });
  // One device is awaited after another, so the waits add up: three hanging devices at a timeout
  // of 1 s hold the run for about 3 s.
  for (const Wanted& want : wanted) {
    if (open.contains(want.key) || !input.present.contains(want.key)) continue;
    if (co_await open_one(want, input)) open.insert(want.key);
  }

  report(wanted, open, died);

  // Built before the lock is taken, so the clock lookups do not run under it.
  auto timecode = timecode_lists(input);
  auto guard = co_await sched_.lock.lock();
  if (!guard) co_return;
  // Each multiplex gets a list, an empty one included, so one that no timecode source is routed to
  // any more is told so.
  for (const auto& [key, mux] : sched_.manager.multiplexes) {
    std::vector<mixer::TcOutput> list;
    if (auto it = timecode.find(key); it != timecode.end()) list = std::move(it->second);
    mux->send_timecode_outputs(std::move(list));
  }
  push_eq_and_rta(sched_.manager, input.outputs);
}

// Takes over a finished job of an earlier run, or starts a new one and waits for it. Both
// references are used after suspensions; they stay valid because run() awaits this with the
// objects in its own frame.
runtime::Task<bool> OutputReconciler::open_one(const Wanted& want, const ReconcileInput& input) {
  if (const auto found = opening_.find(want.key); found != opening_.end()) {
    bool done = false;
    {
      std::lock_guard lock(found->second->mutex);
      done = found->second->done;
    }
    if (!done) {
      // A device whose open hangs would otherwise gain one more stuck pool
      // thread every run.
      log::warn("audio device still opening", {{"multiplex", want.key}});
      co_return false;
    }
    // An open that outlasted an earlier run's wait has ended since.
    auto taking = take_result(want.key, found->second);
    // A finished open that brought no multiplex falls through to a fresh attempt in this same run.
    if (co_await std::move(taking)) co_return true;
  }

  auto job = std::make_shared<OpenJob>();
  job->wake_run = wake_run_;
  // Registered before the pool starts it, so opens_pending() and the destructor know of the job
  // however long it takes.
  opening_.insert_or_assign(want.key, job);
  // The closure may outlive this coroutine and the run's input, so it holds copies of the values
  // and a share of the job. Only the opener is held by reference.
  auto open = [&opener = opener_, type = want.type, device = want.device,
               buffer = input.buffer_frames, rate = input.preferred_rate_hz, job] {
    std::shared_ptr<Multiplex> mux;
    std::string failure;
    // Nothing may escape: an exception past this point would leave `done` false, and the device
    // would count as still opening in every later run.
    try {
      mux = type == kBridgeType ? opener.open_bridge(device)
                                : opener.open(type, device, buffer, rate);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown failure";
    }
    // wake_run is called with this mutex held, so it must only ask for a run. Calling
    // opens_pending() from inside it would lock the same mutex twice.
    std::lock_guard lock(job->mutex);
    job->done = true;
    job->mux = std::move(mux);
    job->failure = std::move(failure);
    // Under the lock: the reconciler clears it under the same lock when it goes.
    if (job->abandoned && job->mux && job->wake_run) job->wake_run();
  };
  auto result = co_await pool_.run(std::move(open), input.open_timeout);
  {
    std::lock_guard lock(job->mutex);
    // The job's flag decides, not the wait's result, as the open may end between the timeout and
    // this lock. Setting `abandoned` under the same mutex leaves no gap: either the result is seen
    // here, or the pool thread sees the flag and wakes the owner.
    if (!job->done) {
      job->abandoned = true;
      if (result || result.error() == runtime::Error::timed_out) {
        log::error("audio device open timed out", {{"multiplex", want.key}});
      } else {
        log::error("audio device init task panicked",
                   {{"err", runtime::user_text(result.error())}});
      }
      co_return false;
    }
  }
  // Done, even when the wait ran out a moment before.
  auto taking = take_result(want.key, std::move(job));
  co_return co_await std::move(taking);
}

runtime::Task<bool> OutputReconciler::take_result(const std::string& key,
                                                  std::shared_ptr<OpenJob> job) {
  std::shared_ptr<Multiplex> mux;
  std::string failure;
  {
    std::lock_guard lock(job->mutex);
    // Copied, not moved: opens_pending() looks at the job's multiplex, which must stay set during
    // the wait for the scheduler's lock.
    mux = job->mux;
    failure = job->failure;
  }
  if (!mux) {
    opening_.erase(key);
    // No failure text means the opener returned null without throwing.
    if (!failure.empty()) log::error("audio device init task panicked", {{"err", failure}});
    co_return false;
  }
  log::info("audio multiplex started", {{"multiplex", key}});
  auto guard = co_await sched_.lock.lock();
  // Forgotten only once in place, so opens_pending() never misses it. The
  // pool thread may drop its copy of the job after this run ends: the job
  // must not keep the device open then.
  opening_.erase(key);
  {
    std::lock_guard lock(job->mutex);
    job->mux.reset();
  }
  // Without the lock the multiplex is not put in place. The job is already forgotten, so a later
  // run opens the device again.
  if (!guard) co_return false;
  sched_.manager.multiplexes.insert_or_assign(key, std::move(mux));
  co_return true;
}

// Compares this run with statuses_. A key seen for the first time is mentioned only when it failed
// to open. Later, open to closed gives "lost" and closed to open gives "ready"; open to open with
// the key in `died` gives both, in that order.
void OutputReconciler::report(const std::vector<Wanted>& wanted, const KeySet& open,
                              const KeySet& died) {
  // Rebuilt from the wanted keys alone, so a device that leaves the project and comes back counts
  // as seen for the first time.
  std::map<std::string, bool, std::less<>> now;
  for (const Wanted& want : wanted) {
    const bool is_open = open.contains(want.key);
    now.emplace(want.key, is_open);
    const auto before = statuses_.find(want.key);
    if (before == statuses_.end()) {
      if (!is_open)
        notify_(NoticeLevel::warning, "Audio output unavailable: " + joined(want.names));
      continue;
    }
    // One that died and opened again since the last run was lost all the same.
    const bool lost = before->second && (!is_open || died.contains(want.key));
    if (lost) notify_(NoticeLevel::error, "Audio output lost: " + joined(want.names));
    if (is_open && (!before->second || lost))
      notify_(NoticeLevel::info, "Audio output ready: " + joined(want.names));
  }
  statuses_ = std::move(now);
}

// A source is left out when its output id matches no output or it has no clock. A stereo output
// with offset 2 gives first channel 2 and a count of 2.
OutputReconciler::TimecodeLists OutputReconciler::timecode_lists(
    const ReconcileInput& input) const {
  TimecodeLists timecode;
  for (const model::TimecodeSource& source : input.timecode_sources) {
    if (source.kind != model::TimecodeKind::Output) continue;
    auto output = std::ranges::find(input.outputs, source.output, &model::Output::id);
    if (output == input.outputs.end()) continue;
    auto clock = clock_of_ ? clock_of_(source.id) : nullptr;
    if (!clock) continue;
    timecode[device_key(*output)].push_back(
        {std::move(clock), first_channel(*output), channel_count(*output), source.fps});
  }
  return timecode;
}

// Returns how many tracks were ended for want of a twin, not how many twins were promoted. The
// links are settled first, because the second half reads from those that remain whether a lost
// track still plays on.
std::size_t promote_orphaned_backups(MultiplexManager& manager) {
  // After a promotion the twin plays in the primary's place, so the twin's end has to be passed on
  // to the primary's entry. A link not yet promoted leaves the primary alone.
  auto finish = [](const BackupLink& link) {
    if (link.primary) link.primary->finished.store(true, std::memory_order_relaxed);
  };
  std::erase_if(manager.backups, [&](BackupLink& link) {
    if (link.twin->finished.load(std::memory_order_relaxed)) {
      if (link.promoted) finish(link);
      return true;
    }
    const Multiplex* backup = manager.multiplex(link.backup_key);
    if (backup == nullptr) {
      if (link.promoted) finish(link);
      return true;
    }
    // A promoted link is kept while its backup lives, so that the end of the twin can still be
    // passed on later.
    if (link.promoted) {
      if (!backup->dead()) return false;
      finish(link);
      return true;
    }
    if (backup->dead()) return true;
    const Multiplex* primary = manager.multiplex(link.primary_key);
    if (primary != nullptr && !primary->dead()) return false;
    log::info("primary output died, ramping up backup track", {{"track", link.twin->track_id}});
    link.twin->standby.store(false, std::memory_order_relaxed);
    link.promoted = true;
    return false;
  });
  // A track whose multiplex went, with no twin playing on for it, has ended:
  // nothing will ever play or finish it.
  std::size_t stopped = 0;
  // The list is emptied as it is read, so a lost track is judged once: already finished, carried
  // on by a linked twin, or ended here.
  for (const auto& entry : std::exchange(manager.lost_tracks, {})) {
    if (entry->finished.load(std::memory_order_relaxed)) continue;
    if (std::ranges::any_of(manager.backups,
                            [&](const BackupLink& link) { return link.primary == entry; }))
      continue;
    entry->finished.store(true, std::memory_order_relaxed);
    log::warn("track stopped: its audio output is gone", {{"track", entry->track_id}});
    ++stopped;
  }
  return stopped;
}

}  // namespace qv::playback

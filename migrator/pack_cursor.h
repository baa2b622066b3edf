// The open entries of one pack in transfer, handed to the object pool in list order. The pack's
// thread hands them out while slots are free; while the pack waits for a slot it is parked in
// the size admission, and the worker that frees a slot takes the waiting entry with it, runs it
// as its next task and moves the cursor on, without waking the pack's thread. That thread
// sleeps until the entries are all out, the context ends, or it is needed (a rate wait, a slot
// no worker could take on). One thread holds the cursor at a time; HandOut is for the pack's
// thread alone, the rest is reached through the admission and the pool.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/base/error.h"
#include "migrator/migrator.h"
#include "migrator/pack_budget.h"
#include "migrator/pack_window.h"
#include "migrator/size_pool_limiter.h"

namespace migrator {

class packCursor final : public sizePoolLimiter::Parked, public std::enable_shared_from_this<packCursor> {
 public:
  enum class End {
    AllHandedOut,  // every open entry went to a worker or got its result
    Canceled,      // the engine's context ended before the next entry
    SubmitFailed,  // an entry could not be handed over (error())
  };

  // room: the pack's share of the engine's pack budget, given back entry by entry as the
  // entries get their results.
  // window: the pack's held entries; each entry handed out goes to its worker as a copy, so that
  // finished entries may leave memory while the pack's uploads run.
  packCursor(std::shared_ptr<Migrator> m, std::shared_ptr<packWindow> window, std::shared_ptr<ResultQueue> queue,
             std::shared_ptr<WaitGroup> uploads, std::shared_ptr<PackBudget::Room> room);

  // On the pack's thread: hands out the open entries and returns when they are all out or the
  // hand-out stopped. The cursor is then back with this thread: nothing is parked and no worker
  // moves it any more.
  End HandOut();
  // Why the last HandOut ended with SubmitFailed.
  const base::Error& error() const { return err_; }

  std::optional<int64_t> Granted(sizePoolLimiter::Release slot) override;

 private:
  // What the holder of the cursor found next.
  enum class Next { Entry, Finished, Canceled };
  // Moves on to the next entry to upload (pending_), skipping those that need no upload as the
  // pack's walk does (a log line, or the symlink's Skip result).
  Next nextOpen();
  // True when entry i exists and is uploaded without a line of the walk (open, not a skipped link).
  bool plainEntry(size_t i) const;
  // On the worker that took pending_ with a freed slot: moves the cursor on and parks the pack
  // for its next entry, or hands the cursor back to the pack's thread.
  void advanceOnWorker();
  // Gives the cursor back to the pack's thread, with the slot of pending_ when it holds one, or
  // with the news that no entry is left.
  void bringHome(sizePoolLimiter::Release slot, bool finished = false);
  // The slot of an entry handed to a worker: its release, when the upload ends, also gives the
  // entry's share of the pack budget back.
  // entry: the worker's copy of the entry, kept while the release is.
  sizePoolLimiter::Release withRoom(sizePoolLimiter::Release slot, std::shared_ptr<pack::ObjectEntry> entry = nullptr) const;
  // Counts pending_ as outstanding and gives it to the pool with its slot (on the pack's thread).
  base::Error submitPending(sizePoolLimiter::Release slot);
  // Waits until the cursor is back after the pack was parked and takes what came with it;
  // false when the context ended while the pack was still parked (then nothing is held).
  bool waitHome(sizePoolLimiter::Release* slot, bool* finished);

  const std::shared_ptr<Migrator> m_;
  const std::shared_ptr<packWindow> window_;
  const std::shared_ptr<ResultQueue> queue_;
  const std::shared_ptr<WaitGroup> uploads_;
  const std::shared_ptr<PackBudget::Room> room_;
  const bool skipSymlinks_;
  const bool paced_;  // the engine has a request-rate limiter

  // Held by whichever thread has the cursor (the pack's thread, the limiter's granting thread,
  // or the worker moving it on); passed on under the limiter's or mu_'s lock.
  size_t next_ = 0;      // the first entry not looked at yet
  size_t pending_ = 0;   // the entry being admitted
  base::Error err_;      // the pack's thread's own

  std::mutex mu_;
  std::condition_variable cv_;
  bool home_ = false;                // guarded by mu_: the cursor is back for the pack's thread
  bool finished_ = false;            // guarded by mu_: no entry is left
  sizePoolLimiter::Release slot_;    // guarded by mu_: pending_'s slot, brought home
};

}  // namespace migrator

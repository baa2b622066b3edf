// The saver of one running pack: it applies every finished object's result to the pack's entry
// and counters, and checkpoints the pack (with its pack of failed entries) periodically and once
// more at the end. Once results stop coming for a while (the pack waits on long uploads), it
// saves the pack and lets its finished entries leave memory; later saves make the pack whole from
// the stored one. One saver task per pack is the only writer of the pack's entries; the counters
// are raised atomically because the task-checkout loop reads them while the pack runs.
#include <chrono>
#include <mutex>
#include <thread>

#include "config/config.h"
#include "lib/base/fmt.h"
#include "lib/trace/log/logger.h"
#include "migrator/migrator.h"
#include "migrator/pack_window.h"

namespace migrator {
namespace {

// Results the saver applies in a row before it looks at the context and its timer again.
constexpr int kSaverBatch = 256;
// After a short row the saver lets results gather for this long before it waits again, so that
// many small objects finishing at once do not wake it (and their senders) once per result; the
// end of a pack ends the gathering at once, a cancellation and a periodic save are seen at most
// this much later. With ten packs uploading at once each saver's wake-up (the sleep, the switch
// back) cost about as much CPU as applying the results it found; 5 ms holds those wake-ups to
// 200 a second per pack.
constexpr std::chrono::milliseconds kSaverGather{5};
// Finished entries leave memory, at least this many at once, once no result came for kDropIdle:
// fewer are not worth the save (and the reload of later saves) it costs.
constexpr size_t kDropMinEntries = 1000;
constexpr std::chrono::milliseconds kDropIdle{100};

// One pack at a time is made whole from its stored form for a save: the memory of those reloads
// stays that of one pack, however many packs wait on long uploads.
std::mutex wholePackMu;

base::Duration checkpointInterval() {
  int64_t sec = SaveCheckPointInterval;
  if (auto conf = config::GetConfig(); conf && conf->Task.SaveCheckPointIntervalSec != 0) {
    sec = conf->Task.SaveCheckPointIntervalSec;
  }
  // A negative or zero interval must not make the saver save without pause.
  if (sec < 1) sec = 1;
  return sec * base::Second;
}

// The completion time stamped on results. Its text has whole seconds, so it is made once per
// second of the clock (and zone offset) rather than once per result. One per saver.
class completionClock {
 public:
  const std::string& Text() {
    const base::Time now = base::Now();
    if (text_.empty() || now.Unix() != second_ || now.ZoneOffset() != offset_) {
      second_ = now.Unix();
      offset_ = now.ZoneOffset();
      text_ = now.Format(base::RFC3339);
    }
    return text_;
  }

 private:
  int64_t second_ = 0;
  int offset_ = 0;
  std::string text_;
};

// Takes the result's texts over: the result is not used afterwards.
void applyResult(pack::PackModel& p, packWindow& w, pack::ObjectEntry&& r, completionClock& clock) {
  if (r.ObjectIndex < 0) return;
  pack::ObjectEntry* held = w.held(static_cast<size_t>(r.ObjectIndex));
  if (held == nullptr) return;
  pack::ObjectEntry& e = *held;
  if (e.State == pack::ObjStateInit) w.resulted(static_cast<size_t>(r.ObjectIndex));
  e.State = r.State;
  e.ErrMsg = std::move(r.ErrMsg);
  e.CRC64 = std::move(r.CRC64);
  e.Trace = std::move(r.Trace);
  e.ActualSize = r.ActualSize;
  e.CompletedTime = clock.Text();
  switch (r.State) {
    case pack::ObjStateMigrated:
      pack::Counter(p.TransferOKCount).fetch_add(1);
      pack::Counter(p.TransferOKBytes).fetch_add(e.Size);
      break;
    case pack::ObjStateNotExist:
      pack::Counter(p.TransNotExistCount).fetch_add(1);
      pack::Counter(p.TransNotExistBytes).fetch_add(e.Size);
      break;
    case pack::ObjStateSkip:
      pack::Counter(p.TransSkipCount).fetch_add(1);
      pack::Counter(p.TransSkipBytes).fetch_add(e.Size);
      break;
    case pack::ObjStateFailed:
      pack::Counter(p.TransFailedCount).fetch_add(1);
      pack::Counter(p.TransFailedBytes).fetch_add(e.Size);
      break;
    default:
      break;
  }
}

// The stored pack laid under the held entries must be the one this saver wrote: each held entry's
// key at its place, and a result for every entry that left memory. A pack removed, or written
// anew by another hand meanwhile, is not mixed with the entries held: the save fails with its
// reason.
base::Error layHeldOver(pack::PackModel& whole, const packWindow& w, int64_t level, int64_t order) {
  if (whole.ObjsList.size() != w.size()) {
    return base::New(base::Sprintf("stored pack level %d order %d has %d entries, the pack in transfer %d", level,
                                   order, whole.ObjsList.size(), w.size()));
  }
  base::Error err;
  size_t next = 0;  // the first entry not yet looked at
  auto unheldUpTo = [&](size_t end) {
    for (; next < end && !err; ++next) {
      if (whole.ObjsList[next].State != pack::ObjStateInit) continue;
      err = base::New(base::Sprintf(
          "stored pack level %d order %d was written anew: entry %d (%s) is without a result it was saved with",
          level, order, next, whole.ObjsList[next].Key));
    }
  };
  w.forEachHeld([&](size_t i, const pack::ObjectEntry& e) {
    unheldUpTo(i);
    if (err) return;
    if (whole.ObjsList[i].Key != e.Key) {
      err = base::New(base::Sprintf("stored pack level %d order %d holds %s where the pack in transfer holds %s",
                                    level, order, whole.ObjsList[i].Key, e.Key));
      return;
    }
    whole.ObjsList[i] = e;
    next = i + 1;
  });
  unheldUpTo(whole.ObjsList.size());
  return err;
}

// The pack as a whole for a save: the live pack while it holds every entry, else the stored pack
// with the held entries and the live counters laid over it (whole is then filled).
base::Result<const pack::PackModel*> wholePack(pack::PackStore& store, pack::PackModel& p,
                                               const packWindow& w, int64_t order, pack::PackModel& whole) {
  if (w.dropped() == 0) return &p;
  auto stored = store.LoadPack(p.Level, order, pack::PackTypeFile);
  if (!stored.ok()) return stored.err();
  whole = std::move(**stored);
  if (base::Error err = layHeldOver(whole, w, p.Level, order)) return err;
  whole.Level = p.Level;
  whole.Order = p.Order;
  whole.ObjsCount = p.ObjsCount;
  whole.ObjsSize = p.ObjsSize;
  pack::PackModel& live = p;
  whole.TransferOKCount = pack::Counter(live.TransferOKCount).load();
  whole.TransFailedCount = pack::Counter(live.TransFailedCount).load();
  whole.TransSkipCount = pack::Counter(live.TransSkipCount).load();
  whole.TransNotExistCount = pack::Counter(live.TransNotExistCount).load();
  whole.TransferOKBytes = pack::Counter(live.TransferOKBytes).load();
  whole.TransFailedBytes = pack::Counter(live.TransFailedBytes).load();
  whole.TransSkipBytes = pack::Counter(live.TransSkipBytes).load();
  whole.TransNotExistBytes = pack::Counter(live.TransNotExistBytes).load();
  return &whole;
}

}  // namespace

pack::PackModel Migrator::genFailedPack(const pack::PackModel& p, int64_t order) const {
  pack::PackModel failed;
  failed.Level = p.Level;
  failed.Order = order;
  for (const pack::ObjectEntry& e : p.ObjsList) {
    if (e.State != pack::ObjStateFailed) continue;
    pack::ObjectEntry f;
    f.Key = e.Key;
    f.Size = e.Size;
    f.Url = e.Url;
    failed.ObjsList.push_back(std::move(f));
    failed.ObjsSize += e.Size;
  }
  failed.ObjsCount = static_cast<int64_t>(failed.ObjsList.size());
  return failed;
}

base::Error Migrator::AsyncSavePack(std::shared_ptr<pack::PackModel> p, int64_t order,
                                    std::shared_ptr<ResultQueue> queue, std::shared_ptr<packWindow> window) {
  const base::Duration interval = checkpointInterval();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(interval.Nanoseconds());
  bool periodic = true;
  // Only a window of the transfer task lets entries leave memory; without one the pack is held whole.
  const bool dropping = window != nullptr;
  if (!window) window = std::make_shared<packWindow>(p, nullptr);
  // Results applied since the last good save (or since the pack was loaded from the store).
  bool changed = false;
  completionClock clock;
  curPackSyncMap.Store(genTransferLevelOrder(p->Level, order), p);

  // Saves the pack and, when it has failed entries, its failed-entry pack; a periodic save stops at
  // a failed pack save, the final one (final) saves the failed entries all the same.
  auto save = [&](base::Error* packErr, base::Error* failedErr, bool final) {
    std::unique_lock<std::mutex> wholeLock(wholePackMu, std::defer_lock);
    if (window->dropped() > 0) wholeLock.lock();
    // The saver is the pack's only writer, so the live pack is saved as it stands, without a
    // copy: the other threads only read it (the workers their entries, the checkout loop the
    // counters). Once finished entries have left memory, the pack is made whole from its stored
    // form, one pack at a time.
    pack::PackModel whole;
    auto toSave = wholePack(*packStore, *p, *window, order, whole);
    *packErr = toSave.ok() ? packStore->SavePack(**toSave, order, pack::PackTypeFile, false) : toSave.err();
    if (*packErr) {
      trace::log::Errorf("pack save failed, err:%s", packErr->Message());
      if (!final || !toSave.ok()) return;
    } else {
      changed = false;
    }
    pack::PackModel failed = genFailedPack(**toSave, order);
    if (failed.ObjsList.empty()) return;
    *failedErr = packStore->SavePack(failed, order, pack::PackTypeFile, true);
    if (*failedErr) trace::log::Errorf("pack save failed, err:%s", failedErr->Message());
  };
  // While the stored pack holds every result applied: the finished entries the cursor walked past
  // leave memory when they are worth it.
  auto drop = [&] {
    if (dropping && window->finishedWalked() >= kDropMinEntries) window->dropFinished();
  };

  auto out = queue->Output();
  for (;;) {
    pack::ObjectEntry r;
    // Finished entries worth dropping (this run's, or an earlier run's the cursor walked past), or
    // a walk still going that may pass more: the saver looks again once results stop for kDropIdle.
    const bool idleWatch =
        dropping && periodic && (window->finishedWalked() >= kDropMinEntries || !window->walkedAll());
    auto until = deadline;
    if (idleWatch) until = std::min(until, std::chrono::steady_clock::now() + kDropIdle);
    auto st = periodic ? out.Recv(ctx, r, until) : out.Recv(ctx, r);
    if (st == base::RecvStatus::kDone) {
      trace::log::Infof("async save pack stopped");
      break;
    }
    if (st == base::RecvStatus::kClosed) break;
    if (st == base::RecvStatus::kValue) {
      applyResult(*p, *window, std::move(r), clock);
      changed = true;
      // The results already queued, without a wait (and its cancel registration) for each.
      int applied = 1;
      for (; applied <= kSaverBatch; ++applied) {
        std::optional<pack::ObjectEntry> more = out.TryRecv();
        if (!more) break;
        applyResult(*p, *window, std::move(*more), clock);
      }
      // The end of the pack (the queue's close) ends the gathering at once.
      if (applied <= kSaverBatch) out.WaitClosed(std::chrono::steady_clock::now() + kSaverGather);
      continue;
    }
    const bool due = std::chrono::steady_clock::now() >= deadline;
    const bool worthDropping = dropping && window->finishedWalked() >= kDropMinEntries;
    if (!due && !worthDropping) continue;  // a look at the walk alone
    // The timer: a periodic save, or the idle one when results came since the last save; the first
    // failed one ends periodic saving of this pack. A pack that got no result since is stored as
    // it stands (a pack held whole is saved at its period all the same).
    if (changed || (due && window->dropped() == 0)) {
      base::Error packErr, failedErr;
      save(&packErr, &failedErr, false);
      if (packErr || failedErr) {
        periodic = false;
        continue;
      }
    }
    drop();
    if (due) deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(interval.Nanoseconds());
  }
  // The final save, on every way out.
  base::Error packErr, failedErr;
  save(&packErr, &failedErr, true);
  return failedErr ? failedErr : packErr;
}

}  // namespace migrator

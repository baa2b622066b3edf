// The saver of one running pack: it applies every finished object's result to the pack's entry
// and counters, and checkpoints the pack (with its pack of failed entries) periodically and once
// more at the end. One saver task per pack is the only writer of the pack's entries; the counters
// are raised atomically because the task-checkout loop reads them while the pack runs.
#include <chrono>
#include <thread>

#include "config/config.h"
#include "lib/base/fmt.h"
#include "lib/trace/log/logger.h"
#include "migrator/migrator.h"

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
void applyResult(pack::PackModel& p, pack::ObjectEntry&& r, completionClock& clock) {
  if (r.ObjectIndex < 0 || r.ObjectIndex >= static_cast<int64_t>(p.ObjsList.size())) return;
  pack::ObjectEntry& e = p.ObjsList[static_cast<size_t>(r.ObjectIndex)];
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
                                    std::shared_ptr<ResultQueue> queue) {
  const base::Duration interval = checkpointInterval();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(interval.Nanoseconds());
  bool periodic = true;
  completionClock clock;
  curPackSyncMap.Store(genTransferLevelOrder(p->Level, order), p);

  // Saves the pack and, when it has failed entries, its failed-entry pack.
  auto save = [&](base::Error* packErr, base::Error* failedErr) {
    // The saver is the pack's only writer, so the live pack is saved as it stands, without a
    // copy: the other threads only read it (the workers their entries, the checkout loop the
    // counters).
    *packErr = packStore->SavePack(*p, order, pack::PackTypeFile, false);
    if (*packErr) {
      trace::log::Errorf("pack save failed, err:%s", packErr->Message());
      return;
    }
    pack::PackModel failed = genFailedPack(*p, order);
    if (failed.ObjsList.empty()) return;
    *failedErr = packStore->SavePack(failed, order, pack::PackTypeFile, true);
    if (*failedErr) trace::log::Errorf("pack save failed, err:%s", failedErr->Message());
  };

  auto out = queue->Output();
  for (;;) {
    pack::ObjectEntry r;
    auto st = periodic ? out.Recv(ctx, r, deadline) : out.Recv(ctx, r);
    if (st == base::RecvStatus::kDone) {
      trace::log::Infof("async save pack stopped");
      break;
    }
    if (st == base::RecvStatus::kClosed) break;
    if (st == base::RecvStatus::kValue) {
      applyResult(*p, std::move(r), clock);
      // The results already queued, without a wait (and its cancel registration) for each.
      int applied = 1;
      for (; applied <= kSaverBatch; ++applied) {
        std::optional<pack::ObjectEntry> more = out.TryRecv();
        if (!more) break;
        applyResult(*p, std::move(*more), clock);
      }
      // The end of the pack (the queue's close) ends the gathering at once.
      if (applied <= kSaverBatch) out.WaitClosed(std::chrono::steady_clock::now() + kSaverGather);
      continue;
    }
    // The timer: a periodic save; the first failed one ends periodic saving of this pack.
    base::Error packErr, failedErr;
    save(&packErr, &failedErr);
    if (packErr || failedErr) {
      periodic = false;
    } else {
      deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(interval.Nanoseconds());
    }
  }
  // The final save, on every way out.
  base::Error packErr, failedErr;
  {
    packErr = packStore->SavePack(*p, order, pack::PackTypeFile, false);
    if (packErr) trace::log::Errorf("pack save failed, err:%s", packErr.Message());
    pack::PackModel failed = genFailedPack(*p, order);
    if (!failed.ObjsList.empty()) {
      failedErr = packStore->SavePack(failed, order, pack::PackTypeFile, true);
      if (failedErr) trace::log::Errorf("pack save failed, err:%s", failedErr.Message());
    }
  }
  return failedErr ? failedErr : packErr;
}

}  // namespace migrator

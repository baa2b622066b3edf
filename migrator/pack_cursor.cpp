#include "migrator/pack_cursor.h"

#include "lib/trace/log/logger.h"

namespace migrator {

packCursor::packCursor(std::shared_ptr<Migrator> m, std::shared_ptr<packWindow> window,
                       std::shared_ptr<ResultQueue> queue, std::shared_ptr<WaitGroup> uploads,
                       std::shared_ptr<PackBudget::Room> room)
    : m_(std::move(m)),
      window_(std::move(window)),
      queue_(std::move(queue)),
      uploads_(std::move(uploads)),
      room_(std::move(room)),
      skipSymlinks_(m_->SymlinkPolicy() == "Skip"),
      paced_(m_->HasQpsLimiter()) {}

packCursor::Next packCursor::nextOpen() {
  const base::Context& ctx = m_->Context();
  for (; next_ < window_->size(); ++next_) {
    if (ctx.IsDone()) return Next::Canceled;
    const packWindow::Glance e = window_->glance(next_);
    if (e.state != pack::ObjStateInit) {
      trace::log::Warnf("obj %s state is not init, state:%d.", window_->at(next_).Key, static_cast<int>(e.state));
      continue;
    }
    if (e.isSymlink && skipSymlinks_) {
      m_->handleSymlinkSkip(window_->at(next_).Key, e.size, *queue_, static_cast<int64_t>(next_));
      room_->Finished();
      continue;
    }
    pending_ = next_++;
    window_->walkedTo(pending_);
    return Next::Entry;
  }
  window_->walkedTo(next_);
  return Next::Finished;
}

packCursor::End packCursor::HandOut() {
  const base::Context& ctx = m_->Context();
  // One wake-up registration for the whole pack: the end of the context ends a parked wait.
  base::CancelRegistration wake = ctx.OnDone([this] {
    std::lock_guard<std::mutex> g(mu_);
    cv_.notify_one();
  });
  for (;;) {
    switch (nextOpen()) {
      case Next::Canceled:
        return End::Canceled;
      case Next::Finished:
        return End::AllHandedOut;
      case Next::Entry:
        break;
    }
    if (!m_->waitForQps()) {
      err_ = ctx.Err() ? ctx.Err() : base::Canceled;
      return End::SubmitFailed;
    }
    sizePoolLimiter::Release slot = m_->GetSizePoolLimiter()->AcquireOrPark(window_->glance(pending_).size, this);
    if (!slot) {
      // Parked: from here on the workers move the cursor until they bring it back.
      bool finished = false;
      if (!waitHome(&slot, &finished)) {
        err_ = ctx.Err();
        return End::SubmitFailed;
      }
      if (finished) return End::AllHandedOut;
      if (!slot) continue;  // the next entry needs this thread (a rate wait, or the context ended)
      if (ctx.IsDone()) {
        slot();
        err_ = ctx.Err();
        return End::SubmitFailed;
      }
    }
    if (base::Error err = submitPending(std::move(slot))) {
      err_ = err;
      return End::SubmitFailed;
    }
  }
}

bool packCursor::waitHome(sizePoolLimiter::Release* slot, bool* finished) {
  const base::Context& ctx = m_->Context();
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait(lk, [&] { return home_ || ctx.IsDone(); });
  if (!home_) {
    lk.unlock();
    if (m_->GetSizePoolLimiter()->Unpark(this)) return false;
    // Granted just now: whoever took the slot brings the cursor back shortly.
    lk.lock();
    cv_.wait(lk, [&] { return home_; });
  }
  home_ = false;
  *slot = std::move(slot_);
  slot_ = nullptr;
  *finished = finished_;
  return true;
}

std::optional<int64_t> packCursor::Granted(sizePoolLimiter::Release slot) {
  // A worker that freed the slot takes the entry as its next task; no new entry starts once
  // the context has ended.
  if (!m_->Context().IsDone()) {
    const size_t index = pending_;
    // An entry that needs neither a rate unit nor a line of the walk waits for its slot at once,
    // from here; otherwise the worker moves the cursor on before the upload.
    const bool parkNext = !paced_ && plainEntry(next_);
    uploads_->Add();
    auto entry = std::make_shared<pack::ObjectEntry>(window_->at(index));
    std::function<void()> job = [self = shared_from_this(), index, entry, slot = withRoom(slot), parkNext] {
      if (!parkNext) self->advanceOnWorker();
      self->m_->runUpload(entry.get(), *self->queue_, static_cast<int64_t>(index), *self->uploads_, slot);
    };
    if (m_->ObjectPool()->ContinueWith(job)) {
      if (!parkNext) return std::nullopt;
      pending_ = next_++;
      window_->walkedTo(pending_);
      return window_->glance(pending_).size;
    }
    uploads_->Done();
  }
  // Not on a worker (a raised limit, a refused submit), a lowered pool or an ended context:
  // the pack's thread submits the entry itself, or gives the slot back.
  bringHome(std::move(slot));
  return std::nullopt;
}

bool packCursor::plainEntry(size_t i) const {
  if (i >= window_->size()) return false;
  const packWindow::Glance e = window_->glance(i);
  return e.state == pack::ObjStateInit && !(e.isSymlink && skipSymlinks_);
}

void packCursor::advanceOnWorker() {
  switch (nextOpen()) {
    case Next::Canceled:
      bringHome(nullptr);
      return;
    case Next::Finished:
      bringHome(nullptr, true);
      return;
    case Next::Entry:
      break;
  }
  // Each object takes its unit of the request rate; a wait for it is the pack's thread's.
  if (!m_->tryQps()) {
    next_ = pending_;
    bringHome(nullptr);
    return;
  }
  sizePoolLimiter::Release slot = m_->GetSizePoolLimiter()->AcquireOrPark(window_->glance(pending_).size, this);
  // Parked: the cursor is no longer this thread's. Otherwise the slot was free; the pack's
  // thread hands the entry to the pool (this worker has its own object to run first).
  if (slot) bringHome(std::move(slot));
}

void packCursor::bringHome(sizePoolLimiter::Release slot, bool finished) {
  std::lock_guard<std::mutex> g(mu_);
  slot_ = std::move(slot);
  finished_ = finished;
  home_ = true;
  cv_.notify_one();  // under the lock: the pack's thread may end the cursor right after
}

sizePoolLimiter::Release packCursor::withRoom(sizePoolLimiter::Release slot,
                                              std::shared_ptr<pack::ObjectEntry> entry) const {
  return [slot = std::move(slot), room = room_, entry = std::move(entry)] {
    slot();
    room->Finished();
  };
}

base::Error packCursor::submitPending(sizePoolLimiter::Release slot) {
  uploads_->Add();
  // The worker's own copy, which its slot's release keeps until the upload has ended.
  auto entry = std::make_shared<pack::ObjectEntry>(window_->at(pending_));
  pack::ObjectEntry* raw = entry.get();
  if (base::Error err = m_->submitUploadTask(raw, queue_, static_cast<int64_t>(pending_), uploads_,
                                             withRoom(std::move(slot), std::move(entry)))) {
    uploads_->Done();
    return err;
  }
  return {};
}

}  // namespace migrator

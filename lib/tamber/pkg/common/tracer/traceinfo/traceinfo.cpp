/*
 * Keeps what happened during one request: a table of timestamped events indexed by event number,
 * plus sizes, an error and a panic value. Record filters by level, builds an immutable event and
 * swaps it into its slot under an exclusive lock, while GetEvent reads under a shared lock. Reset
 * empties the record so that it can serve another request with the same table.
 */
#include "lib/tamber/pkg/common/tracer/traceinfo/traceinfo.h"

namespace tamber::pkg::common::tracer::traceinfo {

namespace {

class event final : public Event {
 public:
  event(const stats::Event* e, stats::Status s, std::string info, base::Time t)
      : event_(e), status_(s), info_(std::move(info)), time_(t) {}
  const stats::Event* GetEvent() const override { return event_; }
  std::string Info() const override { return info_; }
  bool IsNil() const override { return event_ == nullptr; }
  stats::Status Status() const override { return status_; }
  base::Time Time() const override { return time_; }

 private:
  const stats::Event* event_;
  stats::Status status_;
  std::string info_;
  base::Time time_;
};

// The first call closes the event table and then reads its size, in that order. The static runs
// this once even with several threads, so every record gets the same number of slots.
int slotCount() {
  static const int n = [] {
    stats::FinishInitialization();
    return stats::MaxEventNum();
  }();
  return n;
}

class httpStats final : public HTTPStats {
 public:
  httpStats() : eventMap_(static_cast<size_t>(slotCount())) {}

  base::Error Error() override { return err_; }
  std::shared_ptr<const Event> GetEvent(const stats::Event& e) override {
    std::shared_lock l(mu_);
    // A negative index turns into a huge size_t, so the single bound check below covers both ends.
    size_t i = static_cast<size_t>(e.Index());
    if (i >= eventMap_.size()) return nullptr;
    // Hands out a shared reference, so the event stays valid for the reader after Reset or a later
    // Record replaces the slot.
    return eventMap_[i];
  }
  stats::Level Level() override { return level_; }
  std::pair<bool, std::any> Panicked() override { return {panicErr_.has_value(), panicErr_}; }
  void Record(const stats::Event& e, stats::Status status, std::string info) override {
    // At LevelBase (1) an event of level 1 is kept and one of level 2 is dropped; LevelDisabled
    // (0) drops both.
    if (static_cast<int>(e.Level()) > static_cast<int>(level_)) return;
    // Built before locking, so waiting for the lock does not shift the timestamp. The address of e
    // is stored, so e must outlive the record.
    auto ev = std::make_shared<const event>(&e, status, std::move(info), base::Now());
    std::unique_lock l(mu_);
    size_t i = static_cast<size_t>(e.Index());
    // A second record of the same kind replaces the first; an index outside the table is ignored.
    if (i < eventMap_.size()) eventMap_[i] = std::move(ev);
  }
  int RecvSize() override { return recvSize_; }
  // Leaves level_ and the number of slots as they are. The lock covers the slots alone; the other
  // fields belong to the task serving the request.
  void Reset() override {
    err_ = {};
    panicErr_.reset();
    recvSize_ = 0;
    sendSize_ = 0;
    std::unique_lock l(mu_);
    for (auto& slot : eventMap_) slot.reset();
  }
  int SendSize() override { return sendSize_; }
  void SetError(base::Error err) override { err_ = std::move(err); }
  void SetLevel(stats::Level level) override { level_ = level; }
  void SetPanicked(std::any x) override { panicErr_ = std::move(x); }
  void SetRecvSize(int n) override { recvSize_ = n; }
  void SetSendSize(int n) override { sendSize_ = n; }

 private:
  std::shared_mutex mu_;
  stats::Level level_ = stats::LevelDisabled;
  std::vector<std::shared_ptr<const Event>> eventMap_;
  int sendSize_ = 0;
  int recvSize_ = 0;
  base::Error err_;
  std::any panicErr_;
};

class traceInfo final : public TraceInfo {
 public:
  traceInfo() : stats_(NewHTTPStats()) {}
  void Reset() override { stats_->Reset(); }
  // The pointer is borrowed and lives as long as this object. Reset clears the same record in
  // place, so the pointer stays good across requests.
  HTTPStats* Stats() override { return stats_.get(); }

 private:
  std::unique_ptr<HTTPStats> stats_;
};

}  // namespace

std::unique_ptr<HTTPStats> NewHTTPStats() { return std::make_unique<httpStats>(); }
std::unique_ptr<TraceInfo> NewTraceInfo() { return std::make_unique<traceInfo>(); }

}  // namespace tamber::pkg::common::tracer::traceinfo

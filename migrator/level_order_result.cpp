// Results by level and order: the maps and counters of the listing, the delivery of a listed
// page into its Result, and the resume of a listing from the folder packs of an earlier run.
#include "migrator/level_order_result.h"

#include <algorithm>

#include "common/helpers.h"
#include "lib/base/defer.h"
#include "lib/base/fmt.h"
#include "lib/trace/log/logger.h"
#include "migrator/migrator.h"

namespace migrator {

// Returns a copy made under errMu, so a caller can go on using it while SetErr replaces the stored
// error.
base::Error Result::Err() {
  std::lock_guard<std::mutex> g(errMu);
  return ObjectResult.err;
}

void Result::SetErr(base::Error err) {
  std::lock_guard<std::mutex> g(errMu);
  ObjectResult.err = std::move(err);
}

void LevelResults::Store(int64_t order, std::shared_ptr<Result> r) {
  std::lock_guard<std::mutex> g(mu_);
  m_[order] = std::move(r);
}

std::shared_ptr<Result> LevelResults::Load(int64_t order) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = m_.find(order);
  // The caller gets its own reference, so a Result taken here outlives a later Delete of its
  // order.
  return it == m_.end() ? nullptr : it->second;
}

void LevelResults::Delete(int64_t order) {
  std::lock_guard<std::mutex> g(mu_);
  m_.erase(order);
}

std::atomic<int64_t>& LevelCounters::Get(int64_t level) {
  std::lock_guard<std::mutex> g(mu_);
  auto& slot = m_[level];
  // The counter sits on the heap and is never removed, so the reference handed out stays valid
  // after mu_ is released and while the map grows.
  if (!slot) slot = std::make_unique<std::atomic<int64_t>>(0);
  return *slot;
}

int64_t LevelCounters::Peek(int64_t level) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = m_.find(level);
  return it == m_.end() ? 0 : it->second->load();
}

std::shared_ptr<ListingState> newListingState() { return std::make_shared<ListingState>(); }

void Migrator::LevelMapStore(int64_t level, int64_t order, std::shared_ptr<Result> r) {
  std::shared_ptr<LevelResults> results;
  {
    // levelMu covers only the lookup or creation of the level's slot; the entry itself goes in
    // under the lock of that LevelResults, so the two locks are never held together here.
    std::lock_guard<std::mutex> g(listing->levelMu);
    auto& slot = listing->levelResult[level];
    if (!slot) slot = std::make_shared<LevelResults>();
    results = slot;
  }
  results->Store(order, std::move(r));
}

std::shared_ptr<LevelResults> Migrator::LevelLoad(int64_t level) {
  std::lock_guard<std::mutex> g(listing->levelMu);
  auto it = listing->levelResult.find(level);
  return it == listing->levelResult.end() ? nullptr : it->second;
}

std::shared_ptr<Result> Migrator::LevelOrderResultLoad(int64_t level, int64_t order) {
  auto results = LevelLoad(level);
  // Null means either that the level has no results yet or that this order is not filed in it.
  return results ? results->Load(order) : nullptr;
}

// Task orders start at 0, as fetch_add returns the value before the increment.
int64_t Migrator::getNextLevelOrderID(int64_t level) { return listing->levelOrderCounters.Get(level).fetch_add(1); }

int64_t Migrator::getNextResultOrderID(int64_t level, const std::string& packType) {
  LevelCounters& c = packType == pack::PackTypeFolder ? listing->dirResultOrderCounters
                                                      : listing->objectResultOrderCounters;
  // Pack numbers start at 1, and the counter holds the last number given out. A resume at file
  // pack 4 stores 3 first, so the next call returns 4.
  return c.Get(level).fetch_add(1) + 1;
}

int64_t Migrator::getDirResultOrderID(int64_t level) {
  int64_t v = listing->dirResultOrderCounters.Get(level).load();
  // A level without a folder pack yet reads as 1, so the result is the same before and after its
  // first number is taken.
  return v == 0 ? 1 : v;
}

int64_t Migrator::getObjectResultOrderID(int64_t level) { return listing->objectResultOrderCounters.Get(level).load(); }

void Migrator::setDirResultOrderID(int64_t level, int64_t order) { listing->dirResultOrderCounters.Get(level).store(order); }

void Migrator::setObjectResultOrderID(int64_t level, int64_t order) {
  listing->objectResultOrderCounters.Get(level).store(order);
}

// A result of 0 is ambiguous: the level has no task, or only the one of order 0.
int64_t Migrator::getLevelMaxOrderID(int64_t level) { return listing->levelManifestMap.Peek(level); }

int64_t ListingWindow(int scannerNumWorkers) {
  // 2 workers give the floor of 16, 8 workers give 32.
  return std::max<int64_t>(16, 4 * static_cast<int64_t>(scannerNumWorkers));
}

void Migrator::addPackCurLevel() {
  curTaskLevel.fetch_add(1);
  // Task orders count from 0 again in each level.
  curTaskOrder.store(0);
  wakeListingTurns();
}

void Migrator::addPackCurOrder() {
  curTaskOrder.fetch_add(1);
  wakeListingTurns();
}

void Migrator::wakeListingTurns() {
  // The lock orders this wake after a waiter's last look at the position.
  { std::lock_guard<std::mutex> g(listing->turnMu); }
  // Waiters hold different tasks, so all must wake and check their own turn.
  listing->turnCv.notify_all();
}

bool Migrator::listingTurnReached(const TaskCtx& task) const {
  const int64_t level = curTaskLevel.load();
  // With the position at level 2, every level 1 task may run and every level 3 task waits, even
  // one of order 0.
  if (task.level != level) return task.level < level;
  // At order 5 with a window of 16, order 20 may run and order 21 waits.
  return task.taskOrder < curTaskOrder.load() + ListingWindow(scannerNumWorkers);
}

void Migrator::waitListingTurn(const TaskCtx& task) {
  if (listingTurnReached(task)) return;
  // The end of ctx does not signal turnCv by itself, hence this callback. It takes turnMu, so it
  // is registered before that lock is held here.
  auto wake = ctx.OnDone([this] { wakeListingTurns(); });
  std::unique_lock<std::mutex> g(listing->turnMu);
  // This also returns when ctx is done, without the turn having come and without telling the
  // caller which it was.
  listing->turnCv.wait(g, [&] { return ctx.IsDone() || listingTurnReached(task); });
}

void Migrator::SaveResult(Result& r, const backend::vfs::ListResult* page) {
  const bool last = page == nullptr || !page->IsTruncated;
  // Runs on every return below, so the last page closes the channel even after an error or a
  // stopped send. A truncated page leaves it open for the next call.
  base::Defer done([&] {
    if (last) r.resultChan.Close();
  });

  if (base::Error err = r.Err()) {
    trace::log::Errorf("task id %d , scanner failed, err: %s", taskId, err.Message());
    return;
  }
  if (page == nullptr) return;
  {
    std::unique_lock<std::shared_mutex> g(r.pageMetaMu);
    // Recorded before the entries are sent, so a reader holding an entry can already find its
    // page.
    r.pages.push_back(PageMeta{static_cast<int>(page->ObjectInfo.size()), page->NextMarker, !page->IsTruncated});
  }
  for (const auto& entry : page->ObjectInfo) {
    if (r.resultChan.Send(ctx, entry)) {
      trace::log::Warnf("migrator ctx done, stop sending entry to resultChan");
      return;
    }
  }
}

// The resume walk fails the List action on every error instead of leaving the listing without
// progress: a listing that cannot resume must not look as if it were still running.
base::Error Migrator::processPackForDispatch(const manage_api::AssignedAction& action) {
  // PrefixOwnedBy and Prefix are dereferenced unchecked; dispatchFsList calls this only when both
  // are set.
  const int64_t level = action.PrefixOwnedBy->Hierarchy;
  const int64_t number = action.PrefixOwnedBy->Number;
  const std::string& prefix = *action.Prefix;
  const std::string startAfter = action.StartAfter.value_or("");
  auto names = packStore->ListDirPack(level);
  if (!names.ok()) {
    trace::log::Errorf("list dir pack fail: %s", names.err().Message());
    return common::WrapErrMsg(names.err(), "list dir pack fail");
  }
  // The entries to dispatch, gathered first so that the last one can carry the level end.
  struct pending {
    std::string key, startAfter;
    int64_t order;
  };
  std::vector<pending> todo;
  bool foundMarker = false;
  for (const std::string& name : *names) {
    auto order = packStore->GetLevelOrderFromName(name);
    if (!order.ok()) {
      trace::log::Errorf("get level order from name fail: %s", order.err().Message());
      return common::WrapErrMsg(order.err(), "get level order from name fail");
    }
    // Packs numbered below the owning one are skipped without being loaded.
    if (*order < number) continue;
    auto p = packStore->LoadPackByName(name);
    if (!p.ok()) {
      trace::log::Errorf("load pack by name fail: %s", p.err().Message());
      return common::WrapErrMsg(p.err(), "load pack by name fail");
    }
    for (const auto& entry : (*p)->ObjsList) {
      // The flag outlives the pack: once the prefix is found, all entries of later packs are taken
      // too. With a/, b/, c/ and prefix b/, a/ is dropped and b/ and c/ are kept.
      if (!foundMarker) {
        if (entry.Key != prefix) continue;
        foundMarker = true;
        // Only the resume prefix continues after startAfter; the directories behind it are listed
        // from their beginning.
        todo.push_back({entry.Key, startAfter, (*p)->Order});
        continue;
      }
      todo.push_back({entry.Key, "", (*p)->Order});
    }
  }
  if (todo.empty()) {
    trace::log::Errorf("resume prefix %s not found in the folder packs of level %d", prefix, level);
    return base::New(base::Sprintf("resume prefix %s not found in the folder packs of level %d", prefix, level));
  }
  for (size_t i = 0; i < todo.size(); ++i) {
    // Dispatch starts only after every pack has loaded, so an error above leaves no task
    // registered. The level end goes with the last entry alone: for two entries the flags are
    // false, true.
    dispatchNextLevel(todo[i].key, todo[i].startAfter, level, todo[i].order, i + 1 == todo.size());
  }
  return {};
}

}  // namespace migrator

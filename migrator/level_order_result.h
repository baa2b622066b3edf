// The records of the breadth-first listing: one Result per listing task, filed under (level,
// order), the per-level counters of task orders and pack numbers, the listing tasks and the
// reports of the ordered reporter. Maps and counters lock or are atomic; a Result has one writer
// (its scanner or filter dispatch) and one reader (the pack generator), which alone moves its
// cursor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "backend/vfs/object_info.h"
#include "lib/base/chan.h"
#include "lib/base/error.h"
#include "migrator/pack/pack_model.h"
#include "rellix_gen/manage_api/manage_api.h"

namespace migrator {

// The identity of one listing task.
struct TaskCtx {
  int64_t level = 0;
  int64_t taskOrder = 0;
  std::string prefix;
  std::shared_ptr<manage_api::HierarchyNumber> hierarchyNumber;  // null at level 0
  bool levelEof = false;
};

struct ObjectResult {
  base::Error err;  // set by the writer before it closes the channel
  TaskCtx ctx;
};

struct PageMeta {
  int Count = 0;
  std::string NextMarker;
  bool IsLast = false;
};

struct PageCursor {
  int Index = 0;
  int Consumed = 0;
};

// The entries of one listing task, in listing order, and the pages they came in.
struct Result {
  Result(size_t capacity, TaskCtx ctx) : resultChan(capacity) { ObjectResult.ctx = std::move(ctx); }

  base::Chan<backend::vfs::ObjectInfoPtr> resultChan;
  ::migrator::ObjectResult ObjectResult;
  std::shared_mutex pageMetaMu;
  std::vector<PageMeta> pages;  // guarded by pageMetaMu
  PageCursor cursor;            // the pack generator's only

  // The error, read with the lock that publishes it.
  base::Error Err();
  void SetErr(base::Error err);
  void ResetConsumed() { cursor.Consumed = 0; }
  void AdvanceIndex() { cursor.Index += 1; }

 private:
  std::mutex errMu;
};

// Results of one level by task order.
class LevelResults {
 public:
  void Store(int64_t order, std::shared_ptr<Result> r);
  std::shared_ptr<Result> Load(int64_t order) const;
  void Delete(int64_t order);

 private:
  mutable std::mutex mu_;
  std::map<int64_t, std::shared_ptr<Result>> m_;
};

// One 64-bit counter per level, created at 0 on first use.
class LevelCounters {
 public:
  std::atomic<int64_t>& Get(int64_t level);
  // The counter's value, 0 when it was never created (nothing is created).
  int64_t Peek(int64_t level) const;

 private:
  mutable std::mutex mu_;
  std::map<int64_t, std::unique_ptr<std::atomic<int64_t>>> m_;
};

// The listing state of one engine.
struct ListingState {
  std::mutex levelMu;
  std::map<int64_t, std::shared_ptr<LevelResults>> levelResult;  // guarded by levelMu
  LevelCounters levelManifestMap;  // MaxOrderId per level
  LevelCounters levelOrderCounters;
  LevelCounters objectResultOrderCounters;
  LevelCounters dirResultOrderCounters;
  std::once_flag reporterOnce;
  std::atomic<int64_t> dispatched{0};  // listing tasks registered by this engine
  // Keys the listing named again within one file pack, each packed once (the pack generator
  // counts them; the end of the listing reports them).
  std::atomic<int64_t> keysNamedAgain{0};
  // Woken whenever the pack generator's position moves (and when the engine ends): scanner
  // workers wait here for their task to come within the listing window.
  std::mutex turnMu;
  std::condition_variable turnCv;
};

// How far ahead of the pack generator a scanner worker may list: tasks of the generator's level
// whose order is below its current order plus this many (and tasks of earlier levels) are listed
// at once; later ones wait. Finished results of a broad level would otherwise pile up in memory
// faster than the generator drains them.
int64_t ListingWindow(int scannerNumWorkers);

// One directory or prefix for a scanner worker.
struct Task {
  ::migrator::TaskCtx TaskCtx;
  std::string prefix;
  std::string marker;
};

// The outcome of one pack generation call.
struct GenPackResult {
  std::vector<std::shared_ptr<pack::PackModel>> DirPackList;
  std::shared_ptr<pack::PackModel> EntryPack;
  int64_t Level = 0;
  std::string Prefix;
  std::string StartAfter;
  std::shared_ptr<manage_api::HierarchyNumber> HierarchyNumber;
};

// One item of the ordered report queue.
struct AsyncSavePackResult {
  std::shared_ptr<manage_api::CheckoutOperationReq> req;
  bool levelEof = false;
  int64_t levelId = 0;
};

// The limits of a file pack.
inline constexpr int64_t MaxPackCount = 10000;
inline constexpr int64_t MaxPackBytes = 21474836480;  // 20 GiB

// The first assigned action that is present, is the task's and is not marked not assigned;
// null when there is none.
const manage_api::AssignedAction* getCurAssignedActions(
    int64_t taskId, const std::optional<std::vector<manage_api::AssignedAction>>& actions);

// The shortest prefixes of the list: sorted, empty ones dropped, none under another.
std::vector<std::string> filterShortestPrefixes(std::vector<std::string> prefixes);

}  // namespace migrator

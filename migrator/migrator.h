// The Migrator: the migration engine of one task. NewMigrator builds its pools, meter, queues,
// filter, retrier and size admission; Run starts its list and transfer drivers; Cancel stops it.
// The agent's checkout loop, the debug endpoint and the engine's own tasks share one engine:
// counters are atomic words, the task and running configurations are whole records swapped
// atomically, and the containers, pools, channels and meter lock for themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/vfs/fs.h"
#include "common/ordered_queue.h"
#include "common/reader/bandwidth_reader.h"
#include "common/reader/rate_limiter.h"
#include "common/worker_pool.h"
#include "lib/base/atomic_shared_ptr.h"
#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/kov-corelib/retrier/retrier.h"
#include "lib/utils/lang/channel/channel.h"
#include "migrator/adaptive_glue.h"
#include "migrator/checkpoint_store.h"
#include "migrator/filter.h"
#include "migrator/pack/pack_model.h"
#include "migrator/pack/pack_store.h"
#include "migrator/pack_budget.h"
#include "migrator/size_pool_limiter.h"
#include "migrator/sync_map.h"
#include "migrator/task_metrics.h"
#include "migrator/transfer.h"
#include "rellix_gen/manage_api/manage_api.h"
#include "rellix_gen/open_api/open_api.h"

namespace trace {
class Span;
}  // namespace trace

namespace migrator {

inline constexpr int64_t DefaultWorkPoolSize = 100;
inline constexpr int64_t DefaultPartPoolSize = 10;
inline constexpr int64_t DefaultSavePackConcurrency = 10;
inline constexpr int64_t DefaultProcessRateLimit = 5368709120;  // 5 GiB/s
inline constexpr int64_t MultiUploadThreshold = 104857600;      // 100 MiB
inline constexpr int32_t kPackResultQueueCapacity = 10000;
// The drivers' polling intervals and the pause after a failed poll.
inline constexpr base::Duration CheckOperationTimeInterval = 3 * base::Second;
inline constexpr base::Duration CheckOperationTimeFastInterval = 100 * base::Millisecond;
inline constexpr base::Duration kFailedPollPause = 1 * base::Second;
// The pauses between attempts of a report the service refused: doubling from the first to the
// last, then the last until the service accepts or the engine is cancelled.
inline constexpr base::Duration kReportRetryFirstPause = 100 * base::Millisecond;
inline constexpr base::Duration kReportRetryMaxPause = 3 * base::Second;

// The transfer retrier's pauses: 100, 200, 400, 800 ms and 1 s.
const std::vector<base::Duration>& RetryInterval();
// "file skipped": an object of an HTTP source left alone by the overwrite policy.
extern const base::Error ErrFileSkipped;

// A listing task of the scanners and a pack report of the ordered reporter; both are defined
// with the listing.
struct Task;
struct TaskCtx;
struct AsyncSavePackResult;
// The listing's own records (migrator/level_order_result.h).
struct Result;
struct GenPackResult;
struct ListingState;
class LevelResults;
class packWindow;
std::shared_ptr<ListingState> newListingState();
// The item of the signal channel: one per registered listing task.
struct Signal {};

struct MigratorParam {
  std::shared_ptr<backend::vfs::FsReader> SourceFs;
  std::shared_ptr<backend::vfs::FsWriter> TargetFs;
  int ScannerNumWorkers = 1;
  int64_t AgentId = 0;
  std::string LeaseId;
  int64_t TaskId = 0;
  std::shared_ptr<pack::PackStore> PackStore;
  std::shared_ptr<migrator::CheckpointStore> CheckpointStore;
  std::shared_ptr<const open_api::TaskConfig> TaskConfig;        // may be null
  std::shared_ptr<const manage_api::RunningConfig> RunningConfig;  // may be null
  std::shared_ptr<const manage_api::TaskAddress> SourceAddress;    // may be null
  std::shared_ptr<common::reader::RateLimiter> BandwidthLimiter;   // may be null
  std::shared_ptr<common::reader::RateLimiter> QpsLimiter;         // may be null
  // The clock of the measurement window; null: the system clock (tests set it).
  const base::Clock* Clock = nullptr;
  // The task's share of the agent-wide cap in adaptive mode; null: none.
  std::shared_ptr<adaptive::CapProvider> TaskCapProvider;
};

// A snapshot of one file pack's counters as the service's FilePack record (read atomically; the
// pack may still be moving).
manage_api::FilePack FilePackCounters(pack::PackModel& p);

// Makes the prepare store of another bucket (Migrator::SetPrepareClientFactory).
using PrepareClientFactory = std::function<base::Result<std::shared_ptr<pack::PrepareStore>>(
    const std::string& endpoint, const std::string& region, const open_api::BucketKeys& keys,
    std::optional<std::string> prefixFilter)>;

class Migrator : public std::enable_shared_from_this<Migrator> {
 public:
  explicit Migrator(MigratorParam p);
  ~Migrator();
  Migrator(const Migrator&) = delete;
  Migrator& operator=(const Migrator&) = delete;

  // Starts the list and transfer drivers; returns at once. Called once.
  void Run();
  // Stops the engine without waiting for its tasks; any number of calls.
  void Cancel();

  // Live reconfiguration; the previous settings stay on an error.
  base::Error UpdateRunningConfig(std::shared_ptr<const manage_api::RunningConfig> cfg);
  base::Error UpdateTaskConfig(std::shared_ptr<const open_api::TaskConfig> cfg);
  base::Error UpdatePackStoreConfig(std::shared_ptr<const manage_api::PackStorageConfig> cfg);

  // "Follow", "Link" or "Skip".
  std::string SymlinkPolicy() const;
  // Reports the failed action and cancels the engine once the service accepted the report.
  void ReportFailTask(const base::Error& err, manage_api::ActionType action);

  int64_t TaskID() const { return taskId; }
  const std::shared_ptr<backend::vfs::FsReader>& GetSourceFs() const { return sourceFs; }
  const std::shared_ptr<backend::vfs::FsWriter>& GetTargetFs() const { return targetFs; }

  // --- counters, status and metrics -----------------------------------------------------------
  void AddSuccess() { successCount.fetch_add(1); }
  void AddSuccessBytes(int64_t n) { successBytes.fetch_add(n); }
  void AddSkipped() { skippedCount.fetch_add(1); }
  void AddDuration(base::Duration d) { totalDuration.fetch_add(d.Nanoseconds()); }
  void AddFailure() { failureCount.fetch_add(1); }
  // List, Transfer and Prepare count; other values are ignored.
  void IncAction(manage_api::ActionType action);
  void DecAction(manage_api::ActionType action);
  void AddListOp(const std::string& name) { listOps.Add(name); }
  void RemoveListOp(const std::string& name) { listOps.Remove(name); }
  void AddPrepareOp(const std::string& name) { prepareOps.Add(name); }
  void RemovePrepareOp(const std::string& name) { prepareOps.Remove(name); }
  // The file packs loaded for transfer: what they hold of the pack budget, and its peaks.
  const PackBudget& GetPackBudget() const { return packBudget; }
  void AddTransferOp(const std::string& name) { transferOps.Add(name); }
  void RemoveTransferOp(const std::string& name) { transferOps.Remove(name); }
  struct InflightCounts {
    int64_t list = 0, transfer = 0, prepare = 0;
  };
  InflightCounts InflightActionCounts() const;
  TaskMetrics PeekMetrics() { return getMetrics(false); }
  TaskMetrics CollectMetrics() { return getMetrics(true); }
  DebugTaskStatus GetStatus(bool showAll);
  common::reader::BandwidthReaderWrap::BandwidthBoth GetBandwidthBoth() const;
  common::reader::BandwidthReaderWrap::Bandwidth GetBandwidth() const;
  // Level -> order -> counters of the file packs in transfer.
  std::map<int64_t, std::map<int64_t, manage_api::FilePack>> GetExecutingFilePacks() const;
  // True when one object may be submitted; false once the engine is cancelled.
  bool waitForQps();
  // One unit of the request rate without waiting: true without a limiter or when admitted.
  bool tryQps();
  bool HasQpsLimiter() const { return qpsLimiter != nullptr; }

  // --- answers for the adaptive controller --------------------------------------------------
  int64_t PoolRunning() const;
  int64_t PoolCap() const;
  void Tune(int64_t size);
  int64_t SuccessCount() const { return successCount.load(); }
  int64_t SuccessBytes() const { return successBytes.load(); }
  int64_t ReadBytes() const;
  std::pair<int64_t, int64_t> SizePoolInflight() const;
  void UpdateSizeLimits(int64_t small, int64_t large);
  // The smaller positive one of the running configuration's and the task's bandwidth quotas.
  int64_t BandwidthQuota() const;
  int64_t QpsQuota() const;
  // The engine's adaptive controller; null without adaptive mode.
  std::shared_ptr<migrator::AdaptiveController> AdaptiveController() const { return adaptiveController_; }
  // The engine as its adaptive controller's metrics source and actuator (not keeping it alive).
  std::shared_ptr<AdaptiveEngine> AdaptiveAnswers();
  // Builds the adaptive controller (adaptive mode), with the task's cap provider, before Run.
  void initAdaptive();

  // --- drivers ---------------------------------------------------------------------------
  // The list and prepare driver as the task "task_%d_do_list_action".
  void DoListAction();
  // The transfer driver as the task "task_%d_do_transfer_action".
  void DoTransferAction();
  // Starts the transfer of one pack unless it runs; true when it was running already.
  bool Transfer(int64_t level, int64_t order);
  static std::string genTransferLevelOrder(int64_t level, int64_t order);

  // --- the listing and transfer as they stand --------------------------------------------------
  // The level whose packs are being cut.
  int64_t CurrentListLevel() const { return curTaskLevel.load(); }
  // True once the listing has ended: no listing task is registered any more.
  bool ListingEnded() const { return signalChan->IsClosed(); }
  // The next listing task queued for the scanners, without waiting; null when none is queued.
  std::shared_ptr<Task> TryTakeListTask();
  // How many listing tasks are queued and not yet taken by a scanner.
  int64_t ListTasksQueued() const { return taskQueue->Len(); }
  // Keys the listing named again within one file pack, each packed once.
  int64_t KeysNamedAgain() const;
  // Packs whose transfer task runs.
  size_t RunningPackCount() const { return transferMap.Size(); }

  // --- read access for the engine's other parts and tests --------------------------------------
  const base::Context& Context() const { return ctx; }
  std::shared_ptr<const open_api::TaskConfig> GetTaskConfig() const { return taskConfig.load(); }
  std::shared_ptr<const manage_api::RunningConfig> GetRunningConfig() const { return runningConfig.load(); }
  const std::shared_ptr<pack::PackStore>& GetPackStore() const { return packStore; }
  migrator::Filter* GetFilter() const { return filter.get(); }
  sizePoolLimiter* GetSizePoolLimiter() const { return sizePoolLimiter_.get(); }
  const std::shared_ptr<common::WorkerPool>& ObjectPool() const { return objectPool; }
  const std::shared_ptr<common::WorkerPool>& ResultPool() const { return resultPool; }
  int64_t PartPoolSize() const { return partPoolSize; }
  bool SharedBandwidthLimiter() const { return sharedBandwidthLimiter; }
  kov_corelib::retrier::Retrier& TransferRetry() const { return *transferRetry; }
  common::reader::BandwidthReaderWrap* WrapReader() const { return wrapReader.get(); }
  // The meter's own limiter (null with the shared one).
  const std::shared_ptr<common::reader::DefaultRateLimit>& OwnBandwidthLimiter() const { return ownLimiter; }

 private:
  TaskMetrics getMetrics(bool restart);
  // The running-action counter of List, Transfer or Prepare; null for other values.
  std::atomic<int64_t>* actionCounter(manage_api::ActionType action);
  // Sends one request with the engine's ids and the current server start time.
  base::Result<std::shared_ptr<manage_api::CheckoutOperationResp>> checkoutOperation(
      std::optional<std::vector<manage_api::ExecutingAction>> actions);
  // Sends a report again and again until the service accepts it (the reply) or the engine is
  // cancelled (the last error); each attempt carries the then current server start time.
  base::Result<std::shared_ptr<manage_api::CheckoutOperationResp>> checkoutUntilAccepted(
      manage_api::CheckoutOperationReq& req, const std::string& what);
  // Waits d unless the engine is cancelled first; false when it was.
  bool sleepOrDone(base::Duration d) const;
  void listDriverLoop();
  void transferDriverLoop();
  // The List action of one assigned action; false when the driver is to end.
  bool runListAction(const manage_api::AssignedAction& action);
  // The listing itself and the prepare action: built with the listing and transfer parts.
  base::Error DispatchListAction(const manage_api::AssignedAction& action);
  base::Error DispatchPrepareAction(const manage_api::AssignedAction& action);
  void transferPack(int64_t level, int64_t order);

 private:
  // The engine's state, grouped by concern. The engine's parts are its member functions;
  // everything else goes through the operations above.

  // The task: its ids, storages and services, and the engine's own context.
  int64_t taskId = 0;
  int64_t agentId = 0;
  std::string leaseId;
  std::shared_ptr<backend::vfs::FsReader> sourceFs;
  std::shared_ptr<backend::vfs::FsWriter> targetFs;
  std::shared_ptr<const manage_api::TaskAddress> sourceAddress;
  std::shared_ptr<pack::PackStore> packStore;
  std::shared_ptr<migrator::CheckpointStore> checkpointStore;
  // The prepare store of another bucket; empty: a kov client (SetPrepareClientFactory).
  PrepareClientFactory newPrepareClient;
  base::Context ctx;
  base::CancelFunc cancel;

  // Configuration: the records replaced whole by the updates, and what construction chose.
  base::AtomicSharedPtr<const open_api::TaskConfig> taskConfig;
  base::AtomicSharedPtr<const manage_api::RunningConfig> runningConfig;
  std::unique_ptr<migrator::Filter> filter;
  int scannerNumWorkers = 1;
  int64_t partPoolSize = DefaultPartPoolSize;
  int64_t configuredPoolCap = 0;
  std::shared_ptr<migrator::AdaptiveController> adaptiveController_;
  std::shared_ptr<adaptive::CapProvider> capProvider_;
  // Reports one upload attempt's outcome to the adaptive controller, if any.
  void observeAdaptive(const base::Error& err) const {
    if (adaptiveController_) adaptiveController_->ObserveError(err);
  }
  bool sharedBandwidthLimiter = false;

  // Listing: the scanners' task queue, the generator's signals and position, the results by
  // level and order, and the listings and prepare items in progress.
  std::shared_ptr<utils::lang::channel::Channel<std::shared_ptr<Task>>> taskQueue;
  std::shared_ptr<utils::lang::channel::Channel<Signal>> signalChan;
  std::once_flag scannerOnce;
  std::atomic<int64_t> curTaskLevel{0};
  std::atomic<int64_t> curTaskOrder{0};
  std::shared_ptr<ListingState> listing = newListingState();
  SyncSet listOps;
  SyncSet prepareOps;

  // Reporting: the pack saves of the listing and the ordered queue of their reports.
  std::shared_ptr<common::WorkerPool> resultPool;
  std::shared_ptr<common::OrderedQueue<std::shared_ptr<AsyncSavePackResult>>> packResultQueue;

  // Transfer: the object workers, their admission, retrier and meter, and the running packs.
  std::shared_ptr<common::WorkerPool> objectPool;
  std::unique_ptr<migrator::sizePoolLimiter> sizePoolLimiter_;
  std::unique_ptr<kov_corelib::retrier::Retrier> transferRetry;
  std::shared_ptr<common::reader::BandwidthReaderWrap> wrapReader;
  std::shared_ptr<common::reader::RateLimiter> qpsLimiter;
  SyncMap<std::string, bool> transferMap;
  PackBudget packBudget;  // the entries of the file packs loaded for transfer at once
  SyncMap<std::string, std::shared_ptr<pack::PackModel>> curPackSyncMap;
  SyncSet transferOps;

  // Counters and the measurement window of the metrics.
  std::atomic<int64_t> successCount{0};
  std::atomic<int64_t> failureCount{0};
  std::atomic<int64_t> skippedCount{0};
  std::atomic<int64_t> successBytes{0};
  std::atomic<int64_t> totalDuration{0};
  std::atomic<int64_t> listActionCount{0};
  std::atomic<int64_t> transferActionCount{0};
  std::atomic<int64_t> prepareActionCount{0};
  std::mutex metricsMu;
  int64_t lastSuccessCount = 0;    // guarded by metricsMu
  int64_t lastTotalDuration = 0;   // guarded by metricsMu
  base::Time lastMeasureTime;      // guarded by metricsMu

 public:
  // --- transfers: upload ways, object admission, pack checkpoints, the prepare action ---------
  // The storage class of written objects: the task's non-empty directive, else the entry's.
  std::optional<std::string> storageClassFor(const backend::vfs::ObjectInfo& info) const;
  // One single upload; with a reader it writes that reader and opens nothing (and leaves span
  // alone), else it opens the source and adds its read and write times to span.
  WayResult uploadSingle(trace::Span& span, const backend::vfs::ObjectInfo& info, const std::string& key,
                         base::Reader* reader);
  WayResult uploadMultiPart(const base::Context& traceCtx, const backend::vfs::ObjectInfoPtr& info,
                            const std::string& key);
  // Stats the source again once an upload has read it, before the object is complete at the
  // target: an error (never retried) when its size or modification time is no longer that of
  // info, the stat the upload read from, so that bytes of a source that changed meanwhile are not
  // stored as the object; a failed stat's own error when the stat fails.
  base::Error checkSourceUnchanged(const backend::vfs::ObjectInfo& info);
  WayResult uploadHTTPStream(const base::Context& traceCtx, const pack::ObjectEntry& entry,
                             const std::string& key);
  // served: the entry as the source's answer gave it, which the change check compares.
  WayResult streamMultipart(const base::Context& traceCtx, backend::vfs::OpenResult& open,
                            const backend::vfs::ObjectInfo& served, const std::string& key);
  // Hands one admitted entry and its size slot to a worker, waiting while all are busy; on an
  // error the slot is given back. entry must outlive the upload.
  base::Error submitUploadTask(pack::ObjectEntry* entry, std::shared_ptr<ResultQueue> queue, int64_t index,
                               std::shared_ptr<WaitGroup> uploads, sizePoolLimiter::Release releaseSlot);
  // The worker body of one entry: the upload, the counters and the result; on the way out the
  // slot is released and the upload counted as finished.
  void runUpload(pack::ObjectEntry* entry, ResultQueue& queue, int64_t index, WaitGroup& uploads,
                 const sizePoolLimiter::Release& releaseSlot);
  std::pair<UploadResult, base::Error> Upload(const pack::ObjectEntry& entry, const std::string& key);
  void handleSymlinkSkip(const std::string& key, int64_t size, ResultQueue& queue, int64_t index);
  void sendObjectEntryResult(const std::string& key, int64_t size, int64_t actualSize, pack::ObjectState state,
                             const base::Error& err, ResultQueue& queue, std::string crc64, std::string trace,
                             int64_t index);
  void handleUploadError(const std::string& key, const base::Error& err,
                         const backend::vfs::ChunkWriterPtr& writer);
  void handleUploadErrors(const std::string& key, const std::vector<base::Error>& errs);
  // The pack entry's key behind the task's target prefix.
  std::string targetKeyFor(const std::string& key) const;
  // The saver of one running pack; returns after its final save.
  // window: the pack's held entries, through which finished ones may leave memory once saved
  // (none: the pack stays whole in memory).
  base::Error AsyncSavePack(std::shared_ptr<pack::PackModel> pack, int64_t order, std::shared_ptr<ResultQueue> queue,
                            std::shared_ptr<packWindow> window = nullptr);
  pack::PackModel genFailedPack(const pack::PackModel& pack, int64_t order) const;
  // The prepare action's variants and their common engine.
  base::Error dispatchS3PrepareAction(const manage_api::AssignedAction& action);
  base::Error dispatchHTTPPrepareAction(const manage_api::AssignedAction& action);
  base::Error dispatchNormalPrepareAction(const manage_api::AssignedAction& action);
  struct PrepareConfig {
    std::shared_ptr<pack::PrepareStore> store;
    std::vector<std::string> keys;
  };
  base::Result<PrepareConfig> getPrepareConfig();
  // Builds the task that completes one queued entry of the prepare action.
  using PrepareQueue = common::OrderedQueue<std::shared_ptr<PrepackItem>>;
  using PrepareTaskMaker = std::function<std::function<void()>(int64_t order, const std::string& line,
                                                               std::shared_ptr<WaitGroup> wait,
                                                               std::shared_ptr<PrepareQueue> queue,
                                                               std::shared_ptr<PrepackItem> item)>;
  using PrepareLineParser = std::function<base::Result<std::shared_ptr<PrepackItem>>(const std::string& line)>;
  base::Error prepareAction(const manage_api::AssignedAction& action, std::shared_ptr<pack::PrepareStore> store,
                            const std::vector<std::string>& keys, const PrepareTaskMaker& maker,
                            const PrepareLineParser& parseLine);
  PrepareTaskMaker getPrepareStatFunc();
  PrepareTaskMaker getPrepareS3DirFunc();
  base::Result<std::shared_ptr<pack::PrepareStore>> makePrepareStore(const std::string& endpoint,
                                                                     const std::string& region,
                                                                     const open_api::BucketKeys& keys,
                                                                     std::optional<std::string> prefix);
  // Replaces how the prepare store of another bucket is made (tests).
  void SetPrepareClientFactory(PrepareClientFactory f) { newPrepareClient = std::move(f); }

  // --- Listing: the list action, scanner workers, results by level and order, pack generation,
  // ordered reports and the S3 listing (list_driver.cpp, scanner.cpp, level_order_result.cpp,
  // pack_generation.cpp, ordered_report.cpp, s3_prefix_list.cpp).
  // One List action: starts the scanners and the reporter, dispatches the first listing tasks
  // and runs the pack generation loop until the listing ends; an error fails the action.
  base::Error runListing(const manage_api::AssignedAction& action);
  bool isS3Type() const;
  // The first listing tasks of a file-system source.
  base::Error dispatchFsList(const manage_api::AssignedAction& action);
  void DispatchTask(int64_t level, const std::string& prefix, const std::string& startAfter,
                    std::shared_ptr<manage_api::HierarchyNumber> hierarchyNumber, bool levelEof);
  void TaskInput(std::shared_ptr<Task> task);
  void DispatchFilter(int64_t level, const std::vector<common::TreeNode*>& treeNodes, bool isLevelEof,
                      std::shared_ptr<manage_api::HierarchyNumber> hierarchyNumber);
  void Scanner();
  backend::vfs::ListResult listFilter(backend::vfs::ListResult page) const;
  void scannerWorker();
  void listTask(Task& task);
  void LevelMapStore(int64_t level, int64_t order, std::shared_ptr<Result> r);
  std::shared_ptr<LevelResults> LevelLoad(int64_t level);
  std::shared_ptr<Result> LevelOrderResultLoad(int64_t level, int64_t order);
  int64_t getNextLevelOrderID(int64_t level);
  int64_t getNextResultOrderID(int64_t level, const std::string& packType);
  int64_t getDirResultOrderID(int64_t level);
  int64_t getObjectResultOrderID(int64_t level);
  void setDirResultOrderID(int64_t level, int64_t order);
  void setObjectResultOrderID(int64_t level, int64_t order);
  int64_t getLevelMaxOrderID(int64_t level);
  void addPackCurLevel();
  void addPackCurOrder();
  // The listing window (ListingWindow): whether the task may be listed now, the wait until it
  // may (or the engine ends), and the wake-up of the waiters when the generator moves.
  bool listingTurnReached(const TaskCtx& task) const;
  void waitListingTurn(const TaskCtx& task);
  void wakeListingTurns();
  // Delivers one page (null after a listing error) into the task's result.
  void SaveResult(Result& r, const backend::vfs::ListResult* page);
  // Re-dispatches the directories of the owner's folder packs from the resumed prefix on.
  base::Error processPackForDispatch(const manage_api::AssignedAction& action);
  void ListGenPack();
  // One pack generation call; *out stays null when there is nothing to generate.
  base::Error genListPack(std::shared_ptr<GenPackResult>* out, bool* levelEof);
  std::pair<bool, std::string> checkPageBoundary(Result& r);
  std::pair<bool, std::string> skipReachedPageBoundaries(Result& r, bool needAlignBoundary);
  void flushDirPackIfNeeded(int64_t level, std::vector<pack::ObjectEntry>& dirList,
                            std::vector<std::shared_ptr<pack::PackModel>>& dirPacks);
  std::string computeStartAfter(const std::vector<pack::ObjectEntry>& objectList,
                                const std::string& lastNextMarker) const;
  base::Error saveListPack(const GenPackResult* result);
  void AsyncSaveListPackResult(std::shared_ptr<GenPackResult> result, int64_t queueOrder);
  std::shared_ptr<manage_api::CheckoutOperationReq> newPackReport(const GenPackResult& result) const;
  void AsyncResultCheckOutOperation();
  void resultCheckOutLoop();
  void dispatchNextLevelPacks(const std::vector<std::string>& names, int64_t level);
  void dispatchNextLevel(const std::string& key, const std::string& startAfter, int64_t level, int64_t order,
                         bool levelEof);
  base::Error DispatchS3List(const manage_api::AssignedAction& action);
  void dispatchS3List(std::vector<std::string> prefixes, const manage_api::AssignedAction& action);

 private:
  std::shared_ptr<common::reader::DefaultRateLimit> ownLimiter;
  const base::Clock* clock_ = &base::SystemClock();
  std::atomic<bool> cancelled_{false};
};

// Builds the engine; never fails and starts nothing.
std::shared_ptr<Migrator> NewMigrator(MigratorParam p);

}  // namespace migrator

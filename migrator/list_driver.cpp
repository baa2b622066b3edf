// The List action of the list and prepare driver: it starts the scanner workers and the ordered
// reporter, registers the first listing tasks (the root, a resume point or the top of the
// filter tree) and runs the pack generation loop. DispatchTask, TaskInput and DispatchFilter
// register listing tasks; they are also called by the next-level dispatcher tasks.
#include "backend/vfs/filter_entry.h"
#include "common/helpers.h"
#include "common/named_task.h"
#include "config/config.h"
#include "lib/base/defer.h"
#include "lib/base/fmt.h"
#include "lib/trace/log/logger.h"
#include "migrator/level_order_result.h"
#include "migrator/migrator.h"

namespace migrator {

bool Migrator::isS3Type() const {
  return sourceFs && backend::vfs::IsS3Type(sourceFs->Type());
}

base::Error Migrator::runListing(const manage_api::AssignedAction& action) {
  if (!sourceFs) return base::New("source fs is nil");
  Scanner();
  AsyncResultCheckOutOperation();
  if (isS3Type()) {
    if (base::Error err = DispatchS3List(action)) return err;
  } else if (sourceFs && sourceFs->Type() == "Http") {
    // An HTTP source is not listed: its packs come from the prepare action.
    signalChan->Close();
  } else if (base::Error err = dispatchFsList(action)) {
    // A resume that cannot be walked ends the action as failed rather than in silence.
    trace::log::Errorf("resume list fail task_id %d agent_id %d lease_id %s error %s", taskId, agentId, leaseId,
                       err.Message());
    ReportFailTask(common::WrapErrMsg(err, "resume list fail"), manage_api::ActionType::List);
    return {};
  }
  ListGenPack();
  return {};
}

base::Error Migrator::dispatchFsList(const manage_api::AssignedAction& action) {
  const std::string prefix = action.Prefix.value_or("");
  trace::log::Infof("dispatch list action, prefix:%+v, prefix owned by:%+v", prefix,
                    action.PrefixOwnedBy ? base::Sprintf("{Hierarchy:%d Number:%d}", action.PrefixOwnedBy->Hierarchy,
                                                         action.PrefixOwnedBy->Number)
                                         : std::string("<nil>"));
  AddListOp(prefix);
  base::Defer removeOp([&] { RemoveListOp(prefix); });

  if (action.PrefixOwnedBy) {
    curTaskLevel.store(action.PrefixOwnedBy->Hierarchy + 1);
    wakeListingTurns();
  }
  if (action.StartFilePack) setObjectResultOrderID(action.StartFilePack->Hierarchy, action.StartFilePack->Number - 1);
  if (action.StartFolderPack) setDirResultOrderID(action.StartFolderPack->Hierarchy, action.StartFolderPack->Number - 1);

  if (prefix.empty()) {
    const common::Tree* tree = filter ? filter->DirTree() : nullptr;
    if (tree != nullptr) {
      const std::vector<common::TreeNode*>* nodes = tree->GetNodesByLevel(0);
      if (nodes == nullptr || nodes->empty()) {
        signalChan->Close();
        return {};
      }
      DispatchFilter(0, *nodes, true, nullptr);
      return {};
    }
    DispatchTask(0, "", action.StartAfter.value_or(""), nullptr, true);
    return {};
  }
  if (action.PrefixOwnedBy) return processPackForDispatch(action);
  // A prefix without its owning folder pack cannot be placed in the listing; waiting for a level
  // end that no task carries would stall the action.
  return base::New(base::Sprintf("resume prefix %s has no owning folder pack", prefix));
}

void Migrator::DispatchTask(int64_t level, const std::string& prefix, const std::string& startAfter,
                            std::shared_ptr<manage_api::HierarchyNumber> hierarchyNumber, bool levelEof) {
  auto task = std::make_shared<Task>();
  task->TaskCtx.level = level;
  task->TaskCtx.taskOrder = getNextLevelOrderID(level);
  task->TaskCtx.prefix = prefix;
  task->TaskCtx.hierarchyNumber = std::move(hierarchyNumber);
  task->TaskCtx.levelEof = levelEof;
  task->prefix = prefix;
  task->marker = startAfter;
  TaskInput(std::move(task));
}

namespace {

void raiseMax(std::atomic<int64_t>& max, int64_t v) {
  int64_t cur = max.load();
  while (cur < v && !max.compare_exchange_weak(cur, v)) {
  }
}

}  // namespace

void Migrator::TaskInput(std::shared_ptr<Task> task) {
  const TaskCtx& tc = task->TaskCtx;
  raiseMax(listing->levelManifestMap.Get(tc.level), tc.taskOrder);
  auto r = std::make_shared<Result>(static_cast<size_t>(config::GetDefaultWorkerCacheSize()), tc);
  LevelMapStore(tc.level, tc.taskOrder, std::move(r));
  trace::log::Debugf("task input level map store, level: %d, order: %d", tc.level, tc.taskOrder);
  listing->dispatched.fetch_add(1);
  signalChan->Input(Signal{});
  taskQueue->Input(std::move(task));
}

std::shared_ptr<Task> Migrator::TryTakeListTask() {
  auto tasks = taskQueue->Output();
  auto t = tasks.TryRecv();
  return t ? *t : nullptr;
}

void Migrator::DispatchFilter(int64_t level, const std::vector<common::TreeNode*>& treeNodes, bool isLevelEof,
                              std::shared_ptr<manage_api::HierarchyNumber> hierarchyNumber) {
  if (treeNodes.empty()) return;
  TaskCtx tc;
  tc.level = level;
  tc.taskOrder = getNextLevelOrderID(level);
  tc.hierarchyNumber = std::move(hierarchyNumber);
  tc.levelEof = isLevelEof;
  raiseMax(listing->levelManifestMap.Get(level), tc.taskOrder);
  auto r = std::make_shared<Result>(static_cast<size_t>(config::GetDefaultWorkerCacheSize()), tc);
  LevelMapStore(level, tc.taskOrder, r);
  trace::log::Debugf("task input filter level map store, level: %d, order: %d", level, tc.taskOrder);
  listing->dispatched.fetch_add(1);
  signalChan->Input(Signal{});

  auto page = std::make_shared<backend::vfs::ListResult>();
  for (const common::TreeNode* node : treeNodes) {
    if (node == nullptr) continue;
    page->ObjectInfo.push_back(backend::vfs::NewFilterEntry(node->GetFullPath(), node->IsEnd));
  }
  // The page goes through the bounded result channel; it is delivered from a task of its own so
  // that a level with more directories than the channel holds cannot stall the dispatcher.
  auto self = shared_from_this();
  common::Launch(base::Sprintf("task_%d_filter_%d_%d", taskId, level, tc.taskOrder),
                 [self, r, page] { self->SaveResult(*r, page.get()); });
}

}  // namespace migrator

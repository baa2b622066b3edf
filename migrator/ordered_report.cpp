// Ordered reporting: the reporter task sends the pack reports to the management service one at
// a time, strictly in the order the packs were cut and each once its packs are saved; a report
// that ends a level makes it dispatch the directories of the level's folder packs as the next
// level, or end the listing when the level has none. The reporter and the next-level
// dispatchers run on tasks of their own; the ordered queue serialises the reports.
#include "common/helpers.h"
#include "common/named_task.h"
#include "lib/base/fmt.h"
#include "lib/trace/log/logger.h"
#include "migrator/level_order_result.h"
#include "migrator/migrator.h"

namespace migrator {

const manage_api::AssignedAction* getCurAssignedActions(
    int64_t taskId, const std::optional<std::vector<manage_api::AssignedAction>>& actions) {
  if (!actions) return nullptr;
  for (const auto& a : *actions) {
    if (a.TaskId != taskId) continue;
    if (a.NotAssigned && *a.NotAssigned) continue;
    return &a;
  }
  return nullptr;
}

std::shared_ptr<manage_api::CheckoutOperationReq> Migrator::newPackReport(const GenPackResult& result) const {
  auto req = std::make_shared<manage_api::CheckoutOperationReq>();
  req->AgentId = agentId;
  req->LeaseId = leaseId;
  req->ServerStartTime = common::GetServerStartTime();
  if (!result.EntryPack && result.DirPackList.empty()) return req;
  manage_api::ExecutingAction& act = req->ExecutingActions.emplace().emplace_back();
  act.TaskId = taskId;
  act.Action = manage_api::ActionType::List;
  act.IsListFinished = false;
  act.StartAfter = result.StartAfter;
  act.Prefix = result.Prefix;
  act.PrefixOwnedBy = result.HierarchyNumber;
  auto* self = const_cast<Migrator*>(this);
  if (!result.DirPackList.empty()) {
    act.FinishedFolderPacks = std::map<int64_t, std::vector<int64_t>>{
        {result.Level, {self->getDirResultOrderID(result.Level)}}};
  }
  if (result.EntryPack) {
    manage_api::FilePack fp;
    fp.SucceedCount = result.EntryPack->ObjsCount;
    fp.SucceedBytes = result.EntryPack->ObjsSize;
    act.FinishedFilePacks = std::map<int64_t, std::map<int64_t, manage_api::FilePack>>{
        {result.Level, {{self->getObjectResultOrderID(result.Level), fp}}}};
  }
  return req;
}

void Migrator::AsyncResultCheckOutOperation() {
  std::call_once(listing->reporterOnce, [this] {
    auto self = shared_from_this();
    common::Launch("AsyncResultCheckOutOperation", [self] { self->resultCheckOutLoop(); });
  });
}

namespace {

int64_t maxFileOrder(const manage_api::ExecutingAction& act, int64_t level) {
  if (!act.FinishedFilePacks) return 0;
  auto it = act.FinishedFilePacks->find(level);
  if (it == act.FinishedFilePacks->end() || it->second.empty()) return 0;
  return it->second.rbegin()->first;
}

}  // namespace

void Migrator::resultCheckOutLoop() {
  for (;;) {
    // The wait also ends with the engine: a report whose packs are never saved would
    // otherwise hold the reporter at its place for ever.
    std::optional<std::shared_ptr<AsyncSavePackResult>> item = packResultQueue->Dequeue(ctx);
    if (!item) {
      if (ctx.IsDone()) {
        trace::log::Infof("AsyncResultCheckOutOperation ctx done, exit");
      } else {
        trace::log::Infof("AsyncResultCheckOutOperation packResultQueue close");
      }
      return;
    }
    const AsyncSavePackResult& report = **item;
    int64_t orderId = 0;
    if (report.req->ExecutingActions && !report.req->ExecutingActions->empty()) {
      const auto& act = report.req->ExecutingActions->front();
      if (act.FinishedFilePacks) {
        orderId = maxFileOrder(act, report.levelId);
        trace::log::Debugf("report checkout operation, max file order:%v ,prefix owned by: %+v", orderId,
                           act.PrefixOwnedBy ? base::Sprintf("{Hierarchy:%d Number:%d}", act.PrefixOwnedBy->Hierarchy,
                                                             act.PrefixOwnedBy->Number)
                                             : std::string("<nil>"));
      }
    }
    // A report the service refused goes again, before any later one: skipping it would lose its
    // packs (saved, never assigned) while the listing still ends as finished.
    auto resp = checkoutUntilAccepted(*report.req, base::Sprintf("pack report, orderId:%d", orderId));
    if (!resp.ok()) {
      trace::log::Infof("AsyncResultCheckOutOperation ctx done, exit");
      return;
    }
    if (!*resp || !(*resp)->AssignedActions || (*resp)->AssignedActions->empty()) {
      trace::log::Errorf("checkout operation failed, resp is nil");
      ReportFailTask(base::New("checkout operation failed, resp is nil"), manage_api::ActionType::List);
      continue;
    }
    if (!report.levelEof) continue;
    auto cur = getCurAssignedActions(taskId, (*resp)->AssignedActions);
    if (!cur || cur->Action != manage_api::ActionType::List) continue;
    auto names = packStore->ListDirPack(report.levelId);
    if (!names.ok()) {
      trace::log::Errorf("list dir pack failed, err:%s", names.err().Message());
      ReportFailTask(common::WrapErrMsg(names.err(), "list dir pack"), manage_api::ActionType::List);
      return;
    }
    if (names->empty()) {
      signalChan->Close();
      trace::log::Infof("AsyncResultCheckOutOperation list gen pack eof, end list action");
      return;
    }
    auto self = shared_from_this();
    const int64_t level = report.levelId;
    common::Launch("dispatch_next_level",
                   [self, names = std::move(*names), level] { self->dispatchNextLevelPacks(names, level); });
  }
}

void Migrator::dispatchNextLevelPacks(const std::vector<std::string>& names, int64_t level) {
  for (size_t i = 0; i < names.size(); ++i) {
    auto p = packStore->LoadPackByName(names[i]);
    if (!p.ok()) {
      trace::log::Errorf("load pack failed, err:%s", p.err().Message());
      ReportFailTask(base::New(base::Sprintf("load pack failed, err:%s", p.err().Message())),
                     manage_api::ActionType::List);
      return;
    }
    const auto& list = (*p)->ObjsList;
    for (size_t j = 0; j < list.size(); ++j) {
      const bool last = i + 1 == names.size() && j + 1 == list.size();
      dispatchNextLevel(list[j].Key, "", level, (*p)->Order, last);
    }
  }
}

void Migrator::dispatchNextLevel(const std::string& key, const std::string& startAfter, int64_t level,
                                 int64_t order, bool levelEof) {
  auto owner = std::make_shared<manage_api::HierarchyNumber>();
  owner->Hierarchy = level;
  owner->Number = order;
  const common::Tree* tree = filter ? filter->DirTree() : nullptr;
  if (tree != nullptr) {
    const common::TreeNode* node = tree->GetNodeByPath(key);
    if (node != nullptr && !node->IsEnd && !node->Children.empty()) {
      std::vector<common::TreeNode*> children;
      const std::string base = node->GetFullPath();
      for (const std::string& child : node->GetChildrenKeys()) {
        children.push_back(tree->GetNodeByPath(base + std::string(common::Separator) + child));
      }
      DispatchFilter(level + 1, children, levelEof, owner);
      return;
    }
  }
  DispatchTask(level + 1, key, startAfter, owner, levelEof);
}

}  // namespace migrator

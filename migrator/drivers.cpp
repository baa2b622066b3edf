// The engine's two drivers: the list and prepare driver and the transfer driver. Each polls the
// management service for the actions assigned to its task and runs them. Both run as named
// background tasks and end with the engine's context.
#include "common/helpers.h"
#include "common/named_task.h"
#include "lib/base/fmt.h"
#include "lib/trace/log/logger.h"
#include "migrator/migrator.h"

namespace migrator {
namespace {

// Whether an assigned action is one of this task's.
bool ownAction(const manage_api::AssignedAction& a, int64_t taskId, bool logOthers) {
  if (a.NotAssigned && *a.NotAssigned) return false;
  if (a.TaskId != taskId) {
    if (logOthers) {
      trace::log::Debugf(" taskid not match, action task id: %d, migrator task id: %d, continus", a.TaskId,
                         taskId);
    }
    return false;
  }
  return true;
}

}  // namespace

void Migrator::DoListAction() {
  auto self = shared_from_this();
  common::Launch(base::Sprintf("task_%d_do_list_action", taskId), [self] { self->listDriverLoop(); });
}

void Migrator::DoTransferAction() {
  auto self = shared_from_this();
  common::Launch(base::Sprintf("task_%d_do_transfer_action", taskId), [self] { self->transferDriverLoop(); });
}

void Migrator::listDriverLoop() {
  for (;;) {
    if (!sleepOrDone(CheckOperationTimeInterval)) break;
    auto resp = checkoutOperation(std::nullopt);
    if (!resp.ok()) {
      trace::log::Errorf("checkout operation fail task_id %d agent_id %d lease_id %s error %s", taskId, agentId,
                         leaseId, resp.err().Message());
      sleepOrDone(kFailedPollPause);
      continue;
    }
    if (!*resp || !(*resp)->AssignedActions) continue;
    for (const auto& action : *(*resp)->AssignedActions) {
      if (!ownAction(action, taskId, true)) continue;
      if (action.Action == manage_api::ActionType::List) {
        if (!runListAction(action)) return;
      } else if (action.Action == manage_api::ActionType::Prepare) {
        if (base::Error err = DispatchPrepareAction(action)) {
          ReportFailTask(err, manage_api::ActionType::Prepare);
          return;
        }
      }
    }
  }
  trace::log::Infof("migrator task done, run exit.");
  resultPool->Release();
  packResultQueue->Close();
}

bool Migrator::runListAction(const manage_api::AssignedAction& action) {
  // A time bound that does not read would make the filter drop every entry: the task would
  // end as listed with nothing in it. Fail the action with the parse error instead.
  if (base::Error err = filter->CheckTimeBounds()) {
    trace::log::Errorf("check list filter fail task_id %d agent_id %d lease_id %s error %s", taskId, agentId,
                       leaseId, err.Message());
    ReportFailTask(err, manage_api::ActionType::List);
    return false;
  }
  if (filter->NeedBuildPrepare()) {
    if (base::Error err = filter->BuildPrepare()) {
      trace::log::Errorf("build prepare fail task_id %d agent_id %d lease_id %s error %s", taskId, agentId,
                         leaseId, err.Message());
      ReportFailTask(common::WrapErrMsg(err, "build prepare fail"), manage_api::ActionType::List);
      return false;
    }
  }
  if (base::Error err = DispatchListAction(action)) {
    trace::log::Errorf("dispatch list fail task_id %d agent_id %d lease_id %s error %s", taskId, agentId, leaseId,
                       err.Message());
    ReportFailTask(common::WrapErrMsg(err, "dispatch list fail"), manage_api::ActionType::List);
    return false;
  }
  return true;
}

// The listing itself (scanners, pack generation, ordered reports) lives in list_driver.cpp.
base::Error Migrator::DispatchListAction(const manage_api::AssignedAction& action) { return runListing(action); }

std::string Migrator::genTransferLevelOrder(int64_t level, int64_t order) {
  return base::Sprintf("%d-%d", level, order);
}

void Migrator::transferDriverLoop() {
  base::Duration interval = CheckOperationTimeInterval;
  for (;;) {
    if (!sleepOrDone(interval)) {
      trace::log::Infof("migrator transfer task done, run exit.");
      return;
    }
    interval = CheckOperationTimeInterval;
    auto resp = checkoutOperation(std::nullopt);
    if (!resp.ok()) {
      trace::log::Errorf("taskid:%d,checkout operation fail: %s", taskId, resp.err().Message());
      sleepOrDone(kFailedPollPause);
      continue;
    }
    if (!*resp || !(*resp)->AssignedActions) continue;
    for (const auto& action : *(*resp)->AssignedActions) {
      if (!ownAction(action, taskId, false) || action.Action != manage_api::ActionType::Transfer) continue;
      if (!action.AssignedFilePacks) continue;
      for (const auto& [level, orders] : *action.AssignedFilePacks) {
        for (int64_t order : orders) {
          if (!Transfer(level, order)) interval = CheckOperationTimeFastInterval;
        }
      }
    }
  }
}

bool Migrator::Transfer(int64_t level, int64_t order) {
  const std::string key = genTransferLevelOrder(level, order);
  if (transferMap.LoadOrStore(key, true).second) {
    trace::log::Infof("level:%d, order:%d, transfer is running", level, order);
    return true;
  }
  IncAction(manage_api::ActionType::Transfer);
  auto self = shared_from_this();
  common::Launch(base::Sprintf("do_transfer_%d_%d", level, order),
                 [self, level, order] { self->transferPack(level, order); });
  return false;
}

// transferPack, the task of one pack, lives in transfer_driver.cpp.

}  // namespace migrator

// The scanner workers: each takes listing tasks from the engine's task queue, lists the task's
// directory or prefix page by page, keeps the entries the filter accepts and delivers every page
// into the task's Result. scannerNumWorkers workers run at once; each handles one task at a time.
#include "backend/vfs/list_trail.h"
#include "common/named_task.h"
#include "lib/base/fmt.h"
#include "lib/trace/log/logger.h"
#include "migrator/level_order_result.h"
#include "migrator/migrator.h"

namespace migrator {

void Migrator::Scanner() {
  std::call_once(scannerOnce, [this] {
    auto self = shared_from_this();
    common::Launch(base::Sprintf("task_%d_scanner", taskId), [self] {
      auto workers = std::make_shared<WaitGroup>();
      for (int i = 0; i < self->scannerNumWorkers; ++i) {
        workers->Add();
        common::Launch(base::Sprintf("task_%d_scanner_%d", self->taskId, i), [self, workers] {
          self->scannerWorker();
          workers->Done();
        });
      }
      workers->Wait();
    });
  });
}

backend::vfs::ListResult Migrator::listFilter(backend::vfs::ListResult page) const {
  if (!filter) return page;
  std::vector<backend::vfs::ObjectInfoPtr> kept;
  kept.reserve(page.ObjectInfo.size());
  for (auto& entry : page.ObjectInfo) {
    if (filter->IsValid(*entry)) kept.push_back(std::move(entry));
  }
  page.ObjectInfo = std::move(kept);
  return page;
}

void Migrator::scannerWorker() {
  auto tasks = taskQueue->Output();
  for (;;) {
    std::shared_ptr<Task> task;
    switch (tasks.Recv(ctx, task)) {
      case base::Chan<std::shared_ptr<Task>>::RecvStatus::kDone:
        trace::log::Infof("migrator scanner task done, run exit.");
        return;
      case base::Chan<std::shared_ptr<Task>>::RecvStatus::kClosed:
        trace::log::Infof("task queue closed");
        return;
      default:
        break;
    }
    if (!task) {
      trace::log::Errorf("taskItf type is not *Task");
      continue;
    }
    listTask(*task);
  }
}

void Migrator::listTask(Task& task) {
  waitListingTurn(task.TaskCtx);
  AddListOp(task.prefix);
  trace::log::Debugf("list task: %s", task.prefix);
  backend::vfs::ListOption option;
  if (auto tc = taskConfig.load(); tc && tc->ListConfig && tc->ListConfig->ListMaxKeys) {
    option.MaxKeys = *tc->ListConfig->ListMaxKeys;
  }
  std::shared_ptr<Result> r = LevelOrderResultLoad(task.TaskCtx.level, task.TaskCtx.taskOrder);
  if (!r) {
    // Cannot happen: the dispatch stores the Result before it queues the task.
    trace::log::Errorf("level:%d, order:%d result not found", task.TaskCtx.level, task.TaskCtx.taskOrder);
    RemoveListOp(task.prefix);
    return;
  }
  // The engine's context ends a listing at once on cancel; the trail ends one whose store goes
  // round in a circle.
  backend::vfs::ListTrail trail(task.prefix, task.marker);
  for (;;) {
    auto page = sourceFs->List(ctx, task.prefix, task.marker, &option);
    base::Error err = page.ok() ? trail.Next(&*page) : page.err();
    if (err) {
      // A cancelled engine delivers nothing more, as it takes no more pages below.
      if (ctx.IsDone()) break;
      trace::log::Errorf("read error: %s", err.Message());
      r->SetErr(err);
      SaveResult(*r, nullptr);
      break;
    }
    trace::log::Debugf("list before filter task: %s res obejct len:%d", task.prefix, page->ObjectInfo.size());
    backend::vfs::ListResult kept = listFilter(std::move(*page));
    trace::log::Debugf("list after filter task: %s res obejct len:%d", task.prefix, kept.ObjectInfo.size());
    SaveResult(*r, &kept);
    if (!kept.IsTruncated) break;
    // A cancelled engine takes no more pages; listing the rest of a large prefix would only
    // keep this worker busy.
    if (ctx.IsDone()) break;
    task.marker = kept.NextMarker;
  }
  RemoveListOp(task.prefix);
}

}  // namespace migrator

// The transfer task of one assigned file pack: it loads the pack, starts the pack's saver, hands
// every entry still open to the object pool through the pack's cursor, waits for the uploads and
// the saver's final save, and reports the pack's eight counters to the service. One task per running pack; the pack is
// shared with its saver (the only writer of results) and the workers (each reads its own entry).
#include <algorithm>

#include "common/named_task.h"
#include "lib/base/defer.h"
#include "lib/base/fmt.h"
#include "lib/trace/log/logger.h"
#include "migrator/migrator.h"
#include "migrator/pack_cursor.h"
#include "migrator/pack_window.h"

namespace migrator {

void Migrator::transferPack(int64_t level, int64_t order) {
  const std::string key = genTransferLevelOrder(level, order);
  const std::string op = base::Sprintf("transferring pack level: %d, order: %d", level, order);
  const base::Time start = base::Now();
  bool dropCurrent = false;  // set once the saver has stored the pack as current
  bool running = false;      // set once the pack has room and shows as a running transfer op
  base::Defer onExit([&] {
    if (dropCurrent) curPackSyncMap.Delete(key);
    trace::log::Infof("transfer level:%d order:%d donecost:%v", level, order, base::Since(start));
    if (running) RemoveTransferOp(op);
    transferMap.Delete(key);
    DecAction(manage_api::ActionType::Transfer);
  });
  trace::log::Infof("start transfer level:%d order:%d start:%v", level, order, start);

  // Loaded only while the packs in flight leave room: an assignment of many packs does not
  // hold them all in memory while they wait for the object pool. The room shrinks as the
  // pack's entries get their results; the cursor and the uploads hold it with the pack.
  std::shared_ptr<PackBudget::Room> room = packBudget.Reserve(ctx);
  if (!room) {
    trace::log::Errorf("ctx canceled before pack level:%d order:%d was loaded, taskid:%d", level, order, taskId);
    return;
  }
  AddTransferOp(op);
  running = true;
  auto loaded = packStore ? packStore->LoadPack(level, order, pack::PackTypeFile)
                          : base::Result<std::shared_ptr<pack::PackModel>>(base::New("pack store is nil"));
  if (!loaded.ok()) {
    trace::log::Errorf("taskid:%d, load pack failed, err:%s", taskId, loaded.err().Message());
    return;
  }
  std::shared_ptr<pack::PackModel> p = *loaded;
  // Entries an earlier run finished need no room; they stay resident until the cursor has walked
  // past them and the saver lets them go.
  const int64_t open = std::count_if(p->ObjsList.begin(), p->ObjsList.end(),
                                     [](const pack::ObjectEntry& e) { return e.State == pack::ObjStateInit; });
  room->Settle(std::max<int64_t>(1, static_cast<int64_t>(p->ObjsList.size())), open);
  auto queue = std::shared_ptr<ResultQueue>(
      utils::lang::channel::New<pack::ObjectEntry>({utils::lang::channel::WithNonBlock()}));

  // The entries held in memory, shared by the saver and the cursor.
  auto window = std::make_shared<packWindow>(p, room);
  // The saver, counted as one outstanding task.
  auto saverDone = std::make_shared<WaitGroup>();
  saverDone->Add();
  auto self = shared_from_this();
  common::Launch(base::Sprintf("task_%d_async_save_pack_%d_%d", taskId, level, order),
                 [self, p, order, queue, saverDone, window] {
                   base::Error err = self->AsyncSavePack(p, order, queue, window);
                   if (err) {
                     trace::log::Errorf("async save pack failed, err:%s", err.Message());
                     self->ReportFailTask(base::New("async save pack failed, err:" + err.Message()),
                                          manage_api::ActionType::Transfer);
                   }
                   saverDone->Done();
                 });
  dropCurrent = true;

  auto uploads = std::make_shared<WaitGroup>();
  // On an early way out the task ends at once; the uploads already handed over still read their
  // entries, so the pack stays alive until they have finished.
  auto abandon = [&] {
    common::SafeGo([p, uploads, queue] {
      uploads->Wait();
      queue->Close();
    });
  };
  auto cursor = std::make_shared<packCursor>(self, window, queue, uploads, std::move(room));
  switch (cursor->HandOut()) {
    case packCursor::End::AllHandedOut:
      break;
    case packCursor::End::Canceled:
      trace::log::Errorf("ctx canceled, taskid:%d", taskId);
      abandon();
      return;
    case packCursor::End::SubmitFailed:
      trace::log::Errorf("submit failed, err:%s", cursor->error().Message());
      ReportFailTask(base::New("submit failed, err:" + cursor->error().Message()), manage_api::ActionType::Transfer);
      abandon();
      return;
  }
  uploads->Wait();
  queue->Close();
  saverDone->Wait();

  if (ctx.IsDone()) return;
  std::vector<manage_api::ExecutingAction> acts(1);
  manage_api::ExecutingAction& act = acts.front();
  act.TaskId = taskId;
  act.Action = manage_api::ActionType::Transfer;
  act.FinishedFilePacks.emplace();
  (*act.FinishedFilePacks)[level][order] = FilePackCounters(*p);
  auto resp = checkoutOperation(std::move(acts));
  if (!resp.ok()) trace::log::Errorf("checkout operation failed, err:%s", resp.err().Message());
}

}  // namespace migrator

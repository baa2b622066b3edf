// Pack generation: the loop that turns the listing results of the current level into file and
// folder packs, queues one report per outcome in the ordered queue, has the packs saved in the
// result pool and sends the end-of-listing report. It runs on the list driver's task alone, so
// the generator's position and the Results' cursors have a single writer.
#include "common/helpers.h"
#include "config/config.h"
#include "lib/base/defer.h"
#include "lib/base/fmt.h"
#include "lib/trace/log/logger.h"
#include "migrator/level_order_result.h"
#include "migrator/migrator.h"
#include "migrator/pack/repeated_keys.h"
#include "migrator/pack/trans_object_entry.h"

namespace migrator {

void Migrator::ListGenPack() {
  IncAction(manage_api::ActionType::List);
  base::Defer onExit([this] {
    taskQueue->Close();
    DecAction(manage_api::ActionType::List);
  });

  auto signals = signalChan->Output();
  for (;;) {
    Signal s;
    auto st = signals.Recv(ctx, s);
    if (st == base::Chan<Signal>::RecvStatus::kDone || ctx.IsDone()) {
      trace::log::Warnf("ctx cancel done, list gen pack exit");
      return;
    }
    if (st == base::Chan<Signal>::RecvStatus::kClosed) break;
    for (;;) {
      std::shared_ptr<GenPackResult> result;
      bool levelEof = false;
      if (base::Error err = genListPack(&result, &levelEof)) {
        ReportFailTask(common::WrapErrMsg(err, "scanner failed"), manage_api::ActionType::List);
        return;
      }
      if (!result) break;
      auto item = std::make_shared<AsyncSavePackResult>();
      item->req = newPackReport(*result);
      item->levelEof = levelEof;
      item->levelId = result->Level;
      auto place = packResultQueue->Enqueue(item);
      if (!place.ok()) {
        trace::log::Errorf("enqueue pack result fail, err:%s", place.err().Message());
        ReportFailTask(common::WrapErrMsg(place.err(), "enqueue pack result"), manage_api::ActionType::List);
        return;
      }
      trace::log::Debugf("task id: %d enqueue order: %d, level:%d", taskId, *place, result->Level);
      AsyncSaveListPackResult(std::move(result), *place);
    }
  }

  trace::log::Infof("list gen pack eof");
  if (const int64_t again = listing->keysNamedAgain.load(); again > 0) {
    trace::log::Warnf("task id: %d, the listing named %d keys again within a file pack: each was packed, copied "
                      "and counted once; a key the store named again in another file pack is copied and counted "
                      "again, as the agent keeps no memory of every key listed",
                      taskId, again);
  }
  manage_api::CheckoutOperationReq req;
  req.AgentId = agentId;
  req.LeaseId = leaseId;
  manage_api::ExecutingAction& finished = req.ExecutingActions.emplace().emplace_back();
  finished.TaskId = taskId;
  finished.Action = manage_api::ActionType::List;
  finished.IsListFinished = true;
  // Like the pack reports before it, the end of the listing goes again until it is accepted;
  // only the engine's end stops it.
  auto resp = checkoutUntilAccepted(req, "list finished report");
  if (!resp.ok()) trace::log::Errorf("checkout operation failed, err:%s", resp.err().Message());
}

namespace {

int64_t byteLimit() {
  auto conf = config::GetConfig();
  return conf && conf->Task.PackMaxBytes > 0 ? conf->Task.PackMaxBytes : MaxPackBytes;
}

// The accumulators of one generation call.
struct genCall {
  std::vector<pack::ObjectEntry> objectList;
  std::vector<pack::ObjectEntry> dirList;
  std::vector<std::shared_ptr<pack::PackModel>> dirPacks;
  int64_t objectCount = 0, objectSize = 0, failedObjectCount = 0, failedObjectSize = 0;
  int64_t notExistObjectCount = 0, skipObjectCount = 0;
  std::string lastNextMarker, prefix, startAfter;
  bool levelEof = false;
  std::shared_ptr<manage_api::HierarchyNumber> hierarchyNumber;

  void addFile(pack::ObjectEntry e) {
    // A file pack mostly fills up to its count limit: one allocation instead of a dozen
    // growths that move every entry again.
    if (objectList.empty()) objectList.reserve(static_cast<size_t>(MaxPackCount));
    tally(e, 1);
    objectList.push_back(std::move(e));
  }

  // Leaves one entry of each key in the file pack, its counters with it: the entries dropped.
  std::vector<pack::ObjectEntry> keepEachKeyOnce() {
    std::vector<pack::ObjectEntry> dropped = pack::DropRepeatedKeys(&objectList);
    for (const pack::ObjectEntry& e : dropped) {
      tally(e, -1);
      objectSize -= e.Size;  // a directory's entry has size 0
    }
    return dropped;
  }

 private:
  // Counts an entry of the file pack in (n = 1) or out (n = -1).
  void tally(const pack::ObjectEntry& e, int64_t n) {
    objectCount += n;
    switch (e.State) {
      case pack::ObjStateFailed:
        failedObjectCount += n;
        failedObjectSize += n * e.Size;
        break;
      case pack::ObjStateNotExist:
        notExistObjectCount += n;
        break;
      case pack::ObjStateSkip:
        skipObjectCount += n;
        break;
      default:
        break;
    }
  }
};

}  // namespace

base::Error Migrator::genListPack(std::shared_ptr<GenPackResult>* out, bool* levelEofOut) {
  *out = nullptr;
  *levelEofOut = false;
  const int64_t countLimit = MaxPackCount;
  const int64_t bytes = byteLimit();
  const int64_t level = curTaskLevel.load();
  int64_t maxOrder = getLevelMaxOrderID(level);
  int64_t order = curTaskOrder.load();
  std::shared_ptr<LevelResults> results = LevelLoad(level);
  if (maxOrder < order || !results) return {};
  const int64_t firstOrder = order;
  const bool s3 = isS3Type();
  const bool skipLinkedDirs = SymlinkPolicy() == "Skip";

  genCall c;
  auto full = [&] { return static_cast<int64_t>(c.objectList.size()) >= countLimit || c.objectSize >= bytes; };
  auto fail = [&](const Result& r, const base::Error& err) {
    trace::log::Errorf("task id %d, prefix:%s,  scanner failed, err: %s", taskId, r.ObjectResult.ctx.prefix,
                       err.Message());
    return err;
  };

  while (order <= maxOrder) {
    maxOrder = getLevelMaxOrderID(level);
    std::shared_ptr<Result> r = results->Load(order);
    if (!r) {
      trace::log::Warnf("level:%d, order:%d not exist", level, order);
      // Its dispatch raised the level's maximum but has not stored the Result yet; its signal
      // follows the store. Nothing read in this call: no result rather than an empty report.
      if (order == firstOrder) return {};
      break;
    }
    if (base::Error err = r->Err()) return fail(*r, err);
    bool drained = false;
    for (;;) {
      if (s3) skipReachedPageBoundaries(*r, false);
      backend::vfs::ObjectInfoPtr info;
      auto st = r->resultChan.Recv(ctx, info);
      if (st == base::Chan<backend::vfs::ObjectInfoPtr>::RecvStatus::kDone) {
        trace::log::Warnf("ctx cancel done, gen pack exit");
        return {};
      }
      if (st == base::Chan<backend::vfs::ObjectInfoPtr>::RecvStatus::kClosed) {
        c.levelEof = r->ObjectResult.ctx.levelEof;
        drained = true;
        break;
      }
      pack::ObjectEntry entry = pack::TransObjectEntry(*info);
      if (skipLinkedDirs && info->IsSymlink() && entry.State != pack::ObjStateInit) {
        // A link the policy skips is never followed: what following it would meet (a cycle,
        // a missing target) does not fail it. It goes on as a link, and is skipped as one.
        trace::log::Infof("task id : %d, symlink %s not followed: %s", taskId, entry.Key, entry.ErrMsg);
        entry.State = pack::ObjStateInit;
        entry.ErrMsg.clear();
      }
      const bool isDir = info->IsDir();
      if (isDir) {
        if (info->IsSymlink() && skipLinkedDirs) {
          trace::log::Infof("task id : %d, object %s is symlink, skip dir", taskId, entry.Key);
        } else {
          c.dirList.push_back(entry);
          flushDirPackIfNeeded(level, c.dirList, c.dirPacks);
        }
        if (info->SyncDir()) c.addFile(std::move(entry));
      } else {
        c.addFile(std::move(entry));
        c.objectSize += info->Size();
      }
      const bool isFull = full();
      if (!s3) {
        if (isFull) break;
        continue;
      }
      r->cursor.Consumed += 1;
      if (checkPageBoundary(*r).first) {
        auto [stopped, marker] = skipReachedPageBoundaries(*r, isFull);
        c.lastNextMarker = marker;
        if (stopped) break;
      }
    }
    if (base::Error err = r->Err()) return fail(*r, err);
    c.hierarchyNumber = r->ObjectResult.ctx.hierarchyNumber;
    c.prefix = r->ObjectResult.ctx.prefix;
    c.startAfter = computeStartAfter(c.objectList, c.lastNextMarker);
    if (drained) {
      results->Delete(order);
      addPackCurOrder();
      ++order;
    }
    if (full()) break;
  }

  // A store's listing (by continuation tokens, which promise no order) may name an object
  // again pages after it named it first: the pack holds it once, so that it is copied and
  // counted once. Only this pack is looked at: a key named again in another pack is packed
  // there again.
  if (s3) {
    const std::vector<pack::ObjectEntry> again = c.keepEachKeyOnce();
    if (!again.empty()) {
      listing->keysNamedAgain.fetch_add(static_cast<int64_t>(again.size()));
      trace::log::Warnf("task id: %d, level: %d, prefix: %s, the listing named %d keys of this file pack again "
                        "(first %q), each packed once",
                        taskId, level, c.prefix, again.size(), again.front().Key);
    }
  }
  trace::log::Debugf("genPack level: %d, order: %d, dir len:%d , obj len:%d, level eof:%v, max order:%d", level,
                     curTaskOrder.load(), c.dirList.size(), c.objectList.size(), c.levelEof, maxOrder);
  if (!c.dirList.empty()) {
    auto p = std::make_shared<pack::PackModel>();
    p->Level = level;
    p->Order = getNextResultOrderID(level, pack::PackTypeFolder);
    p->ObjsCount = static_cast<int64_t>(c.dirList.size());
    p->ObjsSize = c.objectSize;
    p->ObjsList = std::move(c.dirList);
    c.dirPacks.push_back(std::move(p));
  }
  if (c.levelEof && curTaskOrder.load() >= maxOrder) addPackCurLevel();
  auto result = std::make_shared<GenPackResult>();
  if (!c.objectList.empty()) {
    auto p = std::make_shared<pack::PackModel>();
    p->Level = level;
    p->Order = getNextResultOrderID(level, pack::PackTypeFile);
    p->ObjsCount = c.objectCount;
    p->ObjsSize = c.objectSize;
    p->TransFailedCount = c.failedObjectCount;
    p->TransFailedBytes = c.failedObjectSize;
    p->TransNotExistCount = c.notExistObjectCount;
    p->TransSkipCount = c.skipObjectCount;
    p->ObjsList = std::move(c.objectList);
    result->EntryPack = std::move(p);
  }
  result->DirPackList = std::move(c.dirPacks);
  result->Level = level;
  result->Prefix = std::move(c.prefix);
  result->StartAfter = std::move(c.startAfter);
  result->HierarchyNumber = std::move(c.hierarchyNumber);
  *out = std::move(result);
  *levelEofOut = c.levelEof;
  return {};
}

int64_t Migrator::KeysNamedAgain() const { return listing->keysNamedAgain.load(); }

std::pair<bool, std::string> Migrator::checkPageBoundary(Result& r) {
  std::shared_lock<std::shared_mutex> g(r.pageMetaMu);
  const auto index = static_cast<size_t>(r.cursor.Index);
  if (index < r.pages.size() && r.cursor.Consumed >= r.pages[index].Count) return {true, r.pages[index].NextMarker};
  return {false, ""};
}

std::pair<bool, std::string> Migrator::skipReachedPageBoundaries(Result& r, bool needAlignBoundary) {
  std::string marker;
  for (;;) {
    auto [reached, next] = checkPageBoundary(r);
    if (!reached) return {false, marker};
    r.AdvanceIndex();
    r.ResetConsumed();
    marker = next;
    if (needAlignBoundary) return {true, marker};
  }
}

void Migrator::flushDirPackIfNeeded(int64_t level, std::vector<pack::ObjectEntry>& dirList,
                                    std::vector<std::shared_ptr<pack::PackModel>>& dirPacks) {
  if (static_cast<int64_t>(dirList.size()) <= MaxPackCount) return;
  auto p = std::make_shared<pack::PackModel>();
  p->Level = level;
  p->Order = getNextResultOrderID(level, pack::PackTypeFolder);
  p->ObjsCount = static_cast<int64_t>(dirList.size());
  p->ObjsList = std::move(dirList);
  dirList.clear();
  dirPacks.push_back(std::move(p));
}

std::string Migrator::computeStartAfter(const std::vector<pack::ObjectEntry>& objectList,
                                        const std::string& lastNextMarker) const {
  if (objectList.empty()) return "";
  if (isS3Type()) return lastNextMarker;
  return objectList.back().Key;
}

base::Error Migrator::saveListPack(const GenPackResult* result) {
  if (result == nullptr || (result->DirPackList.empty() && !result->EntryPack)) return {};
  for (const auto& p : result->DirPackList) {
    if (!p) continue;
    if (base::Error err = packStore->SavePack(*p, p->Order, pack::PackTypeFolder, false)) return err;
  }
  if (!result->EntryPack) return {};
  return packStore->SavePack(*result->EntryPack, result->EntryPack->Order, pack::PackTypeFile, false);
}

void Migrator::AsyncSaveListPackResult(std::shared_ptr<GenPackResult> result, int64_t queueOrder) {
  auto self = shared_from_this();
  base::Error err = resultPool->Submit([self, result, queueOrder] {
    if (base::Error saveErr = self->saveListPack(result.get())) {
      trace::log::Errorf("save pack failed task_id %d agent_id %d lease_id %s error %s", self->taskId,
                         self->agentId, self->leaseId, saveErr.Message());
      self->ReportFailTask(common::WrapErrMsg(saveErr, "save pack fail"), manage_api::ActionType::List);
      return;
    }
    if (base::Error markErr = self->packResultQueue->MarkItemReady(queueOrder)) {
      trace::log::Errorf("mark item ready fail task_id %d agent_id %d lease_id %s order %d error %s", self->taskId,
                         self->agentId, self->leaseId, queueOrder, markErr.Message());
      self->ReportFailTask(common::WrapErrMsg(markErr, "mark item ready"), manage_api::ActionType::List);
      return;
    }
    trace::log::Debugf("task id: %d mark it ready order: %d, level:%d", self->taskId, queueOrder, result->Level);
  });
  // Refused only once the pool is released, while the engine is being cancelled; the reporter
  // then ends with the engine's context.
  if (err) trace::log::Warnf("task id: %d submit save pack order %d fail: %s", taskId, queueOrder, err.Message());
}

}  // namespace migrator

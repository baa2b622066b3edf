// The prepare action: the task's packs built from key-list files instead of a listing. Files are
// read one after another in 20 MiB windows; every line becomes an entry whose size and kind are
// found by stat tasks on the object pool (many at once, released strictly in line order); a
// consumer per window cuts file packs of at most 10000 entries at level -1 and filter objects of
// at most 10000 keys, and after every save a resume point is reported to the service. The reader
// runs on the list driver's task; failures travel from the consumer to it through one channel.
#include <cstring>

#include "common/helpers.h"
#include "common/named_task.h"
#include "config/config.h"
#include "lib/base/chan.h"
#include "lib/base/defer.h"
#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/base/url_escape.h"
#include "lib/trace/log/logger.h"
#include "migrator/level_order_result.h"
#include "migrator/migrator.h"
#include "migrator/pack/kov_pack_store.h"
#include "migrator/prepare_resume.h"

namespace migrator {

// 20 * 1024 * 1024: the bytes asked for in one read. It also bounds a line's length, since a
// window before the file's end that holds no newline fails the action.
inline constexpr int64_t Offset = 20971520;

namespace {

}  // namespace

// The whole line is one escaped key, so commas in it belong to the key. There are three outcomes:
// an error for a line that does not unescape, a null item for an empty key, which the reader
// passes over, and otherwise an item without a size, which goes on to a stat task.
base::Result<std::shared_ptr<PrepackItem>> parseObjectLine(const std::string& line) {
  auto key = base::PathUnescape(line);
  if (!key.ok()) return base::New(base::Sprintf("unescape key failed,key:%s", line));
  if (key->empty()) return std::shared_ptr<PrepackItem>();
  auto item = std::make_shared<PrepackItem>();
  item->Key = std::move(*key);
  return item;
}

// Fields are url,key[,size[,crc64]]. The line is split before anything is unescaped, so a comma
// inside the url or key has to be written as %2C: "u%2C1,k,12,99" gives Url "u,1", Key "k", Size
// 12 and Crc64 "99". Fields past the fourth are ignored.
base::Result<std::shared_ptr<PrepackItem>> parseHTTPLine(const std::string& line) {
  if (line.empty()) return std::shared_ptr<PrepackItem>();
  std::vector<std::string> fields;
  size_t from = 0;
  for (;;) {
    size_t comma = line.find(',', from);
    fields.push_back(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if (fields.size() < 2) return base::New(base::Sprintf("invalid http line format: %s", line));
  auto item = std::make_shared<PrepackItem>();
  auto url = base::PathUnescape(fields[0]);
  if (!url.ok()) return base::New(base::Sprintf("unescape url failed, url: %s, err: %v", fields[0], url.err().Message()));
  auto key = base::PathUnescape(fields[1]);
  if (!key.ok()) return base::New(base::Sprintf("unescape key failed, key: %s, err: %v", fields[1], key.err().Message()));
  item->Url = std::move(*url);
  item->Key = std::move(*key);
  if (fields.size() > 2) {
    // A size that does not parse is no error: HasSize stays unset and the reader submits a stat
    // task to find it.
    if (auto size = base::ParseInt(fields[2], 10, 64); size.ok()) {
      item->Size = *size;
      item->HasSize = true;
    }
  }
  if (fields.size() > 3) item->Crc64 = fields[3];
  return item;
}

namespace {

// The checkout of one report with the engine's ids and the current server start time.
using prepareReport = std::function<base::Result<std::shared_ptr<manage_api::CheckoutOperationResp>>(
    std::shared_ptr<manage_api::ExecutingAction>)>;

// The state of one run of the prepare action.
struct prepareRun {
  prepareRun(std::shared_ptr<pack::PackStore> store, int64_t task, prepareReport send, base::Context c)
      : packStore(std::move(store)), taskId(task), report(std::move(send)), actx(std::move(c)) {}

  std::shared_ptr<pack::PackStore> packStore;
  int64_t taskId;
  prepareReport report;
  base::Context actx;
  // index and start name the file and the byte offset of the window being read. The reader changes
  // them only while no consumer runs, so the consumer can put them in a report without a lock.
  size_t index = 0;
  int64_t start = 0;
  // The key a resumed run continues after; empty once that key is found or the next file begins.
  std::string startAfter;
  // The number the next file pack is saved under. It moves on only after a save has succeeded, as
  // folderPackId does for filter objects.
  int64_t filePackId = 1;
  int64_t folderPackId = 1;
  std::vector<pack::ObjectEntry> objsList;
  std::vector<std::string> folderPack;
  base::Chan<base::Error> errChan{100};
  int64_t totalSize = 0;
  // The key of the last item taken into the pending lists, which becomes the report's StartAfter.
  std::string lastLine;

  // Hands a failure to the reader; never waits (the channel holds the first 100).
  void fail(base::Error err) { errChan.TrySend(std::move(err)); }
  // Takes one failure out of the channel without waiting; an empty error means there was none.
  base::Error checkErr() {
    std::optional<base::Error> e = errChan.TryRecv();
    return e ? *e : base::Error();
  }

  // Stores both pending lists, then reports the resume point. A failed save returns before the
  // report, so no reported point passes over lines whose entries are not stored. Runs on the
  // consumer during a window and on the reader after the consumer has ended, never on both at
  // once.
  void saveCheckpoint() {
    auto cp = std::make_shared<manage_api::PrepareCheckpoint>();
    if (!objsList.empty()) {
      pack::PackModel p;
      p.Level = -1;
      p.Order = filePackId;
      p.ObjsCount = static_cast<int64_t>(objsList.size());
      p.ObjsSize = totalSize;
      // Copied, not moved: when the save fails the pending entries are still in objsList.
      p.ObjsList = objsList;
      if (base::Error err = packStore->SavePack(p, filePackId, pack::PackTypeFile, false)) {
        trace::log::Errorf("save pack failed, err:%s", err.Message());
        fail(err);
        return;
      }
      cp->FilePack = std::make_shared<manage_api::HierarchyNumber>();
      cp->FilePack->Hierarchy = -1;
      cp->FilePack->Number = filePackId;
      cp->PrepareFilePacks.emplace();
      manage_api::FilePack& fp = (*cp->PrepareFilePacks)[filePackId];
      fp.SucceedCount = p.ObjsCount;
      fp.SucceedBytes = totalSize;
      ++filePackId;
      totalSize = 0;
      objsList.clear();
    }
    if (!folderPack.empty()) {
      // Keys are joined by newlines with none at the end: a, b and c become three lines, the last
      // one unterminated.
      std::string body;
      for (size_t i = 0; i < folderPack.size(); ++i) {
        if (i > 0) body += '\n';
        body += folderPack[i];
      }
      if (base::Error err = packStore->SavePrepareFolderObject(folderPackId, body)) {
        trace::log::Errorf("save filter object failed, err:%s", err.Message());
        fail(err);
        return;
      }
      cp->FolderPack = std::make_shared<manage_api::HierarchyNumber>();
      cp->FolderPack->Hierarchy = 0;
      cp->FolderPack->Number = folderPackId;
      ++folderPackId;
      folderPack.clear();
    }
    // start is where the window begins, not where the last line lies. A resumed run reads the same
    // window again and uses StartAfter to find its place in it.
    cp->KeysIndex = static_cast<int64_t>(index);
    cp->KeyOffset = start;
    cp->StartAfter = lastLine;
    auto act = std::make_shared<manage_api::ExecutingAction>();
    act->TaskId = taskId;
    act->Action = manage_api::ActionType::Prepare;
    act->PrepareCheckpoint = cp;
    if (auto resp = report(act); !resp.ok()) {
      trace::log::Errorf("checkout operation failed, err:%s", resp.err().Message());
      fail(resp.err());
    }
  }

  // The consumer of one window: entries in line order into the pending lists.
  void consume(Migrator::PrepareQueue& queue) {
    // Blocks in Dequeue until the next item in line order is ready, so one slow stat holds back
    // the items after it. That order is what lets a single key stand for all the lines before it
    // in the resume point.
    for (;;) {
      if (actx.IsDone()) {
        // Frees a reader waiting for room in a full queue.
        queue.Close();
        return;
      }
      std::optional<std::shared_ptr<PrepackItem>> got = queue.Dequeue();
      if (!got) return;
      const PrepackItem& item = **got;
      if (item.IsDir) {
        folderPack.push_back(item.Key);
      } else {
        totalSize += item.Size;
        pack::ObjectEntry e;
        e.Key = item.Key;
        e.Size = item.Size;
        e.IsSymlink = item.IsSymlink;
        e.CRC64 = item.Crc64;
        e.Url = item.Url;
        objsList.push_back(std::move(e));
      }
      // Set after the item has joined its list and before a save may follow, so that the reported
      // key is covered by what was just stored.
      lastLine = item.Key;
      // Either list reaching the limit saves both, because one resume point covers both. With
      // 10000 files and 3 folders pending, the call writes a pack of 10000 entries and a filter
      // object of 3 keys.
      if (objsList.size() >= static_cast<size_t>(MaxPackCount) ||
          folderPack.size() >= static_cast<size_t>(MaxPackCount)) saveCheckpoint();
    }
  }
};

}  // namespace

// Picks the key-list source and the line format by the source's type. The deferred decrement keeps
// the running count of prepare actions right on every return path.
base::Error Migrator::DispatchPrepareAction(const manage_api::AssignedAction& action) {
  IncAction(manage_api::ActionType::Prepare);
  base::Defer dec([this] { DecAction(manage_api::ActionType::Prepare); });
  const std::string type = sourceFs ? sourceFs->Type() : std::string();
  if (backend::vfs::IsS3Type(type)) return dispatchS3PrepareAction(action);
  if (type == "Http") return dispatchHTTPPrepareAction(action);
  return dispatchNormalPrepareAction(action);
}

namespace {

// Asks only whether a list is present. An empty one counts too: prepareAction then has no file to
// read and goes straight to the finished report.
bool carriesKeys(const std::shared_ptr<open_api::BucketKeys>& bk) { return bk && bk->Keys.has_value(); }

std::shared_ptr<open_api::ListConfig> listConfigOf(const std::shared_ptr<const open_api::TaskConfig>& cfg) {
  return cfg ? cfg->ListConfig : nullptr;
}

}  // namespace

// The prepare store of another bucket: the factory when one is set (tests), else a kov client.
base::Result<std::shared_ptr<pack::PrepareStore>> Migrator::makePrepareStore(const std::string& endpoint,
                                                                         const std::string& region,
                                                                         const open_api::BucketKeys& keys,
                                                                         std::optional<std::string> prefix) {
  if (newPrepareClient) return newPrepareClient(endpoint, region, keys, std::move(prefix));
  auto store = pack::NewPrepareClient(ctx, endpoint, region, keys, std::move(prefix));
  if (!store.ok()) return store.err();
  return std::shared_ptr<pack::PrepareStore>(*store);
}

// The key-list bucket is reached at the endpoint and region of the pack storage, but with the
// bucket's own keys. Both are empty when no pack storage is configured.
static std::pair<std::string, std::string> checkpointEndpoint(const Migrator& m) {
  auto rc = m.GetRunningConfig();
  if (rc && rc->PackStorageConfig) return {rc->PackStorageConfig->Endpoint, rc->PackStorageConfig->Region};
  return {"", ""};
}

// Tells a prefix that is not configured (nullopt) from one that is configured as an empty text.
static std::optional<std::string> filterPrefix(const Migrator& m) {
  auto rc = m.GetRunningConfig();
  if (rc && rc->PackStorageConfig && rc->PackStorageConfig->PrefixFilter) return *rc->PackStorageConfig->PrefixFilter;
  return std::nullopt;
}

// The kind of list decides how lines are handled: object keys are each looked up by stat, while
// prefixes are taken as folders without a request. When the config carries both, the object keys
// win and the prefixes are not read.
base::Error Migrator::dispatchS3PrepareAction(const manage_api::AssignedAction& action) {
  trace::log::Infof("build prepare action for source fs type %s, task id:%d", sourceFs->Type(), action.TaskId);
  auto lc = listConfigOf(taskConfig.load());
  std::shared_ptr<open_api::BucketKeys> bk;
  PrepareTaskMaker maker;
  if (lc && carriesKeys(lc->ListIncludeObjectBucketKeys)) {
    bk = lc->ListIncludeObjectBucketKeys;
    maker = getPrepareStatFunc();
  } else if (lc && carriesKeys(lc->ListIncludePrefixBucketKeys)) {
    bk = lc->ListIncludePrefixBucketKeys;
    maker = getPrepareS3DirFunc();
  } else {
    return base::New("unsupported prepare list action");
  }
  auto [endpoint, region] = checkpointEndpoint(*this);
  auto store = makePrepareStore(endpoint, region, *bk, filterPrefix(*this));
  if (!store.ok()) return store.err();
  // The key list is passed by reference and lives in bk, which stays held here until prepareAction
  // has returned.
  return prepareAction(action, *store, *bk->Keys, maker, parseObjectLine);
}

// The key list comes from the source address, not from the task's list config. Its lines may carry
// a size, and those that do need no stat.
base::Error Migrator::dispatchHTTPPrepareAction(const manage_api::AssignedAction& action) {
  std::shared_ptr<open_api::HttpConfig> hc;
  if (sourceAddress && sourceAddress->AddressAccessConfig) hc = sourceAddress->AddressAccessConfig->Http;
  if (!hc || !hc->Endpoint) return base::New("http endpoint is nil");
  open_api::BucketKeys bk;
  bk.Bucket = hc->Bucket;
  bk.Ak = hc->Ak;
  bk.Sk = hc->Sk;
  bk.Keys = hc->KeyList;
  auto store = makePrepareStore(*hc->Endpoint, hc->Region, bk, std::nullopt);
  if (!store.ok()) return store.err();
  // A missing KeyList becomes an empty one, for which the action reports itself finished without
  // any pack.
  return prepareAction(action, *store, bk.Keys.value_or(std::vector<std::string>{}), getPrepareStatFunc(),
                       parseHTTPLine);
}

// Key files named directly are read through the pack store and win over a bucket of key files. An
// empty ListIncludeFileKeys counts as not set and falls through to the bucket.
base::Result<Migrator::PrepareConfig> Migrator::getPrepareConfig() {
  auto lc = listConfigOf(taskConfig.load());
  if (lc && lc->ListIncludeFileKeys && !lc->ListIncludeFileKeys->empty()) {
    return PrepareConfig{packStore, *lc->ListIncludeFileKeys};
  }
  if (lc && lc->ListIncludeBucketKeys) {
    auto [endpoint, region] = checkpointEndpoint(*this);
    auto store = makePrepareStore(endpoint, region, *lc->ListIncludeBucketKeys, filterPrefix(*this));
    if (!store.ok()) return store.err();
    return PrepareConfig{*store, lc->ListIncludeBucketKeys->Keys.value_or(std::vector<std::string>{})};
  }
  return base::New("not found prepare config");
}

base::Error Migrator::dispatchNormalPrepareAction(const manage_api::AssignedAction& action) {
  auto conf = getPrepareConfig();
  if (!conf.ok()) return conf.err();
  return prepareAction(action, conf->store, conf->keys, getPrepareStatFunc(), parseObjectLine);
}

// The returned maker runs on the reader and only builds the task; the task runs on the object
// pool. It captures by value, since the reader's line and item variables are gone by the next turn
// of its loop. The plain this holds because prepareAction keeps the migrator alive and waits for
// its tasks.
Migrator::PrepareTaskMaker Migrator::getPrepareStatFunc() {
  return [this](int64_t order, const std::string& line, std::shared_ptr<WaitGroup> wait,
                std::shared_ptr<PrepareQueue> queue, std::shared_ptr<PrepackItem> item) -> std::function<void()> {
    return [this, order, line, wait, queue, item] {
      AddPrepareOp(line);
      // Runs on every return, failures included: an item never marked ready would hold up the
      // consumer, and a missing Done the reader. The mark comes after the last write to the item,
      // because the consumer reads it from then on.
      base::Defer onExit([&] {
        RemovePrepareOp(line);
        queue->MarkItemReady(order);
        wait->Done();
      });
      std::string path = item->Key;
      if (sourceFs->Type() == "Http" && !item->Url.empty()) path = item->Url;
      auto info = sourceFs->Lstat(ctx, path);
      // A failed stat is only logged. The item is still released, so its key reaches a pack with
      // what is known of it, and the action goes on.
      if (!info.ok()) {
        trace::log::Errorf("stat object %s error: %v", path, info.err().Message());
        return;
      }
      item->IsSymlink = (*info)->IsSymlink();
      if (!item->IsSymlink) {
        if ((*info)->IsDir()) {
          item->IsDir = true;
        } else {
          item->Size = (*info)->Size();
          item->HasSize = true;
        }
        return;
      }
      // Lstat described the link itself, so kind and size are taken from its target. If the target
      // cannot be read, the entry stays marked as a link.
      auto target = sourceFs->Stat(ctx, path);
      if (!target.ok()) {
        trace::log::Errorf("stat object %s error: %v", path, target.err().Message());
        return;
      }
      item->IsDir = (*target)->IsDir();
      item->Size = (*target)->Size();
      item->HasSize = true;
    };
  };
}

// Makes the task for prefix lists: each line becomes a folder key with no request to the source.
// It still goes through the pool and the queue, so the reader treats both kinds of line alike.
// IsDir has to be set before the item is marked ready.
Migrator::PrepareTaskMaker Migrator::getPrepareS3DirFunc() {
  return [this](int64_t order, const std::string& line, std::shared_ptr<WaitGroup> wait,
                std::shared_ptr<PrepareQueue> queue, std::shared_ptr<PrepackItem> item) -> std::function<void()> {
    return [this, order, line, wait, queue, item] {
      AddPrepareOp(line);
      item->IsDir = true;
      RemovePrepareOp(line);
      queue->MarkItemReady(order);
      wait->Done();
    };
  };
}

// Works file by file, window by window, line by line. For each window the reader starts one
// consumer, queues the lines and submits stat tasks, then waits for all of them before it saves
// the remainder and moves on. Nothing started here outlives the call, so run, queue and items are
// never used by a leftover task.
base::Error Migrator::prepareAction(const manage_api::AssignedAction& action, std::shared_ptr<pack::PrepareStore> store,
                                    const std::vector<std::string>& keys, const PrepareTaskMaker& maker,
                                    const PrepareLineParser& parseLine) {
  // Cancelling actx stops the reader and the consumer of this action alone. The stat tasks use the
  // migrator's ctx, so one already running is waited for, not interrupted.
  auto [actx, cancelAction] = base::WithCancel(ctx);
  base::Defer cancelOnExit(cancelAction);
  auto self = shared_from_this();
  // The report moves the action's contents out, so the caller must not read act afterwards.
  auto run = std::make_shared<prepareRun>(packStore, taskId, [self](std::shared_ptr<manage_api::ExecutingAction> act) {
    return self->checkoutOperation(std::vector<manage_api::ExecutingAction>{std::move(*act)});
  }, actx);
  run->objsList.reserve(1024);
  run->folderPack.reserve(1024);
  if (const auto& cp = action.PrepareCheckpoint) {
    run->index = cp->KeysIndex > 0 ? static_cast<size_t>(cp->KeysIndex) : 0;
    run->start = cp->KeyOffset;
    run->startAfter = cp->StartAfter;
    if (cp->FolderPack) run->folderPackId = cp->FolderPack->Number;
    if (cp->FilePack) run->filePackId = cp->FilePack->Number;
  }
  const int64_t queueCap = [] {
    auto conf = config::GetConfig();
    return conf ? conf->Task.WorkPoolSize : 0;
  }();

  // The resumed offset and key hold only for the file the run starts with; each later file is read
  // from its beginning.
  for (; run->index < keys.size(); ++run->index, run->start = 0, run->startAfter.clear()) {
    const std::string& name = keys[run->index];
    auto stat = store->StatFile(name);
    if (!stat.ok()) return base::New(base::Sprintf("get file %s stat error: %s", name, stat.err().Message()));
    const int64_t fileSize = stat->Size;
    // An empty file, or an offset at or past the end, gives no window and the next file follows.
    while (run->start < fileSize) {
      auto data = store->ReadPrepareFile(name, run->start, Offset);
      if (!data.ok()) return data.err();
      std::string window = std::move(*data);
      int64_t windowLen = static_cast<int64_t>(window.size());
      // A window that stops short of the file's end is cut at its last newline, so no line is
      // split between two reads. With the last newline at byte 20971500, the window keeps 20971500
      // bytes and windowLen is 20971501, which puts the next read just past the newline. The
      // file's last window is not cut, so its final line needs no newline.
      if (run->start + windowLen < fileSize) {
        size_t nl = window.rfind('\n');
        if (nl == std::string::npos) {
          trace::log::Errorf("invalid file format, no newline found. file:%s, start:%d, read_len:%d", name, run->start,
                             windowLen);
          return base::New("invalid file format, no newline found");
        }
        window.resize(nl);
        windowLen = static_cast<int64_t>(nl) + 1;
      }
      if (windowLen == 0) return base::New(base::Sprintf("read of %s at %d returned nothing", name, run->start));
      // A resumed run passes over the lines of this window that were packed before.
      ResumePoint resume;
      // Visits each line of the window once, giving no key for a line that is blank or does not
      // parse, so that skipLines counts lines the way lineNo does below.
      if (!run->startAfter.empty()) {
        auto keys = [&window, &parseLine](const std::function<void(const std::optional<std::string>&)>& visit) {
          for (size_t pos = 0; pos < window.size();) {
            auto parsed = parseLine(NextWindowLine(window, &pos));
            visit(parsed.ok() && *parsed ? std::optional<std::string>((*parsed)->Key) : std::nullopt);
          }
        };
        auto point = FindResumePoint(keys, run->startAfter);
        if (!point.ok()) {
          trace::log::Errorf("resume prepare failed, file:%s, offset:%d, err:%s", name, run->start,
                             point.err().Message());
          return base::New(base::Sprintf("resume prepare of file %s failed: %s", name, point.err().Message()));
        }
        resume = *point;
        // While the key is not found, startAfter is kept and looked for in the file's next window.
        if (resume.found) run->startAfter.clear();
      }

      // Queue and wait group are new for each window. The queue's capacity is the configured pool
      // size, with 0 for a missing config or a negative size.
      auto queue = std::make_shared<PrepareQueue>(queueCap > 0 ? static_cast<int32_t>(queueCap) : 0);
      auto wait = std::make_shared<WaitGroup>();
      // One count for the consumer, added before it starts so that its Done cannot come first;
      // each stat task adds another.
      wait->Add();
      // Reset before the launch, because from there until the wait ends these fields belong to the
      // consumer.
      run->totalSize = 0;
      run->lastLine.clear();
      common::Launch("transfer_queue", [run, queue, wait] {
        run->consume(*queue);
        wait->Done();
      });
      // Ends a window early. Closing the queue and cancelling let the consumer leave, and the wait
      // covers the stat tasks too. What is still pending is not saved here; a new run finds those
      // lines again from the last reported point.
      auto stop = [&](base::Error err) {
        queue->Close();
        cancelAction();
        wait->Wait();
        return err;
      };

      size_t pos = 0;
      // lineNo counts blank and keyless lines as well, since every continue still passes through
      // the increment.
      for (size_t lineNo = 0; pos < window.size(); ++lineNo) {
        const std::string line = NextWindowLine(window, &pos);

        if (base::Error err = run->checkErr()) return stop(err);
        if (actx.IsDone()) return stop(actx.Err());
        if (line.empty()) continue;
        auto parsed = parseLine(line);
        if (!parsed.ok()) {
          trace::log::Errorf("unescape key failed, err:%s, file:%s, key:%s", parsed.err().Message(), name, line);
          return stop(base::New(base::Sprintf("unescape key failed, file:%s,key:%s", name, line)));
        }
        std::shared_ptr<PrepackItem> item = *parsed;
        if (!item) continue;
        if (lineNo < resume.skipLines) continue;
        auto order = queue->Enqueue(item);
        // The consumer closes the queue when the action is cancelled, so the cancel is returned as
        // the cause when there was one.
        if (!order.ok()) return stop(actx.IsDone() ? actx.Err() : order.err());
        // Read before the item is handed to a task, which may set HasSize itself. An item whose
        // size came with its line is ready at once.
        if (item->HasSize) {
          if (base::Error err = queue->MarkItemReady(*order)) return stop(err);
          continue;
        }
        // Counted before the submit, since the task may finish before Submit returns.
        wait->Add();
        if (base::Error err = objectPool->Submit(maker(*order, line, wait, queue, item))) {
          trace::log::Errorf("submit objectPoolFunc failed, err: %v", err.Message());
          // No task will run for this item, so the reader does what the task would have done at
          // its end; otherwise the wait below would not finish.
          queue->MarkItemReady(*order);
          wait->Done();
        }
      }
      // After the close no more items come, and the wait returns once the consumer and every stat
      // task are done. From here the reader is alone with run again.
      queue->Close();
      wait->Wait();
      // Saves what is left, so a pack never spans two windows: 25000 files in one window give
      // packs of 10000, 10000 and 5000. It must come before start moves, because the reported key
      // lies in the window that begins at the old start.
      if (!run->objsList.empty() || !run->folderPack.empty()) run->saveCheckpoint();
      // Checked after the save above so that its failure counts as well.
      if (base::Error err = run->checkErr()) return err;
      // A cancelled consumer may have left items in the queue, so the window must not be passed
      // over as done.
      if (actx.IsDone()) return actx.Err();
      run->start += windowLen;
    }
  }

  // Reached only when every file was read to its end without a failure or a cancel. A failure to
  // send this report fails the action too.
  auto act = std::make_shared<manage_api::ExecutingAction>();
  act->TaskId = taskId;
  act->Action = manage_api::ActionType::Prepare;
  act->IsPrepareFinished = true;
  if (auto resp = run->report(act); !resp.ok()) {
    trace::log::Errorf("report prepare finished failed, err:%s", resp.err().Message());
    return resp.err();
  }
  return {};
}

}  // namespace migrator

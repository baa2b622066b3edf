// One pack entry from admission to its result: once the pack's cursor has admitted it (request
// rate, size class), a worker of the object pool (submitUploadTask, or the worker that freed the
// slot) runs it (runUpload): the source stat, the overwrite
// policy, the upload way under the transfer retrier (Upload), the task counters and one result
// for the pack's saver. Workers run in parallel; each reads only its own entry and hands its
// outcome to the saver through the pack's result queue.
#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "backend/vfs/errors.h"
#include "backend/vfs/filter_entry.h"
#include "config/config.h"
#include "lib/base/defer.h"
#include "lib/base/fmt.h"
#include "lib/trace/log/logger.h"
#include "lib/trace/tracer.h"
#include "migrator/migrator.h"
#include "migrator/trace_log.h"

namespace migrator {

std::string Migrator::targetKeyFor(const std::string& key) const {
  auto cfg = taskConfig.load();
  if (cfg && cfg->TargetPrefix) return *cfg->TargetPrefix + key;
  return key;
}

int64_t multiUploadThresholdOf(const open_api::TaskConfig* task) {
  int64_t threshold = MultiUploadThreshold;
  if (task != nullptr && task->BigFileThreshold) threshold = *task->BigFileThreshold;
  if (auto conf = config::GetConfig(); conf && conf->Task.MultiUploadThreshold != 0) {
    threshold = conf->Task.MultiUploadThreshold;
  }
  // Below the smallest part an object would go out as one part anyway; a threshold of 0 or
  // less would send every object (empty ones too) in parts, one at a time.
  return std::max(threshold, DefaultMultiPartSizeMin);
}

base::Error targetFailure(base::Error err) {
  if (!backend::vfs::IsNotFound(err)) return err;
  return backend::vfs::NewWrapError(base::New("the target answered not found: " + err.Message()),
                                    kov_corelib::retrier::Fail);
}

base::Error Migrator::submitUploadTask(pack::ObjectEntry* entry, std::shared_ptr<ResultQueue> queue, int64_t index,
                                       std::shared_ptr<WaitGroup> uploads, sizePoolLimiter::Release releaseSlot) {
  auto self = shared_from_this();
  base::Error err = objectPool->Submit([self, entry, queue, index, uploads, releaseSlot] {
    self->runUpload(entry, *queue, index, *uploads, releaseSlot);
  });
  if (err) releaseSlot();
  return err;
}

void Migrator::runUpload(pack::ObjectEntry* entry, ResultQueue& queue, int64_t index, WaitGroup& uploads,
                         const sizePoolLimiter::Release& releaseSlot) {
  base::Defer onExit([&] {
    releaseSlot();
    uploads.Done();
  });
  try {
    const auto start = std::chrono::steady_clock::now();
    trace::log::Debugf("Starting upload for object: %s, size: %d, index: %d", entry->Key, entry->Size, index);
    auto [res, uerr] = Upload(*entry, targetKeyFor(entry->Key));
    const base::Duration took(std::chrono::steady_clock::now() - start);
    if (uerr) {
      AddFailure();
      trace::log::Errorf("upload failed, key:%s, size:%d, duration:%v, err:%s", entry->Key, entry->Size, took,
                         uerr.Message());
    } else {
      if (res.State == pack::ObjStateMigrated) {
        AddSuccess();
        AddSuccessBytes(res.ActualSize);
        AddDuration(took);
      } else {
        AddSkipped();
      }
      trace::log::Debugf("upload completed, key:%s, size:%d, duration:%v, state:%v", entry->Key, entry->Size, took,
                         static_cast<int>(res.State));
      if (res.State == pack::ObjStateMigrated && entry->Size >= 0 && res.ActualSize >= 0 &&
          entry->Size != res.ActualSize) {
        trace::log::Warnf("upload size mismatch, key:%s, entry_size:%d, uploaded_size:%d", entry->Key, entry->Size,
                          res.ActualSize);
      }
    }
    sendObjectEntryResult(entry->Key, entry->Size, res.ActualSize, res.State, uerr, queue, std::move(res.Crc64),
                          std::move(res.Trace), index);
  } catch (const std::exception& e) {
    trace::log::Errorf("PanicError: %s", e.what());
  } catch (...) {
    trace::log::Errorf("PanicError: %s", "unknown exception");
  }
}

base::Error Migrator::checkSourceUnchanged(const backend::vfs::ObjectInfo& info) {
  // Objects of a store are not rewritten in place: only file systems change under a reader.
  if (isS3Type()) return {};
  auto now = sourceFs->Stat(ctx, info.Key());
  // A failed stat says nothing of a change: its error goes on as it came, with its own retry
  // decision (a source gone since is not found; a time-out is tried again).
  if (!now.ok()) return now.err();
  const backend::vfs::ObjectInfo& after = **now;
  if (after.Size() == info.Size() && after.ModTime() == info.ModTime()) return {};
  return backend::vfs::NewWrapError(
      base::New(base::Sprintf("source changed during the upload: size %d, modified %v (read with size %d, "
                              "modified %v)",
                              after.Size(), after.ModTime(), info.Size(), info.ModTime())),
      kov_corelib::retrier::Fail);
}

std::pair<UploadResult, base::Error> Migrator::Upload(const pack::ObjectEntry& entry, const std::string& key) {
  auto span = trace::GlobalTracer()->StartTraceSpan("upload");
  const auto start = std::chrono::steady_clock::now();
  UploadResult result;
  base::Error finalErr;
  base::Defer onExit([span, start, &finalErr] { span->AppendTrackLog("sum", start, finalErr); });

  if (sourceFs->Type() == "Http") {
    WayResult way = uploadHTTPStream(trace::ContextWithSpan(base::Background(), span), entry, key);
    result.Trace = TraceLog(span);
    if (!way.err) {
      result.State = pack::ObjStateMigrated;
      result.Crc64 = way.result ? way.result->Crc64 : "";
      result.ActualSize = way.size;
    } else if (base::Is(way.err, ErrFileSkipped)) {
      result.State = pack::ObjStateSkip;
    } else if (backend::vfs::IsNotFound(way.err)) {
      result.State = pack::ObjStateNotExist;
    } else {
      result.State = pack::ObjStateFailed;
      finalErr = way.err;
    }
    return {result, finalErr};
  }

  // The task's settings once per object: the overwrite policy and the multipart threshold.
  const auto cfg = taskConfig.load();
  const std::string policy = cfg ? cfg->OverwritePolicy : std::string();
  const int64_t threshold = multiUploadThresholdOf(cfg.get());
  UploadResult attempt;
  auto attemptOnce = [&]() -> base::Error {
    attempt = UploadResult{};
    auto stat = sourceFs->Stat(ctx, entry.Key);
    span->AppendTrackLog("src.h", start, stat.ok() ? base::Error() : stat.err());
    if (!stat.ok()) return stat.err();
    if (auto [unsupported, reason] = (*stat)->IsUnSupportTransfer(); unsupported) {
      return backend::vfs::NewWrapError(base::New(reason), kov_corelib::retrier::Fail);
    }
    backend::vfs::ObjectInfoPtr info = withExpectedCrc64(*stat, entry.CRC64);

    if (policy == "Never" || policy == "Mtime") {
      const auto statStart = std::chrono::steady_clock::now();
      base::Result<backend::vfs::ObjectInfoPtr> target = base::New("no stat");
      base::Error terr = transferRetry->Run([&]() -> base::Error {
        target = targetFs->Stat(ctx, key);
        return target.ok() ? base::Error() : target.err();
      });
      span->AppendTrackLog("dst.h", statStart, terr);
      if (terr && !backend::vfs::IsNotFound(terr)) return terr;
      if (!terr) {
        const auto [origin, recorded] = backend::vfs::GetMtime((*target)->ModTime(), (*target)->FileOption().UserMeta);
        const int64_t srcTime = info->ModTime().Unix();
        if (recorded && origin == srcTime) {
          trace::log::Infof("%s has been transferred", entry.Key);
          attempt.State = pack::ObjStateMigrated;
          return {};
        }
        if (policy == "Mtime" && (*target)->ModTime().Unix() > srcTime) {
          attempt.State = pack::ObjStateSkip;
          return {};
        }
        if (policy == "Never") {
          attempt.State = pack::ObjStateSkip;
          return {};
        }
      }
    }

    const bool multipart = entry.Size > 0 && entry.Size >= threshold;
    // The parts are cut from the size the pack recorded: a source of another size now (shrunk
    // or grown since the listing) is not stored as if it were the listed object.
    if (multipart && info->Size() != entry.Size) {
      return backend::vfs::NewWrapError(
          base::New(base::Sprintf("source size %d differs from the listed size %d", info->Size(), entry.Size)),
          kov_corelib::retrier::Fail);
    }
    // The ways that hand the span on to the target carry it in a context; the single upload
    // takes it as it is.
    WayResult way = multipart ? uploadMultiPart(trace::ContextWithSpan(base::Background(), span), info, key)
                              : uploadSingle(*span, *info, key, nullptr);
    // Both ways check that the source did not change while it was read before the object is
    // complete at the target (the single way before its last bytes, the multipart way before
    // the completion), so a failed check leaves nothing stored.
    if (way.err) return way.err;
    attempt.State = pack::ObjStateMigrated;
    attempt.Crc64 = way.result ? way.result->Crc64 : "";
    attempt.ActualSize = way.size;
    return {};
  };
  // Every attempt's outcome reaches the adaptive controller (throttling answers back it off).
  base::Error err = transferRetry->Run([&]() -> base::Error {
    base::Error e = attemptOnce();
    observeAdaptive(e);
    return e;
  });
  result.Trace = TraceLog(span);
  if (!err) {
    attempt.Trace = result.Trace;
    return {attempt, {}};
  }
  if (backend::vfs::IsNotFound(err)) {
    result.State = pack::ObjStateNotExist;
    return {result, {}};
  }
  result.State = pack::ObjStateFailed;
  finalErr = err;
  return {result, finalErr};
}

void Migrator::handleSymlinkSkip(const std::string& key, int64_t size, ResultQueue& queue, int64_t index) {
  trace::log::Infof("task id : %d, object %s is symlink, skip Upload", taskId, key);
  AddSkipped();
  sendObjectEntryResult(key, size, 0, pack::ObjStateSkip, base::New("skip symlink"), queue, "", "", index);
}

void Migrator::sendObjectEntryResult(const std::string& key, int64_t size, int64_t actualSize,
                                     pack::ObjectState state, const base::Error& err, ResultQueue& queue,
                                     std::string crc64, std::string trace, int64_t index) {
  pack::ObjectEntry e;
  e.State = state;
  e.Key = key;
  e.Size = size;
  e.ActualSize = actualSize;
  e.CRC64 = std::move(crc64);
  e.Trace = std::move(trace);
  e.ObjectIndex = index;
  e.ErrMsg = err ? err.Message() : "";
  queue.Input(std::move(e));
}

}  // namespace migrator

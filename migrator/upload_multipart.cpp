// The multipart upload from a seekable source: the object is cut into parts of one computed
// size, each part is read from the source by offset and length and written through the target's
// chunk writer by a small pool of part workers, each part under the transfer retrier, and the
// upload is completed (and its CRC-64 checked by the writer) once every part is written. Runs on
// one object worker; its parts share only atomic counters, a wait group and an error slot.
#include <atomic>
#include <chrono>

#include "backend/vfs/errors.h"
#include "common/reader/counting_reader.h"
#include "common/reader/sized_reader.h"
#include "common/reader/time_reader.h"
#include "common/worker_pool.h"
#include "config/config.h"
#include "lib/base/fmt.h"
#include "lib/trace/log/logger.h"
#include "lib/trace/tracer.h"
#include "migrator/migrator.h"

namespace migrator {

int64_t calcMultipartSize(int64_t size) {
  const int64_t q = size / MaxUploadPartNum;
  int64_t base = MultipartUploadPartSize;
  if (auto conf = config::GetConfig(); conf && conf->Task.MultipartUploadPartSize != 0) {
    base = std::max(conf->Task.MultipartUploadPartSize, DefaultMultiPartSizeMin);
  }
  if (base > DefaultMultiPartSizeMax) base = DefaultMultiPartSizeMax;
  return base * (q / base + 1);
}

std::vector<PartTask> genPartTask(int64_t size) {
  std::vector<PartTask> parts;
  if (size <= 0) return parts;
  const int64_t partSize = calcMultipartSize(size);
  parts.reserve(static_cast<size_t>((size + partSize - 1) / partSize));
  int number = 1;
  for (int64_t offset = 0; offset < size; offset += partSize) {
    parts.push_back(PartTask{offset, std::min(partSize, size - offset), number++});
  }
  return parts;
}

namespace {

// What the part workers of one upload share.
struct partShared {
  WaitGroup done;
  ErrorSlot err;
  std::atomic<int64_t> readNanos{0};
  std::atomic<int64_t> writeNanos{0};
  std::atomic<int64_t> uploaded{0};
};

void appendSlowPart(const std::shared_ptr<trace::Span>& span, int part, base::Duration r, base::Duration w) {
  const base::Duration limit = UploadPartThreshold * base::Second;
  if (r > limit || w > limit) {
    span->AppendTrackLogWithDuration(base::Sprintf("scr.%d", part), r, {});
    span->AppendTrackLogWithDuration(base::Sprintf("dcw.%d", part), w, {});
  }
}

}  // namespace

WayResult Migrator::uploadMultiPart(const base::Context& traceCtx, const backend::vfs::ObjectInfoPtr& info,
                                    const std::string& key) {
  // No part size keeps an object this large within the part limit: refuse it before any request.
  if (info->Size() > MaxMultipartObjectSize) {
    base::Error err = backend::vfs::NewWrapError(
        base::New(base::Sprintf("object size %d exceeds the multipart limit of %d bytes", info->Size(),
                                MaxMultipartObjectSize)),
        kov_corelib::retrier::Fail);
    trace::log::Errorf("Upload key %s failed, err:%s", info->Key(), err.Message());
    return WayResult{std::nullopt, 0, err};
  }
  const std::vector<PartTask> parts = genPartTask(info->Size());
  auto span = trace::SpanFromContextSafe(traceCtx);
  auto start = std::chrono::steady_clock::now();
  backend::vfs::TaskOption taskOption;
  taskOption.StorageClassDirective = storageClassFor(*info);

  auto writer = targetFs->NewChunkWriter(traceCtx, key, *info, &taskOption);
  span->AppendTrackLog("dst.nc", start, writer.ok() ? base::Error() : writer.err());
  if (!writer.ok()) {
    trace::log::Errorf("new chunk writer failed, err:%s", writer.err().Message());
    return WayResult{std::nullopt, 0, targetFailure(writer.err())};
  }
  backend::vfs::ChunkWriterPtr cw = *writer;
  // Every failure from here on aborts the multipart upload.
  auto failed = [&](base::Error err, int64_t size = 0) {
    handleUploadError(info->Key(), err, cw);
    return WayResult{std::nullopt, size, std::move(err)};
  };

  auto pool = common::NewWorkerPool(partPoolSize);
  if (!pool.ok()) {
    trace::log::Errorf("new worker pool failed, err:%s", pool.err().Message());
    return failed(pool.err());
  }
  auto shared = std::make_shared<partShared>();
  const std::optional<std::string> etag = info->FileOption().ETag;
  const int64_t listedSize = info->Size();
  for (const PartTask& part : parts) {
    shared->done.Add();
    base::Error submitErr = (*pool)->Submit([this, shared, part, etag, cw, span, listedSize, srcKey = info->Key()] {
      // The last part is read to the source's end, not to its length: a source that grew past
      // the size its parts were cut from then fails the part instead of losing the rest.
      const bool last = part.offset + part.length == listedSize;
      base::Error err = transferRetry->Run([&]() -> base::Error {
        backend::vfs::OpenOption opt;
        opt.Offset = part.offset;
        if (!last) opt.Length = part.length;
        opt.Etag = etag;
        auto opened = sourceFs->Open(ctx, srcKey, &opt);
        if (!opened.ok()) {
          trace::log::Errorf("open failed, err:%s", opened.err().Message());
          observeAdaptive(opened.err());
          return opened.err();
        }
        std::unique_ptr<base::ReadCloser> body = std::move(opened->Body);
        const auto partStart = std::chrono::steady_clock::now();
        auto timed = common::reader::NewTimeReader(body.get());
        auto metered = wrapReader->Wrap(*timed);
        auto counting = common::reader::NewCountingReader(*metered);
        // The part goes out with its length: a source that reads short or long fails the part
        // instead of storing a part of another length.
        common::reader::SizedReader sized(*counting, part.length);
        base::Error werr = targetFailure(cw->WriteChunk(ctx, part.partNumber, sized));
        if (werr && sized.Grew()) {
          // Read again it would only grow more: no retry.
          werr = backend::vfs::NewWrapError(base::New(base::Sprintf("source grew past its listed size %d: %s",
                                                                    listedSize, werr.Message())),
                                            kov_corelib::retrier::Fail);
        }
        if (werr) {
          trace::log::Errorf("write chunk failed, err:%s", werr.Message());
          // Every failed part request counts for the adaptive controller, the retried ones too.
          observeAdaptive(werr);
        } else {
          shared->uploaded.fetch_add(counting->BytesRead());
        }
        body->Close();
        const base::Duration r = timed->Duration();
        const base::Duration w = base::Duration(std::chrono::steady_clock::now() - partStart) - r;
        shared->readNanos.fetch_add(r.Nanoseconds());
        shared->writeNanos.fetch_add(w.Nanoseconds());
        appendSlowPart(span, part.partNumber, r, w);
        return werr;
      });
      if (err) shared->err.Store(err);
      shared->done.Done();
    });
    if (submitErr) {
      shared->done.Done();
      shared->err.Store(submitErr);
    }
  }
  shared->done.Wait();
  (*pool)->Release();
  span->AppendTrackLogWithDuration("scr.sum", base::Duration(std::chrono::nanoseconds(shared->readNanos.load())), {});
  span->AppendTrackLogWithDuration("dcw.sum", base::Duration(std::chrono::nanoseconds(shared->writeNanos.load())), {});
  if (base::Error err = shared->err.Load()) return failed(err);
  // Nothing is completed unless the parts hold exactly the object's bytes.
  if (shared->uploaded.load() != info->Size()) {
    return failed(backend::vfs::NewWrapError(base::New(base::Sprintf("parts hold %d bytes, the object has %d",
                                                                     shared->uploaded.load(), info->Size())),
                                             kov_corelib::retrier::Fail));
  }
  // Nothing is completed from a source that changed while its parts were read.
  if (base::Error changed = checkSourceUnchanged(*info)) return failed(changed);
  auto closeStart = std::chrono::steady_clock::now();
  auto closed = cw->Close(ctx);
  span->AppendTrackLog("dst.cc", closeStart, closed.ok() ? base::Error() : closed.err());
  if (!closed.ok()) return failed(targetFailure(closed.err()), shared->uploaded.load());
  return WayResult{*closed, shared->uploaded.load(), {}};
}

void Migrator::handleUploadError(const std::string& key, const base::Error& err,
                                 const backend::vfs::ChunkWriterPtr& writer) {
  if (!err) return;
  trace::log::Errorf("Upload key %s failed, err:%s", key, err.Message());
  if (!writer) return;
  if (base::Error abortErr = writer->Abort(ctx)) {
    trace::log::Errorf("Upload key %s abort failed, err:%s", key, abortErr.Message());
  }
}

void Migrator::handleUploadErrors(const std::string& key, const std::vector<base::Error>& errs) {
  for (const base::Error& err : errs) {
    if (err) trace::log::Errorf("Upload key %s failed with error: %s", key, err.Message());
  }
}

}  // namespace migrator

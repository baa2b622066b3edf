// Uploads from HTTP sources: the overwrite policy, the body opened by the entry's URL, and either
// one write request (bodies of known size below the HTTP single threshold) or a multipart upload
// of chunks held in buffers of the process-wide buffer pool, each part retried from its buffer.
// One upload runs on one object worker; its streamed parts run on its own part pool.
#include <atomic>
#include <chrono>
#include <cstring>

#include "backend/http/entry.h"
#include "backend/http/source_change.h"
#include "backend/vfs/errors.h"
#include "backend/vfs/filter_entry.h"
#include "common/reader/time_reader.h"
#include "common/worker_pool.h"
#include "config/config.h"
#include "lib/base/defer.h"
#include "lib/base/fmt.h"
#include "lib/trace/log/logger.h"
#include "lib/trace/tracer.h"
#include "migrator/bounded_buffer_pool.h"
#include "migrator/checked_end_reader.h"
#include "migrator/migrator.h"

namespace migrator {

int64_t httpSingleThreshold() {
  if (auto conf = config::GetConfig(); conf && conf->Task.HttpStreamSingleThreshold > 0) {
    return conf->Task.HttpStreamSingleThreshold;
  }
  return FiveHundredMB;
}

bool canHTTPStreamSingle(int64_t size, int64_t threshold) { return size >= 0 && size < threshold; }

base::Error precheckExpectedParts(int64_t size, int chunkSize) {
  if (size <= 0 || chunkSize <= 0) return {};
  const int64_t expected = (size + chunkSize - 1) / chunkSize;
  if (expected > MaxUploadPartNum) {
    trace::log::Errorf("http stream upload part count exceeds limit: expected %d > %d with chunk size %d", expected,
                       MaxUploadPartNum, chunkSize);
    return base::New(base::Sprintf("part count exceeds limit: expected %d > %d for chunk size %d", expected,
                                   MaxUploadPartNum, chunkSize));
  }
  return {};
}

base::IoResult readChunk(base::Reader& r, uint8_t* buf, size_t size) {
  size_t n = 0;
  while (n < size) {
    base::IoResult res = r.Read(buf + n, size - n);
    n += res.n;
    if (res.err == base::ErrEOF) {
      if (n == 0) return {0, base::ErrEOF};
      return {n, {}};
    }
    if (res.err) return {n, res.err};
  }
  return {n, {}};
}

namespace {

// A reader over the first n bytes of a buffer; Rewind starts it again.
class memReader final : public base::Reader {
 public:
  memReader(const uint8_t* data, size_t n) : data_(data), n_(n) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    if (pos_ >= n_) return {0, base::ErrEOF};
    size_t k = std::min(n, n_ - pos_);
    std::memcpy(p, data_ + pos_, k);
    pos_ += k;
    return {k, {}};
  }
  void Rewind() { pos_ = 0; }

 private:
  const uint8_t* data_;
  size_t n_;
  size_t pos_ = 0;
};

// The target stat of the overwrite policy, under the transfer retrier.
base::Result<backend::vfs::ObjectInfoPtr> statTarget(Migrator& m, const std::string& key) {
  base::Result<backend::vfs::ObjectInfoPtr> got = base::New("no stat");
  base::Error err = m.TransferRetry().Run([&]() -> base::Error {
    got = m.GetTargetFs()->Stat(m.Context(), key);
    return got.ok() ? base::Error() : got.err();
  });
  if (err) return err;
  return got;
}

// The entry's URL without user information, query and fragment.
std::string loggedKey(const std::string& url) {
  std::string out = url;
  if (size_t cut = out.find_first_of("?#"); cut != std::string::npos) out.resize(cut);
  if (size_t scheme = out.find("://"); scheme != std::string::npos) {
    size_t hostStart = scheme + 3;
    size_t pathStart = out.find('/', hostStart);
    size_t at = out.rfind('@', pathStart == std::string::npos ? out.size() : pathStart);
    if (at != std::string::npos && at >= hostStart) out.erase(hostStart, at + 1 - hostStart);
  }
  return out;
}

// Whether an answer tells anything a later answer can be compared with.
bool comparable(const backend::vfs::ObjectInfo& info) {
  if (info.Size() >= 0 || !info.ModTime().IsZero()) return true;
  const auto* e = dynamic_cast<const backend::http::Entry*>(&info);
  return e != nullptr && !e->etag.empty();
}

// A Last-Modified that moved with each answer's Date is a stamping server's, or a file written
// in the second of the read and again in the second of the later answer: one more HEAD, a
// second after now, tells them apart (a stamping server moves Last-Modified on with its Date).
// Only objects whose Last-Modified moved that way pay for it. change: the verdict without proof,
// kept when the source cannot be asked again. The engine's cancellation ends the wait, or the
// HEAD, with its error.
base::Result<std::string> stampProven(Migrator& m, const backend::vfs::ObjectInfo& served,
                                      const backend::vfs::ObjectInfo& now, int64_t readLength,
                                      const std::string& change) {
  if (m.Context().WaitFor(std::chrono::seconds(1))) return m.Context().Err();
  auto proof = m.GetSourceFs()->Stat(m.Context(), served.Key());
  if (!proof.ok() && m.Context().IsDone()) return m.Context().Err();
  if (!proof.ok()) return change + "; asking again failed: " + proof.err().Message();
  return backend::http::SourceChange(served, now, readLength, proof->get());
}

// Asks the source once more, once the body has been read and before the object is complete at
// the target, whether it still shows the object the body was read from (length, ETag and
// Last-Modified, as SourceChange weighs them): an error (never retried) when it changed. None
// when the source cannot be asked: a server that refuses HEAD, or answers it with not found,
// still served the whole body of one answer to its GET, which is stored. served: the entry as
// the source's answer gave it; readLength: the bytes its body held (-1: not counted), which a
// later length is compared with when the answer gave none.
base::Error httpSourceUnchanged(Migrator& m, const backend::vfs::ObjectInfo& served, int64_t readLength = -1) {
  if (!comparable(served) && readLength < 0) return {};
  auto now = m.GetSourceFs()->Stat(m.Context(), served.Key());
  if (!now.ok()) {
    trace::log::Warnf("cannot tell whether %s changed while it was read: %s", loggedKey(served.Key()),
                      now.err().Message());
    return {};
  }
  std::string change = backend::http::SourceChange(served, **now, readLength);
  if (!change.empty() && backend::http::StampUnproven(served, **now, readLength)) {
    auto proven = stampProven(m, served, **now, readLength, change);
    if (!proven.ok()) return proven.err();
    change = *proven;
  }
  if (change.empty()) return {};
  return backend::vfs::NewWrapError(base::New("source changed during the upload: " + change),
                                    kov_corelib::retrier::Fail);
}

}  // namespace

WayResult Migrator::uploadHTTPStream(const base::Context& traceCtx, const pack::ObjectEntry& entry,
                                     const std::string& key) {
  const auto start = std::chrono::steady_clock::now();
  auto cfg = taskConfig.load();
  const std::string policy = cfg ? cfg->OverwritePolicy : std::string();
  auto skipped = [&]() {
    trace::log::Infof("target key %s exists, skip upload due to overwrite policy %s", key, policy);
    return WayResult{backend::vfs::Result{}, 0, ErrFileSkipped};
  };
  if (policy == "Never") {
    auto st = statTarget(*this, key);
    if (!st.ok() && !backend::vfs::IsNotFound(st.err())) return WayResult{std::nullopt, 0, st.err()};
    if (st.ok()) return skipped();
  }

  auto opened = sourceFs->Open(ctx, entry.Url, nullptr);
  if (!opened.ok()) {
    trace::log::Errorf("open failed, err:%s", opened.err().Message());
    return WayResult{std::nullopt, 0, opened.err()};
  }
  backend::vfs::OpenResult open = std::move(*opened);
  base::Defer closeBody([&] {
    if (open.Body) open.Body->Close();
  });
  if (!open.ObjectInfo) {
    return WayResult{std::nullopt, 0, base::New("http source returned no entry for " + loggedKey(entry.Url))};
  }
  // The entry as the source gave it, for the change check; the upload's carries the expected CRC-64.
  const backend::vfs::ObjectInfoPtr served = open.ObjectInfo;
  open.ObjectInfo = withExpectedCrc64(open.ObjectInfo, entry.CRC64);

  if (policy == "Mtime") {
    auto st = statTarget(*this, key);
    if (!st.ok() && !backend::vfs::IsNotFound(st.err())) return WayResult{std::nullopt, 0, st.err()};
    if (st.ok()) {
      const int64_t t = backend::vfs::GetMtime((*st)->ModTime(), (*st)->FileOption().UserMeta).first;
      const int64_t s = open.ObjectInfo->ModTime().Unix();
      if (t > s) return skipped();
      if (t == s) {
        trace::log::Infof("target key %s has been transferred (time match)", key);
        return WayResult{backend::vfs::Result{}, 0, {}};
      }
    }
  }

  const int64_t size = open.ObjectInfo->Size();
  if (size >= 0 && entry.Size >= 0 && size != entry.Size) {
    trace::log::Warnf("upload size mismatch, key:%s, entry_size:%d, actual_size:%d", entry.Key, entry.Size, size);
  }
  if (canHTTPStreamSingle(size, httpSingleThreshold())) {
    auto timed = common::reader::NewTimeReader(open.Body.get());
    auto metered = wrapReader->Wrap(*timed);
    auto span = trace::SpanFromContextSafe(traceCtx);
    // Checked before its last bytes go out, as the single upload of a seekable source is.
    checkedEndReader checked(*metered, size, [this, &served] { return httpSourceUnchanged(*this, *served); });
    WayResult out = uploadSingle(*span, *open.ObjectInfo, key, &checked);
    if (out.err && checked.error()) out.err = checked.error();
    observeAdaptive(out.err);
    const base::Duration readTime = timed->Duration();
    span->AppendTrackLogWithDuration("src.r", readTime, {});
    span->AppendTrackLogWithDuration("dst.w", base::Duration(std::chrono::steady_clock::now() - start) - readTime, {});
    return out;
  }
  auto pool = GetBufferPool();
  if (base::Error err = precheckExpectedParts(size, pool->chunkSize())) return WayResult{std::nullopt, 0, err};
  WayResult out = streamMultipart(traceCtx, open, *served, key);
  if (out.err) out.size = 0;
  return out;
}

namespace {

struct streamShared {
  WaitGroup done;
  ErrorSlot err;
  std::atomic<int64_t> readNanos{0};
  std::atomic<int64_t> writeNanos{0};
  std::atomic<int64_t> uploaded{0};
};

}  // namespace

WayResult Migrator::streamMultipart(const base::Context& traceCtx, backend::vfs::OpenResult& open,
                                    const backend::vfs::ObjectInfo& served, const std::string& key) {
  std::shared_ptr<BoundedBufferPool> buffers = GetBufferPool();
  auto span = trace::SpanFromContextSafe(traceCtx);
  const auto start = std::chrono::steady_clock::now();
  const std::string logKey = loggedKey(open.ObjectInfo->Key());
  backend::vfs::TaskOption taskOption;
  if (auto cfg = taskConfig.load(); cfg && cfg->StorageClassDirective) {
    taskOption.StorageClassDirective = *cfg->StorageClassDirective;
  }
  auto writer = targetFs->NewChunkWriter(traceCtx, key, *open.ObjectInfo, &taskOption);
  span->AppendTrackLog("dst.nc", start, writer.ok() ? base::Error() : writer.err());
  if (!writer.ok()) {
    trace::log::Errorf("new chunk writer failed, err:%s", writer.err().Message());
    return WayResult{std::nullopt, 0, targetFailure(writer.err())};
  }
  backend::vfs::ChunkWriterPtr cw = *writer;
  auto [writeCtx, cancelWrite] = base::WithCancel(ctx);
  auto shared = std::make_shared<streamShared>();
  base::Defer cancelOnExit(cancelWrite);
  // Every failure from here on aborts the multipart upload.
  auto failed = [&](base::Error err) {
    handleUploadErrors(logKey, {err});
    if (base::Error abortErr = cw->Abort(ctx)) {
      trace::log::Errorf("Upload key %s abort failed, err:%s", logKey, abortErr.Message());
    }
    return WayResult{std::nullopt, shared->uploaded.load(), std::move(err)};
  };

  auto pool = common::NewWorkerPool(partPoolSize);
  if (!pool.ok()) {
    trace::log::Errorf("new worker pool failed, err:%s", pool.err().Message());
    return failed(pool.err());
  }
  // The body passes the task's meter: its bytes are counted and held to the byte-rate limit.
  auto metered = wrapReader->Wrap(*open.Body);
  base::Error ownErr;
  int64_t readLength = 0;  // the body's bytes, its length when the answer gave none
  for (int part = 1;; ++part) {
    Buffer buf = buffers->Get();
    base::IoResult got = readChunk(*metered, buf.data(), buf.size());
    readLength += static_cast<int64_t>(got.n);
    if (got.err == base::ErrEOF && got.n == 0) {
      buffers->Put(std::move(buf));
      break;
    }
    if (got.err) {
      buffers->Put(std::move(buf));
      trace::log::Errorf("Read error for key %s: %v, bytes read: %d", logKey, got.err.Message(), got.n);
      ownErr = got.err;
      cancelWrite();
      break;
    }
    if (part > MaxUploadPartNum) {
      ownErr = base::New(base::Sprintf("part number exceeded limit: %d", part));
      buffers->Put(std::move(buf));
      cancelWrite();
      break;
    }
    shared->done.Add();
    auto held = std::make_shared<Buffer>(std::move(buf));
    const size_t n = got.n;
    base::Error submitErr = (*pool)->Submit([this, shared, held, n, part, cw, span, buffers, writeCtx = writeCtx] {
      const auto partStart = std::chrono::steady_clock::now();
      memReader mem(held->data(), n);
      auto timed = common::reader::NewTimeReader(&mem);
      base::Error err = transferRetry->Run([&]() -> base::Error {
        mem.Rewind();
        base::Error werr = targetFailure(cw->WriteChunk(writeCtx, part, *timed));
        // Every failed part request counts for the adaptive controller, the retried ones too.
        observeAdaptive(werr);
        return werr;
      });
      const base::Duration r = timed->Duration();
      const base::Duration w = base::Duration(std::chrono::steady_clock::now() - partStart) - r;
      shared->readNanos.fetch_add(r.Nanoseconds());
      shared->writeNanos.fetch_add(w.Nanoseconds());
      const base::Duration limit = UploadPartThreshold * base::Second;
      if (r > limit || w > limit) {
        span->AppendTrackLogWithDuration(base::Sprintf("scr.%d", part), r, {});
        span->AppendTrackLogWithDuration(base::Sprintf("dcw.%d", part), w, {});
      }
      if (err) {
        shared->err.Store(err);
      } else {
        shared->uploaded.fetch_add(static_cast<int64_t>(n));
      }
      buffers->Put(std::move(*held));
      shared->done.Done();
    });
    if (submitErr) {
      buffers->Put(std::move(*held));
      shared->err.Store(submitErr);
      shared->done.Done();
    }
  }
  shared->done.Wait();
  (*pool)->Release();
  span->AppendTrackLogWithDuration("scr.sum", base::Duration(std::chrono::nanoseconds(shared->readNanos.load())), {});
  span->AppendTrackLogWithDuration("dcw.sum", base::Duration(std::chrono::nanoseconds(shared->writeNanos.load())), {});
  if (ownErr) return failed(ownErr);
  if (base::Error err = shared->err.Load()) return failed(err);
  // Nothing is completed from a source that changed while its body was read.
  if (base::Error changed = httpSourceUnchanged(*this, served, readLength)) return failed(changed);
  auto closed = cw->Close(ctx);
  if (!closed.ok()) return failed(targetFailure(closed.err()));
  return WayResult{*closed, shared->uploaded.load(), {}};
}

}  // namespace migrator

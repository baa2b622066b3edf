// The single upload: one whole object in one write request, and the two routines every upload
// way shares (the storage class of written objects and the expected CRC-64 of a source entry).
// Runs on the object workers, many at a time; an upload keeps no shared state of its own.
#include <chrono>
#include <optional>

#include "common/reader/counting_reader.h"
#include "common/reader/sized_reader.h"
#include "common/reader/time_reader.h"
#include "lib/base/fmt.h"
#include "lib/trace/log/logger.h"
#include "lib/trace/tracer.h"
#include "migrator/checked_end_reader.h"
#include "migrator/migrator.h"

namespace migrator {
namespace {

// A reader with no bytes.
class emptyReader final : public base::Reader {
 public:
  base::IoResult Read(uint8_t*, size_t) override { return {0, base::ErrEOF}; }
};

}  // namespace

backend::vfs::ObjectInfoPtr withExpectedCrc64(backend::vfs::ObjectInfoPtr info, const std::string& expected) {
  // Nothing to add (the common case of a first listing): the entry's own options are not
  // worth making just to look at them.
  if (!info || expected.empty()) return info;
  backend::vfs::FileOption opt = info->FileOption();
  if (opt.Crc64 && !opt.Crc64->empty()) return info;
  opt.Crc64 = expected;
  return std::make_shared<objectInfoWithFileOption>(std::move(info), std::move(opt));
}

std::optional<std::string> Migrator::storageClassFor(const backend::vfs::ObjectInfo& info) const {
  auto cfg = taskConfig.load();
  if (cfg && cfg->StorageClassDirective && !cfg->StorageClassDirective->empty()) {
    return *cfg->StorageClassDirective;
  }
  std::string sc = info.StorageClass();
  if (sc.empty()) return std::nullopt;
  return sc;
}

WayResult Migrator::uploadSingle(trace::Span& span, const backend::vfs::ObjectInfo& info, const std::string& key,
                                 base::Reader* reader) {
  backend::vfs::TaskOption taskOption;
  taskOption.StorageClassDirective = storageClassFor(info);
  // A fresh copy of the metadata per attempt, so the expected CRC-64 travels with it.
  const backend::vfs::FileOption option = info.FileOption();

  // size: the body's length when it is known (above 0), else -1 (the body streams).
  auto write = [&](base::Reader& r, int64_t size) -> WayResult {
    auto counting = common::reader::NewCountingReader(r);
    std::optional<common::reader::SizedReader> sized;
    base::Reader* body = counting.get();
    if (size > 0) body = &sized.emplace(*counting, size);
    auto res = targetFs->Write(ctx, key, info, *body, &option, &taskOption);
    if (!res.ok()) return WayResult{std::nullopt, 0, targetFailure(res.err())};
    return WayResult{*res, counting->BytesRead(), {}};
  };

  if (reader != nullptr) return write(*reader, -1);

  const bool hasContent = !info.IsDir() || isS3Type();
  if (!hasContent) {
    emptyReader empty;
    return write(empty, -1);
  }

  const auto start = std::chrono::steady_clock::now();
  backend::vfs::OpenOption openOpt;
  openOpt.Etag = option.ETag;
  auto opened = sourceFs->Open(ctx, info.Key(), &openOpt);
  if (!opened.ok()) {
    trace::log::Errorf("open failed, err:%s", opened.err().Message());
    return WayResult{std::nullopt, 0, opened.err()};
  }
  std::unique_ptr<base::ReadCloser> body = std::move(opened->Body);
  auto timed = common::reader::NewTimeReader(body.get());
  auto metered = wrapReader->Wrap(*timed);
  // The source is checked before its last bytes go out: an object that changed while it was
  // read aborts the write, so no mixed bytes are stored for a later pass to take for done.
  checkedEndReader checked(*metered, info.Size(), [this, &info] { return checkSourceUnchanged(info); });
  // The size just taken from the source: the object goes out with its length known.
  WayResult out = write(checked, info.Size());
  body->Close();
  // The write fails with the client's own words for an aborted body; the check says why.
  if (out.err && checked.error()) out.err = checked.error();

  const base::Duration readTime = timed->Duration();
  const base::Duration total(std::chrono::steady_clock::now() - start);
  span.AppendTrackLogWithDuration("src.r", readTime, {});
  span.AppendTrackLogWithDuration("dst.w", total - readTime, {});
  return out;
}

}  // namespace migrator

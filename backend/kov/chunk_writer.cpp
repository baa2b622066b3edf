/*
 * Sends the parts of one multipart upload and then completes or aborts it. WriteChunk calls may
 * overlap: each sends its part without holding the lock and, once the store accepts it, appends
 * the part's number and ETag to the shared list. Close passes a copy of that list to the store and
 * checks the CRC-64 of the answer against fileOption. Every request is timed into the latency
 * records whether it succeeds or not, before its error is mapped for the caller.
 */
#include "backend/kov/chunk_writer.h"

#include "backend/kov/client.h"
#include "lib/base/time.h"
#include "lib/sys/http/header.h"

namespace backend::kov {

ChunkWriter::ChunkWriter(std::shared_ptr<kovClientInterface> c, std::string b, std::string k,
                         std::string id, vfs::FileOption opt, latencyRecords recs,
                         std::shared_ptr<vfs::LatencyMonitor> m)
    : client(std::move(c)),
      bucket(std::move(b)),
      key(std::move(k)),
      uploadId(std::move(id)),
      fileOption(std::move(opt)),
      records(recs),
      monitor(std::move(m)) {}

int64_t knownLength(base::Reader& r) {
  if (auto* s = dynamic_cast<base::StringReader*>(&r)) return static_cast<int64_t>(s->Len());
  if (auto* b = dynamic_cast<base::BytesReader*>(&r)) return static_cast<int64_t>(b->Len());
  if (auto* b = dynamic_cast<base::Buffer*>(&r)) return static_cast<int64_t>(b->Len());
  // A reader of stated length (the engine's parts): its remaining count.
  if (auto* l = dynamic_cast<base::LimitedReader*>(&r)) return l->N > 0 ? l->N : 0;
  return 0;
}

base::Error ChunkWriter::WriteChunk(const base::Context& ctx, int chunkNumber,
                                    base::Reader& reader) {
  base::Context traced = records.traced(ctx);
  int64_t length = knownLength(reader);
  base::MonoTime start = base::MonoNow();
  ::kov::UploadPartV2Input in;
  in.Basic.Bucket = bucket;
  in.Basic.Key = key;
  in.Basic.UploadID = uploadId;
  in.Basic.PartNumber = chunkNumber;
  in.Content = &reader;
  // A length of 0 means unknown, and an empty body gives 0 as well, so in both cases ContentLength
  // stays unset.
  if (length > 0) in.ContentLength = length;
  auto out = client->UploadPartV2(traced, in);
  base::Error err;
  if (out.ok()) {
    // Only a part the store accepted is listed, and a number sent twice with success is listed
    // twice.
    StoreUploadPart(::kov::UploadedPartV2{chunkNumber, out->ETag, base::Time(), 0});
  } else {
    err = wrapWriteErr(out.err());
  }
  base::Duration elapsed = base::MonoSince(start);
  records.add(&metrics::LatencyStats::AddRequest, elapsed);
  // A part of unknown length gives no sample, though its latency was recorded above.
  if (monitor && length > 0) {
    monitor->Record(vfs::IOSample{vfs::OpChunk, length, elapsed, err}, base::Now());
  }
  return err;
}

void ChunkWriter::StoreUploadPart(::kov::UploadedPartV2 p) {
  std::lock_guard<std::mutex> g(mu);
  part.push_back(std::move(p));
}

std::vector<::kov::UploadedPartV2> ChunkWriter::Parts() const {
  std::lock_guard<std::mutex> g(mu);
  return part;
}

base::Result<vfs::Result> ChunkWriter::Close(const base::Context& ctx) {
  base::Context traced = records.traced(ctx);
  base::MonoTime start = base::MonoNow();
  ::kov::CompleteMultipartUploadV2Input in;
  in.Bucket = bucket;
  in.Key = key;
  in.UploadID = uploadId;
  // The copy is in finishing order, such as 3, 1, 2; the client library sorts it by part number
  // before sending.
  in.Parts = Parts();
  auto out = client->CompleteMultipartUploadV2(traced, in);
  records.add(&metrics::LatencyStats::AddRequest, base::MonoSince(start));
  if (!out.ok()) return wrapWriteErr(out.err());
  std::string crc = sys::http::HeaderGet(out->RequestInfo.Header, "X-Kov-Hash-Crc64ecma");
  // The object already exists in the store at this point, so a mismatch returns an error but
  // removes nothing.
  if (base::Error e = checkCrc64(key, crc, &fileOption)) return e;
  return vfs::Result{crc};
}

base::Error ChunkWriter::Abort(const base::Context& ctx) {
  base::Context traced = records.traced(ctx);
  base::MonoTime start = base::MonoNow();
  ::kov::AbortMultipartUploadInput in;
  in.Bucket = bucket;
  in.Key = key;
  in.UploadID = uploadId;
  auto out = client->AbortMultipartUpload(traced, in);
  records.add(&metrics::LatencyStats::AddRequest, base::MonoSince(start));
  if (!out.ok()) return wrapErr(out.err());
  return {};
}

}  // namespace backend::kov

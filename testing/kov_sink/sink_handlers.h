// The kov wire of the sink: one handler for every request, which finds the bucket and key
// (path-style /bucket/key or virtual-host bucket.<domain>), streams and hashes request bodies
// and answers objects, multipart uploads, listings, the error model and the admin endpoint
// over the SinkStore. Signatures are not verified. Handle may run on many connection threads
// at once; all shared state is in the store and the fault rules.
//
// Answered: PUT object (metadata and content headers kept, Content-MD5 checked when sent,
// X-Kov-Forbid-Overwrite, X-Kov-If-Match), HEAD object, GET object (404, or 501: no bytes
// kept; zero bytes of the object's size with serve_zero_bytes), DELETE object, multipart create/part/complete/abort/list parts, bucket HEAD, list
// objects (marker and type 2, prefix, delimiter, fetch-meta). Not answered (501): copies,
// appends, ACLs, tags, "kov-chunked" bodies and the other sub-resources.
// Admin (unsigned): GET /__admin/health, GET /__admin/objects[?bucket=B] (key, size, crc64,
// etag, content type, metadata of every object), GET /__admin/uploads (bucket, key, parts and
// bytes of every upload in progress), GET /__admin/totals[?bucket=B] (count, bytes,
// first_upload_us, last_upload_us, idle_gaps_us: no object list), POST /__admin/reset (drops
// every object and upload), POST /__admin/buckets {"name": B}; fault rules (see sink_faults.h): POST
// /__admin/faults {"match", "method", "status", "code", "retry_after", "reset", "bad_crc",
// "count"} -> {"id"}, GET /__admin/faults (the rules with their hits), DELETE /__admin/faults.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "lib/tamber/pkg/app/context.h"
#include "testing/kov_sink/sink_faults.h"
#include "testing/kov_sink/sink_store.h"

namespace testing_util::kov_sink {

struct WireOptions {
  std::string domain = "localhost";  // bucket.<domain> is virtual-host addressing
  std::string region = "cn-test-1";  // reported by a bucket HEAD
  // GET of an object answers its size in zero bytes (one "bytes=a-b" range honoured, 206), and
  // HEAD and GET state no CRC-64 (the bytes are not the stored ones): a download peer for
  // benchmarks.
  bool serve_zero_bytes = false;
};

class SinkHandlers {
 public:
  SinkHandlers(SinkStore* store, WireOptions opts);

  void Handle(tamber::pkg::app::RequestContext& c);

 private:
  struct Target {
    std::string bucket;
    std::string key;
    std::string resource;  // "/bucket[/key]" for error bodies
    bool head = false;
    bool bad_crc = false;  // a fault rule corrupts the CRC-64 of the stored body
  };

  void Admin(tamber::pkg::app::RequestContext& c, std::string_view path);
  void AdminFaults(tamber::pkg::app::RequestContext& c, std::string_view method,
                   const std::string& body);
  // Applies the first matching fault rule; true when the request was answered (or dropped).
  bool InjectFault(tamber::pkg::app::RequestContext& c, Target& t);
  void Bucket(tamber::pkg::app::RequestContext& c, const Target& t);
  void PutObject(tamber::pkg::app::RequestContext& c, const Target& t);
  void HeadOrGet(tamber::pkg::app::RequestContext& c, const Target& t);
  void CreateUpload(tamber::pkg::app::RequestContext& c, const Target& t);
  void Multipart(tamber::pkg::app::RequestContext& c, const Target& t);
  void UploadPart(tamber::pkg::app::RequestContext& c, const Target& t,
                  const std::string& upload_id);
  void CompleteUpload(tamber::pkg::app::RequestContext& c, const Target& t,
                      const std::string& upload_id);
  void ListParts(tamber::pkg::app::RequestContext& c, const Target& t,
                 const std::string& upload_id);
  void ListObjects(tamber::pkg::app::RequestContext& c, const Target& t);

  // The store's answer headers (request ids) and the JSON error body.
  void StampIds(tamber::pkg::app::RequestContext& c);
  void SendError(tamber::pkg::app::RequestContext& c, int status, const std::string& code,
                 const std::string& message, const Target& t);
  void SendJson(tamber::pkg::app::RequestContext& c, int status, const std::string& body);

  SinkStore* store_;
  WireOptions opts_;
  FaultRules faults_;
  uint64_t id_salt_;
  std::atomic<uint64_t> next_id_{1};
};

}  // namespace testing_util::kov_sink

// The multipart steps the resumable upload and copy share: the best-effort abort of a stale
// upload, the aborter bound to the cancel hook, the completion and the HEAD of the target. Safe
// from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"
#include "lib/kov/error.h"
#include "lib/kov/multipart.h"
#include "lib/kov/object.h"

namespace kov {

// Aborts the multipart upload a stale checkpoint names, best effort: a failure is only logged
// at debug level when the client has a logger.
void abortStaleUpload(const ClientV2& c, const base::Context& ctx, const std::string& bucket,
                      const std::string& key, const std::string& uploadId,
                      const GenericInput& generic);

// Aborts the upload and then removes checkpointFile (nothing for an empty name); yields the
// abort's error. Captures copies of everything but the client, so it must not outlive c.
std::function<base::Error()> uploadAborter(const ClientV2& c, const base::Context& ctx,
                                           std::string bucket, std::string key,
                                           std::string uploadId, std::string checkpointFile,
                                           GenericInput generic);

// Completes the upload with the parts. A KovServerError with status 404 or 203 (the upload is
// gone) also removes checkpointFile (nothing for an empty name); one refusing the parts
// (InvalidPart, InvalidPartOrder) runs the aborter, so the next call starts over.
base::Result<CompleteMultipartUploadV2Output> completeTransfer(
    const ClientV2& c, const base::Context& ctx, CompleteMultipartUploadV2Input done,
    const std::string& checkpointFile, const std::function<base::Error()>& aborter);

// The HEAD of the object a multipart upload of obj makes, with its SSE-C key: what an upload the
// store no longer has (completed by a call that died before it removed its checkpoint) left.
base::Result<HeadObjectV2Output> headUploadTarget(const ClientV2& c, const base::Context& ctx,
                                                  const CreateMultipartUploadV2Input& obj,
                                                  const GenericInput& generic);

// The ETags of the parts the store holds for the upload, by part number, over every page of
// the part listing (at most MaxPartNum parts). The listing's error is returned as it is.
base::Result<std::map<int64_t, std::string>> listUploadedParts(const ClientV2& c,
                                                               const base::Context& ctx,
                                                               const std::string& bucket,
                                                               const std::string& key,
                                                               const std::string& uploadId,
                                                               const GenericInput& generic);

// Whether a stored checkpoint's upload may carry on: the store is asked for its parts, and a
// part recorded as completed that the store does not hold with the recorded ETag is marked as
// still to send. False when the store no longer has the upload (404); any other listing failure
// leaves the record as it is (the completion still checks the parts).
template <class P>
bool confirmUploadedParts(const ClientV2& c, const base::Context& ctx, const std::string& bucket,
                          const std::string& key, const std::string& uploadId,
                          const GenericInput& generic, std::vector<P>* parts,
                          std::string P::*etag) {
  bool anyDone = false;
  for (const P& p : *parts) anyDone = anyDone || p.IsCompleted;
  if (!anyDone) return true;
  if (uploadId.empty()) return false;
  auto listed = listUploadedParts(c, ctx, bucket, key, uploadId, generic);
  if (!listed.ok()) return StatusCode(listed.err()) != 404;
  for (P& p : *parts) {
    if (!p.IsCompleted) continue;
    auto it = listed->find(p.PartNumber);
    if (it == listed->end() || it->second != p.*etag) {
      p.IsCompleted = false;
      (p.*etag).clear();
    }
  }
  return true;
}

}  // namespace kov

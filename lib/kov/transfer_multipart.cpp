// The multipart steps shared by the resumable upload and copy.
#include "lib/kov/transfer_multipart.h"

#include "lib/base/fmt.h"
#include "lib/kov/error.h"
#include "lib/kov/transfer_checkpoint.h"
#include "lib/kov/transfer_common.h"

namespace kov {

void abortStaleUpload(const ClientV2& c, const base::Context& ctx, const std::string& bucket,
                      const std::string& key, const std::string& uploadId,
                      const GenericInput& generic) {
  // A record lacking one of the three names no upload that could be aborted, so no request is
  // sent.
  if (bucket.empty() || key.empty() || uploadId.empty()) return;
  auto out = AbortMultipartUpload(c, ctx, AbortMultipartUploadInput{bucket, key, uploadId, generic});
  // The caller gets no sign of the failure and can go on with a fresh upload; the stale one may
  // then remain in the store.
  if (!out.ok() && c.logger) {
    c.logger->Debug(
        base::Sprintf("fail to abort upload task: %s, err:%s", uploadId, out.err().Message()));
  }
}

std::function<base::Error()> uploadAborter(const ClientV2& c, const base::Context& ctx,
                                           std::string bucket, std::string key,
                                           std::string uploadId, std::string checkpointFile,
                                           GenericInput generic) {
  return [&c, ctx, bucket, key, uploadId, checkpointFile, generic]() -> base::Error {
    auto out =
        AbortMultipartUpload(c, ctx, AbortMultipartUploadInput{bucket, key, uploadId, generic});
    // Runs whatever the abort answered, so a failed abort still gives up the resume. The upload id
    // is passed along so that a checkpoint rewritten for another upload stays.
    removeCheckpointFilesOwnedBy(checkpointFile, uploadId);
    return out.ok() ? base::Error{} : out.err();
  };
}

base::Result<CompleteMultipartUploadV2Output> completeTransfer(
    const ClientV2& c, const base::Context& ctx, CompleteMultipartUploadV2Input done,
    const std::string& checkpointFile, const std::function<base::Error()>& aborter) {
  const std::string uploadId = done.UploadID;
  auto completed = CompleteMultipartUploadV2(c, ctx, done);
  if (!completed.ok()) {
    // Null for an error that is not the store's answer, such as a lost connection. Neither branch
    // runs then, and the checkpoint stays for a later call to resume from.
    const auto* se = base::As<KovServerError>(completed.err());
    if (se && (se->RequestInfo.StatusCode == 404 || se->RequestInfo.StatusCode == 203)) {
      // Another call may have taken the checkpoint over meanwhile: only ours is removed.
      removeCheckpointFilesOwnedBy(checkpointFile, uploadId);
    } else if (se && se->RequestInfo.StatusCode == 400 &&
               (se->Code == "InvalidPart" || se->Code == "InvalidPartOrder")) {
      (void)aborter();
    }
  }
  // The completion's own error goes back even when the aborter ran; the aborter's result is
  // dropped.
  return completed;
}

base::Result<HeadObjectV2Output> headUploadTarget(const ClientV2& c, const base::Context& ctx,
                                                  const CreateMultipartUploadV2Input& obj,
                                                  const GenericInput& generic) {
  HeadObjectV2Input in;
  in.Bucket = obj.Bucket;
  in.Key = obj.Key;
  // An object encrypted with a customer's key answers a HEAD only when the request carries that
  // same key, so all three fields go along.
  in.SSECAlgorithm = obj.SSECAlgorithm;
  in.SSECKey = obj.SSECKey;
  in.SSECKeyMD5 = obj.SSECKeyMD5;
  in.GenericInput = generic;
  return HeadObjectV2(c, ctx, in);
}

base::Result<std::map<int64_t, std::string>> listUploadedParts(const ClientV2& c,
                                                               const base::Context& ctx,
                                                               const std::string& bucket,
                                                               const std::string& key,
                                                               const std::string& uploadId,
                                                               const GenericInput& generic) {
  std::map<int64_t, std::string> out;
  int marker = 0;
  // Pages must move the marker forward; a store that pages for ever is cut off.
  for (int pages = 0; pages < 100 && static_cast<int64_t>(out.size()) < MaxPartNum; pages++) {
    // The loop's bounds are tested between pages, not within one: at most 100 requests of up to
    // 1000 parts each.
    ListPartsInput in;
    in.Bucket = bucket;
    in.Key = key;
    in.UploadID = uploadId;
    in.PartNumberMarker = marker;
    in.MaxParts = 1000;
    in.GenericInput = generic;
    auto page = ListParts(c, ctx, in);
    // An error on a later page discards the parts gathered so far. confirmUploadedParts relies on
    // seeing the error itself, to tell a 404 from other failures.
    if (!page.ok()) return page.err();
    for (const UploadedPartV2& p : page->Parts) out[p.PartNumber] = p.ETag;
    // With marker at 1000, a truncated page naming 2000 leads to another request, while one naming
    // 1000 again ends the loop instead of fetching the same parts once more.
    if (!page->IsTruncated || page->NextPartNumberMarker <= marker) break;
    marker = page->NextPartNumberMarker;
  }
  // A listing that stopped at a bound is still a success; confirmUploadedParts then treats
  // recorded parts missing from it as still to send.
  return out;
}

}  // namespace kov

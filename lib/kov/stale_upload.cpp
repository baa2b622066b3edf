// The best-effort abort of a stale multipart upload.
#include "lib/kov/stale_upload.h"

#include "lib/kov/multipart.h"

namespace kov {

// Sends nothing when bucket, key or upload id is empty. A failed abort is not reported to the
// caller; it leaves at most a debug line, and none when the client has no logger.
void abortStaleUpload(const ClientV2& c, const base::Context& ctx, const std::string& bucket,
                      const std::string& key, const std::string& uploadId,
                      const GenericInput& generic) {
  if (bucket.empty() || key.empty() || uploadId.empty()) return;
  auto out = AbortMultipartUpload(c, ctx, AbortMultipartUploadInput{bucket, key, uploadId, generic});
  if (!out.ok() && c.logger) {
    c.logger->Debug("fail to abort upload task: %s, err:%s " + uploadId + " " + out.err().Message());
  }
}

}  // namespace kov

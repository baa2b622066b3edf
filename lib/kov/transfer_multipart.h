// The multipart steps the resumable upload and copy share: the best-effort abort of a stale
// upload, the aborter bound to the cancel hook, and the completion. Safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"
#include "lib/kov/multipart.h"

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

// Completes the upload with the parts; a KovServerError with status 404 or 203 also removes
// checkpointFile (nothing for an empty name).
base::Result<CompleteMultipartUploadV2Output> completeTransfer(
    const ClientV2& c, const base::Context& ctx, CompleteMultipartUploadV2Input done,
    const std::string& checkpointFile);

}  // namespace kov

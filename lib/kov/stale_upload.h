// The best-effort abort of the multipart upload a stale upload or copy checkpoint names. Safe
// from any thread.
#pragma once

#include <string>

#include "lib/base/context.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"

namespace kov {

// Aborts the multipart upload a stale checkpoint names, best effort: a failure is only logged
// at debug level when the client has a logger.
void abortStaleUpload(const ClientV2& c, const base::Context& ctx, const std::string& bucket,
                      const std::string& key, const std::string& uploadId,
                      const GenericInput& generic);
}  // namespace kov

/*
 * Finds the end of the head, parses the head into a temporary header and turns its framing into a
 * byte count.
 */
#include "lib/tamber/pkg/protocol/http1/req/body_wait.h"

#include <algorithm>

#include "lib/tamber/pkg/protocol/http1/ext/header_scanner.h"
#include "lib/tamber/pkg/protocol/http1/req/header.h"
#include "lib/tamber/pkg/protocol/request_header.h"

namespace tamber::pkg::protocol::http1::req {

int64_t BufferedWants(std::string_view first, const BodyWait& w) {
  ext::BlockEndScan scan(/*leadingEmptyLines=*/true);
  if (!scan.ended(first)) return kHeadPending;
  const std::string_view head = first.substr(0, scan.end());
  RequestHeader h;
  auto taken = parse(h, head);
  if (!taken.ok()) return static_cast<int64_t>(head.size());
  const int64_t headLen = *taken;
  const int64_t cl = h.ContentLength();
  // ContentLength is -1 for chunked and -2 without a length, so one test covers both and zero.
  if (cl <= 0 || h.ExpectsContinue()) return headLen;
  if (w.bodyLimit > 0 && cl > w.bodyLimit) return headLen;
  int64_t most = w.most;
  if (w.formMost > 0 && !h.MultipartFormBoundary().empty()) most = std::min(most, w.formMost);
  // A negative bound counts as 0; a 60-byte head with cl 500 and most 100 gives 160.
  return headLen + std::min(cl, std::max<int64_t>(most, 0));
}

}  // namespace tamber::pkg::protocol::http1::req

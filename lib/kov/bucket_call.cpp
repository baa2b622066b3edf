// The send step and body helpers of the bucket-setting calls.
#include "lib/kov/bucket_call.h"

#include <memory>

namespace kov {

namespace {

// Sets the Content-MD5 and the retry policy of the call and makes its body
// reader.
std::unique_ptr<base::StringReader> prepare(requestBuilder& rb, const callBody& body, bool rewind) {
  std::unique_ptr<base::StringReader> content;
  if (body.bytes != nullptr) content = std::make_unique<base::StringReader>(*body.bytes);
  if (!body.contentMD5.empty()) rb.WithHeader("Content-MD5", body.contentMD5);
  rb.WithRetry(rewind ? OnRetryFromStart : nullptr, SharedStatusCodeClassifier());
  return content;
}

}  // namespace

base::Result<ResponsePtr> sendCall(const Client& c, const base::Context& ctx, requestBuilder& rb,
                                   const std::string& method, const callBody& body, bool rewind,
                                   int expected, std::vector<int> alsoOk) {
  auto content = prepare(rb, body, rewind);
  return rb.Request(ctx, method, content.get(), c.roundTripper(expected, std::move(alsoOk)));
}

base::Result<ResponsePtr> sendControlCall(const Client& c, const base::Context& ctx,
                                          requestBuilder& rb, const std::string& method,
                                          const callBody& body, const std::string& path,
                                          int expected) {
  auto content = prepare(rb, body, true);
  return rb.RequestControl(ctx, method, content.get(), path, c.roundTripper(expected));
}

}  // namespace kov

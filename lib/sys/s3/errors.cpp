/*
 * Builds the text of each S3 error and finds a status or store code again in a wrapped failure.
 * The wrappers print their own facts first and then the message of their cause, so a nested error
 * reads from the outermost layer inwards.
 */
#include "lib/sys/s3/errors.h"

#include "lib/base/fmt.h"

namespace sys::s3 {

std::string APIError::Message() const {
  return base::Sprintf("api error %s: %s", code_, msg_);
}

std::string ResponseError::Message() const {
  return base::Sprintf("https response error StatusCode: %d, RequestID: %s, HostID: %s, %s",
                       status_, request_id_, host_id_, cause_.Message());
}

std::string OperationError::Message() const {
  return base::Sprintf("operation error S3: %s, %s", operation_, cause_.Message());
}

std::string MaxAttemptsError::Message() const {
  return base::Sprintf("exceeded maximum number of attempts, %d, %s", attempts_,
                       cause_.Message());
}

int HTTPStatusCode(const base::Error& err) {
  const auto* r = base::As<ResponseError>(err);
  return r ? r->HTTPStatusCode() : 0;
}

std::string ErrorCode(const base::Error& err) {
  const auto* a = base::As<APIError>(err);
  return a ? a->Code() : std::string();
}

// The match is exact and case-sensitive. A code without its own type, such as "SlowDown", becomes
// a plain APIError that still carries it for ErrorCode.
base::Error MakeAPIError(const std::string& code, const std::string& message) {
  if (code == "NoSuchKey") return base::MakeError<NoSuchKey>(code, message);
  if (code == "NotFound") return base::MakeError<NotFound>(code, message);
  return base::MakeError<APIError>(code, message);
}

}  // namespace sys::s3

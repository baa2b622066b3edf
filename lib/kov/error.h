// The failures of the kov client: KovClientError (found on the client side, with an optional
// cause), KovServerError (the store answered with a status the operation does not accept, or
// with an unreadable body), the store's JSON error document Error, and the shared client errors
// made once at start. Error objects are immutable once built and may be shared between threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/kov/request.h"

namespace kov {

struct KovError {
  std::string Message;
  std::string RequestUrl;
  std::string EcCode;
  std::string ReqID;

  // "kov: request error:  Message=%s, RequestID=%s, EC=%s".
  std::string Error() const;
};

KovError newKovErr(std::string msg, std::string url, std::string ecCode, std::string requestId);

class KovClientError final : public base::ErrorObject {
 public:
  KovClientError(::kov::KovError e, base::Error cause)
      : KovError(std::move(e)), Cause(std::move(cause)) {}
  std::string Message() const override { return KovError.Error(); }

  ::kov::KovError KovError;
  // The underlying failure; not printed and not unwrapped: callers read the field.
  base::Error Cause;
};

class KovServerError final : public base::ErrorObject {
 public:
  std::string Message() const override { return KovError.Error(); }

  ::kov::KovError KovError;
  ::kov::RequestInfo RequestInfo;
  std::string Code;
  std::string HostID;
  std::string Resource;
  std::string EC;
};

// The store's JSON error document.
struct Error {
  int StatusCode = 0;  // from the response status, never in JSON
  std::string Code;
  std::string Message;
  std::string RequestID;  // "RequestId"
  std::string HostID;     // "HostId"
  std::string Resource;
  std::string EC;

  // "kov: request error: StatusCode=%d, Code=%s, Message=%q, RequestID=%s, HostID=%s, EC=%s".
  std::string Text() const;
};

// Decodes a JSON error document into *out as the platform decoder does: an object whose members
// match the keys without regard to letter case (an exact match first), string values, null
// leaving a field alone; a top-level null decodes to nothing. False when the text is not that.
bool DecodeErrorBody(std::string_view text, Error* out);

class UnexpectedStatusCodeError final : public base::ErrorObject {
 public:
  UnexpectedStatusCodeError(int statusCode, std::vector<int> expectedCodes)
      : StatusCode(statusCode), ExpectedCodes(std::move(expectedCodes)) {}
  std::string Message() const override { return Error(); }

  // Reads at most 65536 bytes of the body: keeps them as the response message and, when they are
  // a JSON error document, takes it as the decoded error.
  UnexpectedStatusCodeError& WithRequestBody(Response* res);
  UnexpectedStatusCodeError& WithRequestID(std::string requestID);
  UnexpectedStatusCodeError& WithEC(std::string ec);
  std::string Error() const;

  int StatusCode;
  std::vector<int> ExpectedCodes;
  std::string RequestID;
  std::string responseMsg;
  ::kov::Error err;
};

UnexpectedStatusCodeError NewUnexpectedStatusCodeError(int statusCode, int expectedCode,
                                                       std::vector<int> expectedCodes = {});

// A new KovClientError with the message and cause.
base::Error newKovClientError(std::string message, base::Error cause = {});
// A new KovClientError with the fields of the client error e and the given cause; e (as a rule a
// shared value) is left unchanged. A non-client error e is returned as it is.
base::Error withCause(const base::Error& e, base::Error cause);
// A copy of the client error e with its RequestUrl set.
base::Error withUrl(const base::Error& e, std::string requestUrl);

// The KovServerError made from an error body of at most 65536 bytes.
base::Error newKovServerError(Response* res);
// Absent when the status is okCode or one of okCodes (the body stays open); otherwise the
// KovServerError for it, and the body is closed.
base::Error checkError(Response* res, bool readBody, int okCode, const std::vector<int>& okCodes);

// The HTTP status of a KovServerError or UnexpectedStatusCodeError (no unwrapping); 0 otherwise.
int StatusCode(const base::Error& err);

// Limit on error bodies read from the store.
inline constexpr int64_t kErrorBodyLimit = 65536;

extern const base::Error ErrETagMissMatch;
extern const base::Error InputIsNilClientError;
extern const base::Error InputInvalidClientError;
extern const base::Error InvalidPartNumber;
extern const base::Error InvalidUploadID;
extern const base::Error InvalidBucketNameLength;
extern const base::Error InvalidBucketNameCharacter;
extern const base::Error InvalidBucketNameStartingOrEnding;
extern const base::Error InvalidObjectNameLength;
extern const base::Error InvalidObjectNameStartingOrEnding;
extern const base::Error InvalidObjectNameCharacterSet;
extern const base::Error InvalidACL;
extern const base::Error InvalidStorageClass;
extern const base::Error InvalidGrantee;
extern const base::Error InvalidCanned;
extern const base::Error InvalidAzRedundancy;
extern const base::Error InvalidMetadataDirective;
extern const base::Error InvalidPermission;
extern const base::Error InvalidSSECAlgorithm;
extern const base::Error InvalidPartSize;
extern const base::Error InvalidSrcFilePath;
extern const base::Error InvalidFilePartNum;
extern const base::Error InvalidMarshal;
extern const base::Error InvalidPreSignedURLExpires;
extern const base::Error InvalidPreSignedConditions;
extern const base::Error InvalidFilePath;
extern const base::Error InvalidCheckpointFilePath;
extern const base::Error CrcCheckFail;
extern const base::Error InvalidS3Endpoint;
extern const base::Error NotSupportSeek;
extern const base::Error NotSupportSeekEnd;
extern const base::Error ProxyNotSupportHttps;
extern const base::Error ProxyUrlInvalid;
extern const base::Error NotificationConfigurationsInvalid;
extern const base::Error InvalidCompleteAllPartsLength;
extern const base::Error InvalidPartsLength;
extern const base::Error InvlidDeleteMultiObjectsLength;

}  // namespace kov

// The failures of S3 operations: APIError (what the store answered, with its typed forms NoSuchKey
// and NotFound), ResponseError (the HTTP side of a failed answer: status, request ids, headers)
// and OperationError (the outermost error naming the operation). Immutable, shareable objects.
#pragma once

#include <string>

#include "lib/base/error.h"
#include "lib/sys/http/header.h"

namespace sys::s3 {

// The store's error code and message ("api error NoSuchKey: The specified key does not exist.").
class APIError : public base::ErrorObject {
 public:
  APIError(std::string code, std::string message) : code_(std::move(code)), msg_(std::move(message)) {}
  std::string Message() const override;
  const std::string& Code() const { return code_; }
  const std::string& ErrorMessage() const { return msg_; }

 private:
  std::string code_;
  std::string msg_;
};

// The key does not exist (GetObject, and any operation answering the code "NoSuchKey").
class NoSuchKey final : public APIError {
 public:
  using APIError::APIError;
};

// A HEAD of a missing key: status 404 without a body.
class NotFound final : public APIError {
 public:
  using APIError::APIError;
};

// "https response error StatusCode: 404, RequestID: r, HostID: h, <api error>".
class ResponseError final : public base::ErrorObject {
 public:
  ResponseError(int status, std::string requestID, std::string hostID, sys::http::Header header,
                base::Error cause)
      : status_(status), request_id_(std::move(requestID)), host_id_(std::move(hostID)),
        header_(std::move(header)), cause_(std::move(cause)) {}
  std::string Message() const override;
  std::vector<base::Error> Causes() const override { return {cause_}; }
  int HTTPStatusCode() const { return status_; }
  const std::string& RequestID() const { return request_id_; }
  const std::string& HostID() const { return host_id_; }
  const sys::http::Header& Header() const { return header_; }

 private:
  int status_;
  std::string request_id_;
  std::string host_id_;
  sys::http::Header header_;
  base::Error cause_;
};

// "operation error S3: GetObject, <cause>".
class OperationError final : public base::ErrorObject {
 public:
  OperationError(std::string operation, base::Error cause)
      : operation_(std::move(operation)), cause_(std::move(cause)) {}
  std::string Message() const override;
  std::vector<base::Error> Causes() const override { return {cause_}; }
  const std::string& Operation() const { return operation_; }

 private:
  std::string operation_;
  base::Error cause_;
};

// "exceeded maximum number of attempts, 3, <cause>": the last retryable failure.
class MaxAttemptsError final : public base::ErrorObject {
 public:
  MaxAttemptsError(int attempts, base::Error cause) : attempts_(attempts), cause_(std::move(cause)) {}
  std::string Message() const override;
  std::vector<base::Error> Causes() const override { return {cause_}; }
  int Attempts() const { return attempts_; }

 private:
  int attempts_;
  base::Error cause_;
};

// The HTTP status of the answer behind a failed call; 0 when no answer arrived.
int HTTPStatusCode(const base::Error& err);
// The store's error code behind a failed call; "" when none.
std::string ErrorCode(const base::Error& err);
// Builds the typed API error for a code ("NoSuchKey" and "NotFound" get their own types).
base::Error MakeAPIError(const std::string& code, const std::string& message);

}  // namespace sys::s3

// The key-value store client's start-up state: its 56 error values, the two
// shared metric clients it creates, the time-to-live limit error, two derived
// durations and the metric tag names it registers for client spans. Init runs
// once on the start-up thread; everything is read-only afterwards.
#pragma once

#include <cstdint>

#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/metrics/client_v2.h"

namespace plindra::client {

// Fixed settings.
inline constexpr uint64_t maxTTLSeconds = 315360000;  // 3650 days
inline constexpr int64_t statBucketSize = 100;
inline constexpr base::Duration statBucketDuration = std::chrono::milliseconds(100);
inline constexpr base::Duration proxyCheckupDuration = std::chrono::seconds(10);

extern const base::Error ErrIteratorEnd;
extern const base::Error ErrKeyNotFound;
extern const base::Error ErrCasFailed;
extern const base::Error ErrBadRequest;
extern const base::Error ErrRequestTimeout;
extern const base::Error ErrNamespaceNotFound;
extern const base::Error ErrTableNotFound;
extern const base::Error ErrLockTimeout;
extern const base::Error ErrIteratorNotFound;
extern const base::Error ErrUndefined;
extern const base::Error ErrDupKeyInWriteBatch;
extern const base::Error ErrDupKeyInMultiWrite;
extern const base::Error ErrDupKeyInMultiGet;
extern const base::Error ErrNoServiceName;
extern const base::Error ErrNoDnsDomainName;
extern const base::Error ErrPortInvalid;
extern const base::Error ErrNoClusterName;
extern const base::Error ErrServiceDiscoverTypeNotFound;
extern const base::Error ErrTableIncompatible;
extern const base::Error ErrNotLeader;
extern const base::Error ErrParitionNotFound;
extern const base::Error ErrServiceNotAvailable;
extern const base::Error ErrRpcFailed;
extern const base::Error ErrEpochStaled;
extern const base::Error ErrInvalidAddrFamily;
extern const base::Error ErrRequestTooLarge;
extern const base::Error ErrKvTooLarge;
extern const base::Error ErrWriteBatchTooLarge;
extern const base::Error ErrWriteBatchResponseTooLarge;
extern const base::Error ErrMultiGetResponseTooLarge;
extern const base::Error ErrPermissionDenied;
extern const base::Error ErrTrelmTokenError;
extern const base::Error ErrStartKeySmallerThanEndKey;
extern const base::Error ErrStartKeyGreaterThanEndKey;
extern const base::Error ErrEndKeyNotAllowedInPrefixScan;
extern const base::Error ErrIteratorClosed;
extern const base::Error ErrReadTimestampStale;
extern const base::Error ErrTableQuotaExceeded;
extern const base::Error ErrInvalidParam;
extern const base::Error ErrServerOverloaded;
extern const base::Error ErrNotImplemented;
extern const base::Error ErrConnectionError;
extern const base::Error ErrConnectionTimeout;
extern const base::Error ErrHostIsDown;
extern const base::Error ErrInternalServerError;
extern const base::Error ErrRequiredFieldNotSetError;
extern const base::Error ErrEngineError;
extern const base::Error ErrCrcFailed;
extern const base::Error ErrNoAvailableConnections;
extern const base::Error ErrClientIsClosed;
extern const base::Error ErrNoAvailableEndpoint;
extern const base::Error ErrHandShakeFailed;
extern const base::Error ErrGrpcUnavailable;
extern const base::Error ErrGrpcDeadlineExceeded;
extern const base::Error ErrGrpcResourceExhausted;

// The state Init made (null clients, no error and zero durations before it ran).
struct State {
  metrics::MetricsClientV2* vantorMetricClient = nullptr;  // "larvo.service.thrift." + service name
  metrics::MetricsClientV2* metricClient = nullptr;        // "plindra.sdk"
  base::Error ErrTtlTooLarge;
  base::Duration statDuration;
  base::Duration proxyRecoverReviewDuration;
};
const State& state();

// The prefix of the first metric client for a service name.
std::string vantorMetricPrefix(std::string_view serviceName);

// The start-up: the metric clients, ErrTtlTooLarge and the durations, then the
// span tag names of "client". Later calls do nothing.
void Init();

}  // namespace plindra::client

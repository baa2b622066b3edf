// The store client's start-up state: the error texts and identities, the
// shared metric clients, the TTL error, the durations and the span tags.
#include "lib/plindra/client/startup_state.h"

#include <gtest/gtest.h>

#include <set>

#include "lib/platform/env/env.h"
#include "lib/quorvtracer/registry.h"

namespace plindra::client {
namespace {

// Walks one table twice over: the text of an error guards what users and logs see, the object
// behind it guards comparisons by identity.
TEST(PlindraClientState, ErrorTextsAndIdentities) {
  // Rows hold the addresses of the constants, so the loop inspects the exported objects themselves
  // and not copies. The texts are repeated as literals on purpose of the check: a changed wording
  // in the source file fails here until the row is changed too.
  const std::pair<const base::Error*, const char*> table[] = {
      {&ErrIteratorEnd, "Plindra: iterator ends"},
      {&ErrKeyNotFound, "Plindra: specified key not found"},
      {&ErrCasFailed, "Plindra: CAS failed"},
      {&ErrBadRequest, "Plindra: bad request"},
      {&ErrRequestTimeout, "Plindra: request timeout"},
      {&ErrNamespaceNotFound, "Plindra: specified namespace not found"},
      {&ErrTableNotFound, "Plindra: specified table not found"},
      {&ErrLockTimeout, "Plindra: lock timeout"},
      {&ErrIteratorNotFound, "Plindra: iterator not found"},
      {&ErrUndefined, "Plindra: undefined"},
      {&ErrDupKeyInWriteBatch, "Plindra: duplicated key found in one WriteBatch"},
      {&ErrDupKeyInMultiWrite, "Plindra: duplicated key found in one MultiWrite"},
      {&ErrDupKeyInMultiGet, "Plindra: duplicated key found in one MultiGet"},
      {&ErrNoServiceName, "Plindra: no brast service name given"},
      {&ErrNoDnsDomainName, "Plindra: no DNS domain name given"},
      {&ErrPortInvalid, "Plindra: port not invalid"},
      {&ErrNoClusterName, "Plindra: no cluster name given"},
      {&ErrServiceDiscoverTypeNotFound, "Plindra: service discover type only can be 'consul'(default) or 'dns'"},
      {&ErrTableIncompatible, "Plindra: table incompatible"},
      {&ErrNotLeader, "Plindra: the serving replica is not the leader"},
      {&ErrParitionNotFound, "Plindra: the partition requested is not found"},
      {&ErrServiceNotAvailable, "Plindra: the backend service is not available"},
      {&ErrRpcFailed, "Plindra: rpc failed in the backend server"},
      {&ErrEpochStaled, "Plindra: epoch staled in the backend server"},
      {&ErrInvalidAddrFamily, "Plindra: invalid addr family, must be one of `v4`,`v6`,`dual-stack`"},
      {&ErrRequestTooLarge, "Plindra: request size exceeds server limit"},
      {&ErrKvTooLarge, "Plindra: key-value pair size exceeds server limit"},
      {&ErrWriteBatchTooLarge, "Plindra: WriteBatch size exceeds server limit"},
      {&ErrWriteBatchResponseTooLarge, "Plindra: WriteBatch response size exceeds server limit"},
      {&ErrMultiGetResponseTooLarge, "Plindra: MultiGet response size exceeds server limit"},
      {&ErrPermissionDenied, "Plindra: permission denied"},
      {&ErrTrelmTokenError, "Plindra: trelm token error"},
      {&ErrStartKeySmallerThanEndKey, "Plindra: start key must be greater than end key in a backward scan"},
      {&ErrStartKeyGreaterThanEndKey, "Plindra: start key must be smaller than end key in a forward scan"},
      {&ErrEndKeyNotAllowedInPrefixScan, "Plindra: end key not allowed in prefix scan"},
      {&ErrIteratorClosed, "Plindra: iterator closed"},
      {&ErrReadTimestampStale, "Plindra: read timestamp stale"},
      {&ErrTableQuotaExceeded, "Plindra: table quota exceeded"},
      {&ErrInvalidParam, "Plindra: invalid parameter"},
      {&ErrServerOverloaded, "Plindra: server is overloaded"},
      {&ErrNotImplemented, "Plindra: not implemented"},
      {&ErrConnectionError, "Plindra: connection error"},
      {&ErrConnectionTimeout, "Plindra: connection timeout"},
      {&ErrHostIsDown, "Plindra: host is down"},
      {&ErrInternalServerError, "Plindra: internal server error"},
      {&ErrRequiredFieldNotSetError, "Plindra: required filed not set"},
      {&ErrEngineError, "Plindra: engine error"},
      {&ErrCrcFailed, "Plindra: crc check failed"},
      {&ErrNoAvailableConnections,
       "Plindra: no available connections. [make sure http_proxy/https_proxy environment variables not set]"},
      {&ErrClientIsClosed, "Plindra: no available connections, client is closed"},
      {&ErrNoAvailableEndpoint, "Plindra: no available endpoint"},
      {&ErrHandShakeFailed, "Plindra: handshake failed"},
      {&ErrGrpcUnavailable, "Plindra: GRPC Unavailable error"},
      {&ErrGrpcDeadlineExceeded, "Plindra: GRPC DeadlineExceeded error"},
      {&ErrGrpcResourceExhausted, "Plindra: GRPC ResourceExhausted error"},
  };
  // Fails when a row is added or dropped without touching the count. ErrTtlTooLarge is absent
  // because it lives in State and has no text until Init runs; with it the total is 56.
  ASSERT_EQ(std::size(table), 55u);
  // Holds the underlying object of each constant; an insert that reports a duplicate means two
  // constants share one object and could not be told apart.
  std::set<const base::ErrorObject*> seen;
  for (const auto& [err, text] : table) {
    EXPECT_EQ(err->Message(), text);
    EXPECT_TRUE(seen.insert(err->get()).second) << text;
  }
  // A fresh error with the same text must not match, so callers have to compare with the exported
  // constant and not rebuild the message.
  EXPECT_FALSE(base::Is(ErrCasFailed, base::New("Plindra: CAS failed")));
}

// Depends on being the first caller of Init in the process. The tag registry is shared, so an
// earlier Init would have listed its three names first and "peer" would end up last, breaking the
// order checked at the end.
TEST(PlindraClientState, ClientsDurationsAndTags) {
  // Names listed for "client" before start-up stay first and are not repeated.
  (void)quorvtracer::AppendSpanMetricTags("client", {"peer", "table"});
  // Asked for before Init runs, to show that the same prefix and flag yield one shared client
  // whichever caller comes first.
  metrics::MetricsClientV2* shared = metrics::NewDefaultMetricsClientV2("plindra.sdk", true);
  Init();
  // The repeated call passes the once flag without running the body, and the checks below must
  // hold just as after one call.
  Init();
  EXPECT_EQ(state().metricClient, shared);
  EXPECT_EQ(state().vantorMetricClient,
            metrics::NewDefaultMetricsClientV2(vantorMetricPrefix(platform::env::Default().BRAST()), true));
  // Different prefixes must lead to different clients, otherwise the pointer checks above would
  // also pass with one client for everything.
  EXPECT_NE(state().vantorMetricClient, state().metricClient);
  EXPECT_EQ(vantorMetricPrefix("svc.a"), "larvo.service.thrift.svc.a");
  // The name is taken verbatim; a lone dash gets no special treatment.
  EXPECT_EQ(vantorMetricPrefix("-"), "larvo.service.thrift.-");
  // Spelled out with the number, so a change of maxTTLSeconds or of its formatting shows up here.
  EXPECT_EQ(state().ErrTtlTooLarge.Message(), "Plindra: TTL exceeds limit. No more than 315360000 seconds");
  // Both errors concern a limit, yet they must stay distinct.
  EXPECT_FALSE(base::Is(state().ErrTtlTooLarge, ErrRequestTooLarge));
  // 100 buckets times 100 ms.
  EXPECT_EQ(state().statDuration, base::Duration(std::chrono::seconds(10)));
  // Six times the 10 s checkup period.
  EXPECT_EQ(state().proxyRecoverReviewDuration, base::Duration(std::chrono::seconds(60)));
  // Init appends three names, but "table" is already listed by this test and is dropped, which
  // leaves two old names followed by two new ones.
  EXPECT_EQ(quorvtracer::SpanMetricTags("client"),
            (std::vector<std::string>{"peer", "table", "component_version", "language"}));
}

}  // namespace
}  // namespace plindra::client

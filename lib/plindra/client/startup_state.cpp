/*
 * Defines the client's fixed error values and fills one shared State. The errors are constants
 * built during static initialisation, while the metric clients, the limit error, the durations and
 * the span tags wait for Init, which runs its body once. Init writes through a private accessor,
 * and readers go through state(), which hands out the same object as const. Code that needs the
 * clients or durations has to call Init first, since earlier reads see the defaults.
 */
#include "lib/plindra/client/startup_state.h"

#include <mutex>

#include "lib/base/fmt.h"
#include "lib/platform/env/env.h"
#include "lib/quorvtracer/ext/tags.h"
#include "lib/quorvtracer/registry.h"

namespace plindra::client {

// These constants are told apart by object as well as by text, so give a new one its own base::New
// instead of aliasing an existing one. They are initialised in the order written, but a static
// initialiser in another source file may run before them and must not read them.
const base::Error ErrIteratorEnd = base::New("Plindra: iterator ends");
const base::Error ErrKeyNotFound = base::New("Plindra: specified key not found");
const base::Error ErrCasFailed = base::New("Plindra: CAS failed");
const base::Error ErrBadRequest = base::New("Plindra: bad request");
const base::Error ErrRequestTimeout = base::New("Plindra: request timeout");
const base::Error ErrNamespaceNotFound = base::New("Plindra: specified namespace not found");
const base::Error ErrTableNotFound = base::New("Plindra: specified table not found");
const base::Error ErrLockTimeout = base::New("Plindra: lock timeout");
const base::Error ErrIteratorNotFound = base::New("Plindra: iterator not found");
const base::Error ErrUndefined = base::New("Plindra: undefined");
const base::Error ErrDupKeyInWriteBatch = base::New("Plindra: duplicated key found in one WriteBatch");
const base::Error ErrDupKeyInMultiWrite = base::New("Plindra: duplicated key found in one MultiWrite");
const base::Error ErrDupKeyInMultiGet = base::New("Plindra: duplicated key found in one MultiGet");
const base::Error ErrNoServiceName = base::New("Plindra: no brast service name given");
const base::Error ErrNoDnsDomainName = base::New("Plindra: no DNS domain name given");
const base::Error ErrPortInvalid = base::New("Plindra: port not invalid");
const base::Error ErrNoClusterName = base::New("Plindra: no cluster name given");
const base::Error ErrServiceDiscoverTypeNotFound =
    base::New("Plindra: service discover type only can be 'consul'(default) or 'dns'");
const base::Error ErrTableIncompatible = base::New("Plindra: table incompatible");
const base::Error ErrNotLeader = base::New("Plindra: the serving replica is not the leader");
const base::Error ErrParitionNotFound = base::New("Plindra: the partition requested is not found");
const base::Error ErrServiceNotAvailable = base::New("Plindra: the backend service is not available");
const base::Error ErrRpcFailed = base::New("Plindra: rpc failed in the backend server");
const base::Error ErrEpochStaled = base::New("Plindra: epoch staled in the backend server");
const base::Error ErrInvalidAddrFamily =
    base::New("Plindra: invalid addr family, must be one of `v4`,`v6`,`dual-stack`");
const base::Error ErrRequestTooLarge = base::New("Plindra: request size exceeds server limit");
const base::Error ErrKvTooLarge = base::New("Plindra: key-value pair size exceeds server limit");
const base::Error ErrWriteBatchTooLarge = base::New("Plindra: WriteBatch size exceeds server limit");
const base::Error ErrWriteBatchResponseTooLarge =
    base::New("Plindra: WriteBatch response size exceeds server limit");
const base::Error ErrMultiGetResponseTooLarge =
    base::New("Plindra: MultiGet response size exceeds server limit");
const base::Error ErrPermissionDenied = base::New("Plindra: permission denied");
const base::Error ErrTrelmTokenError = base::New("Plindra: trelm token error");
// The name gives the condition found, the text gives the rule it broke. A backward scan runs from
// the larger key down, so start "a" with end "b" is the failing case.
const base::Error ErrStartKeySmallerThanEndKey =
    base::New("Plindra: start key must be greater than end key in a backward scan");
// The mirror case: a forward scan from "b" to "a" breaks the rule in the text.
const base::Error ErrStartKeyGreaterThanEndKey =
    base::New("Plindra: start key must be smaller than end key in a forward scan");
const base::Error ErrEndKeyNotAllowedInPrefixScan = base::New("Plindra: end key not allowed in prefix scan");
const base::Error ErrIteratorClosed = base::New("Plindra: iterator closed");
const base::Error ErrReadTimestampStale = base::New("Plindra: read timestamp stale");
const base::Error ErrTableQuotaExceeded = base::New("Plindra: table quota exceeded");
const base::Error ErrInvalidParam = base::New("Plindra: invalid parameter");
const base::Error ErrServerOverloaded = base::New("Plindra: server is overloaded");
const base::Error ErrNotImplemented = base::New("Plindra: not implemented");
const base::Error ErrConnectionError = base::New("Plindra: connection error");
const base::Error ErrConnectionTimeout = base::New("Plindra: connection timeout");
const base::Error ErrHostIsDown = base::New("Plindra: host is down");
const base::Error ErrInternalServerError = base::New("Plindra: internal server error");
const base::Error ErrRequiredFieldNotSetError = base::New("Plindra: required filed not set");
const base::Error ErrEngineError = base::New("Plindra: engine error");
const base::Error ErrCrcFailed = base::New("Plindra: crc check failed");
const base::Error ErrNoAvailableConnections = base::New(
    "Plindra: no available connections. [make sure http_proxy/https_proxy environment variables not set]");
// The text begins like that of ErrNoAvailableConnections, so matching on a text prefix would
// confuse the two.
const base::Error ErrClientIsClosed = base::New("Plindra: no available connections, client is closed");
const base::Error ErrNoAvailableEndpoint = base::New("Plindra: no available endpoint");
const base::Error ErrHandShakeFailed = base::New("Plindra: handshake failed");
const base::Error ErrGrpcUnavailable = base::New("Plindra: GRPC Unavailable error");
const base::Error ErrGrpcDeadlineExceeded = base::New("Plindra: GRPC DeadlineExceeded error");
const base::Error ErrGrpcResourceExhausted = base::New("Plindra: GRPC ResourceExhausted error");

namespace {

// A function-local static is built on first use, and that construction is thread-safe, so
// static-initialisation order doesn't matter here. The unnamed namespace keeps this writable
// reference from being named in other source files.
State& mutableState() {
  static State s;
  return s;
}

}  // namespace

// Takes no lock: a thread reading the fields needs its own Init call, or some other ordering after
// one, to be sure of seeing the filled values.
const State& state() { return mutableState(); }

// Joins the two parts with no check, so an empty name gives the bare prefix with its trailing dot.
std::string vantorMetricPrefix(std::string_view serviceName) {
  return "larvo.service.thrift." + std::string(serviceName);
}

void Init() {
  static std::once_flag once;
  // Threads that arrive during the first run wait until it has finished. If the body threw, the
  // flag would stay unset and the next call would run it again from the top.
  std::call_once(once, [] {
    State& s = mutableState();
    s.vantorMetricClient =
        metrics::NewDefaultMetricsClientV2(vantorMetricPrefix(platform::env::Default().BRAST()), true);
    s.metricClient = metrics::NewDefaultMetricsClientV2("plindra.sdk", true);
    // The number in the text comes from maxTTLSeconds, so changing that setting changes the
    // message, which the unit test spells out in full.
    s.ErrTtlTooLarge = base::New(base::Sprintf("Plindra: TTL exceeds limit. No more than %d seconds", maxTTLSeconds));
    // 100 buckets of 100 ms: 100 * 100,000,000 ns is 10,000,000,000 ns, or 10 s.
    s.statDuration = base::Duration(statBucketSize * statBucketDuration.Nanoseconds());
    // Six checkups of 10 s give 60 s, and the value follows proxyCheckupDuration when that
    // changes.
    s.proxyRecoverReviewDuration = base::Duration(proxyCheckupDuration.Nanoseconds() * 6);
    (void)quorvtracer::AppendSpanMetricTags(
        "client", {std::string(quorvtracer::ext::TableTag), std::string(quorvtracer::ext::ComponentVersionTag),
                   std::string(quorvtracer::ext::LanguageTag)});
  });
}

}  // namespace plindra::client

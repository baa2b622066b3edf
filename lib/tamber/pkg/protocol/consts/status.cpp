/*
 * Turns status codes into reason phrases and complete HTTP/1.1 status lines. Phrases come from a
 * table turned at compile time into an array indexed by code, so a look-up is a range check and
 * one read. Lines are formatted on first request and kept in a cache whose published map is never
 * changed; adding a code publishes a larger copy instead. Readers therefore need only an atomic
 * load, while the mutex orders the writers.
 */
#include "lib/tamber/pkg/protocol/consts/status.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "lib/base/fmt.h"

namespace tamber::pkg::protocol::consts {

namespace {

struct StatusEntry {
  int code;
  std::string_view message;
};

constexpr StatusEntry kStatusMessages[] = {
    {StatusContinue, "Continue"},
    {StatusSwitchingProtocols, "Switching Protocols"},
    {StatusProcessing, "Processing"},
    {StatusOK, "OK"},
    {StatusCreated, "Created"},
    {StatusAccepted, "Accepted"},
    {StatusNonAuthoritativeInfo, "Non-Authoritative Information"},
    {StatusNoContent, "No Content"},
    {StatusResetContent, "Reset Content"},
    {StatusPartialContent, "Partial Content"},
    {StatusMultiStatus, "Multi-Status"},
    {StatusAlreadyReported, "Already Reported"},
    {StatusIMUsed, "IM Used"},
    {StatusMultipleChoices, "Multiple Choices"},
    {StatusMovedPermanently, "Moved Permanently"},
    {StatusFound, "Found"},
    {StatusSeeOther, "See Other"},
    {StatusNotModified, "Not Modified"},
    {StatusUseProxy, "Use Proxy"},
    {StatusTemporaryRedirect, "Temporary Redirect"},
    {StatusPermanentRedirect, "Permanent Redirect"},
    {StatusBadRequest, "Bad Request"},
    {StatusUnauthorized, "Unauthorized"},
    {StatusPaymentRequired, "Payment Required"},
    {StatusForbidden, "Forbidden"},
    {StatusNotFound, "404 Page not found"},
    {StatusMethodNotAllowed, "Method Not Allowed"},
    {StatusNotAcceptable, "Not Acceptable"},
    {StatusProxyAuthRequired, "Proxy Authentication Required"},
    {StatusRequestTimeout, "Request Timeout"},
    {StatusConflict, "Conflict"},
    {StatusGone, "Gone"},
    {StatusLengthRequired, "Length Required"},
    {StatusPreconditionFailed, "Precondition Failed"},
    {StatusRequestEntityTooLarge, "Request Entity Too Large"},
    {StatusRequestURITooLong, "Request URI Too Long"},
    {StatusUnsupportedMediaType, "Unsupported Media Type"},
    {StatusRequestedRangeNotSatisfiable, "Requested Range Not Satisfiable"},
    {StatusExpectationFailed, "Expectation Failed"},
    {StatusTeapot, "I'm a teapot"},
    {StatusUnprocessableEntity, "Unprocessable Entity"},
    {StatusLocked, "Locked"},
    {StatusFailedDependency, "Failed Dependency"},
    {StatusUpgradeRequired, "Upgrade Required"},
    {StatusPreconditionRequired, "Precondition Required"},
    {StatusTooManyRequests, "Too Many Requests"},
    {StatusRequestHeaderFieldsTooLarge, "Request Header Fields Too Large"},
    {StatusUnavailableForLegalReasons, "Unavailable For Legal Reasons"},
    {StatusInternalServerError, "Internal Server Error"},
    {StatusNotImplemented, "Not Implemented"},
    {StatusBadGateway, "Bad Gateway"},
    {StatusServiceUnavailable, "Service Unavailable"},
    {StatusGatewayTimeout, "Gateway Timeout"},
    {StatusHTTPVersionNotSupported, "HTTP Version Not Supported"},
    {StatusVariantAlsoNegotiates, "Variant Also Negotiates"},
    {StatusInsufficientStorage, "Insufficient Storage"},
    {StatusLoopDetected, "Loop Detected"},
    {StatusNotExtended, "Not Extended"},
    {StatusNetworkAuthenticationRequired, "Network Authentication Required"},
};
// Adding or removing an entry must be matched here, or the build stops.
static_assert(std::size(kStatusMessages) == 59);

constexpr std::string_view kUnknownStatus = "Unknown Status Code";

// The phrases indexed by code - 100, filled at compile time.
struct MessageIndex {
  // One slot for each code from 100 to 511, 412 in all. Codes without an entry keep an empty view,
  // which StatusMessage reads as unknown.
  std::string_view by_code[statusMessageMax - statusMessageMin + 1];
  constexpr MessageIndex() : by_code{} {
    // Runs in a constant expression, so an entry whose code falls outside the array fails to
    // compile rather than writing out of bounds.
    for (const StatusEntry& e : kStatusMessages) by_code[e.code - statusMessageMin] = e.message;
  }
};
constexpr MessageIndex kMessageIndex;

// Status-line cache: readers load the published map without a lock; a miss
// builds the line and publishes a grown copy under the lock. Lines and maps
// are never freed, so views handed out stay valid.
using LineMap = std::unordered_map<int64_t, std::string_view>;

struct LineCache {
  std::mutex mu;
  // A deque leaves existing elements in place on push_back. A vector could move short strings,
  // whose bytes sit inside the object, and leave cached views dangling.
  std::deque<std::string> lines;              // every line ever built (stable storage)
  std::deque<std::unique_ptr<LineMap>> maps;  // every map ever published
  // Null until the first line is cached; afterwards it points at the newest map.
  std::atomic<const LineMap*> current{nullptr};
};

LineCache& Cache() {
  static LineCache* cache = new LineCache();  // lives to the end of the process
  return *cache;
}

}  // namespace

std::string_view StatusMessage(int64_t code) {
  // The range check must come first, since the subtraction below would otherwise index outside the
  // array. Code 306 passes it, reads empty slot 206 and still ends as unknown.
  if (code < statusMessageMin || code > statusMessageMax) return kUnknownStatus;
  std::string_view m = kMessageIndex.by_code[code - statusMessageMin];
  return m.empty() ? kUnknownStatus : m;
}

std::string_view StatusLine(int64_t code) {
  // The status of nearly every reply, without the map look-up: the line the cache builds.
  if (code == 200) return "HTTP/1.1 200 OK\r\n";
  LineCache& cache = Cache();
  // Acquire pairs with the release store below, so a reader that sees the new pointer also sees
  // the finished map and the line bytes it refers to.
  if (const LineMap* m = cache.current.load(std::memory_order_acquire)) {
    auto it = m->find(code);
    if (it != m->end()) return it->second;
  }
  std::lock_guard<std::mutex> g(cache.mu);
  // Looked up again under the lock: another thread may have published this code between the first
  // miss and the lock. Without this, a code could get two lines at different addresses.
  const LineMap* m = cache.current.load(std::memory_order_acquire);
  if (m != nullptr) {
    auto it = m->find(code);
    if (it != m->end()) return it->second;
  }
  // Codes without a phrase are cached too: 999 gives "HTTP/1.1 999 Unknown Status Code\r\n".
  cache.lines.push_back(base::Sprintf("HTTP/1.1 %d %s\r\n", code, StatusMessage(code)));
  auto grown = std::make_unique<LineMap>();
  grown->reserve((m != nullptr ? m->size() : 0) + 1);
  // Copies only the views, so old and new maps share the same line bytes. The old map is left
  // untouched because other threads may still be searching it.
  if (m != nullptr) *grown = *m;
  (*grown)[code] = cache.lines.back();
  // Published only after the new entry is in place, as readers take no lock and must not see a map
  // being changed.
  cache.current.store(grown.get(), std::memory_order_release);
  cache.maps.push_back(std::move(grown));
  return cache.lines.back();
}

}  // namespace tamber::pkg::protocol::consts

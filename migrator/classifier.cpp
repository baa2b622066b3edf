/*
 * Turns an error into the retrier's next action: succeed, retry or fail. Classify tests from the
 * most decisive case down, and an error that matches none of them fails. For a wrapped error it
 * takes the action stored in the wrapper, after first waiting out any Retry-After the server sent.
 */
#include "migrator/classifier.h"

#include <strings.h>

#include "backend/vfs/errors.h"
#include "lib/base/strconv.h"
#include "lib/kov/error.h"
#include "lib/sys/http/transport_error.h"
#include "lib/trace/log/logger.h"

namespace migrator {
namespace {

using kov_corelib::retrier::Action;

bool isCanceled(const base::Error& err) {
  // The text is searched too, which catches a cancellation that survives only as words in another
  // error's message.
  if (err.Message().find("context canceled") != std::string::npos) return true;
  if (base::Is(err, base::Canceled)) return true;
  const auto* wrap = backend::vfs::AsWrapError(err);
  return wrap != nullptr && wrap->RawError && base::Is(wrap->RawError, base::Canceled);
}

// The first value of the header, its name matched without regard to letter case.
std::string headerValue(const kov::Header& h, std::string_view name) {
  for (const auto& [k, values] : h) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), name.size()) == 0 && !values.empty()) {
      return values.front();
    }
  }
  return {};
}

// Whether a kov client error's cause can say that it was a time-out.
bool hasTimeoutMethod(const base::Error& cause) {
  return cause && dynamic_cast<const sys::http::TransportError*>(cause.get()) != nullptr;
}

}  // namespace

void Classifier::sleepRetryAfter(const base::Error& raw) {
  const auto* serverErr = base::As<kov::KovServerError>(raw);
  if (serverErr == nullptr) return;
  std::string header = headerValue(serverErr->RequestInfo.Header, "Retry-After");
  if (header.empty()) return;
  // Retry-After may also hold an HTTP date; that does not parse as a number, so there is no wait.
  auto secs = base::ParseInt(header, 10, 64);
  if (!secs.ok()) return;
  int64_t n = *secs;
  if (n > 0) {
    // Comparing in whole seconds before multiplying avoids overflow: 10000000000 seconds is more
    // nanoseconds than an int64_t holds.
    base::Duration d = n >= kMaxRetryAfter / base::Second ? kMaxRetryAfter : n * base::Second;
    if (sleeper_) {
      sleeper_(ctx_, d);
    } else {
      ctx_.WaitFor(std::chrono::nanoseconds(d.Nanoseconds()));
    }
  }
  trace::log::Infof("request kov need sleep, retry after %d seconds", n);
}

Action Classifier::Classify(const base::Error& err) {
  if (!err) return Action::Succeed;
  // Comes before the wrapper check, so a cancelled request neither waits nor retries, whatever
  // action its wrapper holds.
  if (isCanceled(err)) return Action::Fail;
  if (const auto* wrap = backend::vfs::AsWrapError(err)) {
    // The wait blocks the calling thread here and does not depend on the action returned next.
    if (wrap->RawError) sleepRetryAfter(wrap->RawError);
    return wrap->Action;
  }
  if (base::Is(err, backend::vfs::ErrorPreconditionFailed)) return Action::Retry;
  if (const auto* clientErr = dynamic_cast<const kov::KovClientError*>(err.get())) {
    return hasTimeoutMethod(clientErr->Cause) ? Action::Retry : Action::Fail;
  }
  return Action::Fail;
}

}  // namespace migrator

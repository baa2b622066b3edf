/*
 * Implements the per-request state that handlers share: the handler chain and its position, keyed
 * values, recorded errors, the finished signal and the response. Next drives the chain through
 * index_, and the abort methods set up the response before stopping it. Keyed values are guarded
 * by mu_ and the signal by finishedMu_, while the other members are touched here without a lock. A
 * reset returns the object to its starting state for another request.
 */
#include "lib/tamber/pkg/app/context.h"

#include <chrono>

#include "lib/base/panic.h"

namespace tamber::pkg::app {

void FinishedSignal::Wait() {
  std::unique_lock l(mu_);
  // The predicate covers spurious wakeups and a signal that was closed before the wait began.
  cv_.wait(l, [this] { return closed_; });
}

// True once the signal is closed, false if d runs out first.
bool FinishedSignal::WaitFor(base::Duration d) {
  std::unique_lock l(mu_);
  return cv_.wait_for(l, d.chrono(), [this] { return closed_; });
}

bool FinishedSignal::Closed() {
  std::lock_guard l(mu_);
  return closed_;
}

void FinishedSignal::close() {
  {
    std::lock_guard l(mu_);
    closed_ = true;
  }
  // The flag was set under the mutex, so a waiter cannot miss it between its check and its sleep;
  // notifying after the unlock lets woken threads take the mutex at once.
  cv_.notify_all();
}

RequestContext::RequestContext(uint16_t maxParams) { Params.reserve(maxParams); }

std::unique_ptr<RequestContext> NewContext(uint16_t maxParams) {
  return std::make_unique<RequestContext>(maxParams);
}

// Leaves conn_ in place, so that a connection can carry another request; Reset drops it as well.
void RequestContext::ResetWithoutConn() {
  Params.clear();
  Errors.clear();
  ownHandlers_.clear();
  handlers_ = &ownHandlers_;
  index_ = -1;
  fullPath_.clear();
  // The atomic flag spares the lock for requests that never stored a key.
  if (hasKeys_.load(std::memory_order_acquire)) {
    std::unique_lock l(mu_);
    keys_.reset();
    hasKeys_.store(false, std::memory_order_relaxed);
  }
  if (hasFinished_.load(std::memory_order_acquire)) {
    std::lock_guard l(finishedMu_);
    if (finished_) {
      // Closing comes before dropping the pointer, so holders of the signal wake up. Their
      // shared_ptr keeps it alive, and a later Finished call makes a fresh one.
      finished_->close();
      finished_.reset();
    }
    hasFinished_.store(false, std::memory_order_relaxed);
  }
  Request.ResetWithoutConn();
  Response.Reset();
  if (enableTrace_ && traceInfo_) traceInfo_->Reset();
}

void RequestContext::Reset() {
  ResetWithoutConn();
  conn_.reset();
}

std::shared_ptr<FinishedSignal> RequestContext::Finished() {
  std::lock_guard l(finishedMu_);
  if (!finished_) {
    finished_ = std::make_shared<FinishedSignal>();
    hasFinished_.store(true, std::memory_order_release);
  }
  return finished_;
}

// A handler may call Next itself to run the rest of the chain and then continue. With three
// handlers, the first one's nested call runs the second and third and leaves index_ at 3; back in
// the outer loop it becomes 4 and the loop ends. Size and chain are read again on each turn,
// because a handler may change them.
void RequestContext::Next(const base::Context& c) {
  index_ = static_cast<int8_t>(index_ + 1);
  while (index_ < static_cast<int8_t>(handlers_->size())) {
    const HandlerFunc& current = (*handlers_)[static_cast<size_t>(index_)];
    if (handlers_ == &ownHandlers_) {
      // The context's own chain may be replaced while the handler runs: it runs from a copy.
      HandlerFunc h = current;
      h(c, *this);
    } else {
      // A chain set by reference outlives the request; the handler can only point the
      // context elsewhere, not free it.
      current(c, *this);
    }
    index_ = static_cast<int8_t>(index_ + 1);
  }
}

void RequestContext::AbortWithStatus(int code) {
  Response.SetStatusCode(code);
  Abort();
}

// Unlike AbortWithStatus, this first discards whatever response the handlers had built.
void RequestContext::AbortWithMsg(std::string_view msg, int statusCode) {
  Response.Reset();
  Response.SetStatusCode(statusCode);
  Response.Header.SetContentType(server::render::plainContentType);
  Response.SetBodyString(msg);
  Abort();
}

// The chain is aborted before the error is recorded, so a null err panics with the status already
// set.
common::errors::ErrorRef RequestContext::AbortWithError(int code, const base::Error& err) {
  AbortWithStatus(code);
  return Error(err);
}

void RequestContext::Set(const std::string& key, std::any value) {
  std::unique_lock l(mu_);
  if (!keys_) {
    keys_ = std::make_unique<std::unordered_map<std::string, std::any>>();
    hasKeys_.store(true, std::memory_order_release);
  }
  (*keys_)[key] = std::move(value);
}

// Returns a copy of the value, so it stays usable after the lock is released. The flag tells a
// missing key from a stored empty value.
std::pair<std::any, bool> RequestContext::Get(const std::string& key) {
  std::shared_lock l(mu_);
  if (!keys_) return {{}, false};
  auto it = keys_->find(key);
  if (it == keys_->end()) return {{}, false};
  return {it->second, true};
}

std::any RequestContext::MustGet(const std::string& key) {
  auto [v, ok] = Get(key);
  if (!ok) base::ThrowPanic("Key \"" + key + "\" does not exist");
  return v;
}

// fn runs under the shared lock, so it must not call Set on this context: that would wait for the
// same mutex forever.
void RequestContext::ForEachKey(
    const std::function<void(const std::string&, const std::any&)>& fn) {
  std::shared_lock l(mu_);
  if (!keys_) return;
  for (const auto& [k, v] : *keys_) fn(k, v);
}

std::any RequestContext::Value(const std::any& key) {
  const std::string* s = std::any_cast<std::string>(&key);
  if (s == nullptr) {
    // A string literal put into std::any is held as const char*, not std::string, so both forms
    // are accepted. Other key types yield an empty value.
    if (const char* const* cs = std::any_cast<const char*>(&key)) {
      return Get(*cs).first;
    }
    return {};
  }
  return Get(*s).first;
}

common::errors::ErrorRef RequestContext::Error(const base::Error& err) {
  if (!err) base::ThrowPanic("err is nil");
  common::errors::ErrorRef ref;
  if (const auto* fe = dynamic_cast<const common::errors::Error*>(err.get())) {
    // Already a framework error: appended with its own cause, kind and metadata.
    ref = common::errors::New(fe->Err, fe->Type, fe->Meta);
  } else {
    ref = common::errors::New(err, common::errors::ErrorTypePrivate);
  }
  Errors.Append(ref);
  return ref;
}

// Recorded errors, the handler chain and the finished signal are not carried over. Only the keyed
// values are read under a lock, so nothing else may be changing this context meanwhile.
std::unique_ptr<RequestContext> RequestContext::Copy() {
  auto c = std::make_unique<RequestContext>(static_cast<uint16_t>(Params.capacity()));
  c->conn_ = conn_;
  Request.CopyTo(&c->Request);
  Response.CopyTo(&c->Response);
  c->Params.assign(Params.begin(), Params.end());
  c->fullPath_ = fullPath_;
  c->index_ = abortIndex;
  {
    std::shared_lock l(mu_);
    if (keys_) {
      // The map is duplicated, but a pointer stored as a value still refers to the same object in
      // both contexts.
      c->keys_ = std::make_unique<std::unordered_map<std::string, std::any>>(*keys_);
      c->hasKeys_.store(true, std::memory_order_release);
    }
  }
  c->clientIPFunc_ = clientIPFunc_;
  c->formValueFunc_ = formValueFunc_;
  c->binder_ = binder_;
  c->validator_ = validator_;
  return c;
}

std::unique_ptr<protocol::Request> RequestContext::GetRequest() {
  auto r = std::make_unique<protocol::Request>();
  Request.CopyTo(r.get());
  return r;
}

std::unique_ptr<protocol::Response> RequestContext::GetResponse() {
  auto r = std::make_unique<protocol::Response>();
  Response.CopyTo(r.get());
  return r;
}

}  // namespace tamber::pkg::app

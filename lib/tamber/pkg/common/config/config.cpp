/*
 * Builds the server and request settings by running option functions over an object. NewOptions
 * fills in the defaults first and then applies the list in order, so a later option overrides both
 * a default and an earlier option. Request settings start from their member initialisers and can
 * be merged into another object with CopyTo.
 */
#include "lib/tamber/pkg/common/config/config.h"

namespace tamber::pkg::common::config {

namespace {

class noopRegistry final : public Registry {
 public:
  base::Error Register(const RegistryInfo*) override { return {}; }
  base::Error Deregister(const RegistryInfo*) override { return {}; }
};

}  // namespace

std::shared_ptr<Registry> NoopRegistry() {
  // Allocated once and never deleted, so it stays usable while other statics are destroyed.
  // Callers share one object, and the returned pointers compare equal.
  static const std::shared_ptr<Registry>* r =
      new std::shared_ptr<Registry>(std::make_shared<noopRegistry>());
  return *r;
}

void Options::Apply(const std::vector<Option>& opts) {
  for (const Option& op : opts) {
    // An option without a function is skipped, since calling an empty std::function throws.
    if (op.F) op.F(this);
  }
}

std::shared_ptr<Options> NewOptions(const std::vector<Option>& opts) {
  using std::chrono::seconds;
  auto o = std::make_shared<Options>();
  o->KeepAliveTimeout = seconds(60);
  o->ReadTimeout = seconds(180);
  // A peer that never reads its answers must not hold a connection for ever.
  o->WriteTimeout = seconds(60);
  o->IdleTimeout = seconds(180);
  o->RedirectTrailingSlash = true;
  o->MaxRequestBodySize = 4 * 1024 * 1024;
  o->MaxKeepBodySize = 4 * 1024 * 1024;
  o->UnescapePathValues = true;
  o->Network = "tcp";
  o->Addr = ":8888";
  o->BasePath = "/";
  o->ExitWaitTimeout = seconds(5);
  o->ReadBufferSize = 4096;
  o->Registry = NoopRegistry();
  // Has to come after the defaults, which would otherwise overwrite what the options set.
  o->Apply(opts);
  return o;
}

std::string RequestOptions::Tag(const std::string& key) const {
  auto it = tags_.find(key);
  return it == tags_.end() ? std::string() : it->second;
}

void RequestOptions::Apply(const std::vector<RequestOption>& opts) {
  for (const RequestOption& op : opts) {
    if (op.F) op.F(this);
  }
}

void RequestOptions::StartRequest() {
  // With a zero or negative timeout start_ keeps its previous value.
  if (requestTimeout_.Nanoseconds() > 0) start_ = base::Now();
}

void RequestOptions::CopyTo(RequestOptions* dst) const {
  // Merges: a key present on both sides takes this object's value.
  for (const auto& [k, v] : tags_) dst->tags_[k] = v;
  dst->isSD_ = isSD_;
  dst->dialTimeout_ = dialTimeout_;
  dst->readTimeout_ = readTimeout_;
  dst->writeTimeout_ = writeTimeout_;
  dst->requestTimeout_ = requestTimeout_;
  dst->start_ = start_;
}

std::unique_ptr<RequestOptions> NewRequestOptions(const std::vector<RequestOption>& opts) {
  auto o = std::make_unique<RequestOptions>();
  o->Apply(opts);
  return o;
}

}  // namespace tamber::pkg::common::config

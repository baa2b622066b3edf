// Handler types of the request context: a handler, a chain of handlers, the
// hijack handler and the handler-name registry. A HandlerFunc is an
// immutable shared callable: copies keep its identity, so names registered
// for it are found from any copy. Safe to call from many threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/base/context.h"
#include "lib/tamber/pkg/common/utils/utils.h"

namespace tamber::pkg::network {
class Conn;
}

namespace tamber::pkg::app {

class RequestContext;

class HandlerFunc {
 public:
  using Fn = std::function<void(const base::Context&, RequestContext&)>;

  HandlerFunc() = default;
  HandlerFunc(std::nullptr_t) {}  // NOLINT: an empty handler
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, HandlerFunc> &&
             std::is_invocable_v<F&, const base::Context&, RequestContext&>)
  HandlerFunc(F f)  // NOLINT: any callable becomes a handler
      : impl_(std::make_shared<const Impl>(Impl{Fn(f), common::utils::NameOfFunction(f)})) {}

  void operator()(const base::Context& c, RequestContext& ctx) const { impl_->fn(c, ctx); }
  explicit operator bool() const { return impl_ != nullptr; }
  // The identity used by the name registry.
  const void* id() const { return impl_.get(); }
  // The run-time name of the callable.
  const std::string& FunctionName() const;

 private:
  struct Impl {
    Fn fn;
    std::string name;
  };
  std::shared_ptr<const Impl> impl_;
};

using HandlersChain = std::vector<HandlerFunc>;

// The last handler of a chain, or an empty one.
inline HandlerFunc Last(const HandlersChain& c) { return c.empty() ? HandlerFunc() : c.back(); }

using HijackHandler = std::function<void(std::shared_ptr<network::Conn> c)>;

// The handler-name registry, keyed by handler identity.
class HandlerNameOperator {
 public:
  virtual ~HandlerNameOperator() = default;
  virtual std::string GetHandlerName(const HandlerFunc& handler) = 0;
  virtual void SetHandlerName(const HandlerFunc& handler, const std::string& name) = 0;
};

// Stores and looks up display names (empty for a handler never named).
void SetHandlerName(const HandlerFunc& handler, const std::string& name);
std::string GetHandlerName(const HandlerFunc& handler);

}  // namespace tamber::pkg::app

/*
 * Gives access to a handler's callable name and keeps a process-wide registry of display names,
 * keyed by the identity that copies of a HandlerFunc share. The free functions forward to one
 * registry object.
 */
#include "lib/tamber/pkg/app/handler.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace tamber::pkg::app {

const std::string& HandlerFunc::FunctionName() const {
  static const std::string empty;
  return impl_ ? impl_->name : empty;
}

namespace {

class inbuiltHandlerNameOperatorStruct final : public HandlerNameOperator {
 public:
  std::string GetHandlerName(const HandlerFunc& handler) override {
    // Lookups share the lock; registration takes it exclusively.
    std::shared_lock lock(mu_);
    auto it = handlerNames_.find(handler.id());
    return it == handlerNames_.end() ? std::string() : it->second;
  }
  void SetHandlerName(const HandlerFunc& handler, const std::string& name) override {
    std::unique_lock lock(mu_);
    // Naming again replaces the old name. Empty handlers share the null key.
    handlerNames_[handler.id()] = name;
  }

 private:
  std::shared_mutex mu_;
  std::map<const void*, std::string> handlerNames_;
};

HandlerNameOperator& inbuiltHandlerNameOperator() {
  // Deliberately never destroyed, so it stays usable during static destruction.
  static auto* op = new inbuiltHandlerNameOperatorStruct();
  return *op;
}

}  // namespace

void SetHandlerName(const HandlerFunc& handler, const std::string& name) {
  inbuiltHandlerNameOperator().SetHandlerName(handler, name);
}

std::string GetHandlerName(const HandlerFunc& handler) {
  return inbuiltHandlerNameOperator().GetHandlerName(handler);
}

}  // namespace tamber::pkg::app

/*
 * Stores a log ID in a child context as a shared constant string and reads it back by type, trying
 * a plain string first and then a shared pointer to one.
 */
#include "lib/platform/ctxvalues/ctxvalues.h"

namespace platform::ctxvalues {

const base::ContextKey kLogIDKey("K_LOGID");

base::Context SetLogID(const base::Context& ctx, std::string logID) {
  return base::WithValue(ctx, kLogIDKey, std::make_shared<const std::string>(std::move(logID)));
}

std::pair<std::string, bool> getStringFromContext(const base::Context& ctx,
                                                  const base::ContextKey& key) {
  if (auto text = ctx.Value<std::string>(key)) return {*text, true};
  // Both checks are needed before the double dereference: the entry may be absent, or present but
  // holding a null pointer.
  if (auto ref = ctx.Value<std::shared_ptr<const std::string>>(key); ref && *ref) {
    return {**ref, true};
  }
  return {"", false};
}

std::pair<std::string, bool> LogID(const base::Context& ctx) {
  return getStringFromContext(ctx, kLogIDKey);
}

std::string LogIDDefault(const base::Context& ctx) {
  std::string id = LogID(ctx).first;
  return id.empty() ? "-" : id;
}

}  // namespace platform::ctxvalues

#include "lib/platform/logs/ctx_kvs.h"

#include <vector>

namespace platform::logs {

const base::ContextKey kKVsKey("K_KVs");
const base::ContextKey kMetricsTagKey("K_Metrics_Tag");
const base::ContextKey kStackInfoKey("K_STACK_INFO");
const base::ContextKey DynamicLogLevelKey("K_DYNAMIC_LOG_LEVEL");
const base::ContextKey LocationCtxKey("LocationCtxKey");

std::shared_ptr<const ctxKVs> getKVsByKeyName(const base::Context& ctx,
                                              const base::ContextKey& key) {
  return ctx.Value<ctxKVs>(key);
}

std::shared_ptr<const ctxKVs> getKVs(const base::Context& ctx) {
  return getKVsByKeyName(ctx, kKVsKey);
}

utils::Values recursiveAllKVs(const ctxKVs* link) {
  std::vector<const ctxKVs*> links;
  size_t total = 0;
  for (const ctxKVs* l = link; l != nullptr; l = l->pre.get()) {
    links.push_back(l);
    total += l->kvs.size();
  }
  utils::Values all;
  all.reserve(total);
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    all.insert(all.end(), (*it)->kvs.begin(), (*it)->kvs.end());
  }
  return all;
}

utils::Values GetAllKVs(const base::Context& ctx) {
  auto link = getKVs(ctx);
  return link ? recursiveAllKVs(link.get()) : utils::Values{};
}

}  // namespace platform::logs

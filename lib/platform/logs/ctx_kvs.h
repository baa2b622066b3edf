// What a context carries for the service logger: chains of key-values added to every record
// (and of metric tags), the stack to attach, a per-context level and a location override.
// Contexts and chain links are immutable; every function may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/context.h"
#include "lib/platform/logs/utils/value.h"

namespace platform::logs {

// One link of a key-value chain: its own pairs and the older link.
struct ctxKVs {
  utils::Values kvs;
  std::shared_ptr<const ctxKVs> pre;
};

// Which stack to attach to a record.
enum class StackInfo : uint8_t { NoPrint = 0, CurrTask = 1, AllTasks = 2 };

extern const base::ContextKey kKVsKey;           // "K_KVs": ctxKVs
extern const base::ContextKey kMetricsTagKey;    // "K_Metrics_Tag": ctxKVs
extern const base::ContextKey kStackInfoKey;     // "K_STACK_INFO": StackInfo
extern const base::ContextKey DynamicLogLevelKey;  // "K_DYNAMIC_LOG_LEVEL": int
// A std::string under this key replaces the computed location of a record.
extern const base::ContextKey LocationCtxKey;

// The newest link stored under key, or null.
std::shared_ptr<const ctxKVs> getKVsByKeyName(const base::Context& ctx, const base::ContextKey& key);
std::shared_ptr<const ctxKVs> getKVs(const base::Context& ctx);

// All pairs of the chain from link back to the oldest link, oldest link first.
utils::Values recursiveAllKVs(const ctxKVs* link);

// All key-values of the context's "K_KVs" chain, oldest first.
utils::Values GetAllKVs(const base::Context& ctx);

}  // namespace platform::logs

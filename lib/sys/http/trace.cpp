/*
 * Stores the hooks in the context under one key as a list that is never changed once stored:
 * adding a hook builds a new list, so the earlier context keeps its own.
 */
#include "lib/sys/http/trace.h"

namespace sys::http {
namespace {

const base::ContextKey kClientTraceKey("sys.http.client_trace");

// The hooks of one context as an immutable list shared with derived contexts.
struct TraceList {
  std::vector<std::shared_ptr<const ClientTrace>> hooks;  // latest first
};

}  // namespace

base::Context WithClientTrace(const base::Context& ctx, std::shared_ptr<const ClientTrace> trace) {
  // Keeps null pointers out of the list.
  if (!trace) return ctx;
  auto list = std::make_shared<TraceList>();
  list->hooks.push_back(std::move(trace));
  if (auto old = ctx.Value<TraceList>(kClientTraceKey)) {
    // Adding B after A gives {B, A}; only the shared pointers are copied.
    list->hooks.insert(list->hooks.end(), old->hooks.begin(), old->hooks.end());
  }
  return base::WithValue(ctx, kClientTraceKey, std::shared_ptr<const TraceList>(std::move(list)));
}

std::vector<std::shared_ptr<const ClientTrace>> ClientTraces(const base::Context& ctx) {
  auto list = ClientTraceList(ctx);
  if (!list) return {};
  return *list;
}

std::shared_ptr<const std::vector<std::shared_ptr<const ClientTrace>>> ClientTraceList(
    const base::Context& ctx) {
  auto list = ctx.Value<TraceList>(kClientTraceKey);
  if (!list) return nullptr;
  // The result points at the vector but shares ownership of the whole TraceList, so it stays valid
  // after the context is gone.
  return {list, &list->hooks};
}

}  // namespace sys::http

/*
 * Holds two process-wide objects behind accessor functions: the tracer slot, which starts with the
 * no-op tracer, and the tables of predefined tag names. Both are function-local statics, built on
 * first use, so static initializers elsewhere can call in early. An append updates the table first
 * and then forwards to the tracer; lookups take the lock shared and return a copy that stays valid
 * after it is released.
 */
#include "lib/quorvtracer/registry.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "lib/quorvtracer/noop.h"

namespace quorvtracer {
namespace {

struct registerTracer {
  std::shared_ptr<Tracer> tracer = defaultNoopTracer();
  bool register_ = false;
};

registerTracer& globalTracer() {
  static registerTracer slot;
  return slot;
}

using TagTable = std::map<std::string, std::vector<std::string>, std::less<>>;

struct predefine {
  std::optional<TagTable> eventMetricsTags;
  std::optional<TagTable> spanMetricsTags;
  std::optional<TagTable> customMetrics;
  std::optional<std::map<std::string, GlobalTag>> globalTags;
  bool consumerSpanTagRegistered = false;
  std::shared_mutex lock;
};

predefine& predefineTags() {
  static predefine p;
  return p;
}

}  // namespace

std::shared_ptr<Tracer> GlobalTracer() { return globalTracer().tracer; }
bool IsRegistered() { return globalTracer().register_; }

base::Error AppendSpanMetricTags(std::string_view spanType,
                                 const std::vector<std::string>& extraTagNames) {
  predefine& p = predefineTags();
  std::unique_lock lock(p.lock);
  if (!p.spanMetricsTags) p.spanMetricsTags.emplace();
  std::vector<std::string>& entry = (*p.spanMetricsTags)[std::string(spanType)];
  // The merged list is stored before the tracer is asked, so the names stay registered even if the
  // tracer returns an error.
  entry = MergeSlice(entry, extraTagNames);
  return globalTracer().tracer->AppendSpanMetricTags(spanType, extraTagNames);
}

std::optional<std::vector<std::string>> SpanMetricTags(std::string_view spanType) {
  predefine& p = predefineTags();
  std::shared_lock lock(p.lock);
  if (!p.spanMetricsTags) return std::nullopt;
  auto it = p.spanMetricsTags->find(spanType);
  if (it == p.spanMetricsTags->end()) return std::nullopt;
  return it->second;
}

bool Contains(const std::vector<std::string>& list, std::string_view s) {
  for (const std::string& e : list) {
    if (e == s) return true;
  }
  return false;
}

std::vector<std::string> MergeSlice(const std::vector<std::string>& source,
                                    const std::vector<std::string>& extra) {
  std::vector<std::string> out = source;
  for (const std::string& name : extra) {
    // Testing against out and not source also catches repeats within extra.
    if (!Contains(out, name)) out.push_back(name);
  }
  return out;
}

}  // namespace quorvtracer

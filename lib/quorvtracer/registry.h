// The process-wide tracer slot of the tracing interface and the registry of
// predefined metric tag names. The registry has its own read-write lock; the
// slot is set before other threads run and only read afterwards.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/quorvtracer/tracer.h"

namespace quorvtracer {

// The tracer in the slot (the no-op tracer unless one was registered).
std::shared_ptr<Tracer> GlobalTracer();
// Whether a tracer was registered.
bool IsRegistered();

// Merges the tag names into the span type's entry and hands them to the
// tracer in the slot (still under the registry's lock, so that tracer must
// not call back into the registry); returns that tracer's error.
base::Error AppendSpanMetricTags(std::string_view spanType,
                                 const std::vector<std::string>& extraTagNames);
// The span type's entry, or none.
std::optional<std::vector<std::string>> SpanMetricTags(std::string_view spanType);

// True when some element equals s exactly.
bool Contains(const std::vector<std::string>& list, std::string_view s);
// source, then each extra name not yet in the result, in order.
std::vector<std::string> MergeSlice(const std::vector<std::string>& source,
                                    const std::vector<std::string>& extra);

}  // namespace quorvtracer

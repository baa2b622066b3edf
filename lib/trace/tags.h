// Tags: a map from text to value that also serves as a start option, and the
// start option that turns identifier drawing off. A plain value; one thread
// at a time.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "lib/trace/opentracing/tracer.h"

namespace trace {

class Tags : public std::map<std::string, opentracing::Value> {
 public:
  using std::map<std::string, opentracing::Value>::map;
  // Sets each entry into the options' tags, replacing values of the same key.
  void Apply(opentracing::StartSpanOptions& o) const;
  // One "key:value" text per entry.
  std::vector<std::string> ToSlice() const;
  // One JSON object with the keys in sorted order; fails for a value that
  // has no JSON form.
  base::Result<std::string> Marshal() const;
};

// {"_ngid": true}: every identifier of a span started with it is 0.
const Tags& NoRandomIDTag();

}  // namespace trace

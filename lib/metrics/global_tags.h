// The process's global tags: name and value pairs carried behind the caller's tags by every
// legacy record, with their byte form. One instance for the process; safe from any thread.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lib/metrics/entity.h"

namespace metrics {

class globalTags {
 public:
  globalTags() : data_(std::make_shared<const std::string>()) {}

  // Replaces any tag of that name, then adds the pair at the end. An invalid pair stays in the
  // list but adds nothing to the byte form.
  void AddTag(const std::string& name, const std::string& value);
  // The byte form ("name=value" joined by "|"), a snapshot that later changes leave alone.
  std::shared_ptr<const std::string> Bytes() const;
  std::vector<T> Tags() const;

 private:
  bool removeTagWithoutLock(const std::string& name);

  mutable std::shared_mutex mu_;
  std::vector<T> tags_;
  std::shared_ptr<const std::string> data_;
};

// The process's global tags.
globalTags& gTags();
// AddTag on the process's global tags.
void AddGlobalTag(const std::string& name, const std::string& value);

}  // namespace metrics

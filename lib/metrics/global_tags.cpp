/*
 * Keeps the tag list and its joined byte form in step under one lock. A change builds a new string
 * and swaps the shared pointer, so readers need only a shared lock and a snapshot already handed
 * out is never altered.
 */
#include "lib/metrics/global_tags.h"

#include <algorithm>
#include <mutex>

namespace metrics {

void globalTags::AddTag(const std::string& name, const std::string& value) {
  std::unique_lock lk(mu_);
  removeTagWithoutLock(name);
  tags_.push_back(Tag(name, value));
  std::string next = *data_;
  // At this point data_ covers exactly the other tags, so only the new pair is appended: with
  // a=1|b=2, adding a=3 gives b=2|a=3.
  appendTags(next, {tags_.back()});
  data_ = std::make_shared<const std::string>(std::move(next));
}

bool globalTags::removeTagWithoutLock(const std::string& name) {
  auto it = std::remove_if(tags_.begin(), tags_.end(), [&](const T& t) { return t.Name == name; });
  if (it == tags_.end()) return false;
  tags_.erase(it, tags_.end());
  std::string next;
  appendTags(next, tags_);
  data_ = std::make_shared<const std::string>(std::move(next));
  return true;
}

std::shared_ptr<const std::string> globalTags::Bytes() const {
  std::shared_lock lk(mu_);
  return data_;
}

std::vector<T> globalTags::Tags() const {
  std::shared_lock lk(mu_);
  return tags_;
}

globalTags& gTags() {
  static globalTags* g = new globalTags;  // lives as long as the process
  return *g;
}

void AddGlobalTag(const std::string& name, const std::string& value) { gTags().AddTag(name, value); }

}  // namespace metrics

/*
 * Maps a caller's tag list to one shared text with the global tags appended. A lookup builds the
 * key on the stack, tries a plain load and builds the text only on a miss. GetOrCreate and Set
 * share one insertion counter, and every 16383rd count removes entries, while entities already
 * holding a text keep it alive.
 */
#include "lib/metrics/tag_cache.h"

#include <cstring>

#include "lib/metrics/errors.h"
#include "lib/metrics/global_tags.h"

namespace metrics {

namespace {

// The key of a tag list, built on the stack; it moves to the heap past 512 bytes.
class keyBuf {
 public:
  bool empty() const { return size() == 0; }
  size_t size() const { return heap_.empty() ? n_ : heap_.size(); }
  void push_back(char c) { append(&c, 1); }
  void append(const char* p, size_t n) {
    // A key of exactly 512 bytes still fits; the first append beyond that copies the stack part
    // over, and a non-empty heap_ then marks where the key lives.
    if (heap_.empty() && n_ + n <= sizeof(stack_)) {
      std::memcpy(stack_ + n_, p, n);
      n_ += n;
      return;
    }
    if (heap_.empty()) heap_.assign(stack_, n_);
    heap_.append(p, n);
  }
  std::string_view view() const { return heap_.empty() ? std::string_view(stack_, n_) : heap_; }

 private:
  char stack_[512];
  size_t n_ = 0;
  std::string heap_;
};

std::string samplesText(const std::vector<std::string>& samples) {
  std::string s = "[";
  for (size_t i = 0; i < samples.size(); i++) {
    if (i > 0) s += ' ';
    s += samples[i];
  }
  return s + "]";
}

}  // namespace

entityParts tagCache::MakeMetricEntity(metricsType mt, std::string_view prefix,
                                       std::string_view name, double v, int64_t ts,
                                       const std::vector<T>& tags) {
  return entityParts{mt, prefix, name, v, ts, GetOrCreate(tags)};
}

cachedTagsRef tagCache::GetOrCreate(const std::vector<T>& tags) {
  keyBuf key;
  appendTags(key, tags);
  std::string_view k = key.view();
  if (auto [found, ok] = m_->Load(k); ok) return found;
  auto [stored, loaded] = m_->LoadOrStoreLazy(k, [k] {
    // A snapshot of the global tags: one added later does not reach texts already cached.
    std::shared_ptr<const std::string> global = gTags().Bytes();
    auto ct = std::make_shared<cachedTags>();
    ct->tb.reserve(k.size() + global->size() + 1);
    ct->tb.assign(k);
    if (!global->empty()) {
      if (!k.empty()) ct->tb.push_back('|');
      ct->tb.append(*global);
    }
    return cachedTagsRef(std::move(ct));
  });
  // Only the thread whose entry went in counts it.
  if (!loaded) {
    uint64_t n = setn_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n % cacheCapacity == 0) trim();
  }
  return stored;
}

void tagCache::trim() {
  std::vector<std::string> samples;
  m_->Range([&](const std::string& key, const cachedTagsRef&) {
    if (m_->Delete(key) && samples.size() < maxWarnN) samples.push_back(key);
    // Checked after the deletion, so an entry goes even at the limit: 16383 entries shrink to
    // 16382, 32765 to 16383.
    return static_cast<uint64_t>(m_->Len()) > cacheCapacity;
  });
  logfunc("[WARN] dornel/metrics: too many tags. samples: %s", samplesText(samples));
}

void tagCache::clearAll() {
  std::vector<std::string> samples;
  m_->Range([&](const std::string& key, const cachedTagsRef&) {
    if (m_->Delete(key) && samples.size() < maxWarnN) samples.push_back(key);
    return true;
  });
  logfunc("[WARN] dornel/metrics: too many tags. samples: %s", samplesText(samples));
}

void tagCache::Set(std::string_view key, cachedTagsRef tags) {
  uint64_t n = setn_.fetch_add(1, std::memory_order_relaxed) + 1;
  // Clearing comes before the store, so the new entry survives.
  if (n % cacheCapacity == 0) clearAll();
  m_->Store(key, std::move(tags));
}

}  // namespace metrics

/*
 * Serves and maintains the series of one metric: Get turns tag values into a key and returns the
 * cursor stored under it, creating one on first use, while GC and Pack walk a copy of the map's
 * entries. Lookups take mu_ shared and insertions or removals take it exclusively; the lock is not
 * held across the validator or a cursor's own work. A refused tag value ends in an error or, if
 * the owning client's settings ask for it, in a series where "-" replaces the bad value.
 */
#include "lib/metrics_core/map_collector.h"

#include <mutex>

#include "lib/base/fmt.h"
#include "lib/metrics_core/client.h"
#include "lib/metrics_core/metric.h"
#include "lib/metrics_core/sender.h"
#include "lib/metrics_core/utils/utils.h"

namespace metrics_core {

// {"a", "/x"} gives "|a|/x", and an empty list gives an empty key. Clearing first lets a caller
// reuse one buffer.
void seriesKey(std::string& out, std::span<const std::string> index) {
  out.clear();
  for (const auto& v : index) {
    out.push_back('|');
    out.append(v);
  }
}

// A pos that is negative or past the last tag leaves the name empty instead of reading out of
// bounds.
base::Error invalidTagError(const metric& m, int pos, const base::Error& cause) {
  std::string name;
  if (pos >= 0 && static_cast<size_t>(pos) < m.tags().size()) name = m.tags()[static_cast<size_t>(pos)];
  return base::Errorf("tag name: \"%s\", %w", name, cause);
}

std::vector<std::string> repairedIndex(std::span<const std::string> index) {
  std::vector<std::string> out;
  out.reserve(index.size());
  for (const auto& v : index) out.push_back(utils::IsValidTagValue(v) ? v : std::string(1, '-'));
  return out;
}

std::shared_ptr<cursor> newCursor(metric* m, std::span<const std::string> index) {
  auto c = std::make_shared<cursor>(m, index);
  c->setPrefix(m->name());
  return c;
}

namespace {
// False when the client is gone or was never set, so Get then reports a refused value as an error.
bool discardInvalidTag(const metric& m) {
  auto c = m.owner();
  return c && c->settings().discardInvalidTag;
}
}  // namespace

std::shared_ptr<cursor> mMap::find(const std::string& key) const {
  std::shared_lock<std::shared_mutex> g(mu_);
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : it->second;
}

std::shared_ptr<cursor> mMap::loadOrStore(const std::string& key, std::shared_ptr<cursor> c, bool* stored) {
  std::unique_lock<std::shared_mutex> g(mu_);
  // When two threads race to create one series, the first cursor stays and both callers receive
  // it; the loser's cursor is dropped and its *stored is false.
  auto [it, inserted] = map_.try_emplace(key, std::move(c));
  *stored = inserted;
  return it->second;
}

std::pair<EmitterPtr, base::Error> mMap::Get(std::span<const std::string> index) {
  thread_local std::string key;  // the pooled key buffer: a known series allocates nothing
  seriesKey(key, index);
  // Comes before any checking, so a list already stored under its own key skips the validator.
  if (auto c = find(key)) return {c, nullptr};
  const bool discard = discardInvalidTag(*metric_);
  if (discard) {
    std::string repairedKey;
    bool renamed = false;
    {
      std::shared_lock<std::shared_mutex> g(mu_);
      if (auto it = renamingMap_.find(key); it != renamingMap_.end()) {
        repairedKey = it->second;
        renamed = true;
      }
    }
    if (renamed) {
      // GC erases from map_ but not from renamingMap_, so the repaired series may be gone; a miss
      // falls through and builds it again.
      if (auto c = find(repairedKey)) return {c, nullptr};
    }
  }
  if (validator_) {
    auto [pos, err] = validator_(index);
    if (err) {
      if (!discard) return {nullptr, invalidTagError(*metric_, pos, err)};
      // If IsValidTagValue refuses "x", {"a", "x"} becomes {"a", "-"} under the key "|a|-". Lists
      // that differ just in refused values thus share a series.
      const auto repaired = repairedIndex(index);
      std::string repairedKey;
      seriesKey(repairedKey, repaired);
      bool stored = false;
      auto c = loadOrStore(repairedKey, newCursor(metric_, repaired), &stored);
      if (stored) {
        std::unique_lock<std::shared_mutex> g(mu_);
        renamingMap_[key] = repairedKey;
        nodeNum_.fetch_add(1);
      }
      return {c, nullptr};
    }
  }
  bool stored = false;
  auto c = loadOrStore(key, newCursor(metric_, index), &stored);
  // Counts insertions: GC does not lower it, whereas size() gives the entries present now.
  if (stored) nodeNum_.fetch_add(1);
  return {c, nullptr};
}

void mMap::GC() {
  std::vector<std::pair<std::string, std::shared_ptr<cursor>>> all;
  {
    std::shared_lock<std::shared_mutex> g(mu_);
    // The copied pointers keep the cursors alive and let Get go on while each one is collected.
    all.assign(map_.begin(), map_.end());
  }
  for (auto& [key, c] : all) {
    c->GC();
    if (!c->IsExpired()) continue;
    std::unique_lock<std::shared_mutex> g(mu_);
    // The lock was released since the copy, so the entry is erased only if the key still holds
    // this same cursor.
    if (auto it = map_.find(key); it != map_.end() && it->second == c) map_.erase(it);
  }
}

void mMap::Pack(base::Time sendTime, std::span<metrics_codec::Message* const> messages) {
  std::vector<std::shared_ptr<cursor>> all;
  {
    std::shared_lock<std::shared_mutex> g(mu_);
    all.reserve(map_.size());
    for (const auto& [key, c] : map_) all.push_back(c);
  }
  auto owner = metric_->owner();
  if (!owner) return;
  for (const auto& c : all) {
    checkMessages(*owner, messages, *metric_);
    c->flatPack(sendTime, messages);
  }
}

void mMap::Send(base::Time sendTime) {
  sendMetric(*metric_, sendTime, [this](base::Time t, std::span<metrics_codec::Message* const> msgs) { Pack(t, msgs); });
}

size_t mMap::size() const {
  std::shared_lock<std::shared_mutex> g(mu_);
  return map_.size();
}

}  // namespace metrics_core

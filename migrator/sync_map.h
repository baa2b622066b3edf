// Small concurrent containers of the engine: SyncMap (a guarded map whose walks run over a
// snapshot, so callbacks may change the map) and SyncSet (a set of names). Every operation may
// be called from any number of threads.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace migrator {

template <class K, class V>
class SyncMap {
 public:
  // Stores v under k unless k is present; returns the value in force and whether it was there.
  std::pair<V, bool> LoadOrStore(const K& k, V v) {
    std::lock_guard<std::mutex> g(mu_);
    auto [it, inserted] = m_.emplace(k, std::move(v));
    return {it->second, !inserted};
  }
  void Store(const K& k, V v) {
    std::lock_guard<std::mutex> g(mu_);
    m_[k] = std::move(v);
  }
  bool Load(const K& k, V* out) const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = m_.find(k);
    if (it == m_.end()) return false;
    if (out != nullptr) *out = it->second;
    return true;
  }
  void Delete(const K& k) {
    std::lock_guard<std::mutex> g(mu_);
    m_.erase(k);
  }
  // Calls fn for each entry of a snapshot until fn returns false.
  void Range(const std::function<bool(const K&, const V&)>& fn) const {
    std::vector<std::pair<K, V>> snap;
    {
      std::lock_guard<std::mutex> g(mu_);
      snap.assign(m_.begin(), m_.end());
    }
    for (const auto& [k, v] : snap) {
      if (!fn(k, v)) return;
    }
  }
  size_t Size() const {
    std::lock_guard<std::mutex> g(mu_);
    return m_.size();
  }

 private:
  mutable std::mutex mu_;
  std::map<K, V> m_;
};

class SyncSet {
 public:
  void Add(const std::string& name) {
    std::lock_guard<std::mutex> g(mu_);
    s_.insert(name);
  }
  void Remove(const std::string& name) {
    std::lock_guard<std::mutex> g(mu_);
    s_.erase(name);
  }
  std::vector<std::string> Names() const {
    std::lock_guard<std::mutex> g(mu_);
    return {s_.begin(), s_.end()};
  }
  int64_t Count() const {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<int64_t>(s_.size());
  }

 private:
  mutable std::mutex mu_;
  std::set<std::string> s_;
};

}  // namespace migrator

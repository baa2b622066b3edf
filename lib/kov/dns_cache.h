// The client's own cache of host addresses: entries live for a fixed time in a map with a
// bounded expiry heap, a background task re-resolves every cached host every RefreshInterval and
// keeps the old addresses when that fails. All operations may be called from any thread; lists
// handed out are shared with the cache and never changed in place.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/result.h"
#include "lib/base/thread.h"

namespace kov {

// The pause between two refresh sweeps.
extern base::Duration RefreshInterval;

using IpList = std::shared_ptr<const std::vector<std::string>>;

struct cacheItem {
  std::string host;
  IpList ipList;
  base::Time expireAt;
  int heapIndex = -1;
  bool keepAlive = false;
};

// A binary min-heap of items by expiry, earliest first.
class priorityQueue {
 public:
  size_t Len() const { return items_.size(); }
  std::shared_ptr<cacheItem> Peek() const { return items_.empty() ? nullptr : items_.front(); }
  void Push(std::shared_ptr<cacheItem> item);
  std::shared_ptr<cacheItem> Pop();

 private:
  bool Less(size_t i, size_t j) const { return items_[i]->expireAt.Before(items_[j]->expireAt); }
  void Swap(size_t i, size_t j);
  void Up(size_t i);
  void Down(size_t i);
  std::vector<std::shared_ptr<cacheItem>> items_;
};

class cache {
 public:
  cache(base::Duration expiration, const base::Clock& clock);
  // The addresses of key when they are fresh or kept alive.
  bool Get(const std::string& key, IpList* out) const;
  void Put(const std::string& key, IpList ipList);
  void Remove(const std::string& key, const std::string& removeIp);
  void SetKeepAlive(const std::string& key);
  std::vector<std::string> Keys() const;

  // Limits of the expiry heap and of one clean-up.
  static constexpr size_t kMaxItems = 100;
  static constexpr int kCleanBatch = 5;

 private:
  void cleanCache();  // inside the write lock

  mutable std::shared_mutex lock_;
  priorityQueue heap_;
  base::Time cleanTime_;
  std::map<std::string, cacheItem> data_;
  base::Duration expiration_;
  const base::Clock* clock_;
};

// The platform's address look-up of a host (an address literal comes back as itself).
using LookupFunc =
    std::function<base::Result<std::vector<std::string>>(const base::Context&, const std::string&)>;
base::Result<std::vector<std::string>> LookupIP(const base::Context& ctx, const std::string& host);

class resolver {
 public:
  resolver(base::Duration expiration, LookupFunc lookup = LookupIP,
           const base::Clock& clock = base::SystemClock());
  ~resolver();
  resolver(const resolver&) = delete;
  resolver& operator=(const resolver&) = delete;

  base::Result<IpList> GetIpList(const base::Context& ctx, const std::string& host);
  base::Result<IpList> GetIpListWithoutCache(const base::Context& ctx, const std::string& host);
  void Remove(const std::string& host, const std::string& ip) { cache_.Remove(host, ip); }
  void SetHostNoExpires(const std::string& host) { cache_.SetKeepAlive(host); }
  std::vector<std::string> getHost() const { return cache_.Keys(); }
  // Stops the refresh task; later calls do nothing.
  void Close();
  // One refresh sweep (the task runs it every RefreshInterval).
  void refreshOnce();

 private:
  void refresh();

  cache cache_;
  LookupFunc lookup_;
  base::Context ctx_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  base::Thread task_;
};

std::shared_ptr<resolver> newResolver(base::Duration expiration, LookupFunc lookup = LookupIP);

}  // namespace kov

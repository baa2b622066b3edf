/*
 * Answers address look-ups from memory and falls back to the look-up function on a miss. The
 * resolver asks its cache first, and a successful look-up is stored through Put, which also does
 * the evicting and cleaning. The cache keeps two views of an entry under one lock: a copy in data_
 * that serves reads, and an item in heap_ that orders expiry. Host and expireAt together tell
 * whether a heap item still describes the map's entry. The resolver's own mutex guards just the
 * closing of the refresh task, never a look-up.
 */
#include "lib/kov/dns_cache.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "lib/base/fmt.h"

namespace kov {

// Read without a lock at the start of each wait, so set it before a resolver is running.
base::Duration RefreshInterval = 30 * base::Second;

// Every move goes through here, which keeps heapIndex equal to the item's position.
void priorityQueue::Swap(size_t i, size_t j) {
  std::swap(items_[i], items_[j]);
  items_[i]->heapIndex = static_cast<int>(i);
  items_[j]->heapIndex = static_cast<int>(j);
}

// From position 5 the parents are 2, then 0. Equal expiries do not swap.
void priorityQueue::Up(size_t i) {
  while (i > 0) {
    size_t parent = (i - 1) / 2;
    if (!Less(i, parent)) break;
    Swap(i, parent);
    i = parent;
  }
}

// The earlier of the two children moves up, or it would end above a sibling that expires before
// it. With 5 items, position 1 has children 3 and 4, and position 2 has none.
void priorityQueue::Down(size_t i) {
  size_t n = items_.size();
  while (true) {
    size_t l = 2 * i + 1;
    if (l >= n) break;
    size_t smallest = l;
    if (l + 1 < n && Less(l + 1, l)) smallest = l + 1;
    if (!Less(smallest, i)) break;
    Swap(i, smallest);
    i = smallest;
  }
}

void priorityQueue::Push(std::shared_ptr<cacheItem> item) {
  item->heapIndex = static_cast<int>(items_.size());
  items_.push_back(std::move(item));
  Up(items_.size() - 1);
}

std::shared_ptr<cacheItem> priorityQueue::Pop() {
  if (items_.empty()) return nullptr;
  size_t last = items_.size() - 1;
  // The root trades places with the last item so that removal happens at the vector's end; Down
  // then restores the order.
  Swap(0, last);
  std::shared_ptr<cacheItem> out = std::move(items_.back());
  items_.pop_back();
  if (!items_.empty()) Down(0);
  out->heapIndex = -1;
  return out;
}

cache::cache(base::Duration expiration, const base::Clock& clock)
    : cleanTime_(clock.Now().Add(expiration)), expiration_(expiration), clock_(&clock) {}

bool cache::Get(const std::string& key, IpList* out) const {
  std::shared_lock<std::shared_mutex> g(lock_);
  auto it = data_.find(key);
  if (it == data_.end()) return false;
  // An expired entry stays in the map, as the shared lock forbids erasing; SetKeepAlive can still
  // revive it.
  if (!it->second.keepAlive && it->second.expireAt.Before(clock_->Now())) return false;
  *out = it->second.ipList;
  return true;
}

void cache::Put(const std::string& key, IpList ipList) {
  std::unique_lock<std::shared_mutex> g(lock_);
  auto item = std::make_shared<cacheItem>();
  item->host = key;
  item->ipList = std::move(ipList);
  item->expireAt = clock_->Now().Add(expiration_);
  // The map gets a copy, so later marks and address removals never reach the heap item. A fresh
  // item has keepAlive false, which ends an earlier mark.
  data_[key] = *item;
  heap_.Push(item);
  // Putting a host again leaves its old item queued, so the limit counts queued items, not hosts.
  if (heap_.Len() > kMaxItems) {
    std::shared_ptr<cacheItem> old = heap_.Pop();
    auto it = data_.find(old->host);
    // A host stored again later has another expireAt; then the popped item is outdated and the map
    // entry stays.
    if (it != data_.end() && it->second.expireAt.Equal(old->expireAt)) data_.erase(it);
  }
  if (clock_->Now().After(cleanTime_)) cleanCache();
}

void cache::cleanCache() {
  base::Time now = clock_->Now();
  cleanTime_ = now.Add(expiration_);
  // The batch limit bounds the work done under the write lock; the earliest item comes first, so
  // the first unexpired one ends the run.
  for (int i = 0; i < kCleanBatch; ++i) {
    std::shared_ptr<cacheItem> first = heap_.Peek();
    if (!first || !first->expireAt.Before(now)) break;
    heap_.Pop();
    auto it = data_.find(first->host);
    if (it != data_.end() && it->second.expireAt.Equal(first->expireAt)) data_.erase(it);
  }
}

void cache::Remove(const std::string& key, const std::string& removeIp) {
  std::unique_lock<std::shared_mutex> g(lock_);
  auto it = data_.find(key);
  if (it == data_.end()) return;
  // Readers may hold the old list, so a new one is built. When no address is left the host goes
  // too, and the next GetIpList looks it up again.
  auto kept = std::make_shared<std::vector<std::string>>();
  for (const std::string& ip : *it->second.ipList) {
    if (ip != removeIp) kept->push_back(ip);
  }
  if (kept->empty()) {
    data_.erase(it);
    return;
  }
  it->second.ipList = std::move(kept);
}

void cache::SetKeepAlive(const std::string& key) {
  std::unique_lock<std::shared_mutex> g(lock_);
  auto it = data_.find(key);
  if (it != data_.end()) it->second.keepAlive = true;
}

std::vector<std::string> cache::Keys() const {
  std::shared_lock<std::shared_mutex> g(lock_);
  std::vector<std::string> out;
  out.reserve(data_.size());
  for (const auto& [k, v] : data_) out.push_back(k);
  return out;
}

base::Result<std::vector<std::string>> LookupIP(const base::Context& ctx, const std::string& host) {
  if (ctx.Err()) return ctx.Err();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo repeats each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    return base::New(base::Sprintf("lookup %s: %s", host, gai_strerror(rc)));
  }
  std::vector<std::string> out;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (ai->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, buf, sizeof buf);
    } else if (ai->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, buf,
                sizeof buf);
    } else {
      continue;
    }
    std::string ip = buf;
    bool seen = false;
    for (const std::string& s : out) seen = seen || s == ip;
    if (!seen) out.push_back(ip);
  }
  freeaddrinfo(res);
  return out;
}

resolver::resolver(base::Duration expiration, LookupFunc lookup, const base::Clock& clock)
    : cache_(expiration, clock), lookup_(std::move(lookup)) {
  // Started in the body, once every member the task uses is constructed.
  base::ThreadOptions opts;
  opts.name = "kov-dns-refresh";
  task_.Start([this] { refresh(); }, opts);
}

resolver::~resolver() {
  // Must come before Join, which would otherwise wait on a loop that never ends.
  Close();
  task_.Join();
}

base::Result<IpList> resolver::GetIpList(const base::Context& ctx, const std::string& host) {
  IpList hit;
  if (cache_.Get(host, &hit)) return hit;
  return GetIpListWithoutCache(ctx, host);
}

base::Result<IpList> resolver::GetIpListWithoutCache(const base::Context& ctx,
                                                     const std::string& host) {
  auto ips = lookup_(ctx, host);
  // A failure leaves the cached entry untouched, which refreshOnce relies on.
  if (!ips.ok()) return ips.err();
  IpList list = std::make_shared<const std::vector<std::string>>(std::move(*ips));
  cache_.Put(host, list);
  return list;
}

void resolver::Close() {
  std::lock_guard<std::mutex> g(mu_);
  closed_ = true;
  cv_.notify_all();
}

void resolver::refreshOnce() {
  // Works on a copy of the host names, so no cache lock is held during look-ups.
  for (const std::string& host : getHost()) {
    if (!GetIpListWithoutCache(ctx_, host).ok()) SetHostNoExpires(host);
  }
}

void resolver::refresh() {
  std::unique_lock<std::mutex> lk(mu_);
  while (!closed_) {
    if (cv_.wait_for(lk, RefreshInterval.chrono(), [this] { return closed_; })) break;
    // Released for the sweep, so that Close need not wait for slow look-ups.
    lk.unlock();
    refreshOnce();
    lk.lock();
  }
}

std::shared_ptr<resolver> newResolver(base::Duration expiration, LookupFunc lookup) {
  return std::make_shared<resolver>(expiration, std::move(lookup));
}

}  // namespace kov

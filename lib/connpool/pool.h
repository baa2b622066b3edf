// A pool of connections with a bounded number open, a bounded idle queue, expiry by idle time,
// age and uses, an optional health check, and a maximum that may be raised while in use. Any
// number of threads may share a pool.
#pragma once

#include <functional>
#include <memory>

#include "lib/base/clock.h"
#include "lib/base/duration.h"
#include "lib/connpool/conn.h"

namespace connpool {

extern const base::Error ErrClosed;                // "pool is closed"
extern const base::Error ErrMaxActiveConnReached;  // "MaxActiveConnReached"

struct Config {
  int InitialCap = 0;
  int MaxCap = 0;
  int MaxIdle = 0;
  std::function<base::Result<ConnPtr>()> Factory;
  std::function<base::Error(const ConnPtr&)> Close;
  std::function<base::Error(const ConnPtr&)> Ping;  // optional
  base::Duration IdleTimeout;                        // 0 or less: no limit
  base::Duration LifeTime;                           // 0 or less: no limit
  uint32_t LifeCounter = 0;                          // 0: no limit
  const base::Clock* clock = nullptr;                // the time of expiry; null: the system clock
};

class Pool {
 public:
  virtual ~Pool() = default;
  // Closes a connection the pool counted as open (one that failed).
  virtual base::Error Close(const ConnPtr& c) = 0;
  // An idle connection, a new one while fewer than the maximum are open, or waits for one. A
  // pool whose maximum is 0 or less and that has no connection open answers
  // ErrMaxActiveConnReached at once: nothing could ever come back to it.
  virtual base::Result<ConnPtr> Get() = 0;
  virtual int GetMaxCap() const = 0;
  virtual int Len() const = 0;
  virtual int Opening() const = 0;
  // Gives a connection back for reuse.
  virtual base::Error Put(const ConnPtr& c) = 0;
  virtual void Release() = 0;
  virtual base::Error SetMaxCap(int n) = 0;
};

base::Result<std::shared_ptr<Pool>> NewChannelPool(Config cfg);

}  // namespace connpool

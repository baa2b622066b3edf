// Request-tracing hooks carried by a context: connection requested, connection obtained (with
// whether it came from the idle pool) and first response byte. Every exchange made under the
// context reports to every hook attached to it, the latest first; hooks attached earlier keep
// firing. Hooks run on the thread that made the request and must be safe to call from it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/time.h"

namespace sys::http {

struct ClientTrace {
  // A connection was asked for (the exchange started, per-host waiting included).
  std::function<void(base::MonoTime at)> GetConn;
  // A connection was obtained; reused is true when it came from the idle pool.
  std::function<void(bool reused, base::MonoTime at)> GotConn;
  // The first byte of the response arrived.
  std::function<void(base::MonoTime at)> GotFirstResponseByte;
};

// ctx with trace added to the hooks already attached to it.
base::Context WithClientTrace(const base::Context& ctx, std::shared_ptr<const ClientTrace> trace);

// Every hook attached to ctx, the latest first.
std::vector<std::shared_ptr<const ClientTrace>> ClientTraces(const base::Context& ctx);
// The same hooks as the context holds them, without a copy; null when there are none.
std::shared_ptr<const std::vector<std::shared_ptr<const ClientTrace>>> ClientTraceList(
    const base::Context& ctx);

}  // namespace sys::http

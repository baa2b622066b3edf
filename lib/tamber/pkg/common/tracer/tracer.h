// Tracer contracts: a tracer's start and finish hooks around each request,
// and the controller that runs every tracer of a server. Tracers are added
// before serving; the hooks then run on the tasks of many connections.
#pragma once

#include "lib/base/context.h"
#include "lib/base/error.h"

namespace tamber::pkg::app {
class RequestContext;
}

namespace tamber::pkg::common::tracer {

class Tracer {
 public:
  virtual ~Tracer() = default;
  virtual void Finish(const base::Context& ctx, app::RequestContext& c) = 0;
  virtual base::Context Start(const base::Context& ctx, app::RequestContext& c) = 0;
};

class Controller {
 public:
  virtual ~Controller() = default;
  virtual void Append(std::shared_ptr<Tracer> t) = 0;
  virtual void DoFinish(const base::Context& ctx, app::RequestContext& c, const base::Error& err) = 0;
  virtual base::Context DoStart(const base::Context& ctx, app::RequestContext& c) = 0;
  virtual bool HasTracer() const = 0;
};

}  // namespace tamber::pkg::common::tracer

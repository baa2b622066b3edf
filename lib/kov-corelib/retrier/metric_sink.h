// The capability by which the retrier recognises the storage core library's
// metric wrapper: a sink that wants the library's metric definitions created
// on it before it is used. Implementations must accept calls from any thread.
#pragma once

namespace kov_corelib::retrier {

class PreRegistrableMetrics {
 public:
  virtual ~PreRegistrableMetrics() = default;
  // Pre-creates every metric of the library's definition table on the sink.
  virtual void PreRegisterMetrics() = 0;
};

}  // namespace kov_corelib::retrier

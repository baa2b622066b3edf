// The transfer retrier's error classifier: honours the verdict a storage backend attached to
// its error (WrapError), waits out a kov server's Retry-After first, stops on cancellation, and
// judges precondition failures and kov client errors itself. Stateless apart from the optional
// context that ends Retry-After waits; safe from any number of threads.
#pragma once

#include <functional>
#include <optional>

#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/kov-corelib/retrier/action.h"

namespace migrator {

// The longest Retry-After wait; a server asking for more is waited on for this long.
inline constexpr base::Duration kMaxRetryAfter = 60 * base::Second;

class Classifier final : public kov_corelib::retrier::Classifier {
 public:
  // Waits for the duration unless ctx ends first.
  using Sleeper = std::function<void(const base::Context& ctx, base::Duration d)>;

  Classifier() = default;
  // Retry-After waits end when ctx ends (the engine passes its own context).
  explicit Classifier(base::Context ctx) : ctx_(std::move(ctx)) {}
  // Tests replace the wait.
  Classifier(base::Context ctx, Sleeper sleeper) : ctx_(std::move(ctx)), sleeper_(std::move(sleeper)) {}

  kov_corelib::retrier::Action Classify(const base::Error& err) override;

 private:
  void sleepRetryAfter(const base::Error& raw);

  base::Context ctx_ = base::Background();
  Sleeper sleeper_;
};

}  // namespace migrator

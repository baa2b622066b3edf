// The verdict on one attempt's outcome and the classifier that gives it.
// Classifiers are called by every Run of a retrier, so they must be safe from
// several threads when the retrier is shared.
#pragma once

#include "lib/base/error.h"

namespace kov_corelib::retrier {

enum Action : int {
  Succeed = 0,    // the outcome is final; stop
  Fail = 1,       // a final failure; stop
  Retry = 2,      // run the work again after the next interval
  FastRetry = 3,  // run it again at once; it uses up an interval all the same
};

class Classifier {
 public:
  virtual ~Classifier() = default;
  // Called for every finished attempt, a success (no error) included.
  virtual Action Classify(const base::Error& err) = 0;
};

// Succeed for no error, Retry for any error.
class DefaultClassifier final : public Classifier {
 public:
  Action Classify(const base::Error& err) override { return err ? Retry : Succeed; }
};

}  // namespace kov_corelib::retrier

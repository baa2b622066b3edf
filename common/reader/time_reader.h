// A reader that adds up the time spent inside the reads of the reader it
// wraps, on the monotonic clock. Not synchronised: Duration is meant to be
// read by the thread that reads, after its reads.
#pragma once

#include <memory>

#include "lib/base/clock.h"
#include "lib/base/duration.h"
#include "lib/base/io.h"

namespace common::reader {

class TimeReader : public base::Reader {
 public:
  // The time spent inside reads so far.
  virtual base::Duration Duration() const = 0;
};

// A timing reader over *reader (which must outlive it), or null when reader
// is null. The clock must outlive the reader.
std::unique_ptr<TimeReader> NewTimeReader(base::Reader* reader,
                                          const base::Clock& clock = base::SystemClock());

}  // namespace common::reader

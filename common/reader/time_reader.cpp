#include "common/reader/time_reader.h"

#include "lib/base/defer.h"

namespace common::reader {
namespace {

class timeReader final : public TimeReader {
 public:
  timeReader(base::Reader& r, const base::Clock& clock) : r_(&r), clock_(&clock) {}

  base::IoResult Read(uint8_t* p, size_t n) override {
    // Adds the elapsed time on every way out of the read, a throw included.
    base::Defer accumulateLatency([this, start = clock_->Mono()] { t_ += clock_->Since(start); });
    return r_->Read(p, n);
  }
  base::Duration Duration() const override { return t_; }

 private:
  base::Reader* r_;
  const base::Clock* clock_;
  base::Duration t_;
};

}  // namespace

std::unique_ptr<TimeReader> NewTimeReader(base::Reader* reader, const base::Clock& clock) {
  if (reader == nullptr) return nullptr;
  return std::make_unique<timeReader>(*reader, clock);
}

}  // namespace common::reader

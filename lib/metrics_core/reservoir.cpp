/*
 * Accumulates values and reports them for stores, rates, counters and delta counters, and picks
 * the reservoir for a value's type. In these four kinds merging threads write atomics alone, while
 * lastValue_, currValue_ and the report flag are plain and belong to the one packing thread. The
 * cumulative kinds keep their sum and remember the previous report; rates and stores are emptied
 * when values() is read.
 */
#include "lib/metrics_core/reservoir.h"

#include <bit>
#include <cmath>
#include <limits>

#include "lib/base/fmt.h"
#include "lib/metrics_core/ckms.h"
#include "lib/metrics_core/summary.h"
#include "lib/metrics_core/utils/utils.h"

namespace metrics_core {

namespace {
// Marks a store that holds nothing.
const uint64_t nInfBits = std::bit_cast<uint64_t>(-std::numeric_limits<double>::infinity());
}  // namespace

// A nonzero integer part is added and valuef is then not looked at; zero in both adds nothing.
void atomicSum::add(const Value& v) {
  if (v.value != 0) {
    value_.fetch_add(v.value, std::memory_order_relaxed);
  } else if (v.valuef != 0 || std::isnan(v.valuef)) {
    utils::AtomicAddFloat64(valuefBits_, v.valuef);
  }
}

double atomicSum::total() const {
  const int64_t i = value_.load(std::memory_order_relaxed);
  const double f = std::bit_cast<double>(valuefBits_.load(std::memory_order_relaxed));
  return f + static_cast<double>(i);
}

// Each sum is read and zeroed in one step; a load followed by a store could drop an add made in
// between.
double atomicSum::exchangeZero() {
  const int64_t i = value_.exchange(0, std::memory_order_relaxed);
  const double f = std::bit_cast<double>(valuefBits_.exchange(0, std::memory_order_relaxed));
  return f + static_cast<double>(i);
}

bool summingReservoir::merge(const Value& v) {
  if (!res_.accepts(v)) return false;
  sum_.add(v);
  return true;
}

// With totals of 10 and then 15, the first call returns {10, 0} and the second {15, 10}, leaving
// 10 in lastValue_. So getLastValues gives the previous report only after values() has run for the
// current one.
std::pair<double, double> cumulativeReservoir::advance() {
  const double total = sum_.total();
  const double previous = currValue_;
  lastValue_ = currValue_;
  currValue_ = total;
  return {total, previous};
}

bool cumulativeReservoir::reportLastValues() {
  if (!reportInitialValue_) return false;
  reportInitialValue_ = false;
  return true;
}

std::vector<value> addition::values() { return {value{res_.suffix, res_.type, {advance().first}}}; }

std::vector<value> addition::getLastValues() { return {value{res_.suffix, res_.type, {lastValue_}}}; }

std::vector<value> ratio::values() {
  // 60 added with an interval of 30 reports 2.
  const double total = sum_.exchangeZero();
  return {value{res_.suffix, res_.type, {total / static_cast<double>(interval_)}}};
}

idempotence::idempotence(std::string suffix, mType t) : valueBits_(nInfBits), res_{std::move(suffix), t} {}

bool idempotence::merge(const Value& v) {
  if (!res_.accepts(v)) return false;
  // Negative infinity in valuef means that the number is the integer in value. So n is never
  // negative infinity itself and cannot be taken for the empty marker.
  const bool negInf = std::isinf(v.valuef) && v.valuef < 0;
  const double n = negInf ? static_cast<double>(v.value) : v.valuef;
  valueBits_.exchange(std::bit_cast<uint64_t>(n), std::memory_order_relaxed);
  return true;
}

std::vector<value> idempotence::values() {
  const uint64_t old = valueBits_.exchange(nInfBits, std::memory_order_relaxed);
  if (old == nInfBits) return {};
  return {value{res_.suffix, res_.type, {std::bit_cast<double>(old)}}};
}

std::vector<value> deltaCounter::values() {
  const auto [total, previous] = advance();
  const double delta = total - previous;
  // Going from 40 to 100 with an interval of 30 gives {60, 2, 100}.
  return {value{res_.suffix, res_.type, {delta, delta / static_cast<double>(interval_), total}}};
}

std::vector<value> deltaCounter::getLastValues() {
  return {value{res_.suffix, res_.type, {0, 0, lastValue_}}};
}

base::Result<std::unique_ptr<reservoir>> newReservoir(const Value& v) {
  std::unique_ptr<reservoir> r;
  const auto t = static_cast<mType>(v.mType);
  std::string suffix(v.suffix);
  switch (v.mType) {
    case StoreType: r = std::make_unique<idempotence>(std::move(suffix), t); break;
    case RateCounterType: r = std::make_unique<ratio>(std::move(suffix), t, v.interval); break;
    case CounterType: r = std::make_unique<addition>(std::move(suffix), t, v.reportInitialValue); break;
    case TimerType: {
      const timerOption& opt = v.timerOpts ? *v.timerOpts : defaultTimerOps();
      if (opt.useCKMS) {
        if (base::Error err = checkCkmsOptions(opt)) return err;
        r = std::make_unique<ckmsSummary>(std::move(suffix), t, opt);
      } else {
        r = std::make_unique<summaryRes>(std::move(suffix), t, &opt);
      }
      break;
    }
    case HistogramType: {
      if (v.buckets == nullptr || v.buckets->empty()) return base::Errorf("nil buckets, please check the configuration");
      r = std::make_unique<histogram>(std::move(suffix), t, *v.buckets);
      break;
    }
    case DeltaCounterType:
      r = std::make_unique<deltaCounter>(std::move(suffix), t, v.reportInitialValue, v.interval);
      break;
    default: return base::Errorf("wrong metric type");
  }
  // Without this merge, the value that caused the reservoir to be made would be missing from its
  // first report.
  r->merge(v);
  return r;
}

}  // namespace metrics_core

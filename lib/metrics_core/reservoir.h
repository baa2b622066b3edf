// Reservoirs: the per-series accumulators of one suffix and one metric type. Many emitting
// threads merge into a reservoir at once; one packing thread reads its reports (values,
// getLastValues, reportLastValues, setReportLastValues). This file has the contract, the
// choice by type and the four counter-like kinds; the distributions are in summary.h,
// histogram.h and ckms.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/metrics_core/types.h"
#include "lib/metrics_core/value.h"

namespace metrics_core {

// One reported entry: the numbers of one suffix and type.
struct value {
  std::string suffix;
  mType type = UnknownType;
  std::vector<double> values;
  friend bool operator==(const value&, const value&) = default;
};

// The identity every reservoir holds.
struct res {
  std::string suffix;
  mType type = UnknownType;
  bool accepts(const Value& v) const { return v.suffix == suffix && v.mType == type; }
};

class reservoir {
 public:
  virtual ~reservoir() = default;
  virtual std::vector<value> getLastValues() { return {}; }
  virtual std::string_view getSuffix() const = 0;
  virtual mType getType() const = 0;
  // Accumulates v when its suffix and type are the reservoir's; false (nothing changed) else.
  virtual bool merge(const Value& v) = 0;
  virtual bool reportLastValues() { return false; }
  virtual void setReportLastValues() {}
  // Estimated bytes held.
  virtual int64_t size() = 0;
  // The numbers of the current report.
  virtual std::vector<value> values() = 0;
};

// The reservoir for v's type with v merged; "wrong metric type" for a type without one.
base::Result<std::unique_ptr<reservoir>> newReservoir(const Value& v);

// An integer sum and a float sum fed by atomic operations, as counters accumulate.
class atomicSum {
 public:
  void add(const Value& v);
  double total() const;
  double exchangeZero();

 private:
  std::atomic<int64_t> value_{0};
  std::atomic<uint64_t> valuefBits_{0};
};

// The common part of the summing kinds: a suffix-and-type test and an atomic sum.
class summingReservoir : public reservoir {
 public:
  summingReservoir(std::string suffix, mType t) : res_{std::move(suffix), t} {}
  std::string_view getSuffix() const override { return res_.suffix; }
  bool merge(const Value& v) override;

 protected:
  atomicSum sum_;
  res res_;
};

// A cumulative total whose previous report is kept as the last value, reported once after the
// report-last-values flag was raised.
class cumulativeReservoir : public summingReservoir {
 public:
  cumulativeReservoir(std::string suffix, mType t, bool reportInitialValue)
      : summingReservoir(std::move(suffix), t), reportInitialValue_(reportInitialValue) {}
  bool reportLastValues() override;
  void setReportLastValues() override { reportInitialValue_ = true; }

 protected:
  // Moves the current total into the last value and returns the new total and the previous one.
  std::pair<double, double> advance();
  double lastValue_ = 0;

 private:
  double currValue_ = 0;
  bool reportInitialValue_;
};

// Counter: a cumulative total.
class addition final : public cumulativeReservoir {
 public:
  addition(std::string suffix, mType t, bool reportInitialValue)
      : cumulativeReservoir(std::move(suffix), t, reportInitialValue) {}
  std::vector<value> getLastValues() override;
  mType getType() const override { return CounterType; }
  int64_t size() override { return static_cast<int64_t>(res_.suffix.size()) + 49; }
  std::vector<value> values() override;
  // The current total without a report (status counters).
  double total() const { return sum_.total(); }
};

// Rate counter: the per-second rate of what was added in the window.
class ratio final : public summingReservoir {
 public:
  ratio(std::string suffix, mType t, int64_t interval) : summingReservoir(std::move(suffix), t), interval_(interval) {}
  mType getType() const override { return RateCounterType; }
  int64_t size() override { return static_cast<int64_t>(res_.suffix.size()) + 48; }
  std::vector<value> values() override;

 private:
  int64_t interval_;
};

// Store: the last number stored in the window; nothing when none was.
class idempotence final : public reservoir {
 public:
  idempotence(std::string suffix, mType t);
  std::string_view getSuffix() const override { return res_.suffix; }
  mType getType() const override { return StoreType; }
  bool merge(const Value& v) override;
  int64_t size() override { return static_cast<int64_t>(res_.suffix.size()) + 32; }
  std::vector<value> values() override;

 private:
  std::atomic<uint64_t> valueBits_;
  res res_;
};

// Delta counter: the increase since the previous report, its rate and the total.
class deltaCounter final : public cumulativeReservoir {
 public:
  deltaCounter(std::string suffix, mType t, bool reportInitialValue, int64_t interval)
      : cumulativeReservoir(std::move(suffix), t, reportInitialValue), interval_(interval) {}
  std::vector<value> getLastValues() override;
  mType getType() const override { return DeltaCounterType; }
  int64_t size() override { return static_cast<int64_t>(res_.suffix.size()) + 57; }
  std::vector<value> values() override;

 private:
  int64_t interval_;
};

}  // namespace metrics_core

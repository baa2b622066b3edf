// Message: what the metrics SDK drives a flat metrics message of either version through. A
// message is used by one thread at a time; the pools behind NewFlatMessage are thread-safe.
// A message goes back to its pool when the handle NewFlatMessage returned is dropped.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/metrics_codec/types.h"

namespace metrics_codec {

class Message {
 public:
  virtual ~Message() = default;
  virtual base::Error AppendMeasurement(int32_t hash, std::span<const uint8_t> tags,
                                        std::span<const int32_t> fieldIndices,
                                        std::span<const double> values) = 0;
  virtual base::Error AppendMetric(std::string_view name, MType type,
                                   std::span<const Field> fields, base::Time t) = 0;
  // May reorder `tags` (the completion sorts the caller's list in place).
  virtual base::Error AppendRawMeasurement(Tags& tags, bool tagsAreSorted,
                                           std::span<const int32_t> fieldIndices,
                                           std::span<const double> values) = 0;
  virtual void Clear() = 0;
  // Finalises the message and appends it to dst; dst is left unchanged on error.
  virtual base::Error Encode(Bytes& dst) = 0;
  virtual base::Time GetClientTimestamp() const = 0;
  virtual int32_t GetFlags() const = 0;
  virtual base::Time GetGatewayTimestamp() const = 0;
  virtual int GetMetricCount() const = 0;
  virtual std::string GetProject() const = 0;
  virtual int GetSeriesCount() const = 0;
  virtual base::Time GetTimestamp() const = 0;
  virtual bool IsSeriesAppendable() const = 0;
  virtual void Reset() = 0;
  virtual base::Error SetClientTimestamp(base::Time t) = 0;
  virtual base::Error SetDcHost(std::string_view dc, std::string_view host) = 0;
  virtual base::Error SetFlags(int32_t flags) = 0;
  virtual base::Error SetGatewayTimestamp(base::Time t) = 0;
  virtual void SetNeedAppendMetricNameFirst(bool need) = 0;
  virtual base::Error SetProperties(std::span<const std::string> properties) = 0;
  virtual base::Error SetTenant(std::string_view tenant) = 0;
  virtual base::Error SetTimestamp(base::Time t) = 0;
  virtual int Size() const = 0;
};

}  // namespace metrics_codec

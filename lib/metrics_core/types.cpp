/*
 * Maps metric type codes to their lower-case names; the default branch also catches UnknownType
 * and any integer cast to mType outside the listed codes.
 */
#include "lib/metrics_core/types.h"

namespace metrics_core {

std::string_view String(mType t) {
  switch (t) {
    case StoreType: return "store";
    case RateCounterType: return "rate_counter";
    case CounterType: return "counter";
    case MeterType: return "meter";
    case TimerType: return "timer";
    case HistogramType: return "histogram";
    case MultiFieldsType: return "multi_fields";
    case DeltaCounterType: return "delta_counter";
    default: return "unknown";
  }
}

}  // namespace metrics_core

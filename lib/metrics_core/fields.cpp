#include "lib/metrics_core/fields.h"

#include <cmath>
#include <unordered_set>

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/metrics_core/logs/logs.h"
#include "lib/metrics_core/utils/utils.h"

namespace metrics_core {

namespace {

std::vector<metrics_codec::Field> codecFieldsOf(std::span<const std::string_view> names) {
  std::vector<metrics_codec::Field> out;
  out.reserve(names.size());
  for (auto n : names) out.push_back({std::string(n), 0});
  return out;
}

}  // namespace

const std::map<double, double>& defaultObjectives() {
  static const std::map<double, double> m = {
      {0.5, 0.01}, {0.9, 0.01}, {0.95, 0.01}, {0.99, 0.01}, {0.999, 0.01}};
  return m;
}

const timerOption& defaultTimerOps() {
  static const timerOption t;
  return t;
}

const std::vector<metrics_codec::Field>& defaultTimerFields() {
  static const auto f = codecFieldsOf(timerSuffixes);
  return f;
}

const std::vector<metrics_codec::Field>& defaultDeltaFields() {
  static const auto f = codecFieldsOf(deltaSuffixes);
  return f;
}

Field NewRateCounterField(std::string name) { return Field{std::move(name), RateCounterType, {}, {}}; }
Field NewStoreField(std::string name) { return Field{std::move(name), StoreType, {}, {}}; }

std::pair<std::vector<double>, base::Error> checkBuckets(const std::optional<std::vector<double>>& b) {
  if (!b) return {{}, base::Errorf("nil buckets, please check the configuration")};
  if (b->empty()) return {{}, base::Errorf("buckets needs a positive count")};
  if (b->size() > bucketMaxCount) {
    return {{}, base::Errorf("too many buckets: %d, exceeded limit %d", b->size(), bucketMaxCount)};
  }
  for (size_t i = 0; i + 1 < b->size(); ++i) {
    if (!((*b)[i] < (*b)[i + 1])) {
      return {{}, base::Errorf("histogram buckets must be in increasing order: %f >= %f", (*b)[i],
                               (*b)[i + 1])};
    }
  }
  std::vector<double> out = *b;
  if (std::isinf(out.back()) && out.back() > 0) out.pop_back();
  return {std::move(out), nullptr};
}

base::Error fields::expandFields(bool withSuffix, int64_t maxFieldCount, const timerFilter& filter) {
  if (fields_.empty()) return nullptr;
  std::unordered_set<std::string> seen;
  for (const auto& f : fields_) {
    if (!seen.insert(f.Name).second) {
      return base::Errorf("cannot have two fields with the same name: %q", f.Name);
    }
    if (!utils::IsValidString(f.Name)) {
      return base::Errorf("Invalid Field name: %s, accepted chars: a-zA-Z0-9._-", f.Name);
    }
  }
  index.clear();
  index.reserve(fields_.size());
  int p = 0;
  int64_t c = 0;
  for (size_t i = 0; i < fields_.size(); ++i) {
    Field& f = fields_[i];
    const int at = static_cast<int>(i);
    switch (f.Type) {
      case TimerType: {
        f.meta = {};
        for (auto s : timerSuffixes) {
          if (filter && !filter(s)) continue;
          f.meta.codecFields.push_back(
              {withSuffix ? base::Sprintf("%s.%s", f.Name, s) : std::string(s), 0});
        }
        break;
      }
      case HistogramType: {
        auto [bounds, err] = checkBuckets(f.Buckets);
        if (err) return err;
        f.meta = {};
        for (double b : bounds) {
          const std::string num = base::FormatFloat(b, 'f', -1, 64);
          f.meta.codecFields.push_back(
              {withSuffix ? base::Sprintf("hist:%s:b-%s", f.Name, num) : base::Sprintf("hist:b-%s", num), 0});
        }
        for (auto s : histoSuffixes) {
          f.meta.codecFields.push_back(
              {withSuffix ? base::Sprintf("hist:%s:%s", f.Name, s) : base::Sprintf("hist:%s", s), 0});
        }
        f.meta.buckets = std::move(bounds);
        break;
      }
      case MeterType: {
        f.Type = CounterType;
        f.meta = {};
        f.meta.codecFields.push_back({f.Name, 0});
        index[f.Name] = {at, p};
        p += 1;
        c += 2;
        Field rate{f.Name + ".rate", RateCounterType, {}, {}};
        fields_.insert(fields_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(rate));
        continue;
      }
      case DeltaCounterType: {
        f.meta = {};
        for (auto s : deltaSuffixes) {
          f.meta.codecFields.push_back(
              {withSuffix ? base::Sprintf("%s.%s", f.Name, s) : std::string(s), 0});
        }
        break;
      }
      default:
        f.meta = {};
        f.meta.codecFields.push_back({f.Name, 0});
        break;
    }
    const int n = static_cast<int>(f.meta.codecFields.size());
    index[f.Name] = {at, p};
    p += n;
    c += n;
  }
  if (c > maxFieldCount) return base::Errorf("over %d fields: %d", maxFieldCount, c);
  allCodecFields.clear();
  for (const auto& f : fields_) {
    allCodecFields.insert(allCodecFields.end(), f.meta.codecFields.begin(), f.meta.codecFields.end());
  }
  return nullptr;
}

const std::array<int, 2>* fields::find(std::string_view name, mType t) const {
  auto it = index.find(std::string(name));
  if (it == index.end()) return nullptr;
  const int pos = it->second[0];
  if (pos < 0 || static_cast<size_t>(pos) >= fields_.size() || fields_[pos].Type != t) return nullptr;
  return &it->second;
}

int fields::indexOf(std::string_view name, mType t) const {
  const auto* e = find(name, t);
  return e ? (*e)[0] : -1;
}

int fields::indexOfActualField(std::string_view name, mType t) const {
  const auto* e = find(name, t);
  return e ? (*e)[1] : -1;
}

std::vector<metrics_codec::Field> fields::getHistogramFields(std::string_view name) const {
  const int i = indexOf(name, HistogramType);
  if (i < 0) {
    logs::Error("didn't found histogram fields for %s", name);
    return {};
  }
  return fields_[i].meta.codecFields;
}

std::vector<metrics_codec::Field> fields::getTimerFields(std::string_view name, bool withSuffix) const {
  if (!withSuffix) return defaultTimerFields();
  const int i = indexOf(name, TimerType);
  return i < 0 ? std::vector<metrics_codec::Field>{} : fields_[i].meta.codecFields;
}

std::vector<metrics_codec::Field> fields::getDeltaFields(std::string_view name, bool withSuffix) const {
  if (!withSuffix) return defaultDeltaFields();
  const int i = indexOf(name, DeltaCounterType);
  return i < 0 ? std::vector<metrics_codec::Field>{} : fields_[i].meta.codecFields;
}

std::string fields::String() const {
  std::string out = "[";
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) out += ", ";
    out += "(" + fields_[i].Name + "," + std::string(metrics_core::String(fields_[i].Type)) + ")";
  }
  return out + "]";
}

}  // namespace metrics_core

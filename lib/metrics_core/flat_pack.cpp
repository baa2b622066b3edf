// The packing of one series into codec messages: the series' tags and hash, one measurement
// per value of a single-field metric, one gathered measurement for a multi-field metric.
#include <algorithm>

#include "lib/base/fmt.h"
#include "lib/metrics_codec/tags.h"
#include "lib/metrics_core/client.h"
#include "lib/metrics_core/cursor.h"
#include "lib/metrics_core/logs/logs.h"
#include "lib/metrics_core/metric.h"
#include "lib/metrics_core/sender.h"
#include "lib/metrics_core/utils/utils.h"

namespace metrics_core {
namespace {

std::string seriesName(const metric& m, std::string_view suffix) {
  if (suffix.empty()) return m.name();
  return m.name() + "." + std::string(suffix);
}

metrics_codec::MType codecType(mType t) { return static_cast<metrics_codec::MType>(static_cast<int8_t>(t)); }

// Orders the values of a multi-field measurement by field position, a later value for a
// position replacing an earlier one.
void orderByPosition(mFields& f) {
  std::vector<std::pair<bool, double>> pairs(f.fieldNames.size(), {false, 0.0});
  for (size_t i = 0; i < f.indices.size() && i < f.values.size(); ++i) {
    const auto at = static_cast<size_t>(f.indices[i]);
    if (at < pairs.size()) pairs[at] = {true, f.values[i]};
  }
  f.indices.clear();
  f.values.clear();
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (!pairs[i].first) continue;
    f.indices.push_back(static_cast<int32_t>(i));
    f.values.push_back(pairs[i].second);
  }
}

}  // namespace

void appendMetricAndSeries(metric& m, client& c, bool v4, bool needHeader, base::Time t,
                           metrics_codec::Message* msg, const std::string& name, mType type,
                           int32_t hash, std::span<const uint8_t> tags, mFields& f) {
  if (!v4 || needHeader || !msg->IsSeriesAppendable()) {
    if (base::Error err = msg->AppendMetric(name, codecType(type), f.fieldNames, t)) {
      logs::Warn("Sender for Client: %s of Tenant: %s failed to append metric header: %s due to %v", c.prefix(),
                 c.GetTenant(), name, err);
      return;
    }
  }
  if (v4 && !f.indices.empty()) orderByPosition(f);
  if (base::Error err = msg->AppendMeasurement(hash, tags, f.indices, f.values)) {
    logs::Warn("Sender for Client: %s of Tenant: %s failed to append series: %s due to %v", c.prefix(),
               c.GetTenant(), name, err);
    return;
  }
  metrics_codec::Message* list[] = {msg};
  checkMessages(c, list, m);
}

void cursor::encodeTags(client& c, metrics_codec::Bytes& out) {
  const metric& m = *metric_;
  const auto& layout = m.getLayout();
  const auto& globals = c.globalTags();
  const auto& index = *index_;
  metrics_codec::Tags tags(m.tags().size() + globals.size());
  for (size_t i = 0; i < index.size() && i < layout.sortedUserTagPos.size(); ++i) {
    tags[static_cast<size_t>(layout.sortedUserTagPos[i])] = {m.tags()[i], index[i]};
  }
  for (size_t j = 0; j < globals.size() && j < layout.sortedGlobalTagPos.size(); ++j) {
    tags[static_cast<size_t>(layout.sortedGlobalTagPos[j])] = globals[j];
  }
  if (hashcode_ == 0) hashcode_ = static_cast<int32_t>(utils::Fnv32aWithIndices(tags));
  metrics_codec::EncodeTags(out, tags);
}

void cursor::flatPack(base::Time sendTime, std::span<metrics_codec::Message* const> messages) {
  if (messages.empty()) return;
  auto c = metric_->owner();
  if (!c) return;
  metrics_codec::Message* cur = messages[0];
  metrics_codec::Message* prev = c->withCodecV4() || messages.size() < 2 ? messages[0] : messages[1];
  const base::Time prevTime = sendTime.Add(-c->timeIntervalSec() * base::Second);
  metrics_codec::ScopedPacket scratch;
  std::span<const uint8_t> tags = tagBytes_;
  if (tagBytes_.empty()) {
    encodeTags(*c, scratch.bytes());
    tags = scratch.bytes();
    if (c->cacheTags()) tagBytes_.assign(scratch.bytes().begin(), scratch.bytes().end());
  }
  if (metric_->settings().forceMultiFields) {
    packMulti(*c, sendTime, prevTime, cur, prev, tags);
  } else {
    packSingle(*c, sendTime, prevTime, cur, prev, tags);
  }
}

void cursor::packSingle(client& c, base::Time sendTime, base::Time prevTime, metrics_codec::Message* cur,
                        metrics_codec::Message* prev, std::span<const uint8_t> tags) {
  metric& m = *metric_;
  const bool v4 = c.withCodecV4();
  const auto& ms = m.settings();
  const int64_t now = base::Now().UnixNano();
  qNode* p = values_->getHead();
  for (auto [n, ok] = p->getNext(*values_); ok; std::tie(n, ok) = n->getNext(*values_)) {
    std::vector<value> vals = n->marshal(now);
    if (vals.empty()) continue;
    reservoir* r = n->getReservoir();
    if (c.settings().reportInitialValue && r->reportLastValues()) {
      for (const value& lv : r->getLastValues()) {
        mFields f;
        if (lv.type == DeltaCounterType) f.fieldNames = ms.fieldSet.getDeltaFields("", false);
        f.values = lv.values;
        appendMetricAndSeries(m, c, v4, true, prevTime, prev, seriesName(m, lv.suffix), lv.type, hashcode_, tags, f);
      }
    }
    for (const value& v : vals) {
      if (v.type == MultiFieldsType) {
        logs::Error("invalid data %v", base::Sprintf("{%s %s %v}", v.suffix, String(v.type), v.values));
        continue;
      }
      mFields f;
      switch (v.type) {
        case TimerType:
          if (!ms.timerOps.compatTimer) f.fieldNames = ms.fieldSet.getTimerFields("", false);
          break;
        case HistogramType:
          f.fieldNames = ms.fieldSet.getHistogramFields(v.suffix);
          if (c.debugMode()) logs::Debug("The fields of histogram %s are %v", m.name(), f.fieldNames.size());
          break;
        case DeltaCounterType: f.fieldNames = ms.fieldSet.getDeltaFields("", false); break;
        default: break;
      }
      if (v.type == TimerType && ms.timerOps.timerFieldFilter && !f.fieldNames.empty()) {
        mFields kept;
        for (size_t k = 0; k < f.fieldNames.size() && k < v.values.size(); ++k) {
          if (!ms.timerOps.timerFieldFilter(f.fieldNames[k].Name)) continue;
          kept.fieldNames.push_back(f.fieldNames[k]);
          kept.values.push_back(v.values[k]);
        }
        f = std::move(kept);
      } else {
        f.values = v.values;
      }
      appendMetricAndSeries(m, c, v4, true, sendTime, cur, seriesName(m, v.suffix), v.type, hashcode_, tags, f);
    }
  }
}

void cursor::packMulti(client& c, base::Time sendTime, base::Time prevTime, metrics_codec::Message* cur,
                       metrics_codec::Message* prev, std::span<const uint8_t> tags) {
  metric& m = *metric_;
  const bool v4 = c.withCodecV4();
  const auto& ms = m.settings();
  const fields& set = ms.fieldSet;
  mFields current, previous;
  if (v4) current.fieldNames = previous.fieldNames = set.getAllCodecFields();
  // Adds the values of one reported entry to f; false for a field the metric does not define.
  auto gather = [&](const value& v, mFields& f, bool filter) {
    const int at = set.indexOf(v.suffix, v.type);
    if (at < 0) {
      logs::Error("metric %s is a user-defined multi-field metric, but found undefined metric with suffix %s of type %s,",
                  m.name(), v.suffix, String(v.type));
      return false;
    }
    if (!v4) {
      const auto& codec = set.fields_[static_cast<size_t>(at)].meta.codecFields;
      f.fieldNames.insert(f.fieldNames.end(), codec.begin(), codec.end());
    }
    const int first = set.indexOfActualField(v.suffix, v.type);
    int kept = 0;
    for (size_t k = 0; k < v.values.size(); ++k) {
      if (filter && v.type == TimerType && ms.timerOps.timerFieldFilter && k < timerSuffixes.size() &&
          !ms.timerOps.timerFieldFilter(timerSuffixes[k])) {
        continue;
      }
      f.indices.push_back(first + kept);
      f.values.push_back(v.values[k]);
      ++kept;
    }
    return true;
  };
  const int64_t now = base::Now().UnixNano();
  qNode* p = values_->getHead();
  for (auto [n, ok] = p->getNext(*values_); ok; std::tie(n, ok) = n->getNext(*values_)) {
    std::vector<value> vals = n->marshal(now);
    for (const value& v : vals) {
      if (!gather(v, current, true)) return;
    }
    reservoir* r = n->getReservoir();
    if (!vals.empty() && c.settings().reportInitialValue && r->reportLastValues()) {
      for (const value& lv : r->getLastValues()) {
        if (!gather(lv, previous, false)) return;
      }
    }
  }
  if (current.indices.size() != current.values.size()) {
    logs::Error("field count not match: %v vs %v", current.indices, current.values);
    return;
  }
  if (current.values.empty()) {
    logs::Debug("metric: %v has empty fields", m.name());
    return;
  }
  bool header = false;
  if (!previous.values.empty()) {
    appendMetricAndSeries(m, c, v4, true, prevTime, prev, m.name(), MultiFieldsType, hashcode_, tags, previous);
    header = true;
  }
  appendMetricAndSeries(m, c, v4, header, sendTime, cur, m.name(), MultiFieldsType, hashcode_, tags, current);
}

}  // namespace metrics_core

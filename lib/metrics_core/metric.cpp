/*
 * Creates metrics and resolves tags to series. newMetric validates the names, builds the
 * collector, applies the options and prepares the layout; after that the three lookup forms each
 * reduce their input to a list of d_ values in declared order and pass it to the collector through
 * lookup. Tag indexes are recycled through a pool guarded by poolMu_, and a failed lookup is
 * returned as an error cursor.
 */
#include "lib/metrics_core/metric.h"

#include "lib/base/fmt.h"
#include "lib/metrics_core/utils/utils.h"

namespace metrics_core {

namespace {

// Pairs print as Go prints a list of records: [{host a} {path b}].
std::string pairsText(std::span<const T> tags) {
  std::string out = "[";
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out += " ";
    out += "{" + tags[i].Name + " " + tags[i].Value + "}";
  }
  return out + "]";
}

EmitterPtr fail(base::Error err) { return std::make_shared<errorCursor>(std::move(err)); }

}  // namespace

TagIndex noopMetric::NewTagIndex() {
  auto idx = std::make_unique<tagIndex>();
  idx->values.resize(128);
  return idx;
}

// One cursor serves every no-op lookup; the local static is created on first use, which C++ makes
// thread-safe.
EmitterPtr noopMetric::noop() {
  static const EmitterPtr c = std::make_shared<noopCursor>();
  return c;
}

MetricPtr NoopMetric() {
  static const MetricPtr m = std::make_shared<noopMetric>();
  return m;
}

// The steps depend on their order: names are checked before anything is built, the layout vectors
// get their sizes before the preparer sees the metric, and checkConfig runs last, on the settings
// the options left. Any failure returns a null metric, and onClose is not called for it.
std::pair<std::shared_ptr<metric>, base::Error> metric::newMetric(metricSpec spec) {
  // The caller has checked the metric name against the full name's parts; the tag names here.
  if (auto [ok, err] = utils::UniqueStrings(spec.tags); !ok) {
    return {nullptr, base::Errorf("duplicate tags: %v", err)};
  }
  for (const auto& t : spec.tags) {
    if (!utils::IsValidString(t)) return {nullptr, base::Errorf("invalid tag name: %v", t)};
    if (spec.globalTags && utils::ContainsTagKey(*spec.globalTags, t)) {
      return {nullptr, base::Errorf("tag already existed in global tags: %s", t)};
    }
  }
  if (!spec.collectorFactory) return {nullptr, base::Errorf("no series collector for metric %s", spec.name)};
  static const std::vector<metrics_codec::Tag> none;
  // globalTags() dereferences this pointer, so a null one is pointed at an empty list that lives
  // as long as the program.
  if (spec.globalTags == nullptr) spec.globalTags = &none;
  auto m = std::make_shared<metric>(std::move(spec));
  m->d_ = static_cast<int>(m->spec_.tags.size());
  m->layout_.sortedGlobalTagPos.assign(m->spec_.globalTags->size(), 0);
  m->layout_.sortedUserTagPos.assign(m->spec_.tags.size(), 0);
  m->layout_.fnv32aIndices.reserve(m->spec_.tags.size());
  // Set before the options run, so that an option can override the defaults.
  m->settings_.timerOps = defaultTimerOps();
  // The collector gets the metric's raw address, hence the metric is allocated first and owns the
  // collector. A factory that reads settings() here sees the values from before the options.
  m->matrix_ = m->spec_.collectorFactory(m->d_, m.get(), m->spec_.forceDrop, m->spec_.tagValidator);
  for (const auto& o : m->spec_.options) {
    if (base::Error err = o(m->settings_)) return {nullptr, err};
  }
  if (m->spec_.preparer) m->spec_.preparer(*m);
  if (base::Error err = m->checkConfig()) return {nullptr, err};
  return {m, nullptr};
}

base::Error metric::checkConfig() {
  if (settings_.forceMultiFields && settings_.fieldSet.fields_.empty()) {
    return base::Errorf("did not specify the fields");
  }
  if (settings_.forceMultiFields && settings_.timerOps.compatTimer) {
    return base::Errorf("try to use single-field timer in a multi-field metric");
  }
  return settings_.fieldSet.expandFields(settings_.forceMultiFields, spec_.maxFieldsPerMetric,
                                       settings_.timerOps.timerFieldFilter);
}

// A pooled index was reset by putIndex, so either path yields empty, unmarked values; reuse keeps
// the capacity already allocated.
TagIndex metric::takeIndex() {
  {
    std::lock_guard<std::mutex> g(poolMu_);
    if (!indexPool_.empty()) {
      TagIndex idx = std::move(indexPool_.back());
      indexPool_.pop_back();
      return idx;
    }
  }
  auto idx = std::make_unique<tagIndex>();
  idx->values.reserve(static_cast<size_t>(d_));
  return idx;
}

void metric::putIndex(TagIndex idx) {
  if (!idx) return;
  idx->values.clear();
  idx->marked = false;
  idx->err.clear();
  std::lock_guard<std::mutex> g(poolMu_);
  // At most 64 idle indexes are kept; a surplus one is freed when idx goes out of scope.
  if (indexPool_.size() < 64) indexPool_.push_back(std::move(idx));
}

EmitterPtr metric::lookup(std::span<const std::string> values) {
  // A metric constructed directly, without newMetric, has no collector; its lookups give an error
  // instead of a null dereference.
  if (!matrix_) return fail(base::Errorf("no series collector for metric %s", spec_.name));
  auto [cursor, err] = matrix_->Get(values);
  if (err) return fail(err);
  return cursor;
}

std::pair<TagIndex, base::Error> metric::constructIndex(std::span<const T> tags) {
  TagIndex idx = takeIndex();
  // Tags the caller leaves out keep "-". With tags host and path, the single pair {path /x} gives
  // {"-", "/x"}.
  idx->values.assign(static_cast<size_t>(d_), "-");
  for (size_t i = 0; i < tags.size(); ++i) {
    // Pairs in declared order match here at once; others need the scan below. A repeated name
    // overwrites the earlier value: {host a} {host b} ends with host "b".
    if (i < spec_.tags.size() && tags[i].Name == spec_.tags[i]) {
      idx->values[i] = tags[i].Value;
      continue;
    }
    bool found = false;
    for (size_t j = 0; j < spec_.tags.size(); ++j) {
      if (spec_.tags[j] == tags[i].Name) {
        idx->values[j] = tags[i].Value;
        found = true;
        break;
      }
    }
    if (!found) {
      putIndex(std::move(idx));
      return {nullptr, base::Errorf("undefined tag name: %s", tags[i].Name)};
    }
  }
  return {std::move(idx), nullptr};
}

EmitterPtr metric::WithTags(std::span<const T> tags) {
  // Fewer pairs than names are accepted, since constructIndex fills the gaps.
  if (tags.size() > static_cast<size_t>(d_)) {
    return fail(base::Errorf("tag: %s does not match length: %d. pre-defined tag names: %v",
                             pairsText(tags), d_, spec_.tags));
  }
  auto [idx, err] = constructIndex(tags);
  if (err) return fail(err);
  EmitterPtr c = lookup(idx->values);
  // Must follow the lookup, which reads the values through a span into this index; putIndex clears
  // them.
  putIndex(std::move(idx));
  return c;
}

EmitterPtr metric::WithTagValues(std::span<const std::string> values) {
  // Needs exactly d_ values, as nothing here says which tag a missing value belongs to; a caller
  // writes "-" itself.
  if (values.size() != static_cast<size_t>(d_)) {
    const std::vector<std::string> v(values.begin(), values.end());
    return fail(base::Errorf("tag values: %v does not match length: %d, pre-defined tag names: %v", v,
                             d_, spec_.tags));
  }
  return lookup(values);
}

TagIndex metric::NewTagIndex() {
  TagIndex idx = takeIndex();
  idx->values.clear();
  return idx;
}

void metric::AppendTag(TagIndex& index, std::string_view name, std::string_view value) {
  if (!index) return;
  // The count appended so far is also the position of the next expected name.
  const size_t n = index->values.size();
  std::string err;
  if (n < static_cast<size_t>(d_)) {
    if (name != spec_.tags[n]) err = base::Sprintf("unsorted tags, expect %s, find %s", spec_.tags[n], name);
  } else {
    err = "appended tags are more than defined";
  }
  if (err.empty()) {
    // An empty value becomes the "-" that WithTags gives an omitted tag, so both forms reach the
    // same series.
    index->values.emplace_back(value.empty() ? std::string_view("-") : value);
    return;
  }
  // The mark stays through later appends. With tags host and path, appending path first fails and
  // adds no value; host is then accepted at position 0, yet WithTagIndex still reports the error.
  index->marked = true;
  index->err = std::move(err);
}

EmitterPtr metric::WithTagIndex(TagIndex& index) {
  if (!index) return fail(base::Errorf("the number of tags does not match defined"));
  // Checked before the length, because a surplus append leaves exactly d_ values behind and would
  // pass that test. On this error, as on a short list, the caller keeps the index.
  if (index->marked) return fail(base::Errorf("%s", index->err));
  if (index->values.size() != static_cast<size_t>(d_)) {
    return fail(base::Errorf("the number of tags does not match defined"));
  }
  EmitterPtr c = lookup(index->values);
  // Leaves the caller's index null, so using it again gives the error above.
  putIndex(std::move(index));
  return c;
}

void metric::Close() {
  // Set before onClose runs, so code called from there already sees closed() as true.
  closed_.exchange(1, std::memory_order_acq_rel);
  if (spec_.onClose) spec_.onClose(*this);
}

}  // namespace metrics_core

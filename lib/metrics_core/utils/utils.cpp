/*
 * Implements the shared helpers: name checks delegated to the codec, tag hashing, a lock-free add
 * on doubles, linear searches, and a hand-written JSON rendering of the tenant configuration. Str
 * builds its text piece by piece and sends each string through appendJSONString, so quoting and
 * escaping happen in one place.
 */
#include "lib/metrics_core/utils/utils.h"

#include <bit>
#include <thread>
#include <unordered_set>

#include "lib/base/fmt.h"
#include "lib/metrics_codec/codec.h"

namespace metrics_core::utils {

bool IsValidString(std::string_view s) { return metrics_codec::IsValidName(s); }

bool IsValidTagValue(std::string_view s) { return metrics_codec::IsValidTagValue(s); }

uint32_t Fnv32aWithIndices(std::span<const metrics_codec::Tag> tags) {
  if (tags.empty()) return 0;
  uint32_t h = offset32;
  for (const auto& t : tags) {
    h = HashAdd(h, t.Key);
    h = HashAdd(h, t.Value);
  }
  return h;
}

void AtomicAddFloat64(std::atomic<uint64_t>& dst, double n) {
  int misses = 0;
  uint64_t old = dst.load(std::memory_order_relaxed);
  for (;;) {
    const double next = std::bit_cast<double>(old) + n;
    // A failed exchange reloads old with the current bits, so the next round adds n to the fresh
    // value and no other thread's addition is lost. Bits are compared, not doubles, so even a NaN
    // can match itself.
    if (dst.compare_exchange_weak(old, std::bit_cast<uint64_t>(next), std::memory_order_acq_rel,
                                  std::memory_order_relaxed)) {
      return;
    }
    // Under heavy contention the thread gives up its time slice at the 1025th miss, then counts
    // afresh.
    if (++misses > 1024) {
      std::this_thread::yield();
      misses = 0;
    }
  }
}

bool Contains(std::span<const int64_t> list, int64_t v) {
  for (int64_t x : list) {
    if (x == v) return true;
  }
  return false;
}

bool ContainsTagKey(std::span<const metrics_codec::Tag> tags, std::string_view key) {
  for (const auto& t : tags) {
    if (t.Key == key) return true;
  }
  return false;
}

std::pair<bool, base::Error> UniqueStrings(std::span<const std::string> list) {
  // The set holds views into list, which outlives it, so no text is copied.
  std::unordered_set<std::string_view> seen;
  for (const auto& s : list) {
    if (!seen.insert(s).second) {
      return {false, base::Errorf("found duplicate string: %s", s)};
    }
  }
  return {true, nullptr};
}

namespace {

// A JSON string as the platform encoder writes it with HTML escaping off.
void appendJSONString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The continue statements here go on to the next byte of the loop; bytes without a short
    // escape fall through to the checks below.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
      continue;
    }
    // U+2028 and U+2029 are escaped so that the text stays valid inside a script.
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += (static_cast<unsigned char>(s[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
      // Skips two bytes, and the loop's own increment skips the third.
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  out.push_back('"');
}

}  // namespace

std::string Str(const apm_vendor_interface::MetricsConfig* conf) {
  if (conf == nullptr) return "nil";
  std::string out = "{\"Tenant\":";
  if (conf->Tenant) appendJSONString(out, *conf->Tenant); else out += "null";
  out += ",\"IsTenantActive\":";
  // The outer test asks whether a value is present, the inner one what it is, so an absent flag
  // prints null and not false.
  out += conf->IsTenantActive ? (*conf->IsTenantActive ? "true" : "false") : "null";
  out += ",\"MinIntervalInSecond\":";
  out += conf->MinIntervalInSecond ? std::to_string(*conf->MinIntervalInSecond) : "null";
  out += ",\"Extras\":";
  // Absent Extras print null, while a map that is present but empty prints {}.
  if (!conf->Extras) {
    out += "null";
  } else {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : *conf->Extras) {  // std::map: keys in byte order, as the encoder sorts them
      if (!first) out.push_back(',');
      first = false;
      appendJSONString(out, k);
      out.push_back(':');
      appendJSONString(out, v);
    }
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

}  // namespace metrics_core::utils

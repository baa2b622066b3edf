/*
 * Keeps buckets, objects and open multipart uploads in memory, holding each body only as metadata
 * such as size, CRC-64 and ETag. A plain upload goes through Put; a multipart one runs from
 * CreateUpload through PutPart to Complete, which derives the object's values from its part
 * records, or ends in Abort. One mutex guards the maps and counters, and methods with the Locked
 * suffix expect the caller to hold it already. The first-upload time is atomic as well, so that it
 * can be noted without the mutex. Replacing or deleting an object also adjusts a running byte
 * count per bucket, so totals need no walk over the objects.
 */
#include "testing/kov_sink/sink_store.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "testing/kov_sink/crc64_combine.h"

namespace testing_util::kov_sink {
namespace {

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Returns -1 for a character that is no hex digit, which EtagBytes takes as the sign to fall back
// to the text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes an ETag stands for: its hex digits decoded, or its text when it is no hex.
std::string EtagBytes(const std::string& etag) {
  std::string hex = etag;
  if (hex.size() >= 2 && hex.front() == '"' && hex.back() == '"') {
    hex = hex.substr(1, hex.size() - 2);
  }
  std::string out;
  // Falling back gives the text without its quotes: "abc" has an odd length and yields the three
  // characters abc, while "0aff" decodes to the two bytes 0x0a 0xff.
  if (hex.size() % 2 != 0) return hex;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
    // One bad digit drops the bytes decoded so far, so the result is never a mix of decoded bytes
    // and text.
    if (hi < 0 || lo < 0) return hex;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string Md5Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High nibble first, so the byte 0xa7 becomes "a7".
    out.push_back(digits[md[i] >> 4]);
    out.push_back(digits[md[i] & 15]);
  }
  return out;
}

}  // namespace

SinkStore::SinkStore(std::vector<std::string> buckets) {
  for (auto& b : buckets) buckets_[b];
  upload_salt_ = std::random_device{}();
}

bool SinkStore::HasBucket(const std::string& bucket) {
  std::lock_guard<std::mutex> g(mu_);
  return buckets_.count(bucket) != 0;
}

void SinkStore::AddBucket(const std::string& bucket) {
  std::lock_guard<std::mutex> g(mu_);
  // Inserts an empty bucket only when the name is new; an existing bucket keeps its objects.
  buckets_[bucket];
}

std::string SinkStore::NextVersionLocked() { return "v" + std::to_string(next_version_++); }

// Checks and store happen under one lock, so of two concurrent puts with forbid_overwrite on a new
// key exactly one succeeds. On a refusal nothing changes and *version is left unwritten.
PutOutcome SinkStore::Put(const std::string& bucket, const std::string& key, ObjectRecord rec,
                          bool forbid_overwrite, const std::string& if_match,
                          std::string* version) {
  std::lock_guard<std::mutex> g(mu_);
  auto b = buckets_.find(bucket);
  if (b == buckets_.end()) return PutOutcome::kNoSuchBucket;
  auto existing = b->second.find(key);
  if (forbid_overwrite && existing != b->second.end()) return PutOutcome::kExists;
  // A non-empty if_match needs an existing object, and the ETag must match as exact text, quotes
  // included.
  if (!if_match.empty() && (existing == b->second.end() || existing->second.etag != if_match)) {
    return PutOutcome::kPreconditionFailed;
  }
  rec.version = NextVersionLocked();
  if (rec.mtime == 0) rec.mtime = NowSeconds();
  if (version != nullptr) *version = rec.version;
  // Counts how often the key was stored since it last came into being; a Delete or Reset in
  // between starts it again at 1.
  rec.stores = existing == b->second.end() ? 1 : existing->second.stores + 1;
  int64_t& bytes = bucket_bytes_[bucket];
  // The old size must come off before the record is overwritten: replacing 100 bytes with 30
  // changes the bucket's total by -70.
  if (existing != b->second.end()) bytes -= existing->second.size;
  bytes += rec.size;
  b->second[key] = std::move(rec);
  NoteUploadLocked();
  return PutOutcome::kStored;
}

std::optional<ObjectRecord> SinkStore::Find(const std::string& bucket, const std::string& key) {
  std::lock_guard<std::mutex> g(mu_);
  auto b = buckets_.find(bucket);
  if (b == buckets_.end()) return std::nullopt;
  auto o = b->second.find(key);
  if (o == b->second.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released and the object is replaced.
  return o->second;
}

void SinkStore::Delete(const std::string& bucket, const std::string& key) {
  std::lock_guard<std::mutex> g(mu_);
  auto b = buckets_.find(bucket);
  if (b == buckets_.end()) return;
  auto o = b->second.find(key);
  if (o == b->second.end()) return;
  bucket_bytes_[bucket] -= o->second.size;
  b->second.erase(o);
}

// Pages through the sorted keys, counting keys and common prefixes together against max_keys. With
// keys a/1, a/2 and b, delimiter "/" and max_keys 1, the first page holds the prefix a/ and ends
// truncated at b with last = "a/". Passing that as after skips both a/ keys and lists b. An
// unknown bucket gives the same empty page as an empty one.
ListPage SinkStore::List(const std::string& bucket, const std::string& prefix,
                         const std::string& delimiter, const std::string& after, int max_keys) {
  ListPage page;
  std::lock_guard<std::mutex> g(mu_);
  auto b = buckets_.find(bucket);
  if (b == buckets_.end()) return page;
  const auto& objects = b->second;
  // std::string orders by unsigned bytes, the order of the store's listings.
  auto it = after.empty() ? objects.lower_bound(prefix) : objects.upper_bound(after);
  // A marker that sorts before the prefix would start the scan at keys outside it, and the prefix
  // check below would then end the listing at once.
  if (!after.empty() && after < prefix) it = objects.lower_bound(prefix);
  for (; it != objects.end(); ++it) {
    const std::string& k = it->first;
    // Keys sharing a prefix are adjacent in the sorted map, so the first mismatch ends the search.
    if (k.compare(0, prefix.size(), prefix) != 0) break;
    if (!delimiter.empty()) {
      size_t cut = k.find(delimiter, prefix.size());
      if (cut != std::string::npos) {
        std::string cp = k.substr(0, cut + delimiter.size());
        // Keys of one group are adjacent too, so comparing with the last prefix is enough to drop
        // duplicates. The second test drops a group that the marker has already reached or passed.
        if ((!page.common_prefixes.empty() && page.common_prefixes.back() == cp) ||
            (!after.empty() && cp <= after)) {
          continue;
        }
        if (static_cast<int>(page.contents.size() + page.common_prefixes.size()) >= max_keys) {
          page.truncated = true;
          break;
        }
        page.common_prefixes.push_back(cp);
        page.last = cp;
        continue;
      }
    }
    // Tested only once another entry is found, so a page that holds exactly the last max_keys
    // entries is not marked truncated.
    if (static_cast<int>(page.contents.size() + page.common_prefixes.size()) >= max_keys) {
      page.truncated = true;
      break;
    }
    page.contents.push_back({k, it->second});
    page.last = k;
  }
  return page;
}

std::string SinkStore::CreateUpload(const std::string& bucket, const std::string& key,
                                    ObjectRecord templ) {
  std::lock_guard<std::mutex> g(mu_);
  char id[40];
  // Two 16-digit hex numbers make 32 characters plus the terminator, which fits the buffer. The
  // counter keeps ids distinct within one store.
  std::snprintf(id, sizeof(id), "%016llx%016llx", static_cast<unsigned long long>(upload_salt_),
                static_cast<unsigned long long>(next_upload_++));
  uploads_[id] = Upload{bucket, key, std::move(templ), {}};
  return id;
}

bool SinkStore::PutPart(const std::string& upload_id, const std::string& bucket,
                        const std::string& key, int number, PartRecord part) {
  std::lock_guard<std::mutex> g(mu_);
  auto u = uploads_.find(upload_id);
  // The id alone is not enough: bucket and key must be those the upload was created with.
  if (u == uploads_.end() || u->second.bucket != bucket || u->second.key != key) return false;
  if (part.mtime == 0) part.mtime = NowSeconds();
  // Sending a part number again replaces the earlier part.
  u->second.parts[number] = std::move(part);
  NoteUploadLocked();
  return true;
}

std::optional<std::map<int, PartRecord>> SinkStore::Parts(const std::string& upload_id,
                                                          const std::string& bucket,
                                                          const std::string& key) {
  std::lock_guard<std::mutex> g(mu_);
  auto u = uploads_.find(upload_id);
  if (u == uploads_.end() || u->second.bucket != bucket || u->second.key != key) {
    return std::nullopt;
  }
  return u->second.parts;
}

// Works in three steps: copy the upload under the lock, check and combine its parts without it,
// then lock again to publish. A refused part list leaves the upload open, so the caller can try
// again or abort.
CompleteResult SinkStore::Complete(const std::string& upload_id, const std::string& bucket,
                                   const std::string& key, const std::vector<PartRef>& asked,
                                   bool all) {
  CompleteResult res;
  Upload up;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto u = uploads_.find(upload_id);
    if (u == uploads_.end() || u->second.bucket != bucket || u->second.key != key) {
      res.outcome = CompleteOutcome::kNoSuchUpload;
      return res;
    }
    up = u->second;
  }
  // These pointers refer into the local copy up, which must stay unchanged until the loop below is
  // done.
  std::vector<const PartRecord*> chosen;
  if (all) {
    for (const auto& [n, p] : up.parts) chosen.push_back(&p);
  } else {
    int prev = 0;
    for (const PartRef& ref : asked) {
      // Starting from 0, this refuses numbers below 1, duplicates and descending order; gaps such
      // as 1, 5, 9 are accepted.
      if (ref.number <= prev) {
        res.outcome = CompleteOutcome::kInvalidPartOrder;
        return res;
      }
      prev = ref.number;
      auto p = up.parts.find(ref.number);
      if (p == up.parts.end() || p->second.etag != ref.etag) {
        res.outcome = CompleteOutcome::kInvalidPart;
        return res;
      }
      chosen.push_back(&p->second);
    }
  }
  if (chosen.empty()) {
    res.outcome = CompleteOutcome::kNoParts;
    return res;
  }
  ObjectRecord obj = up.templ;
  std::string etags;
  obj.size = 0;
  obj.crc64 = 0;
  for (const PartRecord* p : chosen) {
    // Parts must be folded in ascending order, as the CRC-64 of a concatenation depends on the
    // order and on the length of each appended part.
    obj.crc64 = Crc64Concat(obj.crc64, p->crc64, static_cast<uint64_t>(p->size));
    obj.size += p->size;
    etags += EtagBytes(p->etag);
  }
  // The digest covers the joined part ETag bytes, not the object's content, and the suffix is the
  // number of parts used: three parts end in -3.
  obj.etag = "\"" + Md5Hex(etags) + "-" + std::to_string(chosen.size()) + "\"";
  obj.mtime = NowSeconds();
  std::lock_guard<std::mutex> g(mu_);
  // An abort or a second completion may have come first.
  if (uploads_.erase(upload_id) == 0) {
    res.outcome = CompleteOutcome::kNoSuchUpload;
    return res;
  }
  obj.version = NextVersionLocked();
  auto& objects = buckets_[bucket];
  auto existing = objects.find(key);
  obj.stores = existing == objects.end() ? 1 : existing->second.stores + 1;
  int64_t& bytes = bucket_bytes_[bucket];
  if (existing != objects.end()) bytes -= existing->second.size;
  bytes += obj.size;
  // Copied rather than moved, because the result below still needs the record.
  objects[key] = obj;
  NoteUploadLocked();
  res.object = std::move(obj);
  return res;
}

bool SinkStore::Abort(const std::string& upload_id, const std::string& bucket,
                      const std::string& key) {
  std::lock_guard<std::mutex> g(mu_);
  auto u = uploads_.find(upload_id);
  if (u == uploads_.end() || u->second.bucket != bucket || u->second.key != key) return false;
  uploads_.erase(u);
  return true;
}

std::vector<StoredObject> SinkStore::Snapshot() {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<StoredObject> out;
  for (const auto& [bucket, objects] : buckets_) {
    for (const auto& [key, obj] : objects) out.push_back({bucket, key, obj});
  }
  return out;
}

std::vector<OpenUpload> SinkStore::Uploads() {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<OpenUpload> out;
  for (const auto& [id, u] : uploads_) {
    OpenUpload o{u.bucket, u.key, static_cast<int64_t>(u.parts.size()), 0};
    for (const auto& [number, part] : u.parts) o.bytes += part.size;
    out.push_back(std::move(o));
  }
  return out;
}

StoreTotals SinkStore::Totals(const std::string& bucket) {
  std::lock_guard<std::mutex> g(mu_);
  StoreTotals t;
  for (const auto& [name, objects] : buckets_) {
    if (!bucket.empty() && name != bucket) continue;
    t.count += static_cast<int64_t>(objects.size());
    if (auto bytes = bucket_bytes_.find(name); bytes != bucket_bytes_.end()) t.bytes += bytes->second;
  }
  // The times cover the whole store even when a bucket is named; only count and bytes are
  // filtered.
  t.first_upload_us = first_upload_us_.load();
  t.last_upload_us = last_upload_us_;
  t.idle_gaps_us = idle_gaps_us_;
  return t;
}

void SinkStore::NoteUploadBegins() {
  if (first_upload_us_.load(std::memory_order_relaxed) != 0) return;  // no lock once noted
  int64_t none = 0;
  // Swaps only from 0, so when several uploads begin at once the first to get here sets the time
  // and the others leave it.
  first_upload_us_.compare_exchange_strong(none, NowMicros());
}

void SinkStore::NoteUploadLocked() {
  const int64_t now = NowMicros();
  if (last_upload_us_ != 0 && now - last_upload_us_ > kIdleGapUs) {
    // Adds the whole pause, not just the part above the limit: uploads noted at 1,000,000 and
    // 9,000,000 add 8,000,000 if that exceeds kIdleGapUs.
    idle_gaps_us_ += now - last_upload_us_;
  }
  last_upload_us_ = now;
  int64_t none = 0;
  first_upload_us_.compare_exchange_strong(none, last_upload_us_);
}

void SinkStore::Reset() {
  std::lock_guard<std::mutex> g(mu_);
  // Empties the buckets but keeps their names, so clients can go on using them. The version and
  // upload counters run on, so ids from before the reset do not come back.
  for (auto& [name, objects] : buckets_) objects.clear();
  bucket_bytes_.clear();
  uploads_.clear();
  first_upload_us_ = 0;
  last_upload_us_ = 0;
  idle_gaps_us_ = 0;
}

}  // namespace testing_util::kov_sink

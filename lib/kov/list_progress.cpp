#include "lib/kov/list_progress.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/fmt.h"
#include "lib/base/url_escape.h"

namespace kov {

bool StoreKeyLess(std::string_view a, std::string_view b) {
  // std::string_view compares its chars as unsigned bytes.
  return a < b;
}

ListProgress::ListProgress(MarkerKind kind, const std::string& firstMarker, KeyEncoding encoding,
                           KeyLess order)
    : kind_(kind), encoding_(encoding), less_(order), trail_(kind, firstMarker) {
  if (kind_ == MarkerKind::Key && !firstMarker.empty()) {
    base::Result<std::string> m = decode(firstMarker);
    first_ = m.ok() ? *m : firstMarker;
    marker_ = first_;
  }
}

base::Result<std::string> ListProgress::decode(const std::string& text) const {
  if (encoding_ == KeyEncoding::None) return text;
  base::Result<std::string> d = base::QueryUnescape(text);
  if (!d.ok()) {
    return base::New(base::Sprintf("a url-encoded key that does not decode: %q (%s)", text,
                                   d.err().Message()));
  }
  return d;
}

base::Result<bool> ListProgress::metInOrder(const std::string& key) const {
  // The store lists the keys after the marker: a listing resumed there met what it names
  // before it stopped.
  if (!first_.empty() && !less_(first_, key)) return true;
  if (!last_ || less_(*last_, key)) return false;
  if (!less_(key, *last_)) return true;  // the greatest key met, named again
  return base::New(base::Sprintf("a key out of key order: %q after %q on an earlier page", key,
                                 *last_));
}

base::Result<bool> ListProgress::Fresh(const std::string& key) {
  base::Result<std::string> d = decode(key);
  if (!d.ok()) return d.err();
  return freshDecoded(*d);
}

base::Result<bool> ListProgress::freshDecoded(std::string_view key) {
  auto [kept, inserted] = pageKeys_.insert(std::string(key));
  if (!inserted) return false;
  const std::string& k = *kept;
  if (prevKeys_.count(k) != 0) return false;
  if (kind_ == MarkerKind::Key) {
    base::Result<bool> met = metInOrder(k);
    if (!met.ok()) return met.err();
    if (*met) return false;
    if (!pageLast_ || less_(*pageLast_, k)) pageLast_ = k;
  }
  pageFresh_++;
  return true;
}

namespace {

// The first 16 bytes of the SHA-256 of a group's distinct keys in byte order, each after its
// length: the same for the same keys in any order, so that a group a store answers again in
// another order is known too.
// The keys are sorted as views: a page may be a whole directory of millions of names.
std::pair<uint64_t, uint64_t> setDigest(std::vector<std::string_view> keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  for (std::string_view k : keys) {
    const uint64_t n = k.size();
    EVP_DigestUpdate(ctx.get(), &n, sizeof n);
    EVP_DigestUpdate(ctx.get(), k.data(), k.size());
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  std::pair<uint64_t, uint64_t> d;
  std::memcpy(&d.first, md, sizeof d.first);
  std::memcpy(&d.second, md + sizeof d.first, sizeof d.second);
  return d;
}

}  // namespace

base::Result<std::vector<bool>> ListProgress::keepKeys(const std::vector<std::string_view>& keys) {
  std::vector<bool> keep(keys.size(), false);
  if (keys.empty()) return keep;
  // The keys as the store means them: decoded where it encodes them, else the keys themselves
  // (no copy).
  std::vector<std::string> decodedKeys;
  std::vector<std::string_view> decodedViews;
  if (encoding_ != KeyEncoding::None) {
    decodedKeys.reserve(keys.size());
    for (std::string_view k : keys) {
      base::Result<std::string> d = decode(std::string(k));
      if (!d.ok()) return d.err();
      decodedKeys.push_back(std::move(*d));
    }
    decodedViews.assign(decodedKeys.begin(), decodedKeys.end());
  }
  const std::vector<std::string_view>& decoded =
      encoding_ == KeyEncoding::None ? keys : decodedViews;
  if (!groups_.insert(setDigest(decoded)).second) {
    // The keys of an earlier page's group again, in whatever order: every one was met there.
    // They still bound the next page as this page's.
    for (std::string_view k : decoded) pageKeys_.emplace(k);
    return keep;
  }
  for (size_t i = 0; i < decoded.size(); i++) {
    base::Result<bool> fresh = freshDecoded(decoded[i]);
    if (!fresh.ok()) return fresh.err();
    keep[i] = *fresh;
  }
  return keep;
}

base::Result<PageFault> ListProgress::EndPage(bool truncated, const std::string& next) {
  const size_t fresh = pageFresh_;
  if (pageLast_ && (!last_ || less_(*last_, *pageLast_))) last_ = std::move(pageLast_);
  pageLast_.reset();
  if (!pageKeys_.empty()) prevKeys_ = std::move(pageKeys_);
  pageKeys_.clear();
  pageFresh_ = 0;
  if (!truncated) return PageFault::None;
  bool movedOn = false;
  if (kind_ == MarkerKind::Key && !next.empty()) {
    base::Result<std::string> m = decode(next);
    if (!m.ok()) return m.err();
    // Beyond every key and every marker met: a marker that goes back and rises again below
    // one met before does not move on.
    movedOn = less_(marker_, *m) && (!last_ || less_(*last_, *m));
    if (less_(marker_, *m)) marker_ = std::move(*m);
  }
  return trail_.Next(next, fresh, movedOn);
}

}  // namespace kov

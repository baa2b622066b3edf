#include "lib/kov/list_progress.h"

#include <algorithm>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/fmt.h"
#include "lib/base/url_escape.h"
#include "lib/kov/key_digest.h"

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

base::Result<bool> ListProgress::metInOrder(std::string_view key) const {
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
  const uint64_t h = KeyHash(*d);
  if (pageKeys_.Contains(*d, h)) return false;
  copyKeys(&pageKeys_, {*d}, {true});
  base::Result<bool> fresh = freshOnPage(*d, h);
  if (fresh.ok() && *fresh && kind_ == MarkerKind::Key &&
      (!pageLast_ || less_(*pageLast_, *d))) {
    pageLast_ = *d;
  }
  return fresh;
}

base::Result<bool> ListProgress::freshOnPage(std::string_view key, uint64_t h) {
  if (prevKeys_.Contains(key, h)) return false;
  if (kind_ == MarkerKind::Key) {
    base::Result<bool> met = metInOrder(key);
    if (!met.ok()) return met.err();
    if (*met) return false;
  }
  pageFresh_++;
  return true;
}

void ListProgress::copyKeys(KeptKeys* into, const std::vector<std::string_view>& keys,
                            const std::vector<bool>& which) {
  size_t bytes = 0, n = 0;
  for (size_t i = 0; i < keys.size(); i++) {
    if (!which[i]) continue;
    bytes += keys[i].size();
    n++;
  }
  if (n == 0) return;
  // One block the views point into, never grown after it is filled.
  std::string& block = into->blocks.emplace_back();
  block.reserve(bytes);
  into->blockBytes += sizeof(std::string) +
                      (block.capacity() > std::string().capacity() ? block.capacity() + 1 : 0);
  into->keys.reserve(into->keys.size() + n);
  into->index.Reserve(into->keys.size() + n);
  for (size_t i = 0; i < keys.size(); i++) {
    if (!which[i]) continue;
    const size_t at = block.size();
    block.append(keys[i]);
    into->keys.emplace_back(block.data() + at, keys[i].size());
    into->index.Insert(into->keys, static_cast<uint32_t>(into->keys.size() - 1),
                       KeyHash(into->keys.back()));
  }
}

void ListProgress::fitPrefixes(const std::vector<std::string_view>& keys,
                               std::vector<bool>* which) {
  KeptKeys& kept = prefixesMet_;
  const size_t n0 = kept.keys.size(), cap0 = kept.keys.capacity();
  // What the kept prefixes would hold with m more of b bytes in one block: its string, its heap
  // (a block grown from a short string's room takes at least twice that room), views grown
  // twofold, the index's slots.
  auto held = [&](size_t m, size_t b) {
    const size_t views = n0 + m <= cap0 ? cap0 : std::max(n0 + m, 2 * cap0);
    return kept.blockBytes + sizeof(std::string) +
           std::max(b, 2 * std::string().capacity()) + 1 +
           views * sizeof(std::string_view) +
           std::max(kept.index.Bytes(), KeyIndex::BytesFor(n0 + m));
  };
  size_t m = 0, bytes = 0;
  for (size_t i = 0; i < keys.size(); i++) {
    if (!(*which)[i]) continue;
    if (!prefixesFull_ && held(m + 1, bytes + keys[i].size()) <= prefixBudget_) {
      m++;
      bytes += keys[i].size();
      continue;
    }
    (*which)[i] = false;
    prefixesFull_ = true;
  }
  if (m > 0 && n0 + m > cap0) kept.keys.reserve(std::max(n0 + m, 2 * cap0));
}

base::Result<std::vector<bool>> ListProgress::keepKeys(const std::vector<std::string_view>& keys,
                                                       const std::vector<bool>* prefixes) {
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
  // Where the groups are told, a key-marker page lists each in the store's order: a key
  // before one its group named earlier on the page was left out of the pages before or is.
  if (kind_ == MarkerKind::Key && prefixes != nullptr) {
    std::string_view last[2];
    bool named[2] = {groupLast_[0].has_value(), groupLast_[1].has_value()};
    if (named[0]) last[0] = *groupLast_[0];
    if (named[1]) last[1] = *groupLast_[1];
    for (size_t i = 0; i < decoded.size(); i++) {
      const int g = (*prefixes)[i] ? 1 : 0;
      if (named[g] && less_(decoded[i], last[g])) {
        return base::New(base::Sprintf("a key out of key order: %q after %q on the same page",
                                       decoded[i], last[g]));
      }
      last[g] = decoded[i];
      named[g] = true;
    }
    for (int g = 0; g < 2; g++) {
      if (named[g]) groupLast_[g] = std::string(last[g]);
    }
  }
  // The group's distinct keys (each one's first place, marked in keep for now), and the
  // digest of their set: the sum of their digests, the same for the same keys in any order.
  // A group whose digest was met is dropped whole, unseen: the keys' digests are a keyed hash
  // of 128 bits, which no store can make alike for keys that differ.
  KeyIndex index;
  index.Reserve(decoded.size());
  Digest digest{0, 0};
  for (size_t i = 0; i < decoded.size(); i++) {
    const uint64_t h = KeyHash(decoded[i]);
    if (!index.Insert(decoded, static_cast<uint32_t>(i), h)) continue;
    if (pageKeys_.Contains(decoded[i], h)) continue;  // an earlier group of this page named it
    keep[i] = true;
    const Digest d = KeyDigest(decoded[i]);
    digest.first += d.first;
    digest.second += d.second;
  }
  index.Clear();
  // The page's keys bound the next page, also those of a group met before.
  if (truncated_) copyKeys(&pageKeys_, decoded, keep);
  if (!groups_.Insert(digest)) {
    // The keys of an earlier page's group again, in whatever order: every one was met there.
    std::fill(keep.begin(), keep.end(), false);
    return keep;
  }
  std::optional<std::string_view> greatest;
  std::vector<bool> newPrefixes;
  // Token listings only: by key markers one named again is out of order or met (metInOrder).
  if (kind_ == MarkerKind::Token && prefixes != nullptr && truncated_ && !prefixesFull_) {
    newPrefixes.assign(decoded.size(), false);
  }
  for (size_t i = 0; i < decoded.size(); i++) {
    if (!keep[i]) continue;
    const uint64_t h = KeyHash(decoded[i]);
    const bool prefix = prefixes != nullptr && (*prefixes)[i];
    // A common prefix is a whole directory: one met on any earlier page is not listed again.
    if (prefix && prefixesMet_.Contains(decoded[i], h)) {
      keep[i] = false;
      continue;
    }
    base::Result<bool> fresh = freshOnPage(decoded[i], h);
    if (!fresh.ok()) return fresh.err();
    keep[i] = *fresh;
    if (*fresh && prefix && !newPrefixes.empty()) newPrefixes[i] = true;
    if (*fresh && kind_ == MarkerKind::Key && (!greatest || less_(*greatest, decoded[i]))) {
      greatest = decoded[i];
    }
  }
  if (!newPrefixes.empty()) {
    fitPrefixes(decoded, &newPrefixes);
    copyKeys(&prefixesMet_, decoded, newPrefixes);
    // Once: no prefix is looked at for keeping after.
    if (prefixesFull_ && warn_) {
      warn_(base::Sprintf("the listing keeps no more common prefixes: %d kept, %d bytes held "
                          "of the %d they may hold; a directory the store names again from here "
                          "on may be listed and copied again",
                          prefixesMet_.keys.size(), prefixesMet_.Held(), prefixBudget_));
    }
  }
  if (greatest && (!pageLast_ || less_(*pageLast_, *greatest))) pageLast_ = std::string(*greatest);
  return keep;
}

base::Result<PageFault> ListProgress::EndPage(bool truncated, const std::string& next) {
  const size_t fresh = pageFresh_;
  if (pageLast_ && (!last_ || less_(*last_, *pageLast_))) last_ = std::move(pageLast_);
  pageLast_.reset();
  groupLast_[0].reset();
  groupLast_[1].reset();
  // Only the next page needs this page's keys; a listing that ends needs none.
  if (!truncated) {
    prevKeys_.Clear();
    prefixesMet_.Clear();
  } else if (!pageKeys_.keys.empty()) {
    std::swap(prevKeys_, pageKeys_);
  }
  pageKeys_.Clear();
  truncated_ = true;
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

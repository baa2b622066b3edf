// The one rule of every paged listing of a store: an entry is delivered unless the listing
// really met it before (on the page before, which a store may answer again or begin with its
// last key or common prefix again; on its own page; on an earlier page the store answers again
// whole, in any order; at or before the key marker a resumed listing starts at). Token listings assume no key
// order; key-marker listings, whose markers work only in the store's order, fail on an entry out
// of that order. Plus the page trail's bounds on pages that bring nothing new. Memory: the keys
// of two pages and 16 bytes a page, never every key. One per listing, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "lib/kov/page_trail.h"

namespace kov {

// How the answer carries keys and key markers.
enum class KeyEncoding {
  None,
  Url,  // "encoding-type" "url": percent-encoded, "+" a blank
};

// The order a store lists keys in: whether a comes before b.
using KeyLess = bool (*)(std::string_view a, std::string_view b);

// The order of the store's marker listing: keys (decoded) ascend by their bytes, unsigned.
// Token listings promise no order (some stores and bucket kinds list them otherwise).
bool StoreKeyLess(std::string_view a, std::string_view b);

class ListProgress {
 public:
  // A listing whose first page is asked for with firstMarker (empty: from the start), its keys
  // carried in `encoding` until SetEncoding says otherwise. Key-marker listings list in `order`;
  // a token listing assumes no order.
  ListProgress(MarkerKind kind, const std::string& firstMarker,
               KeyEncoding encoding = KeyEncoding::None, KeyLess order = StoreKeyLess);

  // How the page about to be read carries its keys and its next marker (its EncodingType).
  void SetEncoding(KeyEncoding encoding) { encoding_ = encoding; }

  // Whether the entry of `key` (as the answer carries it) on the page being read is to be
  // delivered: false when it was met on this page or the page before, or, in a key-marker
  // listing, when it is at or before the marker the listing resumed at or is the greatest key of
  // the earlier pages. A page may list its entries in groups (common prefixes, then objects):
  // only keys of earlier pages bound it. Errors: a url-encoded key that does not decode, and in
  // a key-marker listing a key before the greatest key of the earlier pages that was not met on
  // the page before ("out of key order").
  base::Result<bool> Fresh(const std::string& key);

  // Keeps in *items only the entries whose key (keyOf) is to be delivered, in their order: the
  // rule of Fresh, and none of a group (a page, or its common prefixes or objects) whose keys,
  // in whatever order, are those of a group of an earlier page (a store answering an earlier
  // page again under a fresh token, also pages in turn, also shuffled). The errors of Fresh.
  template <class T, class KeyOf>
  base::Error KeepFresh(std::vector<T>* items, KeyOf keyOf) {
    // Views of the keys where keyOf names them in the items, else copies kept here: a page may
    // be a whole directory of millions of names. A reference to anything but a part of its
    // item (a buffer keyOf fills again for each item) is copied: it may change or go by the
    // next call. The copies never move (a deque), the views of them stay.
    std::deque<std::string> owned;
    std::vector<std::string_view> keys;
    keys.reserve(items->size());
    if constexpr (std::is_lvalue_reference_v<decltype(keyOf(std::declval<const T&>()))>) {
      for (const T& item : *items) {
        const auto& key = keyOf(item);
        const auto* at = reinterpret_cast<const unsigned char*>(std::addressof(key));
        const auto* from = reinterpret_cast<const unsigned char*>(std::addressof(item));
        const bool inItem = std::less_equal<const unsigned char*>()(from, at) &&
                            std::less_equal<const unsigned char*>()(at + sizeof key,
                                                                    from + sizeof item);
        if (inItem) {
          keys.emplace_back(key);
        } else {
          keys.emplace_back(owned.emplace_back(key));
        }
      }
    } else {
      for (const T& item : *items) keys.emplace_back(owned.emplace_back(keyOf(item)));
    }
    base::Result<std::vector<bool>> keep = keepKeys(keys);
    if (!keep.ok()) return keep.err();
    size_t kept = 0;
    for (size_t i = 0; i < items->size(); i++) {
      if (!(*keep)[i]) continue;
      if (kept != i) (*items)[kept] = std::move((*items)[i]);
      kept++;
    }
    items->erase(items->begin() + static_cast<std::ptrdiff_t>(kept), items->end());
    return {};
  }

  // Ends the page being read. For a truncated one, checks its next marker (as the answer
  // carries it) and counts the page toward the bounds when it brought no new entry:
  // PageFault::None when the listing may go on. A page that ends the listing needs no marker.
  base::Result<PageFault> EndPage(bool truncated, const std::string& next);

  // The new entries of the page being read so far.
  size_t PageFresh() const { return pageFresh_; }

 private:
  base::Result<std::string> decode(const std::string& text) const;
  // KeepFresh's decision for each key of one group.
  base::Result<std::vector<bool>> keepKeys(const std::vector<std::string_view>& keys);
  // Key-marker listings: whether a key not met on this page or the one before was met before
  // (true), comes in order (false), or comes out of the store's order (the error).
  base::Result<bool> metInOrder(const std::string& key) const;
  // Fresh for a key already decoded.
  base::Result<bool> freshDecoded(std::string_view key);

  MarkerKind kind_;
  KeyEncoding encoding_;
  KeyLess less_;
  PageTrail trail_;
  // Key-marker listings: the decoded marker the listing resumed at (empty: none), the greatest
  // key of the earlier pages and of the page being read, and the greatest marker asked with.
  std::string first_;
  std::optional<std::string> last_;
  std::optional<std::string> pageLast_;
  std::string marker_;
  // The keys of the page being read, and of the last page that named any: a store answering
  // that page again, or naming its last entry again at a page's start, delivers nothing twice.
  std::unordered_set<std::string> pageKeys_;
  std::unordered_set<std::string> prevKeys_;
  // A digest of the set of keys of each group of the listing (16 bytes a group).
  std::set<std::pair<uint64_t, uint64_t>> groups_;
  size_t pageFresh_ = 0;
};

}  // namespace kov

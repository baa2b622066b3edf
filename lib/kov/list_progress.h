// The one rule of every paged listing of a store: an entry is delivered unless the listing
// really met it before (on the page before, which a store may answer again or begin with its
// last key or common prefix again; on its own page; on an earlier page the store answers again
// whole, in any order; at or before the key marker a resumed listing starts at). Token listings
// assume no key order; key-marker listings, whose markers work only in the store's order, fail
// on an entry out of that order: before a key of an earlier page, or before an earlier entry of
// its group on its own page. Plus the page trail's bounds on pages that bring nothing new.
// Memory: views of the page being read, a copy of the keys of the page before while a page
// follows it, and 16 bytes a group of keys met (a page, or its common prefixes or objects),
// never every key; a token listing told its groups also keeps a copy of the common prefixes of
// the pages others followed, up to kKeptPrefixBytes (8 MiB) held, and says once in the
// caller's log when it keeps no more. One per listing, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "lib/kov/digest_set.h"
#include "lib/kov/key_index.h"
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

// The most a token listing holds of the common prefixes it keeps (their bytes, the views and
// the index of them): room for about 90,000 directories of 45-byte names, 130,000 of 11.
inline constexpr size_t kKeptPrefixBytes = size_t{8} << 20;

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
  // the earlier pages. A page may list its entries in groups (common prefixes, then objects),
  // which Fresh does not tell apart: only keys of earlier pages bound it. Errors: a url-encoded
  // key that does not decode, and in a key-marker listing a key before the greatest key of the
  // earlier pages that was not met on the page before ("out of key order").
  base::Result<bool> Fresh(const std::string& key);

  // Whether the page about to be read is truncated (a page follows it): only then are its keys
  // kept, for the next page. True for each page until said otherwise.
  void SetTruncated(bool truncated) { truncated_ = truncated; }

  // Keeps in *items only the entries whose key (keyOf) is to be delivered, in their order: the
  // rule of Fresh, and none of a group (a page, or its common prefixes or objects) whose keys,
  // in whatever order, are those of a group of an earlier page (a store answering an earlier
  // page again under a fresh token, also pages in turn, also shuffled). keyOf names the key as
  // a std::string_view of what the item holds (valid while the item lives), as a reference
  // (taken as a view where it is a part of the item, else copied: a buffer keyOf fills again
  // for each item) or as a value (copied). groupOf, where given, tells each item's group on
  // the page (true: a common prefix); a key-marker listing then also fails on an entry before
  // an earlier one of its group on the page ("out of key order"). The errors of Fresh.
  template <class T, class KeyOf>
  base::Error KeepFresh(std::vector<T>* items, KeyOf keyOf) {
    return KeepFresh(items, keyOf, nullptr);
  }
  template <class T, class KeyOf, class GroupOf>
  base::Error KeepFresh(std::vector<T>* items, KeyOf keyOf, GroupOf groupOf) {
    // Views of the keys where keyOf names them in the items, else copies kept here: a page may
    // be a whole directory of millions of names. The copies never move (a deque), the views of
    // them stay.
    std::deque<std::string> owned;
    std::vector<std::string_view> keys;
    keys.reserve(items->size());
    using Named = decltype(keyOf(std::declval<const T&>()));
    if constexpr (std::is_same_v<std::decay_t<Named>, std::string_view>) {
      for (const T& item : *items) keys.push_back(keyOf(item));
    } else if constexpr (std::is_lvalue_reference_v<Named>) {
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
    std::vector<bool> prefixes;
    if constexpr (!std::is_same_v<GroupOf, std::nullptr_t>) {
      prefixes.reserve(items->size());
      for (const T& item : *items) prefixes.push_back(static_cast<bool>(groupOf(item)));
    }
    base::Result<std::vector<bool>> keep =
        keepKeys(keys, std::is_same_v<GroupOf, std::nullptr_t> ? nullptr : &prefixes);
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

  // Where the listing says, once, that its kept common prefixes reached their bound: a line
  // for the caller's log. None: it says nothing.
  void SetWarn(std::function<void(const std::string&)> warn) { warn_ = std::move(warn); }
  // The bound of the kept common prefixes, in bytes held (kKeptPrefixBytes unless set).
  void SetPrefixBudget(size_t bytes) { prefixBudget_ = bytes; }

 private:
  // Keys copied, for the page after the one that named them: views of one block per group.
  struct KeptKeys {
    std::deque<std::string> blocks;
    std::vector<std::string_view> keys;
    KeyIndex index;
    size_t blockBytes = 0;  // the blocks' strings and the heap each holds
    bool Contains(std::string_view key, uint64_t h) const { return index.Contains(keys, key, h); }
    // The bytes held: the blocks, the views, the index.
    size_t Held() const {
      return blockBytes + keys.capacity() * sizeof(std::string_view) + index.Bytes();
    }
    void Clear() {
      blocks.clear();
      std::vector<std::string_view>().swap(keys);
      index.Clear();
      blockBytes = 0;
    }
  };

  base::Result<std::string> decode(const std::string& text) const;
  // KeepFresh's decision for each key of one group, or of groups told by *prefixes.
  base::Result<std::vector<bool>> keepKeys(const std::vector<std::string_view>& keys,
                                           const std::vector<bool>* prefixes);
  // Key-marker listings: whether a key not met on this page or the one before was met before
  // (true), comes in order (false), or comes out of the store's order (the error).
  base::Result<bool> metInOrder(std::string_view key) const;
  // Whether a key not met on this page so far is to be delivered (true) or was met before.
  base::Result<bool> freshOnPage(std::string_view key, uint64_t h);
  // Of the new common prefixes marked in *which, leaves marked those the kept ones have room
  // for (in their order), and makes room for them; past the bound, marks the kept ones full.
  void fitPrefixes(const std::vector<std::string_view>& keys, std::vector<bool>* which);
  // Copies into *into the keys of one group marked in `which`.
  void copyKeys(KeptKeys* into, const std::vector<std::string_view>& keys,
                const std::vector<bool>& which);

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
  // Key-marker listings: the last key of each group of the page being read (objects, common
  // prefixes), which the group's next key may not come before.
  std::optional<std::string> groupLast_[2];
  // Whether a page follows the one being read (SetTruncated).
  bool truncated_ = true;
  // The keys of the last page that named any, and of the page being read (kept only while a
  // page follows it, and the keys Fresh was asked about): a store answering that page again,
  // or naming its last entry again at a page's start, delivers nothing twice.
  KeptKeys prevKeys_;
  KeptKeys pageKeys_;
  // Token listings: the common prefixes met on pages that others followed (where KeepFresh
  // was told its groups): each is a whole directory, listed once however late a store names it
  // again. At most prefixBudget_ bytes held; past it no more are kept (prefixesFull_), those
  // kept still serve.
  KeptKeys prefixesMet_;
  size_t prefixBudget_ = kKeptPrefixBytes;
  bool prefixesFull_ = false;
  std::function<void(const std::string&)> warn_;
  // A digest of the set of keys of each group of the listing (16 bytes a group).
  DigestSet groups_;
  size_t pageFresh_ = 0;
};

}  // namespace kov

// The one rule of every paged listing of a store: keys compared in the store's order (ascending
// bytes of the decoded key), an entry delivered only when it sorts after every key of the
// listing's earlier pages and was not met before on its own page, and the page trail's bounds
// on pages that bring nothing new. One per listing, used by one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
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

// The store's order: keys (decoded) ascend by their bytes, unsigned.
bool StoreKeyLess(const std::string& a, const std::string& b);

class ListProgress {
 public:
  // A listing whose first page is asked for with firstMarker (empty: from the start), its keys
  // carried in `encoding` until SetEncoding says otherwise. A key marker bounds the entries as
  // a key of an earlier page does: the listing resumes after what it met before it stopped.
  ListProgress(MarkerKind kind, const std::string& firstMarker,
               KeyEncoding encoding = KeyEncoding::None);

  // How the page about to be read carries its keys and its next marker (its EncodingType).
  void SetEncoding(KeyEncoding encoding) { encoding_ = encoding; }

  // Whether the entry of `key` (as the answer carries it) on the page being read is new and is
  // to be delivered: it sorts after every key of the earlier pages (and after the key marker a
  // listing resumed at) and was not met before on this page. A page may list its entries in groups (common prefixes, then objects): only
  // keys of earlier pages bound it. The error of a url-encoded key that does not decode.
  base::Result<bool> Fresh(const std::string& key);

  // Keeps in *items only the entries whose key (keyOf) is new, in their order.
  template <class T, class KeyOf>
  base::Error KeepFresh(std::vector<T>* items, KeyOf keyOf) {
    size_t kept = 0;
    for (size_t i = 0; i < items->size(); i++) {
      base::Result<bool> fresh = Fresh(keyOf((*items)[i]));
      if (!fresh.ok()) return fresh.err();
      if (!*fresh) continue;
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

  MarkerKind kind_;
  KeyEncoding encoding_;
  PageTrail trail_;
  // The greatest key of the earlier pages, and of the page being read.
  std::optional<std::string> last_;
  std::optional<std::string> pageLast_;
  // The greatest decoded key marker the listing was asked with (key markers only).
  std::string marker_;
  // The keys of the page being read, so that a page naming one twice delivers it once.
  std::unordered_set<std::string> pageKeys_;
  size_t pageFresh_ = 0;
};

}  // namespace kov

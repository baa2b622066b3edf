/*
 * Makes two passes over the list: the first marks through kov::KeyIndex which entries are the
 * first with their key, the second moves the repeats out and closes the gaps they leave.
 */
#include "migrator/pack_keys.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "lib/kov/key_index.h"

namespace migrator {

std::vector<pack::ObjectEntry> DropRepeatedKeys(std::vector<pack::ObjectEntry>* list) {
  std::vector<pack::ObjectEntry> dropped;
  if (list->size() < 2) return dropped;
  // Views of the keys in place: the entries do not move until every key is looked at.
  std::vector<std::string_view> keys;
  keys.reserve(list->size());
  for (const pack::ObjectEntry& e : *list) keys.emplace_back(e.Key);
  kov::KeyIndex index;
  index.Reserve(keys.size());
  std::vector<bool> first(keys.size());
  size_t repeats = 0;
  for (size_t i = 0; i < keys.size(); i++) {
    first[i] = index.Insert(keys, static_cast<uint32_t>(i), kov::KeyHash(keys[i]));
    if (!first[i]) repeats++;
  }
  if (repeats == 0) return dropped;
  dropped.reserve(repeats);
  size_t kept = 0;
  for (size_t i = 0; i < list->size(); i++) {
    if (!first[i]) {
      dropped.push_back(std::move((*list)[i]));
      continue;
    }
    // Until the first repeat kept equals i, and an entry moved onto itself could lose its texts.
    // With keys a, b, a, c, the c moves from place 3 to 2.
    if (kept != i) (*list)[kept] = std::move((*list)[i]);
    kept++;
  }
  list->erase(list->begin() + static_cast<std::ptrdiff_t>(kept), list->end());
  return dropped;
}

}  // namespace migrator

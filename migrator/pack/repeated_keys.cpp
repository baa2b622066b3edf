#include "migrator/pack/repeated_keys.h"

#include <cstdint>
#include <utility>

#include "lib/kov/key_index.h"

namespace migrator::pack {
namespace {

// Moves the items not marked in `keep` to *dropped (when given) and closes the gaps.
template <class T>
void compact(std::vector<T>* items, const std::vector<bool>& keep, std::vector<T>* dropped) {
  size_t kept = 0;
  for (size_t i = 0; i < items->size(); i++) {
    if (!keep[i]) {
      if (dropped != nullptr) dropped->push_back(std::move((*items)[i]));
      continue;
    }
    if (kept != i) (*items)[kept] = std::move((*items)[i]);
    kept++;
  }
  items->erase(items->begin() + static_cast<std::ptrdiff_t>(kept), items->end());
}

// The first-of-each marks of the items' keys (views of them, taken before anything moves) and
// how many items repeat an earlier key.
template <class T, class KeyOf>
std::pair<std::vector<bool>, size_t> marks(const std::vector<T>& items, KeyOf keyOf) {
  std::vector<std::string_view> keys;
  keys.reserve(items.size());
  for (const T& item : items) keys.emplace_back(keyOf(item));
  std::vector<bool> first = FirstOfEachKey(keys);
  size_t repeats = 0;
  for (bool f : first) repeats += f ? 0 : 1;
  return {std::move(first), repeats};
}

}  // namespace

std::vector<bool> FirstOfEachKey(const std::vector<std::string_view>& keys) {
  std::vector<bool> first(keys.size(), true);
  if (keys.size() < 2) return first;
  kov::KeyIndex index;
  index.Reserve(keys.size());
  for (size_t i = 0; i < keys.size(); i++) {
    first[i] = index.Insert(keys, static_cast<uint32_t>(i), kov::KeyHash(keys[i]));
  }
  return first;
}

std::vector<ObjectEntry> DropRepeatedKeys(std::vector<ObjectEntry>* list) {
  std::vector<ObjectEntry> dropped;
  auto [first, repeats] = marks(*list, [](const ObjectEntry& e) -> const std::string& { return e.Key; });
  if (repeats == 0) return dropped;
  dropped.reserve(repeats);
  compact(list, first, &dropped);
  return dropped;
}

size_t DropRepeatedNames(std::vector<std::string>* names) {
  auto [first, repeats] = marks(*names, [](const std::string& n) -> const std::string& { return n; });
  if (repeats > 0) compact<std::string>(names, first, nullptr);
  return repeats;
}

}  // namespace migrator::pack

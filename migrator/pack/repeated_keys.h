// Lists of keys each once: a store's listing may name a key again among new ones pages later
// (a continuation-token listing promises no order, and its rule keeps the keys of the page
// before only). A file pack holding an object twice would have it copied and counted twice, a
// checkpoint listing naming a folder pack twice would have its directories listed twice. Only
// the list at hand is looked at. Plain functions on lists the caller owns; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "migrator/pack/pack_model.h"

namespace migrator::pack {

// Whether each key is the first of its value in the list (an index of 8 bytes a slot, freed
// with the call).
std::vector<bool> FirstOfEachKey(const std::vector<std::string_view>& keys);

// Keeps in *list the first entry of each key, in the list's order, and returns the later ones,
// in their order. Keys are compared as the entries hold them.
std::vector<ObjectEntry> DropRepeatedKeys(std::vector<ObjectEntry>* list);

// Keeps in *names the first of each name, in their order: how many were dropped.
size_t DropRepeatedNames(std::vector<std::string>* names);

}  // namespace migrator::pack

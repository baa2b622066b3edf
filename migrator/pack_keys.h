// The entries of a file pack being cut, each key once: a store's listing may name an object
// again among new ones pages later (a continuation-token listing promises no order, and its
// rule remembers only the page before), and packed twice it would be copied and counted twice.
// Only the pack's own entries are looked at, so a key named again in another pack stays.
// Plain functions on a list the caller owns; any thread.
#pragma once

#include <vector>

#include "migrator/pack/pack_model.h"

namespace migrator {

// Keeps in *list the first entry of each key, in the list's order, and returns the later ones,
// in their order. The keys are compared as the entries hold them; an index of 8 bytes a slot
// beside the views of the keys is freed with the call.
std::vector<pack::ObjectEntry> DropRepeatedKeys(std::vector<pack::ObjectEntry>* list);

}  // namespace migrator

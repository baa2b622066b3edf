// The stored form of a pack: its JSON with every key path-escaped. It is made entry by entry,
// so a large pack is never copied whole to be saved. A pure function: callers keep the pack
// from being written while it runs.
#pragma once

#include <string>

#include "lib/base/result.h"
#include "migrator/pack/pack_model.h"

namespace migrator::pack {

// The same text as brisa::Marshal of a copy of p whose keys went through PathEscape.
base::Result<std::string> MarshalStoredPack(const PackModel& p);

}  // namespace migrator::pack

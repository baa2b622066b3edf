// TransObjectEntry: the pack entry of one listed entry. A pure function.
#pragma once

#include "backend/vfs/object_info.h"
#include "migrator/pack/pack_model.h"

namespace migrator::pack {

// Key and size (a folder's key gets one trailing "/" and size 0), the symbolic-link and
// ignore-list flags; an entry's own listing error makes the state ObjStateNotExist (a missing
// entry or a looping link) or ObjStateFailed, with the error's text.
ObjectEntry TransObjectEntry(const backend::vfs::ObjectInfo& info);

}  // namespace migrator::pack

#include "migrator/pack/trans_object_entry.h"

#include "backend/vfs/errors.h"
#include "common/helpers.h"

namespace migrator::pack {
namespace {

bool isGone(const base::Error& err) {
  if (backend::vfs::IsNotFound(err) || base::Is(err, backend::vfs::CycleSymlink)) return true;
  const auto* wrap = backend::vfs::AsWrapError(err);
  return wrap != nullptr && wrap->RawError && base::Is(wrap->RawError, backend::vfs::CycleSymlink);
}

}  // namespace

ObjectEntry TransObjectEntry(const backend::vfs::ObjectInfo& info) {
  ObjectEntry e;
  e.Key = info.Key();
  e.Size = info.Size();
  if (info.IsDir()) {
    e.Key = common::WrapDir(e.Key);
    e.Size = 0;
  }
  e.IsSymlink = info.IsSymlink();
  e.IgnoreList = info.IgnoreList();
  if (base::Error err = info.Error()) {
    e.State = isGone(err) ? ObjStateNotExist : ObjStateFailed;
    e.ErrMsg = err.Message();
  }
  return e;
}

}  // namespace migrator::pack

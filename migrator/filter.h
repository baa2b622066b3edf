// Filter: which listed entries a task keeps (include and exclude prefixes, a modification-time
// range) and the directory tree that a prepare action left in filter objects. Built once per
// engine; BuildPrepare runs on the list driver before the listing is dispatched, and from then
// on IsValid only reads, so it may run on every scanner worker at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/vfs/object_info.h"
#include "common/prefix_tree.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "migrator/pack/pack_store.h"
#include "rellix_gen/open_api/open_api.h"

namespace migrator {

struct FilterParam {
  std::shared_ptr<const open_api::ListConfig> ListConfig;  // may be null
  std::shared_ptr<pack::PackStore> PackStore;
  std::string PreparePrefix;
};

class Filter {
 public:
  explicit Filter(FilterParam param);

  bool IsValid(const backend::vfs::ObjectInfo& info) const;
  bool isTimeValid(const backend::vfs::ObjectInfo& info) const;
  bool isValidPrefix(const backend::vfs::ObjectInfo& info) const;

  // The parse error of a time bound that does not read as decimal milliseconds ("parse start
  // time failed, err: ..." or "parse end time failed, err: ..."); the list driver fails the List
  // action with it rather than let the filter drop every entry.
  base::Error CheckTimeBounds() const;

  bool NeedBuildPrepare() const;
  base::Error BuildPrepare();
  bool NeedBuildS3Prepare() const;
  base::Result<std::vector<std::string>> BuildS3Prepare();

  // The directory tree of the filter objects; null until BuildPrepare has read them.
  const common::Tree* DirTree() const { return dirTree.get(); }
  const std::shared_ptr<const open_api::ListConfig>& GetListConfig() const { return ListConfig; }

 private:
  // A time bound read once at construction.
  struct bound {
    std::optional<base::Time> at;  // set when the text reads
    base::Error err;               // set when it does not
  };
  static bound readBound(const std::optional<std::string>& text, const char* what);
  bool hasFileKeys() const;
  // The lines of every filter object, in listing order.
  base::Error forEachFilterLine(const std::function<void(std::string_view)>& fn);

  std::shared_ptr<const open_api::ListConfig> ListConfig;
  std::unique_ptr<common::Tree> dirTree;
  bool hasBuildTPrepare = false;
  std::shared_ptr<pack::PackStore> packStore;
  std::string preparePrefix;
  bound begin_;
  bound end_;
};

std::unique_ptr<Filter> NewFilter(FilterParam param);

}  // namespace migrator

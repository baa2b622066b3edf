// The checkpoint stores of the migration engine: PackStore (packs, key-list files and filter
// objects in the task's checkpoint bucket) and PrepareStore (read access to key-list files).
// Implementations are shared by every worker of a task: every operation may run on many
// threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "migrator/pack/pack_model.h"
#include "rellix_gen/manage_api/manage_api.h"

namespace migrator::pack {

struct StatFileResult {
  int64_t Size = 0;  // the object's content length
};

class PrepareStore {
 public:
  virtual ~PrepareStore() = default;
  // The bytes [offset, offset+length) of the object; fewer when it ends inside the window.
  virtual base::Result<std::string> ReadPrepareFile(const std::string& name, int64_t offset,
                                                    int64_t length) = 0;
  virtual base::Result<StatFileResult> StatFile(const std::string& name) = 0;
};

class PackStore : public virtual PrepareStore {
 public:
  // The order encoded in a pack name: its last run of digits.
  virtual base::Result<int64_t> GetLevelOrderFromName(const std::string& name) = 0;
  // The full names of the folder packs of the level, by ascending order.
  virtual base::Result<std::vector<std::string>> ListDirPack(int64_t level) = 0;
  // Every key under the prefix, in listing order.
  virtual base::Result<std::vector<std::string>> ListPrepareFile(const std::string& prefix) = 0;
  virtual base::Result<std::string> LoadFileByName(const std::string& name) = 0;
  // The pack of that level, order and type under the normal prefix.
  virtual base::Result<std::shared_ptr<PackModel>> LoadPack(int64_t level, int64_t order,
                                                            const std::string& packType) = 0;
  virtual base::Result<std::shared_ptr<PackModel>> LoadPackByName(const std::string& name) = 0;
  // Stores the pack (the caller's record is not changed); a pack without entries is not
  // written.
  virtual base::Error SavePack(const PackModel& pack, int64_t packOrder, const std::string& packType,
                               bool isFailed) = 0;
  // Stores a filter object of the prepare action.
  virtual base::Error SavePrepareFolderObject(int64_t order, const std::string& body) = 0;
  // Takes a newer pack-storage configuration from the service.
  virtual base::Error UpdateConfig(std::shared_ptr<const manage_api::PackStorageConfig> config) = 0;
};

}  // namespace migrator::pack

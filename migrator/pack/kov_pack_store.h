// KovPackStore: the pack store over a kov client in the checkpoint bucket that the service
// names. It writes, reads and lists packs (JSON), reads key-list files and writes filter
// objects. Every operation may run on many threads at once: the client and the configuration
// are read together under a shared lock and replaced together by UpdateConfig; no lock is held
// while a request runs.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/kov/client.h"
#include "migrator/pack/pack_store.h"
#include "rellix_gen/open_api/open_api.h"

namespace migrator::pack {

// Keys per listing request.
inline constexpr int64_t kListPageKeys = 1000;

// The level prefix: prefix, pack type, "/", level.
std::string genLevelPrefix(const std::string& prefix, const std::string& packType, int64_t level);
// The object name of a pack: the level prefix, "/", order.
std::string genFileName(const std::string& prefix, const std::string& packType, int64_t level,
                        int64_t order);
// The number after the last "/" of a name, -1 when it is not a decimal integer.
int64_t getLastNum(const std::string& name);
// The last maximal run of digits of a name; "no numbers found in filename" without digits.
base::Result<int64_t> GetLevelOrderFromName(const std::string& name);

class KovPackStore final : public PackStore {
 public:
  KovPackStore(base::Context ctx, std::shared_ptr<kov::ClientV2> client,
               std::shared_ptr<const manage_api::PackStorageConfig> config);

  base::Result<int64_t> GetLevelOrderFromName(const std::string& name) override;
  base::Result<std::vector<std::string>> ListDirPack(int64_t level) override;
  base::Result<std::vector<std::string>> ListPrepareFile(const std::string& prefix) override;
  base::Result<std::string> LoadFileByName(const std::string& name) override;
  base::Result<std::shared_ptr<PackModel>> LoadPack(int64_t level, int64_t order,
                                                    const std::string& packType) override;
  base::Result<std::shared_ptr<PackModel>> LoadPackByName(const std::string& name) override;
  base::Result<std::string> ReadPrepareFile(const std::string& name, int64_t offset,
                                            int64_t length) override;
  base::Error SavePack(const PackModel& pack, int64_t packOrder, const std::string& packType,
                       bool isFailed) override;
  base::Error SavePrepareFolderObject(int64_t order, const std::string& body) override;
  base::Result<StatFileResult> StatFile(const std::string& name) override;
  base::Error UpdateConfig(std::shared_ptr<const manage_api::PackStorageConfig> config) override;

  // The configuration in force (for the engine and tests).
  std::shared_ptr<const manage_api::PackStorageConfig> Config() const;

 private:
  struct current {
    std::shared_ptr<kov::ClientV2> client;
    std::shared_ptr<const manage_api::PackStorageConfig> config;
  };
  current getClient() const;
  // Every key under prefix, page by page.
  base::Result<std::vector<std::string>> listAll(const std::string& prefix);
  base::Result<std::string> getBody(const std::string& name, const std::string& range);

  const base::Context ctx_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<kov::ClientV2> Client;                    // guarded by mu_
  std::shared_ptr<const manage_api::PackStorageConfig> config_;  // guarded by mu_
};

// The kov client of a pack-storage configuration: its keys and token, the default transport
// with the configured pack-store timeouts, the configured inner endpoint when set.
base::Result<std::shared_ptr<kov::ClientV2>> newKovClient(const manage_api::PackStorageConfig& config);

// "pack storage config is nil" without a configuration; the client's error when it cannot be
// built.
base::Result<std::shared_ptr<KovPackStore>> NewKovPackStore(
    base::Context ctx, std::shared_ptr<const manage_api::PackStorageConfig> config);

// A store on another bucket with its own keys, used only to read key-list files.
base::Result<std::shared_ptr<KovPackStore>> NewPrepareClient(base::Context ctx, const std::string& endpoint,
                                                             const std::string& region,
                                                             const open_api::BucketKeys& keys,
                                                             std::optional<std::string> prefixFilter);

}  // namespace migrator::pack

// Test doubles of the engine's tests: an in-memory pack store and a listed entry. The store
// locks for itself; an entry is immutable.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "backend/vfs/object_info.h"
#include "lib/base/fmt.h"
#include "migrator/pack/pack_store.h"

namespace migrator::testutil {

// Key, kind, time, error and size come from the constructor; the other answers are constants. By
// default an entry is therefore an ordinary, transferable object of size 0 with no error.
class Entry final : public backend::vfs::ObjectInfo {
 public:
  Entry(std::string key, bool dir, base::Time mtime = base::Time(), base::Error err = {}, int64_t size = 0)
      : key_(std::move(key)), dir_(dir), mtime_(mtime), err_(std::move(err)), size_(size) {}
  base::Error Error() const override { return err_; }
  backend::vfs::FileOption FileOption() const override { return {}; }
  bool IgnoreList() const override { return false; }
  bool IsDir() const override { return dir_; }
  bool IsSymlink() const override { return false; }
  std::pair<bool, std::string> IsUnSupportTransfer() const override { return {false, ""}; }
  std::string Key() const override { return key_; }
  // The pointer refers to the entry's own member, so it is valid only while the entry lives.
  const std::string* HeldKey() const override { return &key_; }
  base::Time ModTime() const override { return mtime_; }
  int64_t Size() const override { return size_; }
  std::string StorageClass() const override { return "STANDARD"; }
  bool SyncDir() const override { return false; }

 private:
  std::string key_;
  bool dir_;
  base::Time mtime_;
  base::Error err_;
  int64_t size_;
};

// Objects by name; packs are kept as records under "<type>/<level>/<order>".
class MemoryPackStore final : public pack::PackStore {
 public:
  // Replaces an earlier body of the same name. Bodies and packs live in separate maps, so LoadPack
  // does not find what is put here.
  void Put(const std::string& name, std::string body) {
    std::lock_guard<std::mutex> g(mu);
    objects[name] = std::move(body);
  }
  // LoadFileByName takes the lock and returns a copy, so this method must not lock mu itself: the
  // mutex is not recursive. A length past the end is cut: "abcde" at offset 3 with length 10 gives
  // "de". The offset may equal the body's size, giving an empty text, but substr throws beyond
  // that.
  base::Result<std::string> ReadPrepareFile(const std::string& name, int64_t offset, int64_t length) override {
    auto body = LoadFileByName(name);
    if (!body.ok()) return body;
    return body->substr(static_cast<size_t>(offset), static_cast<size_t>(length));
  }
  base::Result<pack::StatFileResult> StatFile(const std::string& name) override {
    auto body = LoadFileByName(name);
    if (!body.ok()) return body.err();
    return pack::StatFileResult{static_cast<int64_t>(body->size())};
  }
  base::Result<int64_t> GetLevelOrderFromName(const std::string&) override { return base::New("unused"); }
  base::Result<std::vector<std::string>> ListDirPack(int64_t) override { return std::vector<std::string>{}; }
  // Names come back in the map's sorted order. An empty prefix matches every object, and a name
  // shorter than the prefix matches none.
  base::Result<std::vector<std::string>> ListPrepareFile(const std::string& prefix) override {
    std::lock_guard<std::mutex> g(mu);
    if (listErr) return listErr;
    std::vector<std::string> out;
    for (const auto& [k, v] : objects) {
      if (k.compare(0, prefix.size(), prefix) == 0) out.push_back(k);
    }
    return out;
  }
  base::Result<std::string> LoadFileByName(const std::string& name) override {
    std::lock_guard<std::mutex> g(mu);
    auto it = objects.find(name);
    if (it == objects.end()) return base::New("object not found: " + name);
    return it->second;
  }
  base::Result<std::shared_ptr<pack::PackModel>> LoadPack(int64_t level, int64_t order,
                                                          const std::string& type) override {
    std::lock_guard<std::mutex> g(mu);
    // Counted before the lookup, so a load of an absent pack counts too.
    ++loads;
    auto it = packs.find(base::Sprintf("%s/%d/%d", type, level, order));
    if (it == packs.end()) return base::New("pack not found");
    // Hands out a fresh copy: changes the caller makes reach the stored record only through
    // SavePack.
    return std::make_shared<pack::PackModel>(it->second);
  }
  base::Result<std::shared_ptr<pack::PackModel>> LoadPackByName(const std::string&) override {
    return base::New("unused");
  }
  // A pack of failed entries goes under its own name ("failed/<type>/<level>/<order>"), as the
  // pack store keeps it under its own prefix, and never over the pack it came from.
  base::Error SavePack(const pack::PackModel& p, int64_t order, const std::string& type, bool failed) override {
    std::lock_guard<std::mutex> g(mu);
    // The level is taken from the pack but the order from the argument, not from p.Order. A failed
    // pack of type "file", level 0 and order 4 lands under "failed/file/0/4"; a second save under
    // the same name replaces the first.
    packs[base::Sprintf("%s%s/%d/%d", failed ? "failed/" : "", type, p.Level, order)] = p;
    return {};
  }
  base::Error SavePrepareFolderObject(int64_t, const std::string&) override { return {}; }
  base::Error UpdateConfig(std::shared_ptr<const manage_api::PackStorageConfig> cfg) override {
    std::lock_guard<std::mutex> g(mu);
    // The configuration is recorded even when updateErr makes the call fail.
    configs.push_back(std::move(cfg));
    return updateErr;
  }

  // Public so that a test can inspect the maps while a saver runs. Calling a store method that
  // locks while holding it would deadlock.
  std::mutex mu;
  std::map<std::string, std::string> objects;
  std::map<std::string, pack::PackModel> packs;
  std::vector<std::shared_ptr<const manage_api::PackStorageConfig>> configs;
  // When set, ListPrepareFile returns it instead of names.
  base::Error listErr;
  base::Error updateErr;
  int loads = 0;
};

}  // namespace migrator::testutil

// The engine's four rule documents, stored gzip-compressed inside the executable, and accessors
// that decompress one on demand and describe it like a file. The indexes are built once and
// read-only afterwards; any number of threads may call the accessors at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/base/time.h"

namespace sensitive_finder_engine::static_ {

// The file description of an asset.
class fileInfoEx {
 public:
  virtual ~fileInfoEx() = default;
  virtual std::string Name() const = 0;
  virtual int64_t Size() const = 0;
  virtual uint32_t Mode() const = 0;
  virtual base::Time ModTime() const = 0;
  virtual bool IsDir() const = 0;
  virtual std::string MD5Checksum() const = 0;
  virtual const void* Sys() const = 0;
};

class bindataFileInfo final : public fileInfoEx {
 public:
  bindataFileInfo(std::string name, int64_t size, uint32_t mode, base::Time modTime, std::string md5)
      : name_(std::move(name)), size_(size), mode_(mode), modTime_(modTime), md5checksum_(std::move(md5)) {}
  std::string Name() const override { return name_; }
  int64_t Size() const override { return size_; }
  uint32_t Mode() const override { return mode_; }
  base::Time ModTime() const override { return modTime_; }
  bool IsDir() const override { return false; }
  std::string MD5Checksum() const override { return md5checksum_; }
  const void* Sys() const override { return nullptr; }

 private:
  std::string name_;
  int64_t size_;
  uint32_t mode_;
  base::Time modTime_;
  std::string md5checksum_;
};

// One decompressed document.
struct asset {
  std::string bytes;
  std::shared_ptr<const fileInfoEx> info;
};

using AssetFunc = base::Result<asset> (*)();

// A node of the asset tree.
struct bintree {
  AssetFunc Func = nullptr;
  std::map<std::string, bintree> Children;
};

// Decompresses one stored gzip member; errors read "Read %q: %v" with the asset's path.
base::Result<std::string> bindataRead(const uint8_t* data, size_t size, std::string_view name);

base::Result<std::string> bindataStaticSensitiveenginerulesJsonBytes();
base::Result<std::string> bindataStaticSensitiverulesJsonBytes();
base::Result<std::string> bindataStaticSystemrulesJsonBytes();
base::Result<std::string> bindataStaticTagsJsonBytes();

base::Result<asset> bindataStaticSensitiveenginerulesJson();
base::Result<asset> bindataStaticSensitiverulesJson();
base::Result<asset> bindataStaticSystemrulesJson();
base::Result<asset> bindataStaticTagsJson();

// The index by path and the tree by directory ("static" and its four documents).
const std::map<std::string, AssetFunc, std::less<>>& _bindata();
const bintree& _bintree();

// Builds the two indexes; the engine's start-up calls it (later calls do nothing).
void Init();

}  // namespace sensitive_finder_engine::static_

// The lower layer of the static file server: the per-handler state, cache
// entries that keep served files open, opening files and their gzip side
// files (made on first demand with an exclusive, non-following create and a
// rename), the readers that stream an entry, and the cache cleaner.
// cacheLock guards both maps and every entry's reader count.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/tamber/pkg/app/fs.h"

namespace tamber::pkg::app {

// "directory index required", "no 'create file' permissions".
const base::Error& errDirIndexRequired();
const base::Error& errNoCreatePermission();

inline constexpr int64_t fsSmallFileSize = 8192;
inline constexpr int64_t fsMaxCompressibleFileSize = 8 << 20;
inline constexpr double fsMinCompressRatio = 0.8;

class fsFile;

// A body stream over a cache entry with an optional byte range.
class fsReader : public base::ReadCloser {
 public:
  virtual base::Error UpdateByteRange(int64_t startPos, int64_t endPos) = 0;
};

class fsFile {
 public:
  ~fsFile();
  fsHandler* h = nullptr;
  int fd = -1;  // the served file (the side file when compressed); -1 for a listing
  std::string name;
  std::string dirIndex;
  std::string contentType;
  int64_t contentLength = 0;
  bool compressed = false;
  base::Time lastModified;
  std::string lastModifiedStr;
  base::MonoTime t;
  int readersCount = 0;
  std::mutex bigFilesLock;
  std::vector<int> bigFiles;  // idle handles of big readers

  bool isBig() const { return contentLength > fsSmallFileSize && fd >= 0; }
  // A reader holding one reader count (given back on failure).
  base::Result<std::shared_ptr<fsReader>> NewReader(std::shared_ptr<fsFile> self);
  void decReadersCount();
  void Release();
};

class fsHandler {
 public:
  ~fsHandler();
  std::string root;
  std::vector<std::string> indexNames;
  PathRewriteFunc pathRewrite;
  HandlerFunc pathNotFound;
  bool generateIndexPages = false;
  bool compress = false;
  bool acceptByteRange = false;
  base::Duration cacheDuration;
  std::string compressedFileSuffix;
  std::map<std::string, std::shared_ptr<fsFile>> cache;
  std::map<std::string, std::shared_ptr<fsFile>> compressedCache;
  std::mutex cacheLock;

  void handleRequest(const base::Context& c, RequestContext& ctx);
  base::Result<std::shared_ptr<fsFile>> openFSFile(const std::string& filePath, bool mustCompress);
  base::Result<std::shared_ptr<fsFile>> openIndexFile(RequestContext& ctx,
                                                      const std::string& dirPath,
                                                      bool mustCompress);
  base::Result<std::shared_ptr<fsFile>> createDirIndex(protocol::URI* base,
                                                       const std::string& dirPath,
                                                       bool mustCompress);
  base::Result<std::shared_ptr<fsFile>> compressAndOpenFSFile(const std::string& filePath);
  base::Result<std::shared_ptr<fsFile>> compressFileNolock(int fd, const std::string& filePath,
                                                           const std::string& sidePath);
  base::Result<std::shared_ptr<fsFile>> newCompressedFSFile(const std::string& path);
  base::Result<std::shared_ptr<fsFile>> newFSFile(int fd, const std::string& name, bool compressed);

  // Starts the cleaner task; the destructor stops it.
  void startCleaner();
  // One pass: expired entries leave the maps; unused ones are released.
  std::vector<std::shared_ptr<fsFile>> cleanCache(std::vector<std::shared_ptr<fsFile>> pending);

 private:
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stop_ = false;
  std::thread cleaner_;
};

// The file's extension, the compressed suffix cut off first when compressed.
std::string fileExtension(std::string_view name, bool compressed, std::string_view suffix);
bool isFileCompressible(int fd, double minCompressRatio);
// All trailing '/' removed.
std::string_view stripTrailingSlashes(std::string_view path);

}  // namespace tamber::pkg::app

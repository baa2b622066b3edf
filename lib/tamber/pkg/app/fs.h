// The static file server: an FS record says what to serve; its request
// handler maps the request path onto a file under the root, answers from a
// cache of open files, serves prepared gzip side files, honours
// If-Modified-Since and single byte ranges and streams the file as the body.
// One handler serves many request tasks at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/duration.h"
#include "lib/base/result.h"
#include "lib/tamber/pkg/app/context.h"
#include "lib/tamber/pkg/app/handler.h"

namespace tamber::pkg::app {

class fsHandler;

// The path to serve for a request (relative to the root, beginning with '/').
using PathRewriteFunc = std::function<std::string(RequestContext& ctx)>;

class FS {
 public:
  FS() = default;
  ~FS();
  FS(const FS&) = delete;
  FS& operator=(const FS&) = delete;

  std::string Root;
  std::vector<std::string> IndexNames;
  bool GenerateIndexPages = false;
  bool Compress = false;
  bool AcceptByteRange = false;
  PathRewriteFunc PathRewrite;
  HandlerFunc PathNotFound;
  base::Duration CacheDuration;
  std::string CompressedFileSuffix;

  // Builds the handler on the first call; every call returns the same one.
  HandlerFunc NewRequestHandler();

 private:
  void initRequestHandler();

  std::once_flag once_;
  std::shared_ptr<fsHandler> handler_;
  HandlerFunc h_;
};

// Serves the file at path of the local file system (made absolute against
// the working directory when it is relative).
void ServeFile(RequestContext& ctx, const std::string& path);

// The start and end (inclusive) of a single "bytes=" range.
base::Result<std::pair<int64_t, int64_t>> ParseByteRange(std::string_view byteRange,
                                                          int64_t contentLength);

inline constexpr std::string_view FSCompressedFileSuffix = ".tamber.gz";
inline constexpr base::Duration FSHandlerCacheDuration = base::Duration(10'000'000'000);

}  // namespace tamber::pkg::app

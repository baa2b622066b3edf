/*
 * Turns a request path into an open file or a generated directory page and writes the HTTP answer
 * for it. Settings are copied from the public record into a shared handler once, on first use, and
 * later requests go straight to that handler. A request is looked up in one of two caches, plain
 * or gzip; on a miss the file is opened without the cache lock and then published under it. Each
 * request holds a reader count on the cached entry, which every exit path has to give back,
 * directly or by closing the reader. Range parsing, conditional answers and HEAD handling come
 * after the entry is in hand.
 */
#include "lib/tamber/pkg/app/fs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "lib/base/fmt.h"
#include "lib/base/html.h"
#include "lib/tamber/internal/bytesconv/bytesconv.h"
#include "lib/tamber/pkg/app/fs_cache.h"
#include "lib/tamber/pkg/common/compress/compress.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"

namespace tamber::pkg::app {

namespace {

auto& logger() { return common::tlog::SystemLogger(); }

// Formats in UTC and drops the nanoseconds: second 0 gives "1970-01-01 00:00:00 +0000 UTC", which
// is 29 characters and fits the buffer. gmtime_r fills a local struct, so concurrent requests
// don't share state here.
std::string fsModTimeText(const struct timespec& ts) {
  std::time_t secs = ts.tv_sec;
  struct tm tm {};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S +0000 UTC", &tm);
  return buf;
}

// The instance is built once, under the thread-safe initialisation of a local static, and is never
// deleted. Its handler, caches and cleaner thread therefore last until the process ends.
FS& rootFS() {
  static FS* fs = [] {
    auto* f = new FS();
    f->Root = "/";
    f->GenerateIndexPages = true;
    f->Compress = true;
    f->AcceptByteRange = true;
    return f;
  }();
  return *fs;
}

// '%' is escaped so that the path survives the URI's decoding unchanged.
std::string escapePercent(std::string_view path) {
  // For example "/100%.txt" becomes "/100%25.txt", which decodes back to the real file name.
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '%') {
      out += "%25";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The link one level up from a directory's escaped link (ending in '/'): its last segment
// dropped, so a name holding '?', '#', ';' or an escaped '/' is never read as more than a name.
std::string parentHref(std::string_view dirHref) {
  // The closing slash is cut first so that rfind meets the slash before the last segment: "/a/b/"
  // becomes "/a/b" and yields "/a/". For "/" nothing is left to search, and the result is "/"
  // again.
  std::string_view p = dirHref.substr(0, dirHref.size() - 1);
  const size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return "/";
  return std::string(p.substr(0, slash + 1));
}

}  // namespace

FS::~FS() = default;

// call_once lets concurrent first callers build a single handler; the others wait until h_ is set.
// The public fields are read during that first call, so changing them afterwards has no effect on
// the handler.
HandlerFunc FS::NewRequestHandler() {
  std::call_once(once_, [this] { initRequestHandler(); });
  return h_;
}

void FS::initRequestHandler() {
  auto h = std::make_shared<fsHandler>();
  std::string root = Root.empty() ? std::string(".") : Root;
  // Request paths bring their own leading slash, so the root is kept without a trailing one:
  // "/var/www/" and "/a.txt" join as "/var/www/a.txt". A root of "/" becomes the empty string.
  h->root.assign(stripTrailingSlashes(root));
  h->indexNames = IndexNames;
  h->pathRewrite = PathRewrite;
  h->pathNotFound = PathNotFound;
  h->generateIndexPages = GenerateIndexPages;
  h->compress = Compress;
  h->acceptByteRange = AcceptByteRange;
  // A zero or negative duration means unset and selects the default of 10 seconds.
  h->cacheDuration = CacheDuration.Nanoseconds() <= 0 ? FSHandlerCacheDuration : CacheDuration;
  h->compressedFileSuffix =
      CompressedFileSuffix.empty() ? std::string(FSCompressedFileSuffix) : CompressedFileSuffix;
  // The cleaner thread reads cacheDuration, so it starts only after the settings are in place.
  h->startCleaner();
  handler_ = h;
  fsHandler* raw = h.get();
  // The function captures a bare pointer, and handler_ is what keeps the object alive. Copies of
  // h_ must not be called after this FS is destroyed.
  h_ = HandlerFunc([raw](const base::Context& c, RequestContext& ctx) { raw->handleRequest(c, ctx); });
}

void ServeFile(RequestContext& ctx, const std::string& path) {
  HandlerFunc h = rootFS().NewRequestHandler();
  // The root handler has an empty root, so the path has to be absolute: with a working directory
  // of "/srv", "a.txt" becomes "/srv/a.txt". An empty path takes the same branch and names the
  // working directory itself.
  std::string p = path;
  if (p.empty() || p[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof(cwd)) == nullptr) {
      logger().Errorf("Cannot resolve path=%q to absolute file error=%q", path,
                      std::string(std::strerror(errno)));
      ctx.AbortWithMsg("Internal Server Error", 500);
      return;
    }
    p = std::string(cwd) + "/" + p;
  }
  // The path is set as the URI's path, never parsed as a request target, so
  // '?' and '#' stay part of the file name.
  ctx.URI()->SetPath(escapePercent(p));
  h(base::Background(), ctx);
}

// Returns a view into the caller's storage, so it is valid only as long as that string is. "/a//"
// gives "/a", and "/" gives an empty view.
std::string_view stripTrailingSlashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Both returned positions are inclusive, and on success start is never negative and end never
// passes the last byte. The header has one of three forms, told apart by where the first '-'
// stands and whether anything follows it.
base::Result<std::pair<int64_t, int64_t>> ParseByteRange(std::string_view byteRange,
                                                          int64_t contentLength) {
  const std::string_view b = "bytes";
  if (byteRange.substr(0, b.size()) != b) {
    return base::New(base::Sprintf("unsupported range units: %q. Expecting %q",
                                   std::string(byteRange), std::string(b)));
  }
  std::string_view rest = byteRange.substr(b.size());
  if (rest.empty() || rest[0] != '=') {
    return base::New(base::Sprintf("missing byte range in %q", std::string(byteRange)));
  }
  rest.remove_prefix(1);
  size_t n = rest.find('-');
  if (n == std::string_view::npos) {
    return base::New(
        base::Sprintf("missing the end position of byte range in %q", std::string(byteRange)));
  }
  int64_t start = 0;
  int64_t end = 0;
  // A leading '-' asks for the last bytes of the file. With a length of 1000, "bytes=-300" gives
  // 700 to 999, and "bytes=-2000" computes -1000, which is raised to 0 so that the whole file is
  // sent.
  if (n == 0) {
    auto v = internal::bytesconv::ParseUint(rest.substr(1));
    if (!v.ok()) return v.err();
    // The last zero bytes are no range of the file.
    if (*v == 0)
      return base::New(base::Sprintf("empty suffix byte range %q", std::string(byteRange)));
    start = contentLength - *v;
    if (start < 0) start = 0;
    return std::pair<int64_t, int64_t>{start, contentLength - 1};
  }
  auto s = internal::bytesconv::ParseUint(rest.substr(0, n));
  if (!s.ok()) return s.err();
  start = *s;
  // Positions count from 0, so a start equal to the length is already past the end. For an empty
  // file this rejects even a start of 0.
  if (start >= contentLength) {
    return base::New(base::Sprintf("the start position of byte range cannot exceed %d. byte range %q",
                                   contentLength - 1, std::string(byteRange)));
  }
  rest.remove_prefix(n + 1);
  // An open end runs to the last byte: "bytes=200-" of 1000 bytes gives 200 to 999.
  if (rest.empty()) return std::pair<int64_t, int64_t>{start, contentLength - 1};
  auto e = internal::bytesconv::ParseUint(rest);
  if (!e.ok()) return e.err();
  end = *e;
  // An end past the file is shortened instead of refused: "bytes=900-2000" of 1000 bytes gives 900
  // to 999. The order check comes after this, on the shortened value.
  if (end >= contentLength) end = contentLength - 1;
  if (end < start) {
    return base::New(base::Sprintf(
        "the start position of byte range cannot exceed the end position. byte range %q",
        std::string(byteRange)));
  }
  return std::pair<int64_t, int64_t>{start, end};
}

// From the moment readersCount is raised, each return must give the count back exactly once.
// Before a reader exists that is done with decReadersCount; afterwards closing the reader does it.
void fsHandler::handleRequest(const base::Context& c, RequestContext& ctx) {
  std::string path = pathRewrite ? pathRewrite(ctx) : std::string(ctx.Path());
  // Without trailing slashes "/docs" and "/docs/" share one cache key and one file path.
  path.resize(stripTrailingSlashes(path).size());

  // The system calls take C strings and would stop at a nil byte, so the file opened would differ
  // from the path used as the cache key.
  if (size_t n = path.find('\0'); n != std::string::npos) {
    logger().Errorf("Cannot serve path with nil byte at position=%d, path=%q", static_cast<int64_t>(n), path);
    ctx.AbortWithMsg("Are you a hacker?", 400);
    return;
  }
  if (pathRewrite) {
    if (size_t n = path.find("/../"); n != std::string::npos) {
      logger().Errorf("Cannot serve path with '/../' at position=%d due to security reasons, path=%q",
                      static_cast<int64_t>(n), path);
      ctx.AbortWithMsg("Internal Server Error", 500);
      return;
    }
  }

  const std::string byteRange(ctx.Request.Header.PeekRange());
  // A range counts bytes of the plain file, so a request that carries a Range header is not served
  // from the gzip cache.
  bool mustCompress = byteRange.empty() && compress && ctx.Request.Header.HasAcceptEncodingBytes("gzip");
  // The reference stays bound to this cache even if mustCompress is cleared further down. A file
  // that could not be compressed is thus kept in the gzip cache as a plain entry, and compression
  // isn't tried again until that entry expires.
  auto& fileCache = mustCompress ? compressedCache : cache;

  std::shared_ptr<fsFile> ff;
  {
    std::lock_guard l(cacheLock);
    auto it = fileCache.find(path);
    if (it != fileCache.end()) {
      ff = it->second;
      // The count is raised under the same lock as the lookup. Otherwise the cleaner could release
      // the entry between the two steps.
      ff->readersCount++;
    }
  }
  if (!ff) {
    // Opening and compressing run without cacheLock, so a slow file does not hold up requests for
    // other paths. The price is that two requests may open the same path at once, which the second
    // lookup below settles.
    const std::string filePath = root + path;
    auto r = openFSFile(filePath, mustCompress);
    if (mustCompress && !r.ok() && r.err() == errNoCreatePermission()) {
      logger().Errorf(
          "Insufficient permissions for saving compressed file for path=%q. Serving uncompressed "
          "file. Allow write access to the directory with this file in order to improve tamber "
          "performance",
          filePath);
      mustCompress = false;
      r = openFSFile(filePath, false);
    }
    // A directory is reported through this error in gzip mode too: "docs" plus the suffix doesn't
    // exist, the plain "docs" is tried, and that turns out to be a directory.
    if (!r.ok() && r.err() == errDirIndexRequired()) {
      r = openIndexFile(ctx, filePath, mustCompress);
      if (!r.ok()) {
        logger().Errorf("Cannot open dir index, path=%q, error=%q", filePath, r.err().Message());
        ctx.AbortWithMsg("Directory index is forbidden", 403);
        return;
      }
    } else if (!r.ok()) {
      logger().Errorf("Cannot open file=%q, error=%q", filePath, r.err().Message());
      if (pathNotFound) {
        ctx.SetStatusCode(404);
        pathNotFound(c, ctx);
      } else {
        ctx.AbortWithMsg("Cannot open requested path", 404);
      }
      return;
    }
    std::shared_ptr<fsFile> loser;
    {
      std::lock_guard l(cacheLock);
      auto it = fileCache.find(path);
      if (it != fileCache.end()) {
        // Another request published the path first, so its entry is used and ours is dropped. Ours
        // was never in the map and has no readers, so its descriptor can be closed at once, after
        // the lock is let go.
        loser = *r;
        ff = it->second;
      } else {
        ff = *r;
        fileCache[path] = ff;
      }
      ff->readersCount++;
    }
    if (loser) loser->Release();
  }

  if (!ctx.IfModifiedSince(ff->lastModified)) {
    // No reader has been made yet, so the count is lowered by hand.
    ff->decReadersCount();
    ctx.NotModified();
    return;
  }
  // The reader takes over the count raised above. On failure NewReader has already lowered it, so
  // the error branch must not do so again.
  auto rd = ff->NewReader(ff);
  if (!rd.ok()) {
    logger().Errorf("Cannot obtain file reader for path=%q, error=%q", path, rd.err().Message());
    ctx.AbortWithMsg("Internal Server Error", 500);
    return;
  }
  std::shared_ptr<fsReader> reader = *rd;
  auto& hdr = ctx.Response.Header;
  // The entry decides this, not mustCompress: the gzip cache also holds files that were left plain
  // because they are too large or compress badly.
  if (ff->compressed) hdr.SetContentEncoding("gzip");
  int statusCode = 200;
  int64_t contentLength = ff->contentLength;
  if (acceptByteRange) {
    hdr.SetCanonical("Accept-Ranges", "bytes");
    if (!byteRange.empty()) {
      auto br = ParseByteRange(byteRange, ff->contentLength);
      if (!br.ok()) {
        (void)reader->Close();
        logger().Errorf("Cannot parse byte range %q for path=%q,error=%q", byteRange, path,
                        br.err().Message());
        ctx.AbortWithMsg("Range Not Satisfiable", 416);
        return;
      }
      auto [startPos, endPos] = *br;
      // The reader is narrowed before the headers are written, so the body and Content-Range
      // describe the same bytes.
      if (base::Error err = reader->UpdateByteRange(startPos, endPos)) {
        (void)reader->Close();
        logger().Errorf("Cannot seek byte range %q for path=%q, error=%q", byteRange, path,
                        err.Message());
        ctx.AbortWithMsg("Internal Server Error", 500);
        return;
      }
      if (base::Error err = hdr.SetContentRange(startPos, endPos, ff->contentLength)) {
        // An empty file has no satisfiable range.
        (void)reader->Close();
        ctx.AbortWithMsg("Range Not Satisfiable", 416);
        return;
      }
      // Both ends are inclusive: 200 to 499 is 300 bytes.
      contentLength = endPos - startPos + 1;
      statusCode = 206;
    }
  }
  hdr.SetCanonical("Last-Modified", ff->lastModifiedStr);
  // HEAD reports the length a GET would send but streams nothing, so the reader is closed here to
  // give back its count.
  if (ctx.IsHead()) {
    ctx.Response.ResetBody();
    ctx.Response.SkipBody = true;
    ctx.Response.Header.SetContentLength(contentLength);
    if (base::Error err = reader->Close()) {
      logger().Errorf("Cannot close file reader: error=%s", err.Message());
      ctx.AbortWithMsg("Internal Server Error", 500);
      return;
    }
  } else {
    // The response now shares the reader. The entry stays in use until the reader is closed or
    // destroyed, since its destructor closes it as well.
    ctx.Response.SetBodyStream(reader, contentLength);
  }
  hdr.SetNoDefaultContentType(true);
  // A content type already set on the response is kept; the file's own type only fills the gap.
  if (hdr.ContentType().empty()) hdr.SetContentType(ff->contentType);
  ctx.SetStatusCode(statusCode);
}

// Index names are tried in their configured order and the first that opens wins. A missing file
// moves on to the next name; another failure, such as an index name that is a directory, ends the
// search and no listing is generated.
base::Result<std::shared_ptr<fsFile>> fsHandler::openIndexFile(RequestContext& ctx,
                                                               const std::string& dirPath,
                                                               bool mustCompress) {
  for (const std::string& name : indexNames) {
    const std::string indexFilePath = dirPath + "/" + name;
    auto r = openFSFile(indexFilePath, mustCompress);
    if (r.ok()) return r;
    struct stat st {};
    // The error from openFSFile holds no error number to test, so the plain path is checked again
    // to tell "missing" from "present but unusable".
    if (::stat(indexFilePath.c_str(), &st) != 0 && errno == ENOENT) continue;
    return base::New(base::Sprintf("cannot open file %q: %s", indexFilePath, r.err().Message()));
  }
  if (!generateIndexPages) {
    return base::New(
        base::Sprintf("cannot access directory without index page. Directory %q", dirPath));
  }
  return createDirIndex(ctx.URI(), dirPath, mustCompress);
}

base::Result<std::shared_ptr<fsFile>> fsHandler::createDirIndex(protocol::URI* baseURI,
                                                                const std::string& dirPath,
                                                                bool mustCompress) {
  std::string w;
  const std::string basePathEscaped = base::HTMLEscapeString(baseURI->Path());
  w += base::Sprintf("<html><head><title>%s</title><style>.dir { font-weight: bold }</style></head><body>",
                     basePathEscaped);
  w += base::Sprintf("<h1>%s</h1>", basePathEscaped);
  w += "<ul>";
  // Each link is the listed directory's path and the entry's name, both percent-encoded: a
  // name is never read as a query, a fragment or a further path segment.
  std::string dirHref;
  internal::bytesconv::AppendQuotedPath(dirHref, baseURI->Path());
  if (dirHref.empty() || dirHref.back() != '/') dirHref.push_back('/');
  // The root path "/" has length 1 and gets no ".." link.
  if (basePathEscaped.size() > 1) {
    w += base::Sprintf("<li><a href=\"%s\" class=\"dir\">..</a></li>",
                       base::HTMLEscapeString(parentHref(dirHref)));
  }
  DIR* d = ::opendir(dirPath.c_str());
  if (d == nullptr) return base::New("open " + dirPath + ": " + std::strerror(errno));
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    // Files with the compressed suffix are the handler's own gzip copies and are left out of the
    // listing.
    if (n.size() >= compressedFileSuffix.size() &&
        n.substr(n.size() - compressedFileSuffix.size()) == compressedFileSuffix) {
      continue;
    }
    names.emplace_back(n);
  }
  ::closedir(d);
  // readdir gives no fixed order, so the names are sorted to keep the page stable.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string href = dirHref;
    internal::bytesconv::AppendQuotedPath(href, name);
    struct stat st {};
    // lstat describes a symbolic link itself, so a link to a directory is listed as a file. An
    // entry removed since readdir is silently left out.
    if (::lstat((dirPath + "/" + name).c_str(), &st) != 0) continue;
    const bool isDir = S_ISDIR(st.st_mode);
    std::string detail = isDir ? std::string("dir")
                               : base::Sprintf("file, %d bytes", static_cast<int64_t>(st.st_size));
    w += base::Sprintf("<li><a href=\"%s\" class=\"%s\">%s</a>, %s, last modified %s</li>",
                       base::HTMLEscapeString(href), std::string(isDir ? "dir" : "file"),
                       base::HTMLEscapeString(name), detail, fsModTimeText(st.st_mtim));
  }
  w += "</ul></body></html>";
  // The finished page is compressed in memory, and the length below is then the compressed size.
  if (mustCompress) {
    std::string z;
    if (base::Error err = common::compress::AppendGzipBytesLevel(z, w, 6)) return err;
    w = std::move(z);
  }
  // The entry lives in the cache like a file but is served from dirIndex, with no descriptor. Its
  // modification time is the moment of generation, so a page rebuilt after expiry counts as newer.
  auto ff = std::make_shared<fsFile>();
  ff->h = this;
  ff->dirIndex = std::move(w);
  ff->contentType = "text/html; charset=utf-8";
  ff->contentLength = static_cast<int64_t>(ff->dirIndex.size());
  ff->compressed = mustCompress;
  ff->lastModified = base::Now();
  internal::bytesconv::AppendHTTPDate(ff->lastModifiedStr, ff->lastModified);
  ff->t = base::MonoNow();
  return ff;
}

}  // namespace tamber::pkg::app

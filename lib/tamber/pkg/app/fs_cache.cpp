/*
 * Opens files for the handler, keeps gzip copies beside them, and manages the descriptors and
 * reader counts behind the cache. An open in gzip mode first tries the side file, checks it
 * against the plain file's modification time, and rebuilds it when it is missing or out of step.
 * Small files are read by position through one shared descriptor, while big ones lend a separate
 * descriptor to each reader and take it back on close. A background thread removes expired entries
 * from the maps and closes them once their readers are gone. cacheLock guards the maps and counts,
 * bigFilesLock the spare descriptors, and a lock per path the building of a side file.
 */
#include "lib/tamber/pkg/app/fs_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/tamber/internal/bytesconv/bytesconv.h"
#include "lib/tamber/pkg/app/mime.h"
#include "lib/tamber/pkg/common/compress/compress.h"

namespace tamber::pkg::app {

namespace {

// Reads errno as it stands now, so it must run before a call such as close that may overwrite it.
// That is why messages below are built before the descriptor is closed.
std::string errnoText() { return std::strerror(errno); }

// Takes the error number as an argument because building the strings may change errno.
base::Error osError(const std::string& op, const std::string& path, int e) {
  return base::New(op + " " + path + ": " + std::strerror(e));
}

// A positional reader over a descriptor from offset 0 (the descriptor's own offset is unused).
class preadReader final : public base::Reader {
 public:
  explicit preadReader(int fd) : fd_(fd) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    // pread leaves the descriptor's offset alone, so a file that was sampled or compressed through
    // this reader can still be read from its start afterwards.
    ssize_t r = ::pread(fd_, p, n, off_);
    if (r < 0) return {0, base::New("read: " + errnoText())};
    if (r == 0) return {0, base::ErrEOF};
    off_ += r;
    return {static_cast<size_t>(r), {}};
  }

 private:
  int fd_;
  off_t off_ = 0;
};

// Borrows the descriptor and does not close it; compressFileNolock does that once the gzip writer
// is finished.
class fdWriter final : public base::Writer {
 public:
  using base::Writer::Write;
  explicit fdWriter(int fd) : fd_(fd) {}
  base::IoResult Write(const uint8_t* p, size_t n) override {
    size_t done = 0;
    // write may accept fewer bytes than asked, so the rest is sent again: if 10000 of 32768 bytes
    // go out, the next call starts at byte 10000 with 22768 left. An interrupted call is repeated
    // without moving on.
    while (done < n) {
      ssize_t w = ::write(fd_, p + done, n - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return {done, base::New("write: " + errnoText())};
      }
      done += static_cast<size_t>(w);
    }
    return {n, {}};
  }

 private:
  int fd_;
};

// Guards only the table of path locks and is held just for the lookup, so compressing one file
// does not block finding the lock of another.
std::mutex& filesLockMapLock() {
  static auto* m = new std::mutex();
  return *m;
}

// Returns one mutex per absolute path, shared by the handlers in this process. Entries are never
// removed and each mutex has its own allocation, so the reference stays valid while the table
// grows.
std::mutex& getFileLock(const std::string& absPath) {
  static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>>();
  std::lock_guard l(filesLockMapLock());
  auto& m = (*locks)[absPath];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

// Compared to the nanosecond, which works because compressFileNolock copies the full timestamp
// onto the side file.
bool sameMTime(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Cutting the directories off keeps a dot in a folder name from passing as an extension:
// "/v1.2/readme" gives "readme", which has none.
std::string baseName(const std::string& p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

// Each reader keeps its own position and passes it to pread, so many requests can share the
// entry's single descriptor at the same time.
class smallFileReader final : public fsReader {
 public:
  explicit smallFileReader(std::shared_ptr<fsFile> ff) : ff_(std::move(ff)), endPos_(ff_->contentLength) {}
  ~smallFileReader() override { (void)Close(); }
  base::IoResult Read(uint8_t* p, size_t n) override {
    if (!ff_) return {0, base::ErrEOF};
    int64_t remaining = endPos_ - startPos_;
    if (remaining <= 0) return {0, base::ErrEOF};
    size_t want = std::min<size_t>(n, static_cast<size_t>(remaining));
    // An entry without a descriptor is a generated directory page, and its bytes come from memory.
    if (ff_->fd < 0) {
      std::memcpy(p, ff_->dirIndex.data() + startPos_, want);
      startPos_ += static_cast<int64_t>(want);
      return {want, {}};
    }
    ssize_t r = ::pread(ff_->fd, p, want, startPos_);
    if (r < 0) return {0, base::New("read " + ff_->name + ": " + errnoText())};
    // Data ended before endPos_, so the file shrank after its length was recorded. This is an
    // error and not a normal end because the response has already promised that length.
    if (r == 0) return {0, base::ErrUnexpectedEOF};
    startPos_ += r;
    return {static_cast<size_t>(r), {}};
  }
  // Clearing ff_ makes a second call harmless, so an explicit Close followed by the destructor
  // lowers the count once.
  base::Error Close() override {
    if (ff_) {
      ff_->decReadersCount();
      ff_.reset();
    }
    return {};
  }
  base::Error UpdateByteRange(int64_t startPos, int64_t endPos) override {
    startPos_ = startPos;
    // The incoming end is inclusive and endPos_ is exclusive: 200 to 499 is stored as 200 and 500,
    // leaving 300 bytes.
    endPos_ = endPos + 1;
    return {};
  }

 private:
  std::shared_ptr<fsFile> ff_;
  int64_t startPos_ = 0;
  int64_t endPos_;
};

// Uses plain read, which moves the descriptor's offset, so a descriptor belongs to one reader at a
// time. It must stand at offset 0 when handed over, because a read without a range starts wherever
// it stands.
class bigFileReader final : public fsReader {
 public:
  bigFileReader(int fd, std::shared_ptr<fsFile> ff) : fd_(fd), ff_(std::move(ff)) {}
  ~bigFileReader() override { (void)Close(); }
  base::IoResult Read(uint8_t* p, size_t n) override {
    if (!ff_) return {0, base::ErrEOF};
    // With a range set, reads are cut to the bytes left, so the stream stops at the range's end
    // even though the file goes on.
    if (limited_) {
      if (left_ <= 0) return {0, base::ErrEOF};
      n = std::min<size_t>(n, static_cast<size_t>(left_));
    }
    ssize_t r;
    do {
      r = ::read(fd_, p, n);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return {0, base::New("read " + ff_->name + ": " + errnoText())};
    if (r == 0) return {0, base::ErrEOF};
    if (limited_) left_ -= r;
    return {static_cast<size_t>(r), {}};
  }
  base::Error UpdateByteRange(int64_t startPos, int64_t endPos) override {
    if (::lseek(fd_, startPos, SEEK_SET) < 0) return base::New("seek: " + errnoText());
    limited_ = true;
    left_ = endPos - startPos + 1;
    return {};
  }
  base::Error Close() override {
    if (!ff_) return {};
    limited_ = false;
    base::Error err;
    // The descriptor is rewound before it goes back to the pool, or the next reader would start in
    // the middle of the file. If the rewind fails it is closed and not reused.
    off_t n = ::lseek(fd_, 0, SEEK_SET);
    if (n < 0) {
      err = base::New("seek: " + errnoText());
      ::close(fd_);
    } else if (n != 0) {
      base::ThrowPanic("BUG: File.Seek(0,0) returned (non-zero, nil)");
    } else {
      // It is returned to the pool before the count drops, while the cleaner still sees the file
      // as in use.
      std::lock_guard l(ff_->bigFilesLock);
      ff_->bigFiles.push_back(fd_);
    }
    fd_ = -1;
    // bigFilesLock has been released by now, so it is never held while decReadersCount takes
    // cacheLock.
    ff_->decReadersCount();
    ff_.reset();
    return err;
  }

 private:
  int fd_;
  std::shared_ptr<fsFile> ff_;
  bool limited_ = false;
  int64_t left_ = 0;
};

}  // namespace

// Not a failure as such: handleRequest compares against this one shared value to decide that an
// index page is needed.
const base::Error& errDirIndexRequired() {
  static const base::Error e(common::errors::NewPublic("directory index required"));
  return e;
}

// Tells handleRequest that only the side file could not be created, so it retries with the plain
// file instead of failing the request.
const base::Error& errNoCreatePermission() {
  static const base::Error e(common::errors::NewPublic("no 'create file' permissions"));
  return e;
}

fsFile::~fsFile() { Release(); }

// Takes cacheLock itself, so callers invoke it without holding that lock. A negative count means a
// count was given back twice, which is treated as a programming error.
void fsFile::decReadersCount() {
  std::lock_guard l(h->cacheLock);
  readersCount--;
  if (readersCount < 0) base::ThrowPanic("BUG: negative fsFile.readersCount!");
}

// May run more than once, as the destructor calls it again. Resetting fd and emptying the list
// prevent a second close from hitting a number the system has since given to another file.
void fsFile::Release() {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
  std::lock_guard l(bigFilesLock);
  for (int f : bigFiles) ::close(f);
  bigFiles.clear();
}

// The caller must already have raised readersCount. A successful reader takes that count over and
// gives it back on Close; if opening fails, it is lowered here.
base::Result<std::shared_ptr<fsReader>> fsFile::NewReader(std::shared_ptr<fsFile> self) {
  if (!isBig()) return std::shared_ptr<fsReader>(std::make_shared<smallFileReader>(self));
  if (fd < 0) base::ThrowPanic("BUG: ff.f must be non-nil in bigFileReader");
  int f = -1;
  {
    std::lock_guard l(bigFilesLock);
    // A descriptor left by a finished reader is reused before another one is opened, so the pool
    // grows only to the number of readers active at once.
    if (!bigFiles.empty()) {
      f = bigFiles.back();
      bigFiles.pop_back();
    }
  }
  if (f < 0) {
    f = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0) {
      decReadersCount();
      return base::New("cannot open already opened file: " + errnoText());
    }
  }
  return std::shared_ptr<fsReader>(std::make_shared<bigFileReader>(f, self));
}

fsHandler::~fsHandler() {
  {
    // stop_ is changed under the mutex so that the cleaner cannot test it and then fall asleep
    // just as the notification passes. The join keeps the thread from touching the caches while
    // they are being destroyed.
    std::lock_guard l(stopMu_);
    stop_ = true;
  }
  stopCv_.notify_all();
  if (cleaner_.joinable()) cleaner_.join();
}

void fsHandler::startCleaner() {
  cleaner_ = std::thread([this] {
    std::vector<std::shared_ptr<fsFile>> pending;
    std::unique_lock l(stopMu_);
    // Wakes at half the cache duration, every 5 seconds for a duration of 10, so an idle entry
    // goes at most about half a duration after it expires. The wait returns true only when a stop
    // was requested, which ends the loop.
    while (!stopCv_.wait_for(l, (cacheDuration / 2).chrono(), [this] { return stop_; })) {
      // The cleaning pass runs without stopMu_, so the destructor can request a stop while it is
      // under way.
      l.unlock();
      pending = cleanCache(std::move(pending));
      l.lock();
    }
  });
}

// Files that expired while in use come in as pending and are returned again until their readers
// finish. They have left the maps by then, so no new request can find them and their count can
// only fall.
std::vector<std::shared_ptr<fsFile>> fsHandler::cleanCache(
    std::vector<std::shared_ptr<fsFile>> pending) {
  std::vector<std::shared_ptr<fsFile>> inUse;
  std::vector<std::shared_ptr<fsFile>> toRelease;
  {
    std::lock_guard l(cacheLock);
    for (auto& ff : pending) (ff->readersCount > 0 ? inUse : toRelease).push_back(ff);
    for (auto* m : {&cache, &compressedCache}) {
      const base::MonoTime now = base::MonoNow();
      for (auto it = m->begin(); it != m->end();) {
        // The age runs from when the entry was created and is not renewed by a hit. Even a popular
        // file is therefore reopened regularly, which is how a change on disk gets noticed.
        if (base::Duration(now - it->second->t) > cacheDuration) {
          (it->second->readersCount > 0 ? inUse : toRelease).push_back(it->second);
          it = m->erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  // The descriptors are closed after cacheLock is let go, so requests do not wait for the close
  // calls.
  for (auto& ff : toRelease) ff->Release();
  return inUse;
}

// For a gzip copy the suffix is dropped first, so with ".tamber.gz" the name "app.js.tamber.gz"
// gives ".js", the type of the content and not of its packing. A name without a dot gives an empty
// string.
std::string fileExtension(std::string_view name, bool compressed, std::string_view suffix) {
  if (compressed && name.size() >= suffix.size() &&
      name.substr(name.size() - suffix.size()) == suffix) {
    name.remove_suffix(suffix.size());
  }
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return std::string(name.substr(dot));
}

// Judges a file by its first 4096 bytes at most. With a ratio of 0.8, for example, a full sample
// must shrink to 3276 bytes or fewer. An empty or unreadable file counts as not worth compressing.
bool isFileCompressible(int fd, double minCompressRatio) {
  char buf[4096];
  ssize_t n = ::pread(fd, buf, sizeof(buf), 0);
  if (n <= 0) return false;
  std::string z;
  if (common::compress::AppendGzipBytesLevel(z, std::string_view(buf, static_cast<size_t>(n)), 6)) {
    return false;
  }
  return static_cast<double>(n) * minCompressRatio > static_cast<double>(z.size());
}

base::Result<std::shared_ptr<fsFile>> fsHandler::openFSFile(const std::string& filePath,
                                                            bool mustCompress) {
  const std::string path = mustCompress ? filePath + compressedFileSuffix : filePath;
  // A side file is never followed through a symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (mustCompress ? O_NOFOLLOW : 0));
  if (fd < 0) {
    int e = errno;
    if (mustCompress && (e == ENOENT || e == ELOOP)) {
      // Removes the link itself. Left in place, compressFileNolock would take it for a finished
      // side file and then fail to open it.
      if (e == ELOOP) ::unlink(path.c_str());
      return compressAndOpenFSFile(filePath);
    }
    return osError("open", path, e);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    std::string msg = base::Sprintf("cannot obtain info for file %q: %s", path, errnoText());
    ::close(fd);
    return base::New(msg);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    if (mustCompress) {
      return base::New(base::Sprintf("directory with unexpected suffix found: %q. Suffix: %q",
                                     path, compressedFileSuffix));
    }
    return errDirIndexRequired();
  }
  // A side file is valid only while its modification time equals the plain file's. A stale one has
  // to be unlinked before the rebuild, because compressFileNolock reuses whatever it finds at that
  // path.
  if (mustCompress) {
    struct stat plain {};
    if (::stat(filePath.c_str(), &plain) != 0) {
      std::string msg =
          base::Sprintf("cannot obtain info for original file %q: %s", filePath, errnoText());
      ::close(fd);
      return base::New(msg);
    }
    if (!sameMTime(plain, st)) {
      ::close(fd);
      ::unlink(path.c_str());
      return compressAndOpenFSFile(filePath);
    }
  }
  // newFSFile takes over the descriptor: it is stored in the entry on success and closed on
  // failure.
  return newFSFile(fd, path, mustCompress);
}

// May return a plain entry although gzip was wanted, so callers must look at the entry's
// compressed flag.
base::Result<std::shared_ptr<fsFile>> fsHandler::compressAndOpenFSFile(const std::string& filePath) {
  int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return osError("open", filePath, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    std::string msg = base::Sprintf("cannot obtain info for file %q: %s", filePath, errnoText());
    ::close(fd);
    return base::New(msg);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return errDirIndexRequired();
  }
  const bool hasSuffix = filePath.size() >= compressedFileSuffix.size() &&
                         filePath.compare(filePath.size() - compressedFileSuffix.size(),
                                          compressedFileSuffix.size(), compressedFileSuffix) == 0;
  // The cheap tests come first and the trial compression last. The suffix test keeps a request for
  // a side file itself from producing a copy with the suffix twice.
  if (hasSuffix || st.st_size > fsMaxCompressibleFileSize || !isFileCompressible(fd, fsMinCompressRatio)) {
    return newFSFile(fd, filePath, false);
  }
  const std::string sidePath = filePath + compressedFileSuffix;
  std::string absPath = sidePath;
  // The absolute form serves only as the lock key, so relative and absolute spellings of a path
  // lead to the same lock. File operations keep using sidePath.
  if (absPath.empty() || absPath[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof(cwd)) == nullptr) {
      std::string msg =
          base::Sprintf("cannot determine absolute path for %q: %s", sidePath, errnoText());
      ::close(fd);
      return base::New(msg);
    }
    absPath = std::string(cwd) + "/" + sidePath;
  }
  // The lock is held until the side file is built and reopened. A second request for the same file
  // waits here and then finds the result ready.
  std::lock_guard l(getFileLock(absPath));
  return compressFileNolock(fd, filePath, sidePath);
}

// Must be called with the path's lock held. It owns fd and closes it on each way out, since the
// entry returned refers to the side file.
base::Result<std::shared_ptr<fsFile>> fsHandler::compressFileNolock(int fd,
                                                                   const std::string& filePath,
                                                                   const std::string& sidePath) {
  struct stat side {};
  // Another request may have finished the work while this one waited for the lock.
  if (::lstat(sidePath.c_str(), &side) == 0) {
    ::close(fd);
    return newCompressedFSFile(sidePath);
  }
  // The modification time is read before the content. If the file is written to during
  // compression, the copy carries the older time and the next open sees the mismatch and rebuilds
  // it.
  struct stat plain {};
  (void)::fstat(fd, &plain);
  // The temporary file is created exclusively and never through a link; a
  // stale one left by an interrupted run is removed (the link itself, not
  // its target) and the create is tried once more.
  const std::string tmpPath = sidePath + ".tmp";
  int zfd = -1;
  for (int attempt = 0; attempt < 2 && zfd < 0; attempt++) {
    zfd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (zfd < 0 && errno == EEXIST && attempt == 0) ::unlink(tmpPath.c_str());
  }
  if (zfd < 0) {
    // Saved because the close that follows may change errno.
    int e = errno;
    ::close(fd);
    if (e == EACCES || e == EPERM || e == EROFS) return errNoCreatePermission();
    return base::New(
        base::Sprintf("cannot create temporary file %q: %s", tmpPath, std::string(std::strerror(e))));
  }
  fdWriter out(zfd);
  base::Error err;
  {
    // The writer sends its output through out, so it has to be released before zfd is closed.
    std::unique_ptr<common::stackless::Writer> zw =
        common::compress::AcquireStacklessGzipWriter(out, 6);
    preadReader in(fd);
    char buf[32 * 1024];
    for (;;) {
      base::IoResult r = in.Read(reinterpret_cast<uint8_t*>(buf), sizeof(buf));
      if (r.n > 0) {
        base::IoResult w = zw->Write(reinterpret_cast<const uint8_t*>(buf), r.n);
        if (w.err) {
          err = w.err;
          break;
        }
      }
      if (r.err) {
        // End of file is the normal way out of the loop and leaves err empty, which the steps
        // below take as success.
        if (!(r.err == base::ErrEOF)) err = r.err;
        break;
      }
    }
    if (!err) err = zw->Flush();
    common::compress::ReleaseStacklessGzipWriter(std::move(zw), 6);
  }
  ::close(zfd);
  ::close(fd);
  if (err) {
    ::unlink(tmpPath.c_str());
    return base::New(base::Sprintf("error when compressing file %q to %q: %s", filePath, tmpPath,
                                   err.Message()));
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  // The side file gets the plain file's modification time, the mark openFSFile checks. It is set
  // before the rename, so the file never appears under its final name with a different time.
  times[1] = plain.st_mtim;
  if (::utimensat(AT_FDCWD, tmpPath.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    std::string msg = base::Sprintf("cannot change modification time to %s for tmp file %q: %s",
                                    std::to_string(plain.st_mtim.tv_sec), tmpPath, errnoText());
    ::unlink(tmpPath.c_str());
    return base::New(msg);
  }
  // The temporary file is in the same directory, so the rename is atomic. An open that does not
  // hold the lock finds either no side file or a complete one.
  if (::rename(tmpPath.c_str(), sidePath.c_str()) != 0) {
    std::string msg = base::Sprintf("cannot move compressed file from %q to %q: %s", tmpPath,
                                    sidePath, errnoText());
    ::unlink(tmpPath.c_str());
    return base::New(msg);
  }
  return newCompressedFSFile(sidePath);
}

base::Result<std::shared_ptr<fsFile>> fsHandler::newCompressedFSFile(const std::string& path) {
  // Opened afresh because the descriptor used for writing was write-only.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::New(base::Sprintf("cannot open compressed file %q: %s", path, errnoText()));
  return newFSFile(fd, path, true);
}

// Owns fd from the start: each error path closes it, and success moves it into the entry. The type
// comes from the extension if that is known, otherwise from up to 512 bytes of content.
base::Result<std::shared_ptr<fsFile>> fsHandler::newFSFile(int fd, const std::string& name,
                                                           bool compressed) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    std::string msg = base::Sprintf("cannot obtain info for file %q: %s", name, errnoText());
    ::close(fd);
    return base::New(msg);
  }
  auto ff = std::make_shared<fsFile>();
  ff->h = this;
  ff->name = name;
  // For a gzip copy this is the compressed size, which is what goes over the wire.
  ff->contentLength = st.st_size;
  ff->compressed = compressed;
  std::string ext = fileExtension(baseName(name), compressed, compressedFileSuffix);
  ff->contentType = typeByExtension(ext);
  if (ff->contentType.empty()) {
    std::string head;
    if (compressed) {
      // Detection needs the unpacked bytes, since the raw ones would only show gzip data. Reading
      // by position keeps the descriptor at offset 0.
      preadReader raw(fd);
      auto zr = common::compress::AcquireGzipReader(raw);
      if (!zr.ok()) {
        ::close(fd);
        return base::New(base::Sprintf("cannot read header of the file %q: %s", name, zr.err().Message()));
      }
      head.resize(512);
      size_t got = 0;
      // The gzip reader may return less than asked, so reading goes on until 512 bytes are there
      // or the stream ends. A shorter file is judged by what it has.
      while (got < head.size()) {
        base::IoResult r = (*zr)->Read(reinterpret_cast<uint8_t*>(head.data()) + got, head.size() - got);
        got += r.n;
        if (r.err) break;
      }
      head.resize(got);
      common::compress::ReleaseGzipReader(std::move(*zr));
    } else {
      head.resize(512);
      ssize_t n = ::pread(fd, head.data(), head.size(), 0);
      if (n < 0) {
        ::close(fd);
        return base::New(base::Sprintf("cannot read header of the file %q: %s", name, errnoText()));
      }
      head.resize(static_cast<size_t>(n));
    }
    ff->contentType = DetectContentType(head);
  }
  // Stored last, once no further step can fail, so the error paths above can close fd without the
  // entry closing it too.
  ff->fd = fd;
  // A valid side file carries the plain file's modification time.
  ff->lastModified = base::Time::Unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  internal::bytesconv::AppendHTTPDate(ff->lastModifiedStr, ff->lastModified);
  ff->t = base::MonoNow();
  return ff;
}

}  // namespace tamber::pkg::app

// The progress reader, checkpoint file routines and positioned part files of the transfers.
#include "lib/kov/transfer_common.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <random>

#include "lib/base/errno_text.h"
#include "lib/base/fmt.h"
#include "lib/base/path.h"
#include "lib/base/strconv.h"
#include "lib/kov/crc.h"
#include "lib/kov/error.h"
#include "lib/kov/object.h"

namespace kov {

// Passes the read through to base_ and adds its bytes to counters shared through counters_, while
// counted_ keeps this reader's own share so that Seek can take it back. A failure other than
// ErrEOF is posted and returned without counting. Bytes that arrive together with ErrEOF are still
// counted.
base::IoResult parallelReadCloserWithListener::Read(uint8_t* p, size_t n) {
  base::IoResult r = base_->Read(p, n);
  if (r.err && r.err != base::ErrEOF) {
    DataTransferStatus failed;
    failed.Type = DataTransferFailed;
    postDataTransferStatus(listener_, failed);
    return r;
  }
  if (r.n == 0) return r;
  int64_t got = static_cast<int64_t>(r.n);
  counted_ += got;
  // fetch_add returns the value before the addition, so got is added again to have s and c include
  // this read.
  int64_t s = counters_->subtotal.fetch_add(got) + got;
  int64_t c = counters_->consumed.fetch_add(got) + got;
  // The exchange succeeds only if no other reader has changed subtotal since the addition above,
  // so the same bytes are not posted twice. When it fails, the bytes stay in subtotal for a later
  // post.
  if (s >= DefaultProgressCallbackSize && counters_->subtotal.compare_exchange_strong(s, 0)) {
    postProgress(s, c);
  }
  // The exchange on succeeded lets one reader report the end, even if a rewind makes the count
  // reach total_ a second time.
  if (c == total_ && !counters_->succeeded.exchange(true)) {
    // What has gathered since the last post is still below the callback size, so it is taken out
    // and posted before the success status. A failed exchange reloads rest, which is why the loop
    // needs no body.
    int64_t rest = counters_->subtotal.load();
    while (!counters_->subtotal.compare_exchange_weak(rest, 0)) {
    }
    if (rest != 0) postProgress(rest, c);
    DataTransferStatus done;
    done.Type = DataTransferSucceeded;
    done.ConsumedBytes = c;
    done.TotalBytes = total_;
    done.RetryCount = -1;
    postDataTransferStatus(listener_, done);
  }
  return r;
}

void parallelReadCloserWithListener::postProgress(int64_t once, int64_t consumed) {
  DataTransferStatus st;
  st.Type = DataTransferProgress;
  st.RWOnceBytes = once;
  st.ConsumedBytes = consumed;
  st.TotalBytes = total_;
  st.RetryCount = -1;
  postDataTransferStatus(listener_, st);
}

// Going back means the bytes will be read again, so they are taken off the shared counters first.
// With 100 bytes counted, a seek to 40 takes back 60 and leaves counted_ at 40. If those 60 were
// already posted, subtotal may go below zero, which delays the next post until they are made up. A
// seek to counted_ or beyond changes no count.
base::Result<int64_t> parallelReadCloserWithListener::Seek(int64_t offset, int whence) {
  auto* s = dynamic_cast<base::Seeker*>(base_);
  if (s == nullptr) return NotSupportSeek;
  auto pos = s->Seek(offset, whence);
  if (pos.ok() && *pos < counted_) {
    int64_t back = counted_ - std::max<int64_t>(*pos, 0);
    counters_->consumed.fetch_sub(back);
    counters_->subtotal.fetch_sub(back);
    counted_ -= back;
  }
  return pos;
}

// Hands out the buffer returned last, or allocates a new one when none is free, so a caller does
// not wait for a buffer. The contents are whatever the last user left, or uninitialised.
std::unique_ptr<uint8_t[]> copyBufferPool::Get() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!free_.empty()) {
      std::unique_ptr<uint8_t[]> buf = std::move(free_.back());
      free_.pop_back();
      return buf;
    }
  }
  return std::unique_ptr<uint8_t[]>(new uint8_t[size_]);
}

// Takes ownership of the buffer. Its size is not checked, and Get hands it out again as one of
// size_ bytes, so only buffers from this pool belong here.
void copyBufferPool::Put(std::unique_ptr<uint8_t[]> buf) {
  if (!buf) return;
  std::lock_guard<std::mutex> lock(mu_);
  free_.push_back(std::move(buf));
}

// The URL-safe Base64 (with padding) of the MD5 of text: always 24 characters.
static std::string md5Tag(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdlen = 0;
  EVP_Digest(text.data(), text.size(), md, &mdlen, EVP_md5(), nullptr);
  // The 16 MD5 bytes encode to 24 characters, and EVP_EncodeBlock adds a terminating NUL, so 25
  // bytes are needed here.
  unsigned char b64[32];
  int n = EVP_EncodeBlock(b64, md, static_cast<int>(mdlen));
  std::string out(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
  for (char& ch : out) {
    // Both replacements keep the length. A '/' left in the tag would split a file name into two
    // path elements.
    if (ch == '+') ch = '-';
    if (ch == '/') ch = '_';
  }
  return out;
}

// The tag is taken over "bucket.key" or "bucket.key.version", so the same object and version give
// the same name on each run.
std::string checkpointPathMd5(const std::string& bucket, const std::string& key,
                              const std::string& versionId) {
  std::string text = bucket + "." + key;
  if (!versionId.empty()) text += "." + versionId;
  return md5Tag(text);
}

size_t nameLimit(const std::string& dir) {
  long n = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 both on failure and when there is no limit. Either way NAME_MAX is used,
  // which is also the upper bound.
  if (n <= 0 || n > NAME_MAX) return NAME_MAX;
  return static_cast<size_t>(n);
}

// A name within the limit is returned unchanged. With a limit of 255, a longer one keeps at most
// 230 bytes, then "~" and 24 tag characters, 255 in all. The tag covers the full name, so long
// names that share a prefix still differ, and the same name gives the same result each time.
std::string fitName(const std::string& name, size_t limit) {
  if (name.size() <= limit) return name;
  constexpr size_t kTag = 25;  // "~" and the MD5 tag
  size_t keep = limit > kTag ? limit - kTag : 0;
  // Cut before a UTF-8 continuation byte never: the kept prefix ends on a whole character.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) keep--;
  return name.substr(0, keep) + "~" + md5Tag(name);
}

// Only base is shortened; the suffix stays whole so the kind of file can still be told from its
// name. room is kept free for what is added to the name later: with a limit of 255, a 5-byte
// suffix and room 15, base may take 235 bytes and the result 240.
std::string fitDerivedName(const std::string& dir, const std::string& base,
                           const std::string& suffix, size_t room) {
  const size_t limit = nameLimit(dir);
  const size_t reserved = suffix.size() + room;
  return fitName(base, limit > reserved ? limit - reserved : 0) + suffix;
}

bool isDir(const std::string& filePath) {
  struct stat st;
  if (::stat(filePath.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // A path that cannot be examined, such as one not made yet, counts as a directory if it is
  // written with a final slash.
  return !filePath.empty() && filePath.back() == '/';
}

std::string withSuffixIfDir(const std::string& filePath, const std::string& suffix) {
  if (isDir(filePath)) return base::path::Join(filePath, suffix);
  return filePath;
}

static base::Error pathError(std::string_view op, const std::string& path, int err) {
  return base::New(base::PathErrorText(op, path, err));
}

// Makes the missing parents first by calling itself on the parent, stopping at one that exists or
// at "." or "/". An existing path that is not a directory gives ENOTDIR.
base::Error mkdirAll(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", dir, ENOTDIR);
  }
  std::string parent = base::path::Dir(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (base::Error e = mkdirAll(parent)) return e;
  }
  // EEXIST is accepted because another thread or process may make the directory between the stat
  // above and this call.
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return pathError("mkdir", dir, errno);
  return {};
}

base::Error checkAndCreateDir(const std::string& filePath) {
  std::string dir = base::path::Dir(filePath);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return mkdirAll(dir);
  if (!S_ISDIR(st.st_mode)) return base::New("dir name same as file name. ");
  return {};
}

// Opens path without blocking on a FIFO or a device (O_NONBLOCK) and keeps the descriptor only
// for a regular file; with follow false a link at path is refused (O_NOFOLLOW), and so is a
// file opened for writing that has other names (a hard link: writing would change the file
// under its other name too). O_TRUNC is never passed here: a file is cut only once it is
// known to be regular.
static base::Result<int> openRegular(const std::string& path, int flags, bool follow,
                                     mode_t mode = 0) {
  flags |= O_NONBLOCK | O_CLOEXEC;
  if (!follow) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) {
    // With O_NOFOLLOW a link as the last path element fails with ELOOP, which gets a clearer text
    // than the plain errno.
    if (errno == ELOOP && !follow) return base::New("open " + path + ": is a symbolic link");
    // A FIFO without a reader (opened for writing without blocking) or a socket.
    if (errno == ENXIO) return base::New("open " + path + ": not a regular file");
    return pathError("open", path, errno);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // errno is saved because close may overwrite it.
    int e = errno;
    ::close(fd);
    return pathError("stat", path, e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::New("open " + path + ": not a regular file");
  }
  if (!follow && (flags & O_ACCMODE) != O_RDONLY && st.st_nlink > 1) {
    ::close(fd);
    return base::New("open " + path + ": the file has other names (a hard link)");
  }
  return fd;
}

// An existing file is emptied in place and keeps its permissions; 0666, less the umask, applies
// only to a file created here.
base::Error createEmptyFile(const std::string& path) {
  auto fd = openRegular(path, O_WRONLY | O_CREAT, false, 0666);
  if (!fd.ok()) return fd.err();
  base::Error err;
  if (::ftruncate(*fd, 0) != 0) err = pathError("truncate", path, errno);
  ::close(*fd);
  return err;
}

// write may take fewer bytes than asked, so the loop goes on from done until all are out. On an
// error the bytes already written stay in the file.
static base::Error writeAll(int fd, const std::string& data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("write", path, errno);
    done += static_cast<size_t>(n);
  }
  return {};
}

// The part of base in the names of its replacements: base itself, or a shorter name of it when
// "." + base + ".<9 digits>.tmp" would pass the directory's name limit.
static std::string replacementBase(const std::string& dir, const std::string& base) {
  const size_t limit = nameLimit(dir);
  return fitName(base, limit > kReplacementRoom ? limit - kReplacementRoom : 0);
}

// The name lies in the directory of path, so a rename onto path stays within one file system. The
// generator is per thread and needs no lock. The number is not padded, so it has 1 to 9 digits.
std::string replacementName(const std::string& path) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::string dir = base::path::Dir(path);
  return base::path::Join(dir, "." + replacementBase(dir, base::path::Base(path)) + "." +
                                   std::to_string(rng() % 1000000000) + ".tmp");
}

// Gives one of ten names by the last digit of digit, which must not be negative: 3 and 13 both
// give ".name.03.tmp". The leading zero keeps these names apart from those of replacementName,
// whose numbers have none, while isReplacementOf still matches both.
std::string fixedReplacementName(const std::string& path, int digit) {
  const std::string dir = base::path::Dir(path);
  return base::path::Join(dir, "." + replacementBase(dir, base::path::Base(path)) + ".0" +
                                   std::to_string(digit % 10) + ".tmp");
}

bool renameNoReplace(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE makes the check for an existing target and the rename one step in the kernel.
  // Errors other than EINVAL and ENOSYS, an existing target among them, give false.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without that rename: the name is looked at first.
  struct stat st;
  return ::lstat(to.c_str(), &st) != 0 && errno == ENOENT &&
         ::rename(from.c_str(), to.c_str()) == 0;
}

// Writes the data to a new file beside path and renames it over path, so a reader opening path
// finds the old content or the new, not a half-written mix. An existing file's permission bits are
// carried over; a new file gets 0600.
base::Error replaceFileContent(const std::string& path, const std::string& data) {
  mode_t mode = 0600;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string tmp = replacementName(path);
  // O_EXCL makes the open fail if the name is taken, so a file already there is not written into.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return pathError("open", tmp, errno);
  base::Error err = writeAll(fd, data, tmp);
  // The file starts as 0600 and gets its final mode only after the data is in. fchmod, unlike the
  // mode given to open, is not reduced by the umask.
  if (!err && ::fchmod(fd, mode) != 0) err = pathError("chmod", tmp, errno);
  // Some file systems report a failed write only at close, so this is checked before the rename.
  // An earlier error is kept.
  if (::close(fd) != 0 && !err) err = pathError("close", tmp, errno);
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = pathError("rename", path, errno);
  if (err) ::unlink(tmp.c_str());
  return err;
}

// Whether name is "." + base + "." + 1 to 9 digits + ".tmp", the name replaceFileContent gives.
static bool isReplacementOf(std::string_view name, std::string_view base) {
  constexpr std::string_view kTail = ".tmp";
  // The length test comes first so that the indexing and substr calls below stay in range. For
  // base "f", ".f.123.tmp" has 10 characters against a minimum of 7, and the digits are the 3
  // characters from index 3.
  if (name.size() < base.size() + 2 + kTail.size() || name[0] != '.' ||
      name.substr(1, base.size()) != base || name[1 + base.size()] != '.' ||
      name.substr(name.size() - kTail.size()) != kTail) {
    return false;
  }
  std::string_view digits =
      name.substr(base.size() + 2, name.size() - base.size() - 2 - kTail.size());
  if (digits.empty() || digits.size() > 9) return false;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

void removeStrayReplacements(const std::string& path) { removeStrayReplacements(path, path); }

// Sweeps the directory of path for left-over replacement files, but only if present exists. It is
// a best effort: a directory that cannot be opened or a file that cannot be removed is passed over
// without an error.
void removeStrayReplacements(const std::string& path, const std::string& present) {
  const std::string name = base::path::Base(path);
  if (path.empty() || name.empty() || name == "." || name == "/") return;
  // A checkpoint is always made before it is first written, so without one there is no stray
  // of it, and the directory (perhaps of very many files) is not read.
  struct stat st;
  if (::lstat(present.c_str(), &st) != 0) return;
  // Uses the same shortening as the functions that make the names, so strays of a very long name
  // are matched too.
  const std::string base = replacementBase(base::path::Dir(path), name);
  DIR* dir = ::opendir(base::path::Dir(path).c_str());
  if (dir == nullptr) return;
  const int dfd = ::dirfd(dir);
  while (struct dirent* e = ::readdir(dir)) {
    if (!isReplacementOf(e->d_name, base)) continue;
    struct stat st;
    // Looks at the entry itself, not at a link's target, so links, directories and other
    // non-regular entries with a matching name are left alone.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(dir);
}

// O_APPEND puts each write at the current end of the file. After an error part of data may remain
// there, as nothing is cut back, so readers have to cope with a torn last line.
base::Error appendToFile(const std::string& path, const std::string& data) {
  auto fd = openRegular(path, O_WRONLY | O_CREAT | O_APPEND, false, 0600);
  if (!fd.ok()) return fd.err();
  base::Error err = writeAll(*fd, data, path);
  if (::close(*fd) != 0 && !err) err = pathError("close", path, errno);
  return err;
}

base::Result<std::string> readSmallFile(const std::string& path, int64_t maxBytes) {
  auto opened = openRegular(path, O_RDONLY, false);
  if (!opened.ok()) return opened.err();
  int fd = *opened;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return pathError("read", path, e);
    }
    if (n == 0) break;
    // Checked before the append, so out never grows past maxBytes; a file of exactly maxBytes is
    // accepted. Counting the bytes read, not the size from stat, also covers a file that grows
    // meanwhile.
    if (static_cast<int64_t>(out.size() + static_cast<size_t>(n)) > maxBytes) {
      ::close(fd);
      return base::New("file too large: " + path);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Prefers the raw length header and falls back to Content-Length. The text must parse as a
// non-negative number equal to the ContentLength already in head, so an answer without either
// header is an error and not taken as an empty object.
base::Result<int64_t> statedObjectLength(const HeadObjectV2Output& head) {
  const Header& h = head.RequestInfo.Header;
  std::string stated = HeaderGet(h, "X-Kov-Raw-Content-Length");
  if (stated.empty()) stated = HeaderGet(h, "Content-Length");
  auto n = base::ParseInt(stated, 10, 64);
  if (stated.empty() || !n.ok() || *n < 0 || *n != head.ObjectMetaV2.ContentLength) {
    return newKovClientError("kov: the object's HEAD answer states no valid length.");
  }
  return *n;
}

// Compares text only and does not look at the disk. Just dir is cleaned here, so p should come in
// cleaned. The directory itself is not inside: for dir "out/", "out/a" is, while "out" and
// "outer/a" are not, the latter because the byte after "out" is no slash.
bool insideDir(const std::string& dir, const std::string& p) {
  // "." and "./" name the working directory, as the empty name does.
  if (dir.empty() || base::path::Clean(dir) == ".") {
    return !base::path::IsAbs(p) && p != ".." && p.rfind("../", 0) != 0 && p != ".";
  }
  std::string d = base::path::Clean(dir);
  if (d == "/") return p.size() > 1 && p[0] == '/';
  return p.size() > d.size() + 1 && p.compare(0, d.size(), d) == 0 && p[d.size()] == '/';
}

void removeQuietly(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

// Keeps the text of failure as the client error's message and passes failure itself along with it.
base::Error fileError(const base::Error& failure) {
  return newKovClientError(failure.Message(), failure);
}

// Links are followed here, unlike in the other openers of this code. The returned reader owns the
// descriptor and closes it in its destructor.
base::Result<std::unique_ptr<fileReaderAt>> fileReaderAt::Open(const std::string& path) {
  auto fd = openRegular(path, O_RDONLY, true);
  if (!fd.ok()) return fd.err();
  return std::unique_ptr<fileReaderAt>(new fileReaderAt(*fd));
}

fileReaderAt::~fileReaderAt() { ::close(fd_); }

// pread until n bytes, the end of the file or an error.
static base::IoResult preadFull(int fd, uint8_t* p, size_t n, int64_t off) {
  // pread leaves the descriptor's own position alone, so several threads can read through one
  // descriptor. For 8 bytes at offset 6 of a 10-byte file, the first call gives 4, the next 0, and
  // the result is 4 with ErrEOF. Asking for 0 bytes gives no error, even at the end.
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, p + done, n - done, off + static_cast<int64_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {done, base::New(base::ErrnoText(errno))};
    if (got == 0) return {done, base::ErrEOF};
    done += static_cast<size_t>(got);
  }
  return {done, {}};
}

base::IoResult fileReaderAt::ReadAt(uint8_t* p, size_t n, int64_t off) {
  return preadFull(fd_, p, n, off);
}

// Called by OpenLocked between its open and its lock, so a test can rename or remove the file at
// just that moment. Null means no hook.
static std::atomic<void (*)(const std::string&)> lockHookForTest{nullptr};

void setTransferFileLockHookForTest(void (*hook)(const std::string& path)) {
  lockHookForTest.store(hook);
}

// Whether fd is still the file path names, compared by device and inode without following a
// link at path.
static bool sameFileAsName(int fd, const std::string& path) {
  struct stat mine, named;
  // A name that is gone counts as a different file. A link at path has its own inode, so it does
  // not match either.
  if (::fstat(fd, &mine) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

const base::Error ErrTransferFileHeld = base::New("another download is writing this file");

// Opens or creates the file and takes an exclusive lock that lasts as long as the object. The file
// is not truncated, so bytes from an earlier run survive, and so do those of a file some other
// holder has locked.
base::Result<std::unique_ptr<transferFile>> transferFile::OpenLocked(const std::string& path) {
  // Between the open and the lock another call may rename the file it opened onto its target
  // (or remove it): the lock then holds a file that is no longer this name's, maybe a finished
  // download. The name is opened again until the locked file is the one it names.
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; attempt++) {
    auto fd = openRegular(path, O_RDWR | O_CREAT, false, 0666);
    if (!fd.ok()) return fd.err();
    if (auto hook = lockHookForTest.load()) hook(path);
    // LOCK_NB fails at once instead of waiting. flock belongs to the open file and not to the
    // process, so a second OpenLocked of the same file in this process is refused as well.
    if (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
      int e = errno;
      ::close(*fd);
      if (e == EWOULDBLOCK) {
        // ErrTransferFileHeld is wrapped, so this case can be told from other lock failures while
        // the message names the path.
        return base::WrapWithMessage(ErrTransferFileHeld,
                                     "lock " + path + ": another download is writing this file");
      }
      return pathError("lock", path, e);
    }
    if (sameFileAsName(*fd, path)) {
      return std::unique_ptr<transferFile>(new transferFile(*fd, path));
    }
    ::close(*fd);
  }
  return base::New("lock " + path + ": the file was replaced each time it was locked");
}

// Closing the descriptor also releases the lock taken in OpenLocked.
transferFile::~transferFile() { ::close(fd_); }

base::IoResult transferFile::ReadAt(uint8_t* p, size_t n, int64_t off) const {
  return preadFull(fd_, p, n, off);
}

// Writes at a given offset without using the descriptor's position, so threads can write separate
// ranges at once. On an error the count tells how many bytes from off were written before it.
base::IoResult transferFile::WriteAt(const uint8_t* p, size_t n, int64_t off) {
  size_t done = 0;
  while (done < n) {
    ssize_t put = ::pwrite(fd_, p + done, n - done, off + static_cast<int64_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return {done, base::New(base::PathErrorText("write", path_, errno))};
    done += static_cast<size_t>(put);
  }
  return {done, {}};
}

base::Result<int64_t> transferFile::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return pathError("stat", path_, errno);
  return static_cast<int64_t>(st.st_size);
}

base::Error transferFile::Truncate(int64_t size) {
  if (::ftruncate(fd_, size) != 0) return pathError("truncate", path_, errno);
  return {};
}

// Turns false for the opened path once the file is renamed away or replaced, and true for the name
// it was moved to.
bool transferFile::NamedBy(const std::string& path) const { return sameFileAsName(fd_, path); }

// Reads the range in pieces of at most 1 MiB, so 2.5 MiB takes reads of 1, 1 and 0.5 MiB. The
// buffer has at least one byte; for len 0 the loop does not run and the result is the CRC of no
// data.
base::Result<uint64_t> transferFile::Crc64(int64_t off, int64_t len) const {
  std::unique_ptr<Hash64> crc = NewCRC(DefaultCrcTable(), 0);
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(len, 1),
                                                                 1 << 20)));
  for (int64_t done = 0; done < len;) {
    size_t n = static_cast<size_t>(std::min<int64_t>(len - done, buf.size()));
    base::IoResult r = ReadAt(buf.data(), n, off + done);
    // The range must be there in full: a short read is an error, not a CRC over the bytes that
    // were found.
    if (r.n != n) {
      return base::New(base::Sprintf("read %s: %d bytes at %d, the file holds fewer", path_,
                                     len, off));
    }
    crc->Write(buf.data(), n);
    done += static_cast<int64_t>(n);
  }
  return crc->Sum64();
}

base::IoResult fileWriterAt::Write(const uint8_t* p, size_t n) {
  base::IoResult r = file_->WriteAt(p, n, pos_);
  // Moves on by the bytes actually written, also after an error, so a following Write continues
  // where the data stops.
  pos_ += static_cast<int64_t>(r.n);
  return r;
}

}  // namespace kov

// What the three resumable transfers share besides the task group: the progress reader that
// reports the bytes of all parallel parts to one listener, the file routines of checkpoint and
// temporary files (MD5 tag, directory test, parent directories, replace-by-rename writes, the
// strays of interrupted writes), the locked temporary file of a download and the positioned
// file readers and writers of the parts. Every file named by the caller's input is opened
// without blocking and refused unless it is a regular file. Free functions are safe from any
// thread; a reader or writer belongs to one part task, a transferFile is shared by them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/kov/body.h"

namespace kov {

struct HeadObjectV2Output;

// The object length a HEAD answer states; a client error when it states none or a bad one, so
// that an answer without a length never passes for an empty object.
base::Result<int64_t> statedObjectLength(const HeadObjectV2Output& head);

// Counters shared by every part reader of one transfer call.
struct transferCounters {
  std::atomic<int64_t> consumed{0};
  std::atomic<int64_t> subtotal{0};
  std::atomic<bool> succeeded{false};  // the succeeded status was posted
};

// Reports the bytes read through it, summed over the parts of one transfer, in steps of at
// least DefaultProgressCallbackSize, and the succeeded status once, by the read that brings the
// consumed count to total. A rewind (a part sent again) takes the bytes read past the new
// position back from the counters, so a retried part is counted once. The base stream is not
// owned.
class parallelReadCloserWithListener final : public wrappedBody {
 public:
  parallelReadCloserWithListener(DataTransferListener* listener, base::Reader* base,
                                 std::shared_ptr<transferCounters> counters, int64_t total)
      : listener_(listener), base_(base), counters_(std::move(counters)), total_(total) {}
  base::IoResult Read(uint8_t* p, size_t n) override;
  base::Result<int64_t> Seek(int64_t offset, int whence) override;
  base::Error Close() override { return {}; }

 private:
  void postProgress(int64_t once, int64_t consumed);
  DataTransferListener* listener_;
  base::Reader* base_;
  std::shared_ptr<transferCounters> counters_;
  int64_t total_;
  int64_t counted_ = 0;  // bytes of this reader in the counters
};

// Uncleared copy buffers of one size shared by the part tasks of one transfer: a task takes one
// for its copy and gives it back, so buffers exist only for the copies in progress.
// Thread-safe.
class copyBufferPool {
 public:
  explicit copyBufferPool(size_t size) : size_(size) {}
  std::unique_ptr<uint8_t[]> Get();
  void Put(std::unique_ptr<uint8_t[]> buf);
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::mutex mu_;
  std::vector<std::unique_ptr<uint8_t[]>> free_;
};

// The URL-safe Base64 (with padding) of the MD5 of "bucket.key" or "bucket.key.versionId".
std::string checkpointPathMd5(const std::string& bucket, const std::string& key,
                              const std::string& versionId);
// The longest file name the directory takes (pathconf; NAME_MAX when it cannot be asked, for
// instance while the directory does not exist yet).
size_t nameLimit(const std::string& dir);
// name when it has at most limit bytes; else the longest prefix of whole UTF-8 characters that
// leaves room for "~" and the 24-character MD5 tag of the whole name, followed by them.
std::string fitName(const std::string& name, size_t limit);
// base + suffix, with base shortened by fitName when the name, and room bytes more that names
// derived from it add, would pass the name limit of dir. Names that fit are kept unchanged.
std::string fitDerivedName(const std::string& dir, const std::string& base,
                           const std::string& suffix, size_t room);
// What replaceFileContent adds to a name at most: "." before it, ".<9 digits>.tmp" after.
inline constexpr size_t kReplacementRoom = 15;
// What a checkpoint's siblings add to its name at most: its replacements and its part log.
inline constexpr size_t kCheckpointNameRoom = kReplacementRoom;

// True for an existing directory; for a path whose status cannot be read, whether it ends
// with a separator.
bool isDir(const std::string& filePath);
// The cleaned join of filePath and suffix when filePath is a directory, else filePath.
std::string withSuffixIfDir(const std::string& filePath, const std::string& suffix);
// Creates the parent directory of filePath with its parents (0777 before the umask) when it
// does not exist; "dir name same as file name. " when a non-directory stands there.
base::Error checkAndCreateDir(const std::string& filePath);
// Makes dir and its missing parents, 0777 before the umask.
base::Error mkdirAll(const std::string& dir);
// Creates (or truncates) path empty with 0666 before the umask and closes it. A link (symbolic
// or hard), a FIFO, a device or a directory at path is refused and left as it is.
base::Error createEmptyFile(const std::string& path);
// Replaces the content of path with data through a temporary file ".<name>.<n>.tmp" in the
// same directory and a rename, so a crash leaves either the old or the new content. An
// existing file keeps its permission bits; a new one gets 0600.
base::Error replaceFileContent(const std::string& path, const std::string& data);
// A fresh name ".<name>.<n>.tmp" beside path, of the pattern replaceFileContent writes through
// and removeStrayReplacements(path) sweeps.
std::string replacementName(const std::string& path);
// A name ".<name>.0<digit>.tmp" beside path: of the pattern removeStrayReplacements(path)
// sweeps, and never one replacementName gives (its numbers have no leading zero), so that it
// names one file a process moves aside and its next run looks for.
std::string fixedReplacementName(const std::string& path, int digit);
// Renames from to to unless something stands at to; false when it does or the rename fails.
bool renameNoReplace(const std::string& from, const std::string& to);
// Removes the temporary files ".<name>.<n>.tmp" of replaceFileContent(path) that an
// interrupted process left beside path: regular files of exactly that pattern, nothing else.
// Only while path exists (a checkpoint is made before its first write), so the directory is
// read only on a resume.
void removeStrayReplacements(const std::string& path);
// The same sweep for a file first written while another stands (a record written beside its
// checkpoint): only while present exists.
void removeStrayReplacements(const std::string& path, const std::string& present);
// Appends data to path (created 0600 when missing); a link (symbolic or hard) or a non-regular
// file is refused.
base::Error appendToFile(const std::string& path, const std::string& data);
// The whole regular file, at most maxBytes, not following a link; an error when it cannot be
// read, is not a regular file or is larger.
base::Result<std::string> readSmallFile(const std::string& path, int64_t maxBytes);
// True when the cleaned path p lies strictly inside dir ("" standing for the working
// directory).
bool insideDir(const std::string& dir, const std::string& p);
// Removes path, ignoring any failure; nothing for an empty path.
void removeQuietly(const std::string& path);
// The failure of a file operation as a client error with the failure as cause.
base::Error fileError(const base::Error& failure);

// A file opened for positioned reads (pread); closed by the destructor.
class fileReaderAt final : public base::ReaderAt {
 public:
  // Follows links; anything but a regular file is refused without blocking on it.
  static base::Result<std::unique_ptr<fileReaderAt>> Open(const std::string& path);
  ~fileReaderAt() override;
  base::IoResult ReadAt(uint8_t* p, size_t n, int64_t off) override;

 private:
  explicit fileReaderAt(int fd) : fd_(fd) {}
  int fd_;
};

// The temporary file of one download, held from its first write to its rename: opened once
// (created when missing, never through a symbolic or hard link, only a regular file) under an
// exclusive lock that every other download of the same file is refused, so no two calls ever
// write it. The locked file is the one the name points to once the lock is held: a file renamed
// or removed between the open and the lock (by a call that just finished with it) is let go and
// the name opened again. Reads and writes are positioned, safe from several threads at once. Closed (and
// unlocked) by the destructor.
class transferFile {
 public:
  static base::Result<std::unique_ptr<transferFile>> OpenLocked(const std::string& path);
  ~transferFile();
  transferFile(const transferFile&) = delete;
  transferFile& operator=(const transferFile&) = delete;

  base::IoResult ReadAt(uint8_t* p, size_t n, int64_t off) const;
  base::IoResult WriteAt(const uint8_t* p, size_t n, int64_t off);
  base::Result<int64_t> Size() const;
  base::Error Truncate(int64_t size);
  // Whether path still names this file (nobody removed or replaced it meanwhile).
  bool NamedBy(const std::string& path) const;
  // The CRC-64 of the bytes [off, off + len) in the file, or an error when it holds fewer.
  base::Result<uint64_t> Crc64(int64_t off, int64_t len) const;

 private:
  transferFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// The cause of OpenLocked's refusal of a file another download holds locked (base::Is).
extern const base::Error ErrTransferFileHeld;

// Test seam: called by transferFile::OpenLocked between the open and the lock (nullptr: none).
void setTransferFileLockHookForTest(void (*hook)(const std::string& path));

// Writes at a position of a transferFile (not owned) onward.
class fileWriterAt final : public base::Writer {
 public:
  fileWriterAt(transferFile* file, int64_t pos) : file_(file), pos_(pos) {}
  base::IoResult Write(const uint8_t* p, size_t n) override;

 private:
  transferFile* file_;
  int64_t pos_;
};

}  // namespace kov

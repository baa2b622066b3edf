// The resumable download.
#include "lib/kov/download_file.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "lib/base/errno_text.h"
#include "lib/base/fmt.h"
#include "lib/base/path.h"
#include "lib/kov/crc.h"
#include "lib/kov/transfer_common.h"
#include "lib/kov/validate.h"

namespace kov {

std::atomic<bool> downloadReadBack{true};

static std::atomic<void (*)(const std::string&)> renameHookForTest{nullptr};

void setDownloadRenameHookForTest(void (*hook)(const std::string& tempFile)) {
  renameHookForTest.store(hook);
}

namespace {

constexpr size_t kPartBuffer = 256 << 10;  // a part task's copy from the body

class downloadEvent final : public postEvent<downloadPartInfo> {
 public:
  explicit downloadEvent(const DownloadFileInput* input) : input_(input) {}

  void PostEvent(int eventType, const downloadPartInfo* result, const base::Error& err) override {
    if (eventType == EventPartSucceed) {
      if (result == nullptr) return;
      DownloadPartInfo info{static_cast<int>(result->PartNumber), result->RangeStart,
                            result->RangeEnd};
      DownloadEvent ev = newDownloadEvent(DownloadEventDownloadPartSucceed, {});
      ev.DowloadPartInfo = &info;
      post(ev);
    } else if (eventType == EventPartFailed) {
      post(newDownloadEvent(DownloadEventDownloadPartFailed, err));
    } else if (eventType == EventPartAborted) {
      post(newDownloadEvent(DownloadEventDownloadPartAborted, err));
    }
  }

  DownloadEvent newDownloadEvent(DownloadEventType type, base::Error err) const {
    DownloadEvent ev;
    ev.Type = type;
    ev.Err = std::move(err);
    ev.Bucket = input_->HeadObjectV2Input.Bucket;
    ev.Key = input_->HeadObjectV2Input.Key;
    ev.VersionID = input_->HeadObjectV2Input.VersionID;
    ev.FilePath = input_->filePath;
    ev.CheckpointFile = &input_->CheckpointFile;
    ev.TempFilePath = &input_->tempFile;
    return ev;
  }
  void post(const DownloadEvent& ev) const {
    if (input_->DownloadEventListener) input_->DownloadEventListener->EventChange(ev);
  }

 private:
  const DownloadFileInput* input_;
};

class downloadTask final : public task<downloadPartInfo> {
 public:
  downloadTask(const ClientV2& c, const DownloadFileInput* input, const HeadObjectV2Output* head,
               std::shared_ptr<transferCounters> counters, copyBufferPool* buffers,
               transferFile* temp, const downloadPartInfo& part)
      : c_(c), input_(input), head_(head), counters_(std::move(counters)), buffers_(buffers),
        temp_(temp), part_(part) {}

  base::Result<downloadPartInfo> Do(const base::Context& ctx) override {
    auto got = GetObjectV2(c_, ctx, getBaseInput());
    if (!got.ok()) return got.err();
    std::unique_ptr<wrappedBody> body = std::move(got->Content);
    struct closer {
      wrappedBody* b;
      ~closer() {
        if (b) b->Close();
      }
    } closing{body.get()};
    fileWriterAt file(temp_, part_.RangeStart);
    base::Reader* top = body.get();
    std::unique_ptr<wrappedBody> progress, limited;
    if (input_->DataTransferListener) {
      progress = std::make_unique<parallelReadCloserWithListener>(
          input_->DataTransferListener, top, counters_, head_->ObjectMetaV2.ContentLength);
      top = progress.get();
    }
    if (input_->RateLimiter) {
      limited = std::make_unique<ReadCloserWithLimiter>(input_->RateLimiter,
                                                        std::make_unique<nopCloser>(top), ctx);
      top = limited.get();
    }
    return copyPart(*top, file);
  }

  GetObjectV2Input getBaseInput() const {
    const HeadObjectV2Input& h = input_->HeadObjectV2Input;
    GetObjectV2Input in;
    in.Bucket = h.Bucket;
    in.Key = h.Key;
    in.VersionID = h.VersionID;
    in.IfMatch = h.IfMatch.empty() ? head_->ObjectMetaV2.ETag : h.IfMatch;
    in.IfModifiedSince = h.IfModifiedSince;
    in.IfNoneMatch = h.IfNoneMatch;
    in.IfUnmodifiedSince = h.IfUnmodifiedSince;
    in.SSECAlgorithm = h.SSECAlgorithm;
    in.SSECKey = h.SSECKey;
    in.SSECKeyMD5 = h.SSECKeyMD5;
    in.RangeStart = part_.RangeStart;
    in.RangeEnd = part_.RangeEnd;
    in.TrafficLimit = input_->TrafficLimit;
    in.GenericInput = h.GenericInput;
    return in;
  }

 private:
  // Writes the part's bytes at its offset; bytes beyond its length are counted, never written.
  base::Result<downloadPartInfo> copyPart(base::Reader& src, fileWriterAt& dst) {
    const int64_t want = part_.RangeEnd - part_.RangeStart + 1;
    // The part's CRC-64 is kept whatever the client's CRC switch: a resumed download checks the
    // bytes left in the temporary file against it.
    std::unique_ptr<Hash64> crc = NewCRC(DefaultCrcTable(), 0);
    struct lease {
      copyBufferPool* pool;
      std::unique_ptr<uint8_t[]> buf;
      ~lease() { pool->Put(std::move(buf)); }
    } held{buffers_, buffers_->Get()};
    uint8_t* buf = held.buf.get();
    int64_t got = 0;
    for (;;) {
      base::IoResult r = src.Read(buf, buffers_->size());
      if (r.n > 0) {
        int64_t room = std::max<int64_t>(want - got, 0);
        size_t keep = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(r.n)));
        if (keep > 0) {
          base::IoResult w = dst.Write(buf, keep);
          if (w.err) return w.err;
          crc->Write(buf, keep);
        }
        got += static_cast<int64_t>(r.n);
      }
      if (r.err == base::ErrEOF) break;
      if (r.err) return r.err;
    }
    if (got != want) {
      return base::New(base::Sprintf("io copy want length %d but get %d. ", want, got));
    }
    const uint64_t written = crc->Sum64();
    if (base::Error e = readBack(want, written)) return e;
    return downloadPartInfo{part_.PartNumber, part_.RangeStart, part_.RangeEnd, written, true};
  }

  // The part's bytes read back from the temporary file against what was written, on this
  // part's worker as soon as it is written, so no serial pass over the whole file is left for
  // after the last part.
  base::Error readBack(int64_t len, uint64_t written) const {
    if (!downloadReadBack.load(std::memory_order_relaxed)) return {};
    auto onDisk = temp_->Crc64(part_.RangeStart, len);
    if (!onDisk.ok()) return onDisk.err();
    if (*onDisk != written) {
      return base::New(base::Sprintf("part %d read back from the temporary file differs from "
                                     "the bytes written",
                                     part_.PartNumber));
    }
    return {};
  }

  const ClientV2& c_;
  const DownloadFileInput* input_;
  const HeadObjectV2Output* head_;
  std::shared_ptr<transferCounters> counters_;
  copyBufferPool* buffers_;
  transferFile* temp_;
  downloadPartInfo part_;
};

// The CRC-64 of the bytes [off, off + len) of file; false when it holds fewer.
bool regionCrc(fileReaderAt& file, int64_t off, int64_t len, uint64_t* out) {
  std::unique_ptr<Hash64> crc = NewCRC(DefaultCrcTable(), 0);
  std::vector<uint8_t> buf(static_cast<size_t>(std::clamp<int64_t>(len, 1, 1 << 20)));
  for (int64_t done = 0; done < len;) {
    size_t n = static_cast<size_t>(std::min<int64_t>(len - done, buf.size()));
    if (file.ReadAt(buf.data(), n, off + done).n != n) return false;
    crc->Write(buf.data(), n);
    done += static_cast<int64_t>(n);
  }
  *out = crc->Sum64();
  return true;
}

downloadRequestKey requestKey(const DownloadFileInput& input) {
  const HeadObjectV2Input& h = input.HeadObjectV2Input;
  return downloadRequestKey{h.Bucket,        h.Key,           h.VersionID,
                            input.PartSize,  h.IfMatch,       h.IfModifiedSince,
                            h.IfNoneMatch,   h.IfUnmodifiedSince, h.SSECAlgorithm,
                            h.SSECKeyMD5,    input.filePath};
}

// What a checkpoint stored under the name an earlier release gave is to this download.
enum class earlierCheckpoint {
  other,  // another download's, or not a checkpoint: left alone
  taken,  // this download's, resumed
  stale,  // this target's, for another state of the object: removed
};

// A checkpoint stored under the name an earlier release gave is this download's when it fits
// this request and this object as the HEAD sees it, in the part list of its own layout (so each
// byte is read back once at most), records this target and this temporary file, and that
// temporary file is there, no longer than the object, holding the bytes of every part recorded
// as done. (A checkpoint directory is shared by targets of one name in many directories, and a
// relative target names another file in another working directory: such a checkpoint is another
// download's and is left alone.) One that does not fit but records this object and this target
// by its absolute path (however the target is named now) is this target's, made for an earlier
// state of the object, or named now by another path text: it is stale.
earlierCheckpoint recordsThisDownload(const std::string& path, const DownloadFileInput& input,
                                      const HeadObjectV2Output& head) {
  downloadCheckpoint stored;
  downloadCheckpointRecord& rec = stored.rec;
  auto text = readSmallFile(path, kCheckpointFileLimit);
  if (!text.ok() || !decodeCheckpoint(*text, &rec)) return earlierCheckpoint::other;
  const HeadObjectV2Input& h = input.HeadObjectV2Input;
  const std::string& target = rec.FileInfo.FilePath;
  const bool thisTarget = rec.Bucket == h.Bucket && rec.Key == h.Key &&
                          rec.VersionID == h.VersionID && base::path::IsAbs(target) &&
                          base::path::Clean(target) == absolutePath(input.filePath);
  const earlierCheckpoint refused = thisTarget ? earlierCheckpoint::stale : earlierCheckpoint::other;
  bool logged = false;
  loadPartLog(path, &rec, &logged);
  const ObjectMetaV2& m = head.ObjectMetaV2;
  const objectInfo seen{m.ETag, m.HashCrc64ecma, jsonTime{m.LastModified}, m.ContentLength};
  if (!stored.Valid(requestKey(input), seen) || rec.FileInfo.TempFilePath != input.tempFile) {
    return refused;
  }
  struct stat st;
  if (::lstat(input.tempFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > m.ContentLength) {
    return refused;
  }
  auto file = fileReaderAt::Open(input.tempFile);
  if (!file.ok()) return refused;
  for (const downloadPartInfo& p : rec.PartsInfo) {
    if (!p.IsCompleted) continue;
    uint64_t crc = 0;
    if (p.RangeStart < 0 || p.RangeEnd < p.RangeStart || p.RangeEnd >= m.ContentLength ||
        !regionCrc(**file, p.RangeStart, p.RangeEnd - p.RangeStart + 1, &crc) ||
        crc != p.HashCrc64ecma) {
      return refused;
    }
  }
  return earlierCheckpoint::taken;
}

// Whether a checkpoint stands at path, or its finished record set aside for a rename.
bool checkpointStored(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ||
         ::lstat(finishedCheckpointPath(path).c_str(), &st) == 0;
}

// The checkpoint file of the download: the one getDownloadCheckPointPath names, or, while that
// does not exist, the one an earlier release named in the checkpoint directory without the
// target's directory when it shows that it is this download's (so a stored download is still
// resumed).
std::string resolveDownloadCheckpoint(const DownloadFileInput& input,
                                      const HeadObjectV2Output& head) {
  const HeadObjectV2Input& h = input.HeadObjectV2Input;
  std::string path = getDownloadCheckPointPath(input.CheckpointFile, input.filePath, h.Bucket,
                                               h.Key, h.VersionID);
  std::string older = olderDownloadCheckPointPath(input.CheckpointFile, input.filePath, h.Bucket,
                                                  h.Key, h.VersionID);
  if (older.empty() || older == path || checkpointStored(path)) return path;
  switch (recordsThisDownload(older, input, head)) {
    case earlierCheckpoint::taken:
      return older;
    case earlierCheckpoint::stale:
      // Its temporary file is this target's, which the fresh download takes over.
      removeCheckpointFiles(older);
      return path;
    case earlierCheckpoint::other:
      break;
  }
  return path;
}

// Resolves the target, temporary and checkpoint paths into the input; false when the object
// is a directory marker (then made as a directory, nothing to download).
base::Result<bool> parseDownloadFilePath(DownloadFileInput* input,
                                         const HeadObjectV2Output& head) {
  const HeadObjectV2Input& h = input->HeadObjectV2Input;
  const bool toDir = isDir(input->FilePath);
  input->filePath = input->FilePath;
  if (toDir) {
    std::string joined = base::path::Join(input->FilePath, h.Key);
    // A key whose ".." elements would leave the target directory is refused.
    if (!insideDir(input->FilePath, joined)) return InvalidFilePath;
    input->filePath = joined;
  }
  // A target the file system cannot name is refused before anything is fetched or made.
  const std::string targetDir = base::path::Dir(input->filePath);
  if (base::path::Base(input->filePath).size() > nameLimit(targetDir)) {
    return withCause(InvalidFilePath,
                     base::New(base::PathErrorText("name", input->filePath, ENAMETOOLONG)));
  }
  // The temporary file is named after the object as well as the target, so downloads of two
  // objects to one target never write the same file.
  input->tempFile = downloadTempFilePath(input->filePath, h.Bucket, h.Key, h.VersionID);
  if (input->EnableCheckpoint) {
    input->CheckpointFile = resolveDownloadCheckpoint(*input, head);
  }
  if (toDir && !h.Key.empty() && h.Key.back() == '/') {
    if (base::Error e = mkdirAll(input->filePath)) return withCause(InvalidFilePath, e);
    return false;
  }
  return true;
}

// Opens the temporary file under its lock, creating it and its directory when missing; it is
// cut to nothing only once a fresh record is made.
base::Result<std::unique_ptr<transferFile>> openDownloadTempFile(const DownloadFileInput& input,
                                                                 const downloadEvent& poster) {
  base::Error e = checkAndCreateDir(input.tempFile);
  std::unique_ptr<transferFile> file;
  if (!e) {
    auto opened = transferFile::OpenLocked(input.tempFile);
    if (opened.ok()) {
      file = std::move(*opened);
    } else {
      e = opened.err();
    }
  }
  if (e) {
    poster.post(poster.newDownloadEvent(DownloadEventCreateTempFileFailed, e));
    if (base::Is(e, ErrTransferFileHeld)) {
      return newKovClientError(
          "kov: create temp file failed: another call is downloading to this target.", e);
    }
    return newKovClientError("kov: create temp file failed.", e);
  }
  return file;
}

// Empties the temporary file for a fresh record.
base::Error resetDownloadTempFile(transferFile& file, const downloadEvent& poster) {
  if (base::Error e = file.Truncate(0)) {
    poster.post(poster.newDownloadEvent(DownloadEventCreateTempFileFailed, e));
    return newKovClientError("kov: create temp file failed.", e);
  }
  poster.post(poster.newDownloadEvent(DownloadEventCreateTempFileSucceed, {}));
  return {};
}

base::Result<downloadCheckpoint> initDownloadCheckpoint(const DownloadFileInput& input,
                                                        const HeadObjectV2Output& head) {
  const HeadObjectV2Input& h = input.HeadObjectV2Input;
  downloadCheckpoint cp;
  cp.checkpointPath = input.CheckpointFile;
  cp.rec.Bucket = h.Bucket;
  cp.rec.Key = h.Key;
  cp.rec.VersionID = h.VersionID;
  cp.rec.PartSize = input.PartSize;
  cp.rec.IfMatch = h.IfMatch;
  cp.rec.IfModifiedSince.t = h.IfModifiedSince;
  cp.rec.IfNoneMatch = h.IfNoneMatch;
  cp.rec.IfUnmodifiedSince.t = h.IfUnmodifiedSince;
  cp.rec.SSECAlgorithm = h.SSECAlgorithm;
  cp.rec.SSECKeyMD5 = h.SSECKeyMD5;
  const ObjectMetaV2& m = head.ObjectMetaV2;
  cp.rec.ObjectInfo = objectInfo{m.ETag, m.HashCrc64ecma, jsonTime{m.LastModified}, m.ContentLength};
  cp.rec.FileInfo = downloadFileInfo{input.filePath, input.tempFile};
  auto parts = initDownloadPartsInfo(m.ContentLength, input.PartSize);
  if (!parts.ok()) return parts.err();
  cp.rec.PartsInfo = std::move(*parts);
  return cp;
}

// Whether the temporary file can carry on the stored checkpoint: it must be no longer than
// the object, and each completed part whose bytes there no longer have the recorded CRC-64
// (the file was cut, or rewritten by hand) goes back to the parts still to fetch.
bool recheckTempFile(const transferFile& file, downloadCheckpoint* cp) {
  auto size = file.Size();
  if (!size.ok() || *size > cp->rec.ObjectInfo.ObjectSize) return false;
  for (downloadPartInfo& p : cp->rec.PartsInfo) {
    if (!p.IsCompleted) continue;
    auto crc = file.Crc64(p.RangeStart, p.RangeEnd - p.RangeStart + 1);
    if (!crc.ok() || *crc != p.HashCrc64ecma) {
      p.IsCompleted = false;
      p.HashCrc64ecma = 0;
    }
  }
  return true;
}

// A stored record made by a release that named the temporary file "<target>.temp" for every
// object: its temporary file is removed with it (it is never resumed, another object's
// download may have written it).
void removeLegacyTempFile(const downloadCheckpoint& stored, const DownloadFileInput& input) {
  const std::string legacy = input.filePath + ".temp";
  const downloadFileInfo& files = stored.rec.FileInfo;
  if (files.TempFilePath != legacy || files.FilePath != input.filePath ||
      stored.rec.Bucket != input.HeadObjectV2Input.Bucket ||
      stored.rec.Key != input.HeadObjectV2Input.Key) {
    return;
  }
  struct stat st;
  if (::lstat(legacy.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(legacy.c_str());
}

struct preparedDownload {
  std::unique_ptr<downloadCheckpoint> cp;
  std::unique_ptr<transferFile> temp;
};

// The temporary file, locked, and the record to work with: the stored one when it fits the
// request, the object and the bytes in the temporary file, else a fresh one (written at once
// with checkpointing on) over an emptied temporary file.
base::Result<preparedDownload> getDownloadCheckpoint(const DownloadFileInput& input,
                                                     const HeadObjectV2Output& head,
                                                     const downloadEvent& poster) {
  preparedDownload out;
  auto temp = openDownloadTempFile(input, poster);
  if (!temp.ok()) return temp.err();
  out.temp = std::move(*temp);
  auto build = [&]() -> base::Result<std::unique_ptr<downloadCheckpoint>> {
    auto cp = initDownloadCheckpoint(input, head);
    if (!cp.ok()) return cp.err();
    if (base::Error e = resetDownloadTempFile(*out.temp, poster)) return e;
    return std::make_unique<downloadCheckpoint>(std::move(*cp));
  };
  // A fresh start that fails leaves nothing behind: the temporary file (still the locked one)
  // and, once made, the empty checkpoint file with its part log.
  auto discardFresh = [&](base::Error e, bool checkpointMade = false) -> base::Error {
    if (checkpointMade) removeCheckpointFiles(input.CheckpointFile);
    if (out.temp->NamedBy(input.tempFile)) removeQuietly(input.tempFile);
    return e;
  };
  if (!input.EnableCheckpoint) {
    auto made = build();
    if (!made.ok()) return discardFresh(made.err());
    out.cp = std::move(*made);
    return out;
  }
  // A finished record a process left set aside when it died before its rename is this
  // checkpoint again (the temporary file it describes, locked now, is checked below).
  restoreFinishedCheckpoint(input.CheckpointFile);
  auto stored = std::make_unique<downloadCheckpoint>();
  stored->decodedCleanly = loadCheckPoint(input.CheckpointFile, &stored->rec);
  bool logged = false;
  if (stored->decodedCleanly) loadPartLog(input.CheckpointFile, &stored->rec, &logged);
  stored->checkpointPath = input.CheckpointFile;
  const ObjectMetaV2& m = head.ObjectMetaV2;
  objectInfo seen{m.ETag, m.HashCrc64ecma, jsonTime{m.LastModified}, m.ContentLength};
  if (stored->Valid(requestKey(input), seen) &&
      stored->rec.FileInfo.TempFilePath == input.tempFile &&
      recheckTempFile(*out.temp, stored.get())) {
    // The part log is folded into the record, so the log starts empty again.
    if (logged) (void)stored->WriteToFile();
    out.cp = std::move(stored);
    return out;
  }
  removeLegacyTempFile(*stored, input);
  std::string dir = base::path::Dir(input.CheckpointFile);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (base::Error e = mkdirAll(dir)) return discardFresh(fileError(e));
  } else if (!S_ISDIR(st.st_mode)) {
    return discardFresh(newKovClientError("Fail to create folder due to a same file exists."));
  }
  // What stands at a checkpoint name that cannot be made is not ours: it stays.
  if (base::Error e = createEmptyFile(input.CheckpointFile)) return discardFresh(fileError(e));
  auto made = build();
  if (!made.ok()) return discardFresh(made.err(), true);
  if (base::Error e = (*made)->WriteToFile()) return discardFresh(e, true);
  out.cp = std::move(*made);
  return out;
}

// The temporary file against the object before it is renamed: its size, and with the client's
// CRC switch on the parts' CRC-64 against the store's. Each part's CRC-64 is of its bytes read
// back from the disk (by its task, or by the resume's check of the parts kept), so the file is
// not read again here.
base::Error checkTempFile(const ClientV2& c, const HeadObjectV2Output& head,
                          const downloadCheckpoint& cp, const transferFile& temp) {
  const int64_t size = head.ObjectMetaV2.ContentLength;
  auto held = temp.Size();
  if (!held.ok()) return newKovClientError("kov: the temporary file cannot be read.", held.err());
  if (*held != size) {
    return newKovClientError(
        base::Sprintf("kov: the temporary file holds %d bytes, the object %d.", *held, size));
  }
  if (c.enableCRC && head.ObjectMetaV2.HashCrc64ecma != 0 &&
      combineCRCInDownload(cp.rec.PartsInfo) != head.ObjectMetaV2.HashCrc64ecma) {
    return newKovClientError("kov: crc of entire file mismatch.");
  }
  return {};
}

base::Result<DownloadFileOutput> downloadFile(const ClientV2& c, const base::Context& ctx,
                                              const HeadObjectV2Output& head,
                                              downloadCheckpoint* cp, transferFile* temp,
                                              DownloadFileInput* input, downloadEvent* poster) {
  const auto start = std::chrono::steady_clock::now();
  auto counters = std::make_shared<transferCounters>();
  copyBufferPool buffers(kPartBuffer);  // outlives the group, which joins its threads
  std::vector<std::unique_ptr<task<downloadPartInfo>>> tasks;
  for (const auto& p : cp->rec.PartsInfo) {
    if (p.IsCompleted) {
      counters->consumed += p.RangeEnd - p.RangeStart + 1;
      continue;
    }
    tasks.push_back(
        std::make_unique<downloadTask>(c, input, &head, counters, &buffers, temp, p));
  }
  const int ntasks = static_cast<int>(tasks.size());
  taskGroup<downloadPartInfo> group(ctx, getCancelHandle(input->CancelHook.get()),
                                    minInt(input->TaskNum, ntasks), cp, poster,
                                    input->EnableCheckpoint, std::move(tasks));
  if (base::Error e = group.RunWorker()) return e;
  DataTransferStatus started;
  started.Type = DataTransferStarted;
  postDataTransferStatus(input->DataTransferListener, started);
  if (base::Error e = group.Scheduler()) return e;
  auto waited = group.Wait();
  if (waited.err) {
    removeQuietly(input->tempFile);
    return waited.err;
  }
  if (waited.succeeded < ntasks) return newKovClientError("kov: some download task failed.");
  if (base::Error e = checkTempFile(c, head, *cp, *temp)) {
    // The bytes cannot be trusted: the next call starts over instead of failing the same way.
    if (input->EnableCheckpoint) removeCheckpointFiles(cp->checkpointPath);
    removeQuietly(input->tempFile);
    return e;
  }
  // The lock is held until after the rename, and the name must still be the locked file's.
  if (!temp->NamedBy(input->tempFile)) {
    base::Error e = newKovClientError("kov: the temporary file was removed or replaced.");
    poster->post(poster->newDownloadEvent(DownloadEventRenameTempFileFailed, e));
    return e;
  }
  // The checkpoint goes off its name while the lock still holds the temporary file's name:
  // once that is renamed, a later call for the object may lock a new file of the name and write
  // its own checkpoint under this one's name. It is set aside whole rather than removed, so a
  // process that dies before the rename leaves it for the next call, which then fetches
  // nothing; where it cannot be set aside it is removed. With checkpointing off the name is the
  // caller's own, so nothing is removed.
  bool setAside = false;
  if (input->EnableCheckpoint) {
    setAside = cp->SetAside();
    if (!setAside) removeCheckpointFiles(cp->checkpointPath);
  }
  if (auto hook = renameHookForTest.load()) hook(input->tempFile);
  if (::rename(input->tempFile.c_str(), input->filePath.c_str()) != 0) {
    base::Error e = base::New(base::Sprintf("rename %s %s: %s", input->tempFile, input->filePath,
                                            std::string(strerror(errno))));
    // The finished parts stay resumable for a later call.
    if (input->EnableCheckpoint && !cp->WriteToFile() && setAside) cp->RemoveSetAside();
    poster->post(poster->newDownloadEvent(DownloadEventRenameTempFileFailed, e));
    return e;
  }
  if (setAside) cp->RemoveSetAside();
  printGetObjectSlowLog(c, head.RequestInfo.RequestID, head.ObjectMetaV2.ContentLength,
                        head.RequestInfo.StatusCode, start);
  poster->post(poster->newDownloadEvent(DownloadEventRenameTempFileSucceed, {}));
  return DownloadFileOutput{head};
}

}  // namespace

std::string downloadTempFilePath(const std::string& target, const std::string& bucket,
                                 const std::string& key, const std::string& versionId) {
  // Lengths before the bucket and the key keep every object's text apart (joined with dots
  // alone, key "k.v" and key "k" of version "v" would share it).
  std::string object = std::to_string(bucket.size()) + ":" + bucket +
                       std::to_string(key.size()) + ":" + key;
  const std::string suffix = "." + checkpointPathMd5(object, versionId, "") + ".temp";
  const std::string dir = base::path::Dir(target);
  const std::string base = base::path::Base(target);
  if (base.size() + suffix.size() <= nameLimit(dir)) return target + suffix;
  // A long target name gets a shorter temporary name (its digest), never one the file system
  // refuses.
  return base::path::Join(dir, fitDerivedName(dir, base, suffix, 0));
}

base::Error validateDownloadInput(DownloadFileInput* input, bool isCustomDomain) {
  const HeadObjectV2Input& h = input->HeadObjectV2Input;
  if (base::Error e = isValidNames(h.Bucket, h.Key, isCustomDomain)) return e;
  if (input->PartSize == 0) input->PartSize = DefaultPartSize;
  if (input->PartSize < MinPartSize || input->PartSize > MaxPartSize) {
    return newKovClientError("The input part size is invalid, please set it range from 5MB to 5GB");
  }
  input->TaskNum = std::clamp(input->TaskNum, 1, 1000);
  return {};
}

base::Result<DownloadFileOutput> DownloadFile(const ClientV2& c, const base::Context& ctx,
                                              DownloadFileInput* input) {
  if (input == nullptr) return InputIsNilClientError;
  hookSession session(input->CancelHook.get());
  if (base::Error e = validateDownloadInput(input, c.isCustomDomain)) return e;
  auto head = HeadObjectV2(c, ctx, input->HeadObjectV2Input);
  if (!head.ok()) return head.err();
  auto size = statedObjectLength(*head);
  if (!size.ok()) return size.err();
  auto partSize = fitDownloadPartSize(*size, input->PartSize);
  if (!partSize.ok()) return partSize.err();
  input->PartSize = *partSize;
  auto need = parseDownloadFilePath(input, *head);
  if (!need.ok()) return need.err();
  if (!*need) return DownloadFileOutput{*head};
  downloadEvent poster(input);
  auto cp = getDownloadCheckpoint(*input, *head, poster);
  if (!cp.ok()) return cp.err();
  const std::string checkpointFile = input->EnableCheckpoint ? input->CheckpointFile : "";
  const std::string tempFile = input->tempFile;
  // The clean-up holds the temporary file, and with it the lock, until it has run or is
  // dropped at the call's end; it removes the files only while the temporary name is still
  // this call's (once renamed onto the target, the name may be a later call's).
  std::shared_ptr<transferFile> temp = std::move(cp->temp);
  bindCancelHookWithCleaner(input->CancelHook.get(), [checkpointFile, tempFile, temp] {
    if (!temp->NamedBy(tempFile)) return;
    removeCheckpointFiles(checkpointFile);
    if (!checkpointFile.empty()) removeQuietly(finishedCheckpointPath(checkpointFile));
    removeQuietly(tempFile);
  });
  return downloadFile(c, ctx, *head, cp->cp.get(), temp.get(), input, &poster);
}

}  // namespace kov

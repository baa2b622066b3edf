// The resumable file upload.
#include "lib/kov/upload_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "lib/base/path.h"
#include "lib/kov/crc.h"
#include "lib/kov/object.h"
#include "lib/kov/transfer_multipart.h"
#include "lib/kov/transfer_common.h"
#include "lib/kov/validate.h"

namespace kov {
namespace {

class uploadPostEvent final : public postEvent<uploadPartInfo> {
 public:
  uploadPostEvent(const UploadFileInput* input, const uploadCheckpoint* cp)
      : input_(input), cp_(cp) {}

  void PostEvent(int eventType, const uploadPartInfo* result, const base::Error& err) override {
    switch (eventType) {
      case EventPartSucceed: {
        if (result == nullptr) return;
        std::string etag = result->ETag;
        uint64_t crc = result->HashCrc64ecma;
        UploadPartInfo info{static_cast<int>(result->PartNumber), result->PartSize,
                            static_cast<int64_t>(result->Offset), &etag, &crc};
        UploadEvent ev = event(UploadEventUploadPartSucceed, {});
        ev.UploadID = &result->uploadID;
        ev.UploadPartInfo = &info;
        post(ev);
        return;
      }
      case EventPartFailed:
        post(withUploadId(event(UploadEventUploadPartFailed, err)));
        return;
      case EventPartAborted:
        post(withUploadId(event(UploadEventUploadPartAborted, err)));
        return;
      default:
        return;
    }
  }

  UploadEvent event(UploadEventType type, base::Error err) const {
    UploadEvent ev;
    ev.Type = type;
    ev.Err = std::move(err);
    ev.Bucket = input_->CreateMultipartUploadV2Input.Bucket;
    ev.Key = input_->CreateMultipartUploadV2Input.Key;
    ev.CheckpointFile = &input_->CheckpointFile;
    return ev;
  }
  UploadEvent withUploadId(UploadEvent ev) const {
    ev.UploadID = &cp_->rec.UploadID;
    return ev;
  }
  void post(const UploadEvent& ev) const {
    if (input_->UploadEventListener) input_->UploadEventListener->EventChange(ev);
  }

 private:
  const UploadFileInput* input_;
  const uploadCheckpoint* cp_;
};

class uploadTask final : public task<uploadPartInfo> {
 public:
  uploadTask(const ClientV2& c, const UploadFileInput* input,
             std::shared_ptr<transferCounters> counters, int64_t total, std::string uploadId,
             const uploadPartInfo& part)
      : c_(c), input_(input), counters_(std::move(counters)), total_(total),
        uploadID_(std::move(uploadId)), part_(part) {}

  base::Result<uploadPartInfo> Do(const base::Context& ctx) override {
    auto file = fileReaderAt::Open(input_->FilePath);
    if (!file.ok()) return fileError(file.err());
    base::SectionReader section(**file, static_cast<int64_t>(part_.Offset), part_.PartSize);
    std::unique_ptr<wrappedBody> body;
    if (input_->DataTransferListener) {
      body = std::make_unique<parallelReadCloserWithListener>(input_->DataTransferListener,
                                                              &section, counters_, total_);
    }
    if (input_->RateLimiter) {
      if (!body) body = std::make_unique<nopCloser>(&section);
      body = std::make_unique<ReadCloserWithLimiter>(input_->RateLimiter, std::move(body), ctx);
    }
    UploadPartV2Input in = getBaseInput();
    if (part_.PartSize > 0) {
      in.Content = body ? static_cast<base::Reader*>(body.get()) : &section;
    }
    auto out = UploadPartV2(c_, ctx, &in);
    if (!out.ok()) return out.err();
    return uploadPartInfo{uploadID_, in.Basic.PartNumber, part_.PartSize, part_.Offset,
                          out->ETag, out->HashCrc64ecma, true};
  }

  UploadPartV2Input getBaseInput() const {
    const kov::CreateMultipartUploadV2Input& obj = input_->CreateMultipartUploadV2Input;
    UploadPartV2Input in;
    in.Basic.Bucket = obj.Bucket;
    in.Basic.Key = obj.Key;
    in.Basic.UploadID = uploadID_;
    in.Basic.PartNumber = static_cast<int>(part_.PartNumber);
    in.Basic.SSECAlgorithm = obj.SSECAlgorithm;
    in.Basic.SSECKey = obj.SSECKey;
    in.Basic.SSECKeyMD5 = obj.SSECKeyMD5;
    in.Basic.TrafficLimit = input_->TrafficLimit;
    in.ContentLength = part_.PartSize;
    in.GenericInput = input_->GenericInput;
    return in;
  }

 private:
  const ClientV2& c_;
  const UploadFileInput* input_;
  std::shared_ptr<transferCounters> counters_;
  int64_t total_;
  std::string uploadID_;
  uploadPartInfo part_;
};

base::Result<sourceFileStat> statSource(const std::string& path, bool* isDirectory) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return InvalidSrcFilePath;
  *isDirectory = S_ISDIR(st.st_mode);
  // A FIFO or a device has no size to cut into parts, and reading it could block for ever.
  if (!*isDirectory && !S_ISREG(st.st_mode)) {
    return newKovClientError("kov: the source is not a regular file.");
  }
  return sourceFileStat{st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

uploadCheckpoint initUploadCheckpoint(const UploadFileInput& input, const sourceFileStat& st,
                                      std::vector<uploadPartInfo> parts) {
  uploadCheckpoint cp;
  cp.checkpointPath = input.CheckpointFile;
  const kov::CreateMultipartUploadV2Input& obj = input.CreateMultipartUploadV2Input;
  cp.rec.Bucket = obj.Bucket;
  cp.rec.Key = obj.Key;
  cp.rec.PartSize = input.PartSize;
  cp.rec.SSECAlgorithm = obj.SSECAlgorithm;
  cp.rec.SSECKeyMD5 = obj.SSECKeyMD5;
  cp.rec.EncodingType = obj.ContentEncoding;
  cp.rec.FilePath = input.FilePath;
  cp.rec.FileInfo = uploadFileInfo{st.mtimeSec, st.size, st.mtimeNsec};
  cp.rec.PartsInfo = std::move(parts);
  return cp;
}

// Marks a completed part whose bytes in the source file no longer have the CRC-64 the store
// reported for it (a same-size rewrite whose modification time was put back) as still to send.
// False when the file cannot be read.
bool recheckSourceParts(const std::string& path, uploadCheckpoint* cp) {
  auto file = fileReaderAt::Open(path);
  if (!file.ok()) return false;
  std::vector<uint8_t> buf(1 << 20);
  for (uploadPartInfo& p : cp->rec.PartsInfo) {
    if (!p.IsCompleted) continue;
    std::unique_ptr<Hash64> crc = NewCRC(DefaultCrcTable(), 0);
    bool whole = true;
    for (int64_t done = 0; done < p.PartSize;) {
      size_t n = static_cast<size_t>(std::min<int64_t>(p.PartSize - done, buf.size()));
      base::IoResult r = (*file)->ReadAt(buf.data(), n, static_cast<int64_t>(p.Offset) + done);
      if (r.n != n) {
        whole = false;
        break;
      }
      crc->Write(buf.data(), n);
      done += static_cast<int64_t>(n);
    }
    if (!whole || crc->Sum64() != p.HashCrc64ecma) {
      p.IsCompleted = false;
      p.ETag.clear();
      p.HashCrc64ecma = 0;
    }
  }
  return true;
}

// The object at the upload's key when it holds this source whole, for a stored upload the
// store no longer has (a call that completed it died before it removed its checkpoint): every
// part recorded as finished still holds the source's bytes, and the object has the source's
// size and the CRC-64 the parts fold to.
std::optional<HeadObjectV2Output> completedObject(const ClientV2& c, const base::Context& ctx,
                                                  const UploadFileInput& input,
                                                  const sourceFileStat& st,
                                                  uploadCheckpoint* stored) {
  auto finished = [stored] {
    return std::all_of(stored->rec.PartsInfo.begin(), stored->rec.PartsInfo.end(),
                       [](const uploadPartInfo& p) { return p.IsCompleted; });
  };
  if (!finished() || !recheckSourceParts(input.FilePath, stored) || !finished()) return {};
  auto head = headUploadTarget(c, ctx, input.CreateMultipartUploadV2Input, input.GenericInput);
  if (!head.ok()) return {};
  const ObjectMetaV2& m = head->ObjectMetaV2;
  if (m.ContentLength != st.size || m.HashCrc64ecma == 0 ||
      m.HashCrc64ecma != combineCRCInParts(stored->rec.PartsInfo)) {
    return {};
  }
  return std::move(*head);
}

// The checkpoint to work with, or, for a stored upload that was completed already, the object.
struct obtainedCheckpoint {
  std::unique_ptr<uploadCheckpoint> cp;
  std::optional<HeadObjectV2Output> completed;
};

// The stored checkpoint when it fits; otherwise a fresh one, written at once when checkpointing
// is on (a stale upload named by the stored one is aborted first).
base::Result<obtainedCheckpoint> getUploadCheckpoint(const ClientV2& c, const base::Context& ctx,
                                                     const UploadFileInput& input,
                                                     const sourceFileStat& st) {
  auto fresh = [&]() -> base::Result<obtainedCheckpoint> {
    auto parts = initUploadPartsInfo(st.size, input.PartSize);
    if (!parts.ok()) return parts.err();
    return obtainedCheckpoint{
        std::make_unique<uploadCheckpoint>(initUploadCheckpoint(input, st, std::move(*parts))),
        {}};
  };
  if (!input.EnableCheckpoint) return fresh();
  auto stored = std::make_unique<uploadCheckpoint>();
  stored->decodedCleanly = loadCheckPoint(input.CheckpointFile, &stored->rec);
  bool logged = false;
  // A record without an upload id never fits, so its log (if any) is not read.
  if (stored->decodedCleanly && !stored->rec.UploadID.empty()) {
    loadPartLog(input.CheckpointFile, &stored->rec, &logged);
  }
  stored->checkpointPath = input.CheckpointFile;
  const kov::CreateMultipartUploadV2Input& obj = input.CreateMultipartUploadV2Input;
  if (stored->Valid(st, obj.Bucket, obj.Key, input.FilePath)) {
    // False when the store no longer has the upload.
    const bool open =
        confirmUploadedParts(c, ctx, obj.Bucket, obj.Key, stored->rec.UploadID,
                             input.GenericInput, &stored->rec.PartsInfo, &uploadPartInfo::ETag);
    if (open && recheckSourceParts(input.FilePath, stored.get())) {
      // The part log is folded into the record, so the log starts empty again.
      if (logged) (void)stored->WriteToFile();
      return obtainedCheckpoint{std::move(stored), {}};
    }
    if (!open) {
      if (auto done = completedObject(c, ctx, input, st, stored.get())) {
        return obtainedCheckpoint{std::move(stored), std::move(done)};
      }
    }
  }
  abortStaleUpload(c, ctx, stored->rec.Bucket, stored->rec.Key, stored->rec.UploadID,
                   input.GenericInput);
  if (base::Error e = prepareCheckpointFile(input.CheckpointFile)) return e;
  auto made = fresh();
  // A fresh checkpoint that cannot be made whole is not left behind empty.
  if (!made.ok()) {
    removeCheckpointFiles(input.CheckpointFile);
    return made.err();
  }
  if (base::Error e = made->cp->WriteToFile()) {
    removeCheckpointFiles(input.CheckpointFile);
    return e;
  }
  return made;
}

base::Result<UploadFileOutput> uploadPart(const ClientV2& c, const base::Context& ctx,
                                          uploadCheckpoint* cp, UploadFileInput* input,
                                          uploadPostEvent* poster) {
  const kov::CreateMultipartUploadV2Input& obj = input->CreateMultipartUploadV2Input;
  auto counters = std::make_shared<transferCounters>();
  const int64_t total = cp->rec.FileInfo.Size;
  std::vector<std::unique_ptr<task<uploadPartInfo>>> tasks;
  for (const auto& p : cp->rec.PartsInfo) {
    if (p.IsCompleted) {
      counters->consumed += p.PartSize;
      continue;
    }
    tasks.push_back(std::make_unique<uploadTask>(c, input, counters, total, cp->rec.UploadID, p));
  }
  const int ntasks = static_cast<int>(tasks.size());
  taskGroup<uploadPartInfo> group(ctx, getCancelHandle(input->CancelHook.get()),
                                  minInt(input->TaskNum, ntasks), cp, poster,
                                  input->EnableCheckpoint, std::move(tasks));
  const std::string bucket = obj.Bucket, key = obj.Key, uploadId = cp->rec.UploadID;
  // With checkpointing off the name is the caller's own, so nothing is removed.
  const std::string checkpointFile = input->EnableCheckpoint ? input->CheckpointFile : "";
  auto aborter =
      uploadAborter(c, ctx, bucket, key, uploadId, checkpointFile, input->GenericInput);
  bindCancelHookWithAborter(input->CancelHook.get(), aborter);
  if (base::Error e = group.RunWorker()) return e;
  DataTransferStatus started;
  started.Type = DataTransferStarted;
  started.TotalBytes = total;
  postDataTransferStatus(input->DataTransferListener, started);
  if (base::Error e = group.Scheduler()) return e;
  auto waited = group.Wait();
  if (waited.err) {
    if (base::Error e = aborter()) return e;
    return waited.err;
  }
  if (waited.succeeded < ntasks) return newKovClientError("kov: some upload tasks failed.");

  CompleteMultipartUploadV2Input done;
  done.Bucket = bucket;
  done.Key = key;
  done.UploadID = uploadId;
  done.Parts = cp->GetParts();
  done.GenericInput = input->GenericInput;
  auto completed = completeTransfer(c, ctx, std::move(done), checkpointFile, aborter);
  if (!completed.ok()) {
    poster->post(poster->withUploadId(
        poster->event(UploadEventCompleteMultipartUploadFailed, completed.err())));
    return completed.err();
  }
  poster->post(poster->withUploadId(poster->event(UploadEventCompleteMultipartUploadSucceed, {})));
  if (c.enableCRC && completed->HashCrc64ecma != 0 &&
      combineCRCInParts(cp->rec.PartsInfo) != completed->HashCrc64ecma) {
    return newKovClientError("kov: crc of entire file mismatch.");
  }
  removeCheckpointFilesOwnedBy(checkpointFile, uploadId);
  UploadFileOutput out;
  out.RequestInfo = completed->RequestInfo;
  out.Bucket = completed->Bucket;
  out.Key = completed->Key;
  out.UploadID = uploadId;
  out.ETag = completed->ETag;
  out.Location = completed->Location;
  out.VersionID = completed->VersionID;
  out.HashCrc64ecma = completed->HashCrc64ecma;
  out.SSECAlgorithm = cp->rec.SSECAlgorithm;
  out.SSECKeyMD5 = cp->rec.SSECKeyMD5;
  out.EncodingType = cp->rec.EncodingType;
  return out;
}

// The outcome of an upload found completed already: its checkpoint goes, as after a completion.
UploadFileOutput completedUpload(const UploadFileInput& input, const uploadCheckpoint& cp,
                                 const HeadObjectV2Output& head, uploadPostEvent* poster) {
  removeCheckpointFilesOwnedBy(input.CheckpointFile, cp.rec.UploadID);
  poster->post(poster->withUploadId(poster->event(UploadEventCompleteMultipartUploadSucceed, {})));
  UploadFileOutput out;
  out.RequestInfo = head.RequestInfo;
  out.Bucket = cp.rec.Bucket;
  out.Key = cp.rec.Key;
  out.UploadID = cp.rec.UploadID;
  out.ETag = head.ObjectMetaV2.ETag;
  out.VersionID = head.ObjectMetaV2.VersionID;
  out.HashCrc64ecma = head.ObjectMetaV2.HashCrc64ecma;
  out.SSECAlgorithm = cp.rec.SSECAlgorithm;
  out.SSECKeyMD5 = cp.rec.SSECKeyMD5;
  out.EncodingType = cp.rec.EncodingType;
  return out;
}

}  // namespace

// Whether a checkpoint stored at path under the name an earlier release gave shows that it is
// this upload's: it names the bucket and key and an upload, records the source's path as given
// and the size and modification time the source still has, in the part list of its own layout,
// and each part it records as stored (with its part log) has the source's bytes there. (A
// checkpoint directory is shared by sources of one name in many directories, and a relative
// path names another file in another working directory, maybe a copy that kept the size and the
// time; such a checkpoint is another source's and is left alone, unless it records the source's
// absolute path.) Beside the source the earlier name holds the digest of the source's absolute
// path, so there a checkpoint of the bucket and key is this source's whatever else it records:
// the path may have been given in another form (relative, absolute), or the source changed
// since (another size or time). It is taken (beside the source under today's name), and then,
// as the earlier release did, the upload it records is resumed when it still fits the source or
// else aborted and the source uploaded afresh.
static bool recordsThisSource(const std::string& path, const UploadFileInput& input,
                              const sourceFileStat& st, bool besideSource) {
  uploadCheckpoint stored;
  auto text = readSmallFile(path, kCheckpointFileLimit);
  if (!text.ok() || !decodeCheckpoint(*text, &stored.rec)) return false;
  const kov::CreateMultipartUploadV2Input& obj = input.CreateMultipartUploadV2Input;
  if (stored.rec.Bucket != obj.Bucket || stored.rec.Key != obj.Key) return false;
  if (besideSource) return true;
  // A checkpoint that recorded the source's absolute path names this very file, whatever the
  // working directory and however the source is named now: it is taken even when the source
  // changed since (rewritten in place, another size or time) or is named by another path text,
  // so that its upload is resumed (the parts whose bytes changed sent again) or aborted, not
  // left open.
  const std::string& recorded = stored.rec.FilePath;
  if (base::path::IsAbs(recorded) &&
      base::path::Clean(recorded) == absolutePath(input.FilePath)) {
    return true;
  }
  bool logged = false;
  loadPartLog(path, &stored.rec, &logged);
  if (!stored.Valid(st, obj.Bucket, obj.Key, input.FilePath)) return false;
  auto completed = [&stored] {
    return std::count_if(stored.rec.PartsInfo.begin(), stored.rec.PartsInfo.end(),
                         [](const uploadPartInfo& p) { return p.IsCompleted; });
  };
  const auto done = completed();
  return recheckSourceParts(input.FilePath, &stored) && completed() == done;
}

// The checkpoint file of the upload: the one the path rule names, or, while that does not
// exist, the one an earlier release named when it shows that it is this upload's (so a stored
// upload is still resumed).
static std::string resolveUploadCheckpoint(const UploadFileInput& input,
                                           const sourceFileStat& st) {
  const std::string& given = input.CheckpointFile;
  const kov::CreateMultipartUploadV2Input& obj = input.CreateMultipartUploadV2Input;
  std::string path = getUploadCheckpointFilePath(given, input.FilePath, obj.Bucket, obj.Key);
  std::string older = olderUploadCheckpointFilePath(given, input.FilePath, obj.Bucket, obj.Key);
  struct stat ls;
  if (older.empty() || older == path || ::lstat(path.c_str(), &ls) == 0 ||
      ::lstat(older.c_str(), &ls) != 0) {
    return path;
  }
  const bool besideSource = given.empty();
  if (!recordsThisSource(older, input, st, besideSource)) return path;
  // Beside the source the earlier name holds the digest of the source's absolute path, which a
  // later move of the directory changes: the checkpoint takes today's name at once, and is
  // resumed or refused there.
  if (besideSource && moveCheckpointFiles(older, path)) return path;
  return older;
}

base::Error validateUploadInput(UploadFileInput* input, bool sourceIsDir, bool isCustomDomain,
                                const sourceFileStat& st) {
  const kov::CreateMultipartUploadV2Input& obj = input->CreateMultipartUploadV2Input;
  if (base::Error e = isValidNames(obj.Bucket, obj.Key, isCustomDomain)) return e;
  if (input->PartSize == 0) input->PartSize = DefaultPartSize;
  if (input->PartSize < MinPartSize || input->PartSize > MaxPartSize) return InvalidPartSize;
  if (sourceIsDir) {
    return newKovClientError("kov: does not support directory, please specific your file path.");
  }
  if (input->EnableCheckpoint) input->CheckpointFile = resolveUploadCheckpoint(*input, st);
  input->TaskNum = std::clamp(input->TaskNum, 1, 1000);
  return {};
}

base::Error validateUploadInput(UploadFileInput* input, bool sourceIsDir, bool isCustomDomain) {
  return validateUploadInput(input, sourceIsDir, isCustomDomain, sourceFileStat{});
}

base::Result<UploadFileOutput> UploadFile(const ClientV2& c, const base::Context& ctx,
                                          UploadFileInput* input) {
  if (input == nullptr) return InputIsNilClientError;
  hookSession session(input->CancelHook.get());
  bool sourceIsDir = false;
  auto st = statSource(input->FilePath, &sourceIsDir);
  if (!st.ok()) return st.err();
  if (base::Error e = validateUploadInput(input, sourceIsDir, c.isCustomDomain, *st)) return e;
  auto cp = getUploadCheckpoint(c, ctx, *input, *st);
  if (!cp.ok()) return cp.err();
  uploadCheckpoint& checkpoint = *cp->cp;
  uploadPostEvent poster(input, &checkpoint);
  if (cp->completed) return completedUpload(*input, checkpoint, *cp->completed, &poster);
  const kov::CreateMultipartUploadV2Input& obj = input->CreateMultipartUploadV2Input;
  if (checkpoint.rec.UploadID.empty()) {
    auto created = CreateMultipartUploadV2(c, ctx, input->CreateMultipartUploadV2Input);
    if (!created.ok()) {
      poster.post(poster.event(UploadEventCreateMultipartUploadFailed, created.err()));
      return created.err();
    }
    checkpoint.rec.UploadID = created->UploadID;
    // The part log only records parts, so the upload id reaches the file now. A checkpoint
    // without it could never be resumed nor told from another call's, so it would outlive a
    // call that succeeds: the new upload (no part sent yet) is aborted and the call fails.
    if (input->EnableCheckpoint) {
      if (base::Error e = checkpoint.WriteToFile()) {
        abortStaleUpload(c, ctx, obj.Bucket, obj.Key, created->UploadID, input->GenericInput);
        return e;
      }
    }
    UploadEvent ev = poster.event(UploadEventCreateMultipartUploadSucceed, {});
    ev.UploadID = &checkpoint.rec.UploadID;
    poster.post(ev);
  }
  const std::string checkpointFile = input->EnableCheckpoint ? input->CheckpointFile : "";
  const std::string uploadId = checkpoint.rec.UploadID;
  bindCancelHookWithCleaner(input->CancelHook.get(), [checkpointFile, uploadId] {
    removeCheckpointFilesOwnedBy(checkpointFile, uploadId);
  });
  return uploadPart(c, ctx, &checkpoint, input, &poster);
}

}  // namespace kov

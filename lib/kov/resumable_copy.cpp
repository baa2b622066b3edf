// The resumable object copy.
#include "lib/kov/resumable_copy.h"

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

#include "lib/kov/copy.h"
#include "lib/kov/object.h"
#include "lib/kov/transfer_multipart.h"
#include "lib/kov/transfer_common.h"

namespace kov {
namespace {

// Turns the task group's part events into the caller's CopyEvents. It keeps a raw pointer to the
// input, so the input has to outlive it. CopyEvents are built by event() and sent by post(), which
// does nothing when no listener is set.
class copyEvent final : public postEvent<copyPartInfo> {
 public:
  explicit copyEvent(const ResumableCopyObjectInput* input) : input_(input) {}

  void PostEvent(int eventType, const copyPartInfo* result, const base::Error& err) override {
    if (eventType == EventPartSucceed) {
      // A success without a part has nothing to report, so no event goes out.
      if (result == nullptr) return;
      copyPartInfo part = *result;
      CopyEvent ev = event(CopyEventUploadPartCopySucceed, {});
      ev.CopyPartInfo = &part;
      post(ev);
    } else if (eventType == EventPartFailed) {
      post(event(CopyEventUploadPartCopyFailed, err));
    } else if (eventType == EventPartAborted) {
      post(event(CopyEventUploadPartCopyAborted, err));
    }
  }

  // Fills in what all events share. The UploadID and CheckpointFile pointers refer to this
  // object's field and to the input, not to copies, so the event must not outlive either.
  CopyEvent event(CopyEventType type, base::Error err) const {
    CopyEvent ev;
    ev.Type = type;
    ev.Err = std::move(err);
    ev.Bucket = input_->CreateMultipartUploadV2Input.Bucket;
    ev.Key = input_->CreateMultipartUploadV2Input.Key;
    // Stays null until an upload is known, as in the event for a failed creation.
    if (!UploadID.empty()) ev.UploadID = &UploadID;
    ev.SrcBucket = input_->SrcBucket;
    ev.SrcKey = input_->SrcKey;
    ev.SrcVersionID = input_->SrcVersionID;
    // Points at the working input, whose CheckpointFile is replaced by the resolved path before
    // the first event is posted when checkpointing is on.
    ev.CheckpointFile = &input_->CheckpointFile;
    return ev;
  }
  void post(const CopyEvent& ev) const {
    if (input_->CopyEventListener) input_->CopyEventListener->EventChange(ev);
  }

  // Set by the code that creates, resumes or finds a completed upload, before it posts an event
  // that should carry the id.
  std::string UploadID;

 private:
  const ResumableCopyObjectInput* input_;
};

// Copies one part. The client, input and HEAD answer are borrowed and must live until the group
// has finished; the upload id and the part are the task's own copies.
class copyTask final : public task<copyPartInfo> {
 public:
  copyTask(const ClientV2& c, const ResumableCopyObjectInput* input,
           const HeadObjectV2Output* head, std::string uploadId, const copyPartInfo& part)
      : c_(c), input_(input), head_(head), uploadID_(std::move(uploadId)), part_(part) {}

  // Sends the request chosen by getBaseInput() and returns the part marked completed, with the
  // ETag from the answer, which the completion needs later.
  base::Result<copyPartInfo> Do(const base::Context& ctx) override {
    auto in = getBaseInput();
    if (auto* empty = std::get_if<UploadPartV2Input>(&in)) {
      auto out = UploadPartV2(c_, ctx, empty);
      if (!out.ok()) return out.err();
      return copyPartInfo{out->PartNumber, "", 0, 0, out->ETag, true, false};
    }
    const auto& copy = std::get<UploadPartCopyV2Input>(in);
    auto out = UploadPartCopyV2(c_, ctx, copy);
    if (!out.ok()) return out.err();
    return copyPartInfo{out->PartNumber, copy.CopySourceRange, 0, 0, out->ETag, true, false};
  }

  // Picks the request by the kind of part: an ordinary upload for an empty source, a range copy
  // for anything else.
  std::variant<UploadPartV2Input, UploadPartCopyV2Input> getBaseInput() const {
    const kov::CreateMultipartUploadV2Input& dst = input_->CreateMultipartUploadV2Input;
    // An inclusive byte range cannot describe zero bytes, so an empty source becomes one uploaded
    // part without a body. It is part 1, the sole part of the upload, and nothing is read from the
    // source, so no source field is set.
    if (part_.IsZeroSize) {
      UploadPartV2Input in;
      in.Basic.Bucket = dst.Bucket;
      in.Basic.Key = dst.Key;
      in.Basic.UploadID = uploadID_;
      in.Basic.PartNumber = 1;
      in.Basic.SSECAlgorithm = dst.SSECAlgorithm;
      in.Basic.SSECKey = dst.SSECKey;
      in.Basic.SSECKeyMD5 = dst.SSECKeyMD5;
      return in;
    }
    UploadPartCopyV2Input in;
    in.Bucket = dst.Bucket;
    in.Key = dst.Key;
    in.UploadID = uploadID_;
    in.PartNumber = static_cast<int>(part_.PartNumber);
    in.SrcBucket = input_->SrcBucket;
    in.SrcKey = input_->SrcKey;
    in.SrcVersionID = input_->SrcVersionID;
    in.CopySourceRangeStart = part_.CopySourceRangeStart;
    in.CopySourceRangeEnd = part_.CopySourceRangeEnd;
    in.CopySourceRange = part_.CopySourceRange;
    in.CopySourceIfMatch = input_->CopySourceIfMatch;
    // Without a condition from the caller, the ETag seen by the HEAD pins the source. If the
    // source is rewritten after part 1, parts 2 and 3 fail instead of mixing two versions in the
    // target. A condition given by the caller is sent unchanged.
    if (in.CopySourceIfMatch.empty() && head_) in.CopySourceIfMatch = head_->ObjectMetaV2.ETag;
    in.CopySourceIfModifiedSince = input_->CopySourceIfModifiedSince;
    in.CopySourceIfNoneMatch = input_->CopySourceIfNoneMatch;
    in.CopySourceIfUnmodifiedSince = input_->CopySourceIfUnmodifiedSince;
    in.CopySourceSSECAlgorithm = input_->CopySourceSSECAlgorithm;
    in.CopySourceSSECKey = input_->CopySourceSSECKey;
    in.CopySourceSSECKeyMD5 = input_->CopySourceSSECKeyMD5;
    in.SSECKey = dst.SSECKey;
    in.SSECKeyMD5 = dst.SSECKeyMD5;
    in.SSECAlgorithm = dst.SSECAlgorithm;
    in.TrafficLimit = input_->TrafficLimit;
    return in;
  }

 private:
  const ClientV2& c_;
  const ResumableCopyObjectInput* input_;
  const HeadObjectV2Output* head_;
  std::string uploadID_;
  copyPartInfo part_;
};

// Reduces a HEAD answer to the fields that identify the source's content. The same function fills
// a new record and builds the value a stored record is compared with, so both sides stay
// comparable.
objectInfo headInfo(const HeadObjectV2Output& head) {
  const ObjectMetaV2& m = head.ObjectMetaV2;
  return objectInfo{m.ETag, m.HashCrc64ecma, jsonTime{m.LastModified}, m.ContentLength};
}

// Plans the parts and builds a record in memory, without touching the disk. UploadID stays empty,
// which later tells ResumableCopyObject to create the upload.
base::Result<std::unique_ptr<copyObjectCheckpoint>> initCopyCheckpoint(
    const ResumableCopyObjectInput& in, const HeadObjectV2Output& head) {
  // A 15 MiB source with 5 MiB parts gives three parts, the first being bytes=0-5242879. A plan
  // with too many parts fails here, before any upload exists.
  auto parts = initCopyPartsInfo(head.ObjectMetaV2.ContentLength, in.PartSize);
  if (!parts.ok()) return parts.err();
  auto cp = std::make_unique<copyObjectCheckpoint>();
  copyObjectCheckpointRecord& r = cp->rec;
  const kov::CreateMultipartUploadV2Input& dst = in.CreateMultipartUploadV2Input;
  r.Bucket = dst.Bucket;
  r.Key = dst.Key;
  r.SrcBucket = in.SrcBucket;
  r.SrcVersionID = in.SrcVersionID;
  r.PartSize = in.PartSize;
  r.CopySourceIfMatch = in.CopySourceIfMatch;
  r.CopySourceIfModifiedSince.t = in.CopySourceIfModifiedSince;
  r.CopySourceIfNoneMatch = in.CopySourceIfNoneMatch;
  r.CopySourceIfUnmodifiedSince.t = in.CopySourceIfUnmodifiedSince;
  r.CopySourceSSECAlgorithm = in.CopySourceSSECAlgorithm;
  // The record takes the MD5 of each customer key, not the key itself, so a resuming call has to
  // supply the keys again.
  r.CopySourceSSECKeyMD5 = in.CopySourceSSECKeyMD5;
  r.SSECAlgorithm = dst.SSECAlgorithm;
  r.SSECKeyMD5 = dst.SSECKeyMD5;
  r.EncodingType = dst.EncodingType;
  r.CopySourceObjectInfo = headInfo(head);
  r.PartsInfo = std::move(*parts);
  r.CheckpointPath = in.CheckpointFile;
  return cp;
}

// Collects the request's side of the comparison done by Valid(). An option added here must also be
// stored by initCopyCheckpoint, or a resumed call would compare it with a value never recorded.
copyRequestKey requestKey(const ResumableCopyObjectInput& in) {
  const kov::CreateMultipartUploadV2Input& dst = in.CreateMultipartUploadV2Input;
  copyRequestKey k;
  k.Bucket = dst.Bucket;
  k.Key = dst.Key;
  k.SrcBucket = in.SrcBucket;
  k.SrcVersionID = in.SrcVersionID;
  k.PartSize = in.PartSize;
  k.EncodingType = dst.EncodingType;
  k.CopySourceIfMatch = in.CopySourceIfMatch;
  k.CopySourceIfModifiedSince = in.CopySourceIfModifiedSince;
  k.CopySourceIfUnmodifiedSince = in.CopySourceIfUnmodifiedSince;
  k.CopySourceIfNoneMatch = in.CopySourceIfNoneMatch;
  k.SSECAlgorithm = dst.SSECAlgorithm;
  k.SSECKeyMD5 = dst.SSECKeyMD5;
  k.CopySourceSSECAlgorithm = in.CopySourceSSECAlgorithm;
  k.CopySourceSSECKeyMD5 = in.CopySourceSSECKeyMD5;
  return k;
}

// The target object when it holds the source whole, for a stored upload the store no longer has
// (a call that completed it died before it removed its checkpoint): every part was copied, and
// the target has the source's size and CRC-64.
std::optional<HeadObjectV2Output> completedCopy(const ClientV2& c, const base::Context& ctx,
                                                const ResumableCopyObjectInput& in,
                                                const copyObjectCheckpoint& stored,
                                                const HeadObjectV2Output& source) {
  const std::vector<copyPartInfo>& parts = stored.rec.PartsInfo;
  // all_of is true for an empty list, so an empty record has to be ruled out first.
  if (parts.empty() ||
      !std::all_of(parts.begin(), parts.end(), [](const copyPartInfo& p) { return p.IsCompleted; })) {
    return {};
  }
  const kov::CreateMultipartUploadV2Input& dst = in.CreateMultipartUploadV2Input;
  auto head = headUploadTarget(c, ctx, dst, dst.GenericInput);
  // A failed HEAD counts as "not completed" rather than as an error; the caller then starts the
  // copy over.
  if (!head.ok()) return {};
  const ObjectMetaV2& m = head->ObjectMetaV2;
  const ObjectMetaV2& src = source.ObjectMetaV2;
  // Equal sizes alone prove nothing about the content, and a source CRC of 0 is taken as no
  // checksum, so that case is also answered with "not completed".
  if (m.ContentLength != src.ContentLength || src.HashCrc64ecma == 0 ||
      m.HashCrc64ecma != src.HashCrc64ecma) {
    return {};
  }
  return std::move(*head);
}

// The checkpoint to work with, or, for a stored upload that was completed already, the target.
struct obtainedCopyCheckpoint {
  // Set in both cases, because the completed outcome still takes the upload id, names and
  // encryption fields from the record.
  std::unique_ptr<copyObjectCheckpoint> cp;
  std::optional<HeadObjectV2Output> completed;
};

// Ends in one of three ways: the stored record to resume, the stored record together with a target
// already completed, or a fresh record without an upload id. A stored record that cannot be used
// is not an error; failing to resolve, prepare or write the checkpoint file is.
base::Result<obtainedCopyCheckpoint> getResumableCopyObjectCheckpoint(
    const ClientV2& c, const base::Context& ctx, ResumableCopyObjectInput* in,
    const HeadObjectV2Output& head) {
  auto fresh = [&]() -> base::Result<obtainedCopyCheckpoint> {
    auto made = initCopyCheckpoint(*in, head);
    if (!made.ok()) return made.err();
    return obtainedCopyCheckpoint{std::move(*made), {}};
  };
  // Without checkpointing the record lives in memory only, and CheckpointFile is left as the
  // caller gave it.
  if (!in->EnableCheckpoint) return fresh();
  const kov::CreateMultipartUploadV2Input& dst = in->CreateMultipartUploadV2Input;
  auto path = copyCheckpointPath(in->CheckpointFile, in->SrcBucket, in->SrcKey, in->SrcVersionID,
                                 dst.Bucket, dst.Key);
  if (!path.ok()) return path.err();
  // Written back to the working input, so that later writes, removals and events all use the
  // resolved path instead of the directory the caller may have passed.
  in->CheckpointFile = *path;
  auto stored = std::make_unique<copyObjectCheckpoint>();
  stored->decodedCleanly = loadCheckPoint(in->CheckpointFile, &stored->rec);
  bool logged = false;
  // A record without an upload id never fits, so its log (if any) is not read.
  if (stored->decodedCleanly && !stored->rec.UploadID.empty()) {
    loadPartLog(in->CheckpointFile, &stored->rec, &logged);
  }
  // The path resolved by this call replaces whatever path the file recorded.
  stored->rec.CheckpointPath = in->CheckpointFile;
  // Compares with the request and the source as they are now. A source rewritten since the last
  // call has another ETag, so its old parts are not reused.
  if (stored->Valid(requestKey(*in), headInfo(head))) {
    // False when the store no longer has the upload.
    if (confirmUploadedParts(c, ctx, dst.Bucket, dst.Key, stored->rec.UploadID, dst.GenericInput,
                             &stored->rec.PartsInfo, &copyPartInfo::Etag)) {
      // The part log is folded into the record, so the log starts empty again.
      if (logged) (void)stored->WriteToFile();
      return obtainedCopyCheckpoint{std::move(stored), {}};
    }
    // Reached when the record fits but its upload is gone: either an earlier call completed it, or
    // it has to be started over.
    if (auto done = completedCopy(c, ctx, *in, *stored, head)) {
      return obtainedCopyCheckpoint{std::move(stored), std::move(done)};
    }
  }
  // Comes before the file is replaced, since the stored record is what still names the old upload.
  // The outcome of the abort is not checked, so it does not hold up the new copy.
  abortStaleUpload(c, ctx, stored->rec.Bucket, stored->rec.Key, stored->rec.UploadID,
                   dst.GenericInput);
  if (base::Error e = prepareCheckpointFile(in->CheckpointFile)) return e;
  auto made = fresh();
  if (!made.ok()) return made.err();
  // Writing now shows that the checkpoint can be stored before an upload is created. This version
  // has no upload id yet, so a call that dies here leaves a record that is not resumed.
  if (base::Error e = made->cp->WriteToFile()) return e;
  return made;
}

// The outcome of a copy found completed already: its checkpoint goes, as after a completion.
ResumableCopyObjectOutput completedCopyOutput(const ResumableCopyObjectInput& in,
                                              const copyObjectCheckpoint& cp,
                                              const HeadObjectV2Output& target,
                                              copyEvent* poster) {
  removeCheckpointFilesOwnedBy(in.CheckpointFile, cp.rec.UploadID);
  // This path returns before ResumableCopyObject sets the poster's id, so it is set here, ahead of
  // the event.
  poster->UploadID = cp.rec.UploadID;
  poster->post(poster->event(CopyEventCompleteMultipartUploadSucceed, {}));
  ResumableCopyObjectOutput out;
  // No completion request was sent by this call, so the request info and object fields come from
  // the HEAD of the target, and Location stays empty.
  out.RequestInfo = target.RequestInfo;
  out.Bucket = cp.rec.Bucket;
  out.Key = cp.rec.Key;
  out.UploadID = cp.rec.UploadID;
  out.Etag = target.ObjectMetaV2.ETag;
  out.VersionID = target.ObjectMetaV2.VersionID;
  out.HashCrc64ecma = target.ObjectMetaV2.HashCrc64ecma;
  out.SSECAlgorithm = cp.rec.SSECAlgorithm;
  out.SSECKeyMD5 = cp.rec.SSECKeyMD5;
  out.EncodingType = cp.rec.EncodingType;
  return out;
}

// Copies the parts not yet completed, then completes the upload. The record, input, poster and
// HEAD answer are borrowed by the tasks and the group, and stay valid because the function waits
// for the group before it goes on.
base::Result<ResumableCopyObjectOutput> copyPart(const ClientV2& c, const base::Context& ctx,
                                                 copyObjectCheckpoint* cp,
                                                 const ResumableCopyObjectInput* in,
                                                 copyEvent* poster,
                                                 const HeadObjectV2Output& head) {
  std::vector<std::unique_ptr<task<copyPartInfo>>> tasks;
  for (const auto& p : cp->rec.PartsInfo) {
    // Parts finished by an earlier call are skipped, so a resumed copy repeats only the missing
    // ones.
    if (!p.IsCompleted) {
      tasks.push_back(std::make_unique<copyTask>(c, in, &head, cp->rec.UploadID, p));
    }
  }
  // Counted before the vector is moved into the group, as the number is needed again to judge the
  // result.
  const int ntasks = static_cast<int>(tasks.size());
  // No more workers than tasks: with TaskNum 8 and two parts left, two workers run.
  taskGroup<copyPartInfo> group(ctx, getCancelHandle(in->CancelHook.get()),
                                minInt(in->TaskNum, ntasks), cp, poster, in->EnableCheckpoint,
                                std::move(tasks));
  const kov::CreateMultipartUploadV2Input& dst = in->CreateMultipartUploadV2Input;
  const std::string bucket = dst.Bucket, key = dst.Key, uploadId = cp->rec.UploadID;
  // With checkpointing off the name is the caller's own, so nothing is removed.
  const std::string checkpointFile = in->EnableCheckpoint ? in->CheckpointFile : "";
  auto aborter = uploadAborter(c, ctx, bucket, key, uploadId, checkpointFile, dst.GenericInput);
  // Bound before the workers start, so a cancel during the copy finds the aborter in place.
  bindCancelHookWithAborter(in->CancelHook.get(), aborter);
  if (base::Error e = group.RunWorker()) return e;
  if (base::Error e = group.Scheduler()) return e;
  auto waited = group.Wait();
  // An error of the whole group gives up the upload. If the abort fails too, its error is returned
  // instead of the group's.
  if (waited.err) {
    if (base::Error e = aborter()) return e;
    return waited.err;
  }
  // Single failed parts do not abort the upload. With 2 of 3 parts copied the call fails here, and
  // with checkpointing on, the next call can copy just the third.
  if (waited.succeeded < ntasks) return newKovClientError("kov: some tasks copy failed.");
  CompleteMultipartUploadV2Input done;
  done.Bucket = bucket;
  done.Key = key;
  done.UploadID = uploadId;
  // Taken from the record, not from this run's tasks, so parts copied by earlier calls are
  // included.
  done.Parts = cp->GetParts();
  auto completed = completeTransfer(c, ctx, std::move(done), checkpointFile, aborter);
  if (!completed.ok()) {
    poster->post(poster->event(CopyEventCompleteMultipartUploadFailed, completed.err()));
    return completed.err();
  }
  poster->post(poster->event(CopyEventCompleteMultipartUploadSucceed, {}));
  // Removed only after the completion succeeded; until then the checkpoint is the way back to the
  // upload.
  removeCheckpointFilesOwnedBy(checkpointFile, uploadId);
  ResumableCopyObjectOutput out;
  out.RequestInfo = completed->RequestInfo;
  out.Bucket = completed->Bucket;
  out.Key = completed->Key;
  out.UploadID = uploadId;
  out.Etag = completed->ETag;
  out.Location = completed->Location;
  out.VersionID = completed->VersionID;
  out.HashCrc64ecma = completed->HashCrc64ecma;
  out.SSECAlgorithm = cp->rec.SSECAlgorithm;
  out.SSECKeyMD5 = cp->rec.SSECKeyMD5;
  out.EncodingType = cp->rec.EncodingType;
  return out;
}

}  // namespace

// Checks the options, HEADs the source, obtains a checkpoint, creates an upload if the record has
// none, and hands over to copyPart. The objects borrowed along the way are locals of this
// function, which returns only after the copy has ended.
base::Result<ResumableCopyObjectOutput> ResumableCopyObject(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const ResumableCopyObjectInput& input) {
  // The part size, worker count and checkpoint path are rewritten below, and the poster keeps a
  // pointer to this copy.
  ResumableCopyObjectInput in = input;
  // Declared after the input copy, which shares ownership of the hook, so the session is destroyed
  // first, while the hook still exists.
  hookSession session(in.CancelHook.get());
  // Has to precede the range check, which would refuse 0.
  if (in.PartSize == 0) in.PartSize = DefaultPartSize;
  if (in.PartSize < MinPartSize || in.PartSize > MaxPartSize) return InvalidPartSize;
  // The default of 0 becomes one worker, and 5000 becomes 1000.
  in.TaskNum = std::clamp(in.TaskNum, 1, 1000);
  HeadObjectV2Input hin;
  hin.Bucket = in.SrcBucket;
  hin.Key = in.SrcKey;
  hin.VersionID = in.SrcVersionID;
  // The caller's source conditions apply to the HEAD as well, so one that does not hold ends the
  // call before an upload is created.
  hin.IfMatch = in.CopySourceIfMatch;
  hin.IfModifiedSince = in.CopySourceIfModifiedSince;
  hin.IfNoneMatch = in.CopySourceIfNoneMatch;
  hin.IfUnmodifiedSince = in.CopySourceIfUnmodifiedSince;
  hin.SSECAlgorithm = in.CopySourceSSECAlgorithm;
  hin.SSECKey = in.CopySourceSSECKey;
  hin.SSECKeyMD5 = in.CopySourceSSECKeyMD5;
  hin.GenericInput = in.CreateMultipartUploadV2Input.GenericInput;
  auto head = HeadObjectV2(c, ctx, hin);
  if (!head.ok()) return head.err();
  // The parts are planned from this length, so an answer without a valid one must not pass for an
  // empty object.
  if (auto size = statedObjectLength(*head); !size.ok()) return size.err();
  copyEvent poster(&in);
  auto cp = getResumableCopyObjectCheckpoint(c, ctx, &in, *head);
  if (!cp.ok()) return cp.err();
  copyObjectCheckpoint& checkpoint = *cp->cp;
  if (cp->completed) return completedCopyOutput(in, checkpoint, *cp->completed, &poster);
  // An empty id marks a fresh record; a resumed one carries the id of its upload.
  if (checkpoint.rec.UploadID.empty()) {
    auto created = CreateMultipartUploadV2(c, ctx, in.CreateMultipartUploadV2Input);
    if (!created.ok()) {
      poster.post(poster.event(CopyEventCreateMultipartUploadFailed, created.err()));
      return created.err();
    }
    checkpoint.rec.UploadID = created->UploadID;
    // The part log only records parts, so the upload id reaches the file now. A checkpoint
    // without it could never be resumed nor told from another call's, so it would outlive a
    // call that succeeds: the new upload (no part copied yet) is aborted and the call fails.
    if (in.EnableCheckpoint) {
      if (base::Error e = checkpoint.WriteToFile()) {
        const kov::CreateMultipartUploadV2Input& dst = in.CreateMultipartUploadV2Input;
        abortStaleUpload(c, ctx, dst.Bucket, dst.Key, created->UploadID, dst.GenericInput);
        return e;
      }
    }
    poster.UploadID = created->UploadID;
    poster.post(poster.event(CopyEventCreateMultipartUploadSucceed, {}));
  } else {
    // A resumed upload was announced by the call that created it, so no creation event is posted
    // again.
    poster.UploadID = checkpoint.rec.UploadID;
  }
  const std::string checkpointFile = in.EnableCheckpoint ? in.CheckpointFile : "";
  const std::string uploadId = checkpoint.rec.UploadID;
  // The names are captured by value because the caller may keep the hook, and with it this
  // function, after the call has returned.
  bindCancelHookWithCleaner(in.CancelHook.get(), [checkpointFile, uploadId] {
    removeCheckpointFilesOwnedBy(checkpointFile, uploadId);
  });
  return copyPart(c, ctx, &checkpoint, &in, &poster, *head);
}

}  // namespace kov

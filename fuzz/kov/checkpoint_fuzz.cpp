// libFuzzer target of the checkpoint files of the resumable transfers: any text must decode
// into one of the three records or be refused, and the fit tests, the part bookkeeping and a
// re-encoding of what decoded must never fault, read outside a list or allocate without bound;
// nor may the part layout of any stated object length. The same text read as the part log of
// a record of each kind may only mark completed parts in the places they fit. Names (paths and
// keys) of any bytes read back exactly from the record's rewrite.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/kov/transfer_checkpoint.h"

namespace {

// Runs the fit test against the record's own request, so the layout check runs in full.
void exerciseUpload(std::string_view text) {
  kov::uploadCheckpoint cp;
  cp.decodedCleanly = kov::decodeCheckpoint(text, &cp.rec);
  kov::sourceFileStat st{cp.rec.FileInfo.Size, cp.rec.FileInfo.LastModified,
                         cp.rec.FileInfo.LastModifiedNanos};
  bool fits = cp.Valid(st, cp.rec.Bucket, cp.rec.Key, cp.rec.FilePath);
  if (fits) {
    (void)kov::combineCRCInParts(cp.rec.PartsInfo);
    (void)cp.GetParts();
  }
  kov::uploadPartInfo p;
  p.PartNumber = static_cast<int64_t>(text.size()) - 3;
  cp.UpdatePartsInfo(p);
  auto text2 = kov::marshalCheckpoint(cp.rec);
  if (!text2.ok() && cp.decodedCleanly && fits) std::abort();
  // The names read back as they were, whatever their bytes.
  kov::uploadCheckpointRecord back;
  if (text2.ok() && cp.decodedCleanly &&
      (!kov::decodeCheckpoint(*text2, &back) || back.FilePath != cp.rec.FilePath ||
       back.Key != cp.rec.Key)) {
    std::abort();
  }
}

void exerciseDownload(std::string_view text) {
  kov::downloadCheckpoint cp;
  cp.decodedCleanly = kov::decodeCheckpoint(text, &cp.rec);
  const auto& r = cp.rec;
  kov::downloadRequestKey req{r.Bucket,        r.Key,           r.VersionID,
                              r.PartSize,      r.IfMatch,       r.IfModifiedSince.t,
                              r.IfNoneMatch,   r.IfUnmodifiedSince.t, r.SSECAlgorithm,
                              r.SSECKeyMD5,    r.FileInfo.FilePath};
  if (cp.Valid(req, r.ObjectInfo)) (void)kov::combineCRCInDownload(r.PartsInfo);
  // The layout of a stated object length (a HEAD answer's number) stays within the part cap.
  auto fitted = kov::fitDownloadPartSize(r.ObjectInfo.ObjectSize,
                                         r.PartSize > 0 ? r.PartSize : kov::DefaultPartSize);
  if (fitted.ok()) {
    auto layout = kov::initDownloadPartsInfo(r.ObjectInfo.ObjectSize, *fitted);
    if (layout.ok() && static_cast<int64_t>(layout->size()) > kov::MaxPartNum) std::abort();
  }
  kov::downloadPartInfo p;
  p.PartNumber = static_cast<int64_t>(text.size()) % 7;
  cp.UpdatePartsInfo(p);
  (void)kov::marshalCheckpoint(cp.rec);
}

void exerciseCopy(std::string_view text) {
  kov::copyObjectCheckpoint cp;
  cp.decodedCleanly = kov::decodeCheckpoint(text, &cp.rec);
  const auto& r = cp.rec;
  kov::copyRequestKey req;
  req.Bucket = r.Bucket;
  req.Key = r.Key;
  req.SrcBucket = r.SrcBucket;
  req.SrcVersionID = r.SrcVersionID;
  req.PartSize = r.PartSize;
  req.EncodingType = r.EncodingType;
  req.CopySourceIfMatch = r.CopySourceIfMatch;
  req.CopySourceIfModifiedSince = r.CopySourceIfModifiedSince.t;
  req.CopySourceIfUnmodifiedSince = r.CopySourceIfUnmodifiedSince.t;
  req.CopySourceIfNoneMatch = r.CopySourceIfNoneMatch;
  req.SSECAlgorithm = r.SSECAlgorithm;
  req.SSECKeyMD5 = r.SSECKeyMD5;
  req.CopySourceSSECAlgorithm = r.CopySourceSSECAlgorithm;
  req.CopySourceSSECKeyMD5 = r.CopySourceSSECKeyMD5;
  if (cp.Valid(req, r.CopySourceObjectInfo)) (void)cp.GetParts();
  kov::copyPartInfo p;
  p.PartNumber = static_cast<int64_t>(text.size()) % 5;
  cp.UpdatePartsInfo(p);
  (void)kov::marshalCheckpoint(cp.rec);
}

// The text as the part log of a fresh record of eight 5 MiB parts (upload id and ETag "o"):
// the list keeps its length and layout, and every part taken is completed.
template <class Record>
void checkLogged(const Record& before, const Record& after) {
  if (after.PartsInfo.size() != before.PartsInfo.size()) std::abort();
  for (size_t i = 0; i < after.PartsInfo.size(); i++) {
    const auto& a = after.PartsInfo[i];
    const auto& b = before.PartsInfo[i];
    if (a.PartNumber != b.PartNumber) std::abort();
    if (a.IsCompleted != b.IsCompleted && !a.IsCompleted) std::abort();
  }
}

void exercisePartLogs(std::string_view text) {
  constexpr int64_t kPart = kov::MinPartSize, kSize = 8 * kov::MinPartSize;
  kov::uploadCheckpointRecord up;
  up.UploadID = "o";
  up.PartsInfo = *kov::initUploadPartsInfo(kSize, kPart);
  kov::uploadCheckpointRecord upAfter = up;
  (void)kov::applyPartLog(text, &upAfter);
  checkLogged(up, upAfter);
  for (size_t i = 0; i < up.PartsInfo.size(); i++) {
    const auto& p = upAfter.PartsInfo[i];
    if (p.IsCompleted && (p.ETag.empty() || p.Offset != up.PartsInfo[i].Offset ||
                          p.PartSize != up.PartsInfo[i].PartSize)) {
      std::abort();
    }
  }

  kov::downloadCheckpointRecord down;
  down.ObjectInfo.Etag = "o";
  down.PartsInfo = *kov::initDownloadPartsInfo(kSize, kPart);
  kov::downloadCheckpointRecord downAfter = down;
  (void)kov::applyPartLog(text, &downAfter);
  checkLogged(down, downAfter);
  for (size_t i = 0; i < down.PartsInfo.size(); i++) {
    const auto& p = downAfter.PartsInfo[i];
    if (p.RangeStart != down.PartsInfo[i].RangeStart || p.RangeEnd != down.PartsInfo[i].RangeEnd) {
      std::abort();
    }
  }

  kov::copyObjectCheckpointRecord copy;
  copy.UploadID = "o";
  copy.PartsInfo = *kov::initCopyPartsInfo(kSize, kPart);
  kov::copyObjectCheckpointRecord copyAfter = copy;
  (void)kov::applyPartLog(text, &copyAfter);
  checkLogged(copy, copyAfter);
  for (size_t i = 0; i < copy.PartsInfo.size(); i++) {
    const auto& p = copyAfter.PartsInfo[i];
    if (p.CopySourceRange != copy.PartsInfo[i].CopySourceRange ||
        (p.IsCompleted && p.Etag.empty())) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // exactly sized
  exerciseUpload(text);
  exerciseDownload(text);
  exerciseCopy(text);
  exercisePartLogs(text);
  return 0;
}

// libFuzzer target of the checkpoint files of the resumable transfers: any text must decode
// into one of the three records or be refused, and the fit tests, the part bookkeeping and a
// re-encoding of what decoded must never fault, read outside a list or allocate without bound;
// nor may the part layout of any stated object length.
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
  if (!kov::marshalCheckpoint(cp.rec).ok() && cp.decodedCleanly && fits) std::abort();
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // exactly sized
  exerciseUpload(text);
  exerciseDownload(text);
  exerciseCopy(text);
  return 0;
}

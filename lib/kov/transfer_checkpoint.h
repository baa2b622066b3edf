// The checkpoint records of the resumable upload, download and copy: their JSON files (through
// the system's JSON codec, in the platform decoder's standard form), the part logs beside them
// (one appended line per finished part, so a part costs a few hundred bytes however many parts
// the transfer has; folded into the JSON when a transfer resumes), the part layouts, the path
// rules, the fit tests and the part bookkeeping the task group calls. Stored files are outside
// input: a JSON file is used only when it decodes cleanly, fits the request and its part list
// matches its own layout (anything else means a fresh start), and a log line only when it is
// whole, its CRC-64 holds and it fits its part. A record belongs to the transfer's calling
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/kov/multipart.h"
#include "lib/kov/transfer_group.h"
#include "lib/rtype/record.h"

namespace kov {

inline constexpr int64_t DefaultPartSize = 20971520;
inline constexpr int64_t MinPartSize = 5242880;
inline constexpr int64_t MaxPartSize = 5368709120;
inline constexpr int64_t MaxPartNum = 10000;
// Checkpoint files larger than this are not read (a fresh start).
inline constexpr int64_t kCheckpointFileLimit = 64 << 20;

// A point in time in the platform's JSON form (RFC 3339 with trimmed fractions and the value's
// own offset); the zero time is written as "0001-01-01T00:00:00Z" and reads back as unset.
struct jsonTime {
  base::Time t;
  base::Result<std::string> MarshalJSON() const;
  base::Error UnmarshalJSON(std::string_view s);
};
RTYPE_RECORD(jsonTime);
// The same instant in the same zone offset.
bool sameTime(const base::Time& a, const base::Time& b);

// A name (a file path, an object key) as a checkpoint keeps it: its bytes exactly. Valid UTF-8
// is written as a plain JSON text, as ever; each byte outside valid UTF-8 is written as the
// escape \udcXX of a lone low surrogate (U+DC00 plus the byte, which no valid UTF-8 text holds)
// and read back as that byte, so a name of any bytes reads back as it was and the file stays
// valid UTF-8 JSON.
struct exactText : std::string {
  using std::string::string;
  exactText() = default;
  exactText(std::string s) : std::string(std::move(s)) {}  // NOLINT: names convert freely
  base::Result<std::string> MarshalJSON() const;
  base::Error UnmarshalJSON(std::string_view raw);
};
RTYPE_NAMED(exactText, std::string);

// ---- upload ----

struct uploadFileInfo {
  int64_t LastModified = 0;  // whole seconds
  int64_t Size = 0;
  // The nanoseconds within LastModified; absent in files written without it (then only the
  // seconds are compared), so a same-size rewrite within the same second is still noticed.
  int64_t LastModifiedNanos = 0;
};
RTYPE_RECORD(uploadFileInfo, RTYPE_FIELD(LastModified, R"(json:"LastModified,omitempty")"),
             RTYPE_FIELD(Size, R"(json:"Size")"),
             RTYPE_FIELD(LastModifiedNanos, R"(json:"LastModifiedNanos,omitempty")"));

struct uploadPartInfo {
  std::string uploadID;  // set on records made by a part task; never written
  int64_t PartNumber = 0;
  int64_t PartSize = 0;
  uint64_t Offset = 0;
  std::string ETag;
  uint64_t HashCrc64ecma = 0;
  bool IsCompleted = false;
};
RTYPE_RECORD(uploadPartInfo, RTYPE_FIELD(PartNumber, R"(json:"PartNumber")"),
             RTYPE_FIELD(PartSize, R"(json:"PartSize")"), RTYPE_FIELD(Offset, R"(json:"Offset")"),
             RTYPE_FIELD(ETag, R"(json:"ETag,omitempty")"),
             RTYPE_FIELD(HashCrc64ecma, R"(json:"HashCrc64Ecma,omitempty")"),
             RTYPE_FIELD(IsCompleted, R"(json:"IsCompleted")"));

struct uploadCheckpointRecord {
  std::string Bucket;
  exactText Key;
  std::string UploadID;
  int64_t PartSize = 0;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  std::string EncodingType;
  exactText FilePath;
  uploadFileInfo FileInfo;
  std::vector<uploadPartInfo> PartsInfo;
};
RTYPE_RECORD(uploadCheckpointRecord, RTYPE_FIELD(Bucket, R"(json:"Bucket,omitempty")"),
             RTYPE_FIELD(Key, R"(json:"Key,omitempty")"),
             RTYPE_FIELD(UploadID, R"(json:"UploadID,omitempty")"),
             RTYPE_FIELD(PartSize, R"(json:"PartSize")"),
             RTYPE_FIELD(SSECAlgorithm, R"(json:"SSECAlgorithm,omitempty")"),
             RTYPE_FIELD(SSECKeyMD5, R"(json:"SSECKeyMD5,omitempty")"),
             RTYPE_FIELD(EncodingType, R"(json:"EncodingType,omitempty")"),
             RTYPE_FIELD(FilePath, R"(json:"FilePath,omitempty")"),
             RTYPE_FIELD(FileInfo, R"(json:"FileInfo")"),
             RTYPE_FIELD(PartsInfo, R"(json:"PartsInfo,omitempty")"));

// The status of a source file the upload checkpoint records.
struct sourceFileStat {
  int64_t size = 0;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
};

class uploadCheckpoint final : public checkPoint<uploadPartInfo> {
 public:
  uploadCheckpointRecord rec;
  std::string checkpointPath;

  // Decoded cleanly, has an upload id, names this bucket, key and path, was made for the
  // file's current size and time, and holds the part list of its own layout.
  bool Valid(const sourceFileStat& st, const std::string& bucket, const std::string& key,
             const std::string& uploadFile) const;
  std::string GetCheckPointFilePath() const override { return checkpointPath; }
  void Remove() override;
  void UpdatePartsInfo(const uploadPartInfo& result) override;
  // Writes the whole record (its part log, now folded in, is removed first).
  base::Error WriteToFile();
  // The log lines of the parts finished since the last call, and their appending.
  base::Result<std::string> TakeChanges() override;
  base::Error StoreChanges(const std::string& text) override;
  std::vector<UploadedPartV2> GetParts() const;
  bool decodedCleanly = true;

 private:
  std::string pendingLog_;  // lines not yet taken (the Wait thread, under the group's lock)
  std::string unstored_;    // lines taken whose append failed, tried again (the writer)
};

// The path as an absolute, cleaned path (joined to the working directory when relative).
std::string absolutePath(const std::string& filePath);

// The checkpoint file of an upload of filePath: checkpointPath itself when it names a file;
// else "<source name>.<tag>.upload" beside the source (the tag a digest of the bucket and the
// key) or, in the directory checkpointPath, with the source's whole path in the tag too.
std::string getUploadCheckpointFilePath(const std::string& checkpointPath,
                                        const std::string& filePath, const std::string& bucket,
                                        const std::string& key);
// The name earlier releases gave the checkpoint where the rule derives one: beside the source
// with the source's whole path in the tag, in a checkpoint directory without it; "" for a
// checkpoint file the caller named.
std::string olderUploadCheckpointFilePath(const std::string& checkpointPath,
                                          const std::string& filePath, const std::string& bucket,
                                          const std::string& key);
base::Result<std::vector<uploadPartInfo>> initUploadPartsInfo(int64_t size, int64_t partSize);
// The CRC-64 of the whole file from the parts' CRCs and sizes, in list order.
uint64_t combineCRCInParts(const std::vector<uploadPartInfo>& parts);

// ---- download ----

struct objectInfo {
  std::string Etag;
  uint64_t HashCrc64ecma = 0;
  jsonTime LastModified;
  int64_t ObjectSize = 0;
};
RTYPE_RECORD(objectInfo, RTYPE_FIELD(Etag, R"(json:"Etag,omitempty")"),
             RTYPE_FIELD(HashCrc64ecma, R"(json:"HashCrc64Ecma,omitempty")"),
             RTYPE_FIELD(LastModified, R"(json:"LastModified")"),
             RTYPE_FIELD(ObjectSize, R"(json:"ObjectSize,omitempty")"));

struct downloadFileInfo {
  exactText FilePath;
  exactText TempFilePath;
};
RTYPE_RECORD(downloadFileInfo, RTYPE_FIELD(FilePath, R"(json:"FilePath,omitempty")"),
             RTYPE_FIELD(TempFilePath, R"(json:"TempFilePath,omitempty")"));

struct downloadPartInfo {
  int64_t PartNumber = 0;
  int64_t RangeStart = 0;
  int64_t RangeEnd = 0;
  uint64_t HashCrc64ecma = 0;
  bool IsCompleted = false;
};
RTYPE_RECORD(downloadPartInfo, RTYPE_FIELD(PartNumber, R"(json:"PartNumber,omitempty")"),
             RTYPE_FIELD(RangeStart, R"(json:"RangeStart")"),
             RTYPE_FIELD(RangeEnd, R"(json:"RangeEnd,omitempty")"),
             RTYPE_FIELD(HashCrc64ecma, R"(json:"HashCrc64Ecma,omitempty")"),
             RTYPE_FIELD(IsCompleted, R"(json:"IsCompleted")"));

struct downloadCheckpointRecord {
  std::string Bucket;
  exactText Key;
  std::string VersionID;
  int64_t PartSize = 0;
  std::string IfMatch;
  jsonTime IfModifiedSince;
  std::string IfNoneMatch;
  jsonTime IfUnmodifiedSince;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  objectInfo ObjectInfo;
  downloadFileInfo FileInfo;
  std::vector<downloadPartInfo> PartsInfo;
};
RTYPE_RECORD(downloadCheckpointRecord, RTYPE_FIELD(Bucket, R"(json:"Bucket,omitempty")"),
             RTYPE_FIELD(Key, R"(json:"Key,omitempty")"),
             RTYPE_FIELD(VersionID, R"(json:"VersionID,omitempty")"),
             RTYPE_FIELD(PartSize, R"(json:"PartSize,omitempty")"),
             RTYPE_FIELD(IfMatch, R"(json:"IfMatch,omitempty")"),
             RTYPE_FIELD(IfModifiedSince, R"(json:"IfModifiedSince")"),
             RTYPE_FIELD(IfNoneMatch, R"(json:"IfNoneMatch,omitempty")"),
             RTYPE_FIELD(IfUnmodifiedSince, R"(json:"IfUnmodifiedSince")"),
             RTYPE_FIELD(SSECAlgorithm, R"(json:"SSECAlgorithm,omitempty")"),
             RTYPE_FIELD(SSECKeyMD5, R"(json:"SSECKeyMD5,omitempty")"),
             RTYPE_FIELD(ObjectInfo, R"(json:"ObjectInfo")"),
             RTYPE_FIELD(FileInfo, R"(json:"FileInfo")"),
             RTYPE_FIELD(PartsInfo, R"(json:"PartsInfo,omitempty")"));

// What the download's fit test compares besides the stored object: the request.
struct downloadRequestKey {
  std::string Bucket, Key, VersionID;
  int64_t PartSize = 0;
  std::string IfMatch;
  base::Time IfModifiedSince;
  std::string IfNoneMatch;
  base::Time IfUnmodifiedSince;
  std::string SSECAlgorithm, SSECKeyMD5;
  std::string filePath;  // the resolved target
};

class downloadCheckpoint final : public checkPoint<downloadPartInfo> {
 public:
  downloadCheckpointRecord rec;
  std::string checkpointPath;
  bool decodedCleanly = true;

  bool Valid(const downloadRequestKey& req, const objectInfo& head) const;
  std::string GetCheckPointFilePath() const override { return checkpointPath; }
  void Remove() override;
  void UpdatePartsInfo(const downloadPartInfo& result) override;
  base::Error WriteToFile();
  base::Result<std::string> TakeChanges() override;
  base::Error StoreChanges(const std::string& text) override;
  // Moves the whole record off its name to finishedCheckpointPath (for the rename of the
  // finished temporary file, after which the name may be a later call's); false, with the
  // checkpoint left as it is, when it cannot be written there.
  bool SetAside();
  // Removes the record SetAside wrote.
  void RemoveSetAside();

 private:
  std::string pendingLog_;  // lines not yet taken (the Wait thread, under the group's lock)
  std::string unstored_;    // lines taken whose append failed, tried again (the writer)
};

// The name a finished download's record is kept under from just before the rename of its
// temporary file until just after it ("<checkpoint>.done").
std::string finishedCheckpointPath(const std::string& checkpointPath);
// Puts a finished record a process left at finishedCheckpointPath (it died between setting it
// aside and removing it) back under checkpointPath, unless a checkpoint stands there; the
// replacement files an interrupted write of the finished record left are removed.
void restoreFinishedCheckpoint(const std::string& checkpointPath);

// The checkpoint file of a download of the object to filePath: checkpointPath itself when it
// names a file; else "<target name>.<tag>.download" beside the target (the tag a digest of the
// object) or, in the directory checkpointPath, with the target's whole path in the tag too.
std::string getDownloadCheckPointPath(const std::string& checkpointPath,
                                      const std::string& filePath, const std::string& bucket,
                                      const std::string& key, const std::string& versionId);
// The name earlier releases gave the checkpoint in a checkpoint directory (without the
// target's directory); "" where the name has not changed.
std::string olderDownloadCheckPointPath(const std::string& checkpointPath,
                                         const std::string& filePath, const std::string& bucket,
                                         const std::string& key, const std::string& versionId);
// The part size of a download of size bytes: partSize, raised so that the object has at most
// MaxPartNum parts; an error past MaxPartNum parts of MaxPartSize (no object is that large, so
// the HEAD answer that says so is not believed).
base::Result<int64_t> fitDownloadPartSize(int64_t size, int64_t partSize);
// The part layout of size bytes; InvalidFilePartNum past MaxPartNum parts.
base::Result<std::vector<downloadPartInfo>> initDownloadPartsInfo(int64_t size,
                                                                  int64_t partSize);
uint64_t combineCRCInDownload(const std::vector<downloadPartInfo>& parts);

// ---- copy ----

struct copyPartInfo {
  int64_t PartNumber = 0;
  std::string CopySourceRange;
  int64_t CopySourceRangeStart = 0;
  int64_t CopySourceRangeEnd = 0;
  std::string Etag;
  bool IsCompleted = false;
  bool IsZeroSize = false;
};
RTYPE_RECORD(copyPartInfo, RTYPE_FIELD(PartNumber, R"(json:"part_number")"),
             RTYPE_FIELD(CopySourceRange, R"(json:"copy_source_range")"),
             RTYPE_FIELD(CopySourceRangeStart, R"(json:"copy_source_range_start")"),
             RTYPE_FIELD(CopySourceRangeEnd, R"(json:"copy_source_range_end")"),
             RTYPE_FIELD(Etag, R"(json:"etag")"),
             RTYPE_FIELD(IsCompleted, R"(json:"is_completed")"),
             RTYPE_FIELD(IsZeroSize, R"(json:"is_zero_size")"));

struct copyObjectCheckpointRecord {
  std::string Bucket;
  exactText Key;
  std::string SrcBucket;
  std::string SrcVersionID;
  int64_t PartSize = 0;
  std::string UploadID;
  std::string CopySourceIfMatch;
  jsonTime CopySourceIfModifiedSince;
  std::string CopySourceIfNoneMatch;
  jsonTime CopySourceIfUnmodifiedSince;
  std::string CopySourceSSECAlgorithm;
  std::string CopySourceSSECKeyMD5;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  std::string EncodingType;
  objectInfo CopySourceObjectInfo;
  std::vector<copyPartInfo> PartsInfo;
  exactText CheckpointPath;
};
RTYPE_RECORD(copyObjectCheckpointRecord, RTYPE_FIELD(Bucket, R"(json:"bucket")"),
             RTYPE_FIELD(Key, R"(json:"key")"), RTYPE_FIELD(SrcBucket, R"(json:"src_bucket")"),
             RTYPE_FIELD(SrcVersionID, R"(json:"src_version_id")"),
             RTYPE_FIELD(PartSize, R"(json:"part_size")"),
             RTYPE_FIELD(UploadID, R"(json:"upload_id")"),
             RTYPE_FIELD(CopySourceIfMatch, R"(json:"copy_source_if_match")"),
             RTYPE_FIELD(CopySourceIfModifiedSince, R"(json:"copy_source_if_modified_since")"),
             RTYPE_FIELD(CopySourceIfNoneMatch, R"(json:"copy_source_if_none_match")"),
             RTYPE_FIELD(CopySourceIfUnmodifiedSince,
                         R"(json:"copy_source_if_unmodified_since")"),
             RTYPE_FIELD(CopySourceSSECAlgorithm, R"(json:"copy_source_ssec_algorithm")"),
             RTYPE_FIELD(CopySourceSSECKeyMD5, R"(json:"copy_source_ssec_key_md5")"),
             RTYPE_FIELD(SSECAlgorithm, R"(json:"ssec_algorithm")"),
             RTYPE_FIELD(SSECKeyMD5, R"(json:"ssec_key_md5")"),
             RTYPE_FIELD(EncodingType, R"(json:"encoding_type")"),
             RTYPE_FIELD(CopySourceObjectInfo, R"(json:"copy_source_object_info")"),
             RTYPE_FIELD(PartsInfo, R"(json:"parts_info")"),
             RTYPE_FIELD(CheckpointPath, R"(json:"checkpoint_path")"));

// What the copy's fit test compares besides the stored source: the request.
struct copyRequestKey {
  std::string Bucket, Key, SrcBucket, SrcVersionID;
  int64_t PartSize = 0;
  std::string EncodingType;
  std::string CopySourceIfMatch;
  base::Time CopySourceIfModifiedSince, CopySourceIfUnmodifiedSince;
  std::string CopySourceIfNoneMatch;
  std::string SSECAlgorithm, SSECKeyMD5, CopySourceSSECAlgorithm, CopySourceSSECKeyMD5;
};

class copyObjectCheckpoint final : public checkPoint<copyPartInfo> {
 public:
  copyObjectCheckpointRecord rec;
  bool decodedCleanly = true;

  bool Valid(const copyRequestKey& req, const objectInfo& head) const;
  std::string GetCheckPointFilePath() const override { return rec.CheckpointPath; }
  void Remove() override;
  void UpdatePartsInfo(const copyPartInfo& result) override;
  base::Error WriteToFile();
  base::Result<std::string> TakeChanges() override;
  base::Error StoreChanges(const std::string& text) override;
  std::vector<UploadedPartV2> GetParts() const;

 private:
  std::string pendingLog_;  // lines not yet taken (the Wait thread, under the group's lock)
  std::string unstored_;    // lines taken whose append failed, tried again (the writer)
};

// The checkpoint path of a copy: the default name "srcBucket.srcKey.srcVersion.bucket.key"
// joined to an empty or directory CheckpointFile, refused ("invalid checkpoint file path")
// when its parent-directory elements would leave that directory.
base::Result<std::string> copyCheckpointPath(const std::string& checkpointFile,
                                             const std::string& srcBucket,
                                             const std::string& srcKey,
                                             const std::string& srcVersionId,
                                             const std::string& bucket, const std::string& key);
base::Result<std::vector<copyPartInfo>> initCopyPartsInfo(int64_t size, int64_t partSize);

// ---- part logs ----

// A line of a part log: "<CRC-64 of the JSON, 16 hex digits> <JSON of the entry>\n". Owner ties
// the line to the record it extends (the upload id of an upload or a copy, the object's ETag
// of a download); lines of another owner are skipped.
struct uploadPartLogEntry {
  std::string Owner;
  uploadPartInfo Part;
};
RTYPE_RECORD(uploadPartLogEntry, RTYPE_FIELD(Owner, R"(json:"Owner")"),
             RTYPE_FIELD(Part, R"(json:"Part")"));
struct downloadPartLogEntry {
  std::string Owner;
  downloadPartInfo Part;
};
RTYPE_RECORD(downloadPartLogEntry, RTYPE_FIELD(Owner, R"(json:"Owner")"),
             RTYPE_FIELD(Part, R"(json:"Part")"));
struct copyPartLogEntry {
  std::string Owner;
  copyPartInfo Part;
};
RTYPE_RECORD(copyPartLogEntry, RTYPE_FIELD(Owner, R"(json:"Owner")"),
             RTYPE_FIELD(Part, R"(json:"Part")"));

// Lines longer than this are skipped unread.
inline constexpr size_t kPartLogLineLimit = 16 << 10;

// The part log beside a checkpoint file.
std::string partLogPath(const std::string& checkpointPath);
// Removes a checkpoint file and its part log, ignoring failures; nothing for an empty path.
void removeCheckpointFiles(const std::string& checkpointPath);
// Whether the upload or copy checkpoint file at path records uploadId, that is still belongs to
// the call that made that upload.
bool checkpointOwnedBy(const std::string& checkpointPath, const std::string& uploadId);
// removeCheckpointFiles while the checkpoint is still the one of uploadId: a checkpoint another
// call has taken over meanwhile is left to it.
void removeCheckpointFilesOwnedBy(const std::string& checkpointPath, const std::string& uploadId);
// Moves the upload or copy checkpoint at from, with its part log, to the name to, where nothing
// stands (what interrupted writes and removals left beside from is swept first); false, with
// the record left at from, when a name is taken or a rename fails. The part log goes first: a
// process killed in between leaves the record at from, found again by the next call, which then
// moves the record beside its log.
bool moveCheckpointFiles(const std::string& from, const std::string& to);
// Calls hook(checkpointPath) once a checkpoint is found to be the caller's and before it is
// removed (nullptr for none): a test seam to replace the checkpoint at that moment.
void setCheckpointRemovalHookForTest(void (*hook)(const std::string& checkpointPath));
// Calls hook(step) at each step of removeCheckpointFilesOwnedBy once the checkpoint stands
// (nullptr for none): 0 before anything is moved, 1 with the part log moved off its name, 2 with
// the record moved off too and found to be the caller's, 3 with the part log removed. A test
// seam to end the process there.
void setCheckpointRemovalStepHookForTest(void (*hook)(int step));
// Marks completed the parts of *rec named by the whole, intact lines of a part log text whose
// owner is the record's and whose part matches its place in the record's part list; a torn or
// damaged line, a line of another owner and a part that does not fit are skipped. Returns the
// number of lines taken.
template <class R>
size_t applyPartLog(std::string_view text, R* rec);
// applyPartLog over the part log beside checkpointPath (none, or one that cannot be read or is
// larger than kCheckpointFileLimit, gives 0). Whether a log was there is in *found.
template <class R>
size_t loadPartLog(const std::string& checkpointPath, R* rec, bool* found);

// ---- shared ----

// Makes the parent directory of a fresh upload or copy checkpoint and the empty file
// (InvalidCheckpointFilePath or "kov: create checkpoint file failed", with the cause).
base::Error prepareCheckpointFile(const std::string& path);

// Reads the checkpoint file at path into *rec. A missing, unreadable, oversized or empty file
// leaves *rec alone and gives true ("nothing stored"); text that does not decode cleanly gives
// false, with *rec holding whatever the decoder filled in (enough to abort a stale upload).
// Removes first the temporary files that interrupted writes of this checkpoint left beside it.
template <class R>
bool loadCheckPoint(const std::string& path, R* rec);
// The decoding step of loadCheckPoint on the file's text.
template <class R>
bool decodeCheckpoint(std::string_view text, R* rec);
// The compact JSON of a record (InvalidMarshal when it cannot be encoded).
template <class R>
base::Result<std::string> marshalCheckpoint(const R& rec);

}  // namespace kov

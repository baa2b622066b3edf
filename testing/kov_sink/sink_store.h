// The sink's state: buckets, objects and multipart uploads, keeping only sizes, CRC-64s,
// ETags, content headers and user metadata (never object bytes). Every method takes one
// internal lock, so the store may be used from any number of threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_util::kov_sink {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ObjectRecord {
  int64_t size = 0;
  uint64_t crc64 = 0;
  std::string etag;          // quoted, as the wire carries it
  std::string content_type;  // "binary/octet-stream" when the upload named none
  HeaderList headers;        // the content headers kept with the object
  HeaderList meta;           // "X-Kov-Meta-*" as received
  std::string version;
  int64_t mtime = 0;  // seconds since the epoch
  int64_t stores = 0;  // times the key was stored (PUTs and completed uploads) since created
};

struct PartRecord {
  int64_t size = 0;
  uint64_t crc64 = 0;
  std::string etag;
  int64_t mtime = 0;
};

struct ListEntry {
  std::string key;
  ObjectRecord object;
};

struct ListPage {
  std::vector<ListEntry> contents;
  std::vector<std::string> common_prefixes;
  bool truncated = false;
  std::string last;  // the last key or prefix of the page (the next marker)
};

enum class PutOutcome { kStored, kNoSuchBucket, kExists, kPreconditionFailed };

enum class CompleteOutcome { kStored, kNoSuchUpload, kNoParts, kInvalidPartOrder, kInvalidPart };

struct CompleteResult {
  CompleteOutcome outcome = CompleteOutcome::kStored;
  ObjectRecord object;
};

// A part the completion names: its number and the ETag the client got for it.
struct PartRef {
  int number = 0;
  std::string etag;
};

// One object as the admin endpoint shows it.
struct StoredObject {
  std::string bucket;
  std::string key;
  ObjectRecord object;
};

// One multipart upload in progress as the admin endpoint shows it.
struct OpenUpload {
  std::string bucket;
  std::string key;
  int64_t parts = 0;  // parts stored so far
  int64_t bytes = 0;  // their sizes summed
};

// The objects of one bucket in sum, and when uploads came: the wall-clock times (microseconds
// since the epoch) at which the first upload request (object or part) began to arrive and the
// last one was stored, since the start or the last Reset; 0 when none was. idle_gaps_us sums the
// pauses of more than kIdleGapUs between two stores in that time.
struct StoreTotals {
  int64_t count = 0;
  int64_t bytes = 0;
  int64_t first_upload_us = 0;
  int64_t last_upload_us = 0;
  int64_t idle_gaps_us = 0;
};
inline constexpr int64_t kIdleGapUs = 500000;

class SinkStore {
 public:
  explicit SinkStore(std::vector<std::string> buckets = {});

  bool HasBucket(const std::string& bucket);
  void AddBucket(const std::string& bucket);

  // Stores rec under bucket/key (assigning its version) unless a condition refuses it.
  PutOutcome Put(const std::string& bucket, const std::string& key, ObjectRecord rec,
                 bool forbid_overwrite, const std::string& if_match, std::string* version);
  std::optional<ObjectRecord> Find(const std::string& bucket, const std::string& key);
  void Delete(const std::string& bucket, const std::string& key);

  // One page of keys under prefix after the key `after` (byte order), with common prefixes
  // cut at delimiter; max_keys entries and prefixes at most.
  ListPage List(const std::string& bucket, const std::string& prefix,
                const std::string& delimiter, const std::string& after, int max_keys);

  // A new upload whose object takes templ's content headers and metadata.
  std::string CreateUpload(const std::string& bucket, const std::string& key,
                           ObjectRecord templ);
  // False when the upload does not exist for bucket/key.
  bool PutPart(const std::string& upload_id, const std::string& bucket, const std::string& key,
               int number, PartRecord part);
  // The parts of an upload in number order, or nothing.
  std::optional<std::map<int, PartRecord>> Parts(const std::string& upload_id,
                                                 const std::string& bucket,
                                                 const std::string& key);
  // Completes an upload from the named parts (all parts when all is set).
  CompleteResult Complete(const std::string& upload_id, const std::string& bucket,
                          const std::string& key, const std::vector<PartRef>& asked, bool all);
  bool Abort(const std::string& upload_id, const std::string& bucket, const std::string& key);

  std::vector<StoredObject> Snapshot();
  // The uploads neither completed nor aborted, in upload id order.
  std::vector<OpenUpload> Uploads();
  // The totals of one bucket (every bucket when bucket is empty), kept as objects are stored:
  // no walk over the objects.
  StoreTotals Totals(const std::string& bucket);
  // An upload request (object or part) begins: the first since the start or Reset is noted.
  void NoteUploadBegins();
  // Forgets every object and upload; the buckets stay.
  void Reset();

 private:
  struct Upload {
    std::string bucket;
    std::string key;
    ObjectRecord templ;
    std::map<int, PartRecord> parts;
  };

  std::string NextVersionLocked();
  void NoteUploadLocked();

  std::mutex mu_;
  std::map<std::string, std::map<std::string, ObjectRecord>> buckets_;
  // The sizes of each bucket's objects summed as they are stored, so that the totals (polled
  // by every wait loop of the benchmarks) cost no walk over millions of objects.
  std::map<std::string, int64_t> bucket_bytes_;
  std::map<std::string, Upload> uploads_;
  uint64_t next_version_ = 1;
  uint64_t next_upload_ = 1;
  uint64_t upload_salt_ = 0;
  std::atomic<int64_t> first_upload_us_{0};
  int64_t last_upload_us_ = 0;
  int64_t idle_gaps_us_ = 0;
};

}  // namespace testing_util::kov_sink

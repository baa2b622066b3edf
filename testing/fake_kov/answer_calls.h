// Every kov client call that reads a JSON answer of the store, in one table for the tests and
// the benchmark that feed them answers: each call's kind (a single record or a list), the
// member its list entries come in, and a runner that returns the call's error and the number
// of entries it read. The runners share no state; each runs on its caller's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/kov/bucket_basic.h"
#include "lib/kov/bucket_handle.h"
#include "lib/kov/bucket_multipart.h"
#include "lib/kov/client.h"
#include "lib/kov/delete.h"
#include "lib/kov/multipart.h"

namespace testing_util::fake_kov {

// What one runner reports. On failure err is set and entries stays 0, so check err before reading
// anything into the count.
struct AnswerOutcome {
  base::Error err;
  size_t entries = 0;  // the list entries the call returned (0 for a record)
};

// One row of the table. The rows below fill it by position, so a new or moved field must keep the
// order of name, list, member, run, keepsEntries.
struct AnswerCall {
  std::string name;
  bool list = false;
  std::string member;  // the member of the list entries ("" for a record)
  // The caller supplies client and bucket at each run, so one table can serve several stores. The
  // two ListBuckets rows ignore the bucket.
  std::function<AnswerOutcome(const kov::ClientV2&, const std::string& bucket)> run;
  // The output holds the entries it read (the older completion reads its parts and drops them).
  bool keepsEntries = true;
};

// Turns any call's result into an AnswerOutcome. Count runs only on success, because a failed
// result has no value to hand it; a row whose output has nothing to count passes a function that
// returns 0.
template <class R, class Count>
AnswerOutcome Outcome(const base::Result<R>& r, Count count) {
  if (!r.ok()) return {r.err(), 0};
  return {{}, count(*r)};
}

// Builds a new table on each call. The runners capture ctx and handle by value, so they stay
// usable after this function returns and can be copied along with their rows.
inline std::vector<AnswerCall> AnswerCalls() {
  const base::Context ctx = base::Background();
  // Makes a bucket handle for the rows that go through one. It takes the result's value directly,
  // so the bucket name must be one that NewBucket accepts.
  auto handle = [](const kov::ClientV2& c, const std::string& bucket) {
    return *kov::NewBucket(c, bucket);
  };
  std::vector<AnswerCall> calls;
  // A record row: the count is fixed at 0, so the error is all that tells how reading the answer
  // went.
  calls.push_back({"CreateMultipartUploadV2", false, "",
                   [ctx](const kov::ClientV2& c, const std::string& bucket) {
                     kov::CreateMultipartUploadV2Input in;
                     in.Bucket = bucket;
                     in.Key = "k";
                     return Outcome(kov::CreateMultipartUploadV2(c, ctx, in),
                                    [](const auto&) { return size_t{0}; });
                   }});
  // The rows named "of Bucket" take the bucket from the handle, so their inputs carry only the key
  // and upload fields.
  calls.push_back({"CreateMultipartUpload of Bucket", false, "",
                   [ctx, handle](const kov::ClientV2& c, const std::string& bucket) {
                     return Outcome(kov::CreateMultipartUpload(handle(c, bucket), ctx, "k"),
                                    [](const auto&) { return size_t{0}; });
                   }});
  calls.push_back({"CompleteMultipartUploadV2", true, "CompletedParts",
                   [ctx](const kov::ClientV2& c, const std::string& bucket) {
                     kov::CompleteMultipartUploadV2Input in;
                     in.Bucket = bucket;
                     in.Key = "k";
                     in.UploadID = "u";
                     // One made-up part keeps the request's list from being empty. The quotes
                     // belong to the text itself. The count below comes from the answer, not from
                     // this list.
                     in.Parts.push_back({1, "\"e\"", {}, 0});
                     return Outcome(kov::CompleteMultipartUploadV2(c, ctx, in),
                                    [](const auto& o) { return o.CompletedParts.size(); });
                   }});
  // The last initializer sets keepsEntries to false because the count here is fixed at 0. If an
  // answer lists three completed parts, the row above reports 3 and this one reports 0, so the
  // entry count cannot be checked against the answer.
  calls.push_back({"CompleteMultipartUpload of Bucket", true, "CompletedParts",
                   [ctx, handle](const kov::ClientV2& c, const std::string& bucket) {
                     kov::CompleteMultipartUploadInput in;
                     in.Key = "k";
                     in.UploadID = "u";
                     in.UploadedParts.push_back(kov::UploadedPart{1, "\"e\"", "", 0});
                     return Outcome(kov::CompleteMultipartUpload(handle(c, bucket), ctx, in),
                                    [](const auto&) { return size_t{0}; });
                   },
                   false});
  calls.push_back({"ListParts", true, "Parts",
                   [ctx](const kov::ClientV2& c, const std::string& bucket) {
                     kov::ListPartsInput in;
                     in.Bucket = bucket;
                     in.Key = "k";
                     in.UploadID = "u";
                     return Outcome(kov::ListParts(c, ctx, in),
                                    [](const auto& o) { return o.Parts.size(); });
                   }});
  calls.push_back({"ListUploadedParts of Bucket", true, "Parts",
                   [ctx, handle](const kov::ClientV2& c, const std::string& bucket) {
                     // Filled by position: key and upload ID, with both numbers left at 0.
                     kov::ListUploadedPartsInput in{"k", "u", 0, 0};
                     return Outcome(kov::ListUploadedParts(handle(c, bucket), ctx, in),
                                    [](const auto& o) { return o.UploadedParts.size(); });
                   }});
  calls.push_back({"ListMultipartUploadsV2", true, "Uploads",
                   [ctx](const kov::ClientV2& c, const std::string& bucket) {
                     kov::ListMultipartUploadsV2Input in;
                     in.Bucket = bucket;
                     // Uploads and common prefixes are added together although member names only
                     // the first: two uploads and one prefix give 3.
                     return Outcome(kov::ListMultipartUploadsV2(c, ctx, in), [](const auto& o) {
                       return o.Uploads.size() + o.CommonPrefixes.size();
                     });
                   }});
  calls.push_back({"ListMultipartUploads of Bucket", true, "Uploads",
                   [ctx, handle](const kov::ClientV2& c, const std::string& bucket) {
                     kov::ListMultipartUploadsInput in;
                     return Outcome(kov::ListMultipartUploads(handle(c, bucket), ctx, in),
                                    [](const auto& o) {
                                      // The list is called Upload in this output, while the member
                                      // named for the answer is still Uploads. Prefixes are added
                                      // as in the row above.
                                      return o.Upload.size() + o.CommonPrefixes.size();
                                    });
                   }});
  calls.push_back({"ListBuckets", true, "Buckets",
                   [ctx](const kov::ClientV2& c, const std::string&) {
                     // This call takes its input by pointer; the local lives until the call has
                     // returned and its result has been counted.
                     kov::ListBucketsInput in;
                     return Outcome(kov::ListBuckets(c, ctx, &in),
                                    [](const auto& o) { return o.Buckets.size(); });
                   }});
  calls.push_back({"ListBuckets of Client", true, "Buckets",
                   [ctx](const kov::ClientV2& c, const std::string&) {
                     // The cast passes the client as a kov::Client, for the form of ListBuckets
                     // that takes no input struct.
                     return Outcome(kov::ListBuckets(static_cast<const kov::Client&>(c), ctx),
                                    [](const auto& o) { return o.Buckets.size(); });
                   }});
  calls.push_back({"DeleteMultiObjects", true, "Deleted",
                   [ctx](const kov::ClientV2& c, const std::string& bucket) {
                     kov::DeleteMultiObjectsInput in;
                     in.Bucket = bucket;
                     in.Objects.push_back({"k", ""});
                     // Both result lists count as entries: two in Deleted and one in Error give 3,
                     // although member names only Deleted.
                     return Outcome(kov::DeleteMultiObjects(c, ctx, in), [](const auto& o) {
                       return o.Deleted.size() + o.Error.size();
                     });
                   }});
  return calls;
}

}  // namespace testing_util::fake_kov

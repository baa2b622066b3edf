/*
 * Runs ResumableCopyObject against the fixture's fake store and checks how interrupted, altered
 * and unusual copies end. Most tests make a first call fail with an injected fault, sometimes edit
 * the checkpoint it leaves, and then call again with the same input. What the second call did is
 * read from the request journal, the target object and the checkpoint directory. The journal has
 * to be cleared between the calls, or requests of the first would be counted for the second.
 */
#include "lib/kov/resumable_copy.h"

#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kov/transfer_fixture_test.h"

namespace kov {
namespace {

using transfer_test::Bytes;
using transfer_test::ClientMessage;
using transfer_test::Exists;
using transfer_test::ReadFile;
using transfer_test::WriteFile;

using transfer_test::MiB;

// Copies the type and upload id out of each event, since the event's pointers end with the call. A
// missing id is stored as an empty string, which keeps both lists the same length.
struct EventLog final : CopyEventListener {
  void EventChange(const CopyEvent& e) override {
    types.push_back(e.Type);
    ids.push_back(e.UploadID ? *e.UploadID : "");
  }
  std::vector<CopyEventType> types;
  std::vector<std::string> ids;
};

class ResumableCopyTest : public transfer_test::TransferTest {
 protected:
  // A checkpointed request with 5 MiB parts. The single worker takes the parts one after another,
  // so a fault on part 2 strikes when part 1 is already copied.
  ResumableCopyObjectInput Input(const std::string& srcKey, const std::string& key) {
    ResumableCopyObjectInput in;
    in.CreateMultipartUploadV2Input.Bucket = periph_test::kBucket;
    in.CreateMultipartUploadV2Input.Key = key;
    in.SrcBucket = "src";
    in.SrcKey = srcKey;
    in.PartSize = 5 * MiB;
    in.TaskNum = 1;
    in.EnableCheckpoint = true;
    // The trailing slash names a directory, so the library chooses the file name that
    // CheckpointPath() predicts.
    in.CheckpointFile = dir_ + "/";
    in.CopyEventListener = &events_;
    return in;
  }
  // Source "s" and target "d" give "src.s..", the bucket and ".d". The two dots in a row enclose
  // the source version, which Input() leaves empty.
  std::string CheckpointPath(const std::string& srcKey, const std::string& key) {
    return Path("src." + srcKey + ".." + periph_test::kBucket + "." + key);
  }
  // Counts the PUTs that carry a copy source header, which leaves out the uploads of test objects
  // and the empty part of an empty source.
  size_t PartCopies() {
    size_t n = 0;
    for (const auto& e : Requests("PUT")) {
      if (periph_test::JournalHeader(e, "X-Kov-Copy-Source") != "<absent>") n++;
    }
    return n;
  }
  EventLog events_;
};

// The source is replaced when the request for part 2 arrives. Part 1 was copied from the old
// content, while parts 2 and 3 carry the old ETag and are refused, which makes the two failure
// events expected below.
TEST_F(ResumableCopyTest, SourceChangingMidwayFailsAndTheNextCallStartsOver) {
  Put("src", "s", Bytes(15 * MiB, 11));
  fake_->AddFault({{"method", "PUT"},
                   {"query", "(^|&)partNumber=2(&|$)"},
                   {"count", 1},
                   {"action",
                    {{"rewrite_object", {{"bucket", "src"}, {"key", "s"}, {"text", "changed"}}}}}});
  auto first = ResumableCopyObject(*client_, base::Background(), Input("s", "d"));
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(ClientMessage(first.err()), "kov: some tasks copy failed.");
  const std::string path = CheckpointPath("s", "d");
  nlohmann::json cp = Checkpoint(path);
  const std::string stale = cp["upload_id"];
  ASSERT_FALSE(stale.empty());
  EXPECT_TRUE(cp["parts_info"][0]["is_completed"].get<bool>());
  // Ranges include their last byte: 5 MiB is 5242880 bytes, so the first part ends at 5242879.
  EXPECT_EQ(cp["parts_info"][0]["copy_source_range"], "bytes=0-5242879");
  EXPECT_EQ(cp["parts_info"][0]["copy_source_range_start"], 0);
  EXPECT_FALSE(cp["parts_info"][1]["is_completed"].get<bool>());
  EXPECT_EQ(cp["checkpoint_path"], path);
  EXPECT_EQ(std::count(events_.types.begin(), events_.types.end(), CopyEventUploadPartCopyFailed),
            2);

  fake_->ClearJournal();
  auto second = ResumableCopyObject(*client_, base::Background(), Input("s", "d"));
  ASSERT_TRUE(second.ok()) << second.err().Message();
  // The changed source invalidates the record, so the old upload is aborted once and a new id is
  // used.
  auto deletes = RequestsWith("DELETE", "uploadId=" + stale);
  EXPECT_EQ(deletes.size(), 1u);
  EXPECT_NE(second->UploadID, stale);
  EXPECT_TRUE(transfer_test::SameBytes(fake_->Object(periph_test::kBucket, "d"), "changed"));
  EXPECT_FALSE(Exists(path));
}

TEST_F(ResumableCopyTest, FailedPartIsCopiedAloneOnTheNextCall) {
  const std::string data = Bytes(15 * MiB, 12);
  Put("src", "r", data);
  // These four failures have to be used up by the first call, because the faults are not cleared
  // before the second; one left over would add another part copy to the count.
  fake_->AddFault({{"method", "PUT"}, {"query", "(^|&)partNumber=2(&|$)"}, {"count", 4},
                   {"action", {{"status", 500}}}});
  ASSERT_FALSE(ResumableCopyObject(*client_, base::Background(), Input("r", "d")).ok());
  const std::string uploadId = Checkpoint(CheckpointPath("r", "d"))["upload_id"];
  fake_->ClearJournal();
  // Emptied so that the ids checked below come from the second call alone.
  events_ = EventLog{};
  auto out = ResumableCopyObject(*client_, base::Background(), Input("r", "d"));
  ASSERT_TRUE(out.ok()) << out.err().Message();
  // Parts 1 and 3 were finished by the first call and are not requested again.
  EXPECT_EQ(PartCopies(), 1u);
  EXPECT_EQ(out->UploadID, uploadId);
  for (const auto& id : events_.ids) EXPECT_EQ(id, uploadId);
  EXPECT_TRUE(transfer_test::SameBytes(fake_->Object(periph_test::kBucket, "d"), data));
}

// A checkpoint claiming a part the store does not hold never blocks the copy: the claim is
// checked with a part listing and the part copied again; a refused completion aborts the
// upload and the next call starts over.
TEST_F(ResumableCopyTest, ClaimedPartsAreCheckedWithTheStore) {
  const std::string data = Bytes(15 * MiB, 13);
  Put("src", "p", data);
  fake_->AddFault({{"method", "PUT"}, {"query", "(^|&)partNumber=2(&|$)"}, {"count", 4},
                   {"action", {{"status", 500}}}});
  ASSERT_FALSE(ResumableCopyObject(*client_, base::Background(), Input("p", "d")).ok());
  const std::string path = CheckpointPath("p", "d");
  // Moves the logged parts into the record, so that the edit below works on the complete state.
  FoldPartLog(path);
  nlohmann::json cp = Checkpoint(path);
  // The claim comes with an ETag, because a completed part without one is rejected from the record
  // alone; this one can only be exposed by asking the store for its parts.
  cp["parts_info"][1]["is_completed"] = true;
  cp["parts_info"][1]["etag"] = "\"0123456789abcdef0123456789abcdef\"";
  WriteFile(path, cp.dump());
  fake_->ClearFaults();
  fake_->ClearJournal();
  auto out = ResumableCopyObject(*client_, base::Background(), Input("p", "d"));
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_EQ(PartCopies(), 1u);
  EXPECT_TRUE(transfer_test::SameBytes(fake_->Object(periph_test::kBucket, "d"), data));
  EXPECT_FALSE(Exists(path));

  // The pattern matches the completion, whose query names an upload id, and not the POST that
  // creates an upload.
  fake_->AddFault({{"method", "POST"}, {"query", "uploadId="}, {"count", 1},
                   {"action", {{"status", 400}, {"code", "InvalidPart"}}}});
  fake_->ClearJournal();
  auto refused = ResumableCopyObject(*client_, base::Background(), Input("p", "e"));
  ASSERT_FALSE(refused.ok());
  // A refused completion leaves neither checkpoint nor upload behind, so the call after it begins
  // with a new upload.
  EXPECT_FALSE(Exists(CheckpointPath("p", "e")));
  EXPECT_EQ(RequestsWith("DELETE", "uploadId=").size(), 1u);
  ASSERT_TRUE(ResumableCopyObject(*client_, base::Background(), Input("p", "e")).ok());
  EXPECT_TRUE(transfer_test::SameBytes(fake_->Object(periph_test::kBucket, "e"), data));
}

// The source's HEAD without a length is refused rather than copied as an empty object; "." and
// "./" name the working directory as the checkpoint directory.
TEST_F(ResumableCopyTest, HeadWithoutLengthAndWorkingDirectoryCheckpoint) {
  Put("src", "n", Bytes(6 * MiB, 14));
  // Limited to one answer for the source key, so the copies further down see a normal HEAD.
  fake_->AddFault({{"method", "HEAD"}, {"key", "^n$"}, {"count", 1},
                   {"action", {{"head_content_length", nullptr}}}});
  auto out = ResumableCopyObject(*client_, base::Background(), Input("n", "d"));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(ClientMessage(out.err()), "kov: the object's HEAD answer states no valid length.");
  EXPECT_FALSE(fake_->Object(periph_test::kBucket, "d").has_value());

  // The working directory belongs to the whole process and is put back after the loop. The loop
  // uses EXPECT rather than ASSERT, since an early return would skip that.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  for (const char* dir : {".", "./"}) {
    SCOPED_TRACE(dir);
    ResumableCopyObjectInput in = Input("n", "w");
    in.CheckpointFile = dir;
    auto copied = ResumableCopyObject(*client_, base::Background(), in);
    EXPECT_TRUE(copied.ok()) << copied.err().Message();
  }
  std::filesystem::current_path(before);
  EXPECT_TRUE(transfer_test::SameBytes(fake_->Object(periph_test::kBucket, "w"),
                                       Bytes(6 * MiB, 14)));
}

TEST_F(ResumableCopyTest, UntrustedCheckpointsStartOver) {
  // 11 MiB in 5 MiB parts makes three parts of 5, 5 and 1 MiB.
  const std::string data = Bytes(11 * MiB, 13);
  Put("src", "u", data);
  // Wraps a change to the parsed JSON as a function from file text to file text, so it fits in one
  // table with the case that cuts the raw text.
  auto edit = [](std::function<void(nlohmann::json&)> f) {
    return [f](const std::string& text) {
      nlohmann::json j = nlohmann::json::parse(text);
      f(j);
      return j.dump();
    };
  };
  std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> cases = {
      {"truncated", [](const std::string& t) { return t.substr(0, 40); }},
      {"other destination", edit([](nlohmann::json& j) { j["key"] = "elsewhere"; })},
      {"part beyond the list", edit([](nlohmann::json& j) { j["parts_info"][1]["part_number"] = 50; })},
      {"other range", edit([](nlohmann::json& j) { j["parts_info"][1]["copy_source_range"] = "bytes=0-1"; })},
      {"done without etag", edit([](nlohmann::json& j) { j["parts_info"][0]["etag"] = ""; })},
      {"wrong type", edit([](nlohmann::json& j) { j["part_size"] = "5MiB"; })},
  };
  const std::string path = CheckpointPath("u", "d");
  // The cases share one target and one checkpoint path. That works because each ends with a
  // successful copy, which removes its checkpoint before the next case starts.
  for (const auto& [name, mangle] : cases) {
    SCOPED_TRACE(name);
    fake_->ClearFaults();
    // No count is given, so part 2 keeps failing, however often it is retried, until the faults
    // are cleared.
    fake_->AddFault({{"method", "PUT"}, {"query", "(^|&)partNumber=2(&|$)"},
                     {"action", {{"status", 500}}}});
    ASSERT_FALSE(ResumableCopyObject(*client_, base::Background(), Input("u", "d")).ok());
    FoldPartLog(path);
    WriteFile(path, mangle(ReadFile(path)));
    fake_->ClearFaults();
    fake_->ClearJournal();
    auto out = ResumableCopyObject(*client_, base::Background(), Input("u", "d"));
    ASSERT_TRUE(out.ok()) << out.err().Message();
    // One creation request and three part copies show that nothing was reused, although the first
    // call had finished parts 1 and 3.
    EXPECT_EQ(RequestsWith("POST", "uploads").size(), 1u);
    EXPECT_EQ(PartCopies(), 3u);
    EXPECT_TRUE(transfer_test::SameBytes(fake_->Object(periph_test::kBucket, "d"), data));
  }
}

TEST_F(ResumableCopyTest, EmptySourceTraversalAndPartSize) {
  Put("src", "empty", "");
  auto out = ResumableCopyObject(*client_, base::Background(), Input("empty", "e"));
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_TRUE(transfer_test::SameBytes(fake_->Object(periph_test::kBucket, "e"), ""));
  EXPECT_EQ(PartCopies(), 0u);
  EXPECT_EQ(Requests("PUT").size(), 2u);  // the source put and the one empty part

  fake_->SeedTexts("src", {{"a/../../../x", "x"}, {"a/b", "ab"}});
  fake_->ClearJournal();
  // The checkpoint name contains the source key, and this key's ".." steps would lead out of the
  // checkpoint directory. The call fails before an upload is created, hence no POST; the plain
  // slash in "a/b" is accepted.
  ResumableCopyObjectInput up = Input("a/../../../x", "t");
  EXPECT_EQ(ResumableCopyObject(*client_, base::Background(), up).err(),
            InvalidCheckpointFilePath);
  EXPECT_TRUE(Requests("POST").empty());
  ASSERT_TRUE(ResumableCopyObject(*client_, base::Background(), Input("a/b", "t")).ok());
  EXPECT_TRUE(transfer_test::SameBytes(fake_->Object(periph_test::kBucket, "t"), "ab"));

  ResumableCopyObjectInput bad = Input("a/b", "t");
  // One byte under the lower bound, the closest value that must be refused.
  bad.PartSize = MinPartSize - 1;
  EXPECT_EQ(ResumableCopyObject(*client_, base::Background(), bad).err(), InvalidPartSize);

  auto one = initCopyPartsInfo(0, MinPartSize);
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_TRUE((*one)[0].IsZeroSize);
  // Exactly 10000 parts are accepted; a single byte more would need part 10001 and is refused.
  EXPECT_TRUE(initCopyPartsInfo(10000 * MinPartSize, MinPartSize).ok());
  EXPECT_EQ(initCopyPartsInfo(10000 * MinPartSize + 1, MinPartSize).err(), InvalidFilePartNum);
}

// Source and destination keys whose checkpoint name would pass the file system's name limit
// get a shorter one: the copy ends whole and leaves no checkpoint behind.
TEST_F(ResumableCopyTest, LongKeysGetAShorterCheckpointName) {
  const std::string data = Bytes(6 * MiB, 61);
  // Both keys go into the name, so lengths 200 and 255 give at least 400 and 510 characters, well
  // over the usual limit of 255 for one file name. The smaller lengths try names nearer to that
  // limit.
  for (size_t n : {100u, 118u, 200u, 255u}) {
    SCOPED_TRACE(n);
    const std::string srcKey(n, 's'), key(n, 'd');
    Put("src", srcKey, data);
    auto out = ResumableCopyObject(*client_, base::Background(), Input(srcKey, key));
    EXPECT_TRUE(out.ok()) << out.err().Message();
    EXPECT_TRUE(transfer_test::SameBytes(fake_->Object(periph_test::kBucket, key), data));
    // Looks at the whole directory, since the shortened name is not known to the test.
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
  }
}

}  // namespace
}  // namespace kov

/*
 * Runs UploadFile against a fake store and checks what it leaves behind: the object, the request
 * journal, the emitted events and the checkpoint on disk. The typical test makes a first call fail
 * through an injected fault, inspects or alters the checkpoint, clears the faults and then calls
 * again with the same file and key. The journal has to be cleared between the two calls wherever
 * requests are counted, otherwise the first call's requests are included. Small listener and
 * logger types record what the upload reports, and the later tests cover cancellation, progress,
 * CRC mismatch and two concurrent uploads.
 */
#include "lib/kov/upload_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kov/transfer_common.h"
#include "lib/kov/transfer_fixture_test.h"
#include "lib/sys/crc64/crc64.h"

namespace kov {
namespace {

using transfer_test::Bytes;
using transfer_test::ClientMessage;
using transfer_test::Exists;
using transfer_test::WriteFile;

using transfer_test::MiB;

// Records events in arrival order so a test can count them by type. An event without an UploadID
// adds nothing to ids, so ids can be shorter than types.
struct EventLog final : UploadEventListener {
  void EventChange(const UploadEvent& e) override {
    types.push_back(e.Type);
    if (e.UploadID) ids.push_back(*e.UploadID);
    // UploadPartInfo is dereferenced for succeeded parts alone; the other event types are not
    // assumed to carry it.
    if (e.Type == UploadEventUploadPartSucceed) parts.push_back(e.UploadPartInfo->PartNumber);
  }
  int count(UploadEventType t) const { return static_cast<int>(std::count(types.begin(), types.end(), t)); }
  std::vector<UploadEventType> types;
  std::vector<std::string> ids;
  std::vector<int> parts;
};

// Supplies the common input and the part fault. The event log belongs to the fixture, so it
// collects events across all calls of one test unless the test resets it.
class UploadFileTest : public transfer_test::TransferTest {
 protected:
  // Builds a checkpointed upload with three tasks. A partSize of 0 asks UploadFile to choose the
  // size, and CheckpointFile is left unset, so UploadFile derives the path and writes it back into
  // the input. The returned input points at events_ and must not be used after the fixture is
  // gone.
  UploadFileInput Input(const std::string& file, const std::string& key, int64_t partSize) {
    UploadFileInput in;
    in.CreateMultipartUploadV2Input.Bucket = periph_test::kBucket;
    in.CreateMultipartUploadV2Input.Key = key;
    in.FilePath = file;
    in.PartSize = partSize;
    in.TaskNum = 3;
    in.EnableCheckpoint = true;
    in.UploadEventListener = &events_;
    return in;
  }
  // Makes the store answer every PUT of part n with the given status. No count is set, so the
  // client's own retries fail too, until ClearFaults is called. The pattern ends in & or the end
  // of the query, so n = 1 does not match partNumber=10.
  void FailPart(int n, int status) {
    fake_->AddFault({{"method", "PUT"},
                     {"query", "(^|&)partNumber=" + std::to_string(n) + "(&|$)"},
                     {"action", {{"status", status}}}});
  }
  EventLog events_;
};

// A 500 on one part is treated as resumable: the other parts finish, the checkpoint stays, and the
// next call sends just what is left.
TEST_F(UploadFileTest, FailedPartIsResentAloneUnderTheSameUploadId) {
  const std::string data = Bytes(60 * MiB, 1);
  const std::string file = Path("big.dat");
  WriteFile(file, data);
  FailPart(2, 500);
  UploadFileInput in = Input(file, "big", 0);
  // With part size 0 the 60 MiB file is cut into three 20 MiB parts, and part 2 is the one that
  // fails.
  auto first = UploadFile(*client_, base::Background(), &in);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(ClientMessage(first.err()), "kov: some upload tasks failed.");
  // UploadFile fills in the caller's struct, which is why the tests can read PartSize and
  // CheckpointFile from it after the call.
  EXPECT_EQ(in.PartSize, DefaultPartSize);
  EXPECT_EQ(in.CheckpointFile,
            Path("big.dat." + checkpointPathMd5(periph_test::kBucket, "big", "") + ".upload"));
  EXPECT_EQ(events_.count(UploadEventUploadPartFailed), 1);
  // The failure of part 2 does not stop parts 1 and 3 from being sent.
  EXPECT_EQ(events_.count(UploadEventUploadPartSucceed), 2);

  nlohmann::json cp = Checkpoint(in.CheckpointFile);
  // Kept from the first call so that the second can be shown to continue the same multipart
  // upload.
  const std::string uploadId = cp["UploadID"];
  ASSERT_FALSE(uploadId.empty());
  ASSERT_EQ(cp["PartsInfo"].size(), 3u);
  EXPECT_TRUE(cp["PartsInfo"][0]["IsCompleted"].get<bool>());
  EXPECT_FALSE(cp["PartsInfo"][1]["IsCompleted"].get<bool>());
  EXPECT_TRUE(cp["PartsInfo"][2]["IsCompleted"].get<bool>());
  EXPECT_EQ(cp["PartsInfo"][2]["PartSize"], 20 * MiB);
  EXPECT_EQ(cp["FileInfo"]["Size"], 60 * MiB);

  fake_->ClearFaults();
  fake_->ClearJournal();
  // Resetting the log makes the completion count below cover the second call alone.
  events_ = EventLog{};
  UploadFileInput again = Input(file, "big", 0);
  auto second = UploadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(second.ok()) << second.err().Message();
  auto puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_NE(puts[0]["query"].get<std::string>().find("partNumber=2"), std::string::npos);
  EXPECT_NE(puts[0]["query"].get<std::string>().find("uploadId=" + uploadId), std::string::npos);
  // A POST with "uploads" in its query creates a multipart upload, so none may appear on a resume.
  EXPECT_TRUE(RequestsWith("POST", "uploads").empty());
  EXPECT_EQ(second->UploadID, uploadId);
  // The second call sent part 2 alone, yet the returned CRC has to cover the whole file, including
  // the two parts recorded earlier.
  EXPECT_EQ(second->HashCrc64ecma, sys::crc64::Update(0, data));
  EXPECT_EQ(events_.count(UploadEventCompleteMultipartUploadSucceed), 1);
  EXPECT_TRUE(transfer_test::SameBytes(fake_->Object(periph_test::kBucket, "big"), data));
  EXPECT_FALSE(Exists(again.CheckpointFile));
}

// Unlike a 500, a 403 on a part ends the upload for good: it is aborted at the store with one
// DELETE, and no checkpoint remains to resume from.
TEST_F(UploadFileTest, ForbiddenPartAbortsTheUploadAndRemovesTheCheckpoint) {
  const std::string file = Path("f.dat");
  WriteFile(file, Bytes(15 * MiB, 2));
  FailPart(2, 403);
  UploadFileInput in = Input(file, "forbidden", 5 * MiB);
  auto out = UploadFile(*client_, base::Background(), &in);
  ASSERT_FALSE(out.ok());
  // rfind with position 0 is a prefix test; the text after the prefix is left open.
  EXPECT_EQ(out.err().Message().rfind("status code not service error, err:", 0), 0u)
      << out.err().Message();
  EXPECT_EQ(events_.count(UploadEventUploadPartAborted), 1);
  EXPECT_FALSE(Exists(in.CheckpointFile));
  EXPECT_EQ(RequestsWith("DELETE", "uploadId=").size(), 1u);
  EXPECT_FALSE(fake_->Object(periph_test::kBucket, "forbidden").has_value());
}

// A stored checkpoint that is damaged or belongs to something else is never used: the upload
// starts over with a new multipart upload and the object holds exactly the file.
TEST_F(UploadFileTest, UntrustedCheckpointsStartOver) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> mangle;
  };
  // Turns a change to the parsed JSON into a function from text to text. These cases therefore
  // stay well-formed JSON and are wrong in content, unlike "truncated" and "garbage".
  auto edit = [](std::function<void(nlohmann::json&)> f) {
    return [f](const std::string& text) {
      nlohmann::json j = nlohmann::json::parse(text);
      f(j);
      return j.dump();
    };
  };
  std::vector<Case> cases = {
      {"truncated", [](const std::string& t) { return t.substr(0, t.size() / 2); }},
      {"garbage", [](const std::string&) { return std::string("\x01\xffnot json"); }},
      {"other bucket", edit([](nlohmann::json& j) { j["Bucket"] = "other"; })},
      {"other file", edit([](nlohmann::json& j) { j["FilePath"] = "/elsewhere/f.dat"; })},
      {"other size", edit([](nlohmann::json& j) { j["FileInfo"]["Size"] = 1; })},
      {"part beyond the list", edit([](nlohmann::json& j) { j["PartsInfo"][1]["PartNumber"] = 99; })},
      {"missing part", edit([](nlohmann::json& j) { j["PartsInfo"].erase(1); })},
      {"moved offset", edit([](nlohmann::json& j) { j["PartsInfo"][1]["Offset"] = 7; })},
      {"done without etag", edit([](nlohmann::json& j) { j["PartsInfo"][0].erase("ETag"); })},
      {"wrong type", edit([](nlohmann::json& j) { j["PartsInfo"][1]["PartSize"] = "big"; })},
      {"tiny part size", edit([](nlohmann::json& j) { j["PartSize"] = 1; })},
  };
  // 11 MiB in 5 MiB parts gives parts of 5, 5 and 1 MiB, so a full restart is exactly three PUTs.
  const std::string data = Bytes(11 * MiB, 3);
  const std::string file = Path("f.dat");
  WriteFile(file, data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->ClearFaults();
    // The failing second part is what leaves a checkpoint behind to be mangled.
    FailPart(2, 500);
    UploadFileInput in = Input(file, "k", 5 * MiB);
    ASSERT_FALSE(UploadFile(*client_, base::Background(), &in).ok());
    const std::string stale = Checkpoint(in.CheckpointFile)["UploadID"];
    // Finished parts are also recorded in a part log beside the checkpoint, so the log is folded
    // before the checkpoint text is read and rewritten.
    FoldPartLog(in.CheckpointFile);
    WriteFile(in.CheckpointFile, c.mangle(transfer_test::ReadFile(in.CheckpointFile)));
    fake_->ClearFaults();
    fake_->ClearJournal();
    UploadFileInput again = Input(file, "k", 5 * MiB);
    auto out = UploadFile(*client_, base::Background(), &again);
    ASSERT_TRUE(out.ok()) << out.err().Message();
    // One creation, three PUTs and a new upload id together show that nothing from the stored
    // record was reused. A resume would have shown no creation and fewer PUTs.
    EXPECT_EQ(RequestsWith("POST", "uploads").size(), 1u);
    EXPECT_EQ(Requests("PUT").size(), 3u);
    EXPECT_NE(out->UploadID, stale);
    EXPECT_TRUE(transfer_test::SameBytes(fake_->Object(periph_test::kBucket, "k"), data));
  }
}

// A rewrite of the same size within the same second is still noticed through the nanoseconds.
TEST_F(UploadFileTest, SameSizeRewriteInTheSameSecondStartsOver) {
  const std::string file = Path("r.dat");
  WriteFile(file, Bytes(11 * MiB, 4));
  // utimensat takes the access time first and the modification time second. Both get the same
  // whole second, so the two versions of the file differ in nanoseconds alone: 100, then 200.
  struct timespec times[2] = {{1700000000, 100}, {1700000000, 100}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  FailPart(2, 500);
  UploadFileInput in = Input(file, "r", 5 * MiB);
  ASSERT_FALSE(UploadFile(*client_, base::Background(), &in).ok());
  EXPECT_EQ(Checkpoint(in.CheckpointFile)["FileInfo"]["LastModifiedNanos"], 100);
  const std::string fresh = Bytes(11 * MiB, 5);
  WriteFile(file, fresh);
  // The time is set after the write because writing the file changes its modification time.
  times[0].tv_nsec = times[1].tv_nsec = 200;
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  fake_->ClearFaults();
  UploadFileInput again = Input(file, "r", 5 * MiB);
  auto out = UploadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_TRUE(transfer_test::SameBytes(fake_->Object(periph_test::kBucket, "r"), fresh));
  // The CRC of the fresh bytes would not match if a part of the old content had been kept.
  EXPECT_EQ(out->HashCrc64ecma, sys::crc64::Update(0, fresh));
}

// A same-size rewrite whose modification time was put back (cp -p, rsync -t, tar) is noticed
// by the completed parts' CRC-64: the changed part is sent again, the others are kept.
TEST_F(UploadFileTest, RewriteWithRestoredTimeResendsTheChangedParts) {
  const std::string file = Path("t.dat");
  std::string data = Bytes(15 * MiB, 6);
  WriteFile(file, data);
  // The same times are applied again after the rewrite, so neither size nor modification time
  // tells the two versions apart.
  struct timespec times[2] = {{1700000000, 300}, {1700000000, 300}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  FailPart(2, 500);
  UploadFileInput in = Input(file, "t", 5 * MiB);
  ASSERT_FALSE(UploadFile(*client_, base::Background(), &in).ok());
  // Byte 7 lies in the first 5 MiB, so part 1 alone no longer matches its recorded CRC.
  data[7] ^= 0x5a;  // part 1 changes, part 3 stays
  WriteFile(file, data);
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  fake_->ClearFaults();
  fake_->ClearJournal();
  UploadFileInput again = Input(file, "t", 5 * MiB);
  auto out = UploadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  // The two PUTs are part 1, whose content changed, and part 2, which never succeeded. Part 3 is
  // kept.
  EXPECT_EQ(Requests("PUT").size(), 2u);
  EXPECT_TRUE(transfer_test::SameBytes(fake_->Object(periph_test::kBucket, "t"), data));
}

// A checkpoint that claims parts the store does not hold never blocks the upload: the claims
// are checked with a part listing on resume, a vanished upload starts over, and a completion
// the store refuses aborts the upload and removes the checkpoint.
TEST_F(UploadFileTest, PartsTheStoreDoesNotHoldAreSentAgain) {
  const std::string data = Bytes(15 * MiB, 7);
  const std::string file = Path("c.dat");
  WriteFile(file, data);
  struct Case {
    const char* name;
    std::function<void(const std::string& checkpoint, const std::string& uploadId)> spoil;
    size_t puts;  // parts the resumed call sends
  };
  // In each case parts 1 and 3 are at the store and part 2 is not. A false claim for part 2 costs
  // one PUT, a wrong ETag for part 1 costs parts 1 and 2, and an upload that no longer exists
  // costs all three.
  std::vector<Case> cases = {
      {"claims a part never sent",
       [&](const std::string& cp, const std::string&) {
         FoldPartLog(cp);
         nlohmann::json j = Checkpoint(cp);
         j["PartsInfo"][1]["IsCompleted"] = true;
         j["PartsInfo"][1]["ETag"] = "\"0123456789abcdef0123456789abcdef\"";
         j["PartsInfo"][1]["HashCrc64Ecma"] = 1;
         WriteFile(cp, j.dump());
       },
       1},
      {"wrong ETag of a sent part",
       [&](const std::string& cp, const std::string&) {
         FoldPartLog(cp);
         nlohmann::json j = Checkpoint(cp);
         j["PartsInfo"][0]["ETag"] = "\"0123456789abcdef0123456789abcdef\"";
         WriteFile(cp, j.dump());
       },
       2},
      {"upload aborted at the store",
       [&](const std::string& cp, const std::string& id) {
         // Aborting directly at the store leaves the checkpoint file untouched, naming an upload
         // id that is gone. A failing ASSERT in this lambda leaves the lambda, not the whole test.
         AbortMultipartUploadInput abort{periph_test::kBucket, "c", id, {}};
         ASSERT_TRUE(AbortMultipartUpload(*client_, base::Background(), abort).ok());
         (void)cp;
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->ClearFaults();
    FailPart(2, 500);
    UploadFileInput in = Input(file, "c", 5 * MiB);
    ASSERT_FALSE(UploadFile(*client_, base::Background(), &in).ok());
    // The upload id is read from the checkpoint before spoil runs, since spoil may rewrite the
    // file.
    c.spoil(in.CheckpointFile, Checkpoint(in.CheckpointFile)["UploadID"]);
    fake_->ClearFaults();
    fake_->ClearJournal();
    UploadFileInput again = Input(file, "c", 5 * MiB);
    auto out = UploadFile(*client_, base::Background(), &again);
    ASSERT_TRUE(out.ok()) << out.err().Message();
    EXPECT_EQ(Requests("PUT").size(), c.puts);
    EXPECT_TRUE(transfer_test::SameBytes(fake_->Object(periph_test::kBucket, "c"), data));
    EXPECT_FALSE(Exists(again.CheckpointFile));
  }

  // The store refuses the completion: the upload is aborted and the next call starts over.
  fake_->AddFault({{"method", "POST"}, {"query", "uploadId="}, {"count", 1},
                   {"action", {{"status", 400}, {"code", "InvalidPart"}}}});
  // The fault added above matches the completing POST, whose query carries uploadId=, and not the
  // creating one. Its count of 1 lets the later call complete normally.
  fake_->ClearJournal();
  UploadFileInput refused = Input(file, "r2", 5 * MiB);
  auto out = UploadFile(*client_, base::Background(), &refused);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(StatusCode(out.err()), 400);
  // A refused completion removes the checkpoint, so the next call cannot resume an upload that
  // would be refused again.
  EXPECT_FALSE(Exists(refused.CheckpointFile));
  EXPECT_EQ(RequestsWith("DELETE", "uploadId=").size(), 1u);
  UploadFileInput next = Input(file, "r2", 5 * MiB);
  ASSERT_TRUE(UploadFile(*client_, base::Background(), &next).ok());
  EXPECT_TRUE(transfer_test::SameBytes(fake_->Object(periph_test::kBucket, "r2"), data));
}

// Keeps debug messages and drops the other levels. The lock allows Debug to be called from several
// upload threads at once.
struct DebugLines final : Logger {
  void Debug(const std::string& m) override {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(m);
  }
  void Error(const std::string&) override {}
  void Fatal(const std::string&) override {}
  void Info(const std::string&) override {}
  void Warn(const std::string&) override {}
  std::mutex mu;
  std::vector<std::string> lines;
};

// The stale upload a rejected checkpoint names is aborted; a failed abort is logged with the
// upload id and the failure, and the upload still starts over.
TEST_F(UploadFileTest, FailedAbortOfAStaleUploadIsLogged) {
  const std::string file = Path("s.dat");
  WriteFile(file, Bytes(11 * MiB, 8));
  FailPart(2, 500);
  UploadFileInput in = Input(file, "s", 5 * MiB);
  ASSERT_FALSE(UploadFile(*client_, base::Background(), &in).ok());
  // Read before the second call, which replaces the checkpoint with one for a new upload.
  const std::string stale = Checkpoint(in.CheckpointFile)["UploadID"];
  WriteFile(file, Bytes(12 * MiB, 9));  // another size: the checkpoint no longer fits
  fake_->ClearFaults();
  // Every abort is refused, but parts and completion are not affected, so the second upload can
  // still succeed.
  fake_->AddFault({{"method", "DELETE"}, {"query", "uploadId="},
                   {"action", {{"status", 400}, {"code", "Refused"}}}});
  auto lines = std::make_shared<DebugLines>();
  // Attached after the first call has failed, so the collected lines come from the second call
  // alone.
  client_->logger = lines;
  UploadFileInput again = Input(file, "s", 5 * MiB);
  ASSERT_TRUE(UploadFile(*client_, base::Background(), &again).ok());
  client_->logger = nullptr;
  std::vector<std::string> aborts;
  for (const std::string& l : lines->lines) {
    if (l.rfind("fail to abort upload task: ", 0) == 0) aborts.push_back(l);
  }
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(aborts[0].rfind("fail to abort upload task: " + stale + ", err:", 0), 0u) << aborts[0];
  // A leftover %s would mean the message was logged without its arguments filled in.
  EXPECT_EQ(aborts[0].find("%s"), std::string::npos) << aborts[0];
}

// Covers two layout rules: an empty file still has one part, and a resumed upload follows the part
// size stored in its checkpoint instead of the one requested.
TEST_F(UploadFileTest, EmptyFileAndStoredLayoutWithAnotherPartSize) {
  const std::string empty = Path("empty.dat");
  WriteFile(empty, "");
  UploadFileInput in = Input(empty, "empty", 0);
  auto out = UploadFile(*client_, base::Background(), &in);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_TRUE(transfer_test::SameBytes(fake_->Object(periph_test::kBucket, "empty"), ""));
  ASSERT_EQ(Requests("PUT").size(), 1u);
  // The single part of an empty file is really sent, with a body of zero bytes.
  EXPECT_EQ(Requests("PUT")[0]["body_len"], 0);

  // A checkpoint made with 10 MiB parts is resumed by a call asking for 5 MiB parts.
  const std::string data = Bytes(25 * MiB, 6);
  const std::string file = Path("l.dat");
  WriteFile(file, data);
  FailPart(2, 500);
  // 25 MiB in 10 MiB parts gives 10, 10 and 5 MiB, and part 2 is left unsent.
  UploadFileInput a = Input(file, "l", 10 * MiB);
  ASSERT_FALSE(UploadFile(*client_, base::Background(), &a).ok());
  fake_->ClearFaults();
  fake_->ClearJournal();
  UploadFileInput b = Input(file, "l", 5 * MiB);
  auto resumed = UploadFile(*client_, base::Background(), &b);
  ASSERT_TRUE(resumed.ok()) << resumed.err().Message();
  auto puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  // One PUT of 10 MiB proves the stored layout was used; 5 MiB parts would have meant a different
  // body length.
  EXPECT_EQ(puts[0]["body_len"], 10 * MiB);
  EXPECT_TRUE(transfer_test::SameBytes(fake_->Object(periph_test::kBucket, "l"), data));
}

// Checks that bad input is rejected before any request goes out, then tests the part layout and
// the checkpoint's text form directly.
TEST_F(UploadFileTest, InputChecksAndLayout) {
  const std::string file = Path("c.dat");
  WriteFile(file, "abc");
  // One byte below the minimum and one above the maximum are both refused, which pins the limits
  // exactly.
  UploadFileInput in = Input(file, "c", MinPartSize - 1);
  EXPECT_EQ(UploadFile(*client_, base::Background(), &in).err(), InvalidPartSize);
  in = Input(file, "c", MaxPartSize + 1);
  EXPECT_EQ(UploadFile(*client_, base::Background(), &in).err(), InvalidPartSize);
  in = Input(Path("missing"), "c", 0);
  EXPECT_EQ(UploadFile(*client_, base::Background(), &in).err(), InvalidSrcFilePath);
  in = Input(dir_, "c", 0);
  EXPECT_EQ(ClientMessage(UploadFile(*client_, base::Background(), &in).err()),
            "kov: does not support directory, please specific your file path.");
  EXPECT_EQ(UploadFile(*client_, base::Background(), nullptr).err(), InputIsNilClientError);
  in = Input(file, "c", MaxPartSize);
  // TaskNum is clamped in the caller's struct and not rejected: 5000 becomes 1000 and 0 becomes 1.
  in.TaskNum = 5000;
  EXPECT_FALSE(validateUploadInput(&in, false, false));
  EXPECT_EQ(in.TaskNum, 1000);
  in.TaskNum = 0;
  EXPECT_FALSE(validateUploadInput(&in, false, false));
  EXPECT_EQ(in.TaskNum, 1);
  // None of the rejected calls above may have reached the store.
  EXPECT_TRUE(Requests().empty());

  // 50 MiB in 20 MiB parts: two full parts end at offset 41943040, and the last one holds the
  // remaining 10485760 bytes.
  auto three = initUploadPartsInfo(52428800, DefaultPartSize);
  ASSERT_TRUE(three.ok());
  ASSERT_EQ(three->size(), 3u);
  EXPECT_EQ((*three)[2].PartSize, 10485760);
  EXPECT_EQ((*three)[2].Offset, 41943040u);
  // Exactly 10000 parts are allowed. One more byte would need part 10001, and the error is
  // returned instead of enlarging the part size.
  EXPECT_TRUE(initUploadPartsInfo(10000 * MinPartSize, MinPartSize).ok());
  EXPECT_EQ(initUploadPartsInfo(10000 * MinPartSize + 1, MinPartSize).err(), InvalidFilePartNum);

  uploadCheckpointRecord rec;
  rec.Bucket = "b";
  rec.PartSize = 5242880;
  rec.FileInfo.Size = 0;
  // Size 0 yields one part of size 0, so PartsInfo[0] exists.
  rec.PartsInfo = *initUploadPartsInfo(0, 5242880);
  // The largest unsigned 64-bit value does not fit a signed integer or a double exactly, so it
  // shows that the CRC survives writing and reading unchanged.
  rec.PartsInfo[0].HashCrc64ecma = 18446744073709551615ull;
  // Fixes the field order and which fields appear: the unset ETag and upload id are left out,
  // while a zero part size, a zero offset and a false IsCompleted are written.
  EXPECT_EQ(*marshalCheckpoint(rec),
            "{\"Bucket\":\"b\",\"PartSize\":5242880,\"FileInfo\":{\"Size\":0},\"PartsInfo\":[{"
            "\"PartNumber\":1,\"PartSize\":0,\"Offset\":0,\"HashCrc64Ecma\":18446744073709551615,"
            "\"IsCompleted\":false}]}");
  const std::string saved = Path("saved.upload");
  WriteFile(saved, *marshalCheckpoint(rec));
  uploadCheckpointRecord back;
  ASSERT_TRUE(loadCheckPoint(saved, &back));
  EXPECT_EQ(back.PartsInfo.at(0).HashCrc64ecma, 18446744073709551615ull);
  EXPECT_EQ(back.Bucket, "b");
  EXPECT_FALSE(loadCheckPoint(file, &back));  // "abc" is no JSON
  // A failed load leaves the caller's record as it was, still holding the values from the
  // successful load.
  EXPECT_EQ(back.Bucket, "b");
}

// Keeps the status types in order and the byte count of the final success. The lock is there
// because statuses may come from more than one upload thread.
struct ProgressLog final : DataTransferListener {
  void DataTransferStatusChange(const DataTransferStatus& s) override {
    std::lock_guard<std::mutex> lock(mu);
    types.push_back(s.Type);
    if (s.Type == DataTransferSucceeded) consumed = s.ConsumedBytes;
  }
  std::mutex mu;
  std::vector<DataTransferType> types;
  int64_t consumed = 0;
};

// A listener that fires the hook once the first part has been uploaded.
struct CancelOnFirstPart final : UploadEventListener {
  void EventChange(const UploadEvent& e) override {
    if (e.Type == UploadEventUploadPartSucceed && !fired) {
      // Set before Cancel is called, so later succeeded parts do not cancel a second time.
      fired = true;
      hook->Cancel(abort);
    }
  }
  // Must be set before the upload starts, because EventChange uses it without a null check.
  std::shared_ptr<CancelHook> hook;
  // Passed on to Cancel: false pauses the upload and keeps its checkpoint, true aborts it and
  // removes the checkpoint.
  bool abort = false;
  bool fired = false;
};

TEST_F(UploadFileTest, CancelHookPausesOrDiscards) {
  const std::string data = Bytes(15 * MiB, 30);
  const std::string file = Path("c.dat");
  WriteFile(file, data);
  fake_->AddFault({{"method", "PUT"}, {"skip", 1}, {"action", {{"delay_ms", 300}}}});
  // Pause runs first on purpose. The journal is not cleared between rounds, so the one DELETE
  // expected in the second round relies on the first having sent none.
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "discard" : "pause");
    CancelOnFirstPart canceller;
    canceller.hook = NewCancelHook();
    canceller.abort = abort;
    UploadFileInput in = Input(file, abort ? "discarded" : "paused", 5 * MiB);
    // With one task the parts go one after another, so cancelling on the first success leaves two
    // of the three parts unsent.
    in.TaskNum = 1;
    in.CancelHook = canceller.hook;
    in.UploadEventListener = &canceller;
    auto out = UploadFile(*client_, base::Background(), &in);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(ClientMessage(out.err()), "kov: some upload tasks failed.");
    EXPECT_EQ(Exists(in.CheckpointFile), !abort);
    EXPECT_EQ(RequestsWith("DELETE", "uploadId=").size(), abort ? 1u : 0u);
  }
  // The paused upload goes on from where it stopped.
  fake_->ClearFaults();
  fake_->ClearJournal();
  ProgressLog progress;
  UploadFileInput in = Input(file, "paused", 5 * MiB);
  in.DataTransferListener = &progress;
  ASSERT_TRUE(UploadFile(*client_, base::Background(), &in).ok());
  // Part 1 was recorded before the pause, so parts 2 and 3 are all that is sent.
  EXPECT_EQ(Requests("PUT").size(), 2u);
  EXPECT_TRUE(transfer_test::SameBytes(fake_->Object(periph_test::kBucket, "paused"), data));
  ASSERT_FALSE(progress.types.empty());
  EXPECT_EQ(progress.types.front(), DataTransferStarted);
  EXPECT_EQ(std::count(progress.types.begin(), progress.types.end(), DataTransferSucceeded), 1);
  // The final progress counts the whole 15 MiB, including the 5 MiB sent by the paused call.
  EXPECT_EQ(progress.consumed, 15 * MiB);
}

// A part sent again after a failed attempt is counted once: progress never passes the file's
// size and the end is reported once, by the last status.
TEST_F(UploadFileTest, RetriedPartIsCountedOnce) {
  const std::string file = Path("p.dat");
  WriteFile(file, Bytes(15 * MiB, 32));
  // The first two tries of part 2 fail and the third goes through, so the retries happen inside
  // one UploadFile call.
  fake_->AddFault({{"method", "PUT"}, {"query", "(^|&)partNumber=2(&|$)"}, {"count", 2},
                   {"action", {{"status", 500}}}});
  struct : DataTransferListener {
    void DataTransferStatusChange(const DataTransferStatus& s) override {
      std::lock_guard<std::mutex> lock(mu);
      all.push_back(s);
    }
    std::mutex mu;
    // Whole statuses are kept, because ConsumedBytes is checked in each of them and not just in
    // the last.
    std::vector<DataTransferStatus> all;
  } progress;
  UploadFileInput in = Input(file, "p", 5 * MiB);
  in.TaskNum = 1;
  in.DataTransferListener = &progress;
  ASSERT_TRUE(UploadFile(*client_, base::Background(), &in).ok());
  EXPECT_GE(RequestsWith("PUT", "partNumber=2").size(), 3u);
  ASSERT_FALSE(progress.all.empty());
  int succeeded = 0;
  for (const DataTransferStatus& s : progress.all) {
    EXPECT_LE(s.ConsumedBytes, 15 * MiB);
    if (s.Type == DataTransferSucceeded) succeeded++;
  }
  EXPECT_EQ(succeeded, 1);
  EXPECT_EQ(progress.all.back().Type, DataTransferSucceeded);
  EXPECT_EQ(progress.all.back().ConsumedBytes, 15 * MiB);
}

// Here the store accepts the completion but reports a wrong CRC. The success event has already
// been sent when the call fails, and the checkpoint stays, unlike after a refused completion.
TEST_F(UploadFileTest, WholeObjectCrcMismatchKeepsTheCheckpoint) {
  const std::string file = Path("m.dat");
  WriteFile(file, Bytes(6 * MiB, 31));
  fake_->AddFault({{"method", "POST"}, {"query", "uploadId="}, {"action", {{"wrong_crc", "yes"}}}});
  UploadFileInput in = Input(file, "m", 5 * MiB);
  auto out = UploadFile(*client_, base::Background(), &in);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(ClientMessage(out.err()), "kov: crc of entire file mismatch.");
  EXPECT_TRUE(Exists(in.CheckpointFile));
  EXPECT_EQ(events_.count(UploadEventCompleteMultipartUploadSucceed), 1);
}

// With checkpointing off the named file is the caller's: it is neither read nor removed.
TEST_F(UploadFileTest, CallersFileSurvivesWhenCheckpointingIsOff) {
  const std::string file = Path("o.dat");
  WriteFile(file, Bytes(6 * MiB, 32));
  const std::string mine = Path("mine.txt");
  WriteFile(mine, "keep me");
  UploadFileInput in = Input(file, "o", 5 * MiB);
  // The path is still set while checkpointing is off, so this shows that the switch decides and
  // not the presence of a path.
  in.EnableCheckpoint = false;
  in.CheckpointFile = mine;
  ASSERT_TRUE(UploadFile(*client_, base::Background(), &in).ok());
  EXPECT_EQ(transfer_test::ReadFile(mine), "keep me");
  // A 403 is the failure that removes a checkpoint, so the caller's file is tested on that path as
  // well as after a success.
  FailPart(1, 403);
  UploadFileInput failing = Input(file, "o2", 5 * MiB);
  failing.EnableCheckpoint = false;
  failing.CheckpointFile = mine;
  ASSERT_FALSE(UploadFile(*client_, base::Background(), &failing).ok());
  EXPECT_EQ(transfer_test::ReadFile(mine), "keep me");
}

// Two files of one name in two directories uploaded to one key at the same time, with one
// checkpoint directory: both get the same checkpoint name, so one may find the other's record
// (it never fits: another file) and abort that upload; a call that reports success has put
// exactly its own file, and the object is one file whole.
TEST_F(UploadFileTest, TwoFilesOfOneNameToOneKeyWithOneCheckpointDirectory) {
  // Both contents have the same length, so they can be told apart by their bytes alone.
  const std::string a = Bytes(15 * MiB, 51), b = Bytes(15 * MiB, 52);
  std::filesystem::create_directories(Path("a"));
  std::filesystem::create_directories(Path("b"));
  std::filesystem::create_directories(Path("cp"));
  WriteFile(Path("a/same.dat"), a);
  WriteFile(Path("b/same.dat"), b);
  // Slow PUTs make the two uploads overlap in time.
  fake_->AddFault({{"method", "PUT"}, {"action", {{"delay_ms", 100}}}});
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    // A vector<bool> packs its elements into shared bytes, so two threads could not set their own
    // entries independently; ints are separate objects.
    std::vector<int> ok(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++) {
      // i is captured by value because the loop changes it while the threads run. The references
      // stay valid because the threads are joined in the same round.
      threads.emplace_back([&, i] {
        UploadFileInput in = Input(Path(i == 0 ? "a/same.dat" : "b/same.dat"), "shared", 5 * MiB);
        in.UploadEventListener = nullptr;  // the event log is not shared between threads
        // The trailing slash marks a directory, in which the checkpoint name is then derived.
        in.CheckpointFile = Path("cp") + "/";
        auto out = UploadFile(*client_, base::Background(), &in);
        ok[i] = out.ok();
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(ok[0] || ok[1]);
    auto object = fake_->Object(periph_test::kBucket, "shared");
    ASSERT_TRUE(object.has_value());
    // If both calls report success, the object may be either file; a mixture of the two fails the
    // check.
    EXPECT_TRUE((ok[0] && *object == a) || (ok[1] && *object == b))
        << "the object is not the whole file of a call that reported success";
  }
}

}  // namespace
}  // namespace kov

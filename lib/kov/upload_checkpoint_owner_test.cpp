// Two sources of one file name in different directories, uploaded to one key with one
// checkpoint directory: each keeps a checkpoint of its own, one after the other and at once, and
// neither call removes or takes over the other's.
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kov/transfer_checkpoint.h"
#include "lib/kov/transfer_common.h"
#include "lib/kov/transfer_fixture_test.h"
#include "lib/kov/upload_file.h"

namespace kov {
namespace {

using transfer_test::Bytes;
using transfer_test::ClientMessage;
using transfer_test::SameBytes;
using transfer_test::WriteFile;

using transfer_test::MiB;

class UploadCheckpointOwnerTest : public transfer_test::TransferTest {
 protected:
  void SetUp() override {
    transfer_test::TransferTest::SetUp();
    std::filesystem::create_directories(Path("a"));
    std::filesystem::create_directories(Path("b"));
    std::filesystem::create_directories(Path("cp"));
    WriteFile(Path("a/same.dat"), dataA_);
    WriteFile(Path("b/same.dat"), dataB_);
  }
  UploadFileInput Input(const std::string& file) const {
    UploadFileInput in;
    in.CreateMultipartUploadV2Input.Bucket = periph_test::kBucket;
    in.CreateMultipartUploadV2Input.Key = "shared";
    in.FilePath = file;
    in.PartSize = 5 * MiB;
    in.TaskNum = 2;
    in.EnableCheckpoint = true;
    in.CheckpointFile = Path("cp") + "/";
    return in;
  }
  size_t FilesIn(const std::string& dir) const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) n++;
    return n;
  }

  const std::string dataA_ = Bytes(20 * MiB, 41);
  const std::string dataB_ = Bytes(20 * MiB, 42);
};

TEST_F(UploadCheckpointOwnerTest, OneAfterTheOther) {
  // The first upload loses its second part (each of the client's tries) and stops with a
  // checkpoint.
  fake_->AddFault({{"method", "PUT"},
                   {"query", "(^|&)partNumber=2(&|$)"},
                   {"count", 4},
                   {"action", {{"status", 500}}}});
  UploadFileInput first = Input(Path("a/same.dat"));
  auto cut = UploadFile(*client_, base::Background(), &first);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(ClientMessage(cut.err()), "kov: some upload tasks failed.");
  const std::string firstCheckpoint = first.CheckpointFile;
  ASSERT_TRUE(std::filesystem::exists(firstCheckpoint));
  const std::string firstUpload = Checkpoint(firstCheckpoint)["UploadID"];

  // The second source of the same name runs to its end in between.
  UploadFileInput second = Input(Path("b/same.dat"));
  auto other = UploadFile(*client_, base::Background(), &second);
  ASSERT_TRUE(other.ok()) << other.err().Message();
  EXPECT_NE(second.CheckpointFile, firstCheckpoint);
  EXPECT_NE(other->UploadID, firstUpload);
  ASSERT_TRUE(std::filesystem::exists(firstCheckpoint)) << "the second call took the checkpoint";
  EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "shared"), dataB_));

  // The first resumes its own upload and sends only the part it missed.
  const size_t putsBefore = RequestsWith("PUT", "uploadId=" + firstUpload).size();
  UploadFileInput again = Input(Path("a/same.dat"));
  auto resumed = UploadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(resumed.ok()) << resumed.err().Message();
  EXPECT_EQ(resumed->UploadID, firstUpload);
  EXPECT_EQ(RequestsWith("PUT", "uploadId=" + firstUpload).size() - putsBefore, 1u);
  EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "shared"), dataA_));
  EXPECT_EQ(FilesIn(Path("cp")), 0u);
}

TEST_F(UploadCheckpointOwnerTest, AtOnce) {
  // Slow parts keep the two uploads running side by side.
  fake_->AddFault({{"method", "PUT"}, {"action", {{"delay_ms", 100}}}});
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    std::vector<std::string> why(2);
    std::vector<int> ok(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++) {
      threads.emplace_back([&, i] {
        UploadFileInput in = Input(Path(i == 0 ? "a/same.dat" : "b/same.dat"));
        auto out = UploadFile(*client_, base::Background(), &in);
        ok[i] = out.ok();
        if (!out.ok()) why[i] = out.err().Message();
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(ok[0]) << why[0];
    EXPECT_TRUE(ok[1]) << why[1];
    auto got = fake_->Object(periph_test::kBucket, "shared");
    EXPECT_TRUE(SameBytes(got, dataA_) || SameBytes(got, dataB_));
    EXPECT_EQ(FilesIn(Path("cp")), 0u) << "a checkpoint was left behind";
  }
}

// A checkpoint stored under the name earlier releases gave (without the source's directory) is
// still resumed by its own source, and left alone by another source of the same name.
TEST_F(UploadCheckpointOwnerTest, CheckpointOfTheEarlierNameIsResumedByItsOwnSource) {
  fake_->AddFault({{"method", "PUT"},
                   {"query", "(^|&)partNumber=2(&|$)"},
                   {"count", 4},
                   {"action", {{"status", 500}}}});
  UploadFileInput first = Input(Path("a/same.dat"));
  ASSERT_FALSE(UploadFile(*client_, base::Background(), &first).ok());
  const std::string legacy =
      Path("cp/same.dat." + checkpointPathMd5(periph_test::kBucket, "shared", "") + ".upload");
  ASSERT_NE(first.CheckpointFile, legacy);
  FoldPartLog(first.CheckpointFile);
  std::filesystem::rename(first.CheckpointFile, legacy);
  const std::string uploadId = Checkpoint(legacy)["UploadID"];

  // Another source of the same name neither uses nor removes it.
  UploadFileInput other = Input(Path("b/same.dat"));
  auto otherOut = UploadFile(*client_, base::Background(), &other);
  ASSERT_TRUE(otherOut.ok()) << otherOut.err().Message();
  EXPECT_NE(otherOut->UploadID, uploadId);
  ASSERT_TRUE(std::filesystem::exists(legacy));

  const size_t putsBefore = RequestsWith("PUT", "uploadId=" + uploadId).size();
  UploadFileInput again = Input(Path("a/same.dat"));
  auto resumed = UploadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(resumed.ok()) << resumed.err().Message();
  EXPECT_EQ(again.CheckpointFile, legacy);
  EXPECT_EQ(resumed->UploadID, uploadId);
  EXPECT_EQ(RequestsWith("PUT", "uploadId=" + uploadId).size() - putsBefore, 1u);
  EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "shared"), dataA_));
  EXPECT_EQ(FilesIn(Path("cp")), 0u);
}

// A call removes a checkpoint only while it still records the call's upload: one another call
// has rewritten for its own upload stays, with its part log.
TEST_F(UploadCheckpointOwnerTest, RemovesOnlyItsOwnCheckpoint) {
  const std::string path = Path("cp/taken.upload");
  WriteFile(path, R"({"Bucket":"b","Key":"k","UploadID":"theirs","PartSize":5242880,"FileInfo":{"Size":0}})");
  WriteFile(partLogPath(path), "");
  removeCheckpointFilesOwnedBy(path, "mine");
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(partLogPath(path)));
  removeCheckpointFilesOwnedBy(path, "theirs");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(partLogPath(path)));
  // A copy checkpoint's upload id is found under its own key.
  WriteFile(path, R"({"upload_id":"copy","part_size":5242880})");
  removeCheckpointFilesOwnedBy(path, "other");
  EXPECT_TRUE(std::filesystem::exists(path));
  removeCheckpointFilesOwnedBy(path, "copy");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Another call's checkpoint written over ours after ours was found to be the caller's and
// before it was removed: the other's checkpoint and its part log stay.
void WriteTheirs(const std::string& path) {
  // As a call writes its fresh checkpoint: the part log goes, the record is replaced, the log
  // grows again.
  removeQuietly(partLogPath(path));
  ASSERT_FALSE(replaceFileContent(
      path, R"({"Bucket":"b","Key":"k","UploadID":"theirs","PartSize":5242880,"FileInfo":{"Size":0}})"));
  ASSERT_FALSE(appendToFile(partLogPath(path), "their line\n"));
}

TEST_F(UploadCheckpointOwnerTest, CheckpointReplacedWhileItIsRemovedStays) {
  const std::string path = Path("cp/raced.upload");
  WriteFile(path, R"({"Bucket":"b","Key":"k","UploadID":"mine","PartSize":5242880,"FileInfo":{"Size":0}})");
  WriteFile(partLogPath(path), "my line\n");
  setCheckpointRemovalHookForTest(WriteTheirs);
  removeCheckpointFilesOwnedBy(path, "mine");
  setCheckpointRemovalHookForTest(nullptr);
  ASSERT_TRUE(std::filesystem::exists(path)) << "the other call's checkpoint was removed";
  EXPECT_TRUE(checkpointOwnedBy(path, "theirs"));
  EXPECT_EQ(transfer_test::ReadFile(partLogPath(path)), "their line\n");
  // Nothing of ours is left beside them.
  EXPECT_EQ(FilesIn(Path("cp")), 2u);
}

}  // namespace
}  // namespace kov

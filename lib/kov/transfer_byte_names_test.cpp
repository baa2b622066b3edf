// Sources and targets whose names are not valid UTF-8: their checkpoints keep the names' bytes
// (each byte outside valid UTF-8 as an escape that reads back as that byte, valid names written
// as before), so a process killed in the middle of an upload or a download of such a file sends
// or fetches again only the parts it had not finished.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/base/utf8.h"
#include "lib/brisa/brisa.h"
#include "lib/kov/download_file.h"
#include "lib/kov/transfer_checkpoint.h"
#include "lib/kov/transfer_common.h"
#include "lib/kov/transfer_fixture_test.h"
#include "lib/kov/upload_file.h"
#include "testing/fake_kov/transfer_main.h"

namespace kov {
namespace {

using namespace std::chrono_literals;
using transfer_test::Bytes;
using transfer_test::MiB;
using transfer_test::ReadFile;
using transfer_test::SameBytes;
using transfer_test::WriteFile;

// Bytes that are no UTF-8 (a lone continuation byte, 0xFF, a cut sequence, an encoded
// surrogate) beside valid characters.
const std::string kOddName = "n\xff\xc3(\xe2\x82-\xed\xa0\x80\xc3\xa9.bin";

TEST(TransferByteNames, RecordsKeepTheBytesOfEveryName) {
  const std::string names[] = {
      "plain.bin", "d/\xc3\xa9t\xc3\xa9<&>.bin", kOddName, "\x80", "a\xc3",
      "\xef\xbf\xbd.bin",  // a valid U+FFFD stays that character
      "\\udc80 \\ud800\\udc80 written out",  // escape-like text of valid characters
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    uploadCheckpointRecord up;
    up.Bucket = "b";
    up.Key = name;
    up.UploadID = "u";
    up.FilePath = name;
    auto text = marshalCheckpoint(up);
    ASSERT_TRUE(text.ok()) << text.err().Message();
    // The file is valid UTF-8 whatever the name.
    EXPECT_TRUE(base::ValidString(*text)) << *text;
    uploadCheckpointRecord back;
    ASSERT_TRUE(decodeCheckpoint(*text, &back)) << *text;
    EXPECT_EQ(std::string(back.FilePath), name);
    EXPECT_EQ(std::string(back.Key), name);

    downloadCheckpointRecord down;
    down.Key = name;
    down.FileInfo.FilePath = name;
    down.FileInfo.TempFilePath = name + ".temp";
    text = marshalCheckpoint(down);
    ASSERT_TRUE(text.ok()) << text.err().Message();
    downloadCheckpointRecord downBack;
    ASSERT_TRUE(decodeCheckpoint(*text, &downBack)) << *text;
    EXPECT_EQ(std::string(downBack.Key), name);
    EXPECT_EQ(std::string(downBack.FileInfo.FilePath), name);
    EXPECT_EQ(std::string(downBack.FileInfo.TempFilePath), name + ".temp");
  }
}

// A valid name is written as earlier releases wrote it, so their checkpoints still fit, and what
// they wrote for an invalid one (U+FFFD for each bad byte) reads back as that text.
TEST(TransferByteNames, ValidNamesAreWrittenAsBefore) {
  const std::string name = "d/\xc3\xa9t\xc3\xa9<&>\"\\.bin";
  uploadCheckpointRecord up;
  up.FilePath = name;
  auto text = marshalCheckpoint(up);
  ASSERT_TRUE(text.ok());
  auto plain = brisa::ConfigStd().Marshal(name);
  ASSERT_TRUE(plain.ok());
  EXPECT_NE(text->find("\"FilePath\":" + *plain + ","), std::string::npos) << *text;

  uploadCheckpointRecord old;
  ASSERT_TRUE(decodeCheckpoint(
      R"({"FilePath":"n\ufffd\u00e9 \ufffd","PartSize":5242880,"FileInfo":{"Size":1}})", &old));
  EXPECT_EQ(std::string(old.FilePath), "n\xef\xbf\xbd\xc3\xa9 \xef\xbf\xbd");
  // A high surrogate escape before a low one is one character, not a byte.
  ASSERT_TRUE(decodeCheckpoint(R"({"FilePath":"\ud800\udc80","FileInfo":{"Size":1}})", &old));
  EXPECT_EQ(std::string(old.FilePath), "\xf0\x90\x82\x80");
}

class TransferByteNamesTest : public transfer_test::TransferTest {
 protected:
  static UploadFileInput Upload(const std::string& file) {
    UploadFileInput in;
    in.CreateMultipartUploadV2Input.Bucket = periph_test::kBucket;
    in.CreateMultipartUploadV2Input.Key = "odd";
    in.FilePath = file;
    in.PartSize = 5 * MiB;
    in.TaskNum = 1;
    in.EnableCheckpoint = true;
    return in;
  }
  static DownloadFileInput Download(const std::string& target) {
    DownloadFileInput in;
    in.HeadObjectV2Input.Bucket = periph_test::kBucket;
    in.HeadObjectV2Input.Key = "obj";
    in.FilePath = target;
    in.PartSize = 5 * MiB;
    in.TaskNum = 1;
    in.EnableCheckpoint = true;
    return in;
  }
  // Runs call in a child process, which is killed with SIGKILL once the part log at log
  // records done parts as finished (the store holds the next part back meanwhile).
  template <class Call>
  void KillWhenFinished(const std::string& log, size_t done, Call call) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto client = testing_util::fake_kov::TestClient(fake_->Endpoint());
      if (!client) ::_exit(3);
      (void)testing_util::fake_kov::WithinAMinute(
          [&](const base::Context& ctx) { return call(*client, ctx); });
      ::_exit(4);
    }
    size_t finished = 0;
    for (auto until = std::chrono::steady_clock::now() + 30s;
         finished < done && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(20ms);
      auto text = readSmallFile(log, 1 << 20);
      finished = 0;
      for (size_t at = 0; text.ok() && (at = text->find("\"IsCompleted\":true", at)) !=
                                           std::string::npos;
           at++) {
        finished++;
      }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(finished, done) << "the parts did not finish in time";
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
  }
};

TEST_F(TransferByteNamesTest, UploadKilledMidwayResumesWithTheMissingPartsOnly) {
  const std::string data = Bytes(20 * MiB, 81);
  const std::string file = Path(kOddName);
  WriteFile(file, data);
  const std::string cp = getUploadCheckpointFilePath("", file, periph_test::kBucket, "odd");
  fake_->AddFault({{"method", "PUT"},
                   {"query", "(^|&)partNumber=4(&|$)"},
                   {"count", 1},
                   {"action", {{"delay_ms", 20000}}}});
  KillWhenFinished(partLogPath(cp), 3, [&](const ClientV2& c, const base::Context& ctx) {
    UploadFileInput in = Upload(file);
    return UploadFile(c, ctx, &in);
  });
  fake_->ClearFaults();
  fake_->ClearJournal();

  UploadFileInput again = Upload(file);
  auto out = UploadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_EQ(again.CheckpointFile, cp);
  EXPECT_EQ(Requests("PUT").size(), 1u) << "parts already stored were sent again";
  EXPECT_TRUE(RequestsWith("POST", "uploads").empty()) << "a new upload was made";
  EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "odd"), data));
  EXPECT_FALSE(transfer_test::Exists(cp));
}

TEST_F(TransferByteNamesTest, DownloadKilledMidwayFetchesTheMissingPartsOnly) {
  const std::string data = Bytes(20 * MiB, 82);
  Put(periph_test::kBucket, "obj", data);
  const std::string target = Path(kOddName);
  const std::string cp = getDownloadCheckPointPath("", target, periph_test::kBucket, "obj", "");
  fake_->AddFault(
      {{"method", "GET"}, {"skip", 2}, {"count", 1}, {"action", {{"delay_ms", 20000}}}});
  KillWhenFinished(partLogPath(cp), 2, [&](const ClientV2& c, const base::Context& ctx) {
    DownloadFileInput in = Download(target);
    return DownloadFile(c, ctx, &in);
  });
  fake_->ClearFaults();
  fake_->ClearJournal();

  DownloadFileInput again = Download(target);
  auto out = DownloadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_EQ(again.CheckpointFile, cp);
  EXPECT_EQ(Requests("GET").size(), 2u) << "parts already fetched were fetched again";
  EXPECT_TRUE(SameBytes(ReadFile(target), data));
  EXPECT_FALSE(transfer_test::Exists(cp));
}

}  // namespace
}  // namespace kov

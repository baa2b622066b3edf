// Several downloads to one target at the same time, in one process and in separate processes:
// every call that reports success leaves the target holding its object whole (or, when a
// later call succeeded too, that call's object), never a mix of two objects.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kov/download_file.h"
#include "lib/kov/transfer_fixture_test.h"
#include "testing/peer/peer.h"

namespace kov {
namespace {

using transfer_test::Bytes;
using transfer_test::Exists;
using transfer_test::ReadFile;

using transfer_test::MiB;

class DownloadSharedTargetTest : public transfer_test::TransferTest {
 protected:
  void SetUp() override {
    transfer_test::TransferTest::SetUp();
    objects_ = {{"one", Bytes(20 * MiB, 31)}, {"two", Bytes(20 * MiB, 32)}};
    for (const auto& [key, data] : objects_) Put(periph_test::kBucket, key, data);
    // Slow parts keep the two downloads writing at the same time.
    fake_->AddFault({{"method", "GET"}, {"action", {{"delay_ms", 120}}}});
  }

  DownloadFileInput Input(const std::string& key, const std::string& target) const {
    DownloadFileInput in;
    in.HeadObjectV2Input.Bucket = periph_test::kBucket;
    in.HeadObjectV2Input.Key = key;
    in.FilePath = target;
    in.PartSize = 5 * MiB;
    in.TaskNum = 2;
    in.EnableCheckpoint = true;
    return in;
  }

  // The outcome of one round: which keys reported success, and the target's bytes after all.
  void CheckRound(const std::vector<std::string>& keys, const std::vector<int>& ok,
                  const std::string& target) {
    std::vector<std::string> succeeded;
    for (size_t i = 0; i < keys.size(); i++) {
      if (ok[i]) succeeded.push_back(keys[i]);
    }
    ASSERT_FALSE(succeeded.empty()) << "no download succeeded";
    const std::string got = ReadFile(target);
    bool whole = false;
    for (const std::string& key : succeeded) whole = whole || got == objects_.at(key);
    EXPECT_TRUE(whole) << "the target (" << got.size()
                       << " bytes) is not the whole object of a call that reported success";
    std::filesystem::remove(target);
  }

  std::map<std::string, std::string> objects_;
};

TEST_F(DownloadSharedTargetTest, TwoObjectsToOneTargetInOneProcess) {
  const std::string target = Path("shared.bin");
  const std::vector<std::string> keys = {"one", "two"};
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    std::vector<int> ok(keys.size());
    std::vector<std::string> why(keys.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < keys.size(); i++) {
      threads.emplace_back([&, i] {
        DownloadFileInput in = Input(keys[i], target);
        auto out = DownloadFile(*client_, base::Background(), &in);
        ok[i] = out.ok();
        if (!out.ok()) why[i] = out.err().Message();
      });
    }
    for (auto& t : threads) t.join();
    // Each object has a temporary file of its own: neither download is in the other's way.
    EXPECT_TRUE(ok[0]) << why[0];
    EXPECT_TRUE(ok[1]) << why[1];
    CheckRound(keys, ok, target);
  }
}

// Two calls for the same object and target share its temporary file: the second is refused
// while the first holds it, or runs after it; the target is the object either way.
TEST_F(DownloadSharedTargetTest, SameObjectTwiceAtOnceNeverSharesTheTemporaryFile) {
  const std::string target = Path("same.bin");
  std::vector<int> ok(2);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < 2; i++) {
    threads.emplace_back([&, i] {
      DownloadFileInput in = Input("one", target);
      ok[i] = DownloadFile(*client_, base::Background(), &in).ok();
    });
  }
  for (auto& t : threads) t.join();
  CheckRound({"one", "one"}, ok, target);
}

TEST_F(DownloadSharedTargetTest, TwoObjectsToOneTargetInTwoProcesses) {
  const std::string target = Path("shared.bin");
  const std::vector<std::string> keys = {"one", "two"};
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    std::vector<testing_util::PipedChild> children(keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
      std::string why;
      ASSERT_TRUE(testing_util::SpawnPiped({KOV_DOWNLOAD_FILE_BIN, fake_->Endpoint(),
                                            periph_test::kBucket, keys[i], target,
                                            std::to_string(5 * MiB), "2"},
                                           &children[i], &why))
          << why;
    }
    std::vector<int> ok(keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
      ::close(children[i].stdinFd);
      std::string out;
      char buf[256];
      ssize_t n;
      while ((n = ::read(children[i].stdoutFd, buf, sizeof buf)) > 0) out.append(buf, n);
      ::close(children[i].stdoutFd);
      int status = 0;
      ::waitpid(children[i].pid, &status, 0);
      ok[i] = WIFEXITED(status) && WEXITSTATUS(status) == 0 && out == "OK\n";
    }
    EXPECT_TRUE(ok[0] && ok[1]);
    CheckRound(keys, ok, target);
  }
}

}  // namespace
}  // namespace kov

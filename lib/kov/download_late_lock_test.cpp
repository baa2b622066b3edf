// A late second download of the same object to the same target whose lock on the temporary file
// comes only after the first call renamed that file onto the target: the second call must not
// take the finished target for its temporary file. The second call runs in a forked child that
// opens the temporary file, waits (a test seam between the open and the lock) until the first
// call has finished, and then either runs to its end or is killed with SIGKILL while it writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/kov/download_file.h"
#include "lib/kov/transfer_common.h"
#include "lib/kov/transfer_fixture_test.h"
#include "testing/fake_kov/transfer_main.h"

namespace kov {
namespace {

using transfer_test::Bytes;
using transfer_test::ReadFile;

using transfer_test::MiB;

// The child's ends of its two pipes: it tells the parent it has opened the temporary file and
// waits for the word to take the lock. Only the first open waits.
int gOpenedFd = -1;
int gLockFd = -1;
bool gWaited = false;

void waitBeforeLock(const std::string&) {
  if (gWaited) return;
  gWaited = true;
  char c = 'o';
  (void)!::write(gOpenedFd, &c, 1);
  (void)!::read(gLockFd, &c, 1);
}

enum class Second { RunsToItsEnd, KilledWhileWriting };

class DownloadLateLockTest : public transfer_test::TransferTest,
                             public ::testing::WithParamInterface<Second> {
 protected:
  DownloadFileInput LateLockInput(const std::string& target) const {
    DownloadFileInput in;
    in.HeadObjectV2Input.Bucket = periph_test::kBucket;
    in.HeadObjectV2Input.Key = "obj";
    in.FilePath = target;
    in.PartSize = 5 * MiB;
    in.TaskNum = 2;
    in.EnableCheckpoint = true;
    return in;
  }

  // The second call, in the child: its own client (the parent's connections stay the parent's).
  [[noreturn]] void RunSecond(const std::string& target, int openedFd, int lockFd) {
    gOpenedFd = openedFd;
    gLockFd = lockFd;
    setTransferFileLockHookForTest(waitBeforeLock);
    auto client = testing_util::fake_kov::TestClient(fake_->Endpoint());
    if (!client) ::_exit(3);
    DownloadFileInput in = LateLockInput(target);
    auto out = testing_util::fake_kov::WithinAMinute(
        [&](const base::Context& ctx) { return DownloadFile(*client, ctx, &in); });
    ::_exit(out.ok() ? 0 : 1);
  }

  // Whether a temporary file beside the target holds bytes, or the target changed size.
  bool SecondHasWritten(const std::string& target, size_t size) const {
    std::error_code ec;
    if (std::filesystem::file_size(target, ec) != size || ec) return true;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".temp") == 0 &&
          std::filesystem::file_size(e.path(), ec) > 0) {
        return true;
      }
    }
    return false;
  }
};

TEST_P(DownloadLateLockTest, FinishedTargetStaysWhole) {
  const std::string data = Bytes(30 * MiB, 77);
  Put(periph_test::kBucket, "obj", data);
  // Slow parts keep the second call writing for a while.
  fake_->AddFault({{"method", "GET"}, {"action", {{"delay_ms", 150}}}});
  const std::string target = Path("late.bin");

  int opened[2], lock[2];
  ASSERT_EQ(::pipe(opened), 0);
  ASSERT_EQ(::pipe(lock), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(opened[0]);
    ::close(lock[1]);
    RunSecond(target, opened[1], lock[0]);
  }
  ::close(opened[1]);
  ::close(lock[0]);
  struct reaper {
    pid_t pid;
    ~reaper() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reaping{child};

  // The second call has opened the temporary file and waits before its lock.
  char c;
  ASSERT_EQ(::read(opened[0], &c, 1), 1);
  DownloadFileInput first = LateLockInput(target);
  auto out = DownloadFile(*client_, base::Background(), &first);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  ASSERT_TRUE(ReadFile(target) == data) << "the first call's target is not its object";

  // Now the second call takes its lock.
  ASSERT_EQ(::write(lock[1], "g", 1), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  if (GetParam() == Second::KilledWhileWriting) {
    while (!SecondHasWritten(target, data.size()) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Let it write a part or two more, then kill it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  } else {
    while (::waitpid(child, &status, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  reaping.pid = 0;
  ::close(opened[0]);
  ::close(lock[1]);
  const std::string got = ReadFile(target);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "the target the first call reported done was changed";
  if (GetParam() == Second::RunsToItsEnd) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the second call failed (status " << status << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Second, DownloadLateLockTest,
                         ::testing::Values(Second::RunsToItsEnd, Second::KilledWhileWriting),
                         [](const auto& info) {
                           return info.param == Second::RunsToItsEnd ? "RunsToItsEnd"
                                                                     : "KilledWhileWriting";
                         });

}  // namespace
}  // namespace kov

// A process killed with SIGKILL in the middle of a resumable upload, then run again: the
// object is complete and its CRC-64 is the file's.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/kov/transfer_checkpoint.h"
#include "lib/kov/transfer_common.h"
#include "lib/kov/transfer_fixture_test.h"
#include "lib/sys/crc64/crc64.h"
#include "testing/peer/peer.h"

namespace kov {
namespace {

using namespace std::chrono_literals;
using transfer_test::Bytes;
using transfer_test::WriteFile;

using transfer_test::MiB;

class UploadResumeTest : public transfer_test::TransferTest {
 protected:
  std::vector<std::string> Argv(const std::string& file) {
    return {KOV_RESUME_UPLOAD_BIN, fake_->Endpoint(), periph_test::kBucket, "killed", file,
            std::to_string(5 * MiB), "2"};
  }
  // The part numbers the checkpoint records as finished.
  std::set<int64_t> FinishedParts(const std::string& cp) const {
    std::set<int64_t> out;
    const nlohmann::json record = Checkpoint(cp);
    for (const auto& p : record["PartsInfo"]) {
      if (p["IsCompleted"].get<bool>()) out.insert(p["PartNumber"].get<int64_t>());
    }
    return out;
  }
  // The "partNumber" of an upload request in the journal, or 0.
  static int64_t PartNumber(const nlohmann::json& entry) {
    const std::string query = "&" + entry["query"].get<std::string>();
    const size_t at = query.find("&partNumber=");
    return at == std::string::npos ? 0 : std::stoll(query.substr(at + 12));
  }
  // Waits for the child's end (at most 60 s) and returns its standard output and exit status.
  static std::pair<std::string, int> Finish(testing_util::PipedChild& child) {
    ::close(child.stdinFd);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(child.stdoutFd, buf, sizeof buf)) > 0) out.append(buf, n);
    ::close(child.stdoutFd);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }
};

TEST_F(UploadResumeTest, KilledMidUploadCompletesOnTheNextRun) {
  const std::string data = Bytes(30 * MiB, 21);
  const std::string file = Path("killed.dat");
  WriteFile(file, data);
  const std::string cp =
      Path("killed.dat." + checkpointPathMd5(periph_test::kBucket, "killed", "") + ".upload");
  // Slow parts leave time to kill the child between two finished parts.
  fake_->AddFault({{"method", "PUT"}, {"action", {{"delay_ms", 400}}}});

  testing_util::PipedChild child;
  std::string why;
  ASSERT_TRUE(testing_util::SpawnPiped(Argv(file), &child, &why)) << why;
  bool partDone = false;
  for (auto until = std::chrono::steady_clock::now() + 30s;
       !partDone && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
    auto text = readSmallFile(partLogPath(cp), 1 << 20);
    partDone = text.ok() && text->find("\"IsCompleted\":true") != std::string::npos;
  }
  ::kill(child.pid, SIGKILL);
  auto [killedOut, killedStatus] = Finish(child);
  ASSERT_TRUE(partDone) << "no part finished in time";
  EXPECT_EQ(killedStatus, -1) << killedOut;
  EXPECT_FALSE(fake_->Object(periph_test::kBucket, "killed").has_value());

  // A part is finished once its answer came back, so the store had logged its upload by then.
  // The uploads still under way at the kill may reach the store after the journal is cleared
  // (their bytes were in flight), so the next run's uploads are told by their part numbers.
  const std::set<int64_t> finished = FinishedParts(cp);
  ASSERT_FALSE(finished.empty());
  fake_->ClearFaults();
  fake_->ClearJournal();
  testing_util::PipedChild again;
  ASSERT_TRUE(testing_util::SpawnPiped(Argv(file), &again, &why)) << why;
  auto [out, status] = Finish(again);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, "OK " + std::to_string(sys::crc64::Update(0, data)) + "\n");
  EXPECT_TRUE(transfer_test::SameBytes(fake_->Object(periph_test::kBucket, "killed"), data));
  // The finished parts were not sent again; the others were.
  std::set<int64_t> sent;
  for (const auto& e : Requests("PUT")) sent.insert(PartNumber(e));
  for (int64_t n = 1; n <= 6; n++) {
    if (finished.count(n)) {
      EXPECT_EQ(sent.count(n), 0u) << "finished part " << n << " sent again";
    } else {
      EXPECT_EQ(sent.count(n), 1u) << "part " << n << " not sent";
    }
  }
  EXPECT_TRUE(RequestsWith("POST", "uploads").empty());
}

}  // namespace
}  // namespace kov

// The files a resumable transfer opens by names the caller's input gives: a FIFO, a link or a
// directory at the place of a temporary file, a checkpoint or a source never blocks the call or
// has it write through the link; and the temporary files interrupted checkpoint writes left
// beside a checkpoint are removed by the next call on it, and nothing else is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kov/download_file.h"
#include "lib/kov/transfer_common.h"
#include "lib/kov/transfer_fixture_test.h"
#include "lib/kov/upload_file.h"

namespace kov {
namespace {

using namespace std::chrono_literals;
using transfer_test::Bytes;
using transfer_test::ClientMessage;
using transfer_test::Exists;
using transfer_test::ReadFile;
using transfer_test::WriteFile;

using transfer_test::MiB;

// Runs op on its own thread and tells whether it returned within 20 s. A call still blocked on
// the FIFO then is let go (the FIFO gets a reader and a writer for a moment), so the test ends.
bool ReturnsPromptly(const std::function<void()>& op, const std::string& fifo) {
  std::promise<void> done;
  std::future<void> returned = done.get_future();
  std::thread t([&] {
    op();
    done.set_value();
  });
  bool prompt = returned.wait_for(20s) == std::future_status::ready;
  while (returned.wait_for(100ms) != std::future_status::ready) {
    int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    std::this_thread::sleep_for(50ms);
    if (fd >= 0) ::close(fd);
  }
  t.join();
  return prompt;
}

class TransferFilesTest : public transfer_test::TransferTest {
 protected:
  DownloadFileInput Download(const std::string& key, const std::string& target) const {
    DownloadFileInput in;
    in.HeadObjectV2Input.Bucket = periph_test::kBucket;
    in.HeadObjectV2Input.Key = key;
    in.FilePath = target;
    in.PartSize = 5 * MiB;
    in.TaskNum = 2;
    in.EnableCheckpoint = true;
    return in;
  }
  UploadFileInput Upload(const std::string& file, const std::string& key) const {
    UploadFileInput in;
    in.CreateMultipartUploadV2Input.Bucket = periph_test::kBucket;
    in.CreateMultipartUploadV2Input.Key = key;
    in.FilePath = file;
    in.PartSize = 5 * MiB;
    in.TaskNum = 2;
    in.EnableCheckpoint = true;
    return in;
  }
  std::string DownloadCheckpoint(const std::string& key, const std::string& target) const {
    return target + "." + checkpointPathMd5(periph_test::kBucket, key, "") + ".download";
  }
  std::string TempOf(const std::string& key, const std::string& target) const {
    return downloadTempFilePath(target, periph_test::kBucket, key, "");
  }
};

// A FIFO where a download's temporary file or checkpoint goes, or as an upload's source or
// checkpoint: the call fails at once with an error and the FIFO is left as it was.
TEST_F(TransferFilesTest, FifoInPlaceOfAFileFailsTheCallAtOnce) {
  const std::string data = Bytes(6 * MiB, 41);
  Put(periph_test::kBucket, "obj", data);
  const std::string target = Path("t.bin"), source = Path("s.bin");
  WriteFile(source, data);
  struct Case {
    const char* name;
    std::string fifo;
    std::function<base::Error()> call;
  };
  std::vector<Case> cases = {
      {"download temporary file", TempOf("obj", target),
       [&] {
         DownloadFileInput in = Download("obj", target);
         return DownloadFile(*client_, base::Background(), &in).err();
       }},
      {"download checkpoint", DownloadCheckpoint("obj", target),
       [&] {
         DownloadFileInput in = Download("obj", target);
         return DownloadFile(*client_, base::Background(), &in).err();
       }},
      {"upload source", Path("fifo.bin"),
       [&] {
         UploadFileInput in = Upload(Path("fifo.bin"), "up");
         return UploadFile(*client_, base::Background(), &in).err();
       }},
      {"upload checkpoint",
       Path("s.bin." + checkpointPathMd5(periph_test::kBucket, "up", "") + ".upload"),
       [&] {
         UploadFileInput in = Upload(source, "up");
         return UploadFile(*client_, base::Background(), &in).err();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0600), 0);
    base::Error err;
    EXPECT_TRUE(ReturnsPromptly([&] { err = c.call(); }, c.fifo)) << "the call blocked";
    EXPECT_TRUE(err) << "the call succeeded";
    // The error, or a cause it wraps, says what stands there (a FIFO without a reader once read
    // "no such device or address").
    std::string said;
    for (base::Error e = err; e;) {
      said += e.Message() + "\n";
      const auto* client = base::As<KovClientError>(e);
      e = client != nullptr ? client->Cause : e.Unwrap();
    }
    EXPECT_NE(said.find("not a regular file"), std::string::npos) << said;
    struct stat st;
    ASSERT_EQ(::lstat(c.fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    std::filesystem::remove(c.fifo);
    EXPECT_FALSE(Exists(target));
  }
  ASSERT_EQ(::mkfifo(Path("f2").c_str(), 0600), 0);
  UploadFileInput in = Upload(Path("f2"), "up");
  EXPECT_EQ(ClientMessage(UploadFile(*client_, base::Background(), &in).err()),
            "kov: the source is not a regular file.");
}

// A link where a download's temporary file or checkpoint goes, symbolic or hard, is never
// written through: the file it names keeps its bytes, and the call fails instead.
TEST_F(TransferFilesTest, LinkInPlaceOfATemporaryFileOrCheckpointIsNotFollowed) {
  const std::string data = Bytes(6 * MiB, 42);
  Put(periph_test::kBucket, "obj", data);
  const std::string target = Path("t.bin"), victim = Path("victim.txt");
  for (bool hard : {false, true}) {
    for (const std::string& link : {TempOf("obj", target), DownloadCheckpoint("obj", target)}) {
      SCOPED_TRACE(std::string(hard ? "hard link " : "symbolic link ") + link);
      WriteFile(victim, "keep me");
      if (hard) {
        std::filesystem::create_hard_link(victim, link);
      } else {
        std::filesystem::create_symlink(victim, link);
      }
      DownloadFileInput in = Download("obj", target);
      auto out = DownloadFile(*client_, base::Background(), &in);
      EXPECT_FALSE(out.ok());
      EXPECT_TRUE(ReadFile(victim) == "keep me") << "the file the link names was written";
      EXPECT_TRUE(hard ? std::filesystem::equivalent(link, victim)
                       : std::filesystem::is_symlink(link));
      for (const std::string& p : {TempOf("obj", target), DownloadCheckpoint("obj", target)}) {
        std::filesystem::remove(p);
      }
      std::filesystem::remove(target);
    }
  }
}

// A process killed while it rewrote a checkpoint leaves ".<name>.<n>.tmp" beside it; the next
// call on that checkpoint removes exactly those, never a file of another name, a directory or a
// link (nor what the link names).
TEST_F(TransferFilesTest, NextCallRemovesOnlyItsOwnStrayCheckpointWrites) {
  const std::string data = Bytes(6 * MiB, 43);
  Put(periph_test::kBucket, "obj", data);
  const std::string target = Path("t.bin");
  const std::string name = std::filesystem::path(DownloadCheckpoint("obj", target)).filename();
  const std::vector<std::string> strays = {"." + name + ".7.tmp", "." + name + ".123456789.tmp"};
  const std::vector<std::string> kept = {
      "." + name + ".1234567890.tmp",  // more digits than a write uses
      "." + name + ".12a.tmp",          "." + name + "..tmp",
      "." + name + "x.5.tmp",           name + ".5.tmp",
      ".other.bin.5.tmp",               "." + name + ".5.tmp.keep",
  };
  // The interrupted process had made the checkpoint (empty) before writing its record.
  WriteFile(DownloadCheckpoint("obj", target), "");
  for (const auto& s : strays) WriteFile(Path(s), "{\"torn");
  for (const auto& k : kept) WriteFile(Path(k), "mine");
  std::filesystem::create_directory(Path("." + name + ".8.tmp"));
  WriteFile(Path("victim.txt"), "keep me");
  std::filesystem::create_symlink(Path("victim.txt"), Path("." + name + ".9.tmp"));

  DownloadFileInput in = Download("obj", target);
  auto out = DownloadFile(*client_, base::Background(), &in);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_TRUE(transfer_test::SameBytes(ReadFile(target), data));
  for (const auto& s : strays) EXPECT_FALSE(Exists(Path(s))) << s;
  for (const auto& k : kept) EXPECT_EQ(ReadFile(Path(k)), "mine") << k;
  EXPECT_TRUE(std::filesystem::is_directory(Path("." + name + ".8.tmp")));
  EXPECT_TRUE(std::filesystem::is_symlink(Path("." + name + ".9.tmp")));
  EXPECT_EQ(ReadFile(Path("victim.txt")), "keep me");
}

}  // namespace
}  // namespace kov

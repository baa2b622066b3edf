// Targets and sources whose base names come close to the file system's name limit (255 bytes),
// in one-byte and multi-byte characters, with checkpoints on and off: every transfer ends with
// the object whole and leaves nothing beside the file it was given.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kov/download_file.h"
#include "lib/kov/transfer_fixture_test.h"
#include "lib/kov/upload_file.h"

namespace kov {
namespace {

using transfer_test::Bytes;
using transfer_test::ReadFile;
using transfer_test::SameBytes;
using transfer_test::WriteFile;

using transfer_test::MiB;

// A name of exactly n bytes made of the character ch (its UTF-8 text), ASCII filling the rest.
std::string NameOf(size_t n, const std::string& ch) {
  // ch must not be empty, or the first loop would not end. Whole characters go in while they fit,
  // so no character is cut: n = 255 with a 3-byte ch gives 85 of them and no filler, while n = 256
  // would give 85 and one 'x'.
  std::string out;
  while (out.size() + ch.size() <= n) out += ch;
  while (out.size() < n) out += 'x';
  return out;
}

// what labels the case in a failure trace; name is the base name alone, and the tests put the
// directory in front of it.
struct NameCase {
  const char* what;
  std::string name;
};

std::vector<NameCase> Names() {
  const std::string cjk = "\xe4\xb8\xad";  // one 3-byte character
  // The limit counts bytes, not characters, so 85 CJK characters already fill it. In the last case
  // the 4-byte characters start at offsets 190, 194, 198 and so on up to 250, which puts a cut at
  // 200 or 225, for example, inside a character.
  return {
      {"200 bytes", NameOf(200, "n")},
      {"206 bytes", NameOf(206, "n")},
      {"207 bytes", NameOf(207, "n")},
      {"225 bytes", NameOf(225, "n")},
      {"226 bytes", NameOf(226, "n")},
      {"240 bytes", NameOf(240, "n")},
      {"255 bytes", NameOf(255, "n")},
      {"76 CJK characters (228 bytes)", NameOf(228, cjk)},
      {"85 CJK characters (255 bytes)", NameOf(255, cjk)},
      {"2-byte characters, 254 bytes", NameOf(254, "\xc3\xa9")},
      {"a 4-byte character across the cut", NameOf(190, "a") + NameOf(64, "\xf0\x9f\x98\x80")},
  };
}

// Base names of the direct entries, without "." and "..". The iterator's order is unspecified, so
// comparing the result with a list is sound only for one entry or none, as the tests here do.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  return out;
}

class TransferLongNamesTest : public transfer_test::TransferTest {};

TEST_F(TransferLongNamesTest, DownloadsOfLongTargetNames) {
  const std::string data = Bytes(6 * MiB, 51);  // two parts
  Put(periph_test::kBucket, "obj", data);
  for (bool checkpoint : {false, true}) {
    for (const NameCase& c : Names()) {
      SCOPED_TRACE(std::string(c.what) + (checkpoint ? ", checkpoint on" : ", checkpoint off"));
      // The same directory is made and removed in each round, so the listing below shows what this
      // one call left.
      const std::string dir = Path("dl");
      std::filesystem::create_directories(dir);
      DownloadFileInput in;
      in.HeadObjectV2Input.Bucket = periph_test::kBucket;
      in.HeadObjectV2Input.Key = "obj";
      in.FilePath = dir + "/" + c.name;
      // 6 MiB in parts of 5 MiB gives one of 5 MiB and one of 1 MiB, enough for both tasks to have
      // work.
      in.PartSize = 5 * MiB;
      in.TaskNum = 2;
      in.EnableCheckpoint = checkpoint;
      auto out = DownloadFile(*client_, base::Background(), &in);
      EXPECT_TRUE(out.ok()) << out.err().Message();
      // Compared inside EXPECT_TRUE so that a mismatch does not print 6 MiB of bytes.
      EXPECT_TRUE(ReadFile(in.FilePath) == data) << "the target is not the object";
      // The vectors must match in length too: a temporary file or a checkpoint left beside the
      // target would be a second entry and fail here.
      EXPECT_EQ(Listing(dir), std::vector<std::string>{c.name});
      std::filesystem::remove_all(dir);
    }
  }
}

// A target name past the limit is refused before any part is fetched, and nothing is made.
TEST_F(TransferLongNamesTest, TargetNamePastTheLimitIsRefusedAtOnce) {
  Put(periph_test::kBucket, "obj", Bytes(6 * MiB, 53));
  for (bool checkpoint : {false, true}) {
    SCOPED_TRACE(checkpoint ? "checkpoint on" : "checkpoint off");
    const std::string dir = Path("dl");
    std::filesystem::create_directories(dir);
    DownloadFileInput in;
    in.HeadObjectV2Input.Bucket = periph_test::kBucket;
    in.HeadObjectV2Input.Key = "obj";
    // One byte more than the 255 the longest accepted name has.
    in.FilePath = dir + "/" + NameOf(256, "n");
    in.EnableCheckpoint = checkpoint;
    // Taken anew in each round, because requests of the earlier round may already be counted. Only
    // GETs are compared, so a HEAD sent before the refusal would not fail the test.
    const size_t gets = RequestsWith("GET", "").size();
    auto out = DownloadFile(*client_, base::Background(), &in);
    // Fatal, since the next check reads the error, which a successful result does not have.
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(transfer_test::ClientMessage(out.err()), "invalid file path");
    EXPECT_EQ(RequestsWith("GET", "").size(), gets);
    EXPECT_TRUE(Listing(dir).empty());
    std::filesystem::remove_all(dir);
  }
}

TEST_F(TransferLongNamesTest, UploadsOfLongSourceNames) {
  const std::string data = Bytes(6 * MiB, 52);
  for (const NameCase& c : Names()) {
    SCOPED_TRACE(c.what);
    const std::string dir = Path("up");
    std::filesystem::create_directories(dir);
    const std::string source = dir + "/" + c.name;
    WriteFile(source, data);
    UploadFileInput in;
    in.CreateMultipartUploadV2Input.Bucket = periph_test::kBucket;
    // One key serves all the names, so each round writes the object again; the length under test
    // is that of the source's name, not of the key.
    in.CreateMultipartUploadV2Input.Key = "long";
    in.FilePath = source;
    in.PartSize = 5 * MiB;
    in.TaskNum = 2;
    in.EnableCheckpoint = true;
    auto out = UploadFile(*client_, base::Background(), &in);
    EXPECT_TRUE(out.ok()) << out.err().Message();
    EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "long"), data));
    // The source must still be there under its own name, with no checkpoint next to it once the
    // upload is complete.
    EXPECT_EQ(Listing(dir), std::vector<std::string>{c.name});
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace kov

// Checkpoints that follow their own files: an upload whose source directory was renamed between
// two runs, sources and targets of one name given as relative paths from different working
// directories with one checkpoint directory (the stored checkpoint named as earlier releases
// named it, a copy of another source's size and time, a part list outside its layout), an upload
// id that cannot be written into its checkpoint, and a process killed just before its finished
// download is renamed onto the target, or while it sets the finished record aside or puts it back.
// Earlier releases' checkpoints of a source that changed since leave no upload open and no file
// behind, one taken beside its source follows a later move of the directory, and an upload killed
// at any step of the removal of its checkpoint after its completion leaves nothing either.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kov/download_file.h"
#include "lib/kov/resumable_copy.h"
#include "lib/kov/transfer_checkpoint.h"
#include "lib/kov/transfer_common.h"
#include "lib/kov/transfer_fixture_test.h"
#include "lib/kov/upload_file.h"
#include "testing/fake_kov/transfer_main.h"

namespace kov {
namespace {

using transfer_test::Bytes;
using transfer_test::ClientMessage;
using transfer_test::Exists;
using transfer_test::ReadFile;
using transfer_test::SameBytes;
using transfer_test::WriteFile;

using transfer_test::MiB;

// Runs in dir as the working directory until it goes out of scope.
class InDir {
 public:
  explicit InDir(const std::string& dir) {
    if (::getcwd(saved_, sizeof saved_) == nullptr) saved_[0] = '\0';
    EXPECT_EQ(::chdir(dir.c_str()), 0) << dir;
  }
  ~InDir() {
    if (saved_[0] != '\0') {
      EXPECT_EQ(::chdir(saved_), 0);
    }
  }
  InDir(const InDir&) = delete;
  InDir& operator=(const InDir&) = delete;

 private:
  char saved_[PATH_MAX];
};

class TransferCheckpointPlacesTest : public transfer_test::TransferTest {
 protected:
  void SetUp() override {
    transfer_test::TransferTest::SetUp();
    for (const char* d : {"d1", "d2", "cp"}) std::filesystem::create_directories(Path(d));
  }
  static UploadFileInput PlacedUpload(const std::string& file, const std::string& checkpoint) {
    UploadFileInput in;
    in.CreateMultipartUploadV2Input.Bucket = periph_test::kBucket;
    in.CreateMultipartUploadV2Input.Key = "up";
    in.FilePath = file;
    in.PartSize = 5 * MiB;
    in.TaskNum = 2;
    in.EnableCheckpoint = true;
    in.CheckpointFile = checkpoint;
    return in;
  }
  static DownloadFileInput PlacedDownload(const std::string& target, const std::string& checkpoint) {
    DownloadFileInput in;
    in.HeadObjectV2Input.Bucket = periph_test::kBucket;
    in.HeadObjectV2Input.Key = "obj";
    in.FilePath = target;
    in.PartSize = 5 * MiB;
    in.TaskNum = 1;
    in.EnableCheckpoint = true;
    in.CheckpointFile = checkpoint;
    return in;
  }
  // Fails every try of the upload of part 3.
  void FailThirdPart() {
    fake_->AddFault({{"method", "PUT"},
                     {"query", "(^|&)partNumber=3(&|$)"},
                     {"count", 4},
                     {"action", {{"status", 500}}}});
  }
  // An upload of 30 MiB of the bytes of seed `first` from file, stopped at its third part with
  // its checkpoint where an earlier release kept it; then the source rewritten with size bytes of
  // seed `then`, its modification time put laterBy seconds later than before (0: kept), and the
  // store's journal cleared. Gives the stored upload's id and the source's new bytes.
  void StopThenChangeSource(const std::string& file, const std::string& checkpoint, uint32_t first,
                            uint32_t then, size_t size, int laterBy, std::string* uploadId,
                            std::string* data) {
    WriteFile(file, Bytes(30 * MiB, first));
    FailThirdPart();
    UploadFileInput stopped = PlacedUpload(file, checkpoint);
    ASSERT_FALSE(UploadFile(*client_, base::Background(), &stopped).ok());
    fake_->ClearFaults();
    *uploadId = Checkpoint(checkpoint)["UploadID"];
    ASSERT_FALSE(uploadId->empty());
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    *data = Bytes(size, then);
    WriteFile(file, *data);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += laterBy;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    fake_->ClearJournal();
  }
  // Fails every try of the third part GET of a one-worker download.
  void FailThirdGet() {
    fake_->AddFault(
        {{"method", "GET"}, {"skip", 2}, {"count", 4}, {"action", {{"status", 500}}}});
  }
  // The names in dir.
  std::set<std::string> NamesIn(const std::string& dir) const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      out.insert(e.path().filename().string());
    }
    return out;
  }
  // The multipart uploads open on the store.
  std::vector<std::string> OpenUploads() {
    ListMultipartUploadsV2Input in;
    in.Bucket = periph_test::kBucket;
    auto out = ListMultipartUploadsV2(*client_, base::Background(), in);
    EXPECT_TRUE(out.ok()) << out.err().Message();
    std::vector<std::string> ids;
    if (out.ok()) {
      for (const auto& u : out->Uploads) ids.push_back(u.UploadID);
    }
    return ids;
  }
  size_t PartGets() { return Requests("GET").size(); }
  // The part copies (part uploads naming a copy source) in the journal.
  size_t PartCopies() {
    size_t n = 0;
    for (const auto& e : Requests("PUT")) {
      if (periph_test::JournalHeader(e, "X-Kov-Copy-Source") != "<absent>") n++;
    }
    return n;
  }
  // The name earlier releases gave a checkpoint in the directory "cp".
  std::string OlderName(const std::string& base, const std::string& key,
                        const std::string& kind) const {
    return Path("cp/" + base + "." + checkpointPathMd5(periph_test::kBucket, key, "") + "." +
                kind);
  }
};

// The source's directory is renamed between a run that lost part 3 and the next run, which
// resumes the stored upload: only part 3 is sent, no other upload is made, nothing stays open.
TEST_F(TransferCheckpointPlacesTest, UploadResumesAfterItsDirectoryIsRenamed) {
  const std::string data = Bytes(30 * MiB, 51);
  WriteFile(Path("d1/x.bin"), data);
  FailThirdPart();
  std::string uploadId;
  {
    InDir in(Path("d1"));
    UploadFileInput first = PlacedUpload("x.bin", "");
    auto cut = UploadFile(*client_, base::Background(), &first);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(ClientMessage(cut.err()), "kov: some upload tasks failed.");
    EXPECT_EQ(first.CheckpointFile,
              "x.bin." + checkpointPathMd5(periph_test::kBucket, "up", "") + ".upload");
    uploadId = Checkpoint(first.CheckpointFile)["UploadID"];
  }
  fake_->ClearFaults();
  std::filesystem::remove(Path("d2"));
  std::filesystem::rename(Path("d1"), Path("d2"));
  fake_->ClearJournal();

  InDir in(Path("d2"));
  UploadFileInput again = PlacedUpload("x.bin", "");
  auto resumed = UploadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(resumed.ok()) << resumed.err().Message();
  EXPECT_EQ(resumed->UploadID, uploadId);
  EXPECT_EQ(Requests("PUT").size(), 1u) << "parts already stored were sent again";
  EXPECT_TRUE(RequestsWith("POST", "uploads").empty());
  EXPECT_TRUE(OpenUploads().empty());
  EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "up"), data));
  EXPECT_EQ(NamesIn(Path("d2")), std::set<std::string>{"x.bin"});
}

// A checkpoint an earlier release stored in the checkpoint directory for "x.bin" in d1: an
// upload of another "x.bin" from d2 leaves it and its upload alone, and d1's next run resumes it.
TEST_F(TransferCheckpointPlacesTest, UploadOfTheSameRelativePathFromAnotherDirectory) {
  const std::string dataA = Bytes(30 * MiB, 52), dataB = Bytes(25 * MiB, 53);
  WriteFile(Path("d1/x.bin"), dataA);
  WriteFile(Path("d2/x.bin"), dataB);
  const std::string older = OlderName("x.bin", "up", "upload");
  FailThirdPart();
  {
    InDir in(Path("d1"));
    UploadFileInput first = PlacedUpload("x.bin", older);  // where an earlier release kept it
    ASSERT_FALSE(UploadFile(*client_, base::Background(), &first).ok());
  }
  fake_->ClearFaults();
  const std::string uploadId = Checkpoint(older)["UploadID"];
  fake_->ClearJournal();
  {
    InDir in(Path("d2"));
    UploadFileInput other = PlacedUpload("x.bin", Path("cp") + "/");
    auto out = UploadFile(*client_, base::Background(), &other);
    ASSERT_TRUE(out.ok()) << out.err().Message();
    EXPECT_NE(other.CheckpointFile, older);
    EXPECT_NE(out->UploadID, uploadId);
  }
  EXPECT_TRUE(RequestsWith("DELETE", "uploadId=" + uploadId).empty())
      << "another source's upload was aborted";
  ASSERT_TRUE(Exists(older)) << "another source's checkpoint was taken";
  EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "up"), dataB));

  fake_->ClearJournal();
  InDir in(Path("d1"));
  UploadFileInput again = PlacedUpload("x.bin", Path("cp") + "/");
  auto resumed = UploadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(resumed.ok()) << resumed.err().Message();
  EXPECT_EQ(again.CheckpointFile, older);
  EXPECT_EQ(resumed->UploadID, uploadId);
  EXPECT_EQ(Requests("PUT").size(), 1u);
  EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "up"), dataA));
  EXPECT_TRUE(NamesIn(Path("cp")).empty());
  EXPECT_TRUE(OpenUploads().empty());
}

// As above, with d2's file a copy of d1's size and modification time (as copies that keep the
// time have) and other bytes: the path text, the size and the time do not tell the two apart,
// the bytes of the parts the checkpoint records as stored do, so d1's checkpoint stays its own.
TEST_F(TransferCheckpointPlacesTest, UploadOfAnotherFileOfTheSameSizeAndTimeFromAnotherDirectory) {
  const std::string dataA = Bytes(30 * MiB, 60), dataB = Bytes(30 * MiB, 61);
  WriteFile(Path("d1/x.bin"), dataA);
  WriteFile(Path("d2/x.bin"), dataB);
  struct stat st;
  ASSERT_EQ(::stat(Path("d1/x.bin").c_str(), &st), 0);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("d2/x.bin").c_str(), times, 0), 0);
  const std::string older = OlderName("x.bin", "up", "upload");
  FailThirdPart();
  {
    InDir in(Path("d1"));
    UploadFileInput first = PlacedUpload("x.bin", older);  // where an earlier release kept it
    ASSERT_FALSE(UploadFile(*client_, base::Background(), &first).ok());
  }
  fake_->ClearFaults();
  const std::string uploadId = Checkpoint(older)["UploadID"];
  fake_->ClearJournal();
  {
    InDir in(Path("d2"));
    UploadFileInput other = PlacedUpload("x.bin", Path("cp") + "/");
    auto out = UploadFile(*client_, base::Background(), &other);
    ASSERT_TRUE(out.ok()) << out.err().Message();
    EXPECT_NE(other.CheckpointFile, older);
    EXPECT_NE(out->UploadID, uploadId) << "another source's upload was taken";
  }
  EXPECT_TRUE(RequestsWith("DELETE", "uploadId=" + uploadId).empty());
  ASSERT_TRUE(Exists(older)) << "another source's checkpoint was taken";
  EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "up"), dataB));

  fake_->ClearJournal();
  InDir in(Path("d1"));
  UploadFileInput again = PlacedUpload("x.bin", Path("cp") + "/");
  auto resumed = UploadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(resumed.ok()) << resumed.err().Message();
  EXPECT_EQ(resumed->UploadID, uploadId);
  EXPECT_EQ(Requests("PUT").size(), 1u);
  EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "up"), dataA));
  EXPECT_TRUE(NamesIn(Path("cp")).empty());
  EXPECT_TRUE(OpenUploads().empty());
}

// The download twin: d1's stored checkpoint (earlier name) is neither taken nor removed by a
// download of the same object to "x.bin" in d2, and d1's next run fetches only its missing part.
TEST_F(TransferCheckpointPlacesTest, DownloadToTheSameRelativePathFromAnotherDirectory) {
  const std::string data = Bytes(30 * MiB, 54);
  Put(periph_test::kBucket, "obj", data);
  const std::string older = OlderName("x.bin", "obj", "download");
  FailThirdGet();
  {
    InDir in(Path("d1"));
    DownloadFileInput first = PlacedDownload("x.bin", older);  // where an earlier release kept it
    auto cut = DownloadFile(*client_, base::Background(), &first);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(ClientMessage(cut.err()), "kov: some download task failed.");
  }
  fake_->ClearFaults();
  {
    InDir in(Path("d2"));
    DownloadFileInput other = PlacedDownload("x.bin", Path("cp") + "/");
    auto out = DownloadFile(*client_, base::Background(), &other);
    ASSERT_TRUE(out.ok()) << out.err().Message();
    EXPECT_NE(other.CheckpointFile, older);
  }
  EXPECT_TRUE(SameBytes(ReadFile(Path("d2/x.bin")), data));
  ASSERT_TRUE(Exists(older)) << "another target's checkpoint was taken";

  fake_->ClearJournal();
  InDir in(Path("d1"));
  DownloadFileInput again = PlacedDownload("x.bin", Path("cp") + "/");
  auto resumed = DownloadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(resumed.ok()) << resumed.err().Message();
  EXPECT_EQ(again.CheckpointFile, older);
  EXPECT_EQ(PartGets(), 1u) << "parts already fetched were fetched again";
  EXPECT_TRUE(SameBytes(ReadFile(Path("d1/x.bin")), data));
  EXPECT_TRUE(NamesIn(Path("cp")).empty());
}

// A checkpoint of the earlier name is outside input: one whose part list is not the layout of
// its object (its finished parts listed over and over, each covering bytes the temporary file
// holds) is not this download's, so its temporary file is not read part by part for it, and it
// is left as it is; the download starts afresh under the current name.
TEST_F(TransferCheckpointPlacesTest, DownloadCheckpointOfTheEarlierNameOutsideItsLayoutIsNotTaken) {
  const std::string data = Bytes(15 * MiB, 62);
  Put(periph_test::kBucket, "obj", data);
  const std::string older = OlderName("x.bin", "obj", "download");
  FailThirdGet();
  InDir in(Path("d1"));
  DownloadFileInput first = PlacedDownload("x.bin", older);  // where an earlier release kept it
  ASSERT_FALSE(DownloadFile(*client_, base::Background(), &first).ok());
  fake_->ClearFaults();
  FoldPartLog(older);
  nlohmann::json rec = Checkpoint(older);
  ASSERT_TRUE(rec["PartsInfo"][0]["IsCompleted"].get<bool>());
  nlohmann::json parts = nlohmann::json::array();
  for (int i = 0; i < 1000; i++) parts.push_back(rec["PartsInfo"][0]);
  rec["PartsInfo"] = parts;
  WriteFile(older, rec.dump());
  fake_->ClearJournal();

  DownloadFileInput again = PlacedDownload("x.bin", Path("cp") + "/");
  auto out = DownloadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_NE(again.CheckpointFile, older) << "a checkpoint outside its layout was taken";
  EXPECT_TRUE(Exists(older));
  EXPECT_EQ(PartGets(), 3u);
  EXPECT_TRUE(SameBytes(ReadFile(Path("d1/x.bin")), data));
}

// Checkpoints stored by the earlier release beside the source (its name held the source's whole
// path) are still resumed by their own source, under today's name, which they take at once.
TEST_F(TransferCheckpointPlacesTest, UploadCheckpointOfTheEarlierNameBesideTheSource) {
  const std::string data = Bytes(30 * MiB, 55);
  const std::string file = Path("d1/x.bin");
  WriteFile(file, data);
  const std::string older =
      Path("d1/x.bin." + checkpointPathMd5(periph_test::kBucket, "up", file) + ".upload");
  FailThirdPart();
  UploadFileInput first = PlacedUpload(file, older);
  ASSERT_FALSE(UploadFile(*client_, base::Background(), &first).ok());
  fake_->ClearFaults();
  const std::string uploadId = Checkpoint(older)["UploadID"];
  fake_->ClearJournal();

  UploadFileInput again = PlacedUpload(file, "");
  auto resumed = UploadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(resumed.ok()) << resumed.err().Message();
  EXPECT_EQ(again.CheckpointFile, getUploadCheckpointFilePath("", file, periph_test::kBucket, "up"));
  EXPECT_EQ(resumed->UploadID, uploadId);
  EXPECT_EQ(Requests("PUT").size(), 1u);
  EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "up"), data));
  EXPECT_EQ(NamesIn(Path("d1")), std::set<std::string>{"x.bin"});
}

// The earlier release's checkpoint beside the source, made by a run that named the source by a
// relative path, and the next run names it by its absolute path (or the other way round): the
// checkpoint's name holds the digest of the same absolute path, so it is this source's, and,
// as the earlier release did, the next run takes it, aborts its upload, which it cannot resume
// under another path text, and uploads afresh; nothing stays behind on the disk or the store.
TEST_F(TransferCheckpointPlacesTest, UploadCheckpointOfTheEarlierNameBesideTheSourceByAnotherPathText) {
  const std::string data = Bytes(30 * MiB, 65);
  const std::string file = Path("d1/x.bin");
  WriteFile(file, data);
  const std::string older =
      Path("d1/x.bin." + checkpointPathMd5(periph_test::kBucket, "up", file) + ".upload");
  for (bool relativeFirst : {true, false}) {
    SCOPED_TRACE(relativeFirst ? "relative, then absolute" : "absolute, then relative");
    FailThirdPart();
    {
      InDir in(Path("d1"));
      UploadFileInput first = PlacedUpload(relativeFirst ? "x.bin" : file, older);
      ASSERT_FALSE(UploadFile(*client_, base::Background(), &first).ok());
    }
    fake_->ClearFaults();
    const std::string uploadId = Checkpoint(older)["UploadID"];
    fake_->ClearJournal();

    InDir in(Path("d1"));
    UploadFileInput again = PlacedUpload(relativeFirst ? file : "x.bin", "");
    auto out = UploadFile(*client_, base::Background(), &again);
    ASSERT_TRUE(out.ok()) << out.err().Message();
    EXPECT_FALSE(RequestsWith("DELETE", "uploadId=" + uploadId).empty())
        << "the stored upload of this source was left open";
    EXPECT_TRUE(OpenUploads().empty());
    EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "up"), data));
    EXPECT_EQ(NamesIn(Path("d1")), std::set<std::string>{"x.bin"});
    fake_->ClearJournal();
  }
}

// The earlier release's checkpoint beside the source, and the source changed before the next
// run (another size; the same size and another modification time): the checkpoint's name holds
// the digest of the source's absolute path, so it is this source's and, as the earlier release
// did, the next run takes it, aborts its upload, which no longer fits the source, and uploads the
// source afresh; nothing stays behind on the disk or the store.
TEST_F(TransferCheckpointPlacesTest, UploadCheckpointOfTheEarlierNameBesideAChangedSource) {
  struct Case {
    const char* change;
    const char* dir;  // of the source "x.bin"
    int64_t size;  // of the changed source
    int laterBy;   // seconds the changed source's modification time is put later
  };
  for (const Case& c : {Case{"another size", "d1", 33 * MiB, 0},
                        Case{"another time", "d2", 30 * MiB, 7}}) {
    SCOPED_TRACE(c.change);
    const std::string file = Path(std::string(c.dir) + "/x.bin");
    const std::string older = Path(std::string(c.dir) + "/x.bin." +
                                   checkpointPathMd5(periph_test::kBucket, "up", file) + ".upload");
    std::string uploadId, data;
    ASSERT_NO_FATAL_FAILURE(StopThenChangeSource(file, older, 66, 67, static_cast<size_t>(c.size),
                                                 c.laterBy, &uploadId, &data));

    UploadFileInput again = PlacedUpload(file, "");
    auto out = UploadFile(*client_, base::Background(), &again);
    ASSERT_TRUE(out.ok()) << out.err().Message();
    EXPECT_NE(out->UploadID, uploadId);
    EXPECT_FALSE(RequestsWith("DELETE", "uploadId=" + uploadId).empty())
        << "the stored upload of the changed source was left open";
    EXPECT_TRUE(OpenUploads().empty());
    EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "up"), data));
    EXPECT_EQ(NamesIn(Path(c.dir)), std::set<std::string>{"x.bin"});
    fake_->ClearJournal();
  }
}

// The file system refuses the write that puts the new upload id into the checkpoint (the
// process may write no file larger than the fresh record): no call reports success while a
// checkpoint or part log of its upload stays behind, and no upload of a failed call stays open.
TEST_F(TransferCheckpointPlacesTest, FailedUploadIdWriteLeavesNoStrayAfterOk) {
  const std::string data = Bytes(15 * MiB, 56);
  const std::string file = Path("d1/id.bin");
  WriteFile(file, data);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The fresh record, as the upload writes it before it makes the upload.
  uploadCheckpointRecord fresh;
  fresh.Bucket = periph_test::kBucket;
  fresh.Key = "up";
  fresh.PartSize = 5 * MiB;
  fresh.FilePath = file;
  fresh.FileInfo = uploadFileInfo{st.st_mtim.tv_sec, st.st_size, st.st_mtim.tv_nsec};
  fresh.PartsInfo = *initUploadPartsInfo(st.st_size, 5 * MiB);
  const size_t freshSize = marshalCheckpoint(fresh)->size();

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit{freshSize + 8, freshSize + 8};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    auto client = testing_util::fake_kov::TestClient(fake_->Endpoint());
    if (!client) ::_exit(3);
    UploadFileInput in = PlacedUpload(file, "");
    auto out = testing_util::fake_kov::WithinAMinute(
        [&](const base::Context& ctx) { return UploadFile(*client, ctx, &in); });
    ::_exit(out.ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_NE(WEXITSTATUS(status), 3);
  ASSERT_EQ(RequestsWith("POST", "uploads").size(), 1u) << "no upload was made";
  if (WEXITSTATUS(status) == 0) {
    EXPECT_EQ(NamesIn(Path("d1")), std::set<std::string>{"id.bin"})
        << "the call succeeded and left its checkpoint behind";
  } else {
    EXPECT_TRUE(OpenUploads().empty()) << "the failed call left its upload open";
    EXPECT_TRUE(Requests("PUT").empty());
  }

  // The next call (writes allowed again) uploads the file and leaves nothing behind.
  UploadFileInput again = PlacedUpload(file, "");
  auto out = UploadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "up"), data));
  EXPECT_EQ(NamesIn(Path("d1")), std::set<std::string>{"id.bin"});
  EXPECT_TRUE(OpenUploads().empty());
}

void KillSelf(const std::string&) { ::kill(::getpid(), SIGKILL); }

// A process killed with SIGKILL after its download is finished and checked, just before the
// temporary file is renamed onto the target: the next run fetches no part again.
TEST_F(TransferCheckpointPlacesTest, KilledJustBeforeTheRenameNeedsNoPartAgain) {
  const std::string data = Bytes(15 * MiB, 57);
  Put(periph_test::kBucket, "obj", data);
  const std::string target = Path("d1/k.bin");
  for (const std::string& checkpoint : {std::string(), Path("cp") + "/"}) {
    SCOPED_TRACE(checkpoint.empty() ? "beside the target" : "in a checkpoint directory");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setDownloadRenameHookForTest(KillSelf);
      auto client = testing_util::fake_kov::TestClient(fake_->Endpoint());
      if (!client) ::_exit(3);
      DownloadFileInput in = PlacedDownload(target, checkpoint);
      (void)testing_util::fake_kov::WithinAMinute(
          [&](const base::Context& ctx) { return DownloadFile(*client, ctx, &in); });
      ::_exit(4);  // never renamed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_FALSE(Exists(target));
    ASSERT_EQ(PartGets(), 3u);

    fake_->ClearJournal();
    DownloadFileInput again = PlacedDownload(target, checkpoint);
    auto out = DownloadFile(*client_, base::Background(), &again);
    ASSERT_TRUE(out.ok()) << out.err().Message();
    EXPECT_EQ(PartGets(), 0u) << "parts already fetched were fetched again";
    EXPECT_TRUE(SameBytes(ReadFile(target), data));
    EXPECT_EQ(NamesIn(Path("d1")), std::set<std::string>{"k.bin"});
    EXPECT_TRUE(NamesIn(Path("cp")).empty());
    std::filesystem::remove(target);
    fake_->ClearJournal();
  }
}

// A process killed while it writes the finished record aside (before that write's rename) leaves
// the record's replacement file beside the checkpoint, which still stands: the next run, which
// finishes the download, leaves no such file behind.
TEST_F(TransferCheckpointPlacesTest, KilledInTheWriteOfTheSetAsideRecordLeavesNoStray) {
  const std::string data = Bytes(15 * MiB, 59);
  Put(periph_test::kBucket, "obj", data);
  const std::string target = Path("d1/w.bin");
  for (const std::string& checkpoint : {std::string(), Path("cp") + "/"}) {
    SCOPED_TRACE(checkpoint.empty() ? "beside the target" : "in a checkpoint directory");
    FailThirdGet();
    DownloadFileInput first = PlacedDownload(target, checkpoint);
    ASSERT_FALSE(DownloadFile(*client_, base::Background(), &first).ok());
    fake_->ClearFaults();
    ASSERT_TRUE(Exists(first.CheckpointFile));
    // What the killed write leaves: the replacement of the record set aside, not yet renamed.
    const std::string stray = replacementName(finishedCheckpointPath(first.CheckpointFile));
    WriteFile(stray, "{\"Bucket\":");

    DownloadFileInput again = PlacedDownload(target, checkpoint);
    auto out = DownloadFile(*client_, base::Background(), &again);
    ASSERT_TRUE(out.ok()) << out.err().Message();
    EXPECT_TRUE(SameBytes(ReadFile(target), data));
    EXPECT_FALSE(Exists(stray)) << "the interrupted write's file stayed behind";
    EXPECT_EQ(NamesIn(Path("d1")), std::set<std::string>{"w.bin"});
    EXPECT_TRUE(NamesIn(Path("cp")).empty());
    std::filesystem::remove(target);
    fake_->ClearJournal();
  }
}

// A process killed while it puts a finished record set aside back under the checkpoint's name
// (linked there, not yet removed from the aside name) leaves one file under both names: the next
// call, for an object that has changed meanwhile, starts afresh and succeeds, and leaves nothing.
TEST_F(TransferCheckpointPlacesTest, KilledWhilePuttingTheSetAsideRecordBackLeavesNoTwoNames) {
  const std::string target = Path("d1/b.bin");
  for (const std::string& checkpoint : {std::string(), Path("cp") + "/"}) {
    SCOPED_TRACE(checkpoint.empty() ? "beside the target" : "in a checkpoint directory");
    Put(periph_test::kBucket, "obj", Bytes(15 * MiB, 63));
    FailThirdGet();
    DownloadFileInput first = PlacedDownload(target, checkpoint);
    ASSERT_FALSE(DownloadFile(*client_, base::Background(), &first).ok());
    fake_->ClearFaults();
    // What the killed call leaves: the record under its name and the aside name alike.
    ASSERT_EQ(::link(first.CheckpointFile.c_str(),
                     finishedCheckpointPath(first.CheckpointFile).c_str()), 0);
    const std::string changed = Bytes(15 * MiB, 64);
    Put(periph_test::kBucket, "obj", changed);

    DownloadFileInput again = PlacedDownload(target, checkpoint);
    auto out = DownloadFile(*client_, base::Background(), &again);
    ASSERT_TRUE(out.ok()) << out.err().Message();
    EXPECT_TRUE(SameBytes(ReadFile(target), changed));
    EXPECT_EQ(NamesIn(Path("d1")), std::set<std::string>{"b.bin"});
    EXPECT_TRUE(NamesIn(Path("cp")).empty());
    std::filesystem::remove(target);
    fake_->ClearJournal();
  }
}

// A hard link of another file stands at the name a finished record is set aside under, and no
// checkpoint stands: it is not put back as this download's checkpoint (every later download to
// the target would then be refused, the checkpoint having other names), the download succeeds
// and the other file keeps its bytes.
TEST_F(TransferCheckpointPlacesTest, HardLinkAtTheSetAsideNameIsNotTakenForTheCheckpoint) {
  const std::string data = Bytes(10 * MiB, 66);
  Put(periph_test::kBucket, "obj", data);
  const std::string target = Path("d1/h.bin");
  const std::string other = Path("d2/other.json");
  WriteFile(other, "another file");
  const std::string checkpoint =
      getDownloadCheckPointPath("", target, periph_test::kBucket, "obj", "");
  ASSERT_EQ(::link(other.c_str(), finishedCheckpointPath(checkpoint).c_str()), 0);

  DownloadFileInput in = PlacedDownload(target, "");
  auto out = DownloadFile(*client_, base::Background(), &in);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_TRUE(SameBytes(ReadFile(target), data));
  EXPECT_EQ(ReadFile(other), "another file");
  EXPECT_EQ(NamesIn(Path("d1")), std::set<std::string>{"h.bin"});
}

// A second download of one object to one target while the first holds its temporary file is
// refused with a text that says so.
TEST_F(TransferCheckpointPlacesTest, RefusedConcurrentDownloadSaysAnotherCallHoldsTheTarget) {
  const std::string data = Bytes(10 * MiB, 58);
  Put(periph_test::kBucket, "obj", data);
  const std::string target = Path("d1/held.bin");
  auto held = transferFile::OpenLocked(
      downloadTempFilePath(target, periph_test::kBucket, "obj", ""));
  ASSERT_TRUE(held.ok()) << held.err().Message();
  DownloadFileInput in = PlacedDownload(target, "");
  auto out = DownloadFile(*client_, base::Background(), &in);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(ClientMessage(out.err()),
            "kov: create temp file failed: another call is downloading to this target.");
}

// The earlier release's checkpoint in the checkpoint directory (its name without the source's
// directory) of a source given by its absolute path, and the source changed before the next run:
// rewritten in place at its size with its modification time put back, given another size, or
// another time. The recorded absolute path names this very source, so the checkpoint is this
// source's: the next run takes it, resumes or aborts its upload, and nothing stays behind on the
// disk or the store.
TEST_F(TransferCheckpointPlacesTest, UploadCheckpointOfTheEarlierNameInTheDirectoryOfAChangedSource) {
  struct Case {
    const char* change;
    const char* dir;  // of the source "x.bin"
    int64_t size;     // of the changed source
    int laterBy;      // seconds the changed source's modification time is put later
  };
  std::filesystem::create_directories(Path("d3"));
  const std::string older = OlderName("x.bin", "up", "upload");
  for (const Case& c : {Case{"rewritten in place, its size and time kept", "d1", 30 * MiB, 0},
                        Case{"another size", "d2", 33 * MiB, 0},
                        Case{"another time", "d3", 30 * MiB, 7}}) {
    SCOPED_TRACE(c.change);
    const std::string file = Path(std::string(c.dir) + "/x.bin");
    std::string uploadId, data;
    ASSERT_NO_FATAL_FAILURE(StopThenChangeSource(file, older, 71, 72, static_cast<size_t>(c.size),
                                                 c.laterBy, &uploadId, &data));

    UploadFileInput again = PlacedUpload(file, Path("cp") + "/");
    auto out = UploadFile(*client_, base::Background(), &again);
    ASSERT_TRUE(out.ok()) << out.err().Message();
    EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "up"), data));
    EXPECT_TRUE(OpenUploads().empty()) << "the stored upload of the changed source was left open";
    EXPECT_TRUE(NamesIn(Path("cp")).empty()) << "the stored checkpoint was left behind";
    fake_->ClearJournal();
  }
}

// The earlier release's checkpoint in the checkpoint directory recorded the source's absolute
// path, and the next run names the source by a relative path from its directory: the recorded
// path names this very file, so the checkpoint is this source's and, as beside the source, the
// next run takes it, aborts its upload, which it cannot resume under another path text, and
// uploads afresh; nothing stays behind on the disk or the store.
TEST_F(TransferCheckpointPlacesTest, UploadCheckpointOfTheEarlierNameInTheDirectoryByAnotherPathText) {
  const std::string data = Bytes(30 * MiB, 81);
  const std::string file = Path("d1/x.bin");
  WriteFile(file, data);
  const std::string older = OlderName("x.bin", "up", "upload");
  FailThirdPart();
  UploadFileInput first = PlacedUpload(file, older);  // where an earlier release kept it
  ASSERT_FALSE(UploadFile(*client_, base::Background(), &first).ok());
  fake_->ClearFaults();
  const std::string uploadId = Checkpoint(older)["UploadID"];
  fake_->ClearJournal();

  InDir in(Path("d1"));
  UploadFileInput again = PlacedUpload("x.bin", Path("cp") + "/");
  auto out = UploadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_FALSE(RequestsWith("DELETE", "uploadId=" + uploadId).empty())
      << "the stored upload of this source was left open";
  EXPECT_TRUE(OpenUploads().empty());
  EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "up"), data));
  EXPECT_TRUE(NamesIn(Path("cp")).empty()) << "the stored checkpoint was left behind";
}

// The earlier release's checkpoint beside the source (its name holds the digest of the source's
// absolute path) is taken by a run that stops short again, and then the directory is moved: the
// checkpoint was given today's name when it was taken (whether its upload was resumed or, the
// source having changed, aborted for a fresh one), so the run after the move resumes the upload
// of that run and nothing stays behind on the disk or the store.
TEST_F(TransferCheckpointPlacesTest, UploadCheckpointOfTheEarlierNameBesideTheSourceFollowsAMove) {
  for (bool sourceChanged : {false, true}) {
    SCOPED_TRACE(sourceChanged ? "refused, the source changed" : "resumed");
    std::filesystem::remove_all(Path("d1"));
    std::filesystem::remove_all(Path("d2"));
    std::filesystem::create_directories(Path("d1"));
    const std::string file = Path("d1/x.bin");
    WriteFile(file, Bytes(30 * MiB, 73));
    const std::string older =
        Path("d1/x.bin." + checkpointPathMd5(periph_test::kBucket, "up", file) + ".upload");
    std::string uploadId;
    std::string data;
    {
      InDir in(Path("d1"));
      FailThirdPart();
      UploadFileInput first = PlacedUpload("x.bin", older);  // where an earlier release kept it
      ASSERT_FALSE(UploadFile(*client_, base::Background(), &first).ok());
      fake_->ClearFaults();
      if (sourceChanged) WriteFile(file, Bytes(33 * MiB, 74));
      data = ReadFile(file);

      FailThirdPart();
      UploadFileInput second = PlacedUpload("x.bin", "");
      ASSERT_FALSE(UploadFile(*client_, base::Background(), &second).ok());
      fake_->ClearFaults();
      EXPECT_EQ(second.CheckpointFile,
                getUploadCheckpointFilePath("", "x.bin", periph_test::kBucket, "up"));
      uploadId = Checkpoint(second.CheckpointFile)["UploadID"];
    }
    std::filesystem::rename(Path("d1"), Path("d2"));
    fake_->ClearJournal();

    InDir in(Path("d2"));
    UploadFileInput again = PlacedUpload("x.bin", "");
    auto resumed = UploadFile(*client_, base::Background(), &again);
    ASSERT_TRUE(resumed.ok()) << resumed.err().Message();
    EXPECT_EQ(resumed->UploadID, uploadId);
    EXPECT_EQ(Requests("PUT").size(), 1u) << "parts already stored were sent again";
    EXPECT_TRUE(RequestsWith("POST", "uploads").empty());
    EXPECT_TRUE(OpenUploads().empty());
    EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "up"), data));
    EXPECT_EQ(NamesIn(Path("d2")), std::set<std::string>{"x.bin"});
    fake_->ClearJournal();
  }
}

int removalStepToKillAt = -1;
void KillAtRemovalStep(int step) {
  if (step == removalStepToKillAt) ::kill(::getpid(), SIGKILL);
}

// A process killed with SIGKILL at each step of the removal of its checkpoint after its upload
// was completed (before anything is moved, with the part log moved off its name, with the
// record too, with the part log removed): the next run succeeds, leaves no file of the removal
// behind and no upload open, and, while the record is still under its name, sends no part again
// (the store no longer has the upload, and its object holds the source whole).
TEST_F(TransferCheckpointPlacesTest, KilledInsideTheRemovalAfterCompletionLeavesNothing) {
  const std::string data = Bytes(15 * MiB, 75);
  const std::string file = Path("d1/r.bin");
  WriteFile(file, data);
  for (const std::string& checkpoint : {std::string(), Path("cp") + "/"}) {
    for (int step = 0; step <= 3; step++) {
      SCOPED_TRACE((checkpoint.empty() ? "beside the source, step " : "in a checkpoint directory, step ") +
                   std::to_string(step));
      fake_->ClearJournal();
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        removalStepToKillAt = step;
        setCheckpointRemovalStepHookForTest(KillAtRemovalStep);
        auto client = testing_util::fake_kov::TestClient(fake_->Endpoint());
        if (!client) ::_exit(3);
        UploadFileInput in = PlacedUpload(file, checkpoint);
        (void)testing_util::fake_kov::WithinAMinute(
            [&](const base::Context& ctx) { return UploadFile(*client, ctx, &in); });
        ::_exit(4);  // never killed
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      ASSERT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "up"), data));
      ASSERT_EQ(RequestsWith("POST", "uploadId=").size(), 1u) << "the upload was not completed";
      fake_->ClearJournal();

      UploadFileInput again = PlacedUpload(file, checkpoint);
      auto out = UploadFile(*client_, base::Background(), &again);
      ASSERT_TRUE(out.ok()) << out.err().Message();
      EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "up"), data));
      if (step <= 1) {
        EXPECT_TRUE(Requests("PUT").empty()) << "the whole source was sent again";
      }
      EXPECT_EQ(NamesIn(Path("d1")), std::set<std::string>{"r.bin"});
      EXPECT_TRUE(NamesIn(Path("cp")).empty());
      EXPECT_TRUE(OpenUploads().empty());
    }
  }
}

// Runs call with a client of its own in a child process that is killed with SIGKILL at the
// given step of the removal of a checkpoint, and waits for it.
template <class Call>
void KilledAtRemovalStep(const std::string& endpoint, int step, Call call) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    removalStepToKillAt = step;
    setCheckpointRemovalStepHookForTest(KillAtRemovalStep);
    auto client = testing_util::fake_kov::TestClient(endpoint);
    if (!client) ::_exit(3);
    (void)testing_util::fake_kov::WithinAMinute(
        [&](const base::Context& ctx) { return call(*client, ctx); });
    ::_exit(4);  // never killed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

ResumableCopyObjectInput CopyInput(const std::string& checkpointDir) {
  ResumableCopyObjectInput in;
  in.CreateMultipartUploadV2Input.Bucket = periph_test::kBucket;
  in.CreateMultipartUploadV2Input.Key = "to";
  in.SrcBucket = periph_test::kBucket;
  in.SrcKey = "from";
  in.PartSize = 5 * MiB;
  in.TaskNum = 2;
  in.EnableCheckpoint = true;
  in.CheckpointFile = checkpointDir + "/";
  return in;
}

// The copy twin: a process killed at each step of the removal of its checkpoint after the copy
// was completed. The next call succeeds and leaves nothing behind, and, while the record is
// still under its name, copies no part again (the store no longer has the upload, and the
// target holds the source whole).
TEST_F(TransferCheckpointPlacesTest, CopyKilledInsideTheRemovalAfterCompletionLeavesNothing) {
  const std::string data = Bytes(15 * MiB, 78);
  Put(periph_test::kBucket, "from", data);
  for (int step = 0; step <= 3; step++) {
    SCOPED_TRACE("step " + std::to_string(step));
    fake_->ClearJournal();
    KilledAtRemovalStep(fake_->Endpoint(), step, [this](const ClientV2& c, const base::Context& ctx) {
      return ResumableCopyObject(c, ctx, CopyInput(Path("cp")));
    });
    ASSERT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "to"), data));
    ASSERT_EQ(RequestsWith("POST", "uploadId=").size(), 1u) << "the copy was not completed";
    fake_->ClearJournal();

    auto out = ResumableCopyObject(*client_, base::Background(), CopyInput(Path("cp")));
    ASSERT_TRUE(out.ok()) << out.err().Message();
    EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, "to"), data));
    if (step <= 1) {
      EXPECT_EQ(PartCopies(), 0u) << "the object was copied again";
    }
    EXPECT_TRUE(NamesIn(Path("cp")).empty());
    EXPECT_TRUE(OpenUploads().empty());
  }
}

// A stored upload the store no longer has whose completion was never seen (a process killed
// before it removed its checkpoint) is taken for done only when the object at the key is the
// source whole: another object of the source's size there, or a CRC-64 that is not the
// source's or cannot be read, has the source sent (or copied) again, and the call ends with
// the source's bytes there and nothing left behind.
TEST_F(TransferCheckpointPlacesTest, UploadGoneIsTakenForDoneOnlyWhenTheObjectIsTheSourceWhole) {
  const std::string data = Bytes(15 * MiB, 79);
  const std::string file = Path("d1/w.bin");
  WriteFile(file, data);
  Put(periph_test::kBucket, "from", data);
  struct Case {
    const char* lie;
    const char* replacedBy;  // the bytes put at the key after the completion, or nullptr
    const char* wrongCrc;    // the HEAD answer's CRC-64: "malformed", "1" (another), or nullptr
  };
  for (const Case& c : {Case{"another object of its size", "other", nullptr},
                        Case{"another CRC-64", nullptr, "1"},
                        Case{"an unreadable CRC-64", nullptr, "malformed"}}) {
    for (bool copy : {false, true}) {
      SCOPED_TRACE(std::string(copy ? "copy, " : "upload, ") + c.lie);
      const std::string key = copy ? "to" : "up";
      if (copy) {
        KilledAtRemovalStep(fake_->Endpoint(), 0, [&](const ClientV2& cl, const base::Context& ctx) {
          return ResumableCopyObject(cl, ctx, CopyInput(Path("cp")));
        });
      } else {
        KilledAtRemovalStep(fake_->Endpoint(), 0, [&](const ClientV2& cl, const base::Context& ctx) {
          UploadFileInput in = PlacedUpload(file, "");
          return UploadFile(cl, ctx, &in);
        });
      }
      if (c.replacedBy) Put(periph_test::kBucket, key, Bytes(15 * MiB, 80));
      if (c.wrongCrc) {
        fake_->AddFault({{"method", "HEAD"},
                         {"key", "^" + key + "$"},
                         {"action", {{"wrong_crc", c.wrongCrc == std::string("1")
                                                       ? nlohmann::json(true)
                                                       : nlohmann::json(c.wrongCrc)}}}});
      }
      fake_->ClearJournal();
      base::Error err;
      if (copy) {
        err = ResumableCopyObject(*client_, base::Background(), CopyInput(Path("cp"))).err();
      } else {
        UploadFileInput in = PlacedUpload(file, "");
        err = UploadFile(*client_, base::Background(), &in).err();
      }
      fake_->ClearFaults();
      EXPECT_FALSE(err) << err.Message();
      EXPECT_TRUE(SameBytes(fake_->Object(periph_test::kBucket, key), data));
      EXPECT_EQ(copy ? PartCopies() : Requests("PUT").size(), 3u) << "the source was taken for done";
      EXPECT_EQ(NamesIn(Path("d1")), std::set<std::string>{"w.bin"});
      EXPECT_TRUE(NamesIn(Path("cp")).empty());
      EXPECT_TRUE(OpenUploads().empty());
    }
  }
}

// The download twin: the earlier release's checkpoint in the checkpoint directory for a target
// given by its absolute path, and the object changed before the next run. The checkpoint is this
// target's, made for the object's earlier state: the next run downloads the object afresh and
// leaves no checkpoint behind.
TEST_F(TransferCheckpointPlacesTest, DownloadCheckpointOfTheEarlierNameOfAChangedObjectGoes) {
  Put(periph_test::kBucket, "obj", Bytes(15 * MiB, 76));
  const std::string older = OlderName("x.bin", "obj", "download");
  const std::string target = Path("d1/x.bin");
  FailThirdGet();
  DownloadFileInput first = PlacedDownload(target, older);  // where an earlier release kept it
  ASSERT_FALSE(DownloadFile(*client_, base::Background(), &first).ok());
  fake_->ClearFaults();
  ASSERT_TRUE(Exists(older));
  const std::string data = Bytes(15 * MiB, 77);
  Put(periph_test::kBucket, "obj", data);

  DownloadFileInput again = PlacedDownload(target, Path("cp") + "/");
  auto out = DownloadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_TRUE(SameBytes(ReadFile(target), data));
  EXPECT_TRUE(NamesIn(Path("cp")).empty()) << "the stale checkpoint was left behind";
  EXPECT_EQ(NamesIn(Path("d1")), std::set<std::string>{"x.bin"});
}

// The download twin of a checkpoint of the earlier name that recorded the target's absolute path
// while the next run names the target by a relative path from its directory: the checkpoint is
// this target's; it cannot be resumed under another path text, so it goes, and the next run
// downloads afresh and leaves no checkpoint behind.
TEST_F(TransferCheckpointPlacesTest, DownloadCheckpointOfTheEarlierNameByAnotherPathTextGoes) {
  const std::string data = Bytes(15 * MiB, 82);
  Put(periph_test::kBucket, "obj", data);
  const std::string older = OlderName("x.bin", "obj", "download");
  FailThirdGet();
  DownloadFileInput first = PlacedDownload(Path("d1/x.bin"), older);  // an earlier release's name
  ASSERT_FALSE(DownloadFile(*client_, base::Background(), &first).ok());
  fake_->ClearFaults();
  ASSERT_TRUE(Exists(older));

  InDir in(Path("d1"));
  DownloadFileInput again = PlacedDownload("x.bin", Path("cp") + "/");
  auto out = DownloadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_TRUE(SameBytes(ReadFile(Path("d1/x.bin")), data));
  EXPECT_TRUE(NamesIn(Path("cp")).empty()) << "the checkpoint of this target was left behind";
  EXPECT_EQ(NamesIn(Path("d1")), std::set<std::string>{"x.bin"});
}

}  // namespace
}  // namespace kov

#include "lib/kov/download_file.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kov/transfer_common.h"
#include "lib/kov/transfer_fixture_test.h"

namespace kov {
namespace {

using transfer_test::Bytes;
using transfer_test::ClientMessage;
using transfer_test::Exists;
using transfer_test::ReadFile;
using transfer_test::WriteFile;

using transfer_test::MiB;

struct EventLog final : DownloadEventListener {
  void EventChange(const DownloadEvent& e) override { types.push_back(e.Type); }
  int count(DownloadEventType t) const {
    return static_cast<int>(std::count(types.begin(), types.end(), t));
  }
  std::vector<DownloadEventType> types;
};

class DownloadFileTest : public transfer_test::TransferTest {
 protected:
  DownloadFileInput Input(const std::string& key, const std::string& target) {
    DownloadFileInput in;
    in.HeadObjectV2Input.Bucket = periph_test::kBucket;
    in.HeadObjectV2Input.Key = key;
    in.FilePath = target;
    in.PartSize = 5 * MiB;
    in.TaskNum = 1;
    in.EnableCheckpoint = true;
    in.DownloadEventListener = &events_;
    return in;
  }
  // Fails the second part GET (with its retries) of a one-worker download.
  void FailSecondGet(int status, int attempts) {
    fake_->AddFault({{"method", "GET"}, {"skip", 1}, {"count", attempts},
                     {"action", {{"status", status}}}});
  }
  // The temporary file of a download of key to target.
  static std::string Temp(const std::string& key, const std::string& target) {
    return downloadTempFilePath(target, periph_test::kBucket, key, "");
  }
  // Puts an 11 MiB "obj" made from seed and makes the directories "a", "b" and "cp": two
  // targets of one name and one checkpoint directory. Returns the object's bytes.
  std::string PutObjForTwoTargets(uint32_t seed) {
    const std::string data = Bytes(11 * MiB, seed);
    Put(periph_test::kBucket, "obj", data);
    for (const char* d : {"a", "b", "cp"}) std::filesystem::create_directories(Path(d));
    return data;
  }
  // A download of "obj" to target with its checkpoint in the directory "cp".
  DownloadFileInput InputWithCheckpointDir(const std::string& target) {
    DownloadFileInput in = Input("obj", target);
    in.CheckpointFile = Path("cp") + "/";
    return in;
  }
  std::vector<std::string> Ranges() {
    std::vector<std::string> out;
    for (const auto& e : Requests("GET")) out.push_back(periph_test::JournalHeader(e, "Range"));
    return out;
  }
  EventLog events_;
};

TEST_F(DownloadFileTest, ResumesOnlyTheMissingRangeThenRenames) {
  const std::string data = Bytes(11 * MiB, 7);
  Put(periph_test::kBucket, "obj", data);
  FailSecondGet(500, 4);
  const std::string target = Path("obj.bin");
  DownloadFileInput in = Input("obj", target);
  auto first = DownloadFile(*client_, base::Background(), &in);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(ClientMessage(first.err()), "kov: some download task failed.");
  EXPECT_TRUE(Exists(Temp("obj", target)));
  EXPECT_EQ(in.tempFile, Temp("obj", target));
  EXPECT_FALSE(Exists(target));
  nlohmann::json cp = Checkpoint(in.CheckpointFile);
  EXPECT_EQ(in.CheckpointFile,
            Path("obj.bin." + checkpointPathMd5(periph_test::kBucket, "obj", "") + ".download"));
  ASSERT_EQ(cp["PartsInfo"].size(), 3u);
  EXPECT_TRUE(cp["PartsInfo"][0]["IsCompleted"].get<bool>());
  EXPECT_FALSE(cp["PartsInfo"][1]["IsCompleted"].get<bool>());
  EXPECT_TRUE(cp["PartsInfo"][2]["IsCompleted"].get<bool>());
  EXPECT_EQ(cp["IfModifiedSince"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(events_.count(DownloadEventDownloadPartFailed), 1);

  fake_->ClearFaults();
  fake_->ClearJournal();
  struct : DataTransferListener {
    void DataTransferStatusChange(const DataTransferStatus& s) override {
      std::lock_guard<std::mutex> lock(mu);
      all.push_back(s);
    }
    std::mutex mu;
    std::vector<DataTransferStatus> all;
  } progress;
  DownloadFileInput again = Input("obj", target);
  again.DataTransferListener = &progress;
  auto second = DownloadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(second.ok()) << second.err().Message();
  EXPECT_EQ(Ranges(), std::vector<std::string>{"bytes=5242880-10485759"});
  EXPECT_TRUE(transfer_test::SameBytes(ReadFile(target), data));
  EXPECT_FALSE(Exists(Temp("obj", target)));
  EXPECT_FALSE(Exists(again.CheckpointFile));
  EXPECT_EQ(second->HeadObjectV2Output.ObjectMetaV2.ContentLength, 11 * MiB);
  // The resumed download reports from where it stopped: the first progress counts the parts
  // done before, and the object's end is reported once.
  ASSERT_GE(progress.all.size(), 3u);
  EXPECT_EQ(progress.all.front().Type, DataTransferStarted);
  EXPECT_EQ(progress.all[1].Type, DataTransferProgress);
  EXPECT_GT(progress.all[1].ConsumedBytes, 6 * MiB);
  EXPECT_EQ(progress.all.back().Type, DataTransferSucceeded);
  EXPECT_EQ(progress.all.back().ConsumedBytes, 11 * MiB);
}

TEST_F(DownloadFileTest, GonePartRemovesBothFilesChangedObjectOnlyFails) {
  Put(periph_test::kBucket, "gone", Bytes(11 * MiB, 8));
  FailSecondGet(404, 1);
  const std::string target = Path("gone.bin");
  DownloadFileInput in = Input("gone", target);
  auto out = DownloadFile(*client_, base::Background(), &in);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.err().Message().rfind("status code not service error, err:", 0), 0u);
  EXPECT_FALSE(Exists(Temp("gone", target)));
  EXPECT_FALSE(Exists(in.CheckpointFile));
  EXPECT_EQ(events_.count(DownloadEventDownloadPartAborted), 1);

  // The object rewritten between the HEAD and the second GET: 412 under If-Match, a plain
  // failed part; the next call sees the new object and starts over.
  fake_->ClearFaults();
  const std::string fresh = Bytes(11 * MiB, 9);
  fake_->AddFault({{"method", "GET"}, {"skip", 1}, {"count", 1},
                   {"action", {{"rewrite_object",
                                {{"bucket", periph_test::kBucket}, {"key", "gone"},
                                 {"text", "changed"}}}}}});
  DownloadFileInput changed = Input("gone", target);
  auto failed = DownloadFile(*client_, base::Background(), &changed);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(ClientMessage(failed.err()), "kov: some download task failed.");
  EXPECT_FALSE(Exists(target));
  fake_->ClearFaults();
  DownloadFileInput next = Input("gone", target);
  ASSERT_TRUE(DownloadFile(*client_, base::Background(), &next).ok());
  EXPECT_EQ(ReadFile(target), "changed");
}

TEST_F(DownloadFileTest, UntrustedCheckpointsNeverGiveWrongData) {
  const std::string data = Bytes(11 * MiB, 10);
  Put(periph_test::kBucket, "h", data);
  const std::string target = Path("h.bin");
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> mangle;
    size_t fetched;  // parts fetched by the second call (3: it started over)
  };
  auto edit = [](std::function<void(nlohmann::json&)> f) {
    return [f](const std::string& text) {
      nlohmann::json j = nlohmann::json::parse(text);
      f(j);
      return j.dump();
    };
  };
  // A part claimed done whose bytes the temporary file does not hold is fetched again.
  std::vector<Case> cases = {
      {"truncated", [](const std::string& t) { return t.substr(0, t.size() - 3); }, 3},
      {"other target", edit([](nlohmann::json& j) { j["FileInfo"]["FilePath"] = "/x"; }), 3},
      {"other key", edit([](nlohmann::json& j) { j["Key"] = "other"; }), 3},
      {"part beyond the list", edit([](nlohmann::json& j) { j["PartsInfo"][1]["PartNumber"] = 7; }), 3},
      {"shifted range", edit([](nlohmann::json& j) { j["PartsInfo"][1]["RangeStart"] = 1; }), 3},
      {"extra part", edit([](nlohmann::json& j) { j["PartsInfo"].push_back(j["PartsInfo"][0]); }), 3},
      {"wrong type", edit([](nlohmann::json& j) { j["PartsInfo"][0]["IsCompleted"] = "yes"; }), 3},
      {"claims done", edit([](nlohmann::json& j) {
         j["PartsInfo"][1]["IsCompleted"] = true;
         j["PartsInfo"][1]["HashCrc64Ecma"] = 12345;
       }), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target);
    fake_->ClearFaults();
    FailSecondGet(500, 4);
    DownloadFileInput in = Input("h", target);
    ASSERT_FALSE(DownloadFile(*client_, base::Background(), &in).ok());
    FoldPartLog(in.CheckpointFile);
    WriteFile(in.CheckpointFile, c.mangle(ReadFile(in.CheckpointFile)));
    fake_->ClearFaults();
    fake_->ClearJournal();
    DownloadFileInput again = Input("h", target);
    auto out = DownloadFile(*client_, base::Background(), &again);
    ASSERT_TRUE(out.ok()) << out.err().Message();
    EXPECT_EQ(Ranges().size(), c.fetched);
    EXPECT_TRUE(transfer_test::SameBytes(ReadFile(target), data));
  }
}

// A resumed download checks what the temporary file holds: it ends equal to the object, never
// with another object's bytes or a cut file reported as done.
TEST_F(DownloadFileTest, ResumeTrustsOnlyTheBytesInTheTemporaryFile) {
  const std::string data = Bytes(15 * MiB, 21), other = Bytes(15 * MiB, 22);
  Put(periph_test::kBucket, "first", data);
  Put(periph_test::kBucket, "second", other);
  const std::string target = Path("shared.bin"), temp = Temp("first", target);
  struct Case {
    const char* name;
    std::function<void()> spoil;
    size_t fetched;  // parts the resumed call fetches
  };
  std::vector<Case> cases = {
      {"cut to nothing", [&] { std::filesystem::resize_file(temp, 0); }, 3},
      // It writes a temporary file of its own, so the first object's two parts stay good.
      {"another object's interrupted download",
       [&] {
         FailSecondGet(500, 4);
         DownloadFileInput in = Input("second", target);
         ASSERT_FALSE(DownloadFile(*client_, base::Background(), &in).ok());
         EXPECT_NE(in.tempFile, temp);
         fake_->ClearFaults();
       },
       1},
      {"one part overwritten",
       [&] {
         std::string bytes = ReadFile(temp);
         bytes[1] ^= 1;
         WriteFile(temp, bytes);
       },
       2},
      {"removed", [&] { std::filesystem::remove(temp); }, 3},
      {"longer than the object",
       [&] {
         std::ofstream f(temp, std::ios::binary | std::ios::app);
         f << "tail";
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target);
    fake_->ClearFaults();
    FailSecondGet(500, 4);
    DownloadFileInput in = Input("first", target);
    ASSERT_FALSE(DownloadFile(*client_, base::Background(), &in).ok());
    fake_->ClearFaults();
    c.spoil();
    fake_->ClearJournal();
    DownloadFileInput again = Input("first", target);
    auto out = DownloadFile(*client_, base::Background(), &again);
    ASSERT_TRUE(out.ok()) << out.err().Message();
    EXPECT_EQ(Ranges().size(), c.fetched);
    EXPECT_TRUE(transfer_test::SameBytes(ReadFile(target), data));
    EXPECT_FALSE(Exists(temp));
    EXPECT_FALSE(Exists(again.CheckpointFile));
  }
}

// The HEAD answer is outside input: no length, or a length no object has, is refused before
// anything is written; a length larger than the object fails the parts, never succeeds.
TEST_F(DownloadFileTest, HeadAnswerWithoutOrWithAnImpossibleLengthIsRefused) {
  const std::string data = Bytes(6 * MiB, 23);
  Put(periph_test::kBucket, "lie", data);
  struct Case {
    const char* name;
    nlohmann::json length;
    std::string message;
  };
  std::vector<Case> cases = {
      {"no length", nullptr, "kov: the object's HEAD answer states no valid length."},
      {"2^62", int64_t{1} << 62,
       "kov: an object of 4611686018427387904 bytes is larger than any object can be."},
      {"100 TB", int64_t{100000000000000},
       "kov: an object of 100000000000000 bytes is larger than any object can be."},
      {"twice the object", 12 * MiB, "kov: some download task failed."},
  };
  const std::string target = Path("lie.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->ClearFaults();
    fake_->AddFault({{"method", "HEAD"}, {"key", "^lie$"},
                     {"action", {{"head_content_length", c.length}}}});
    DownloadFileInput in = Input("lie", target);
    auto out = DownloadFile(*client_, base::Background(), &in);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(ClientMessage(out.err()), c.message);
    EXPECT_FALSE(Exists(target));
    if (Exists(in.CheckpointFile)) {
      EXPECT_LT(std::filesystem::file_size(in.CheckpointFile), 4096u);
      std::filesystem::remove(in.CheckpointFile);
    }
    std::filesystem::remove(Temp("lie", target));
  }
  fake_->ClearFaults();
  DownloadFileInput in = Input("lie", target);
  ASSERT_TRUE(DownloadFile(*client_, base::Background(), &in).ok());
  EXPECT_TRUE(transfer_test::SameBytes(ReadFile(target), data));

  // A real object past MaxPartNum parts of the asked size gets larger parts.
  EXPECT_EQ(*fitDownloadPartSize(MaxPartNum * MinPartSize + 1, MinPartSize), MinPartSize + 1);
  EXPECT_EQ(*fitDownloadPartSize(MaxPartNum * MinPartSize, MinPartSize), MinPartSize);
  EXPECT_FALSE(fitDownloadPartSize(MaxPartNum * MaxPartSize + 1, MinPartSize).ok());
}

// A whole-file CRC mismatch removes the checkpoint and the temporary file, so the next call
// starts over instead of failing the same way for ever.
TEST_F(DownloadFileTest, CrcMismatchStartsTheNextCallOver) {
  const std::string data = Bytes(11 * MiB, 24);
  Put(periph_test::kBucket, "crc", data);
  fake_->AddFault({{"method", "HEAD"}, {"key", "^crc$"}, {"count", 1},
                   {"action", {{"wrong_crc", true}}}});
  const std::string target = Path("crc.bin");
  DownloadFileInput in = Input("crc", target);
  auto out = DownloadFile(*client_, base::Background(), &in);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(ClientMessage(out.err()), "kov: crc of entire file mismatch.");
  EXPECT_FALSE(Exists(target));
  EXPECT_FALSE(Exists(Temp("crc", target)));
  EXPECT_FALSE(Exists(in.CheckpointFile));
  fake_->ClearJournal();
  DownloadFileInput again = Input("crc", target);
  ASSERT_TRUE(DownloadFile(*client_, base::Background(), &again).ok());
  EXPECT_EQ(Ranges().size(), 3u);
  EXPECT_TRUE(transfer_test::SameBytes(ReadFile(target), data));
}

// "." and "./" name the working directory as a download target.
TEST_F(DownloadFileTest, WorkingDirectoryAsTarget) {
  fake_->SeedTexts(periph_test::kBucket, {{"w/x.txt", "dot"}});
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  for (const char* target : {".", "./"}) {
    SCOPED_TRACE(target);
    DownloadFileInput in = Input("w/x.txt", target);
    auto out = DownloadFile(*client_, base::Background(), &in);
    EXPECT_TRUE(out.ok()) << out.err().Message();
    EXPECT_EQ(ReadFile(Path("w/x.txt")), "dot");
    std::filesystem::remove(Path("w/x.txt"));
  }
  std::filesystem::current_path(before);
}

struct WarnLines final : Logger {
  void Debug(const std::string&) override {}
  void Error(const std::string&) override {}
  void Fatal(const std::string&) override {}
  void Info(const std::string&) override {}
  void Warn(const std::string& m) override {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(m);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

// A download slower than the client's slow-request threshold logs one warning with the HEAD's
// request id and status; a fast one or a client without a threshold logs none.
TEST_F(DownloadFileTest, SlowDownloadIsLogged) {
  Put(periph_test::kBucket, "slow", Bytes(6 * MiB, 25));
  auto made = NewClientV2(fake_->Endpoint(),
                          {WithRegion("cn-test-1"),
                           WithCredentials(NewStaticCredentials("AKTEST", "SKTEST")),
                           WithHighLatencyLogThreshold(1 << 20)});
  ASSERT_TRUE(made.ok());
  std::shared_ptr<ClientV2> slowClient = *made;
  auto lines = std::make_shared<WarnLines>();
  slowClient->logger = lines;
  fake_->AddFault({{"method", "GET"}, {"key", "^slow$"}, {"count", 1},
                   {"action", {{"delay_ms", 700}}}});
  DownloadFileInput in = Input("slow", Path("slow.bin"));
  auto out = DownloadFile(*slowClient, base::Background(), &in);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  std::vector<std::string> slow;
  for (const std::string& l : lines->lines) {
    if (l.rfind("[kov slow log] requestId: ", 0) == 0 &&
        l.find(" Response StatusCode:200, Cost:") != std::string::npos) {
      slow.push_back(l);
    }
  }
  ASSERT_EQ(slow.size(), 1u);
  EXPECT_NE(slow[0].find(out->HeadObjectV2Output.RequestInfo.RequestID), std::string::npos);

  // The fixture's client has no threshold.
  fake_->AddFault({{"method", "GET"}, {"key", "^slow$"}, {"count", 1},
                   {"action", {{"delay_ms", 700}}}});
  client_->logger = lines;
  lines->lines.clear();
  DownloadFileInput quiet = Input("slow", Path("quiet.bin"));
  ASSERT_TRUE(DownloadFile(*client_, base::Background(), &quiet).ok());
  EXPECT_TRUE(lines->lines.empty());
}

TEST_F(DownloadFileTest, DirectoryTargetsMarkersEmptyObjectsAndChecks) {
  fake_->SeedTexts(periph_test::kBucket, {{"a/b.txt", "hello"}, {"d/", ""}, {"e", ""},
                                          {"../up.txt", "x"}});
  DownloadFileInput in = Input("a/b.txt", dir_ + "/");
  ASSERT_TRUE(DownloadFile(*client_, base::Background(), &in).ok());
  EXPECT_EQ(ReadFile(Path("a/b.txt")), "hello");
  EXPECT_EQ(in.tempFile, Temp("a/b.txt", Path("a/b.txt")));
  // Objects whose texts joined with dots would read alike get temporary files of their own.
  EXPECT_NE(downloadTempFilePath("t", "b", "k.v", ""), downloadTempFilePath("t", "b", "k", "v"));
  EXPECT_NE(downloadTempFilePath("t", "b.k", "v", ""), downloadTempFilePath("t", "b", "k.v", ""));

  DownloadFileInput marker = Input("d/", Path("m") + "/");
  ASSERT_TRUE(DownloadFile(*client_, base::Background(), &marker).ok());
  EXPECT_TRUE(std::filesystem::is_directory(Path("m/d")));
  EXPECT_EQ(events_.count(DownloadEventCreateTempFileSucceed), 1);

  DownloadFileInput empty = Input("e", Path("e.bin"));
  ASSERT_TRUE(DownloadFile(*client_, base::Background(), &empty).ok());
  EXPECT_EQ(ReadFile(Path("e.bin")), "");

  DownloadFileInput up = Input("../up.txt", Path("sub") + "/");
  EXPECT_EQ(DownloadFile(*client_, base::Background(), &up).err(), InvalidFilePath);
  EXPECT_FALSE(Exists(Path("up.txt")));

  DownloadFileInput bad = Input("e", Path("x"));
  bad.PartSize = MinPartSize - 1;
  EXPECT_EQ(ClientMessage(DownloadFile(*client_, base::Background(), &bad).err()),
            "The input part size is invalid, please set it range from 5MB to 5GB");
  bad.PartSize = MaxPartSize;
  bad.TaskNum = -3;
  EXPECT_FALSE(validateDownloadInput(&bad, false));
  EXPECT_EQ(bad.TaskNum, 1);
  EXPECT_EQ(DownloadFile(*client_, base::Background(), nullptr).err(), InputIsNilClientError);

  auto parts = initDownloadPartsInfo(1, MinPartSize);
  ASSERT_TRUE(parts.ok());
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].RangeEnd, 0);
  EXPECT_TRUE(initDownloadPartsInfo(0, MinPartSize)->empty());
  EXPECT_EQ(initDownloadPartsInfo(2 * MinPartSize + 1, MinPartSize)->back().RangeStart,
            2 * MinPartSize);
  EXPECT_EQ(initDownloadPartsInfo(MaxPartNum * MinPartSize + 1, MinPartSize).err(),
            InvalidFilePartNum);
}

// A checkpoint of a release that named every object's temporary file "<target>.temp" is not
// resumed (another object's download may have written that file): the call starts over and
// removes that file with it.
TEST_F(DownloadFileTest, CheckpointOfTheSharedTemporaryNameStartsOver) {
  const std::string data = Bytes(11 * MiB, 61);
  Put(periph_test::kBucket, "legacy", data);
  const std::string target = Path("legacy.bin"), legacy = target + ".temp";
  FailSecondGet(500, 4);
  DownloadFileInput in = Input("legacy", target);
  ASSERT_FALSE(DownloadFile(*client_, base::Background(), &in).ok());
  FoldPartLog(in.CheckpointFile);
  nlohmann::json cp = Checkpoint(in.CheckpointFile);
  ASSERT_TRUE(cp["PartsInfo"][0]["IsCompleted"].get<bool>());
  cp["FileInfo"]["TempFilePath"] = legacy;
  WriteFile(in.CheckpointFile, cp.dump());
  std::filesystem::rename(in.tempFile, legacy);
  fake_->ClearFaults();
  fake_->ClearJournal();
  DownloadFileInput again = Input("legacy", target);
  auto out = DownloadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_EQ(Ranges().size(), 3u);
  EXPECT_TRUE(transfer_test::SameBytes(ReadFile(target), data));
  EXPECT_FALSE(Exists(legacy));
  EXPECT_FALSE(Exists(again.tempFile));
  EXPECT_FALSE(Exists(again.CheckpointFile));
}

// Targets of one name in two directories, downloads of one object with one checkpoint
// directory: each keeps a checkpoint of its own, so the one that stopped resumes its missing
// part alone after the other ran to its end.
TEST_F(DownloadFileTest, TwoTargetsOfOneNameWithOneCheckpointDirectory) {
  const std::string data = PutObjForTwoTargets(9);
  FailSecondGet(500, 4);
  DownloadFileInput first = InputWithCheckpointDir(Path("a/same.bin"));
  ASSERT_FALSE(DownloadFile(*client_, base::Background(), &first).ok());
  ASSERT_TRUE(Exists(first.CheckpointFile));
  fake_->ClearFaults();

  DownloadFileInput other = InputWithCheckpointDir(Path("b/same.bin"));
  auto done = DownloadFile(*client_, base::Background(), &other);
  ASSERT_TRUE(done.ok()) << done.err().Message();
  EXPECT_TRUE(transfer_test::SameBytes(ReadFile(Path("b/same.bin")), data));
  EXPECT_NE(other.CheckpointFile, first.CheckpointFile);
  ASSERT_TRUE(Exists(first.CheckpointFile)) << "the other target's download removed it";

  fake_->ClearJournal();
  DownloadFileInput again = InputWithCheckpointDir(Path("a/same.bin"));
  auto resumed = DownloadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(resumed.ok()) << resumed.err().Message();
  EXPECT_EQ(Ranges(), std::vector<std::string>{"bytes=5242880-10485759"});
  EXPECT_TRUE(transfer_test::SameBytes(ReadFile(Path("a/same.bin")), data));
  EXPECT_TRUE(std::filesystem::is_empty(Path("cp")));
}

// A checkpoint an earlier release named in the checkpoint directory after the target's name
// alone is resumed by its own target and left alone by another target of that name.
TEST_F(DownloadFileTest, CheckpointOfTheEarlierNameInACheckpointDirectory) {
  const std::string data = PutObjForTwoTargets(10);
  FailSecondGet(500, 4);
  DownloadFileInput first = InputWithCheckpointDir(Path("a/same.bin"));
  ASSERT_FALSE(DownloadFile(*client_, base::Background(), &first).ok());
  fake_->ClearFaults();
  const std::string legacy = Path("cp/same.bin." +
                                  checkpointPathMd5(periph_test::kBucket, "obj", "") + ".download");
  ASSERT_NE(first.CheckpointFile, legacy);
  std::filesystem::rename(first.CheckpointFile, legacy);
  if (Exists(partLogPath(first.CheckpointFile))) {
    std::filesystem::rename(partLogPath(first.CheckpointFile), partLogPath(legacy));
  }

  DownloadFileInput other = InputWithCheckpointDir(Path("b/same.bin"));
  ASSERT_TRUE(DownloadFile(*client_, base::Background(), &other).ok());
  EXPECT_NE(other.CheckpointFile, legacy);
  ASSERT_TRUE(Exists(legacy)) << "another target's download took the stored checkpoint";

  fake_->ClearJournal();
  DownloadFileInput again = InputWithCheckpointDir(Path("a/same.bin"));
  auto resumed = DownloadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(resumed.ok()) << resumed.err().Message();
  EXPECT_EQ(again.CheckpointFile, legacy);
  EXPECT_EQ(Ranges(), std::vector<std::string>{"bytes=5242880-10485759"});
  EXPECT_TRUE(transfer_test::SameBytes(ReadFile(Path("a/same.bin")), data));
  EXPECT_TRUE(std::filesystem::is_empty(Path("cp")));
}

// A later call for the same object and target that starts as soon as the first call has
// renamed its temporary file, and stops with a part missing: the first call's end leaves the
// later call's checkpoint alone, and the later call's next run fetches that part alone.
TEST_F(DownloadFileTest, LaterCallsCheckpointOutlivesTheFirstCallsEnd) {
  const std::string data = Bytes(11 * MiB, 11);
  Put(periph_test::kBucket, "obj", data);
  const std::string target = Path("late.bin");
  struct : DownloadEventListener {
    void EventChange(const DownloadEvent& e) override {
      if (e.Type != DownloadEventRenameTempFileSucceed || !onRename) return;
      auto run = std::move(onRename);
      onRename = nullptr;
      run();
    }
    std::function<void()> onRename;
  } renamed;
  std::string laterCheckpoint;
  renamed.onRename = [&] {
    FailSecondGet(500, 4);
    DownloadFileInput later = Input("obj", target);
    EXPECT_FALSE(DownloadFile(*client_, base::Background(), &later).ok());
    fake_->ClearFaults();
    laterCheckpoint = later.CheckpointFile;
  };
  DownloadFileInput first = Input("obj", target);
  first.DownloadEventListener = &renamed;
  auto out = DownloadFile(*client_, base::Background(), &first);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  ASSERT_FALSE(laterCheckpoint.empty()) << "the later call did not run";
  ASSERT_TRUE(Exists(laterCheckpoint)) << "the first call's end removed the later call's";

  fake_->ClearJournal();
  DownloadFileInput again = Input("obj", target);
  auto resumed = DownloadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(resumed.ok()) << resumed.err().Message();
  EXPECT_EQ(Ranges(), std::vector<std::string>{"bytes=5242880-10485759"});
  EXPECT_TRUE(transfer_test::SameBytes(ReadFile(target), data));
  EXPECT_FALSE(Exists(again.CheckpointFile));
}

// A rename onto the target that fails (a directory took the target's name meanwhile) keeps
// the finished download resumable: the next call fetches nothing again.
TEST_F(DownloadFileTest, FailedRenameKeepsTheCheckpoint) {
  const std::string data = Bytes(11 * MiB, 12);
  Put(periph_test::kBucket, "obj", data);
  const std::string target = Path("taken.bin");
  struct : DownloadEventListener {
    void EventChange(const DownloadEvent& e) override {
      if (e.Type == DownloadEventDownloadPartSucceed) {
        std::filesystem::create_directories(dir + "/inside");
      }
      if (e.Type == DownloadEventRenameTempFileFailed) failed++;
    }
    std::string dir;
    int failed = 0;
  } blocking;
  blocking.dir = target;
  DownloadFileInput in = Input("obj", target);
  in.DownloadEventListener = &blocking;
  ASSERT_FALSE(DownloadFile(*client_, base::Background(), &in).ok());
  EXPECT_EQ(blocking.failed, 1);
  ASSERT_TRUE(Exists(in.CheckpointFile));

  std::filesystem::remove_all(target);
  fake_->ClearJournal();
  DownloadFileInput again = Input("obj", target);
  auto out = DownloadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(out.ok()) << out.err().Message();
  EXPECT_TRUE(Ranges().empty());
  EXPECT_TRUE(transfer_test::SameBytes(ReadFile(target), data));
  EXPECT_FALSE(Exists(again.CheckpointFile));
}

// A call asked to discard its work (Cancel with abort) just after it renamed its temporary
// file cleans up once it lets go of its lock: the names it cleans are then a later call's, whose
// temporary file and checkpoint must stay.
TEST_F(DownloadFileTest, LateDiscardLeavesTheLaterCallsFiles) {
  const std::string data = Bytes(11 * MiB, 13);
  Put(periph_test::kBucket, "obj", data);
  const std::string target = Path("late.bin");
  std::shared_ptr<CancelHook> hook = NewCancelHook();
  struct : DownloadEventListener {
    void EventChange(const DownloadEvent& e) override {
      if (e.Type != DownloadEventRenameTempFileSucceed || !onRename) return;
      auto run = std::move(onRename);
      onRename = nullptr;
      run();
    }
    std::function<void()> onRename;
  } renamed;
  DownloadFileInput later = Input("obj", target);
  renamed.onRename = [&] {
    hook->Cancel(true);
    FailSecondGet(500, 4);
    EXPECT_FALSE(DownloadFile(*client_, base::Background(), &later).ok());
    fake_->ClearFaults();
  };
  DownloadFileInput first = Input("obj", target);
  first.DownloadEventListener = &renamed;
  first.CancelHook = hook;
  (void)DownloadFile(*client_, base::Background(), &first);
  ASSERT_FALSE(later.CheckpointFile.empty()) << "the later call did not run";
  EXPECT_TRUE(Exists(later.tempFile)) << "the first call removed the later call's";
  EXPECT_TRUE(Exists(later.CheckpointFile)) << "the first call removed the later call's";

  fake_->ClearJournal();
  DownloadFileInput again = Input("obj", target);
  auto resumed = DownloadFile(*client_, base::Background(), &again);
  ASSERT_TRUE(resumed.ok()) << resumed.err().Message();
  EXPECT_EQ(Ranges(), std::vector<std::string>{"bytes=5242880-10485759"});
  EXPECT_TRUE(transfer_test::SameBytes(ReadFile(target), data));
}

// A discard asked while the call runs removes its temporary file and checkpoint.
TEST_F(DownloadFileTest, DiscardWhileRunningRemovesTheCallsFiles) {
  Put(periph_test::kBucket, "obj", Bytes(11 * MiB, 14));
  std::shared_ptr<CancelHook> hook = NewCancelHook();
  struct : DownloadEventListener {
    void EventChange(const DownloadEvent& e) override {
      if (e.Type == DownloadEventDownloadPartSucceed) hook->Cancel(true);
    }
    CancelHook* hook = nullptr;
  } cancelling;
  cancelling.hook = hook.get();
  DownloadFileInput in = Input("obj", Path("gone.bin"));
  in.DownloadEventListener = &cancelling;
  in.CancelHook = hook;
  ASSERT_FALSE(DownloadFile(*client_, base::Background(), &in).ok());
  EXPECT_FALSE(Exists(in.tempFile));
  EXPECT_FALSE(Exists(in.CheckpointFile));
  EXPECT_FALSE(Exists(Path("gone.bin")));
}

}  // namespace
}  // namespace kov

// The part logs beside the checkpoint files: a finished part is one appended line, read back
// onto its record only when the line is whole, its CRC-64 holds, it belongs to the record and
// it fits its place; a record rewritten in full starts a new log.
#include "lib/kov/transfer_checkpoint.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/kov/transfer_fixture_test.h"
#include "lib/sys/crc64/crc64.h"

namespace kov {
namespace {

using transfer_test::ReadFile;
using transfer_test::WriteFile;

using transfer_test::MiB;

// A download record of four 5 MiB parts of the object with ETag "e", none completed.
downloadCheckpointRecord FourParts() {
  downloadCheckpointRecord r;
  r.Bucket = "b";
  r.Key = "k";
  r.PartSize = 5 * MiB;
  r.ObjectInfo.Etag = "\"e\"";
  r.ObjectInfo.ObjectSize = 20 * MiB;
  r.PartsInfo = *initDownloadPartsInfo(r.ObjectInfo.ObjectSize, r.PartSize);
  return r;
}

// A log line made without the client's code: the CRC-64 of the entry's JSON in 16 hex digits.
std::string Line(const nlohmann::json& entry) {
  std::string json = entry.dump();
  char crc[17];
  std::snprintf(crc, sizeof crc, "%016llx",
                static_cast<unsigned long long>(sys::crc64::Checksum(json)));
  return std::string(crc) + " " + json + "\n";
}

nlohmann::json Part2(const std::string& owner) {
  return {{"Owner", owner},
          {"Part",
           {{"PartNumber", 2}, {"RangeStart", 5 * MiB}, {"RangeEnd", 10 * MiB - 1},
            {"HashCrc64Ecma", 77}, {"IsCompleted", true}}}};
}

TEST(PartLog, OnlyWholeIntactFittingLinesOfTheRecordAreTaken) {
  const std::string good = Line(Part2("\"e\""));
  auto edited = [](std::function<void(nlohmann::json&)> f) {
    nlohmann::json e = Part2("\"e\"");
    f(e);
    return Line(e);
  };
  std::string badCrc = good;
  badCrc[3] = badCrc[3] == '0' ? '1' : '0';
  std::string badBody = good;
  badBody[badBody.find("77")] = '8';
  struct Case {
    const char* name;
    std::string text;
    bool taken;
  };
  std::vector<Case> cases = {
      {"whole line", good, true},
      {"torn before its end of line", good.substr(0, good.size() - 1), false},
      {"torn in the middle", good.substr(0, good.size() / 2), false},
      {"CRC digit changed", badCrc, false},
      {"body changed under the CRC", badBody, false},
      {"upper-case CRC digits", [&] {
         std::string t = good;
         for (size_t i = 0; i < 16; i++) t[i] = static_cast<char>(std::toupper(t[i]));
         return t == good ? std::string("x") : t;
       }(), false},
      {"another owner", Line(Part2("\"other\"")), false},
      {"part 0", edited([](nlohmann::json& e) { e["Part"]["PartNumber"] = 0; }), false},
      {"part beyond the list", edited([](nlohmann::json& e) { e["Part"]["PartNumber"] = 9; }),
       false},
      {"moved range", edited([](nlohmann::json& e) { e["Part"]["RangeStart"] = 1; }), false},
      {"not completed", edited([](nlohmann::json& e) { e["Part"]["IsCompleted"] = false; }),
       false},
      {"wrong type", edited([](nlohmann::json& e) { e["Part"]["RangeEnd"] = "x"; }), false},
      {"longer than a line may be",
       edited([](nlohmann::json& e) { e["Owner"] = std::string(kPartLogLineLimit, 'o'); }),
       false},
      {"garbage, then a whole line", "\x01\xff garbage\n" + good, true},
      {"a torn line run into the next", good.substr(0, 30) + good, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    downloadCheckpointRecord r = FourParts();
    EXPECT_EQ(applyPartLog(c.text, &r), c.taken ? 1u : 0u);
    EXPECT_EQ(r.PartsInfo[1].IsCompleted, c.taken);
    EXPECT_EQ(r.PartsInfo[1].HashCrc64ecma, c.taken ? 77u : 0u);
    for (size_t i : {0u, 2u, 3u}) EXPECT_FALSE(r.PartsInfo[i].IsCompleted);
    ASSERT_EQ(r.PartsInfo.size(), 4u);
  }
}

class PartLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "kov_part_log_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// A process killed in the middle of an append leaves a torn last line: cut at every byte, the
// log gives back exactly the parts whose lines are whole.
TEST_F(PartLogFileTest, AnAppendCutAtAnyByteNeverCountsItsPart) {
  downloadCheckpoint cp;
  cp.rec = FourParts();
  cp.checkpointPath = dir_ + "/t.download";
  ASSERT_FALSE(cp.WriteToFile());
  const std::string json = ReadFile(cp.checkpointPath);
  for (int64_t n : {1, 3}) {
    downloadPartInfo p = cp.rec.PartsInfo[static_cast<size_t>(n - 1)];
    p.IsCompleted = true;
    p.HashCrc64ecma = 1000 + static_cast<uint64_t>(n);
    cp.UpdatePartsInfo(p);
    auto text = cp.TakeChanges();
    ASSERT_TRUE(text.ok());
    ASSERT_FALSE(cp.StoreChanges(*text));
  }
  EXPECT_EQ(ReadFile(cp.checkpointPath), json);  // a finished part never rewrites the record
  const std::string log = ReadFile(partLogPath(cp.checkpointPath));
  const size_t firstEnd = log.find('\n') + 1;
  ASSERT_GT(firstEnd, 0u);
  for (size_t cut = 0; cut <= log.size(); cut++) {
    WriteFile(partLogPath(cp.checkpointPath), log.substr(0, cut));
    downloadCheckpointRecord r = FourParts();
    bool found = false;
    size_t taken = loadPartLog(cp.checkpointPath, &r, &found);
    EXPECT_TRUE(found);
    const bool first = cut >= firstEnd, second = cut == log.size();
    ASSERT_EQ(taken, (first ? 1u : 0u) + (second ? 1u : 0u)) << "cut at " << cut;
    EXPECT_EQ(r.PartsInfo[0].IsCompleted, first);
    EXPECT_EQ(r.PartsInfo[2].IsCompleted, second);
    EXPECT_FALSE(r.PartsInfo[1].IsCompleted || r.PartsInfo[3].IsCompleted);
  }
}

// Writing the whole record (a fresh one, or the log folded in on resume) removes the log first,
// so an older log never extends a newer record; the upload's lines carry its upload id.
TEST_F(PartLogFileTest, AWholeRecordStartsANewLogAndUploadLinesNameTheirUpload) {
  uploadCheckpoint cp;
  cp.checkpointPath = dir_ + "/f.upload";
  cp.rec.Bucket = "b";
  cp.rec.Key = "k";
  cp.rec.UploadID = "first";
  cp.rec.PartSize = 5 * MiB;
  cp.rec.FileInfo.Size = 11 * MiB;
  cp.rec.PartsInfo = *initUploadPartsInfo(11 * MiB, 5 * MiB);
  ASSERT_FALSE(cp.WriteToFile());
  uploadPartInfo p = cp.rec.PartsInfo[0];
  p.IsCompleted = true;
  p.ETag = "\"t\"";
  cp.UpdatePartsInfo(p);
  ASSERT_FALSE(cp.StoreChanges(*cp.TakeChanges()));
  EXPECT_EQ(*cp.TakeChanges(), "");  // taken once

  uploadCheckpointRecord sameUpload, otherUpload;
  ASSERT_TRUE(loadCheckPoint(cp.checkpointPath, &sameUpload));
  otherUpload = sameUpload;
  otherUpload.UploadID = "second";
  bool found = false;
  EXPECT_EQ(loadPartLog(cp.checkpointPath, &sameUpload, &found), 1u);
  EXPECT_EQ(sameUpload.PartsInfo[0].ETag, "\"t\"");
  EXPECT_EQ(loadPartLog(cp.checkpointPath, &otherUpload, &found), 0u);

  cp.rec = sameUpload;
  ASSERT_FALSE(cp.WriteToFile());
  EXPECT_FALSE(std::filesystem::exists(partLogPath(cp.checkpointPath)));
  uploadCheckpointRecord folded;
  ASSERT_TRUE(loadCheckPoint(cp.checkpointPath, &folded));
  EXPECT_TRUE(folded.PartsInfo[0].IsCompleted);
  EXPECT_EQ(loadPartLog(cp.checkpointPath, &folded, &found), 0u);
  EXPECT_FALSE(found);

  removeCheckpointFiles(cp.checkpointPath);
  EXPECT_FALSE(std::filesystem::exists(cp.checkpointPath));
}

// An append that fails keeps its lines for the next one, as a failed rewrite of the whole
// record was made good by the next part's rewrite.
TEST_F(PartLogFileTest, AFailedAppendIsMadeGoodByTheNext) {
  downloadCheckpoint cp;
  cp.rec = FourParts();
  cp.checkpointPath = dir_ + "/f.download";
  ASSERT_FALSE(cp.WriteToFile());
  auto finish = [&](int64_t n) {
    downloadPartInfo p = cp.rec.PartsInfo[static_cast<size_t>(n - 1)];
    p.IsCompleted = true;
    cp.UpdatePartsInfo(p);
    return cp.StoreChanges(*cp.TakeChanges());
  };
  std::filesystem::create_directory(partLogPath(cp.checkpointPath));  // appends fail
  EXPECT_TRUE(finish(1));
  std::filesystem::remove(partLogPath(cp.checkpointPath));
  WriteFile(partLogPath(cp.checkpointPath), "0123456789abcdef {\"Own");  // a torn earlier line
  EXPECT_FALSE(finish(3));
  downloadCheckpointRecord r = FourParts();
  bool found = false;
  EXPECT_EQ(loadPartLog(cp.checkpointPath, &r, &found), 2u);
  EXPECT_TRUE(r.PartsInfo[0].IsCompleted && r.PartsInfo[2].IsCompleted);
}

}  // namespace
}  // namespace kov

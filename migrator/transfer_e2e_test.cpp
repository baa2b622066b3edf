// The transfer driver end to end: a 1000-entry pack of local files assigned by the fake
// management service and uploaded into the fake kov store.
#include <gtest/gtest.h>

#include <random>

#include "lib/base/fmt.h"
#include "lib/sys/crc64/crc64.h"
#include "migrator/fake_services.h"
#include "migrator/transfer_fixture.h"
#include "testing/eventually.h"

namespace migrator {
namespace {

// The inherited suite supplies the management service, zelm_, and its client.
class TransferDriver : public testutil::FakeZelmSuite {};

// Each of the 1000 entries has one expected outcome: 995 uploaded, 3 failed, 1 skipped and 1
// nonexistent.
TEST_F(TransferDriver, AssignedPackLandsWithEqualCrcsAndFailuresInTheFailedPack) {
  testutil::KovTargetFixture fx;
  std::string why;
  ASSERT_TRUE(fx.Start(&why)) << why;
  pack::PackModel p;
  p.Level = 0;
  p.Order = 1;
  std::map<std::string, std::string> bodies;
  // A fixed seed gives the same sizes and bytes on every run.
  std::mt19937 rng(7);
  for (int i = 0; i < 1000; ++i) {
    const std::string key = base::Sprintf("dir%d/file%04d", i % 7, i);
    // Sizes run from 0 to 2999, so empty files are possible.
    std::string body(static_cast<size_t>(rng() % 3000), '\0');
    for (auto& c : body) c = static_cast<char>(rng());
    fx.WriteFile(key, body);
    bodies[key] = body;
    pack::ObjectEntry e;
    e.Key = key;
    e.Size = static_cast<int64_t>(body.size());
    e.CRC64 = std::to_string(sys::crc64::Checksum(body));
    p.ObjsList.push_back(e);
    p.ObjsSize += e.Size;
  }
  p.ObjsCount = 1000;
  // Three entries whose writes are refused for good, one symbolic link, one source gone.
  const std::set<std::string> refused = {"dir1/file0001", "dir2/file0002", "dir3/file0003"};
  // The file on disk stays a regular one; only the flag in the pack entry marks it as a link.
  p.ObjsList[10].IsSymlink = true;
  // Removed after its size was listed, so the nonexistent bytes are still counted from the entry.
  std::filesystem::remove(fx.root + "/" + p.ObjsList[20].Key);
  auto packs = fx.Packs();
  // Stored before the action starts, because the driver loads the pack by level and order.
  ASSERT_FALSE(packs->SavePack(p, 1, pack::PackTypeFile, false));
  // The pattern could match nine names, but the directory is i % 7, so only the three refused keys
  // exist among them.
  fx.kov->AddFault({{"method", "PUT"}, {"bucket", "dst"}, {"key", "^dir[123]/file000[123]$"}, {"count", -1},
                    {"action", {{"status", 403}}}});

  // The task id equals the one in fx.Param, and level "0" with order 1 names the pack saved above.
  zelm_->SetTask({{"task_id", 7}, {"list", false}, {"assign_file_packs", {{"0", {1}}}}});
  auto param = fx.Param(packs, Client());
  auto m = NewMigrator(param);
  m->DoTransferAction();
  // The driver reports "0-1" only after the saver's final save, so both stored packs can be read
  // once this appears.
  ASSERT_TRUE(testing_util::Eventually([&] { return zelm_->Tasks()["7"]["finished"].contains("0-1"); },
                                       std::chrono::seconds(45)));
  // Cancelling before the report would suppress it, since the driver returns without reporting
  // once its context is done.
  m->Cancel();

  int64_t okBytes = 0, failedBytes = 0, skipBytes = 0, goneBytes = 0;
  for (size_t i = 0; i < p.ObjsList.size(); ++i) {
    const auto& e = p.ObjsList[i];
    // Expected byte totals add up listed sizes, for entries that uploaded nothing as well.
    if (refused.count(e.Key)) {
      failedBytes += e.Size;
    } else if (i == 10) {
      skipBytes += e.Size;
    } else if (i == 20) {
      goneBytes += e.Size;
    } else {
      okBytes += e.Size;
      auto stored = fx.kov->Object("dst", e.Key);
      ASSERT_TRUE(stored.has_value()) << e.Key;
      // Checks the bytes the store really holds against the checksum listed before the upload.
      EXPECT_EQ(std::to_string(sys::crc64::Checksum(*stored)), e.CRC64) << e.Key;
    }
  }
  auto counters = zelm_->Tasks()["7"]["finished"]["0-1"];
  EXPECT_EQ(counters["SucceedCount"], 995);
  EXPECT_EQ(counters["SucceedBytes"], okBytes);
  EXPECT_EQ(counters["FailedCount"], 3);
  EXPECT_EQ(counters["FailedBytes"], failedBytes);
  EXPECT_EQ(counters["SkippedCount"], 1);
  EXPECT_EQ(counters["SkippedBytes"], skipBytes);
  EXPECT_EQ(counters["NonexistentCount"], 1);
  EXPECT_EQ(counters["NonexistentBytes"], goneBytes);
  EXPECT_EQ(m->SuccessCount(), 995);
  EXPECT_EQ(zelm_->Tasks()["7"]["status"], "Finished");

  auto saved = *packs->LoadPack(0, 1, pack::PackTypeFile);
  EXPECT_EQ(saved->TransferOKCount, 995);
  EXPECT_EQ(saved->ObjsList[10].ErrMsg, "skip symlink");
  // An entry left in the initial state would be one whose result never reached the saver.
  for (const auto& e : saved->ObjsList) EXPECT_NE(e.State, pack::ObjStateInit) << e.Key;
  auto failed = packs->LoadPackByName("failed/file/0/1");
  ASSERT_TRUE(failed.ok()) << failed.err().Message();
  EXPECT_EQ((*failed)->ObjsCount, 3);
  ASSERT_EQ((*failed)->ObjsList.size(), 3u);
  for (const auto& e : (*failed)->ObjsList) {
    EXPECT_TRUE(refused.count(e.Key)) << e.Key;
    // Failed entries are reset to the initial state, the one the driver counts as open, so this
    // pack can be transferred like a new one.
    EXPECT_EQ(e.State, pack::ObjStateInit);
  }
}

}  // namespace
}  // namespace migrator

// Whole tasks through the agent: the fake management service's task machine hands out the
// actions (List or Prepare, then Transfer of the reported packs) and the agent's engine copies
// a local tree, an s3rver bucket, a kov bucket read as an S3 source and the URLs of a key list
// served by nginx into the fake kov store. Every object must land with the source's bytes and CRC-64, and the service must have
// seen the end of the listing and every pack finished with its counters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>

#include "lib/base/fmt.h"
#include "migrator/agent/agent_migrate_fixture.h"
#include "testing/s3rver/peers.h"

namespace migrator::agent {
namespace {

using nlohmann::json;
using testutil::Bytes;
using testutil::MiB;

class AgentMigrate : public testutil::AgentMigrateSuite {};

void WriteTree(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [key, body] : files) {
    std::filesystem::path p = std::filesystem::path(root) / key;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << body;
  }
}

// The counters of every finished pack add up to what was moved, and nothing failed or was
// skipped; `gone` entries were missing at the source.
void ExpectCounters(const json& task, int64_t count, int64_t bytes, int64_t gone = 0) {
  EXPECT_EQ(testutil::Sum(task, "SucceedCount"), count);
  EXPECT_EQ(testutil::Sum(task, "SucceedBytes"), bytes);
  EXPECT_EQ(testutil::Sum(task, "FailedCount"), 0);
  EXPECT_EQ(testutil::Sum(task, "SkippedCount"), 0);
  EXPECT_EQ(testutil::Sum(task, "NonexistentCount"), gone);
}

TEST_F(AgentMigrate, LocalTreeLandsInKovWithEqualCrcs) {
  testutil::TempDir src;
  std::map<std::string, std::string> files;
  int64_t bytes = 0;
  for (int i = 0; i < 36; ++i) {
    std::string key = base::Sprintf("d%d/s%d/f%02d.txt", i % 3, i % 4, i);
    if (i % 5 == 0) key = base::Sprintf("top%02d", i);
    if (i % 7 == 0) key = base::Sprintf("d%d/s%d/deep/x%d/f%02d", i % 3, i % 2, i % 3, i);
    files[key] = Bytes(static_cast<size_t>(i * 97 % 3000), static_cast<uint32_t>(i));
  }
  files["empty"] = "";
  files["d1/big.bin"] = Bytes(9 * MiB + 17, 99);  // three 4 MiB parts
  for (const auto& [k, b] : files) bytes += static_cast<int64_t>(b.size());
  WriteTree(src.path, files);
  // The directories of the tree, which the local source lists as entries too.
  std::set<std::string> dirs;
  for (const auto& [key, body] : files) {
    for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      dirs.insert(key.substr(0, slash + 1));
    }
  }

  StartAgent({{"ProtocolType", "LocalFS"}, {"AddressAccessConfig", {{"LocalFs", {{"BasePath", src.path}}}}}},
             json::object());
  json task = WaitTaskEnd();
  ASSERT_EQ(task["status"], "Finished") << task.dump();
  EXPECT_TRUE(task["failed"].is_null());
  EXPECT_EQ(task["list_finished"], true);
  EXPECT_TRUE(task["open_file_packs"].empty());
  EXPECT_FALSE(task["file_packs"].empty());
  ExpectLanded(files);
  // Directories land as empty folder objects.
  for (const auto& d : dirs) {
    auto got = Target(d);
    EXPECT_TRUE(got.found) << d;
    EXPECT_TRUE(got.body.empty()) << d;
  }
  ExpectCounters(task, static_cast<int64_t>(files.size() + dirs.size()), bytes);
  EXPECT_EQ(MultipartKeys(), std::vector<std::string>{"d1/big.bin"});
  auto engine = agent_->Engine(testutil::kMigrateTaskId);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->SuccessCount(), static_cast<int64_t>(files.size() + dirs.size()));
  EXPECT_TRUE(testing_util::Eventually([] { return ReportedExecuting(); }, std::chrono::seconds(5)));
}

// An S3-compatible source by kind and vendor: s3rver for the flat listing ("S3") and the
// directory-style one ("S3Directory", folder by folder), the kov store's own reader for the
// vendor "KOV". Pages of two keys, so every folder needs continuations.
struct S3Case {
  const char* kind;
  const char* vendor;
};
void PrintTo(const S3Case& c, std::ostream* os) { *os << c.kind << "/" << c.vendor; }

class AgentMigrateS3 : public testutil::AgentMigrateSuite, public ::testing::WithParamInterface<S3Case> {};

TEST_P(AgentMigrateS3, BucketLandsInKovWithEqualCrcs) {
  const std::string kind = GetParam().kind;
  const std::string vendor = GetParam().vendor;
  const std::map<std::string, std::string> files = {
      {"a/1.txt", "one"},
      {"a/2.txt", "two"},
      {"a/sub/3.txt", Bytes(2500, 3)},
      {"a/sub/4.txt", Bytes(10, 9)},
      {"a/sub/5.txt", Bytes(11, 10)},
      {"b.txt", "0123456789abcdef"},
      {"c d+e%.txt", "odd name"},
      {"z/last", Bytes(700, 4)},
      {"big.bin", Bytes(5 * MiB + 3, 5)},  // two parts
  };
  int64_t bytes = 0;
  for (const auto& [key, body] : files) bytes += static_cast<int64_t>(body.size());
  std::unique_ptr<testing_util::s3peers::Peer> s3;
  json access;
  if (vendor == "KOV") {
    for (const auto& [key, body] : files) PutObject("SAK", "SSK", "src", key, body);
    access = {{"Ak", "SAK"}, {"Sk", "SSK"}, {"Region", "cn-test-1"}, {"Endpoint", kov_->Endpoint()}};
  } else {
    std::string why;
    s3 = testing_util::s3peers::StartS3rver({"src"}, &why);
    ASSERT_NE(s3, nullptr) << why;
    for (const auto& [key, body] : files) {
      ASSERT_TRUE(testing_util::s3peers::PutObject(s3->port(), "src", key, body, {}, &why)) << why;
    }
    access = {{"Ak", "S3RVER"}, {"Sk", "S3RVER"}, {"Region", "us-east-1"},
              {"Endpoint", base::Sprintf("http://127.0.0.1:%d", s3->port())}};
  }
  access["Bucket"] = "src";
  access["Vendor"] = vendor;

  StartAgent({{"ProtocolType", kind}, {"AddressAccessConfig", {{kind, access}}}}, json::object(),
             {{"ListMaxKeys", 2}, {"GenerateReport", false}});
  json task = WaitTaskEnd();
  ASSERT_EQ(task["status"], "Finished") << task.dump();
  EXPECT_EQ(task["list_finished"], true);
  EXPECT_TRUE(task["open_file_packs"].empty());
  ExpectLanded(files);
  ExpectCounters(task, static_cast<int64_t>(files.size()), bytes);
  EXPECT_EQ(MultipartKeys(), std::vector<std::string>{"big.bin"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, AgentMigrateS3,
                         ::testing::Values(S3Case{"S3", "AWS"}, S3Case{"S3Directory", "AWS"},
                                           S3Case{"S3", "KOV"}, S3Case{"S3Directory", "KOV"}),
                         [](const ::testing::TestParamInfo<S3Case>& info) {
                           return std::string(info.param.kind) + "_" + info.param.vendor;
                         });

// A kov bucket read as an S3 source whose continuation-token listing (pages of 4) names "k00"
// again on its third page among new keys: the object lands once, written once, and the task's
// listing and transfer count each of the 11 objects once.
TEST_F(AgentMigrate, KeyATokenListingNamesAgainTwoPagesLaterMigratesOnce) {
  std::map<std::string, std::string> files;
  int64_t bytes = 0;
  for (int i = 0; i < 11; ++i) {
    const std::string key = base::Sprintf("k%02d", i);
    files[key] = Bytes(static_cast<size_t>(100 + i), static_cast<uint32_t>(i));
    bytes += static_cast<int64_t>(files[key].size());
    PutObject("SAK", "SSK", "src", key, files[key]);
  }
  auto page = [&](std::vector<std::string> keys, const std::string& next) {
    json contents = json::array();
    for (const std::string& k : keys) {
      contents.push_back({{"Key", k},
                          {"Size", files[k].size()},
                          {"HashCrc64Ecma", std::to_string(sys::crc64::Checksum(files[k]))}});
    }
    json body = {{"IsTruncated", !next.empty()}, {"KeyCount", keys.size()}, {"Contents", contents}};
    if (!next.empty()) body["NextContinuationToken"] = next;
    return body.dump();
  };
  // The pages by the token they answer (the first page's request carries none).
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"continuation-token=t2(&|$)", page({"k00", "k08", "k09", "k10"}, "")},
      {"continuation-token=t1(&|$)", page({"k04", "k05", "k06", "k07"}, "t2")},
      {"list-type=2", page({"k00", "k01", "k02", "k03"}, "t1")},
  };
  for (const auto& [query, body] : pages) {
    kov_->AddFault({{"method", "GET"},
                    {"bucket", "src"},
                    {"key", "^$"},
                    {"query", query},
                    {"action", {{"status", 200}, {"body", "raw"}, {"raw", body}}}});
  }
  json access = {{"Ak", "SAK"}, {"Sk", "SSK"}, {"Region", "cn-test-1"}, {"Endpoint", kov_->Endpoint()},
                 {"Bucket", "src"}, {"Vendor", "KOV"}};
  StartAgent({{"ProtocolType", "S3"}, {"AddressAccessConfig", {{"S3", access}}}}, json::object(),
             {{"ListMaxKeys", 4}, {"GenerateReport", false}});
  json task = WaitTaskEnd();
  ASSERT_EQ(task["status"], "Finished") << task.dump();
  ExpectLanded(files);
  ExpectCounters(task, 11, bytes);
  int64_t listed = 0;
  for (const auto& r : task["list_reports"]) {
    if (!r.contains("FinishedFilePacks")) continue;
    for (const auto& [level, orders] : r["FinishedFilePacks"].items()) {
      for (const auto& [order, counters] : orders.items()) listed += counters.value("SucceedCount", int64_t{0});
    }
  }
  EXPECT_EQ(listed, 11);
  int writes = 0;
  for (const auto& e : kov_->Journal()) {
    if (e.value("bucket", "") == "dst" && e.value("method", "") == "PUT" && e.value("key", "") == "k00") writes++;
  }
  EXPECT_EQ(writes, 1);
}

TEST_F(AgentMigrate, HttpKeyListLandsInKovWithEqualCrcs) {
  const std::string prefix = testing_util::s3peers::MakeTempDir("agent-nginx-");
  const std::string www = prefix + "/www";
  // A served file, the URL path and the key as the list line writes them (percent-escaped), and
  // the object key it must land under: keys are chosen by the list, not by the URL.
  struct Line {
    std::string file, urlPath, listKey, key, body;
  };
  const std::vector<Line> lines = {
      {"docs/a.txt", "docs/a.txt", "web/docs/a.txt", "web/docs/a.txt", "alpha"},
      {"docs/deep/b.bin", "docs/deep/b.bin", "web/b.bin", "web/b.bin", Bytes(4000, 6)},
      {"c.txt", "c.txt", "c", "c", Bytes(1, 7)},
      {"sp ace.txt", "sp%2520ace.txt", "web/sp%2Cace%25.txt", "web/sp,ace%.txt", "escaped"},
      {"large.bin", "large.bin", "web/large.bin", "web/large.bin", Bytes(6 * MiB + 5, 8)},  // multipart
  };
  // A URL that answers 404: counted as missing, nothing written, the task still ends.
  const std::string missing = "web/missing.txt";
  std::map<std::string, std::string> served, files;
  int64_t bytes = 0;
  for (const auto& l : lines) {
    served[l.file] = l.body;
    files[l.key] = l.body;
    bytes += static_cast<int64_t>(l.body.size());
  }
  WriteTree(www, served);
  std::string why;
  auto nginx = testing_util::s3peers::StartNginx(prefix, www, "", &why);
  ASSERT_NE(nginx, nullptr) << why;
  std::string list;
  for (const auto& l : lines) list += base::Sprintf("http://127.0.0.1:%d/%s,%s\n", nginx->port(), l.urlPath, l.listKey);
  list += base::Sprintf("http://127.0.0.1:%d/missing.txt,%s\n", nginx->port(), missing);
  PutObject("LAK", "LSK", "lists", "keys/list1.txt", list);

  StartAgent({{"ProtocolType", "Http"},
              {"AddressAccessConfig",
               {{"Http",
                 {{"Bucket", "lists"}, {"Region", "cn-test-1"}, {"Endpoint", kov_->Endpoint()}, {"Ak", "LAK"},
                  {"Sk", "LSK"}, {"KeyList", {"keys/list1.txt"}}}}}}},
             {{"prepare", true}, {"list", false}});
  json task = WaitTaskEnd();
  ASSERT_EQ(task["status"], "Finished") << task.dump();
  EXPECT_EQ(task["prepare_finished"], true);
  EXPECT_FALSE(task["checkpoints"].empty());
  EXPECT_TRUE(task["open_file_packs"].empty());
  ExpectLanded(files);
  ExpectCounters(task, static_cast<int64_t>(files.size()), bytes, 1);
  EXPECT_FALSE(Target(missing).found);
  EXPECT_EQ(MultipartKeys(), std::vector<std::string>{"web/large.bin"});
}

}  // namespace
}  // namespace migrator::agent

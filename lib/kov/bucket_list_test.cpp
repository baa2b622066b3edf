// The version listing and the older per-bucket listings against the fake kov store: the exact
// query of each, the entries they read, and hostile entries.
#include "lib/kov/bucket_list.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "lib/kov/error.h"
#include "lib/kov/list_versions.h"
#include "lib/kov/periph_fixture_test.h"
#include "lib/sys/crc64/crc64.h"

namespace kov {
namespace {

using periph_test::FakeStoreTest;
using periph_test::kBucket;

// The query of a journal entry as sent, in its order: "k=v" pairs.
std::vector<std::string> queryPairs(const nlohmann::json& entry) {
  std::vector<std::string> out;
  std::string raw = entry["query"];
  size_t start = 0;
  while (!raw.empty()) {
    size_t amp = raw.find('&', start);
    out.push_back(raw.substr(start, amp == std::string::npos ? std::string::npos : amp - start));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

class KovBucketList : public FakeStoreTest {
 protected:
  Bucket Handle() {
    auto b = NewBucket(*client_, kBucket);
    EXPECT_TRUE(b.ok());
    return *b;
  }
  // The store answers the next GET with the raw body.
  void Answer(const std::string& body) {
    fake_->ClearFaults();
    fake_->AddFault({{"method", "GET"}, {"count", 1},
                     {"action", {{"status", 200}, {"body", "raw"}, {"raw", body}}}});
  }
};

TEST_F(KovBucketList, VersionListingV2) {
  fake_->Seed(kBucket, {"a/1", "a/2", "a/3", "b"});
  ListObjectVersionsV2Input in;
  in.Bucket = kBucket;
  in.Input.Prefix = "a/";
  in.Input.MaxKeys = 2;
  fake_->ClearJournal();
  auto p1 = ListObjectVersionsV2(*client_, base::Background(), in);
  ASSERT_TRUE(p1.ok()) << p1.err().Message();
  auto j = Requests("GET");
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(queryPairs(j[0]),
            (std::vector<std::string>{"fetch-meta=false", "max-keys=2", "prefix=a%2F", "versions="}));
  EXPECT_EQ(p1->Name, kBucket);
  EXPECT_TRUE(p1->IsTruncated);
  EXPECT_EQ(p1->NextKeyMarker, "a/2");
  EXPECT_EQ(p1->NextVersionIDMarker, "null");
  ASSERT_EQ(p1->Versions.size(), 2u);
  EXPECT_EQ(p1->Versions[0].Key, "a/1");
  EXPECT_EQ(p1->Versions[0].VersionID, "null");
  EXPECT_TRUE(p1->Versions[0].IsLatest);
  EXPECT_EQ(p1->Versions[0].HashCrc64ecma, sys::crc64::Checksum("a/1"));
  EXPECT_EQ(p1->Versions[0].Owner.ID, "owner-1");
  EXPECT_EQ(p1->Versions[0].ObjectType, "Normal");
  EXPECT_EQ(p1->Versions[0].Meta, nullptr);
  EXPECT_FALSE(p1->Versions[0].LastModified.IsZero());
  in.Input.KeyMarker = p1->NextKeyMarker;
  in.Input.VersionIDMarker = p1->NextVersionIDMarker;
  auto p2 = ListObjectVersionsV2(*client_, base::Background(), in);
  ASSERT_TRUE(p2.ok()) << p2.err().Message();
  EXPECT_FALSE(p2->IsTruncated);
  ASSERT_EQ(p2->Versions.size(), 1u);
  EXPECT_EQ(p2->Versions[0].Key, "a/3");
  EXPECT_EQ(p2->KeyMarker, "a/2");

  // Delete markers and the names matched without regard to case.
  Answer(R"({"Versions":[{"key":"k","VersionId":"v2","HashCrc64Ecma":"7","IsLatest":false}],)"
         R"("DeleteMarkers":[{"Key":"k","VersionId":"v3","IsLatest":true,)"
         R"("LastModified":"2024-01-02T03:04:05Z","Owner":{"ID":"o"}}]})");
  auto dm = ListObjectVersionsV2(*client_, base::Background(), in);
  ASSERT_TRUE(dm.ok()) << dm.err().Message();
  ASSERT_EQ(dm->Versions.size(), 1u);
  EXPECT_EQ(dm->Versions[0].Key, "k");
  EXPECT_EQ(dm->Versions[0].VersionID, "v2");
  EXPECT_EQ(dm->Versions[0].HashCrc64ecma, 7u);
  ASSERT_EQ(dm->DeleteMarkers.size(), 1u);
  EXPECT_EQ(dm->DeleteMarkers[0].VersionID, "v3");
  EXPECT_TRUE(dm->DeleteMarkers[0].IsLatest);
  EXPECT_EQ(dm->DeleteMarkers[0].Owner.ID, "o");
  EXPECT_FALSE(dm->DeleteMarkers[0].LastModified.IsZero());

  in.Bucket = "Bad_Name";
  fake_->ClearJournal();
  EXPECT_TRUE(base::Is(ListObjectVersionsV2(*client_, base::Background(), in).err(),
                       InvalidBucketNameCharacter));
  EXPECT_TRUE(Requests().empty());
}

TEST_F(KovBucketList, OlderListingsSendEveryParameter) {
  fake_->Seed(kBucket, {"d/1", "d/2", "e"});
  Bucket b = Handle();
  fake_->ClearJournal();
  auto objs = ListObjects(b, base::Background(), ListObjectsInput{});
  ASSERT_TRUE(objs.ok()) << objs.err().Message();
  auto vers = ListObjectVersions(b, base::Background(), ListObjectVersionsInput{});
  ASSERT_TRUE(vers.ok()) << vers.err().Message();
  auto j = Requests("GET");
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(queryPairs(j[0]), (std::vector<std::string>{"delimiter=", "encoding-type=",
                                                        "fetch-meta=false", "marker=",
                                                        "max-keys=0", "prefix="}));
  EXPECT_EQ(queryPairs(j[1]),
            (std::vector<std::string>{"delimiter=", "encoding-type=", "fetch-meta=false",
                                      "key-marker=", "max-keys=0", "prefix=",
                                      "version-id-marker=", "versions="}));
  ASSERT_EQ(objs->Contents.size(), 3u);
  EXPECT_EQ(objs->Contents[0].Key, "d/1");
  EXPECT_EQ(objs->Contents[0].Type, "Normal");
  EXPECT_EQ(objs->Contents[0].ObjectType, "Normal");
  EXPECT_EQ(objs->Contents[0].HashCrc64ecma, sys::crc64::Checksum("d/1"));
  EXPECT_EQ(objs->Contents[0].LastModified.size(), 24u);  // the store's text, unchanged
  ASSERT_EQ(vers->Versions.size(), 3u);
  EXPECT_EQ(vers->Versions[2].Key, "e");
  EXPECT_EQ(vers->Versions[2].VersionID, "null");
  EXPECT_EQ(vers->Versions[2].ObjectType, "Normal");

  // Options reach the builder; dates stay text even when they do not parse.
  Answer(R"({"DeleteMarkers":[{"Key":"x","VersionId":"v","IsLatest":true,)"
         R"("LastModified":"yesterday"}],"Versions":[{"Key":"y","LastModified":"soon","Type":"Appendable"}]})");
  ListObjectVersionsInput in;
  in.Prefix = "p/";
  in.Delimiter = "/";
  in.MaxKeys = 5;
  in.FetchMeta = true;
  fake_->ClearJournal();
  Option header = [](requestBuilder* rb) { rb->WithHeader("X-Test-Option", "1"); };
  auto dm = ListObjectVersions(b, base::Background(), in, {header});
  ASSERT_TRUE(dm.ok()) << dm.err().Message();
  EXPECT_EQ(periph_test::JournalHeader(Requests("GET")[0], "X-Test-Option"), "1");
  ASSERT_EQ(dm->DeleteMarkers.size(), 1u);
  EXPECT_EQ(dm->DeleteMarkers[0].LastModified, "yesterday");
  EXPECT_EQ(dm->DeleteMarkers[0].VersionID, "v");
  ASSERT_EQ(dm->Versions.size(), 1u);
  EXPECT_EQ(dm->Versions[0].LastModified, "soon");
  EXPECT_EQ(dm->Versions[0].ObjectType, "Appendable");
  auto q = queryPairs(Requests("GET")[0]);
  EXPECT_NE(std::find(q.begin(), q.end(), "max-keys=5"), q.end());
  EXPECT_NE(std::find(q.begin(), q.end(), "fetch-meta=true"), q.end());
}

// Entries that are not objects and bad CRC texts fail every listing of these kinds.
TEST_F(KovBucketList, HostileEntriesFail) {
  Bucket b = Handle();
  struct Case {
    std::string body, want;
  };
  for (const Case& c :
       {Case{R"({"Versions":[5]})", "kov: listing entry is a number, not an object"},
        Case{R"({"DeleteMarkers":["x"]})", "kov: listing entry is a string, not an object"},
        Case{R"({"Versions":[{"Key":"a","HashCrc64Ecma":"-1"}]})",
             "kov: server returned invalid HashCrc64Ecma"}}) {
    SCOPED_TRACE(c.body);
    ListObjectVersionsV2Input in;
    in.Bucket = kBucket;
    Answer(c.body);
    auto v2 = ListObjectVersionsV2(*client_, base::Background(), in);
    ASSERT_FALSE(v2.ok());
    auto* se = base::As<KovServerError>(v2.err());
    ASSERT_NE(se, nullptr) << v2.err().Message();
    EXPECT_EQ(se->KovError.Message, c.want);
    Answer(c.body);
    auto older = ListObjectVersions(b, base::Background(), ListObjectVersionsInput{});
    ASSERT_FALSE(older.ok());
    EXPECT_NE(older.err().Message().find(c.want), std::string::npos) << older.err().Message();
  }
  Answer(R"({"Contents":[null]})");
  EXPECT_FALSE(ListObjects(b, base::Background(), ListObjectsInput{}).ok());
}

}  // namespace
}  // namespace kov

/*
 * Runs KovPackStore against a fake kov server that the fixture starts for each test. The tests
 * look at both sides: what the store returns, and what the server holds (Object) or was asked
 * (Journal). Seed plants objects and AddFault scripts answers, mostly for listings that repeat
 * keys or never end. Where requests are counted, ClearJournal comes first so that earlier ones do
 * not count. Cases written with plain TEST cover names and entry conversion and need no server.
 */
#include "migrator/pack/kov_pack_store.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "config/config.h"
#include "lib/base/fmt.h"
#include "lib/kov/object.h"
#include "lib/kov/page_trail.h"
#include "lib/kov/sign.h"
#include "migrator/pack/trans_object_entry.h"
#include "migrator/test_util.h"
#include "testing/fake_kov/fake_kov_server.h"
#include "testing/fake_kov/listing_rule_table.h"
#include "testing/log_capture.h"
#include "backend/vfs/errors.h"

namespace migrator::pack {
namespace {

using testing_util::fake_kov::FakeKov;
constexpr const char* kBucket = "ckpt";

// Header names are compared without regard to case, as HTTP requires, and the first match wins.
// The text "<absent>" tells a missing header from an empty one in a failed expectation.
std::string HeaderOf(const nlohmann::json& entry, const std::string& name) {
  for (const auto& kv : entry["headers"]) {
    if (strcasecmp(kv[0].get<std::string>().c_str(), name.c_str()) == 0) return kv[1];
  }
  return "<absent>";
}

// Every test starts with an empty journal of its own server and with a store built from Cfg, so no
// state passes from one test to the next.
class KovPackStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_util::fake_kov::Options opts;
    // Each entry is key, secret and an optional token. AKP opens the default store, AKQ is the
    // pair UpdateConfig moves to, and AKR has no token, as NewPrepareClient needs.
    opts.keys = {"AKP:SKP:TOKP", "AKQ:SKQ:TOKQ", "AKR:SKR"};
    opts.buckets = {kBucket, "other", "keys"};
    std::string why;
    fake_ = FakeKov::Start(opts, &why);
    ASSERT_NE(fake_, nullptr) << why;
    auto store = NewKovPackStore(base::Background(), Cfg());
    ASSERT_TRUE(store.ok()) << store.err().Message();
    store_ = *store;
  }

  // Returns a new object on each call, so a test may change its copy without touching the store's.
  // It asks fake_ for the endpoint and so works only after the server has started.
  std::shared_ptr<manage_api::PackStorageConfig> Cfg(std::string ak = "AKP", std::string sk = "SKP",
                                                     std::string token = "TOKP") {
    auto c = std::make_shared<manage_api::PackStorageConfig>();
    c->Region = "cn-test-1";
    c->Endpoint = fake_->Endpoint();
    c->Bucket = kBucket;
    c->Prefix = "task/7/";
    c->PrefixFailed = "f/";
    c->PrefixFilter = "P/";
    c->Credential = std::make_shared<manage_api::Credential>();
    c->Credential->Ak = ak;
    c->Credential->Sk = sk;
    c->Credential->Token = token;
    return c;
  }

  // The totals are written by hand and must match the entries: three of them, 100 + 200 + 0 = 300
  // bytes. The first key needs escaping, the second consists of bytes that stay as they are, and
  // the third names a folder.
  static PackModel Sample() {
    PackModel p;
    p.Level = 2;
    p.Order = 5;
    p.ObjsCount = 3;
    p.ObjsSize = 300;
    p.TransferOKCount = 1;
    p.TransferOKBytes = 100;
    ObjectEntry a;
    a.Key = "a/b c;d";
    a.Size = 100;
    a.State = ObjStateMigrated;
    a.CRC64 = "123";
    a.Trace = "src.h:1ms;sum:2ms";
    ObjectEntry b;
    b.Key = "x+y=z@h";
    b.Size = 200;
    b.IsSymlink = true;
    // Quote, backslash and angle brackets test the JSON writer: the first two must be escaped, the
    // last must not.
    b.ErrMsg = "quote \" and \\ and <html>";
    ObjectEntry c;
    c.Key = "dir/";
    c.IgnoreList = true;
    c.State = ObjStateFailed;
    p.ObjsList = {a, b, c};
    return p;
  }

  // Declared before store_, so it is destroyed after it: the server outlives the store that talks
  // to it.
  std::unique_ptr<FakeKov> fake_;
  std::shared_ptr<KovPackStore> store_;
};

TEST_F(KovPackStoreTest, SaveAndLoadRoundTrip) {
  PackModel p = Sample();
  const PackModel before = p;
  // A base::Error converts to true when it holds an error, so ASSERT_FALSE means that saving
  // succeeded.
  ASSERT_FALSE(store_->SavePack(p, p.Order, PackTypeFile, false));
  EXPECT_EQ(p, before);  // the caller's record is left alone
  auto stored = fake_->Object(kBucket, "task/7/file/2/5");
  ASSERT_TRUE(stored.has_value());
  // The raw object is searched because a round trip alone would also pass if keys were stored
  // unescaped. Slash, space and semicolon appear as %2F, %20 and %3B.
  EXPECT_NE(stored->find(R"("key":"a%2Fb%20c%3Bd")"), std::string::npos) << *stored;
  EXPECT_NE(stored->find(R"("key":"x+y=z@h")"), std::string::npos) << *stored;
  // rfind with position 0 can match at the start only, so this fixes the order of the first
  // members.
  EXPECT_EQ(stored->rfind(R"({"level":2,"order":5,"objs_count":3,"objs_size":300,"transfer_ok_count":1,)", 0), 0u)
      << *stored;
  EXPECT_NE(stored->find("<html>"), std::string::npos) << "no HTML escaping: " << *stored;
  EXPECT_EQ(stored->find("ObjectIndex"), std::string::npos);
  // A colon or comma followed by a space would betray a spaced layout. The searches include the
  // quote beside it, so that text inside values does not match by chance.
  EXPECT_EQ(stored->find("\": "), std::string::npos) << "compact: " << *stored;
  EXPECT_EQ(stored->find(", \""), std::string::npos) << "compact: " << *stored;
  // The metadata travels as user-metadata headers.
  nlohmann::json put;
  // Keeps the last PUT of the journal; with none, put stays null and the assertion below stops the
  // test before the headers are read.
  for (const auto& e : fake_->Journal()) {
    if (e["method"] == "PUT") put = e;
  }
  ASSERT_FALSE(put.is_null());
  EXPECT_EQ(HeaderOf(put, "X-Kov-Meta-Total-Count"), "3");
  EXPECT_EQ(HeaderOf(put, "X-Kov-Meta-Total-Bytes"), "300");

  auto loaded = store_->LoadPack(2, 5, PackTypeFile);
  ASSERT_TRUE(loaded.ok()) << loaded.err().Message();
  EXPECT_EQ(**loaded, before);
  auto byName = store_->LoadPackByName("task/7/file/2/5");
  ASSERT_TRUE(byName.ok());
  EXPECT_EQ(**byName, before);
}

TEST_F(KovPackStoreTest, NamesFailedAndEmptyPacks) {
  PackModel p = Sample();
  // Same pack and order, but flagged as failed: "f/" replaces "task/7/" and the rest of the name
  // is unchanged.
  ASSERT_FALSE(store_->SavePack(p, 5, PackTypeFile, true));
  EXPECT_TRUE(fake_->Object(kBucket, "f/file/2/5").has_value());
  EXPECT_FALSE(fake_->Object(kBucket, "task/7/file/2/5").has_value());
  // A failed pack is never what LoadPack reads.
  EXPECT_FALSE(store_->LoadPack(2, 5, PackTypeFile).ok());

  // Emptied so that an empty journal below proves that saving an empty pack sent no request.
  fake_->ClearJournal();
  PackModel empty;
  empty.Level = 1;
  ASSERT_FALSE(store_->SavePack(empty, 0, PackTypeFolder, false));
  EXPECT_TRUE(fake_->Journal().empty());

  // A negative level is legal and appears in the name as it is.
  p.Level = -1;
  ASSERT_FALSE(store_->SavePack(p, 3, PackTypeFile, false));
  EXPECT_TRUE(fake_->Object(kBucket, "task/7/file/-1/3").has_value());
}

TEST_F(KovPackStoreTest, LoadErrors) {
  auto missing = store_->LoadPack(9, 9, PackTypeFile);
  ASSERT_FALSE(missing.ok());
  // The error from the store must still be recognizable as "not found" to code that knows only the
  // vfs errors.
  EXPECT_TRUE(backend::vfs::IsNotFound(missing.err())) << missing.err().Message();

  // A second client writes bodies directly, because SavePack would never produce the malformed
  // ones needed here.
  auto client = *newKovClient(*Cfg());
  auto putRaw = [&](const std::string& key, const std::string& body) {
    base::StringReader r(body);
    kov::PutObjectBasicInput in;
    in.Bucket = kBucket;
    in.Key = key;
    in.ContentLength = static_cast<int64_t>(body.size());
    // ASSERT_TRUE returns from the lambda, not from the test; after a failed put the test goes on,
    // already marked as failed.
    ASSERT_TRUE(kov::PutObjectV2(*client, base::Background(), kov::PutObjectV2Input{in, &r, {}}).ok());
  };
  // "%zz" is not a hexadecimal escape. The first key is fine, which shows that a single bad key is
  // enough to fail the pack.
  putRaw("bad/escape", R"({"level":1,"objs_list":[{"key":"ok"},{"key":"a%zzb"}]})");
  testing_util::ScopedLogCapture logs;
  auto bad = store_->LoadPackByName("bad/escape");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().Message(), "invalid URL escape \"%zz\"");
  EXPECT_NE(logs.out().text().find("key unescape fail, key: a%zzb"), std::string::npos);

  // Members in another order, unknown members and missing members are accepted.
  putRaw("loose", R"({"objs_list":[{"state":1,"key":"k%2F1","extra":true}],"unknown":[1],"level":4})");
  auto loose = store_->LoadPackByName("loose");
  ASSERT_TRUE(loose.ok()) << loose.err().Message();
  EXPECT_EQ((*loose)->Level, 4);
  ASSERT_EQ((*loose)->ObjsList.size(), 1u);
  // Loose JSON goes through the same unescaping: "k%2F1" arrives as "k/1".
  EXPECT_EQ((*loose)->ObjsList[0].Key, "k/1");
  EXPECT_EQ((*loose)->ObjsList[0].State, ObjStateMigrated);

  // An unclosed object must come back as an error from the parser, not as an empty pack.
  putRaw("notjson", "{");
  EXPECT_FALSE(store_->LoadPackByName("notjson").ok());
}

TEST_F(KovPackStoreTest, ListDirPackInOrderWithoutOtherLevels) {
  PackModel p = Sample();
  // Saved as 10, 0, 2, so neither the order of saving nor the byte order (0, 10, 2) is the
  // expected one; only sorting by number passes.
  for (int64_t order : {10, 0, 2}) {
    p.Level = 1;
    ASSERT_FALSE(store_->SavePack(p, order, PackTypeFolder, false));
  }
  // "task/7/folder/10/1" begins with "task/7/folder/1", so it would slip into level 1 if the
  // listed prefix did not end in a slash.
  p.Level = 10;
  ASSERT_FALSE(store_->SavePack(p, 1, PackTypeFolder, false));
  p.Level = 1;
  // Same level but another pack type: order 4 must be missing from the folder list.
  ASSERT_FALSE(store_->SavePack(p, 4, PackTypeFile, false));
  auto names = store_->ListDirPack(1);
  ASSERT_TRUE(names.ok()) << names.err().Message();
  EXPECT_EQ(*names, (std::vector<std::string>{"task/7/folder/1/0", "task/7/folder/1/2", "task/7/folder/1/10"}));
  EXPECT_EQ(*store_->ListDirPack(10), (std::vector<std::string>{"task/7/folder/10/1"}));
  // A level without packs is an empty list, not an error.
  EXPECT_TRUE(store_->ListDirPack(3)->empty());
}

TEST(PackNames, LevelOrderAndLastNum) {
  // The last run counts: 17 is taken, not the level 3 or the 9 in "t9".
  EXPECT_EQ(*GetLevelOrderFromName("t9/folder/3/17"), 17);
  EXPECT_EQ(*GetLevelOrderFromName("abc12def"), 12);
  auto none = GetLevelOrderFromName("folder/x/y");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.err().Message(), "no numbers found in filename");
  // The digits exceed 64 bits, which has to be an error and not a wrapped number.
  EXPECT_FALSE(GetLevelOrderFromName("p/99999999999999999999999").ok());
  EXPECT_EQ(getLastNum("a/b/10"), 10);
  // Where GetLevelOrderFromName reports an error, getLastNum answers -1.
  EXPECT_EQ(getLastNum("a/b/x"), -1);
  EXPECT_EQ(genFileName("pre-", "file", -1, 4), "pre-file/-1/4");
}

TEST_F(KovPackStoreTest, UpdateConfigRules) {
  // The checks below compare pointers, so they tell a kept configuration from an equal copy.
  auto first = store_->Config();
  // The same keys and token with another bucket: nothing changes.
  auto sameKeys = Cfg();
  sameKeys->Bucket = "other";
  ASSERT_FALSE(store_->UpdateConfig(sameKeys));
  EXPECT_EQ(store_->Config(), first);
  // An incomplete credential: a warning naming the key, no change, success.
  {
    testing_util::ScopedLogCapture logs;
    auto noToken = Cfg("AKQ", "SKQ", "");
    // A different bucket makes a wrongly accepted update matter: packs would start to land
    // elsewhere.
    noToken->Bucket = "other";
    ASSERT_FALSE(store_->UpdateConfig(noToken));
    EXPECT_EQ(store_->Config(), first);
    EXPECT_NE(logs.out().text().find("AKQ"), std::string::npos);
    // The warning may name the key but must not contain the secret.
    EXPECT_EQ(logs.out().text().find("SKQ"), std::string::npos);
  }
  // No credential: nothing changes.
  auto noCred = Cfg();
  noCred->Credential = nullptr;
  ASSERT_FALSE(store_->UpdateConfig(noCred));
  EXPECT_EQ(store_->Config(), first);
  // A new token: client, bucket and prefixes change at once.
  auto fresh = Cfg("AKQ", "SKQ", "TOKQ");
  // Bucket and prefix change together with the keys, so the pack saved below shows that both took
  // effect.
  fresh->Bucket = "other";
  fresh->Prefix = "moved/";
  ASSERT_FALSE(store_->UpdateConfig(fresh));
  EXPECT_EQ(store_->Config(), fresh);
  PackModel p = Sample();
  ASSERT_FALSE(store_->SavePack(p, 5, PackTypeFile, false));
  EXPECT_TRUE(fake_->Object("other", "moved/file/2/5").has_value());
  nlohmann::json put;
  for (const auto& e : fake_->Journal()) {
    if (e["method"] == "PUT") put = e;
  }
  // The token header proves that the client was replaced too, not just the configuration.
  EXPECT_EQ(HeaderOf(put, "X-Kov-Security-Token"), "TOKQ");
  // A client that cannot be built keeps the old one.
  auto broken = Cfg("AKR", "SKR", "TOKR");
  // The keys are new and complete, so the call gets past the early returns and fails while
  // building the client.
  broken->Endpoint = "";
  broken->Region = "";
  base::Error err = store_->UpdateConfig(broken);
  EXPECT_TRUE(err);
  EXPECT_EQ(store_->Config(), fresh);
}

TEST_F(KovPackStoreTest, NewKovPackStoreRefusesNoConfig) {
  auto none = NewKovPackStore(base::Background(), nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.err().Message(), "pack storage config is nil");
}

TEST_F(KovPackStoreTest, InnerEndpointReplacesServiceEndpoint) {
  config::Config conf;
  conf.Task.InnerBucketEndpoint = fake_->Endpoint();
  conf.Task.PackStoreSocketTimeout = 7;
  // The setting is global to the process and is read while the store is built. It is reset right
  // after that, before an assertion can leave the test and pass it on to later ones.
  config::detail::SetConfigForTest(std::make_shared<config::Config>(conf));
  auto cfg = Cfg();
  // With a dead service endpoint, the save below can only succeed if the inner endpoint was used.
  cfg->Endpoint = "http://127.0.0.1:1";  // nothing listens there
  auto store = NewKovPackStore(base::Background(), cfg);
  config::detail::SetConfigForTest(nullptr);
  ASSERT_TRUE(store.ok()) << store.err().Message();
  PackModel p = Sample();
  ASSERT_FALSE((*store)->SavePack(p, 5, PackTypeFile, false));
  EXPECT_TRUE(fake_->Object(kBucket, "task/7/file/2/5").has_value());
}

TEST_F(KovPackStoreTest, PrepareFilesAndFilterObjects) {
  std::string body(100, 'k');
  // The letters repeat every 26 bytes, so a range that is off by one reads differently: bytes 10
  // to 19 are "klmnopqrst".
  for (int i = 0; i < 100; ++i) body[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
  auto client = *newKovClient(*Cfg());
  {
    base::StringReader r(body);
    kov::PutObjectBasicInput in;
    in.Bucket = kBucket;
    in.Key = "lists/one";
    in.ContentLength = 100;
    ASSERT_TRUE(kov::PutObjectV2(*client, base::Background(), kov::PutObjectV2Input{in, &r, {}}).ok());
  }
  // The length asked for is far beyond the 100 bytes stored; the store answers with what there is.
  EXPECT_EQ(*store_->ReadPrepareFile("lists/one", 0, 20971520), body);
  fake_->ClearJournal();
  EXPECT_EQ(*store_->ReadPrepareFile("lists/one", 10, 10), body.substr(10, 10));
  // The journal was cleared just before the ranged read, so entry 0 is that request. Ten bytes
  // from 10 end at 19, since both ends are inclusive.
  EXPECT_EQ(HeaderOf(fake_->Journal()[0], "Range"), "bytes=10-19");
  EXPECT_EQ(store_->StatFile("lists/one")->Size, 100);
  auto missing = store_->StatFile("lists/none");
  ASSERT_FALSE(missing.ok());
  // StatFile passes the store's error on, so the HTTP status can still be read from it.
  EXPECT_EQ(kov::StatusCode(missing.err()), 404);
  EXPECT_EQ(*store_->LoadFileByName("lists/one"), body);

  ASSERT_FALSE(store_->SavePrepareFolderObject(3, "a/b/\nc/"));
  // The filter prefix "P/" is used here, not "task/7/", and the body is stored with its line break
  // unchanged.
  EXPECT_EQ(fake_->Object(kBucket, "P/-1/3"), std::optional<std::string>("a/b/\nc/"));
}

TEST_F(KovPackStoreTest, FilterObjectWithoutPrefixFails) {
  auto cfg = Cfg();
  // nullopt stands for a configuration that has no filter prefix at all.
  cfg->PrefixFilter = std::nullopt;
  auto store = *NewKovPackStore(base::Background(), cfg);
  testing_util::ScopedLogCapture logs;
  base::Error err = store->SavePrepareFolderObject(3, "a/");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "kov pack store prefix filter is nil");
  EXPECT_NE(logs.out().text().find("kov pack store prefix filter is nil"), std::string::npos);
  // "-1/3" is the name that an empty prefix would have produced; nothing may have been written
  // there.
  EXPECT_FALSE(fake_->Object(kBucket, "-1/3").has_value());
}

TEST_F(KovPackStoreTest, ListPrepareFilePages) {
  std::vector<std::string> keys;
  // Five padded digits make byte order and number order the same, so the listing can be compared
  // with keys as it is.
  for (int i = 0; i < 2500; ++i) keys.push_back(base::Sprintf("many/%05d", i));
  fake_->Seed(kBucket, keys);
  // "manx" shares the first three letters with "many/" and sorts close to it, yet must not be
  // listed.
  fake_->Seed(kBucket, {"manx", "other/1"});
  fake_->ClearJournal();
  auto got = store_->ListPrepareFile("many/");
  ASSERT_TRUE(got.ok()) << got.err().Message();
  EXPECT_EQ(*got, keys);
  int lists = 0;
  for (const auto& e : fake_->Journal()) lists += e["method"] == "GET" ? 1 : 0;
  // 2500 keys at 1000 per request take pages of 1000, 1000 and 500.
  EXPECT_EQ(lists, 3);
}

// Stores whose pages never let a listing end: each listing fails with the reason after a few
// requests. The rules answer a bounded number of times, so a listing that misses the fault
// reaches the real pages at last and passes instead of hanging.
TEST_F(KovPackStoreTest, HostileListingsFail) {
  fake_->Seed(kBucket, {"x/1", "x/2"});
  // Scripts one listing answer. With a token, the rule applies to requests that carry it; without
  // one it has no condition on the query, which is why such a rule stands last in each case.
  auto page = [](const std::string& token, const std::string& body) {
    nlohmann::json rule = {{"method", "GET"},
                           {"count", kov::kMaxEmptyListPagesMovingOn + 100},
                           {"action", {{"status", 200}, {"body", "raw"}, {"raw", body}}}};
    // The closing group requires the end of the parameter, so a rule for "t1" does not also answer
    // "t10".
    if (!token.empty()) rule["query"] = "continuation-token=" + token + "(&|$)";
    return rule;
  };
  // Builds a JSON array of n keys numbered from from: entries(2, 5) holds x/0005 and x/0006.
  auto entries = [](int n, int from = 0) {
    std::string list = "[";
    for (int i = from; i < from + n; i++) {
      list += base::Sprintf("%s{\"Key\":\"x/%04d\"}", i > from ? "," : "", i);
    }
    return list + "]";
  };
  const std::string head = "list pack store \"x/\": the store answered ";
  // want is the whole error text, with the number of keys gathered before the fault; maxRequests
  // is the most requests the listing may take to notice it.
  struct Case {
    std::string name;
    std::vector<nlohmann::json> rules;
    std::string want;
    int maxRequests;
  };
  // In the first case the requests without a token, with A and with B bring x/a, x/b and x/c, and
  // the third hands out A again: three keys, three requests. When the same page comes back under
  // fresh tokens, the first page is still new and only its repeats count as empty, hence one
  // request more than for pages that are empty from the start.
  const std::vector<Case> cases = {
      {"tokens cycle A B A",
       {page("A", "{\"IsTruncated\":true,\"Contents\":[{\"Key\":\"x/b\"}],"
                  "\"NextContinuationToken\":\"B\"}"),
        page("B", "{\"IsTruncated\":true,\"Contents\":[{\"Key\":\"x/c\"}],"
                  "\"NextContinuationToken\":\"A\"}"),
        page("", "{\"IsTruncated\":true,\"Contents\":[{\"Key\":\"x/a\"}],"
                 "\"NextContinuationToken\":\"A\"}")},
       head + "a next marker it answered before in this listing (3 keys listed)", 3},
      {"new tokens on empty pages",
       {page("", "{\"IsTruncated\":true,\"KeyCount\":0,\"NextContinuationToken\":\"t{hit}\"}")},
       head + "too many truncated pages in a row without a new entry "
              "(0 keys listed)",
       kov::kMaxEmptyListPagesMovingOn + 1},
      {"a truncated full page without a token",
       {page("", "{\"IsTruncated\":true,\"KeyCount\":1000,\"Contents\":" + entries(1000) + "}")},
       head + "a truncated page without a next marker (1000 keys listed)", 1},
      {"KeyCount 0 with 999 entries",
       {page("p", "{\"IsTruncated\":true,\"KeyCount\":0,\"Contents\":" + entries(999, 999) +
                      ",\"NextContinuationToken\":\"q\"}"),
        page("", "{\"IsTruncated\":true,\"KeyCount\":0,\"Contents\":" + entries(999) +
                     ",\"NextContinuationToken\":\"p\"}")},
       head + "a next marker it answered before in this listing (1998 keys listed)", 3},
      {"the same page again under fresh tokens",
       {page("", "{\"IsTruncated\":true,\"Contents\":" + entries(999) +
                     ",\"NextContinuationToken\":\"t{hit}\"}")},
       head + "too many truncated pages in a row without a new entry "
              "(999 keys listed)",
       kov::kMaxEmptyListPagesMovingOn + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rules left over from the case before could otherwise answer this one.
    fake_->ClearFaults();
    fake_->ClearJournal();
    for (const auto& rule : c.rules) fake_->AddFault(rule);
    auto got = store_->ListPrepareFile("x/");
    ASSERT_FALSE(got.ok()) << got->size() << " keys";
    EXPECT_EQ(got.err().Message(), c.want);
    int lists = 0;
    for (const auto& e : fake_->Journal()) lists += e["method"] == "GET" ? 1 : 0;
    // An upper bound, not an exact count: noticing the fault earlier is allowed.
    EXPECT_LE(lists, c.maxRequests);
  }
}

// A store naming a key again among new ones two pages after it named it first: the pack store's
// listings hand each key on once (a folder pack listed twice would have its directories listed
// and copied twice; a key-list file twice, its keys).
TEST_F(KovPackStoreTest, KeysNamedAgainPagesLaterAreListedOnce) {
  // An empty next marks the last page: it is not truncated and carries no token. These rules have
  // no count, so the same three pages serve both listings below.
  auto page = [](const std::string& token, std::vector<std::string> keys, const std::string& next) {
    nlohmann::json contents = nlohmann::json::array();
    for (const std::string& k : keys) contents.push_back({{"Key", k}});
    nlohmann::json body = {{"IsTruncated", !next.empty()}, {"KeyCount", keys.size()}, {"Contents", contents}};
    if (!next.empty()) body["NextContinuationToken"] = next;
    nlohmann::json rule = {{"method", "GET"}, {"action", {{"status", 200}, {"body", "raw"}, {"raw", body.dump()}}}};
    if (!token.empty()) rule["query"] = "continuation-token=" + token + "(&|$)";
    return rule;
  };
  const std::string dir = "task/7/folder/1/";
  // The pages arrive as 2, 1, then 3, then 1, 4, 5. Key 1 returns two pages later, beyond what the
  // page-to-page check remembers, so DropRepeatedNames has to remove it at the end.
  fake_->AddFault(page("t2", {dir + "1", dir + "4", dir + "5"}, ""));
  fake_->AddFault(page("t1", {dir + "3"}, "t2"));
  fake_->AddFault(page("", {dir + "2", dir + "1"}, "t1"));
  const std::vector<std::string> want = {dir + "1", dir + "2", dir + "3", dir + "4", dir + "5"};
  auto names = store_->ListDirPack(1);
  ASSERT_TRUE(names.ok()) << names.err().Message();
  EXPECT_EQ(*names, want);  // by pack number
  auto files = store_->ListPrepareFile(dir);
  ASSERT_TRUE(files.ok()) << files.err().Message();
  // The first mention of a key keeps its place, so 1 stays right after 2.
  EXPECT_EQ(*files, (std::vector<std::string>{dir + "2", dir + "1", dir + "3", dir + "4", dir + "5"}));  // as listed
}

// The listing rule's table through the pack store's listing: each key once, and every hostile
// store ends the listing within the rule's bounds.
TEST_F(KovPackStoreTest, ListingFollowsTheListingRule) {
  const testing_util::fake_kov::ListLoop loop{testing_util::fake_kov::ListStyle::Token, false,
                                              false};
  int rows = 0;
  for (const auto& row : testing_util::fake_kov::ListingRuleRows()) {
    // Rows that do not concern a listing by token are left out.
    if (!row.SeenBy(loop)) continue;
    SCOPED_TRACE(row.name);
    // A bucket for each row keeps the keys seeded for one row out of the listings of the next.
    const std::string bucket = base::Sprintf("rule-%d", rows++);
    fake_->AddBucket(bucket);
    fake_->Seed(bucket, row.seed);
    fake_->ClearFaults();
    for (const auto& rule : row.rules(loop.style, bucket)) fake_->AddFault(rule);
    fake_->ClearJournal();
    auto cfg = Cfg();
    cfg->Bucket = bucket;
    auto store = NewKovPackStore(base::Background(), cfg);
    ASSERT_TRUE(store.ok()) << store.err().Message();
    auto got = (*store)->ListPrepareFile("r/");
    const kov::PageFault want = row.Fault(loop.style);
    if (want != kov::PageFault::None) {
      EXPECT_FALSE(got.ok()) << got->size() << " keys";
      // A missed fault is recorded and the loop moves on, both to run the remaining rows and
      // because an ok result has no error to read.
      if (got.ok()) continue;
      EXPECT_TRUE(testing_util::fake_kov::NamesFault(got.err().Message(), want))
          << got.err().Message();
      int lists = 0;
      for (const auto& e : fake_->Journal()) lists += e["method"] == "GET" ? 1 : 0;
      EXPECT_LE(lists, testing_util::fake_kov::FaultRequests(want));
    } else {
      EXPECT_TRUE(got.ok()) << got.err().Message();
      if (!got.ok()) continue;
      // Rows that promise no order are compared after sorting, which still reveals a missing or
      // repeated key.
      if (row.inStoreOrder) {
        EXPECT_EQ(*got, row.delivered);  // in the store's order, each once
      } else {
        std::vector<std::string> sorted = *got;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, row.delivered);  // each once
      }
    }
    fake_->ClearFaults();
  }
  // Without this count, a filter that skipped every row would let the test pass unchecked. It has
  // to be adjusted when the table gains or loses a row for this kind of listing.
  EXPECT_EQ(rows, 6);
}

TEST_F(KovPackStoreTest, PrepareClientReadsAnotherBucket) {
  // A seeded object has its own key as content, so reading "k1" returns "k1".
  fake_->Seed("keys", {"k1"});
  open_api::BucketKeys bk;
  bk.Bucket = "keys";
  bk.Ak = "AKR";
  bk.Sk = "SKR";
  // The pair has no token and belongs to a bucket other than the default store's, which is the
  // situation NewPrepareClient is for.
  auto pc = NewPrepareClient(base::Background(), fake_->Endpoint(), "cn-test-1", bk, std::nullopt);
  ASSERT_TRUE(pc.ok()) << pc.err().Message();
  EXPECT_EQ(*(*pc)->ReadPrepareFile("k1", 0, 100), "k1");
  EXPECT_EQ((*pc)->Config()->Bucket, "keys");
}

TEST(TransObjectEntry, FoldersAndErrors) {
  // A directory gains a closing slash, and the 4096 bytes reported for it are dropped to 0.
  ObjectEntry dir = TransObjectEntry(testutil::Entry("a/b", true, base::Time(), {}, 4096));
  EXPECT_EQ(dir.Key, "a/b/");
  EXPECT_EQ(dir.Size, 0);
  EXPECT_EQ(dir.State, ObjStateInit);
  ObjectEntry file = TransObjectEntry(testutil::Entry("f", false, base::Time(), {}, 12));
  EXPECT_EQ(file.Key, "f");
  EXPECT_EQ(file.Size, 12);
  // The cause is wrapped in another error and must still be recognized; the entry then counts as
  // not existing, not as failed.
  ObjectEntry cycle = TransObjectEntry(
      testutil::Entry("l", false, base::Time(), base::Wrap(backend::vfs::CycleSymlink, "lstat"), 0));
  EXPECT_EQ(cycle.State, ObjStateNotExist);
  EXPECT_NE(cycle.ErrMsg.find("object is cycle symlink"), std::string::npos);
  ObjectEntry gone = TransObjectEntry(testutil::Entry("g", false, base::Time(), backend::vfs::ErrorNotFound, 0));
  EXPECT_EQ(gone.State, ObjStateNotExist);
  // An error of another kind marks the entry as failed and keeps its text for the record.
  ObjectEntry failed = TransObjectEntry(testutil::Entry("h", false, base::Time(), base::New("permission denied"), 0));
  EXPECT_EQ(failed.State, ObjStateFailed);
  EXPECT_EQ(failed.ErrMsg, "permission denied");
}

}  // namespace
}  // namespace migrator::pack

namespace migrator::pack {
namespace {

// A pack of thousands of entries (its body read into room reserved from the stated length) and
// a range of it come back exactly.
TEST_F(KovPackStoreTest, LargePackAndRangesReadBackExactly) {
  PackModel p;
  p.Level = 1;
  p.Order = 9;
  for (int i = 0; i < 3000; ++i) {
    ObjectEntry e;
    // Each key holds a slash and a space, so all 3000 pass through escaping and back; entry 10 is
    // "d3/f 10.bin".
    e.Key = "d" + std::to_string(i % 7) + "/f " + std::to_string(i) + ".bin";
    e.Size = i;
    // Every third entry, starting with 0, is failed, so both states appear throughout the pack.
    e.State = i % 3 == 0 ? ObjStateFailed : ObjStateMigrated;
    e.Trace = "src.h;sum:" + std::to_string(i);
    p.ObjsList.push_back(std::move(e));
    p.ObjsSize += i;
  }
  // Count and size are filled in from the entries, as the store writes them without computing
  // them; the sizes 0 to 2999 add up to 4498500.
  p.ObjsCount = static_cast<int64_t>(p.ObjsList.size());
  ASSERT_FALSE(store_->SavePack(p, p.Order, PackTypeFile, false));
  auto loaded = store_->LoadPack(1, 9, PackTypeFile);
  ASSERT_TRUE(loaded.ok()) << loaded.err().Message();
  EXPECT_EQ(**loaded, p);

  // The stored bytes are the reference for the raw reads below, which must not unescape or
  // reformat anything.
  auto stored = fake_->Object(kBucket, "task/7/file/1/9");
  ASSERT_TRUE(stored.has_value());
  auto whole = store_->LoadFileByName("task/7/file/1/9");
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, *stored);
  // Covers a single byte, lengths just below and at the 512 bytes of kBodyReserveSlack, and a long
  // range from an odd offset. The pair {7, 512} asks for bytes 7 to 518.
  for (auto [offset, length] : std::vector<std::pair<int64_t, int64_t>>{{0, 1}, {100, 511}, {7, 512}, {1, 70000}}) {
    auto part = store_->ReadPrepareFile("task/7/file/1/9", offset, length);
    ASSERT_TRUE(part.ok()) << part.err().Message();
    EXPECT_EQ(*part, stored->substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
  }
}

}  // namespace
}  // namespace migrator::pack

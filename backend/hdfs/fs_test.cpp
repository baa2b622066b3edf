// The HDFS backend: its construction rules, and List, Stat, Open and the request samples
// against the fake HDFS cluster.
#include "backend/hdfs/fs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "backend/hdfs/entry.h"
#include "backend/tessal_hdfs/tessal_hdfs.h"
#include "backend/vfs/errors.h"
#include "lib/sys/hdfs/errors.h"
#include "testing/fake_hdfs/fake_hdfs.h"

namespace backend::hdfs {
namespace {

using kov_corelib::retrier::Fail;
using kov_corelib::retrier::Retry;
using testing_util::FakeHdfs;
using testing_util::TestBytes;

// Sets one environment variable, or unsets it for a null value, and puts the earlier state back on
// destruction. Two guards on the same variable unwind in reverse order of declaration, so the
// oldest value is restored last.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv runs, because setenv may invalidate the pointer getenv
    // returned. A variable that was unset leaves old_ empty, which stays distinct from one that
    // was set to "".
    if (const char* old = getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

// Keeps the samples in the order they were recorded. The lock covers Record only; the tests read
// got directly, after the calls that record on their own thread have returned.
class Samples final : public vfs::LatencyMonitor {
 public:
  void Record(const vfs::IOSample& s, base::Time) override {
    std::lock_guard<std::mutex> lock(mu);
    got.push_back(s);
  }
  std::mutex mu;
  std::vector<vfs::IOSample> got;
};

std::string readBody(base::ReadCloser& body) {
  std::string out;
  uint8_t buf[65536];
  for (;;) {
    base::IoResult r = body.Read(buf, sizeof(buf));
    // The bytes are appended before the error is looked at, since a read may deliver its last
    // bytes together with it. End of stream also arrives as an error, so a failed read just yields
    // a shorter string, and the caller's comparison with the expected content exposes it.
    out.append(reinterpret_cast<char*>(buf), r.n);
    if (r.err) return out;
  }
}

TEST(HdfsRules, RootsAddressesAndUsers) {
  const std::vector<std::pair<std::string, std::string>> roots = {
      {"", "/"}, {"/", "/"}, {"data", "/data"}, {"/data/", "/data"}, {"/a/b///", "/a/b"}, {"///", "/"}};
  // "/a/b///" is cut after its last character that is not a slash, while "///" has no such
  // character and falls back to "/".
  for (const auto& [in, want] : roots) EXPECT_EQ(NormalizeRoot(in), want) << in;
  EXPECT_EQ(NamenodeAddress("nn.example"), "nn.example:8020");
  EXPECT_EQ(NamenodeAddress("nn.example:9000"), "nn.example:9000");

  {
    ScopedEnv a("HADOOP_USER_NAME", "hadoopuser"), b("USER", "unixuser");
    EXPECT_EQ(ResolveUser("given"), "given");
    EXPECT_EQ(ResolveUser(""), "hadoopuser");
  }
  {
    ScopedEnv a("HADOOP_USER_NAME", nullptr), b("USER", "unixuser");
    EXPECT_EQ(ResolveUser(""), "unixuser");
  }
  {
    // A variable set to the empty string is passed over like an unset one, so with USER gone too
    // the fixed name "root" is reached.
    ScopedEnv a("HADOOP_USER_NAME", ""), b("USER", nullptr);
    EXPECT_EQ(ResolveUser(""), "root");
  }
  // These errors carry no sentinel, so the match comes from the lower-cased text; that is why the
  // capital N of "No such" does not matter.
  EXPECT_TRUE(IsNotFoundError(base::New("open /x: No such file or directory")));
  EXPECT_TRUE(IsNotFoundError(base::New("java.io.FileNotFoundException: File does not exist: /x")));
  EXPECT_FALSE(IsNotFoundError(base::New("connection refused")));
}

TEST(HdfsRules, ETagAndEntries) {
  FileInfo info;
  info.Name = "a.json";
  info.Size = 42;
  // 1700000000123 ms times 1,000,000 gives the 1700000000123000000 ns in the tag, followed by
  // "-42" for the size.
  info.ModTime = base::Time::UnixMilli(1700000000123);
  EXPECT_EQ(GenerateETag(info), "1700000000123000000-42");
  auto e = NewEntry("dir/a.json", info);
  EXPECT_EQ(e->Key(), "dir/a.json");
  EXPECT_EQ(e->FileOption().ETag, "1700000000123000000-42");
  EXPECT_EQ(e->FileOption().ContentType, "application/json");
  EXPECT_FALSE(e->IsSymlink());
  EXPECT_EQ(e->StorageClass(), "STANDARD");
  auto bad = NewErrorEntry("dir", false, base::New("boom"));
  EXPECT_EQ(bad->Error().Message(), "boom");
  // The ETag is optional and stays unset on an error entry, so it cannot be mistaken for the tag
  // of a real file.
  EXPECT_FALSE(bad->FileOption().ETag);
}

TEST(HdfsRules, DisabledFlavourAndKerberosSeam) {
  auto t = tessal_hdfs::NewHDFS("cluster", "/base");
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.err().Message(), "hdfs not support");
  open_api::HdfsConfig cfg;
  cfg.NameNodeURI = "hdfs://127.0.0.1:1/";
  cfg.AuthType = common_types::HDFSAuthType_Kerberos;
  // withKerberos returns on the null KerberosConfig before a client is built, so nothing has to
  // listen on port 1.
  auto k = NewFsFromConfig(cfg);
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.err().Message(), "kerberos enabled, but KerberosConfig is nil");
  cfg.NameNodeURI = "hdfs://bad host:x/%zz";
  EXPECT_FALSE(NewFsFromConfig(cfg).ok());
}

// Each test gets its own fake cluster and files. The cluster does not run until start() or
// fake.Start is called, so a test can add files and choose options first. The "secret" tree lies
// beside "base" to give keys that climb out of the root a real target.
class HdfsBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    big = TestBytes(700000, 3);
    fake.Put("base/dir/big.bin", big);
    fake.Put("base/dir/note.txt", "note");
    fake.Put("base/dir/sub/deep.txt", "deep");
    fake.Put("base/top.txt", "top");
    fake.Put("secret/s.txt", "s");
    std::filesystem::create_directories(fake.Tree() + "/base/empty");
  }
  // Returns null on failure, so callers must check the result before using it. The default root
  // ends in a slash on purpose: it passes through NormalizeRoot and comes back from Root() as
  // "/base".
  std::shared_ptr<Fs> start(std::vector<std::string> options = {}, const std::string& root = "/base/") {
    // With blocks of 262144 bytes the 700000 bytes of big.bin span three: two full ones and a last
    // one of 175712.
    options.insert(options.end(), {"--block-size", "262144", "--deny", "/base/locked"});
    // The denied directory has to exist: it still shows up in the listing of its parent, and only
    // listing the directory itself is refused.
    std::filesystem::create_directories(fake.Tree() + "/base/locked");
    if (!fake.Start(options)) return nullptr;
    auto fs = NewFs(fake.Namenode(), "tester", root);
    EXPECT_TRUE(fs.ok()) << fs.err().Message();
    // NewFs returns the general reader interface; the tests need the concrete type for Root and
    // SetMonitor.
    return fs.ok() ? std::dynamic_pointer_cast<Fs>(*fs) : nullptr;
  }
  std::vector<std::string> keys(const vfs::ListResult& page) {
    std::vector<std::string> out;
    // Key() has no trailing slash for a directory, so one is added here to let a single comparison
    // check names, order and kind.
    for (const auto& e : page.ObjectInfo) out.push_back(e->Key() + (e->IsDir() ? "/" : ""));
    return out;
  }
  FakeHdfs fake;
  std::string big;
  base::Context ctx = base::Background();
};

// The NameNode lists in its order (names as signed bytes: UTF-8 names first), and a marker
// resumes after its place in that order, whether or not it is still a name.
TEST_F(HdfsBackend, ListsAndResumesInTheNamenodesOrder) {
  for (const char* name : {"a.txt", "b.txt", "été.txt", "报告.txt", "z.txt"}) {
    fake.Put(std::string("base/mixed/") + name, name);
  }
  auto fs = start({"--page", "2"});
  ASSERT_TRUE(fs);
  auto mixed = fs->List(ctx, "mixed", "", nullptr);
  ASSERT_TRUE(mixed.ok()) << mixed.err().Message();
  // As signed bytes, é starts with 0xC3 (-61) and 报 with 0xE6 (-26), so both come before "a" (97),
  // and é comes before 报.
  const std::vector<std::string> all = {"mixed/été.txt", "mixed/报告.txt", "mixed/a.txt", "mixed/b.txt",
                                        "mixed/z.txt"};
  EXPECT_EQ(keys(*mixed), all);
  struct Case {
    std::string marker;
    std::vector<std::string> want;
  };
  // "éa" differs from "été" at its second letter, where "a" is below "t", so all five names follow
  // it. "ü" (C3 BC) sorts after "é" (C3 A9) but before 报 (E6), so the listing goes on at 报.
  const Case cases[] = {
      {"mixed/报告.txt", {"mixed/a.txt", "mixed/b.txt", "mixed/z.txt"}},
      {"mixed/été.txt", {"mixed/报告.txt", "mixed/a.txt", "mixed/b.txt", "mixed/z.txt"}},
      {"mixed/a.txt", {"mixed/b.txt", "mixed/z.txt"}},
      {"mixed/z.txt", {}},
      {"mixed/éa", all},  // gone names: the place they had in the order
      {"mixed/ü", {"mixed/报告.txt", "mixed/a.txt", "mixed/b.txt", "mixed/z.txt"}},
      {"mixed/~", {}},  // after every name here: '~' is 0x7E, UTF-8 bytes are negative
      {"mixed/!", {"mixed/a.txt", "mixed/b.txt", "mixed/z.txt"}},
  };
  for (const Case& c : cases) {
    auto page = fs->List(ctx, "mixed", c.marker, nullptr);
    ASSERT_TRUE(page.ok()) << c.marker << ": " << page.err().Message();
    EXPECT_EQ(keys(*page), c.want) << "marker " << c.marker;
  }
}

TEST_F(HdfsBackend, ListsWithKeysMarkersAndErrorEntries) {
  auto fs = start();
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->Root(), "/base");
  EXPECT_EQ(fs->Type(), "Hdfs");
  auto root = fs->List(ctx, "", "", nullptr);
  ASSERT_TRUE(root.ok()) << root.err().Message();
  EXPECT_EQ(keys(*root), (std::vector<std::string>{"dir/", "empty/", "locked/", "top.txt"}));
  // List returns everything after the marker in one page and sets neither field.
  EXPECT_FALSE(root->IsTruncated);
  EXPECT_TRUE(root->NextMarker.empty());

  auto dir = fs->List(ctx, "dir", "", nullptr);
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(keys(*dir), (std::vector<std::string>{"dir/big.bin", "dir/note.txt", "dir/sub/"}));
  // The directory key works with or without its trailing slash: the path is cleaned, and the
  // resulting keys still start with a single "dir/".
  auto after = fs->List(ctx, "dir/", "dir/big.bin", nullptr);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(keys(*after), (std::vector<std::string>{"dir/note.txt", "dir/sub/"}));
  EXPECT_TRUE(fs->List(ctx, "dir", "dir/sub", nullptr)->ObjectInfo.empty());
  // The marker loses its slash before the comparison, so it equals the key "dir/sub", and a key
  // equal to the marker is skipped.
  EXPECT_TRUE(fs->List(ctx, "dir", "dir/sub/", nullptr)->ObjectInfo.empty());
  EXPECT_TRUE(fs->List(ctx, "dir", "dir/zzz", nullptr)->ObjectInfo.empty());
  // A marker that is no longer a name (deleted or renamed since): the names after it follow.
  struct Case {
    std::string marker;
    std::vector<std::string> want;
  };
  // "dir/note" is a prefix of "dir/note.txt" and sorts before it, so that file is still listed.
  // "dir/big.bin/" becomes "dir/big.bin" and so excludes the file itself.
  const Case gone[] = {
      {"dir/c.txt", {"dir/note.txt", "dir/sub/"}},
      {"dir/a", {"dir/big.bin", "dir/note.txt", "dir/sub/"}},
      {"dir/note", {"dir/note.txt", "dir/sub/"}},
      {"dir/big.bin/", {"dir/note.txt", "dir/sub/"}},
  };
  for (const Case& c : gone) {
    auto page = fs->List(ctx, "dir", c.marker, nullptr);
    ASSERT_TRUE(page.ok()) << c.marker;
    EXPECT_EQ(keys(*page), c.want) << "marker " << c.marker;
  }
  EXPECT_TRUE(fs->List(ctx, "empty", "", nullptr)->ObjectInfo.empty());

  for (const std::string d : {"missing", "locked"}) {
    // List turns a missing or forbidden directory into a successful page with one entry that
    // carries the error under the directory's key. Callers must therefore check each entry's
    // Error(), not just the result.
    auto page = fs->List(ctx, d, "", nullptr);
    ASSERT_TRUE(page.ok()) << d;
    ASSERT_EQ(page->ObjectInfo.size(), 1u) << d;
    EXPECT_EQ(page->ObjectInfo[0]->Key(), d);
    EXPECT_TRUE(page->ObjectInfo[0]->Error()) << d;
  }

  // Keys that climb out of the root are refused before any request.
  for (const std::string bad : {"../secret", "dir/../../secret/s.txt"}) {
    // "/base/../secret" cleans to "/secret" and "/base/dir/../../secret/s.txt" to "/secret/s.txt";
    // neither begins with "/base/".
    auto r = fs->Stat(ctx, bad);
    ASSERT_FALSE(r.ok()) << bad;
    const vfs::WrapError* w = vfs::AsWrapError(r.err());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Action, Fail);
    EXPECT_NE(r.err().Message().find("leaves the root"), std::string::npos);
    EXPECT_FALSE(fs->Open(ctx, bad, nullptr).ok());
    // This is a plain failure and not an error entry, because pathOf refuses the key before
    // ReadDir is reached.
    EXPECT_FALSE(fs->List(ctx, bad, "", nullptr).ok());
  }
}

TEST_F(HdfsBackend, StatSamplesAndNotFound) {
  auto fs = start();
  ASSERT_TRUE(fs);
  auto samples = std::make_shared<Samples>();
  // The monitor is set before the first request because SetMonitor stores it without a lock.
  fs->SetMonitor(samples);
  auto st = fs->Stat(ctx, "dir/big.bin");
  ASSERT_TRUE(st.ok()) << st.err().Message();
  EXPECT_EQ((*st)->Key(), "dir/big.bin");
  EXPECT_EQ((*st)->Size(), 700000);
  auto dir = fs->Lstat(ctx, "dir");
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE((*dir)->IsDir());

  auto missing = fs->Stat(ctx, "dir/none");
  ASSERT_FALSE(missing.ok());
  const vfs::WrapError* w = vfs::AsWrapError(missing.err());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Action, Fail);
  EXPECT_TRUE(vfs::IsNotFound(missing.err()));
  // One sample for each request so far: Stat, Lstat, which forwards to Stat, and the failed Stat.
  ASSERT_EQ(samples->got.size(), 3u);
  EXPECT_EQ(samples->got[0].Op, vfs::OpStat);
  EXPECT_FALSE(samples->got[0].Err);
  // The sample is recorded before Stat translates the error, so it keeps the client's own sentinel
  // while the caller receives ErrorNotFound.
  EXPECT_TRUE(base::Is(samples->got[2].Err, sys::hdfs::ErrNotExist));

  auto none = fs->Open(ctx, "dir/none", nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(vfs::IsNotFound(none.err()));
  ASSERT_EQ(samples->got.size(), 4u);
  EXPECT_EQ(samples->got[3].Op, vfs::OpRead);
  EXPECT_TRUE(samples->got[3].Err);
}

TEST_F(HdfsBackend, OpensRangesAndChecksTheETag) {
  auto fs = start();
  ASSERT_TRUE(fs);
  auto whole = fs->Open(ctx, "dir/big.bin", nullptr);
  ASSERT_TRUE(whole.ok()) << whole.err().Message();
  // Open fills in only the body; a caller that wants the file's information has to call Stat.
  EXPECT_EQ(whole->ObjectInfo, nullptr);
  EXPECT_TRUE(readBody(*whole->Body) == big);
  EXPECT_FALSE(whole->Body->Close());

  struct Range {
    int64_t off, len;
  };
  // The second range crosses the block boundary at 262144, taking 4 bytes before it and 6 after.
  // The third crosses the one at 524288 and ends exactly at the end of the file, and the last is
  // the final byte.
  for (Range r : {Range{0, 10}, Range{262140, 10}, Range{500000, 200000}, Range{699999, 1}}) {
    vfs::OpenOption o;
    o.Offset = r.off;
    o.Length = r.len;
    auto part = fs->Open(ctx, "dir/big.bin", &o);
    ASSERT_TRUE(part.ok());
    EXPECT_TRUE(readBody(*part->Body) == big.substr(r.off, r.len)) << r.off;
  }
  auto st = fs->Stat(ctx, "dir/big.bin");
  ASSERT_TRUE(st.ok());
  vfs::OpenOption good;
  good.Etag = (*st)->FileOption().ETag;
  EXPECT_TRUE(fs->Open(ctx, "dir/big.bin", &good).ok());
  vfs::OpenOption stale;
  // The size is right and only the modification time is wrong, so the time alone must cause the
  // mismatch.
  stale.Etag = "1-700000";
  auto bad = fs->Open(ctx, "dir/big.bin", &stale);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().Message(),
            "precondition failed: ETag mismatch (expected 1-700000, got " + *good.Etag + ")");
  // The mismatch is a bare error without a retry action, unlike the not-found error of Open.
  EXPECT_EQ(vfs::AsWrapError(bad.err()), nullptr);
}

TEST_F(HdfsBackend, FromURLAndFromConfig) {
  // NameNode 0 is the standby and 1 the active one. NewFsFromURL reads no Hadoop configuration, so
  // its URL has to name the active one directly.
  ASSERT_TRUE(fake.Start({"--namenodes", "2", "--standby", "0"}));
  auto byURL = NewFsFromURL("hdfs://" + fake.Namenode(1) + "/base/dir", "tester");
  ASSERT_TRUE(byURL.ok()) << byURL.err().Message();
  auto note = (*byURL)->Stat(ctx, "note.txt");
  ASSERT_TRUE(note.ok()) << note.err().Message();
  EXPECT_EQ((*note)->Size(), 4);

  // A Hadoop configuration with an HA nameservice: the standby NameNode first, the active one
  // second. A real address given to the constructor stays in place of the derived list; the
  // nameservice's logical name stands for its NameNodes.
  const std::string conf = fake.Tree() + "/../conf";
  std::filesystem::create_directories(conf);
  std::ofstream(conf + "/core-site.xml")
      << "<configuration><property><name>fs.defaultFS</name><value>hdfs://ns1</value></property></configuration>";
  std::ofstream(conf + "/hdfs-site.xml")
      << "<configuration><property><name>dfs.ha.namenodes.ns1</name><value>a,b</value></property>"
         "<property><name>dfs.namenode.rpc-address.ns1.a</name><value>" + fake.Namenode(0) + "</value></property>"
         "<property><name>dfs.namenode.rpc-address.ns1.b</name><value>" + fake.Namenode(1) + "</value></property>"
         "</configuration>";
  // withHadoopConf looks at this variable only when the task configuration names no directory.
  ScopedEnv confDir("HADOOP_CONF_DIR", conf.c_str());
  open_api::HdfsConfig cfg;
  cfg.NameNodeURI = "hdfs://" + fake.Namenode(0);
  cfg.AuthType = common_types::HDFSAuthType_Simple;
  cfg.User = "tester";
  // The missing leading slash is added by NormalizeRoot, which makes the root "/base".
  cfg.BasePath = "base";
  auto viaStandby = NewFsFromConfig(cfg);
  ASSERT_TRUE(viaStandby.ok()) << viaStandby.err().Message();
  // Only the standby is named: its answer is a retryable failure, not a missing key (once the
  // caller stops waiting for a failover).
  auto [shortCtx, cancel] = base::WithTimeout(ctx, std::chrono::seconds(1));
  auto refused = (*viaStandby)->Stat(shortCtx, "top.txt");
  cancel();
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(vfs::IsNotFound(refused.err()));
  // Stat does not count a standby answer as the NameNode's verdict on the path, so the error is
  // marked Retry.
  EXPECT_EQ(vfs::AsWrapError(refused.err())->Action, Retry);

  // The address becomes "ns1:8020"; withHadoopConf strips the port, finds ns1 among the
  // nameservices and puts both NameNodes in its place, so the client can get past the standby.
  cfg.NameNodeURI = "hdfs://ns1";
  auto ha = NewFsFromConfig(cfg);
  ASSERT_TRUE(ha.ok()) << ha.err().Message();
  auto top = (*ha)->Stat(ctx, "top.txt");
  ASSERT_TRUE(top.ok()) << top.err().Message();
  EXPECT_EQ((*top)->Size(), 3);
}

// "Simple" takes the configured user, "None" ignores it for the environment's: the fake refuses
// every call made for the user "blocked".
TEST_F(HdfsBackend, AuthTypeChoosesTheUser) {
  ASSERT_TRUE(fake.Start({"--deny-user", "blocked", "--deny-user", "envuser"}));
  open_api::HdfsConfig cfg;
  cfg.NameNodeURI = "hdfs://" + fake.Namenode();
  cfg.User = "blocked";
  cfg.BasePath = "/base";
  // With both Hadoop variables unset, the environment supplies no configuration directory that
  // could change the options.
  ScopedEnv user("HADOOP_USER_NAME", "tester"), noConf("HADOOP_CONF_DIR", nullptr), noHome("HADOOP_HOME", nullptr);
  cfg.AuthType = common_types::HDFSAuthType_Simple;
  auto simple = NewFsFromConfig(cfg);
  ASSERT_TRUE(simple.ok()) << simple.err().Message();
  // Building the Fs succeeds even for a refused user; the refusal shows only at the first request.
  EXPECT_FALSE((*simple)->Stat(ctx, "top.txt").ok());
  cfg.AuthType = common_types::HDFSAuthType_None;
  auto none = NewFsFromConfig(cfg);
  ASSERT_TRUE(none.ok());
  // "None" leaves cfg.User unread, so ResolveUser picks "tester" from the environment, which the
  // fake accepts.
  EXPECT_TRUE((*none)->Stat(ctx, "top.txt").ok());
  cfg.User.reset();
  cfg.AuthType = common_types::HDFSAuthType_Simple;
  // Without a configured user, "Simple" falls back to the environment too. This guard hides
  // "tester" behind a denied name, so the refusal below proves that the variable was used.
  ScopedEnv denied("HADOOP_USER_NAME", "envuser");
  auto fromEnv = NewFsFromConfig(cfg);
  ASSERT_TRUE(fromEnv.ok());
  EXPECT_FALSE((*fromEnv)->Stat(ctx, "top.txt").ok());
}

}  // namespace
}  // namespace backend::hdfs

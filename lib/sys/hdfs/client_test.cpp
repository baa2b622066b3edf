// The HDFS client against the fake NameNodes and DataNodes: listings over several pages, stat,
// whole and ranged reads across blocks, DataNode and NameNode failover, and hostile answers.
#include "lib/sys/hdfs/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lib/base/context.h"
#include "lib/sys/hdfs/datanode_sasl.h"
#include "lib/sys/hdfs/errors.h"
#include "testing/fake_hdfs/fake_hdfs.h"

namespace sys::hdfs {
namespace {

using testing_util::FakeHdfs;
using testing_util::TestBytes;

constexpr size_t kBlock = 256 * 1024;

std::string readAll(FileReader& f, size_t chunk = 10000, base::Error* err = nullptr) {
  std::string out;
  std::vector<uint8_t> buf(chunk);
  for (;;) {
    base::IoResult r = f.Read(buf.data(), buf.size());
    out.append(reinterpret_cast<char*>(buf.data()), r.n);
    if (r.err) {
      if (err != nullptr && r.err != base::ErrEOF) *err = r.err;
      return out;
    }
  }
}

ClientOptions optionsFor(const FakeHdfs& fake, std::vector<std::string> addresses = {}) {
  ClientOptions o;
  o.Addresses = addresses.empty() ? std::vector<std::string>{fake.Namenode()} : addresses;
  o.User = "tester";
  o.Timeout.IO = 5 * base::Second;
  o.Timeout.Dial = 2 * base::Second;
  return o;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    big = TestBytes(kBlock * 3 + 12345, 7);  // four blocks, the last one short
    fake.Put("data/big.bin", big);
    fake.Put("data/small.txt", "hello hdfs\n");
    fake.Put("data/empty.bin", "");
    std::filesystem::create_directories(fake.Tree() + "/hollow");
  }
  std::shared_ptr<Client> start(std::vector<std::string> options = {}) {
    options.push_back("--block-size");
    options.push_back(std::to_string(kBlock));
    if (!fake.Start(options)) return nullptr;
    auto c = Client::New(optionsFor(fake));
    EXPECT_TRUE(c.ok()) << c.err().Message();
    return c.ok() ? *c : nullptr;
  }
  FakeHdfs fake;
  std::string big;
};

TEST(ClientOptionsTest, RefusesAnUnknownDataTransferProtection) {
  ClientOptions o;
  o.Addresses = {"127.0.0.1:1"};
  o.DataTransferProtection = "privacy,secret";
  auto c = Client::New(o);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.err().Message(), "hdfs: dfs.data.transfer.protection: unknown level \"secret\"");
}

// DataNodes that take only SASL connections: the block access token passes DIGEST-MD5 and every
// byte of the read goes through the layer both sides agreed on (the fake's layer checks the
// MAC, and for privacy decrypts, each token the client sends). A level the DataNode does not
// take, or a client without SASL, is refused.
TEST_F(ClientTest, ReadsUnderDataTransferProtection) {
  struct Case {
    std::string client;    // dfs.data.transfer.protection of the client; "" for none
    std::string datanode;  // the levels the DataNodes take
    bool ok;
    bool whole = false;    // the DataNodes wrap each 128 KiB packet whole, as real ones do
  };
  const std::vector<Case> cases = {
      {"authentication", "authentication", true},
      {"integrity", "integrity", true},
      {"privacy", "privacy", true},
      {"authentication,integrity,privacy", "privacy", true},
      {"integrity, privacy", "authentication,integrity", true},
      {"privacy", "authentication", false},
      {"authentication", "integrity,privacy", false},
      {"", "privacy", false},
      // Tokens of some 128 KiB, past the 64 KiB the client announces.
      {"integrity", "integrity", true, true},
      {"privacy", "privacy", true, true},
      {"authentication", "authentication", true, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.client + " against " + tc.datanode + (tc.whole ? ", whole packets" : ""));
    FakeHdfs one;
    one.Put("data/big.bin", big);
    std::vector<std::string> options = {"--block-size", std::to_string(kBlock), "--data-protection", tc.datanode};
    if (tc.whole) options.insert(options.end(), {"--packet-size", "131072", "--whole-packets"});
    ASSERT_TRUE(one.Start(options));
    ClientOptions o = optionsFor(one);
    o.DataTransferProtection = tc.client;
    auto c = Client::New(o);
    ASSERT_TRUE(c.ok()) << c.err().Message();
    auto f = (*c)->Open("/data/big.bin");
    ASSERT_TRUE(f.ok()) << f.err().Message();
    base::Error err;
    const std::string got = readAll(**f, 70000, &err);
    if (!tc.ok) {
      EXPECT_TRUE(err);
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_TRUE(got == big) << "read " << got.size() << " bytes of " << big.size();
    // A ranged read from the middle of a block: a new connection, a new handshake.
    ASSERT_TRUE((*f)->Seek(kBlock + 1000, base::SeekStart).ok());
    std::vector<uint8_t> buf(5000);
    base::IoResult r = (*f)->Read(buf.data(), buf.size());
    ASSERT_FALSE(r.err) << r.err.Message();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), r.n), big.substr(kBlock + 1000, r.n));
  }
}

// Clusters set io.file.buffer.size well past 128 KiB: DataNodes at privacy that wrap each
// 4 MiB packet whole (tokens of some 4 MiB, one per packet) are read to the last byte.
TEST_F(ClientTest, ReadsWholePacketsOfALargeBufferSize) {
  FakeHdfs one;
  const std::string data = TestBytes((8u << 20) + 777, 5);  // two packets, then a short one
  one.Put("data/large.bin", data);
  ASSERT_TRUE(one.Start({"--block-size", std::to_string(16u << 20), "--data-protection", "privacy",
                         "--packet-size", std::to_string(4u << 20), "--whole-packets"}));
  ClientOptions o = optionsFor(one);
  o.DataTransferProtection = "privacy";
  auto c = Client::New(o);
  ASSERT_TRUE(c.ok()) << c.err().Message();
  auto f = (*c)->Open("/data/large.bin");
  ASSERT_TRUE(f.ok()) << f.err().Message();
  base::Error err;
  const std::string got = readAll(**f, 1 << 20, &err);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(got == data) << "read " << got.size() << " bytes of " << data.size();
}

// A token whose password is not the one the DataNodes derive from the shared block key: every
// DataNode refuses the handshake, and the error says so.
TEST_F(ClientTest, WrongBlockTokenPasswordIsRefused) {
  ASSERT_TRUE(fake.Start({"--block-size", std::to_string(kBlock), "--data-protection", "privacy", "--bad-token"}));
  ClientOptions o = optionsFor(fake);
  o.DataTransferProtection = "privacy";
  auto c = Client::New(o);
  ASSERT_TRUE(c.ok()) << c.err().Message();
  auto f = (*c)->Open("/data/small.txt");
  ASSERT_TRUE(f.ok());
  base::Error err;
  EXPECT_EQ(readAll(**f, 100, &err), "");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("refused the sasl handshake: DIGEST-MD5: digest response format violation. "
                               "Mismatched response."),
            std::string::npos)
      << err.Message();
}

// Block tokens that expire while a file is read: the DataNode refuses the old token, the reader
// fetches the block's locations again with a fresh one and reads on. Tokens that are expired
// when handed out fail the read with the DataNode's reason after one such round.
TEST_F(ClientTest, ExpiredBlockTokensAreFetchedAgain) {
  ASSERT_TRUE(fake.Start({"--block-size", std::to_string(kBlock), "--data-protection", "privacy", "--token-life", "2"}));
  ClientOptions o = optionsFor(fake);
  o.DataTransferProtection = "privacy";
  auto c = Client::New(o);
  ASSERT_TRUE(c.ok()) << c.err().Message();
  auto f = (*c)->Open("/data/big.bin");
  ASSERT_TRUE(f.ok());
  std::string got(kBlock, '\0');
  base::IoResult r{0, nullptr};
  for (size_t at = 0; at < kBlock && !r.err; at += r.n) {
    r = (*f)->Read(reinterpret_cast<uint8_t*>(got.data()) + at, kBlock - at);
  }
  ASSERT_FALSE(r.err) << r.err.Message();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the other blocks' tokens expire
  base::Error err;
  got += readAll(**f, 70000, &err);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(got == big) << "read " << got.size() << " bytes of " << big.size();

  FakeHdfs stale;
  stale.Put("f.bin", big.substr(0, 1000));
  ASSERT_TRUE(stale.Start({"--data-protection", "privacy", "--token-life", "-1"}));
  ClientOptions so = optionsFor(stale);
  so.DataTransferProtection = "privacy";
  auto sc = Client::New(so);
  ASSERT_TRUE(sc.ok());
  auto sf = (*sc)->Open("/f.bin");
  ASSERT_TRUE(sf.ok());
  base::Error staleErr;
  EXPECT_EQ(readAll(**sf, 1000, &staleErr), "");
  ASSERT_TRUE(staleErr);
  EXPECT_TRUE(base::Is(staleErr, ErrBlockToken)) << staleErr.Message();
  EXPECT_NE(staleErr.Message().find("refused the block access token: Block token is expired"), std::string::npos)
      << staleErr.Message();
}

// A DataNode that breaks the handshake or the layer after it: a clean error, nothing allocated
// for the lengths it claims.
TEST_F(ClientTest, HostileSaslDatanode) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"huge", "sent a sasl answer of 2147483648 bytes (at most 65536)"},
      {"cut", "hdfs: sasl handshake with datanode 127.0.0.1:"},
      {"cut", ": unexpected EOF"},
      {"token", "sent a wrapped token of 2147483632 bytes (at most " + std::to_string(kMaxWrappedToken) + ")"},
      // A token longer than any packet is refused before its bytes are read.
      {"over", "sent a wrapped token of 33554432 bytes (at most " + std::to_string(kMaxWrappedToken) + ")"},
      // A token that stops halfway: the connection's end is an error, not the end of the data.
      {"half", "unexpected EOF"},
  };
  for (const auto& [mode, text] : cases) {
    SCOPED_TRACE(mode);
    FakeHdfs one;
    one.Put("f.bin", big.substr(0, 100000));
    ASSERT_TRUE(one.Start({"--data-protection", "privacy", "--hostile-sasl", mode}));
    ClientOptions o = optionsFor(one);
    o.DataTransferProtection = "privacy";
    auto c = Client::New(o);
    ASSERT_TRUE(c.ok());
    auto f = (*c)->Open("/f.bin");
    ASSERT_TRUE(f.ok());
    base::Error err;
    readAll(**f, 100000, &err);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find(text), std::string::npos) << err.Message();
  }
}

TEST_F(ClientTest, StatAndListing) {
  auto c = start();
  ASSERT_TRUE(c);
  auto st = c->Stat("/data/big.bin");
  ASSERT_TRUE(st.ok()) << st.err().Message();
  EXPECT_EQ(st->Name, "big.bin");
  EXPECT_EQ(st->Size, static_cast<int64_t>(big.size()));
  EXPECT_FALSE(st->IsDir);
  EXPECT_EQ(st->Mode, 0644u);
  EXPECT_EQ(st->ModTime.UnixNano() % 1000000, 0);

  auto dir = c->Stat("/data");
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(dir->IsDir);
  EXPECT_EQ(dir->Mode, ModeDir | 0755u);

  auto missing = c->Stat("/data/nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.err(), ErrNotExist));
  EXPECT_NE(base::As<PathError>(missing.err()), nullptr);
  EXPECT_EQ(missing.err().Message(), "stat /data/nothing: file does not exist");

  auto list = c->ReadDir("/data");
  ASSERT_TRUE(list.ok()) << list.err().Message();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Name, "big.bin");
  EXPECT_EQ((*list)[1].Name, "empty.bin");
  EXPECT_EQ((*list)[2].Name, "small.txt");
  EXPECT_EQ((*list)[2].Size, 11);

  auto hollow = c->ReadDir("/hollow");
  ASSERT_TRUE(hollow.ok());
  EXPECT_TRUE(hollow->empty());

  auto gone = c->ReadDir("/nope");
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(base::Is(gone.err(), ErrNotExist));
}

TEST_F(ClientTest, ListingPagesOverManyEntries) {
  for (int i = 0; i < 2345; i++) fake.Put("many/f" + std::to_string(100000 + i), "");
  auto c = start({"--page", "1000"});
  ASSERT_TRUE(c);
  auto list = c->ReadDir("/many");
  ASSERT_TRUE(list.ok()) << list.err().Message();
  ASSERT_EQ(list->size(), 2345u);
  for (int i = 0; i < 2345; i++) ASSERT_EQ((*list)[i].Name, "f" + std::to_string(100000 + i));
}

// A NameNode lists a directory in its own order (names as signed bytes: UTF-8 names before
// ASCII ones), a page at a time; the pages go on after a non-ASCII name.
TEST_F(ClientTest, ListingFollowsTheNamenodesOrderAcrossPages) {
  const std::vector<std::string> order = {"été.txt", "报告.txt", "a.txt", "b.txt", "x", "xa", "z.txt"};
  for (const char* page : {"2", "3", "1000"}) {
    SCOPED_TRACE(std::string("pages of ") + page);
    FakeHdfs one;
    for (const std::string& name : order) one.Put("mixed/" + name, name);
    ASSERT_TRUE(one.Start({"--page", page}));
    auto c = Client::New(optionsFor(one));
    ASSERT_TRUE(c.ok()) << c.err().Message();
    auto list = (*c)->ReadDir("/mixed");
    ASSERT_TRUE(list.ok()) << list.err().Message();
    std::vector<std::string> got;
    for (const FileInfo& fi : *list) got.push_back(fi.Name);
    EXPECT_EQ(got, order);
  }
}

TEST_F(ClientTest, ReadsWholeFilesAndRangesAcrossBlocks) {
  auto c = start();
  ASSERT_TRUE(c);
  auto f = c->Open("/data/big.bin");
  ASSERT_TRUE(f.ok()) << f.err().Message();
  EXPECT_EQ((*f)->Stat().Size, static_cast<int64_t>(big.size()));
  base::Error err;
  EXPECT_TRUE(readAll(**f, 70000, &err) == big);
  EXPECT_FALSE(err) << err.Message();

  struct Range {
    int64_t off;
    size_t n;
  };
  for (Range r : {Range{0, 1}, Range{511, 2}, Range{int64_t(kBlock) - 3, 10}, Range{int64_t(kBlock) * 2 + 777, 270000},
                  Range{int64_t(big.size()) - 5, 5}}) {
    auto pos = (*f)->Seek(r.off, base::SeekStart);
    ASSERT_TRUE(pos.ok());
    std::string got(r.n, '\0');
    size_t have = 0;
    while (have < r.n) {
      base::IoResult res = (*f)->Read(reinterpret_cast<uint8_t*>(got.data()) + have, r.n - have);
      ASSERT_FALSE(res.err) << r.off << ": " << res.err.Message();
      have += res.n;
    }
    EXPECT_TRUE(got == big.substr(r.off, r.n)) << "range at " << r.off;
  }
  ASSERT_TRUE((*f)->Seek(0, base::SeekEnd).ok());
  uint8_t b;
  EXPECT_EQ((*f)->Read(&b, 1).err, base::ErrEOF);
  EXPECT_FALSE((*f)->Close());

  auto empty = c->Open("/data/empty.bin");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(readAll(**empty), "");
  auto dir = c->Open("/data");
  EXPECT_FALSE(dir.ok());
  auto missing = c->Open("/data/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.err(), ErrNotExist)) << missing.err().Message();
}

// Each fault leaves one good DataNode: the reader moves on to it and returns the file's bytes.
TEST_F(ClientTest, DatanodeFailover) {
  const std::vector<std::vector<std::string>> faults = {
      {"--corrupt", "0"}, {"--refuse", "0"}, {"--vanish", "0"}, {"--corrupt", "0", "--refuse", "1"}};
  for (const auto& fault : faults) {
    FakeHdfs one;
    one.Put("big.bin", big);
    std::vector<std::string> opts = fault;
    opts.insert(opts.end(), {"--block-size", std::to_string(kBlock)});
    ASSERT_TRUE(one.Start(opts));
    auto c = Client::New(optionsFor(one));
    ASSERT_TRUE(c.ok()) << c.err().Message();
    auto f = (*c)->Open("/big.bin");
    ASSERT_TRUE(f.ok());
    base::Error err;
    EXPECT_TRUE(readAll(**f, 100000, &err) == big) << fault[0];
    EXPECT_FALSE(err) << fault[0] << ": " << err.Message();
  }
}

// A DataNode that answers nothing is given up after the read timeout; the next one serves.
TEST_F(ClientTest, StalledDatanodeTimesOut) {
  ASSERT_TRUE(fake.Start({"--stall", "0", "--block-size", std::to_string(kBlock)}));
  ClientOptions o = optionsFor(fake);
  o.Timeout.IO = base::Second;
  auto c = Client::New(o);
  ASSERT_TRUE(c.ok());
  auto f = (*c)->Open("/data/small.txt");
  ASSERT_TRUE(f.ok());
  const base::MonoTime start = base::MonoNow();
  base::Error err;
  EXPECT_EQ(readAll(**f, 100, &err), "hello hdfs\n");
  EXPECT_FALSE(err) << err.Message();
  EXPECT_LT(base::MonoSince(start).Seconds(), 10.0);
}

TEST_F(ClientTest, EveryDatanodeCorruptIsAnError) {
  auto c = start({"--corrupt", "0", "--corrupt", "1", "--corrupt", "2"});
  ASSERT_TRUE(c);
  auto f = c->Open("/data/big.bin");
  ASSERT_TRUE(f.ok());
  base::Error err;
  std::string got = readAll(**f, 100000, &err);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("checksum mismatch"), std::string::npos) << err.Message();
  EXPECT_TRUE(got.empty());
}

TEST_F(ClientTest, Crc32Checksums) {
  auto c = start({"--checksum", "crc32"});
  ASSERT_TRUE(c);
  auto f = c->Open("/data/big.bin");
  ASSERT_TRUE(f.ok());
  base::Error err;
  EXPECT_TRUE(readAll(**f, 100000, &err) == big);
  EXPECT_FALSE(err) << err.Message();
}

TEST_F(ClientTest, StandbyNamenodeFailsOverToTheActiveOne) {
  ASSERT_TRUE(fake.Start({"--namenodes", "2", "--standby", "0"}));
  auto c = Client::New(optionsFor(fake, {fake.Namenode(0), fake.Namenode(1)}));
  ASSERT_TRUE(c.ok()) << c.err().Message();
  auto st = (*c)->Stat("/data/small.txt");
  ASSERT_TRUE(st.ok()) << st.err().Message();
  EXPECT_EQ(st->Size, 11);
  auto f = (*c)->Open("/data/small.txt");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(readAll(**f), "hello hdfs\n");

  // Standby only: once the failover time is spent the standby answer comes back, marked as
  // such.
  ClientOptions standbyOnly = optionsFor(fake, {fake.Namenode(0)});
  standbyOnly.Timeout.Failover = base::Second;
  auto alone = Client::New(standbyOnly);
  ASSERT_TRUE(alone.ok());
  auto refused = (*alone)->Stat("/data/small.txt");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(base::Is(refused.err(), ErrStandby)) << refused.err().Message();
}

// While a failover is under way both NameNodes answer as standbys: calls wait for the new
// active one instead of failing; a cancelled call stops waiting.
TEST_F(ClientTest, CallsRideOutAFailover) {
  ASSERT_TRUE(fake.Start({"--namenodes", "2", "--all-standby", "3"}));
  auto c = Client::New(optionsFor(fake, {fake.Namenode(0), fake.Namenode(1)}));
  ASSERT_TRUE(c.ok()) << c.err().Message();
  auto st = (*c)->Stat("/data/small.txt");
  ASSERT_TRUE(st.ok()) << st.err().Message();
  EXPECT_EQ(st->Size, 11);
  auto list = (*c)->ReadDir("/data");
  ASSERT_TRUE(list.ok()) << list.err().Message();
}

TEST_F(ClientTest, FailoverWaitEndsWithTheContext) {
  ASSERT_TRUE(fake.Start({"--namenodes", "2", "--all-standby", "100"}));
  auto c = Client::New(optionsFor(fake, {fake.Namenode(0), fake.Namenode(1)}));
  ASSERT_TRUE(c.ok()) << c.err().Message();
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(500));
  const auto start = std::chrono::steady_clock::now();
  auto st = (*c)->Stat(ctx, "/data/small.txt");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(base::Is(st.err(), ErrStandby)) << st.err().Message();
  // Well before the 45 s of the failover time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  cancel();
}

// A listing that says more entries remain than a NameNode can hold in one directory.
TEST_F(ClientTest, ListingBeyondWhatANamenodeHoldsFails) {
  auto c = start({"--hostile-nn", "vast"});
  ASSERT_TRUE(c);
  auto list = c->ReadDir("/data");
  ASSERT_FALSE(list.ok());
  EXPECT_NE(list.err().Message().find("more than 6400000 entries"), std::string::npos) << list.err().Message();
}

// Opens /data/big.bin with a 30 s I/O timeout and reads it, the context cancelled 300 ms in.
struct CancelledRead {
  std::shared_ptr<Client> client;
  base::Context ctx;
  base::IoResult read;
  std::chrono::steady_clock::duration took{};
};

CancelledRead ReadCancelledAfterAWhile(ClientOptions o) {
  CancelledRead out;
  o.Timeout.IO = 30 * base::Second;
  auto c = Client::New(o);
  EXPECT_TRUE(c.ok()) << c.err().Message();
  if (!c.ok()) return out;
  out.client = std::move(*c);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  out.ctx = ctx;
  auto f = out.client->Open(ctx, "/data/big.bin");
  EXPECT_TRUE(f.ok()) << f.err().Message();
  if (!f.ok()) return out;
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  uint8_t buf[4096];
  out.read = (*f)->Read(buf, sizeof(buf));
  out.took = std::chrono::steady_clock::now() - start;
  canceller.join();
  return out;
}

// Every DataNode of the block stalls: a cancelled read gives up at once instead of waiting out
// the I/O timeout of each DataNode in turn.
TEST_F(ClientTest, CancelEndsAStalledBlockRead) {
  ASSERT_TRUE(fake.Start({"--stall", "0", "--stall", "1", "--stall", "2"}));
  CancelledRead r = ReadCancelledAfterAWhile(optionsFor(fake));
  ASSERT_TRUE(r.client);
  EXPECT_TRUE(r.read.err);
  EXPECT_EQ(r.read.n, 0u);
  // Far below one DataNode's 30 s I/O timeout.
  EXPECT_LT(r.took, std::chrono::seconds(15));

  // A listing under a done context is not sent.
  auto listed = r.client->ReadDir(r.ctx, "/data");
  EXPECT_FALSE(listed.ok());
}

// The waits of the SASL handshake end with the context too.
TEST_F(ClientTest, CancelEndsAStalledSaslHandshake) {
  ASSERT_TRUE(fake.Start({"--data-protection", "privacy", "--hostile-sasl", "stall"}));
  ClientOptions o = optionsFor(fake);
  o.DataTransferProtection = "privacy";
  CancelledRead r = ReadCancelledAfterAWhile(o);
  ASSERT_TRUE(r.client);
  ASSERT_TRUE(r.read.err);
  EXPECT_NE(r.read.err.Message().find("context canceled"), std::string::npos) << r.read.err.Message();
  // Far below one DataNode's 30 s I/O timeout.
  EXPECT_LT(r.took, std::chrono::seconds(15));
}

TEST_F(ClientTest, UnreachableNamenodeIsSkipped) {
  ASSERT_TRUE(fake.Start());
  auto c = Client::New(optionsFor(fake, {"127.0.0.1:1", fake.Namenode()}));
  ASSERT_TRUE(c.ok()) << c.err().Message();
  EXPECT_TRUE((*c)->Stat("/data").ok());
  auto none = Client::New(optionsFor(fake, {"127.0.0.1:1"}));
  EXPECT_FALSE(none.ok());
  auto empty = Client::New(ClientOptions{});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.err().Message(), "hdfs: missing namenode addresses");
}

TEST_F(ClientTest, PermissionDenied) {
  auto c = start({"--deny", "/data"});
  ASSERT_TRUE(c);
  auto list = c->ReadDir("/data");
  ASSERT_FALSE(list.ok());
  EXPECT_TRUE(base::Is(list.err(), ErrPermission)) << list.err().Message();
}

// Hostile NameNode answers and DataNode packets end in an error, never a crash or an over-read.
TEST_F(ClientTest, HostileAnswers) {
  struct Case {
    std::vector<std::string> options;
    bool atStat;  // the fault shows on the NameNode call, else on the block read
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"--hostile-nn", "overrun"}, true, "runs past its frame"},
      {{"--hostile-nn", "huge"}, true, "exceeds the limit"},
      // 32 MiB: more than a real NameNode answers; refused before a buffer is allocated.
      {{"--hostile-nn", "big"}, true, "exceeds the limit"},
      {{"--hostile-dn", "truncated"}, false, "unexpected EOF"},
      {{"--hostile-dn", "overlong"}, false, "more block bytes than announced"},
      {{"--hostile-dn", "huge"}, false, "out of range"},
  };
  for (const Case& tc : cases) {
    FakeHdfs one;
    one.Put("f.bin", big.substr(0, 100000));
    ASSERT_TRUE(one.Start(tc.options));
    auto c = Client::New(optionsFor(one));
    ASSERT_TRUE(c.ok());
    const auto start = std::chrono::steady_clock::now();
    auto st = (*c)->Stat("/f.bin");
    if (tc.atStat) {
      ASSERT_FALSE(st.ok());
      EXPECT_NE(st.err().Message().find(tc.text), std::string::npos) << st.err().Message();
      // A NameNode that answers badly is no failover: the call fails without waiting out the
      // failover time (45 s).
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << tc.options[1];
      continue;
    }
    ASSERT_TRUE(st.ok());
    auto f = (*c)->Open("/f.bin");
    ASSERT_TRUE(f.ok());
    base::Error err;
    readAll(**f, 100000, &err);
    ASSERT_TRUE(err) << tc.options[1];
    EXPECT_NE(err.Message().find(tc.text), std::string::npos) << tc.options[1] << ": " << err.Message();
  }
}

// A NameNode whose listing pages stay empty while it says entries remain: an error, not a
// silently shortened directory.
TEST_F(ClientTest, ListingThatStopsShortIsAnError) {
  for (int i = 0; i < 5; i++) fake.Put("few/f" + std::to_string(i), "");
  ASSERT_TRUE(fake.Start({"--hostile-nn", "stuck"}));
  auto c = Client::New(optionsFor(fake));
  ASSERT_TRUE(c.ok());
  auto list = (*c)->ReadDir("/few");
  ASSERT_FALSE(list.ok());
  EXPECT_NE(list.err().Message().find("listing stops with 5 entries remaining"), std::string::npos)
      << list.err().Message();
}

// A NameNode whose pages do not move on in its order (a page that starts again with the name
// it was to start after, pages that start over, children in memcmp order): an error naming
// the place, never a listing that repeats names or goes round for ever.
TEST_F(ClientTest, ListingThatDoesNotMoveOnIsAnError) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"repeat", "listing does not move past \"报告.txt\""},
      {"restart", "listing does not move past \"报告.txt\""},
      {"unsigned", "listing does not move past \"z.txt\""},
  };
  for (const auto& [mode, text] : cases) {
    SCOPED_TRACE(mode);
    FakeHdfs one;
    for (const char* name : {"a.txt", "b.txt", "été.txt", "报告.txt", "z.txt"}) one.Put(std::string("mixed/") + name, "");
    ASSERT_TRUE(one.Start({"--page", "2", "--hostile-nn", mode}));
    auto c = Client::New(optionsFor(one));
    ASSERT_TRUE(c.ok());
    auto list = (*c)->ReadDir("/mixed");
    ASSERT_FALSE(list.ok());
    EXPECT_NE(list.err().Message().find(text), std::string::npos) << list.err().Message();
  }
}

TEST_F(ClientTest, ConcurrentCallsShareOneClient) {
  auto c = start();
  ASSERT_TRUE(c);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 6; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; i++) {
        auto f = c->Open("/data/big.bin");
        if (!f.ok()) continue;
        if ((*f)->Seek(int64_t(kBlock) * 2, base::SeekStart).ok() && readAll(**f, 65536) == big.substr(kBlock * 2)) {
          good++;
        }
        if (c->ReadDir("/data").ok()) good++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 60);
}

// The NameNode closes connections that stay idle: every connection the pool holds is dead when
// the next calls come, and each call must still be answered (on a fresh connection).
TEST_F(ClientTest, NamenodeClosesIdlePooledConnections) {
  auto c = start({"--idle-close", "0.5"});
  ASSERT_TRUE(c);
  // Calls from several threads at once leave several connections in the pool.
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; i++) {
        if (c->Stat("/data/small.txt").ok()) good++;
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(good.load(), 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the NameNode's idle limit
  for (int i = 0; i < 10; i++) {
    auto st = c->Stat("/data/small.txt");
    ASSERT_TRUE(st.ok()) << "call " << i << ": " << st.err().Message();
    EXPECT_EQ(st->Size, 11);
  }
  auto list = c->ReadDir("/data");
  ASSERT_TRUE(list.ok()) << list.err().Message();
  EXPECT_EQ(list->size(), 3u);
}

}  // namespace
}  // namespace sys::hdfs

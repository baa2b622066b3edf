// The fake HDFS cluster checked with an HDFS client no one here wrote: Debian's hdfs-cli
// (installed by scripts/install-deps) lists, reads and downloads the generated tree through it,
// also when the first NameNode is a standby, and gets through its SASL GSSAPI with a ticket from
// a throw-away KDC. A burst of connections made while the fake is stopped (our own IPC
// connection) is served whole once it runs again.
#include "testing/fake_hdfs/fake_hdfs.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "lib/sys/hdfs/namenode.h"
#include "lib/sys/hdfs/proto/hadoop_subset.pb.h"
#include "testing/krb5_kdc/kdc.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testing_util {
namespace {

std::string run(const std::string& cmdline, int* status) {
  std::string out;
  FILE* p = popen(("env " + cmdline + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(FakeHdfs, ServesTheTreeToHdfsCli) {
  ASSERT_TRUE(std::filesystem::exists(HDFS_CLI)) << "hdfs-cli is installed by scripts/install-deps";
  FakeHdfs fake;
  const std::string big = TestBytes(2500000, 5);
  fake.Put("dir/big.bin", big);
  fake.Put("dir/note.txt", "a note\n");
  fake.Put("dir/sub/x.dat", "x");
  ASSERT_TRUE(fake.Start({"--namenodes", "2", "--standby", "0", "--block-size", "1048576"}));
  const std::string env =
      "HADOOP_USER_NAME=tester HADOOP_NAMENODE=" + fake.Namenode(0) + "," + fake.Namenode(1) + " timeout 30 ";

  int status = -1;
  std::string ls = run(env + HDFS_CLI + " ls -l /dir", &status);
  ASSERT_EQ(status, 0) << ls;
  std::istringstream lines(ls);
  std::vector<std::pair<std::string, std::string>> got;  // name, size
  for (std::string l; std::getline(lines, l);) {
    std::istringstream fields(l);
    std::string mode, owner, group, size, mon, day, time, name;
    fields >> mode >> owner >> group >> size >> mon >> day >> time >> name;
    got.emplace_back(name, size);
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"big.bin", "2500000"}, {"note.txt", "7"}, {"sub", "0"}}))
      << ls;

  std::string cat = run(env + HDFS_CLI + " cat /dir/note.txt", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(cat, "a note\n");

  const std::string out = fake.Tree() + "/../got.bin";
  std::string get = run(env + HDFS_CLI + " get /dir/big.bin " + out, &status);
  ASSERT_EQ(status, 0) << get;
  EXPECT_TRUE(fileText(out) == big);

  std::string missing = run(env + HDFS_CLI + " cat /dir/none", &status);
  EXPECT_NE(status, 0) << missing;
}

// hdfs-cli speaks SASL GSSAPI with the authentication layer only here: with integrity or
// privacy it rejects the wrapped answers of the MIT acceptor ("unexpected sequence number"),
// so the wrapping layers are checked with our own client (backend/hdfs/kerberos_test.cpp).
TEST(FakeHdfs, TakesKerberosFromHdfsCli) {
  std::string why;
  auto kdc = Kdc::Start("ZELM.TEST", &why);
  ASSERT_NE(kdc, nullptr) << why;
  const std::string userKeytab = kdc->Dir() + "/alice.keytab", serviceKeytab = kdc->Dir() + "/nn.keytab";
  ASSERT_TRUE(kdc->AddPrincipal("alice") && kdc->AddPrincipal("nn/localhost"));
  ASSERT_TRUE(kdc->ExportKeytab("alice", userKeytab) && kdc->ExportKeytab("nn/localhost", serviceKeytab));
  FakeHdfs fake;
  fake.Put("dir/note.txt", "a note\n");
  ASSERT_TRUE(fake.Start({"--keytab", serviceKeytab, "--krb5-conf", kdc->Krb5Conf(), "--qop", "authentication"}));

  const std::string conf = kdc->Dir() + "/conf";
  std::filesystem::create_directories(conf);
  std::ofstream(conf + "/core-site.xml")
      << "<configuration><property><name>hadoop.security.authentication</name><value>kerberos</value>"
         "</property></configuration>";
  std::ofstream(conf + "/hdfs-site.xml")
      << "<configuration><property><name>dfs.namenode.kerberos.principal</name><value>nn/_HOST@ZELM.TEST"
         "</value></property></configuration>";
  const std::string port = std::to_string(fake.Namenodes().at(0));
  const std::string env = "KRB5_CONFIG=" + kdc->Krb5Conf() + " KRB5CCNAME=FILE:" + kdc->Dir() +
                          "/alice.ccache HADOOP_CONF_DIR=" + conf + " HADOOP_NAMENODE=localhost:" + port +
                          " timeout 30 ";

  int status = -1;
  // Without a ticket the client cannot start its GSSAPI exchange.
  std::string none = run(env + HDFS_CLI + " cat /dir/note.txt", &status);
  EXPECT_NE(status, 0) << none;
  EXPECT_EQ(none.find("timeout:"), std::string::npos) << none;
  std::string kinit = run(env + "/usr/bin/kinit -k -t " + userKeytab + " alice@ZELM.TEST", &status);
  ASSERT_EQ(status, 0) << kinit;
  std::string cat = run(env + HDFS_CLI + " cat /dir/note.txt", &status);
  EXPECT_EQ(status, 0) << cat;
  EXPECT_EQ(cat, "a note\n");
  std::string ls = run(env + HDFS_CLI + " ls /dir", &status);
  EXPECT_EQ(status, 0) << ls;
  EXPECT_EQ(ls, "note.txt\n");
}

// A loaded machine can keep the fake's one accepting thread from running while a client opens
// many connections at once: they wait in the listen backlog, and each is served once the fake
// runs again (none is refused or reset).
TEST(FakeHdfs, ServesABurstOfConnectionsMadeWhileItIsStopped) {
  FakeHdfs fake;
  fake.Put("f.txt", "0123456789");
  ASSERT_TRUE(fake.Start());
  constexpr int kConnections = 64;
  std::vector<std::string> errors(kConnections);
  ASSERT_EQ(kill(fake.Pid(), SIGSTOP), 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kConnections; i++) {
    threads.emplace_back([&, i] {
      sys::hdfs::Timeouts t;
      t.Dial = 30 * base::Second;
      t.IO = 30 * base::Second;
      auto conn = sys::hdfs::NamenodeConn::Connect(fake.Namenode(), {"tester", nullptr, ""}, std::string(16, 'c'), t);
      if (!conn.ok()) {
        errors[i] = conn.err().Message();
        return;
      }
      sys_hdfs_proto::GetFileInfoRequestProto req;
      req.set_src("/f.txt");
      sys_hdfs_proto::GetFileInfoResponseProto resp;
      if (base::Error err = (*conn)->Call("getFileInfo", req, &resp)) {
        errors[i] = err.Message();
      } else if (resp.fs().length() != 10) {
        errors[i] = "a status of length " + std::to_string(resp.fs().length());
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(fake.Pid(), SIGCONT);
  for (auto& t : threads) t.join();
  for (int i = 0; i < kConnections; i++) EXPECT_EQ(errors[i], "") << "connection " << i;
}

}  // namespace
}  // namespace testing_util

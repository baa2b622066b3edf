// The fake HDFS cluster checked with an HDFS client no one here wrote: Debian's hdfs-cli
// (installed by scripts/install-deps) lists, reads and downloads the generated tree through it,
// also when the first NameNode is a standby.
#include "testing/fake_hdfs/fake_hdfs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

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

}  // namespace
}  // namespace testing_util

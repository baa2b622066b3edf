#include "lib/base/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/regular_file_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// Whatever sits at the path, the open returns at once: a regular file (new or there) is kept,
// anything else is refused and the target of a link is never touched.
TEST_F(RegularFileTest, OnlyRegularFilesAreOpenedAndNothingWaits) {
  const std::string target = dir_ + "/target";
  std::ofstream(target) << "keep";
  const std::string fifo = dir_ + "/fifo", link = dir_ + "/link", dangling = dir_ + "/dangling",
                    sub = dir_ + "/sub", sock = dir_ + "/sock";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/nowhere").c_str(), dangling.c_str()), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string path;
    int flags;
    bool opens;
  } cases[] = {
      {target, O_RDONLY, true},
      {dir_ + "/new", O_WRONLY | O_CREAT | O_APPEND, true},
      {fifo, O_RDONLY, false},
      {fifo, O_WRONLY | O_CREAT | O_APPEND, false},
      {fifo, O_RDWR | O_CREAT, false},
      {link, O_RDONLY, false},
      {link, O_WRONLY | O_CREAT | O_APPEND, false},
      {dangling, O_WRONLY | O_CREAT | O_APPEND, false},
      {sub, O_RDONLY, false},
      {sock, O_RDONLY, false},
      {"/dev/null", O_WRONLY, false},
  };
  for (const Case& c : cases) {
    Result<int> fd = OpenRegularFile(c.path, c.flags);
    EXPECT_EQ(fd.ok(), c.opens) << c.path << " " << c.flags;
    if (fd.ok()) {
      EXPECT_EQ(fcntl(*fd, F_GETFL) & O_NONBLOCK, 0) << c.path;
      EXPECT_NE(fcntl(*fd, F_GETFD) & FD_CLOEXEC, 0) << c.path;
      close(*fd);
    } else {
      EXPECT_NE(fd.err().Message().find("open " + c.path + ": "), std::string::npos) << fd.err().Message();
    }
  }
  EXPECT_EQ(OpenRegularFile(link, O_RDONLY).err().Message(), "open " + link + ": not a regular file");
  // An input that may come as a link is read through it, and still only when it is regular.
  Result<int> through = OpenRegularFile(link, O_RDONLY, {.followFinalLink = true});
  ASSERT_TRUE(through.ok()) << through.err().Message();
  close(*through);
  const std::string fifoLink = dir_ + "/fifo_link";
  ASSERT_EQ(symlink(fifo.c_str(), fifoLink.c_str()), 0);
  EXPECT_EQ(OpenRegularFile(fifoLink, O_RDONLY, {.followFinalLink = true}).err().Message(),
            "open " + fifoLink + ": not a regular file");
  EXPECT_EQ(OpenRegularFile(dir_ + "/none", O_RDONLY, {.errnoText = HostErrnoText}).err().Message(),
            "open " + dir_ + "/none: No such file or directory");
  EXPECT_EQ(OpenRegularFile(fifo, O_WRONLY).err().Message(), "open " + fifo + ": not a regular file");
  EXPECT_EQ(OpenRegularFile(dir_ + "/none", O_RDONLY).err().Message(),
            "open " + dir_ + "/none: no such file or directory");
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/nowhere"));
  close(s);
}

// A hard link planted at the path: opened for writing in any way it is refused before anything
// is cut or written, and the file under its other name keeps its bytes; reading through it is
// harmless and allowed. A file of one name is cut by O_TRUNC as before.
TEST_F(RegularFileTest, AFileWithOtherNamesIsNotOpenedForWriting) {
  const std::string victim = dir_ + "/victim", planted = dir_ + "/planted";
  std::ofstream(victim) << "keep";
  ASSERT_EQ(link(victim.c_str(), planted.c_str()), 0);
  for (int flags : {O_WRONLY | O_CREAT | O_APPEND, O_RDWR | O_CREAT, O_WRONLY | O_TRUNC, O_RDWR | O_CREAT | O_TRUNC}) {
    Result<int> fd = OpenRegularFile(planted, flags);
    ASSERT_FALSE(fd.ok()) << flags;
    EXPECT_EQ(fd.err().Message(), "open " + planted + ": the file has other names (a hard link)");
  }
  EXPECT_EQ(std::filesystem::file_size(victim), 4u);
  Result<int> reading = OpenRegularFile(planted, O_RDONLY);
  ASSERT_TRUE(reading.ok()) << reading.err().Message();
  close(*reading);

  const std::string own = dir_ + "/own";
  std::ofstream(own) << "old bytes";
  Result<int> cut = OpenRegularFile(own, O_WRONLY | O_TRUNC);
  ASSERT_TRUE(cut.ok()) << cut.err().Message();
  close(*cut);
  EXPECT_EQ(std::filesystem::file_size(own), 0u);
}

// A log file with other names (a backup's `cp -al`, or a link planted to another file): with
// replaceLinked a new file takes the name and is the one opened, so that every other name keeps
// its bytes; without O_CREAT, or for reading, nothing is replaced.
TEST_F(RegularFileTest, ALinkedLogFileGetsANewFileAtItsName) {
  const std::string log = dir_ + "/agent.log", backup = dir_ + "/agent.log.bak";
  std::ofstream(log) << "earlier lines\n";
  ASSERT_EQ(link(log.c_str(), backup.c_str()), 0);
  struct stat before {};
  ASSERT_EQ(stat(backup.c_str(), &before), 0);

  Result<int> fd = OpenRegularFile(log, O_WRONLY | O_CREAT | O_APPEND, {.mode = 0640, .replaceLinked = true});
  ASSERT_TRUE(fd.ok()) << fd.err().Message();
  ASSERT_EQ(write(*fd, "new line\n", 9), 9);
  struct stat opened {}, named {};
  ASSERT_EQ(fstat(*fd, &opened), 0);
  close(*fd);
  ASSERT_EQ(lstat(log.c_str(), &named), 0);
  EXPECT_EQ(opened.st_ino, named.st_ino);
  EXPECT_NE(named.st_ino, before.st_ino);
  EXPECT_EQ(named.st_nlink, 1u);
  EXPECT_EQ(named.st_mode & 0777 & ~0640, 0u);
  std::ifstream b(backup), l(log);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(b), {}), "earlier lines\n");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(l), {}), "new line\n");
  // Nothing is left beside it.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"agent.log", "agent.log.bak"}));

  // Without O_CREAT the file is refused as before, and for reading it is opened as it is.
  ASSERT_EQ(link(log.c_str(), (dir_ + "/second").c_str()), 0);
  EXPECT_EQ(OpenRegularFile(log, O_WRONLY | O_APPEND, {.replaceLinked = true}).err().Message(),
            "open " + log + ": the file has other names (a hard link)");
  Result<int> reading = OpenRegularFile(log, O_RDONLY, {.replaceLinked = true});
  ASSERT_TRUE(reading.ok());
  close(*reading);
  EXPECT_EQ(std::filesystem::hard_link_count(log), 2u);
}


// Several writers of one log (the agent and its watchdog) find its file linked by a backup at
// the same instant and each replaces it: whichever renames last must not take the name from a
// file another writer already opened, or that writer's lines go to a file no name holds. Every
// writer ends on the file at the name, and the backup keeps the old one.
TEST_F(RegularFileTest, WritersThatReplaceALinkedFileAtOnceAllEndOnTheFileAtTheName) {
  const std::string log = dir_ + "/agent.log";
  constexpr int kWriters = 6, kRounds = 200;
  std::ofstream(log) << "first\n";
  int strays = 0;
  for (int round = 0; round < kRounds && strays == 0; round++) {
    const std::string backup = dir_ + "/backup." + std::to_string(round);
    ASSERT_EQ(link(log.c_str(), backup.c_str()), 0);
    std::vector<int> fds(kWriters, -1);
    std::barrier start(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; w++) {
      writers.emplace_back([&, w] {
        start.arrive_and_wait();
        Result<int> fd = OpenRegularFile(log, O_WRONLY | O_CREAT | O_APPEND, {.replaceLinked = true});
        if (fd.ok()) fds[w] = *fd;
      });
    }
    for (std::thread& t : writers) t.join();
    struct stat named {};
    ASSERT_EQ(lstat(log.c_str(), &named), 0);
    EXPECT_EQ(named.st_nlink, 1u);
    for (int fd : fds) {
      ASSERT_GE(fd, 0);
      struct stat opened {};
      ASSERT_EQ(fstat(fd, &opened), 0);
      if (opened.st_ino != named.st_ino || opened.st_nlink == 0) strays++;
      close(fd);
    }
    EXPECT_EQ(strays, 0) << "round " << round << ": writers on a file no name holds";
  }
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    if (e.path().filename().string().rfind(".agent.log.new.", 0) == 0) names.insert(e.path().filename().string());
  }
  EXPECT_TRUE(names.empty()) << *names.begin();
}

}  // namespace
}  // namespace base

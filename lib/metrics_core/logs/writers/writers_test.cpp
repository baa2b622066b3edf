#include "lib/metrics_core/logs/writers/writers.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <sstream>

namespace metrics_core::logs::writers {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/metrics_logs_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

std::span<const uint8_t> Line(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned Umask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

unsigned Mode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(MetricsLogWriters, DailyWriterOpensTheDatedFileAndMovesTheLink) {
  TempDir dir;
  // Local 23:59 on one day, then 00:00:05 on the next.
  base::Time start = base::Time::Unix(1715990340, 0).Local();
  base::Time evening = start.Add(base::Duration((23 - start.Hour()) * 3600LL * 1000000000LL +
                                                (59 - start.Minute()) * 60LL * 1000000000LL));
  base::FakeClock clock(evening);
  std::string path = dir.path + "/sub/metrics.log";
  FileWriter w(path, Daily, {}, &clock);
  std::string first = *w.timedFilename(clock.Now());
  ASSERT_TRUE(w.Write(Line("one")).ok());
  ASSERT_FALSE(w.Flush());
  EXPECT_EQ(Read(first), "one\n");
  EXPECT_EQ(fs::read_symlink(path), fs::path(first).filename());
  EXPECT_EQ(Mode(dir.path + "/sub"), 0755u & ~Umask());

  clock.Advance(66 * base::Second);  // 00:00:06 the next day
  std::string second = *w.timedFilename(clock.Now());
  ASSERT_NE(first, second);
  EXPECT_EQ(second.substr(second.size() - 3), "_00");
  ASSERT_TRUE(w.Write(Line("two\n")).ok());
  ASSERT_FALSE(w.Close());
  ASSERT_FALSE(w.Close());  // a second Close does nothing
  EXPECT_EQ(Read(first), "one\n");
  EXPECT_EQ(Read(second), "two\n");  // written out by Close
  EXPECT_EQ(fs::read_symlink(path), fs::path(second).filename());
  EXPECT_EQ(Mode(second), 0644u & ~Umask());
}

TEST(MetricsLogWriters, ARegularFileAtThePathIsKept) {
  TempDir dir;
  std::string path = dir.path + "/metrics.log";
  { std::ofstream(path) << "operator data\n"; }
  base::FakeClock clock;
  FileWriter w(path, Hourly, {}, &clock);
  ASSERT_TRUE(w.Write(Line("x")).ok());
  w.Close();
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(Read(path), "operator data\n");
  EXPECT_EQ(Read(*w.timedFilename(clock.Now())), "x\n");
}

// A FIFO, a link or a hard link planted at the dated name: the writer's first open (made at
// construction, under the lock every logging thread takes) returns at once, nothing is written
// through the link, and lines wait for a file that can be opened (a hard link's file stays as it
// is: a new file takes its name and the lines).
TEST(MetricsLogWriters, AFifoOrALinkAtTheDatedNameIsRefusedAtOnce) {
  for (const std::string kind : {"fifo", "link", "hardlink"}) {
    TempDir dir;
    const std::string path = dir.path + "/metrics.log", target = dir.path + "/target";
    { std::ofstream(target) << "keep\n"; }
    base::FakeClock clock;
    const std::string dated = path + "." + clock.Now().Local().Format("2006-01-02_15");
    if (kind == "fifo") {
      ASSERT_EQ(mkfifo(dated.c_str(), 0600), 0);
    } else if (kind == "hardlink") {
      ASSERT_EQ(link(target.c_str(), dated.c_str()), 0);
    } else {
      ASSERT_EQ(symlink(target.c_str(), dated.c_str()), 0);
    }
    auto made = std::async(std::launch::async, [&] {
      auto w = std::make_unique<FileWriter>(path, Daily, std::vector<FileOption>{}, &clock);
      (void)w->Write(Line("x"));
      (void)w->Flush();
      w->Close();
    });
    bool ready = made.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ready) {  // let a writer wedged in the open go, so that the test ends
      int r = open(dated.c_str(), O_RDONLY | O_NONBLOCK);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (r >= 0) close(r);
    }
    ASSERT_TRUE(ready) << kind;
    EXPECT_EQ(Read(target), "keep\n") << kind;
    EXPECT_EQ(fs::is_fifo(fs::symlink_status(dated)), kind == "fifo");
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(dated)), kind == "link");
    // A hard link at the name gets a new file there, which takes the lines.
    if (kind == "hardlink") {
      EXPECT_EQ(Read(dated), "x\n");
    }
  }
}

// Two processes' writers of one metrics log, the dated file hard-linked by a backup: the writer
// made later puts a new file at the name, and the earlier one follows the name with its next
// line (the lines it still holds too), so that the backup keeps its bytes.
TEST(MetricsLogWriters, AWriterFollowsANewFileAnotherWriterPutAtTheName) {
  TempDir dir;
  const std::string path = dir.path + "/metrics.log", backup = dir.path + "/backup";
  base::FakeClock clock;
  const std::string dated = path + "." + clock.Now().Local().Format("2006-01-02_15");
  FileWriter first(path, Daily, {}, &clock);
  ASSERT_TRUE(first.Write(Line("first 1")).ok());
  ASSERT_TRUE(first.Flush().ok());
  ASSERT_EQ(link(dated.c_str(), backup.c_str()), 0);
  FileWriter second(path, Daily, {}, &clock);
  ASSERT_TRUE(second.Write(Line("second 1")).ok());
  ASSERT_TRUE(second.Flush().ok());
  ASSERT_TRUE(first.Write(Line("first 2")).ok());
  ASSERT_TRUE(first.Flush().ok());
  EXPECT_EQ(Read(dated), "second 1\nfirst 2\n");
  EXPECT_EQ(Read(backup), "first 1\n");
  first.Close();
  second.Close();
}

// A backup that hard-links the open file (`cp -al`) while the writer runs: at its first line of a
// later second the writer moves on to a new file at the dated name, as a restarted process would,
// and the backup stops growing; the lines still held go to the new file, none is lost.
TEST(MetricsLogWriters, AHardLinkBackupStopsGrowingWhileTheWriterRuns) {
  TempDir dir;
  const std::string path = dir.path + "/metrics.log", backup = dir.path + "/backup";
  base::FakeClock clock;
  const std::string dated = path + "." + clock.Now().Local().Format("2006-01-02_15");
  FileWriter w(path, Daily, {}, &clock);
  ASSERT_TRUE(w.Write(Line("line 1")).ok());
  ASSERT_TRUE(w.Flush().ok());
  ASSERT_EQ(link(dated.c_str(), backup.c_str()), 0);
  ASSERT_TRUE(w.Write(Line("line 2")).ok());  // held in the buffer
  clock.Advance(base::Second);
  ASSERT_TRUE(w.Write(Line("line 3")).ok());
  std::string expected = "line 2\nline 3\n";
  for (int i = 0; i < 3; i++) {
    clock.Advance(base::Second);
    ASSERT_TRUE(w.Write(Line("line 4")).ok());
    // Not the explicit flush (which looks at the name too): the 4096-byte rule sends the lines.
    ASSERT_TRUE(w.Write(Line(std::string(5000, 'x'))).ok());
    expected += "line 4\n" + std::string(5000, 'x') + "\n";
    const std::string backedUp = Read(backup);
    EXPECT_EQ(backedUp.size(), 7u) << backedUp.substr(0, 40);
  }
  ASSERT_TRUE(w.Flush().ok());
  EXPECT_EQ(Read(backup), "line 1\n");
  EXPECT_EQ(Read(dated), expected);
  struct stat st {};
  ASSERT_EQ(stat(dated.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  w.Close();
}

// Several processes' writers of one metrics log (the agent's, the watchdog's, a command's) find
// the dated file linked by a backup in the same second and move on at the same instant, round
// after round: every line is in exactly one of the files (a backup or the file at the name);
// none went to a file that no name holds.
TEST(MetricsLogWriters, NoLineIsLostWhenWritersMoveOnFromALinkedFileAtOnce) {
  TempDir dir;
  const std::string path = dir.path + "/metrics.log";
  base::FakeClock clock;
  const std::string dated = path + "." + clock.Now().Local().Format("2006-01-02_15");
  constexpr int kWriters = 4;
  std::unique_ptr<FileWriter> writers[kWriters];
  for (auto& w : writers) w = std::make_unique<FileWriter>(path, Daily, std::vector<FileOption>{}, &clock);
  std::map<std::string, int> written;
  for (int round = 0; round < 200; round++) {
    ASSERT_EQ(link(dated.c_str(), (dir.path + "/backup." + std::to_string(round)).c_str()), 0);
    clock.Advance(base::Second);
    std::barrier start(kWriters);
    std::thread threads[kWriters];
    for (int w = 0; w < kWriters; w++) {
      const std::string line = "writer " + std::to_string(w) + " round " + std::to_string(round);
      written[line] = 1;
      threads[w] = std::thread([&, w, line] {
        start.arrive_and_wait();
        EXPECT_TRUE(writers[w]->Write(Line(line)).ok());
        EXPECT_TRUE(writers[w]->Flush().ok());
      });
    }
    for (std::thread& t : threads) t.join();
  }
  for (auto& w : writers) w->Close();
  std::map<std::string, int> found;
  std::set<std::pair<dev_t, ino_t>> files;
  for (const auto& e : fs::directory_iterator(dir.path)) {
    struct stat st {};
    if (lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !files.insert({st.st_dev, st.st_ino}).second) continue;
    std::istringstream lines(Read(e.path()));
    for (std::string line; std::getline(lines, line);) found[line]++;
  }
  int lost = 0;
  for (const auto& [line, n] : written) lost += found.count(line) == 0;
  EXPECT_EQ(lost, 0) << "lines lost of " << written.size();
  EXPECT_EQ(found, written);
}

// A refused dated file is told once on standard error and once through the notice (the agent's
// log), however many lines wait for it.
TEST(MetricsLogWriters, ARefusedFileIsToldOnce) {
  TempDir dir;
  const std::string path = dir.path + "/metrics.log", target = dir.path + "/target";
  { std::ofstream(target) << "keep\n"; }
  base::FakeClock clock;
  const std::string dated = path + "." + clock.Now().Local().Format("2006-01-02_15");
  ASSERT_EQ(symlink(target.c_str(), dated.c_str()), 0);
  std::vector<std::string> notices;
  SetRefusedFileNotice([&](const std::string& text) { notices.push_back(text); });
  const std::string err = dir.path + "/stderr";
  fflush(stderr);
  const int saved = dup(2);
  const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  close(fd);
  {
    FileWriter w(path, Daily, {}, &clock);
    for (int i = 0; i < 5; i++) (void)w.Write(Line("waiting"));
    w.Close();
  }
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  SetRefusedFileNotice(nullptr);
  const std::string told = "metrics log file " + path + " cannot be opened: open " + dated + ": not a regular file";
  EXPECT_EQ(Read(err), told + "\n");
  EXPECT_EQ(notices, std::vector<std::string>{told});
  EXPECT_EQ(Read(target), "keep\n");
}

TEST(MetricsLogWriters, RetentionKeepsTheNewestDatedRegularFiles) {
  TempDir dir;
  std::string path = dir.path + "/m.log";
  for (const char* suffix : {"2024-05-01_00", "2024-05-02_00", "2024-05-03_00", "gz"}) {
    std::ofstream(path + "." + suffix) << "old\n";
  }
  fs::create_directory(path + ".2024-04-01_00");  // a directory with a date: not ours to remove
  base::FakeClock clock(base::Time::Unix(1716000000, 0));
  FileWriter w(path, Hourly, {WithFileCountLimit(2)}, &clock);
  clock.Advance(base::Hour);
  ASSERT_TRUE(w.Write(Line("x")).ok());  // a change of file: retention runs
  w.Close();
  std::string newest = *w.timedFilename(clock.Now());
  EXPECT_TRUE(fs::exists(newest));
  int dated = 0;
  for (const auto& e : fs::directory_iterator(dir.path)) {
    std::string name = e.path().string();
    if (fs::is_regular_file(fs::symlink_status(e.path())) && !FileWriter::getFileDate(name).IsZero()) ++dated;
  }
  EXPECT_EQ(dated, 2);
  EXPECT_FALSE(fs::exists(path + ".2024-05-01_00"));
  EXPECT_TRUE(fs::exists(path + ".gz"));              // no date suffix: kept
  EXPECT_TRUE(fs::is_directory(path + ".2024-04-01_00"));
}

TEST(MetricsLogWriters, LinesAndNewlines) {
  TempDir dir;
  base::FakeClock clock;
  std::string path = dir.path + "/l.log";
  FileWriter w(path, Daily, {}, &clock);
  ASSERT_TRUE(w.Write(Line("")).ok());
  ASSERT_TRUE(w.Write(Line("a\n")).ok());
  std::string big(9000, 'b');
  ASSERT_TRUE(w.Write(Line(big)).ok());
  w.Close();
  EXPECT_EQ(Read(*w.timedFilename(clock.Now())), "\na\n" + big + "\n");
  EXPECT_EQ(FileWriter::getFileDate("x.log.2024-05-17_09").UnixNano(),
            base::Time::Unix(1715936400, 0).UnixNano());
  EXPECT_TRUE(FileWriter::getFileDate("x.log.gz").IsZero());
}

// While the file refuses writes (here: the file-size limit), lines wait in the buffer, up to
// 1 MiB, and reach the file once it takes them again; past the bound they are dropped.
TEST(MetricsLogWriters, LinesWaitUpToTheBoundWhileTheFileRefusesThem) {
  TempDir dir;
  base::FakeClock clock;
  std::string path = dir.path + "/broken.log";
  FileWriter w(path, Daily, {}, &clock);
  struct rlimit was {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = was;
  tiny.rlim_cur = 1;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const std::string line(999, 'k');
  int kept = 0;
  for (int i = 0; i < 100; ++i) kept += w.Write(Line(line)).ok() ? 1 : 0;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(kept, 100);
  EXPECT_FALSE(w.Flush());
  w.Close();
  std::string text = Read(*w.timedFilename(clock.Now()));
  // Every line (after what the limit let through of the first flush).
  EXPECT_GE(text.size(), 100 * (line.size() + 1));
  EXPECT_LE(text.size(), 100 * (line.size() + 1) + 1);
}

}  // namespace
}  // namespace metrics_core::logs::writers

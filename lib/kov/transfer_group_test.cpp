/*
 * Runs the task group, the cancel hook, the shared progress counting and the transfer file helpers
 * against real threads and a real temporary directory. Scripted tasks wait on the group's context
 * and then answer with a part or a status, while one recorder stands in for both the checkpoint
 * and the event poster. Most results are read once Wait has joined the group's threads, which is
 * why much of the recorder needs no lock. Parts with a delay of ten seconds can only end early
 * through cancellation, so they show that a stop really reaches running work.
 */
#include "lib/kov/transfer_group.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kov/transfer_common.h"

namespace kov {
namespace {

using namespace std::chrono_literals;

// A part record of the tests: the task's number.
struct part {
  int n = 0;
};

class fakeError final : public base::ErrorObject {
 public:
  explicit fakeError(int status) : status_(status) {}
  std::string Message() const override { return "part failed " + std::to_string(status_); }
  int status_;
};

// Fails with a KovServerError of the status (0: succeeds) after waiting delay, or until the
// group's context is done.
class fakeTask final : public task<part> {
 public:
  fakeTask(int n, int status, std::chrono::milliseconds delay, std::atomic<int>* running)
      : n_(n), status_(status), delay_(delay), running_(running) {}
  // The result of the wait is ignored, so a cancelled task still returns its scripted outcome and
  // it is up to the group to drop it. running_ is raised only during the wait: zero after Wait
  // means no task is still waiting.
  base::Result<part> Do(const base::Context& ctx) override {
    ++*running_;
    ctx.WaitFor(delay_);
    --*running_;
    if (status_ == 0) return part{n_};
    auto e = std::make_shared<KovServerError>();
    e->RequestInfo.StatusCode = status_;
    e->KovError.Message = "status " + std::to_string(status_);
    return base::Error(e);
  }

 private:
  int n_, status_;
  std::chrono::milliseconds delay_;
  std::atomic<int>* running_;
};

// updated is written on the Wait thread and read by TakeChanges on the writer; the group's record
// lock covers both, so a plain vector is enough.
struct recorder final : checkPoint<part>, postEvent<part> {
  std::string GetCheckPointFilePath() const override { return path; }
  void UpdatePartsInfo(const part& p) override {
    updated.push_back(p.n);
    updates++;
  }
  void Remove() override { ::unlink(path.c_str()); }
  base::Result<std::string> TakeChanges() override {
    // The text is the running total, not the change since the last call. It is never empty, so
    // each TakeChanges leads to a store, and the last text tells how many parts the final store
    // saw.
    return std::to_string(updated.size()) + " parts";
  }
  base::Error StoreChanges(const std::string& text) override {
    writes++;
    last = text;
    return {};
  }
  void PostEvent(int type, const part*, const base::Error&) override { events.push_back(type); }
  std::string path;
  std::vector<int> updated;
  std::atomic<int> updates{0};  // read by other threads of the tests
  int writes = 0;  // on the group's writer, read after Wait
  std::string last;
  std::vector<int> events;
};

// Each pair is a status and a delay in milliseconds; parts are numbered from 1 in list order.
std::vector<std::unique_ptr<task<part>>> Tasks(std::vector<std::pair<int, int>> spec,
                                              std::atomic<int>* running) {
  std::vector<std::unique_ptr<task<part>>> out;
  int n = 0;
  for (auto [status, ms] : spec) {
    out.push_back(std::make_unique<fakeTask>(++n, status, std::chrono::milliseconds(ms), running));
  }
  return out;
}

TEST(TaskGroup, EmptyListAndFailedPartsThatDoNotStopTheGroup) {
  recorder r;
  std::atomic<int> running{0};
  {
    // With no tasks and zero routines neither a writer nor a worker starts, and Wait leaves its
    // loop at once because 0 < 0 is false.
    taskGroup<part> g(base::Background(), getCancelHandle(nullptr), 0, &r, &r, true, {});
    ASSERT_FALSE(g.RunWorker());
    ASSERT_FALSE(g.Scheduler());
    auto w = g.Wait();
    EXPECT_EQ(w.succeeded, 0);
    EXPECT_FALSE(w.err);
  }
  // 150 workers give a queue of min(150, 100) = 100 places for 300 tasks, so this also covers the
  // capped capacity.
  taskGroup<part> g(base::Background(), getCancelHandle(nullptr), 150, &r, &r, true,
                    Tasks(std::vector<std::pair<int, int>>(300, {0, 1}), &running));
  ASSERT_FALSE(g.RunWorker());
  ASSERT_FALSE(g.Scheduler());
  auto w = g.Wait();
  EXPECT_EQ(w.succeeded, 300);
  // Writes coalesce, and the last one holds every part.
  EXPECT_GE(r.writes, 1);
  EXPECT_LE(r.writes, 300);
  // Holds because the writer, when told to stop, first stores changes still marked dirty.
  EXPECT_EQ(r.last, "300 parts");
  EXPECT_EQ(r.updated.size(), 300u);

  recorder f;
  // Status 500 is not one of the stopping codes: the loop ends at 2 succeeded + 1 failed = 3 and
  // err stays empty. A caller must therefore compare succeeded with the number of parts to notice
  // the failure.
  taskGroup<part> h(base::Background(), getCancelHandle(nullptr), 2, &f, &f, false,
                    Tasks({{500, 1}, {0, 1}, {0, 0}}, &running));
  ASSERT_FALSE(h.RunWorker());
  ASSERT_FALSE(h.Scheduler());
  auto v = h.Wait();
  EXPECT_EQ(v.succeeded, 2);
  EXPECT_FALSE(v.err);
  EXPECT_EQ(f.writes, 0);
  EXPECT_EQ(std::count(f.events.begin(), f.events.end(), EventPartFailed), 1);
}

TEST(TaskGroup, NotFoundStopsAtOnceDropsLateOutcomesAndRemovesTheCheckpoint) {
  recorder r;
  r.path = ::testing::TempDir() + "kov_group_cp_" + std::to_string(::getpid());
  // The file must exist beforehand, or the check that it was removed would pass without Remove
  // being called.
  ASSERT_FALSE(createEmptyFile(r.path));
  std::atomic<int> running{0};
  auto start = std::chrono::steady_clock::now();
  {
    // Four workers hold the first four parts. The 404 comes after about 20 ms, and the three long
    // parts then end only because stopAndJoin cancels their context; the 5 s limit below would
    // catch a group that waited them out.
    taskGroup<part> g(base::Background(), getCancelHandle(nullptr), 4, &r, &r, true,
                      Tasks({{0, 10000}, {404, 20}, {0, 10000}, {0, 10000}, {0, 1}}, &running));
    ASSERT_FALSE(g.RunWorker());
    ASSERT_FALSE(g.Scheduler());
    auto w = g.Wait();
    ASSERT_TRUE(w.err);
    // RequestID and EC are empty because the fake task fills in only the status and the message.
    EXPECT_EQ(w.err.Message(), "status code not service error, err:kov: request error:  "
                               "Message=status 404, RequestID=, EC=. ");
    EXPECT_EQ(running.load(), 0);  // every worker has been stopped and joined
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(std::count(r.events.begin(), r.events.end(), EventPartAborted), 1);
  EXPECT_FALSE(std::filesystem::exists(r.path));
}

TEST(TaskGroup, CancelHookStopsRunningAndLaterGroups) {
  auto hook = NewCancelHook();
  recorder r;
  std::atomic<int> running{0};
  std::atomic<int> aborted{0};
  std::thread::id abortThread;
  {
    // Declared before the group, so it is destroyed after it: the group's threads are joined
    // before the deferred aborter runs.
    hookSession session(hook.get());
    bindCancelHookWithAborter(hook.get(), [&]() -> base::Error {
      aborted++;
      abortThread = std::this_thread::get_id();
      return {};
    });
    taskGroup<part> g(base::Background(), getCancelHandle(hook.get()), 2, &r, &r, true,
                      Tasks({{0, 1}, {0, 10000}, {0, 10000}}, &running));
    ASSERT_FALSE(g.RunWorker());
    ASSERT_FALSE(g.Scheduler());
    // Waits for the first recorded part so that the cancel lands in mid-transfer. The second
    // Cancel finds the signal already fired and only sets the pending mark again, so the aborter
    // still runs once.
    std::thread canceller([&] {
      while (r.updates.load() == 0) std::this_thread::sleep_for(1ms);
      hook->Cancel(true);
      hook->Cancel(true);
    });
    auto w = g.Wait();
    canceller.join();
    EXPECT_FALSE(w.err);
    EXPECT_LT(w.succeeded, 3);
    EXPECT_EQ(aborted.load(), 0);  // deferred to the transfer's thread
  }
  EXPECT_EQ(aborted.load(), 1);
  EXPECT_EQ(abortThread, std::this_thread::get_id());
  // The fired signal also stops a group made later; nothing is bound any more.
  taskGroup<part> later(base::Background(), getCancelHandle(hook.get()), 1, &r, &r, true,
                        Tasks({{0, 10000}}, &running));
  // The signal had fired before this group was built, so Watch marked it cancelled in the
  // constructor and Wait gets no outcome.
  ASSERT_FALSE(later.RunWorker());
  ASSERT_FALSE(later.Scheduler());
  EXPECT_EQ(later.Wait().succeeded, 0);
  hook->Cancel(true);
  EXPECT_EQ(aborted.load(), 1);
}

// Both reader threads report here, hence the lock; the test reads the list without it after
// joining them.
struct statusLog final : DataTransferListener {
  void DataTransferStatusChange(const DataTransferStatus& s) override {
    std::lock_guard<std::mutex> lock(mu);
    all.push_back(s);
  }
  std::mutex mu;
  std::vector<DataTransferStatus> all;
};

TEST(ParallelProgress, StepsOverAllPartsAndOneSucceededStatus) {
  statusLog log;
  auto counters = std::make_shared<transferCounters>();
  // Two halves of 524288 bytes make the total of 1048576 given to both readers. Only the shared
  // counters can tell which read completes it, so exactly one success status is expected.
  const std::string half(524288, 'x');
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; i++) {
    readers.emplace_back([&] {
      base::StringReader src(half);
      parallelReadCloserWithListener r(&log, &src, counters, 1048576);
      uint8_t buf[4096];
      while (r.Read(buf, sizeof buf).n > 0) {
      }
    });
  }
  for (auto& t : readers) t.join();
  int64_t sum = 0;
  int succeeded = 0;
  for (const auto& s : log.all) {
    if (s.Type == DataTransferProgress) {
      EXPECT_GE(s.RWOnceBytes, 1);
      sum += s.RWOnceBytes;
    }
    if (s.Type == DataTransferSucceeded) {
      succeeded++;
      EXPECT_EQ(s.ConsumedBytes, 1048576);
    }
  }
  EXPECT_EQ(sum, 1048576);
  EXPECT_EQ(succeeded, 1);

  // A read that fails with no bytes must pass its error through and report a single failed status,
  // with no progress step.
  struct failing final : base::Reader {
    base::IoResult Read(uint8_t*, size_t) override { return {0, base::New("broken")}; }
  } broken;
  statusLog failed;
  parallelReadCloserWithListener r(&failed, &broken, counters, 10);
  uint8_t b[8];
  EXPECT_EQ(r.Read(b, sizeof b).err.Message(), "broken");
  ASSERT_EQ(failed.all.size(), 1u);
  EXPECT_EQ(failed.all[0].Type, DataTransferFailed);
}

TEST(TransferFiles, TagsDirectoriesAndReplacedContent) {
  // An MD5 digest has 16 bytes, which base64 pads to 24 characters.
  EXPECT_EQ(checkpointPathMd5("b", "k", "").size(), 24u);
  EXPECT_NE(checkpointPathMd5("b", "k", "v"), checkpointPathMd5("b", "k", ""));
  // From openssl md5 | base64 with the URL-safe alphabet.
  EXPECT_EQ(checkpointPathMd5("b", "k", ""), "PAzrBp41lKWlCVdU9arkjw==");
  EXPECT_EQ(checkpointPathMd5("b", "k", "v"), "QkBnXQJnGeo_81A4bXD8hw==");
  std::string dir = ::testing::TempDir() + "kov_files_" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  // The directory was just removed, so the answer comes from the trailing slash and not from the
  // disk.
  EXPECT_TRUE(isDir(dir + "/sub/"));
  EXPECT_FALSE(isDir(dir + "/sub"));
  ASSERT_FALSE(checkAndCreateDir(dir + "/a/b/c.json"));
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/a/b"));
  ASSERT_FALSE(createEmptyFile(dir + "/a/b/file"));
  // The parent of this path is the regular file made above, so it cannot become a directory.
  EXPECT_EQ(checkAndCreateDir(dir + "/a/b/file/c.json").Message(), "dir name same as file name. ");
  const std::string cp = dir + "/a/b/cp";
  ASSERT_FALSE(replaceFileContent(cp, "one"));
  EXPECT_EQ(std::filesystem::status(cp).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Owner-all differs from the read and write mode a new file gets, so the check after the second
  // replacement proves that the existing mode is carried over.
  std::filesystem::permissions(cp, std::filesystem::perms::owner_all);
  ASSERT_FALSE(replaceFileContent(cp, "two"));
  EXPECT_EQ(*readSmallFile(cp, 10), "two");
  EXPECT_EQ(std::filesystem::status(cp).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // Three bytes against a limit of 2 give an error, not a shortened text.
  EXPECT_FALSE(readSmallFile(cp, 2).ok());
  // The two entries are file and cp.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/a/b"),
                          std::filesystem::directory_iterator()),
            2);  // no temporary file left behind
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kov

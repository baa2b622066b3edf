/*
 * Runs the watcher against real files in a fresh temporary directory that the fixture watches from
 * SetUp on. The tests change the directory first and read afterwards, since the kernel queues
 * events until Next fetches them. CloseWakesNext uses a second thread, because there Next has
 * nothing to return until Close wakes it.
 */
#include "lib/sys/fswatch/fswatch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace sys::fswatch {
namespace {

namespace fs = std::filesystem;

class FswatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/fswatch_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto w = Watcher::New();
    ASSERT_TRUE(w.ok()) << w.err().Message();
    w_ = std::move(*w);
    ASSERT_FALSE(w_->Add(dir_));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads events until one for name carries op.
  bool WaitFor(const std::string& name, uint32_t op) {
    // Bounds the batches read, not the time: Next itself blocks while nothing happens.
    for (int i = 0; i < 20; ++i) {
      std::vector<Event> evs;
      if (w_->Next(&evs)) return false;
      for (const Event& e : evs) {
        if (e.Name == name && (e.Op & op)) return true;
      }
    }
    return false;
  }

  std::string dir_;
  std::unique_ptr<Watcher> w_;
};

TEST_F(FswatchTest, ReportsCreateWriteRenameRemove) {
  const std::string f = dir_ + "/a.yaml";
  { std::ofstream(f) << "x"; }
  EXPECT_TRUE(WaitFor(f, Create));
  { std::ofstream(f, std::ios::app) << "y"; }
  EXPECT_TRUE(WaitFor(f, CloseWrite));
  const std::string g = dir_ + "/b.yaml";
  ASSERT_EQ(std::rename(f.c_str(), g.c_str()), 0);
  // WaitFor passes over the Rename event that carries the old name.
  EXPECT_TRUE(WaitFor(g, Create));  // moved in under the new name
  ASSERT_EQ(unlink(g.c_str()), 0);
  EXPECT_TRUE(WaitFor(g, Remove));
}

TEST_F(FswatchTest, CloseWakesNext) {
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    w_->Close();
  });
  std::vector<Event> evs;
  EXPECT_EQ(w_->Next(&evs), ErrClosed);
  closer.join();
  // A second Close must be harmless.
  w_->Close();
  EXPECT_EQ(w_->Add(dir_), ErrClosed);
}

TEST_F(FswatchTest, RemovedDirectoryEndsWatching) {
  fs::remove_all(dir_);
  base::Error err;
  // The first batches may still deliver Remove events; the error comes once they are used up.
  for (int i = 0; i < 10 && !err; ++i) {
    std::vector<Event> evs;
    err = w_->Next(&evs);
  }
  EXPECT_TRUE(err);
  EXPECT_NE(err, ErrClosed);
}

TEST(FswatchAddTest, MissingPathFails) {
  auto w = Watcher::New();
  ASSERT_TRUE(w.ok());
  base::Error err = (*w)->Add("/nonexistent/dir/for/fswatch");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "add watch /nonexistent/dir/for/fswatch: no such file or directory");
}

}  // namespace
}  // namespace sys::fswatch

/*
 * Tests the bounded worker function and the writer built on it. Full-queue cases use a Gate to
 * hold the single worker inside a call, then poll until a second call is queued, so that the
 * refusal of the third does not depend on timing. The writer cases wrap an UpperWriter, whose
 * changed letters and marker characters show in the sink which operations ran and in what order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/base/panic.h"
#include "lib/tamber/pkg/common/stackless/func.h"
#include "lib/tamber/pkg/common/stackless/writer.h"
#include "testing/eventually.h"

namespace tamber::pkg::common::stackless {
namespace {

TEST(StacklessFuncTest, RunsOnWorkers) {
  std::atomic<int> sum{0};
  auto f = NewFunc([&](void* ctx) { sum += *static_cast<int*>(ctx); });
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; t++) {
    callers.emplace_back([&f] {
      for (int i = 0; i < 100; i++) {
        // The worker reads v through a pointer into this stack frame, which is valid because the
        // call returns after f has run.
        int v = 1;
        EXPECT_TRUE((*f)(&v));
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(sum.load(), 400);
  f->Stop();
  EXPECT_EQ(f->Workers(), 0);
  int v = 5;
  EXPECT_TRUE((*f)(&v));  // stopped functions start workers again
  EXPECT_EQ(sum.load(), 405);
}

TEST(StacklessFuncTest, NullFunctionIsABug) { EXPECT_THROW(Func(nullptr, 1, 1), base::Panic); }

// One worker blocked in a call and one call queued: the next call is refused.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> entered{0};
  void Wait() {
    // Counted before blocking, so entered == 1 tells the test that the worker has taken its call
    // off the queue.
    entered++;
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return open; });
  }
  void Open() {
    std::lock_guard<std::mutex> g(mu);
    // The gate stays open, so a call that arrives after Open passes without waiting.
    open = true;
    cv.notify_all();
  }
};

TEST(StacklessFuncTest, FullQueueRefusesAtOnce) {
  Gate gate;
  // f is declared after gate and so destroyed first: its destructor waits for the workers while
  // the gate they use still exists.
  Func f([&](void*) { gate.Wait(); }, 1, 1);
  std::thread busy([&] { EXPECT_TRUE(f(nullptr)); });
  // Without this wait the first call could still fill the one queue place, and the second would be
  // refused.
  ASSERT_TRUE(testing_util::Eventually([&] { return gate.entered.load() == 1; }));
  std::thread queued([&] { EXPECT_TRUE(f(nullptr)); });
  ASSERT_TRUE(testing_util::Eventually([&] { return f.Queued() == 1; }));
  EXPECT_FALSE(f(nullptr));
  gate.Open();
  busy.join();
  queued.join();
}

// A stream writer that upper-cases what it gets into its sink.
class UpperWriter : public Writer {
 public:
  using Writer::Write;
  explicit UpperWriter(base::Writer& w) : w_(&w) {}
  base::IoResult Write(const uint8_t* p, size_t n) override {
    std::string s(reinterpret_cast<const char*>(p), n);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return w_->Write(s);
  }
  base::Error Flush() override { return w_->Write("|").err; }
  base::Error Close() override { return w_->Write("$").err; }
  void Reset(base::Writer& w) override { w_ = &w; }

 private:
  base::Writer* w_;
};

TEST(StacklessWriterTest, StagesAndForwards) {
  base::Buffer out;
  auto w = NewWriter(
      out, [](base::Writer& staging) { return std::unique_ptr<Writer>(new UpperWriter(staging)); });
  base::IoResult r = w->Write("abc");
  EXPECT_TRUE(r.err.ok());
  EXPECT_EQ(r.n, 3u);
  EXPECT_EQ(out.String(), "ABC");
  EXPECT_TRUE(w->Flush().ok());
  EXPECT_TRUE(w->Close().ok());
  EXPECT_EQ(out.String(), "ABC|$");

  base::Buffer second;
  w->Reset(second);
  (void)w->Write("x");
  EXPECT_EQ(second.String(), "X");
  EXPECT_EQ(out.String(), "ABC|$");
}

TEST(StacklessWriterTest, HighLoad) {
  Gate gate;
  Func busy_func([&](void*) { gate.Wait(); }, 1, 1);
  std::thread busy([&] { busy_func(nullptr); });
  ASSERT_TRUE(testing_util::Eventually([&] { return gate.entered.load() == 1; }));
  std::thread queued([&] { busy_func(nullptr); });
  base::Buffer out;
  auto w = NewWriter(
      out, [](base::Writer& staging) { return std::unique_ptr<Writer>(new UpperWriter(staging)); },
      &busy_func);
  ASSERT_TRUE(testing_util::Eventually([&] { return busy_func.Queued() == 1; }));
  base::Error err = w->Write("abc").err;
  EXPECT_EQ(err, errHighLoad());
  EXPECT_EQ(err.Message(), "cannot compress data due to high load");
  // The refused call never ran the UpperWriter, so nothing was staged or forwarded.
  EXPECT_EQ(out.String(), "");
  gate.Open();
  busy.join();
  queued.join();
}

}  // namespace
}  // namespace tamber::pkg::common::stackless

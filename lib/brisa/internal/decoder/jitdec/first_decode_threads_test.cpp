// First decodes of types no decode has used yet, started together on many threads: the type
// descriptors, the generated routines, the code loader's registry and the per-type answer of
// what a shortened list sets aside are made once, and every thread's decode is right (the TSan
// configuration runs this too).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/brisa/brisa.h"
#include "lib/rtype/record.h"

namespace first_decode_threads_test {

// Used by this test only, so that its decodes are the first of these types in the process.
struct Leaf {
  std::string Key;
  int64_t N = 0;
};
RTYPE_RECORD(Leaf, RTYPE_FIELD(Key, R"(json:"key")"), RTYPE_FIELD(N, R"(json:"n")"));
struct Branch {
  std::vector<Leaf> Leaves;
  rtype::Any A;
  std::map<std::string, double> M;
  std::optional<std::vector<double>> O;
};
RTYPE_RECORD(Branch, RTYPE_FIELD(Leaves, R"(json:"leaves")"), RTYPE_FIELD(A, R"(json:"a")"),
             RTYPE_FIELD(M, R"(json:"m")"), RTYPE_FIELD(O, R"(json:"o")"));

}  // namespace first_decode_threads_test

namespace brisa {
namespace {

using first_decode_threads_test::Branch;
using first_decode_threads_test::Leaf;

TEST(JitdecFirstDecode, ManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  const std::string text =
      R"({"leaves":[{"key":"x","n":3}],"a":[1,{"b":"c"}],"m":{"k":1e-0000000001},"o":[2.5E+00000000001]})";
  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      for (int round = 0; round < 20; round++) {
        Branch b;
        b.Leaves = {Leaf{std::string(40, 'a'), 1}, Leaf{std::string(40, 'b'), 2}, Leaf{"c", 3}};
        if (Unmarshal(text, &b)) {
          wrong++;
          continue;
        }
        const auto* l = b.A.As<std::vector<rtype::Any>>();
        const bool right = b.Leaves.size() == 1 && b.Leaves[0].Key == "x" && b.Leaves[0].N == 3 &&
                           l != nullptr && l->size() == 2 && b.M.size() == 1 &&
                           b.M.begin()->second == 0.1 && b.O && b.O->size() == 1 &&
                           (*b.O)[0] == 25;
        if (!right) wrong++;
      }
    });
  }
  go.store(true, std::memory_order_release);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace brisa

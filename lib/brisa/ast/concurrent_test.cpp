// Concurrent readers of one loaded tree: each level is parsed once, under its own lock, while
// sixteen threads read, encode and iterate it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib/brisa/ast/iterator.h"
#include "lib/brisa/ast/node.h"
#include "lib/brisa/ast/parser.h"
#include "lib/brisa/ast/search.h"

namespace brisa::ast {
namespace {

std::string Document() {
  std::string s = "{";
  for (int i = 0; i < 64; i++) {
    if (i) s += ",";
    s += "\"k" + std::to_string(i) + "\":{\"id\":" + std::to_string(i) + ",\"tags\":[\"a\",[" +
         std::to_string(i) + "]],\"name\":\"n\\u0041" + std::to_string(i) + "\"}";
  }
  return s + "}";
}

TEST(ConcurrentRead, SixteenThreadsReadOneLockedTree) {
  Parser p(Document());
  Node root = p.Parse().first;
  ASSERT_FALSE(root.Load());
  // Threads only count mismatches here, and the count is checked once after all have joined.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; t++) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; round++) {
        for (int i = 0; i < 64; i++) {
          // Each thread starts five members further on, so threads overlap on the same members but
          // in different phases: thread 13 starts at 65 % 64 = 1.
          const int k = (i + t * 5) % 64;
          NodeRef item = root.Get("k" + std::to_string(k));
          // A missing or broken member is counted and skipped, because the reads below dereference
          // it.
          if (!item || item->Check()) {
            bad++;
            continue;
          }
          base::Result<int64_t> id = item->Get("id")->Int64();
          if (!id.ok() || *id != k) bad++;
          NodeRef inner = item->Get("tags")->Index(1);
          base::Result<int64_t> v = inner->Index(0)->Int64();
          if (!v.ok() || *v != k) bad++;
          base::Result<std::string> name = item->Get("name")->String();
          if (!name.ok() || *name != "nA" + std::to_string(k)) bad++;
          // The nested array must still give its exact text, such as "[7]", after its element has
          // been read.
          base::Result<std::string> raw = inner->Raw();
          if (!raw.ok() || *raw != "[" + std::to_string(k) + "]") bad++;
          // Copies the node while other threads may be loading the same one, then encodes the
          // copy.
          Node copy = *item;
          if (!copy.MarshalJSON().ok()) bad++;
        }
        ObjectIterator it = *root.Properties();
        int n = 0;
        Pair pair;
        while (it.Next(&pair)) n++;
        // Every pass must see all 64 members, however much of the tree other threads have loaded
        // by then.
        if (n != 64) bad++;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(ConcurrentRead, SearchesShareOnlyTheText) {
  const std::string doc = Document();
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; t++) {
    threads.emplace_back([&, t] {
      // Each thread has its own Searcher, so no node is shared; doc outlives them because the
      // threads are joined before it goes out of scope.
      Searcher s(doc);
      for (int i = 0; i < 64; i++) {
        auto [n, err] = s.GetByPath(std::vector<rtype::Any>{std::string("k" + std::to_string((i + t) % 64)),
                                                            std::string("id")});
        // The error is tested first, so the node is read only after a successful search.
        if (err || *n.Int64() != (i + t) % 64) bad++;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(ConcurrentRead, SearchResultWithItsOwnLock) {
  Searcher s(std::make_shared<const std::string>(Document()));
  // Set before the search, since it is the result of GetByPath that the threads share.
  s.Options().ConcurrentRead = true;
  auto [found, err] = s.GetByPath(std::vector<rtype::Any>{std::string("k7")});
  ASSERT_FALSE(err);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; t++) {
    // found is captured by reference, so all sixteen threads load and encode the same node, not
    // copies.
    threads.emplace_back([&] {
      base::Result<int64_t> id = found.Get("id")->Int64();
      if (!id.ok() || *id != 7) bad++;
      if (!found.MarshalJSON().ok()) bad++;
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace brisa::ast

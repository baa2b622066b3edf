#include "lib/kov/page_trail.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/fmt.h"

namespace kov {
namespace {

struct Page {
  std::string next;
  size_t entries;
};

// Feeds the pages to a fresh trail; the index of the page that ended the listing and its fault,
// or (pages.size(), None).
std::pair<size_t, PageFault> Walk(MarkerKind kind, const std::string& first,
                                  const std::vector<Page>& pages) {
  PageTrail trail(kind, first);
  for (size_t i = 0; i < pages.size(); i++) {
    PageFault f = trail.Next(pages[i].next, pages[i].entries);
    if (f != PageFault::None) return {i, f};
  }
  return {pages.size(), PageFault::None};
}

// `n` pages with markers made by `format` from their index, each with `entries` entries.
std::vector<Page> Pages(int n, const char* format, size_t entries, int from = 0) {
  std::vector<Page> pages;
  for (int i = from; i < from + n; i++) pages.push_back({base::Sprintf(format, i), entries});
  return pages;
}

// `n` pages whose markers sort lower and lower, each with `entries` entries.
std::vector<Page> Down(int n, size_t entries) {
  std::vector<Page> pages;
  for (int i = n; i > 0; i--) pages.push_back({base::Sprintf("y%05d", i), entries});
  return pages;
}

std::vector<Page> Join(std::vector<Page> a, const std::vector<Page>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PageTrail, Cases) {
  const int limit = kMaxEmptyListPages;
  struct Case {
    std::string name;
    MarkerKind kind;
    std::string first;
    std::vector<Page> pages;
    size_t endsAt;  // pages.size(): the listing may go on
    PageFault fault;
  };
  const std::vector<Case> cases = {
      {"tokens with entries", MarkerKind::Token, "", Pages(500, "t%d", 1), 500, PageFault::None},
      {"no next token", MarkerKind::Token, "", {{"a", 3}, {"", 1000}}, 1, PageFault::NoMarker},
      {"cycle A B A", MarkerKind::Token, "", {{"A", 1}, {"B", 1}, {"A", 1}}, 2,
       PageFault::Repeated},
      {"back to the first token", MarkerKind::Token, "S", {{"A", 1}, {"S", 1}}, 1,
       PageFault::Repeated},
      {"the same token again", MarkerKind::Key, "", {{"k", 5}, {"k", 5}}, 1, PageFault::Repeated},
      {"new tokens on empty pages", MarkerKind::Token, "", Pages(100, "t%d", 0),
       static_cast<size_t>(limit), PageFault::Stalled},
      {"empty pages broken by one with entries", MarkerKind::Token, "",
       Join(Join(Pages(limit, "a%d", 0), Pages(1, "b%d", 1)), Pages(limit, "c%d", 0)),
       static_cast<size_t>(2 * limit + 1), PageFault::None},
      {"empty pages whose key marker advances", MarkerKind::Key, "", Pages(500, "k%05d", 0), 500,
       PageFault::None},
      {"empty pages whose key marker goes back", MarkerKind::Key, "z", Down(100, 0),
       static_cast<size_t>(limit), PageFault::Stalled},
      {"key markers going back with entries", MarkerKind::Key, "z", Down(100, 1), 100,
       PageFault::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [at, fault] = Walk(c.kind, c.first, c.pages);
    EXPECT_EQ(at, c.endsAt);
    EXPECT_EQ(fault, c.fault);
  }
}

}  // namespace
}  // namespace kov

#include "lib/kov/list_progress.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/fmt.h"

namespace kov {
namespace {

struct Page {
  std::vector<std::string> keys;  // as the answer carries them
  std::string next;               // "" on a truncated page: none
  bool truncated = true;
};

struct Walked {
  std::vector<std::string> delivered;
  size_t endsAt = 0;  // the page that ended the listing, or the number of pages
  PageFault fault = PageFault::None;
};

Walked Walk(MarkerKind kind, const std::string& first, KeyEncoding enc,
            const std::vector<Page>& pages) {
  ListProgress progress(kind, first, enc);
  Walked w;
  for (; w.endsAt < pages.size(); w.endsAt++) {
    const Page& p = pages[w.endsAt];
    std::vector<std::string> keys = p.keys;
    base::Error err = progress.KeepFresh(&keys, [](const std::string& k) { return k; });
    EXPECT_FALSE(err) << err.Message();
    w.delivered.insert(w.delivered.end(), keys.begin(), keys.end());
    base::Result<PageFault> f = progress.EndPage(p.truncated, p.next);
    EXPECT_TRUE(f.ok());
    if (f.ok() && *f != PageFault::None) {
      w.fault = *f;
      return w;
    }
  }
  return w;
}

// `n` pages with markers made by `format` from their index, each with `entries` new keys.
std::vector<Page> Pages(int n, const char* format, size_t entries, int from = 0) {
  static int key = 0;
  std::vector<Page> pages;
  for (int i = from; i < from + n; i++) {
    Page p;
    for (size_t e = 0; e < entries; e++) p.keys.push_back(base::Sprintf("e%08d", key++));
    p.next = base::Sprintf(format, i);
    pages.push_back(p);
  }
  return pages;
}

std::vector<Page> Join(std::vector<Page> a, const std::vector<Page>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> Count(int n, const char* format) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; i++) keys.push_back(base::Sprintf(format, i));
  return keys;
}

// The listing rule on pages as a store answers them: which entries are delivered (each once,
// in the store's order of decoded keys) and where the listing ends.
TEST(ListProgress, Cases) {
  const int near = kMaxEmptyListPages;
  const int far = kMaxEmptyListPagesMovingOn;
  const auto Token = MarkerKind::Token;
  const auto Key = MarkerKind::Key;
  // An url-encoded listing: ASCII keys, then keys that begin with a non-ASCII letter (after
  // every ASCII one in byte order, before it in their encoded text), 40 pages of 3.
  std::vector<Page> encoded;
  for (int i = 0; i < 40; i++) {
    Page p;
    for (int e = 0; e < 3; e++) {
      const int n = i * 3 + e;
      std::string decoded = n < 6 ? base::Sprintf("z%03d", n) : base::Sprintf("\xc3\xa9t\xc3\xa9 %03d", n);
      p.keys.push_back(n < 6 ? decoded : base::Sprintf("%%C3%%A9t%%C3%%A9+%03d", n));
    }
    p.next = base::Sprintf("tok%d", i);
    p.truncated = i < 39;
    encoded.push_back(p);
  }
  std::vector<std::string> encodedDelivered;
  for (const Page& p : encoded) encodedDelivered.insert(encodedDelivered.end(), p.keys.begin(), p.keys.end());
  // A page of 999 keys answered again and again under fresh tokens.
  std::vector<Page> replayed;
  for (int i = 0; i < far + 10; i++) {
    replayed.push_back({Count(999, "k%04d"), base::Sprintf("t%d", i)});
  }
  // Two pages answered in turn under fresh tokens, for ever.
  std::vector<Page> inTurn;
  for (int i = 0; i < far + 10; i++) {
    inTurn.push_back({i % 2 ? Count(3, "b%d") : Count(3, "a%d"), base::Sprintf("t%d", i)});
  }
  // Two pages, then both answered again in turn under fresh tokens, for ever, each time in
  // another order (shuffled), whole or a part of each.
  std::mt19937 shuffler(107);
  auto reordered = [&shuffler](std::vector<std::string> keys, size_t keep) {
    std::shuffle(keys.begin(), keys.end(), shuffler);
    keys.resize(keep);
    return keys;
  };
  std::vector<Page> inTurnShuffled{{Count(50, "a%02d"), "t0"}, {Count(50, "b%02d"), "t1"}};
  std::vector<Page> partsShuffled = inTurnShuffled;
  const std::vector<std::string> partA = reordered(Count(50, "a%02d"), 30);
  const std::vector<std::string> partB = reordered(Count(50, "b%02d"), 20);
  for (int i = 2; i < far + 10; i++) {
    const std::string next = base::Sprintf("t%d", i);
    inTurnShuffled.push_back({reordered(inTurnShuffled[i % 2].keys, 50), next});
    partsShuffled.push_back({i % 2 ? reordered(partB, 20) : reordered(partA, 30), next});
  }
  std::vector<std::string> bothPages = Count(50, "a%02d");
  for (const std::string& k : Count(50, "b%02d")) bothPages.push_back(k);
  std::vector<Page> falling;
  for (int i = 100; i > 0; i--) falling.push_back({{}, base::Sprintf("y%05d", i)});
  std::vector<Page> fallingWithEntries = falling;
  for (size_t i = 0; i < fallingWithEntries.size(); i++) {
    fallingWithEntries[i].keys = {base::Sprintf("f%05d", i)};
  }
  // Empty pages whose key markers rise for ever.
  std::vector<Page> rising;
  for (int i = 0; i < 3 * far; i++) rising.push_back({{}, base::Sprintf("m%06d", i)});
  struct Case {
    std::string name;
    MarkerKind kind;
    std::string first;
    std::vector<Page> pages;
    size_t endsAt;  // pages.size(): the listing went on to its end
    PageFault fault;
    std::vector<std::string> delivered;  // checked when not empty
    KeyEncoding enc = KeyEncoding::None;
  };
  const std::vector<Case> cases = {
      {"tokens with entries", Token, "", Pages(500, "t%d", 1), 500, PageFault::None, {}},
      {"no next token", Token, "", {{{"a"}, "a"}, {{"b"}, ""}}, 1, PageFault::NoMarker, {"a", "b"}},
      {"cycle A B A", Token, "", {{{"a"}, "A"}, {{"b"}, "B"}, {{"c"}, "A"}}, 2,
       PageFault::Repeated, {}},
      {"back to the first token", Token, "S", {{{"a"}, "A"}, {{"b"}, "S"}}, 1,
       PageFault::Repeated, {}},
      {"the same key marker again", Key, "", {{{"a"}, "k"}, {{"b"}, "k"}}, 1,
       PageFault::Repeated, {}},
      {"new tokens on empty pages, up to the far bound", Token, "", Pages(far, "t%d", 0),
       static_cast<size_t>(far), PageFault::None, {}},
      {"new tokens on empty pages for ever", Token, "", Pages(far + 10, "t%d", 0),
       static_cast<size_t>(far), PageFault::Empty, {}},
      {"40 empty pages with new tokens, then the rest", Token, "",
       Join(Join(Pages(1, "a%d", 3), Pages(40, "e%d", 0)), {{{"z1", "z2"}, "", false}}), 42,
       PageFault::None, {}},
      {"empty pages broken by one with entries", Token, "",
       Join(Join(Pages(near, "a%d", 0), Pages(1, "b%d", 1)), Pages(near, "c%d", 0)),
       static_cast<size_t>(2 * near + 1), PageFault::None, {}},
      {"empty pages whose key marker rises, up to the far bound", Key, "",
       std::vector<Page>(rising.begin(), rising.begin() + far), static_cast<size_t>(far),
       PageFault::None, {}},
      {"empty pages whose key marker rises for ever", Key, "", rising, static_cast<size_t>(far),
       PageFault::Empty, {}},
      {"empty pages whose key marker goes back", Key, "z", falling, static_cast<size_t>(near),
       PageFault::Stalled, {}},
      {"key markers going back on pages with new entries", Key, "", fallingWithEntries, 100,
       PageFault::None, {}},
      {"empty pages whose key marker stays below the keys", Key, "",
       Join({{{"k1", "k2"}, "k2"}}, Pages(100, "a%05d", 0)), static_cast<size_t>(near + 1),
       PageFault::Stalled, {}},
      {"the same page under fresh tokens", Token, "", replayed, static_cast<size_t>(far + 1),
       PageFault::Empty, Count(999, "k%04d")},
      {"two pages in turn under fresh tokens", Token, "", inTurn, static_cast<size_t>(far + 2),
       PageFault::Empty, {"a0", "a1", "a2", "b0", "b1", "b2"}},
      {"two pages in turn under fresh tokens, each time in another order", Token, "",
       inTurnShuffled, static_cast<size_t>(far + 2), PageFault::Empty, bothPages},
      {"parts of two pages in turn under fresh tokens, each time in another order", Token, "",
       partsShuffled, static_cast<size_t>(far + 4), PageFault::Empty, {}},
      {"a page answered again after others", Token, "",
       {{{"a", "b"}, "t1"}, {{"c"}, "t2"}, {{"d"}, "t3"}, {{"a", "b"}, "t4"}, {{"e"}, "", false}}, 5,
       PageFault::None, {"a", "b", "c", "d", "e"}},
      {"the same page under key markers that rise below its keys", Key, "",
       {{{"k1", "k2"}, "a"}, {{"k1", "k2"}, "aa"}, {{"k1", "k2"}, "aaa"}, {{"k3"}, "", false}}, 4,
       PageFault::None, {"k1", "k2", "k3"}},
      {"a common prefix named again at the next page's start", Key, "",
       {{{"a", "b/"}, "b/"}, {{"b/", "c", "d"}, "d"}, {{"e"}, "", false}}, 3, PageFault::None,
       {"a", "b/", "c", "d", "e"}},
      {"common prefixes before objects on each page", Token, "",
       {{{"b/", "a", "c"}, "t1"}, {{"e/", "d"}, "t2"}, {{"e/", "f"}, "", false}}, 3,
       PageFault::None, {"b/", "a", "c", "e/", "d", "f"}},
      {"common prefixes before objects on each page, by key markers", Key, "",
       {{{"b/", "a", "c"}, "c"}, {{"e/", "d"}, "e/"}, {{"e/", "f"}, "", false}}, 3,
       PageFault::None, {"b/", "a", "c", "e/", "d", "f"}},
      {"keys not in byte order under tokens", Token, "",
       {{{"a", "B"}, "t1"}, {{"c", "D"}, "", false}}, 2, PageFault::None, {"a", "B", "c", "D"}},
      {"keys not in byte order, the last one named again", Token, "",
       {{{"m", "C"}, "t1"}, {{"C", "b", "A"}, "t2"}, {{"z"}, "", false}}, 3, PageFault::None,
       {"m", "C", "b", "A", "z"}},
      {"a page of keys not in byte order answered again", Token, "",
       {{{"q", "B", "k"}, "t1"}, {{"q", "B", "k"}, "t2"}, {{"a"}, "", false}}, 3,
       PageFault::None, {"q", "B", "k", "a"}},
      {"a key named twice on one page", Token, "", {{{"a", "b", "a"}, "", false}}, 1,
       PageFault::None, {"a", "b"}},
      {"a listing resumed at a key marker the store names again", Key, "b/",
       {{{"b/", "c"}, "c"}, {{"d"}, "", false}}, 2, PageFault::None, {"c", "d"}},
      {"a listing resumed at an url-encoded key marker", Key, "b%2F%C3%A9",
       {{{"b%2F%C3%A9", "b%2F%C3%A9t%C3%A9", "b%2Fz"}, "", false}}, 1, PageFault::None,
       {"b%2F%C3%A9t%C3%A9"}, KeyEncoding::Url},
      {"empty pages whose key markers rise again below one met before", Key, "",
       Join({{{}, "z"}}, Pages(100, "a%05d", 0)), static_cast<size_t>(near + 1),
       PageFault::Stalled, {}},
      {"url-encoded keys, non-ASCII after ASCII", Token, "", encoded, 40, PageFault::None,
       encodedDelivered, KeyEncoding::Url},
      {"url-encoded keys repeated in another spelling", Token, "",
       {{{"a%20b", "c"}, "t1"}, {{"a+b", "c", "d"}, "", false}}, 2, PageFault::None,
       {"a%20b", "c", "d"}, KeyEncoding::Url},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Walked w = Walk(c.kind, c.first, c.enc, c.pages);
    EXPECT_EQ(w.endsAt, c.endsAt);
    EXPECT_EQ(w.fault, c.fault);
    if (!c.delivered.empty()) {
      EXPECT_EQ(w.delivered, c.delivered);
    }
  }
}

// A key-marker listing lists in the store's order, its markers working only in it: an entry
// before the greatest key of the earlier pages that the page before did not name fails the
// listing with its reason (it was dropped as met before, though never delivered). In the order
// a backend says it keeps, not byte order.
TEST(ListProgress, KeyMarkerListingsFailOutOfOrder) {
  struct Case {
    std::string name;
    KeyLess order;
    std::vector<Page> pages;
    size_t failsAt;  // pages.size(): no failure
    std::string want;
  };
  auto reversed = [](std::string_view a, std::string_view b) { return b < a; };
  const std::vector<Case> cases = {
      {"a key below the earlier pages'", StoreKeyLess, {{{"a", "B"}, "B"}, {{"c", "D"}, "", false}},
       1, "a key out of key order: \"D\" after \"a\" on an earlier page"},
      {"a key after every key met, below a marker, is delivered", StoreKeyLess,
       {{{"a", "b"}, "b"}, {{}, "m"}, {{"c"}, "", false}}, 3, ""},
      {"in the backend's own order", reversed, {{{"z", "y"}, "y"}, {{"x", "a"}, "", false}}, 2, ""},
      {"out of the backend's own order", reversed, {{{"z", "m"}, "m"}, {{"x"}, "", false}}, 1,
       "a key out of key order: \"x\" after \"m\" on an earlier page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListProgress progress(MarkerKind::Key, "", KeyEncoding::None, c.order);
    size_t at = 0;
    std::string got;
    for (; at < c.pages.size() && got.empty(); at++) {
      for (const std::string& k : c.pages[at].keys) {
        base::Result<bool> fresh = progress.Fresh(k);
        if (!fresh.ok()) {
          got = fresh.err().Message();
          break;
        }
      }
      if (!got.empty()) break;
      base::Result<PageFault> f = progress.EndPage(c.pages[at].truncated, c.pages[at].next);
      ASSERT_TRUE(f.ok());
      EXPECT_EQ(*f, PageFault::None);
    }
    EXPECT_EQ(at, c.failsAt);
    EXPECT_EQ(got, c.want);
  }
}

// Where the page tells its groups (common prefixes, objects), a key-marker listing in byte
// order also lists each group in that order: a key before an earlier one of its group on the
// same page fails the listing (the store lists after the page's last entry, so what sorts
// between was never named), never keys of two groups against each other, nor a token listing.
TEST(ListProgress, KeyMarkerPagesListEachGroupInOrder) {
  struct Entry {
    std::string key;
    bool prefix = false;
  };
  struct Case {
    std::string name;
    MarkerKind kind;
    std::vector<std::vector<Entry>> pages;  // each truncated but the last
    std::string fails;                      // "" for none
    KeyEncoding enc = KeyEncoding::None;
  };
  const auto Key = MarkerKind::Key;
  const std::vector<Case> cases = {
      {"a key before the one before it", Key,
       {{{"a"}, {"b"}}, {{"\xc3\xa9/z"}, {"\xc3\xa9"}}, {{"z"}}},
       "a key out of key order: \"\xc3\xa9\" after \"\xc3\xa9/z\" on the same page"},
      {"a blank after a slash", Key, {{{"a/x"}, {"a b+c"}}},
       "a key out of key order: \"a b+c\" after \"a/x\" on the same page"},
      {"common prefixes out of order", Key, {{{"d/", true}, {"b/", true}, {"a"}}},
       "a key out of key order: \"b/\" after \"d/\" on the same page"},
      {"the same keys under tokens", MarkerKind::Token,
       {{{"\xc3\xa9/z"}, {"\xc3\xa9"}}, {{"a/x"}, {"a b+c"}}}, ""},
      {"common prefixes interleaved with keys", Key,
       {{{"b/", true}, {"d/", true}, {"a"}, {"c"}, {"e"}}, {{"e"}, {"f/", true}, {"g"}}}, ""},
      {"bytes from 0x80 after ASCII", Key, {{{"a"}, {"z"}, {"\xc3\xa9"}, {"\xff"}}}, ""},
      {"a NUL byte before every other, and a key before the same key with more",
       Key, {{{"a"}, {std::string("a\0", 2)}, {"a\x01"}, {"a\x7f"}, {"a\x80"}}}, ""},
      {"a byte from 0x80 before ASCII (signed bytes)", Key, {{{"a\x80"}, {"a\x7f"}}},
       "a key out of key order: \"a\\x7f\" after \"a\\x80\" on the same page"},
      {"url-encoded keys in the order of their decoded bytes", Key,
       {{{"a+b"}, {"a%2Fb"}, {"z"}, {"%C3%A9"}}, {{"%C3%A9t%C3%A9"}}}, "", KeyEncoding::Url},
      {"url-encoded keys in the order of their encoded text", Key, {{{"%C3%A9"}, {"z"}}},
       "a key out of key order: \"z\" after \"\xc3\xa9\" on the same page", KeyEncoding::Url},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListProgress progress(c.kind, "", c.enc);
    std::string got;
    size_t delivered = 0, all = 0;
    for (size_t p = 0; p < c.pages.size() && got.empty(); p++) {
      std::vector<Entry> page = c.pages[p];
      all += page.size();
      base::Error err = progress.KeepFresh(
          &page, [](const Entry& e) -> const std::string& { return e.key; },
          [](const Entry& e) { return e.prefix; });
      if (err) {
        got = err.Message();
        break;
      }
      delivered += page.size();
      const bool truncated = p + 1 < c.pages.size();
      ASSERT_TRUE(progress.EndPage(truncated, page.empty() ? "m" : page.back().key).ok());
    }
    EXPECT_EQ(got, c.fails);
    // A page's last entry named again at the next page's start is delivered once.
    if (c.fails.empty()) {
      EXPECT_EQ(delivered, c.name == "common prefixes interleaved with keys" ? all - 1 : all);
    }
  }
}

// A common prefix is a whole directory: one a store names again two or more pages later is not
// delivered again (its directory would be listed and copied twice), in either listing style;
// an object key named again that late is (the rule keeps no memory of every key).
TEST(ListProgress, CommonPrefixesAreDeliveredOnceHoweverLateNamedAgain) {
  struct Entry {
    std::string key;
    bool prefix = false;
  };
  const std::vector<std::vector<Entry>> pages = {
      {{"a/", true}, {"b"}}, {{"c/", true}, {"d"}}, {{"e"}}, {{"a/", true}, {"c/", true}, {"f"}},
      {{"b"}, {"g/", true}}};
  for (MarkerKind kind : {MarkerKind::Token, MarkerKind::Key}) {
    SCOPED_TRACE(kind == MarkerKind::Token ? "tokens" : "key markers");
    ListProgress progress(kind, "");
    std::vector<std::string> delivered;
    for (size_t p = 0; p < pages.size(); p++) {
      std::vector<Entry> page = pages[p];
      base::Error err = progress.KeepFresh(
          &page, [](const Entry& e) -> const std::string& { return e.key; },
          [](const Entry& e) { return e.prefix; });
      if (kind == MarkerKind::Key && p >= 3) {
        // By key markers these pages are out of the store's order.
        EXPECT_TRUE(err);
        break;
      }
      ASSERT_FALSE(err) << err.Message();
      for (const Entry& e : page) delivered.push_back(e.key);
      ASSERT_TRUE(progress.EndPage(p + 1 < pages.size(), base::Sprintf("t%d", p)).ok());
    }
    if (kind == MarkerKind::Token) {
      EXPECT_EQ(delivered, (std::vector<std::string>{"a/", "b", "c/", "d", "e", "f", "b", "g/"}));
    }
  }
}

// A group is dropped unseen when its digest is one met before: two keys that differ are never
// taken for each other, also two that the plain string hash cannot tell apart (found by walking
// it until it came round), one alone on a page and the other alone two pages later.
TEST(ListProgress, AKeyWithTheHashOfAnEarlierOneIsDelivered) {
  const std::string a = "03f3e6af8a4ef6d6", b = "0c0d560dc4220e70";
  ASSERT_EQ(std::hash<std::string_view>{}(a), std::hash<std::string_view>{}(b));
  for (MarkerKind kind : {MarkerKind::Token, MarkerKind::Key}) {
    SCOPED_TRACE(kind == MarkerKind::Token ? "tokens" : "key markers");
    const std::vector<Page> pages = {{{a}, a}, {{"0a"}, "0a"}, {{b}, "", false}};
    EXPECT_EQ(Walk(kind, "", KeyEncoding::None, pages).delivered,
              (std::vector<std::string>{a, "0a", b}));
  }
}

// The common prefixes a token listing keeps stay within their bound: past it none is kept (one
// it kept still serves, one it did not is delivered again when named again two pages later),
// none is left out, and the listing says so once.
TEST(ListProgress, KeptCommonPrefixesStayWithinTheirBound) {
  struct Entry {
    std::string key;
    bool prefix = false;
  };
  auto name = [](int i) { return base::Sprintf("d%06d/", i); };
  constexpr int kPages = 40, kEach = 100;
  ListProgress progress(MarkerKind::Token, "");
  progress.SetPrefixBudget(64 << 10);
  std::vector<std::string> warnings;
  progress.SetWarn([&](const std::string& line) { warnings.push_back(line); });
  std::map<std::string, int> delivered;
  for (int p = 0; p < kPages; p++) {
    std::vector<Entry> page;
    for (int i = 0; i < kEach; i++) page.push_back({name(p * kEach + i), true});
    page.push_back({base::Sprintf("o%06d", p)});
    // Named again two or more pages later: a prefix of the first page, and one of the page
    // before the last, which the bound left unkept.
    if (p >= 2) page.push_back({name(0), true});
    if (p == kPages - 1) page.push_back({name((kPages - 3) * kEach), true});
    ASSERT_FALSE(progress.KeepFresh(
        &page, [](const Entry& e) -> const std::string& { return e.key; },
        [](const Entry& e) { return e.prefix; }));
    for (const Entry& e : page) delivered[e.key]++;
    ASSERT_TRUE(progress.EndPage(p + 1 < kPages, base::Sprintf("t%d", p)).ok());
  }
  for (int i = 0; i < kPages * kEach; i++) ASSERT_GE(delivered[name(i)], 1) << name(i);
  for (int p = 0; p < kPages; p++) EXPECT_EQ(delivered[base::Sprintf("o%06d", p)], 1);
  EXPECT_EQ(delivered[name(0)], 1);
  EXPECT_EQ(delivered[name((kPages - 3) * kEach)], 2);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("keeps no more common prefixes"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("may be listed and copied again"), std::string::npos) << warnings[0];
}

// KeepFresh takes whatever keyOf names: a key in its item (the key as a member), a reference to
// one buffer keyOf fills again for each item, or a key made afresh. Each way keeps the same
// entries, also on a page answered again.
TEST(ListProgress, KeepFreshWhateverKeyOfNames) {
  struct Entry {
    std::string key;
  };
  const std::vector<std::string> page = {"a", "b", std::string(40, 'c'), "a",
                                         std::string(300, 'd'), "e"};
  const std::vector<std::string> want = {"a", "b", std::string(40, 'c'), std::string(300, 'd'),
                                         "e"};
  std::string buffer;
  for (int way = 0; way < 3; way++) {
    SCOPED_TRACE(way);
    ListProgress progress(MarkerKind::Token, "");
    for (int again = 0; again < 2; again++) {
      std::vector<Entry> entries;
      for (const std::string& k : page) entries.push_back(Entry{k});
      base::Error err;
      if (way == 0) {
        err = progress.KeepFresh(&entries,
                                 [](const Entry& e) -> const std::string& { return e.key; });
      } else if (way == 1) {
        err = progress.KeepFresh(&entries, [&buffer](const Entry& e) -> const std::string& {
          buffer = e.key;
          return buffer;
        });
      } else {
        err = progress.KeepFresh(&entries, [](const Entry& e) { return e.key; });
      }
      ASSERT_FALSE(err) << err.Message();
      std::vector<std::string> kept;
      for (const Entry& e : entries) kept.push_back(e.key);
      EXPECT_EQ(kept, again == 0 ? want : std::vector<std::string>{});
      base::Result<PageFault> f = progress.EndPage(true, again == 0 ? "t1" : "t2");
      ASSERT_TRUE(f.ok());
    }
  }
}

TEST(ListProgress, UrlKeysThatDoNotDecodeFail) {
  ListProgress progress(MarkerKind::Token, "", KeyEncoding::Url);
  base::Result<bool> fresh = progress.Fresh("a%zz");
  ASSERT_FALSE(fresh.ok());
  EXPECT_NE(fresh.err().Message().find("a url-encoded key that does not decode: \"a%zz\""),
            std::string::npos)
      << fresh.err().Message();
  // Plain keys are taken as they are.
  ListProgress plain(MarkerKind::Token, "");
  EXPECT_TRUE(*plain.Fresh("a%zz"));
}

}  // namespace
}  // namespace kov

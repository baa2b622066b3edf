// The service logger's formatting utilities: Value2Str, FmtSprintf, the span ID and the region.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/rtype/record.h"
#include "lib/sensitive_finder_engine/engine.h"

#include "lib/platform/logs/utils/fmt_sprintf.h"
#include "lib/platform/logs/utils/region.h"
#include "lib/platform/logs/utils/span_id.h"
#include "lib/platform/logs/utils/value.h"

namespace masked {

struct Contact {
  std::string Email;
  std::string Note;
};
RTYPE_RECORD(Contact, RTYPE_FIELD(Email, R"(mask:"email")"), RTYPE_FIELD(Note, ""));

struct Clear {
  std::string Name;
  std::vector<std::string> Labels;
};
RTYPE_RECORD(Clear, RTYPE_FIELD(Name, ""), RTYPE_FIELD(Labels, ""));

// A record that counts its copies, so that a test sees whether masking copied it.
struct Login {
  std::string User;
  std::string Password;
  static inline int copies = 0;
  Login() = default;
  Login(std::string user, std::string password) : User(std::move(user)), Password(std::move(password)) {}
  Login(const Login& o) : User(o.User), Password(o.Password) { copies++; }
  Login& operator=(const Login& o) {
    User = o.User;
    Password = o.Password;
    copies++;
    return *this;
  }
};
RTYPE_RECORD(Login, RTYPE_FIELD(User, ""), RTYPE_FIELD(Password, R"(mask:"password")"));

// A record held by value that points to a shared one, as many log arguments list them.
struct Ticket {
  std::string Id;
  std::shared_ptr<Login> Owner;
};
RTYPE_RECORD(Ticket, RTYPE_FIELD(Id, ""), RTYPE_FIELD(Owner, ""));

// Rows as a query would make them: an account that may be absent and may hold no logins.
struct Account {
  std::string Name;
  std::vector<Login> Logins;
};
RTYPE_RECORD(Account, RTYPE_FIELD(Name, ""), RTYPE_FIELD(Logins, ""));

struct Row {
  std::string Id;
  std::optional<Account> Acct;
};
RTYPE_RECORD(Row, RTYPE_FIELD(Id, ""), RTYPE_FIELD(Acct, ""));

// A record holding anything, which may be a record that marks a field.
struct Box {
  std::string Note;
  rtype::Any Extra;
};
RTYPE_RECORD(Box, RTYPE_FIELD(Note, ""), RTYPE_FIELD(Extra, ""));

}  // namespace masked

namespace platform::logs::utils {
namespace {

struct Named {
  int v;
};
[[maybe_unused]] std::string GoTypeName(const Named*) { return "x.Named"; }

struct MyError {
  std::string Error() const { return "my failure"; }
};

TEST(Value2Str, Table) {
  struct Case {
    const char* name;
    Value v;
    std::string want;
  } cases[] = {
      {"absent", Value(), ""},
      {"nil", nullptr, ""},
      {"float64 0.1", 0.1, "0.100"},
      {"float64 through single precision", 16777217.0, "16777216.000"},
      {"float64 2.5", 2.5, "2.500"},
      {"float32", 1.25f, "1.250"},
      {"machine-width int", -7L, "-7"},
      {"int32", int32_t{-12}, "-12"},
      {"int16", int16_t{300}, "300"},
      {"uint64", uint64_t{18446744073709551615ULL}, "18446744073709551615"},
      {"int8 by its default form", int8_t{7}, "7"},
      {"uint8 by its default form", uint8_t{200}, "200"},
      {"bool", true, "true"},
      {"text", std::string("abc"), "abc"},
      {"literal", "lit", "lit"},
      {"bytes", std::vector<uint8_t>{'h', 'i'}, "hi"},
      {"error", base::New("disk full"), "disk full"},
      {"null error", base::Error(), ""},
      {"type with Error()", MyError{}, "my failure"},
      {"other by its default form", std::vector<int>{1, 2}, "[1 2]"},
      {"map by its default form", std::map<std::string, int>{{"b", 2}, {"a", 1}}, "map[a:1 b:2]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Value2Str(c.v), c.want) << c.name;
  EXPECT_TRUE(Value("x").IsText());
  EXPECT_FALSE(Value(1).IsText());
  EXPECT_FALSE(Value(std::vector<uint8_t>{}).IsText());
}

TEST(FmtSprintf, MasksTaggedRecordsOnlyInMaskMode) {
  sensitive_finder_engine::InitEngine();
  masked::Contact c{"alice@example.com", "kept"};
  EXPECT_EQ(FmtSprintf("%s=%d %q", "a", 1, "b"), "a=1 \"b\"");
  EXPECT_EQ(FmtSprintf("%v", c), "{alice@example.com kept}");
  EXPECT_EQ(Value2Str(Value(c)), "{alice@example.com kept}");
  SetMaskMode(modeMaskOn);
  EXPECT_EQ(FmtSprintf("%s=%d %s", "a", 1, "alice@example.com"), "a=1 alice@example.com");
  EXPECT_EQ(FmtSprintf("%v", c), "{a****@*********** kept}");
  EXPECT_EQ(FmtSprintf("%v", rtype::Any(c)), "{a****@*********** kept}");
  EXPECT_EQ(Value2Str(Value(c)), "{a****@*********** kept}");
  EXPECT_EQ(Value2Str(Value(std::string("alice@example.com"))), "alice@example.com");
  SetMaskMode(modeMaskDefault);
  EXPECT_EQ(c.Email, "alice@example.com");  // the caller's value is never changed
}

// A text formatted in mask mode and the text it must be.
struct MaskedCase {
  const char* name;
  std::string got;
  std::string want;
};

// Each case came out as wanted, the clear address nowhere in it.
void expectMasked(std::span<const MaskedCase> cases) {
  for (const MaskedCase& k : cases) {
    EXPECT_EQ(k.got, k.want) << k.name;
    EXPECT_EQ(k.got.find("alice@example.com"), std::string::npos) << k.name;
  }
}

// Every argument is masked, whatever holds the record: pointers of each kind, optionals, lists
// and maps (by key and by value). The secret never shows; the other fields do.
TEST(FmtSprintf, MaskModeMasksRecordsInsideEveryArgument) {
  sensitive_finder_engine::InitEngine();
  masked::Contact c{"alice@example.com", "kept"};
  auto shared = std::make_shared<masked::Contact>(c);
  auto unique = std::make_unique<masked::Contact>(c);
  const masked::Contact* raw = &c;
  const masked::Contact* none = nullptr;
  std::vector<masked::Contact> list{c, c};
  std::array<masked::Contact, 1> array{c};
  std::map<std::string, masked::Contact> byName{{"k", c}};
  std::unordered_map<std::string, std::vector<masked::Contact>> nested{{"k", {c}}};
  std::optional<masked::Contact> maybe = c;
  std::vector<rtype::Any> anys{rtype::Any(c)};
  const std::string m = "a****@***********";
  SetMaskMode(modeMaskOn);
  const MaskedCase cases[] = {
      {"shared_ptr %v", FmtSprintf("%v", shared), "&{" + m + " kept}"},
      {"shared_ptr %+v", FmtSprintf("%+v", shared), "&{Email:" + m + " Note:kept}"},
      {"unique_ptr %v", FmtSprintf("%v", unique), "&{" + m + " kept}"},
      {"raw pointer %v", FmtSprintf("%v", raw), "&{" + m + " kept}"},
      {"raw pointer %+v", FmtSprintf("%+v", raw), "&{Email:" + m + " Note:kept}"},
      {"nil pointer", FmtSprintf("%v", none), "<nil>"},
      {"vector %v", FmtSprintf("%v", list), "[{" + m + " kept} {" + m + " kept}]"},
      {"vector %+v", FmtSprintf("%+v", list), "[{Email:" + m + " Note:kept} {Email:" + m + " Note:kept}]"},
      {"array %v", FmtSprintf("%v", array), "[{" + m + " kept}]"},
      {"map %v", FmtSprintf("%v", byName), "map[k:{" + m + " kept}]"},
      {"map %+v", FmtSprintf("%+v", byName), "map[k:{Email:" + m + " Note:kept}]"},
      {"map of lists", FmtSprintf("%v", nested), "map[k:[{" + m + " kept}]]"},
      {"optional", FmtSprintf("%v", maybe), "{" + m + " kept}"},
      {"list of Any", FmtSprintf("%v", anys), "[{" + m + " kept}]"},
      {"among other arguments", FmtSprintf("%d %v %s", 1, raw, "x"), "1 &{" + m + " kept} x"},
      {"logged value of a pointer", Value2Str(Value(shared)), "&{" + m + " kept}"},
      {"logged value of a map", Value2Str(Value(byName)), "map[k:{" + m + " kept}]"},
  };
  SetMaskMode(modeMaskDefault);
  expectMasked(cases);
  EXPECT_EQ(FmtSprintf("%v", raw), "&{alice@example.com kept}");  // outside mask mode: as it is
  EXPECT_EQ(shared->Email, "alice@example.com");  // the caller's values are never changed
  EXPECT_EQ(list[1].Email, "alice@example.com");
  EXPECT_EQ(byName["k"].Email, "alice@example.com");
}

// A pointer whose target holds nothing to mask is printed as it is in mask mode: its address is
// the target's own (a copy's would change from line to line), its text the same as outside.
TEST(FmtSprintf, MaskModeKeepsPointersToWhatNeedsNoMasking) {
  sensitive_finder_engine::InitEngine();
  masked::Clear c{"name", {"a", "b"}};
  auto shared = std::make_shared<masked::Clear>(c);
  auto unique = std::make_unique<masked::Clear>(c);
  const masked::Clear* raw = &c;
  auto list = std::make_shared<std::vector<masked::Clear>>(std::vector{c});
  struct Case {
    const char* name;
    std::string clear;
    std::string masked;
  };
  std::vector<Case> cases;
  for (const char* verb : {"%p", "%v", "%+v", "%T"}) {
    auto each = [&](const char* name, auto print) {
      SetMaskMode(modeMaskDefault);
      std::string clear = print(verb);
      SetMaskMode(modeMaskOn);
      std::string got = print(verb);
      SetMaskMode(modeMaskDefault);
      cases.push_back({name, clear, got});
    };
    each("shared_ptr", [&](const char* f) { return FmtSprintf(f, shared); });
    each("unique_ptr", [&](const char* f) { return FmtSprintf(f, unique); });
    each("raw pointer", [&](const char* f) { return FmtSprintf(f, raw); });
    each("pointer to a list", [&](const char* f) { return FmtSprintf(f, list); });
  }
  for (const Case& k : cases) EXPECT_EQ(k.masked, k.clear) << k.name;
  EXPECT_EQ(FmtSprintf("%p", raw), base::Sprintf("%p", static_cast<const void*>(&c)));
}

// The other lists and pairs the formatter prints are masked too: their records are printed from
// masked copies, whatever the list is and however deep the pair sits.
TEST(FmtSprintf, MaskModeMasksRecordsInOtherListsAndPairs) {
  sensitive_finder_engine::InitEngine();
  masked::Contact c{"alice@example.com", "kept"};
  std::list<masked::Contact> list{c};
  std::deque<masked::Contact> deque{c, c};
  std::vector<masked::Contact> storage{c};
  std::span<const masked::Contact> span(storage);
  std::pair<std::string, masked::Contact> pair{"k", c};
  std::vector<std::pair<int64_t, masked::Contact>> pairs{{1, c}};
  std::optional<std::unique_ptr<masked::Contact>> owned;
  owned.emplace(std::make_unique<masked::Contact>(c));
  std::optional<std::shared_ptr<const masked::Contact>> fixed = std::make_shared<const masked::Contact>(c);
  std::map<std::string, std::list<masked::Contact>> lists{{"k", {c}}};
  const std::string m = "{a****@*********** kept}";
  SetMaskMode(modeMaskOn);
  const MaskedCase cases[] = {
      {"list", FmtSprintf("%v", list), "[" + m + "]"},
      {"deque", FmtSprintf("%v", deque), "[" + m + " " + m + "]"},
      {"span", FmtSprintf("%v", span), "[" + m + "]"},
      {"pair", FmtSprintf("%v", pair), "{k " + m + "}"},
      {"list of pairs", FmtSprintf("%v", pairs), "[{1 " + m + "}]"},
      {"optional unique pointer %+v", FmtSprintf("%+v", owned), "&{Email:a****@*********** Note:kept}"},
      {"optional pointer to const", FmtSprintf("%v", fixed), "&" + m},
      {"map of lists", FmtSprintf("%v", lists), "map[k:[" + m + "]]"},
  };
  SetMaskMode(modeMaskDefault);
  expectMasked(cases);
  EXPECT_EQ(list.front().Email, "alice@example.com");  // the caller's values are never changed
  EXPECT_EQ(FmtSprintf("%v", pair), "{k {alice@example.com kept}}");
}

// A pointer inside a list, map or pair prints as its address: in mask mode it is printed as it
// is, the address of its own target, and nothing behind it is copied (a list of a thousand
// pointers to one large record used to copy the record a thousand times). A record held by value
// beside such a pointer is still masked.
TEST(FmtSprintf, MaskModeCopiesNothingBehindPointersInsideLists) {
  sensitive_finder_engine::InitEngine();
  masked::Login login{"bob", "SECRET-password"};
  auto shared = std::make_shared<masked::Login>(login);
  std::shared_ptr<const masked::Login> fixed = shared;
  std::vector<const masked::Login*> raws(1000, &login);
  std::list<masked::Login*> list{&login, &login};
  std::deque<std::shared_ptr<const masked::Login>> deque{fixed, fixed};
  std::vector<std::shared_ptr<masked::Login>> shareds{shared, shared};
  std::vector<std::unique_ptr<masked::Login>> uniques;
  uniques.push_back(std::make_unique<masked::Login>(login));
  std::map<std::string, const masked::Login*> byName{{"a", &login}, {"b", &login}};
  std::map<std::string, std::shared_ptr<masked::Login>> sharedByName{{"a", shared}};
  std::pair<const masked::Login*, std::shared_ptr<const masked::Login>> pair{&login, fixed};
  std::array<const masked::Login*, 2> array{&login, &login};
  std::optional<std::vector<const masked::Login*>> maybe = raws;
  std::vector<std::optional<const masked::Login*>> optionals{&login};
  const masked::Login* const* pointerToPointer = &raws[0];
  std::list<rtype::Any> anys(1000, rtype::Any(shared));
  struct Case {
    const char* name;
    std::function<std::string(const char* verb)> print;
  } cases[] = {
      {"vector of 1,000 raw pointers", [&](const char* f) { return FmtSprintf(f, raws); }},
      {"list of raw pointers", [&](const char* f) { return FmtSprintf(f, list); }},
      {"deque of pointers to const", [&](const char* f) { return FmtSprintf(f, deque); }},
      {"vector of shared pointers", [&](const char* f) { return FmtSprintf(f, shareds); }},
      {"vector of unique pointers", [&](const char* f) { return FmtSprintf(f, uniques); }},
      {"map of raw pointers", [&](const char* f) { return FmtSprintf(f, byName); }},
      {"map of shared pointers", [&](const char* f) { return FmtSprintf(f, sharedByName); }},
      {"pair of pointers", [&](const char* f) { return FmtSprintf(f, pair); }},
      {"array of raw pointers", [&](const char* f) { return FmtSprintf(f, array); }},
      {"optional list of raw pointers", [&](const char* f) { return FmtSprintf(f, maybe); }},
      {"list of optional pointers", [&](const char* f) { return FmtSprintf(f, optionals); }},
      {"pointer to a pointer", [&](const char* f) { return FmtSprintf(f, pointerToPointer); }},
      {"list of 1,000 Any holding pointers", [&](const char* f) { return FmtSprintf(f, anys); }},
  };
  for (const char* verb : {"%v", "%+v", "%#v", "%d", "%x"}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + " " + verb);
      const std::string clear = k.print(verb);
      SetMaskMode(modeMaskOn);
      masked::Login::copies = 0;
      const std::string got = k.print(verb);
      const int copies = masked::Login::copies;
      SetMaskMode(modeMaskDefault);
      EXPECT_TRUE(got == clear) << "the addresses of the targets, as outside mask mode: " << got.substr(0, 200);
      EXPECT_EQ(copies, 0);
      EXPECT_EQ(got.find("SECRET"), std::string::npos);
    }
  }
  // Beside a record printed by value, the pointer still prints its own target's address. A verb
  // that does not apply to a pointer (%s) prints its target instead, from a masked copy.
  const std::string m = sensitive_finder_engine::mask_pack::maskStringByTag("password", "SECRET-password");
  const std::string target = "%!s(*masked.Login=&{bob " + m + "})";
  std::pair<masked::Login, const masked::Login*> mixed{login, &login};
  SetMaskMode(modeMaskOn);
  const MaskedCase shown[] = {
      {"beside a record", FmtSprintf("%v", mixed),
       base::Sprintf("{{bob %s} %p}", m, static_cast<const void*>(&login))},
      {"%s of a list", FmtSprintf("%s", list), "[" + target + " " + target + "]"},
      {"%s of a pair", FmtSprintf("%s", pair), "{" + target + " " + target + "}"},
      {"%p and %s of one list: its own address", FmtSprintf("%[1]p %[1]s", uniques),
       base::Sprintf("%p [%%!s(*masked.Login=&{bob %s})]", uniques.data(), m)},
  };
  // There a target that the list holds a thousand times is masked once.
  masked::Login::copies = 0;
  FmtSprintf("%s", raws[0]);
  const int copiesOfOne = masked::Login::copies;
  masked::Login::copies = 0;
  const std::string thousand = FmtSprintf("%s", raws);
  const int copies = masked::Login::copies;
  SetMaskMode(modeMaskDefault);
  for (const MaskedCase& k : shown) {
    EXPECT_EQ(k.got, k.want) << k.name;
    EXPECT_EQ(k.got.find("SECRET"), std::string::npos) << k.name;
  }
  EXPECT_EQ(thousand.find("SECRET"), std::string::npos);
  EXPECT_EQ(thousand.size(), 1000 * (target.size() + 1) + 1);
  EXPECT_EQ(copies, copiesOfOne) << "the copies the masking of one pointer takes";
}

// Records held by value in a list, map or pair that the masking engine does not hold whole (a
// std::list, a deque, a list of pairs, a multimap) are masked as parts of one argument: a target
// they all point to is masked once, as in a vector of them (it used to be copied once per
// element: a thousand tickets of one owner copied the owner a thousand times).
TEST(FmtSprintf, MaskModeMasksATargetSharedByRecordsInOtherListsOnce) {
  sensitive_finder_engine::InitEngine();
  auto owner = std::make_shared<masked::Login>("bob", "SECRET-password");
  auto other = std::make_shared<masked::Login>("eve", "SECRET-other");
  const masked::Ticket ticket{"t", owner};
  std::list<masked::Ticket> list(1000, ticket);
  std::deque<masked::Ticket> deque(1000, ticket);
  std::vector<std::pair<std::string, masked::Ticket>> pairs(1000, {"k", ticket});
  std::multimap<std::string, masked::Ticket> multimap;
  for (int i = 0; i < 1000; i++) multimap.emplace("k", ticket);
  std::pair<masked::Ticket, masked::Ticket> two{ticket, ticket};
  std::list<masked::Ticket> owners{ticket, masked::Ticket{"u", other}};
  std::vector<masked::Ticket> vector(1000, ticket);
  SetMaskMode(modeMaskOn);
  masked::Login::copies = 0;
  const std::string one = FmtSprintf("%+v", vector);
  const int copiesOfOne = masked::Login::copies;
  struct Case {
    const char* name;
    std::function<std::string()> print;
  } cases[] = {
      {"std::list", [&] { return FmtSprintf("%+v", list); }},
      {"deque", [&] { return FmtSprintf("%+v", deque); }},
      {"list of pairs", [&] { return FmtSprintf("%+v", pairs); }},
      {"multimap", [&] { return FmtSprintf("%+v", multimap); }},
      {"pair", [&] { return FmtSprintf("%+v", two); }},
      {"shown by %s", [&] { return FmtSprintf("%s", list); }},
  };
  std::vector<std::pair<std::string, int>> got;
  for (const Case& k : cases) {
    masked::Login::copies = 0;
    const std::string text = k.print();
    got.emplace_back(text, masked::Login::copies);
  }
  const std::string both = FmtSprintf("%s", owners);
  SetMaskMode(modeMaskDefault);
  ASSERT_GE(copiesOfOne, 1);
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(got[i].second, copiesOfOne);
    EXPECT_EQ(got[i].first.find("SECRET"), std::string::npos);
  }
  // Every ticket prints the address of the one masked copy of their owner, as in the vector.
  auto ownersIn = [](const std::string& text) {
    std::set<std::string> seen;
    for (size_t at = text.find("Owner:"); at != std::string::npos; at = text.find("Owner:", at + 1)) {
      seen.insert(text.substr(at, text.find('}', at) - at));
    }
    return seen;
  };
  EXPECT_EQ(ownersIn(one).size(), 1u);
  for (size_t i = 0; i + 1 < got.size(); i++) EXPECT_EQ(ownersIn(got[i].first).size(), 1u) << cases[i].name;
  // Records that point to different targets each show their own, masked.
  const std::string m = sensitive_finder_engine::mask_pack::maskStringByTag("password", "SECRET-password");
  const std::string mo = sensitive_finder_engine::mask_pack::maskStringByTag("password", "SECRET-other");
  EXPECT_EQ(both, "[{t %!s(*masked.Login=&{bob " + m + "})} {u %!s(*masked.Login=&{eve " + mo + "})}]");
  EXPECT_EQ(owner->Password, "SECRET-password");  // the caller's values are never changed
}

// A range that makes its elements one at a time and keeps each only until the next, as a reader
// of a stream does: its iterator holds the current element and yields a reference to it.
template <class Make>
class MadeOneByOne {
 public:
  MadeOneByOne(int n, Make make) : n_(n), make_(make) {}
  class iterator {
   public:
    using value_type = std::remove_cvref_t<std::invoke_result_t<Make, int>>;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const MadeOneByOne* range, int i) : range_(range), i_(i) { load(); }
    const value_type& operator*() const { return *current_; }
    iterator& operator++() {
      i_++;
      load();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return i_ >= range_->n_; }

   private:
    void load() {
      if (i_ < range_->n_) current_.emplace(range_->make_(i_));
    }
    const MadeOneByOne* range_ = nullptr;
    int i_ = 0;
    std::optional<value_type> current_;
  };
  iterator begin() const { return iterator(this, 0); }
  std::default_sentinel_t end() const { return {}; }

 private:
  int n_;
  Make make_;
};

// The ranges that make their elements by value from a maker of element i, printed by the verb,
// each beside the vector of the same elements; every kind of view that yields values made on the
// fly, and one that keeps each element only until the next.
template <class Make>
std::vector<std::pair<std::string, std::string>> PrintMadeRanges(const char* verb, Make make, int n) {
  const std::vector<int> ids = [n] {
    std::vector<int> v;
    for (int i = 0; i < n; i++) v.push_back(i);
    return v;
  }();
  auto made = std::views::transform(ids, make);
  auto wrapped = std::views::transform(ids, [&](int i) { return std::pair<int, decltype(make(i))>(i, make(i)); });
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("transform", FmtSprintf(verb, made));
  out.emplace_back("iota and transform", FmtSprintf(verb, std::views::iota(0, n) | std::views::transform(make)));
  out.emplace_back("take of an endless transform",
                   FmtSprintf(verb, std::views::iota(0) | std::views::transform(make) | std::views::take(n)));
  out.emplace_back("drop of a transform", FmtSprintf(verb, made | std::views::drop(0)));
  out.emplace_back("values of made pairs", FmtSprintf(verb, wrapped | std::views::values));
  out.emplace_back("kept until the next", FmtSprintf(verb, MadeOneByOne(n, make)));
  return out;
}

// A row as a query makes it: the first (i = 0) has no logins, so nothing in it needs masking;
// the others have one.
masked::Row madeRow(int i) {
  masked::Row r{"r" + std::to_string(i), masked::Account{"acct", {}}};
  if (i > 0) r.Acct->Logins.emplace_back("bob", "SECRET-pw" + std::to_string(i));
  return r;
}

// A ticket that owns a record made with it.
masked::Ticket madeTicket(int i) {
  return masked::Ticket{"t" + std::to_string(i),
                        std::make_shared<masked::Login>("user" + std::to_string(i), "SECRET-pw" + std::to_string(i))};
}

// Records that a range makes by value (a transform over ids, and every other view that yields
// values) are masked each in a walk of its own: they are made one after the other in one place,
// so a walk shared by them would take one element's answers and copies for the next one's (a
// marked field printed in clear, or another element's values). Each prints as in a vector of the
// same records.
TEST(FmtSprintf, MaskModeMasksEachRecordARangeMakesByValue) {
  sensitive_finder_engine::InitEngine();
  // The first row has no logins, so nothing in it needs masking; the second has one.
  auto row = madeRow;
  // The first box holds nothing, the second a record that marks a field.
  auto box = [](int i) {
    std::optional<masked::Box> b = masked::Box{"n" + std::to_string(i), rtype::Any()};
    if (i > 0) b->Extra = rtype::Any(masked::Login("bob", "SECRET-pw" + std::to_string(i)));
    return b;
  };
  // Each row owns a record made with it, which goes with it (and its address with it).
  auto ticket = madeTicket;
  auto owner = [](int i) {
    return std::make_shared<masked::Login>("user" + std::to_string(i), "SECRET-pw" + std::to_string(i));
  };
  const std::string m1 = sensitive_finder_engine::mask_pack::maskStringByTag("password", "SECRET-pw1");
  const std::string m2 = sensitive_finder_engine::mask_pack::maskStringByTag("password", "SECRET-pw2");
  struct Printed {
    std::string name;
    std::string want;
    std::vector<std::pair<std::string, std::string>> got;
  };
  std::vector<Printed> printed;
  SetMaskMode(modeMaskOn);
  auto add = [&](const std::string& name, const char* verb, auto make, int n, auto vector) {
    printed.push_back({name + " " + verb, FmtSprintf(verb, vector), PrintMadeRanges(verb, make, n)});
  };
  for (const char* verb : {"%v", "%+v", "%s"}) {
    add("rows", verb, row, 3, std::vector{row(0), row(1), row(2)});
    add("boxes in optionals", verb, box, 3, std::vector{box(0), box(1), box(2)});
  }
  // A pointer inside a list prints as its address under %v: %s shows its target.
  add("rows holding shared pointers", "%s", ticket, 3, std::vector{ticket(0), ticket(1), ticket(2)});
  add("shared pointers", "%s", owner, 3, std::vector{owner(0), owner(1), owner(2)});
  const std::string rowsV = FmtSprintf("%v", std::views::transform(std::vector{0, 1}, row));
  const std::string boxesV = FmtSprintf("%v", std::views::transform(std::vector{0, 1}, box));
  SetMaskMode(modeMaskDefault);
  EXPECT_EQ(rowsV, "[{r0 {acct []}} {r1 {acct [{bob " + m1 + "}]}}]");
  EXPECT_EQ(boxesV, "[{n0 <nil>} {n1 {bob " + m1 + "}}]");
  for (const Printed& p : printed) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.want.find("SECRET"), std::string::npos) << p.want;
    EXPECT_NE(p.want.find(m2), std::string::npos) << p.want;
    for (const auto& [kind, got] : p.got) {
      EXPECT_EQ(got, p.want) << kind;
      EXPECT_EQ(got.find("SECRET"), std::string::npos) << kind;
    }
  }
}

// Frees a record by marking it, keeping its storage until the test ends: a value printed from it
// after it went shows "freed".
struct MarkOnFree {
  static inline std::vector<masked::Clear*> freed;
  void operator()(masked::Clear* c) const {
    c->Name = "freed";
    freed.push_back(c);
  }
};

// A pointer that a range makes by value owns its target, which goes with it: printed from mask
// mode's copy of the list, its target is still there (the copy used to point to it without
// owning it, so it printed a record already destroyed).
TEST(FmtSprintf, MaskModeKeepsTheTargetsOfPointersARangeMakes) {
  sensitive_finder_engine::InitEngine();
  const std::vector<int> ids{0, 1};
  auto name = [](int i) { return "c" + std::to_string(i); };
  auto shared = std::views::transform(ids, [&](int i) {
    return std::shared_ptr<masked::Clear>(new masked::Clear{name(i), {"l"}}, MarkOnFree());
  });
  auto unique = std::views::transform(ids, [&](int i) {
    return std::unique_ptr<masked::Clear, MarkOnFree>(new masked::Clear{name(i), {"l"}});
  });
  const std::string want = "[%!s(*masked.Clear=&{c0 [l]}) %!s(*masked.Clear=&{c1 [l]})]";
  ASSERT_EQ(FmtSprintf("%s", shared), want);
  ASSERT_EQ(FmtSprintf("%s", unique), want);
  SetMaskMode(modeMaskOn);
  const MaskedCase cases[] = {
      {"shared pointers", FmtSprintf("%s", shared), want},
      {"unique pointers", FmtSprintf("%s", unique), want},
  };
  SetMaskMode(modeMaskDefault);
  for (const MaskedCase& k : cases) EXPECT_EQ(k.got, k.want) << k.name;
  for (masked::Clear* c : MarkOnFree::freed) delete c;
  MarkOnFree::freed.clear();
}

// A handle that cannot be copied and prints by its String(); its deleter marks it freed and
// keeps its storage until the test ends, so that a text printed from it after it went shows so.
struct Handle {
  std::string name;
  explicit Handle(std::string n) : name(std::move(n)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  std::string String() const { return "handle-" + name; }
};
struct MarkHandleFreed {
  static inline std::vector<Handle*> freed;
  void operator()(Handle* h) const {
    h->name = "freed";
    freed.push_back(h);
  }
};

// A unique pointer, in an element that a range makes by value, to a target that cannot be copied:
// the masked copy of the list points to that target, which goes with the element, so the element
// is kept for the copy's life (the copy used to point to it without owning it: the handle's text
// was read after it was freed, "handle-freed", or garbage). Alone, in a pair beside a record, in a
// list in the element, under %v (which calls the target's String()) and %s.
TEST(FmtSprintf, MaskModeKeepsUncopyableTargetsOfUniquePointersARangeMakes) {
  sensitive_finder_engine::InitEngine();
  using Owned = std::unique_ptr<Handle, MarkHandleFreed>;
  const std::vector<int> ids{0, 1};
  auto pair = [](int i) {
    return std::pair<masked::Clear, Owned>(masked::Clear{"c" + std::to_string(i), {}}, Owned(new Handle("h" + std::to_string(i))));
  };
  auto list = [&](int i) {
    std::vector<std::pair<masked::Clear, Owned>> v;
    v.push_back(pair(i));
    return v;
  };
  // The default deleter frees at once: a read after it is what the address sanitizer reports.
  auto plain = [](int i) {
    return std::pair<masked::Clear, std::unique_ptr<Handle>>(masked::Clear{"c" + std::to_string(i), {}},
                                                            std::make_unique<Handle>("h" + std::to_string(i)));
  };
  const std::string pairs = "[{{c0 []} handle-h0} {{c1 []} handle-h1}]";
  const std::string lists = "[[{{c0 []} handle-h0}] [{{c1 []} handle-h1}]]";
  std::vector<MaskedCase> cases;
  SetMaskMode(modeMaskOn);
  for (const char* verb : {"%v", "%s"}) {
    cases.push_back({verb, FmtSprintf(verb, std::views::transform(ids, pair)), pairs});
    cases.push_back({verb, FmtSprintf(verb, std::views::transform(ids, list)), lists});
    cases.push_back({verb, FmtSprintf(verb, std::views::transform(ids, plain)), pairs});
    cases.push_back({verb, FmtSprintf(verb, std::views::iota(0, 2) | std::views::transform(plain)), pairs});
  }
  std::vector<std::pair<masked::Clear, Owned>> held;
  for (int i : ids) held.push_back(pair(i));
  cases.push_back({"a vector of the same elements", FmtSprintf("%v", held), pairs});
  SetMaskMode(modeMaskDefault);
  for (const MaskedCase& k : cases) EXPECT_EQ(k.got, k.want) << k.name;
  held.clear();
  for (Handle* h : MarkHandleFreed::freed) delete h;
  MarkHandleFreed::freed.clear();
}

// A range whose elements stay where they are (a container, or a view that yields references to
// its elements) shares one walk over them, so that a target they all point to is masked once.
TEST(FmtSprintf, MaskModeSharesAWalkOnlyOverElementsThatStay) {
  sensitive_finder_engine::InitEngine();
  auto owner = std::make_shared<masked::Login>("bob", "SECRET-password");
  const std::vector<masked::Ticket> tickets(100, masked::Ticket{"t", owner});
  const std::list<masked::Ticket> list(tickets.begin(), tickets.end());
  auto same = [](const masked::Ticket& t) -> const masked::Ticket& { return t; };
  SetMaskMode(modeMaskOn);
  auto copiesOf = [](auto print) {
    masked::Login::copies = 0;
    const std::string text = print();
    EXPECT_EQ(text.find("SECRET"), std::string::npos);
    return masked::Login::copies;
  };
  const int one = copiesOf([&] { return FmtSprintf("%s", tickets); });
  const int ofList = copiesOf([&] { return FmtSprintf("%s", list); });
  const int ofView = copiesOf([&] { return FmtSprintf("%s", std::views::transform(list, same)); });
  SetMaskMode(modeMaskDefault);
  ASSERT_GE(one, 1);
  EXPECT_EQ(ofList, one);
  EXPECT_EQ(ofView, one);
}

// A transform whose function yields a reference to a buffer it fills anew for each element: the
// elements come one after the other in one place, as made ones do, and each is masked in a walk
// of its own (a walk shared by them took the first row's answer, nothing to mask, for the next
// rows: their passwords printed in clear). A transform that picks a member out of each element
// of a list still shares the list's walk: a target all the members point to is masked once.
TEST(FmtSprintf, MaskModeMasksEachRecordATransformRefillsInOneBuffer) {
  sensitive_finder_engine::InitEngine();
  auto row = madeRow;
  auto ticket = madeTicket;
  const std::vector<int> ids{0, 1, 2};
  masked::Row rowBuffer;
  auto rows = std::views::transform(ids, [&](int i) -> const masked::Row& { return rowBuffer = row(i); });
  masked::Ticket ticketBuffer;
  auto tickets = std::views::transform(ids, [&](int i) -> const masked::Ticket& { return ticketBuffer = ticket(i); });
  std::vector<MaskedCase> cases;
  SetMaskMode(modeMaskOn);
  for (const char* verb : {"%v", "%+v", "%s"}) {
    cases.push_back({verb, FmtSprintf(verb, rows), FmtSprintf(verb, std::vector{row(0), row(1), row(2)})});
    cases.push_back({verb, FmtSprintf(verb, rows | std::views::take(3)), cases.back().want});
  }
  // Under %s the tickets show their owners, whose masked copies are the same in every form.
  const std::string ticketsWant = FmtSprintf("%s", std::vector{ticket(0), ticket(1), ticket(2)});
  const std::string ticketsGot = FmtSprintf("%s", tickets);
  auto owner = std::make_shared<masked::Login>("bob", "SECRET-password");
  const std::vector<std::pair<int, masked::Ticket>> numbered(50, {0, masked::Ticket{"t", owner}});
  masked::Login::copies = 0;
  const std::string picked =
      FmtSprintf("%s", std::views::transform(numbered, [](const auto& p) -> const masked::Ticket& { return p.second; }));
  const int pickedCopies = masked::Login::copies;
  SetMaskMode(modeMaskDefault);
  for (const MaskedCase& k : cases) {
    EXPECT_EQ(k.got, k.want) << k.name;
    EXPECT_EQ(k.got.find("SECRET"), std::string::npos) << k.name;
  }
  EXPECT_EQ(ticketsGot, ticketsWant);
  EXPECT_EQ(ticketsGot.find("SECRET"), std::string::npos);
  EXPECT_EQ(picked.find("SECRET"), std::string::npos);
  EXPECT_EQ(pickedCopies, 1);
}

// A verb that prints an address (%p) or a type (%T) reads nothing behind the pointer in mask
// mode, as outside it: a pointer that is no longer valid prints its address, no crash.
TEST(FmtSprintf, MaskModeAddressVerbsReadNothingBehindAPointer) {
  sensitive_finder_engine::InitEngine();
  const auto* invalid = reinterpret_cast<const masked::Login*>(uintptr_t{0x10});
  auto* freed = new masked::Login{"bob", "SECRET-password"};
  const void* freedAddress = freed;
  delete freed;
  std::shared_ptr<const masked::Login> aliased(std::shared_ptr<const void>(), invalid);
  auto shared = std::make_shared<masked::Login>("bob", "SECRET-password");
  const std::string m = sensitive_finder_engine::mask_pack::maskStringByTag("password", "SECRET-password");
  const std::vector<const masked::Login*> list{invalid};
  SetMaskMode(modeMaskOn);
  const MaskedCase cases[] = {
      {"invalid pointer %p", FmtSprintf("%p", invalid), "0x10"},
      {"invalid pointer %#p", FmtSprintf("%#p", invalid), "10"},
      {"invalid pointer %T", FmtSprintf("%T", invalid), "*masked.Login"},
      {"invalid pointer %p padded", FmtSprintf("[%8p]", invalid), "[    0x10]"},
      {"freed pointer", FmtSprintf("freed %p", freed), base::Sprintf("freed %p", freedAddress)},
      {"shared pointer %p", FmtSprintf("%p", aliased), "0x10"},
      {"by index, twice", FmtSprintf("%[1]p %[1]T", invalid), "0x10 *masked.Login"},
      {"%p of a record printed too: its own address",
       FmtSprintf("%[1]p %[1]v", shared), base::Sprintf("%p &{bob %s}", shared.get(), m)},
      {"after a width argument", FmtSprintf("%*d %p", 3, 7, invalid), "  7 0x10"},
      {"inside a list", FmtSprintf("%v", list), "[0x10]"},
      {"beside a masked record",
       FmtSprintf("%p %v", invalid, masked::Login{"eve", "SECRET-password"}),
       "0x10 {eve " + m + "}"},
  };
  SetMaskMode(modeMaskDefault);
  for (const MaskedCase& k : cases) EXPECT_EQ(k.got, k.want) << k.name;
  EXPECT_EQ(FmtSprintf("%p", invalid), "0x10");  // as outside mask mode
}

TEST(SpanIDFromContext, OnlyAnUnsigned64BitValue) {
  EXPECT_EQ(SpanIDFromContext(base::Background()), 0u);
  EXPECT_EQ(SpanIDFromContext(base::WithValue(base::Background(), kSpanIDKey,
                                              std::make_shared<const uint64_t>(42))),
            42u);
  EXPECT_EQ(SpanIDFromContext(base::WithValue(base::Background(), kSpanIDKey,
                                              std::make_shared<const int64_t>(42))),
            0u);
}

TEST(DetermineRegion, FirstMatchDecides) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    const char* region;
    const char* idc;
    Env env;
    RegionType want;
  } cases[] = {
      {"normal", "north-1", "dcn1", {}, REGION_NORMAL},
      {"regulated region", "nerith-east2", "dcn1", {}, REGION_NERITH},
      {"regulated wins over the GCP switch", "nerith-west", "-", {{"LOGS_IN_GCP", "true"}},
       REGION_NERITH},
      {"switch on", "-", "-", {{"LOGS_IN_NERITH", "true"}}, REGION_NERITH},
      {"switch in upper case is off", "-", "-", {{"LOGS_IN_NERITH", "TRUE"}}, REGION_NORMAL},
      {"GCP data centre", "-", "gcpsg1", {}, REGION_GCP},
      {"GCP switch", "-", "-", {{"LOGS_IN_GCP", "true"}}, REGION_GCP},
  };
  for (const Case& c : cases) {
    auto getenv = [&c](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(determineRegion(c.region, c.idc, getenv), c.want) << c.name;
  }
}

}  // namespace
}  // namespace platform::logs::utils

// The struct validator: exact failure texts, paths and order over nested pointers, omitted
// nils, lists and maps of records and range expressions; email and phone; check-all; factories.
#include "lib/tamber/internal/tagexpr/validator/validator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/thread.h"
#include "lib/rtype/record.h"

namespace validator_test {

// Drives the validator by filling records, validating them by address and comparing the resulting
// error text with literals. The record types come first with their rules in vd tags, so a changed
// tag or field name also changes texts and paths expected further down. Text turns an empty error
// into a printable word, which lets passing and failing cases share one comparison. Chain and
// LinkChain build data of a chosen depth for the tests that validate on a worker thread's stack.
struct Contact {
  std::string Mail;
  std::string Phone;
};
// Mail has no msg part, so a bad address is reported with the email function's own text, while
// Phone's msg replaces the phone function's text: 12 gives 'bad phone: 12'.
RTYPE_RECORD(Contact, RTYPE_FIELD(Mail, R"t(vd:"email($)")t"),
             RTYPE_FIELD(Phone, R"t(vd:"phone($);msg:'bad phone: '+$")t"));

struct Geo {
  double Lat = 0;
};
RTYPE_RECORD(Geo, RTYPE_FIELD(Lat, R"t(vd:"$>=-90 && $<=90;msg:sprintf('lat %v out of range',$)")t"));

struct Address {
  std::string City;
  // The type is written in full because the member takes the same name, and a plain Geo would
  // change meaning inside the class.
  std::unique_ptr<::validator_test::Geo> Geo;
};
RTYPE_RECORD(Address, RTYPE_FIELD(City, R"t(vd:"len($)>0;msg:'city required'")t"),
             RTYPE_FIELD(Geo, ""));

struct Tag {
  std::string Name;
};
RTYPE_RECORD(Tag, RTYPE_FIELD(Name, R"t(vd:"regexp('^[a-z]+$')")t"));

struct User {
  int64_t Age = 0;
  std::unique_ptr<Address> Home;
  std::unique_ptr<Address> Work;
  std::vector<Tag> Tags;
  std::map<std::string, Contact> Contacts;
  std::vector<int64_t> Scores;
  std::optional<int64_t> Level;
};
// Home and Work share a type, but the ? mark omits Work when it is nil. In Scores, #v is the
// element at hand; one element outside 0 to 100 fails the whole field under the path Scores,
// without an index.
RTYPE_RECORD(User, RTYPE_FIELD(Age, R"t(vd:"$>0 && $<150")t"), RTYPE_FIELD(Home, ""),
             RTYPE_FIELD(Work, R"t(vd:"?")t"), RTYPE_FIELD(Tags, ""), RTYPE_FIELD(Contacts, ""),
             RTYPE_FIELD(Scores, R"t(vd:"range($, #v >= 0 && #v <= 100);msg:'scores 0..100'")t"),
             RTYPE_FIELD(Level, R"t(vd:"$ == nil || in($, 1, 2, 3)")t"));

struct Plain {
  int64_t A = 0;
  int64_t B = 0;
  std::string C;
};
// C's rule is negated and so fails for a valid address. Negation reduces the result to a boolean,
// which drops the email function's error text and leaves the failure without a message.
RTYPE_RECORD(Plain, RTYPE_FIELD(A, R"t(vd:"$>0;msg:'a>0'")t"), RTYPE_FIELD(B, R"t(vd:"$>0")t"),
             RTYPE_FIELD(C, R"t(vd:"!email($)")t"));

struct Results {
  std::string Nil;
  int64_t Zero = 0;
  std::string Empty;
  bool False = false;
  int64_t NumMsg = 0;
};
// The first four rules are constants that ignore the field's value, so they show how a bare result
// is judged. NumMsg stays 0 to fail its rule and reach a message that is a number.
RTYPE_RECORD(Results, RTYPE_FIELD(Nil, R"t(vd:"nil")t"), RTYPE_FIELD(Zero, R"t(vd:"0")t"),
             RTYPE_FIELD(Empty, R"t(vd:"''")t"), RTYPE_FIELD(False, R"t(vd:"false")t"),
             RTYPE_FIELD(NumMsg, R"t(vd:"$>0;msg:5")t"));

struct Tree {
  int64_t V = 1;
  std::vector<Tree> Kids;
};
RTYPE_RECORD(Tree, RTYPE_FIELD(V, R"t(vd:"$>0")t"), RTYPE_FIELD(Kids, ""));

struct Forest {
  std::vector<Tree> Trees;
};
// Two trees are enough to fail the rule. The message prints the list once through sprintf and once
// by joining it to a text, which covers both ways.
RTYPE_RECORD(Forest, RTYPE_FIELD(Trees, R"t(vd:"len($)<2;msg:sprintf('%v', $)+'|'+('x'+$)")t"));

// Records pointing to their own kind, directly and through another record.
struct Link {
  int64_t V = 1;
  std::unique_ptr<Link> Next;
};
RTYPE_RECORD(Link, RTYPE_FIELD(V, R"t(vd:"$>0")t"), RTYPE_FIELD(Next, ""));

struct Pong;
struct Ping {
  int64_t P = 1;
  std::shared_ptr<Pong> To;
};
struct Pong {
  int64_t Q = 1;
  std::shared_ptr<Ping> Back;
};
RTYPE_RECORD(Ping, RTYPE_FIELD(P, R"t(vd:"$>0")t"), RTYPE_FIELD(To, ""));
RTYPE_RECORD(Pong, RTYPE_FIELD(Q, R"t(vd:"$>0")t"), RTYPE_FIELD(Back, ""));

struct Bad {
  int64_t A = 0;
};
RTYPE_RECORD(Bad, RTYPE_FIELD(A, R"t(vd:"($")t"));

}  // namespace validator_test

namespace tamber::internal::tagexpr::validator {
namespace {

using namespace validator_test;

// Returns a user that passes every rule, so a test can break chosen parts and know the cause of a
// failure. Work, Level and Home's Geo stay nil, and the scores sit on both ends of the allowed
// range.
User GoodUser() {
  User u;
  u.Age = 30;
  u.Home = std::make_unique<Address>();
  u.Home->City = "Hangzhou";
  u.Tags = {{"a"}, {"b"}};
  u.Contacts["x"] = {"a@b.cc", "13800138000"};
  u.Scores = {0, 100};
  return u;
}

std::string Text(const base::Error& e) { return e ? e.Message() : "<nil>"; }

TEST(Validator, GoodRecordPasses) {
  Validator v("vd");
  User u = GoodUser();
  EXPECT_EQ(Text(v.Validate(&u)), "<nil>");
  u.Level = 2;
  EXPECT_EQ(Text(v.Validate(&u)), "<nil>");
}

TEST(Validator, FailureTextsPathsAndOrder) {
  Validator v("vd");
  User u = GoodUser();
  u.Age = 0;
  u.Home->City = "";
  u.Home->Geo = std::make_unique<Geo>();
  u.Home->Geo->Lat = 91;
  u.Tags = {{"ok"}, {"B1"}, {"C2"}};
  u.Contacts["x"] = {"not mail", "12"};
  u.Scores = {5, 101};
  u.Level = 7;
  EXPECT_EQ(Text(v.Validate(&u)), "invalid parameter: Age");
  std::vector<std::string> paths;
  // The factory gets an empty message where the rule supplies none, and must then choose a text
  // itself. It writes to paths by reference, so paths must outlive the calls.
  v.SetErrorFactory([&](const std::string& path, const std::string& msg) {
    paths.push_back(path + " => " + msg);
    return base::New(msg.empty() ? "invalid: " + path : msg);
  });
  base::Error all = v.Validate(&u, true);
  // Fields of directly nested records are flattened into User's own list at registration, so
  // Home.City and Home.Geo.Lat are reported in declaration order. Records inside Tags and Contacts
  // are walked after that list, which puts Scores and Level ahead of them.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "Age => ",
                       "Home.City => city required",
                       "Home.Geo.Lat => lat 91 out of range",
                       "Scores => scores 0..100",
                       "Level => ",
                       // Lists are ranged from the last element to the first.
                       "Tags[2].Name => ",
                       "Tags[1].Name => ",
                       "Contacts{v for k=x}.Mail => email format is incorrect",
                       "Contacts{v for k=x}.Phone => bad phone: 12",
                   }));
  EXPECT_EQ(Text(all),
            "invalid: Age\tcity required\tlat 91 out of range\tscores 0..100\tinvalid: Level\t"
            "invalid: Tags[2].Name\tinvalid: Tags[1].Name\temail format is incorrect\t"
            "bad phone: 12");
}

TEST(Validator, NilParentsAndOmitNil) {
  Validator v("vd");
  User u = GoodUser();
  u.Home.reset();  // Home.City and Home.Geo.Lat fail with Home nil: ignored
  EXPECT_EQ(Text(v.Validate(&u)), "<nil>");
  u.Home = std::make_unique<Address>();
  u.Home->City = "x";
  EXPECT_EQ(Text(v.Validate(&u)), "<nil>");  // Geo nil: its Lat check is ignored
  u.Work = std::make_unique<Address>();     // present under the omit-nil mark: checked
  EXPECT_EQ(Text(v.Validate(&u)), "city required");
}

TEST(Validator, ValuesWithoutRecords) {
  Validator v("vd");
  int64_t i = 5;
  std::string s = "x";
  EXPECT_EQ(Text(v.Validate(&i)), "<nil>");
  EXPECT_EQ(Text(v.Validate(&s)), "<nil>");
  EXPECT_EQ(Text(v.Validate(rtype::Any())), "<nil>");
  User* nil = nullptr;
  // An empty untyped value has nothing to check and passes, but a typed record pointer that is nil
  // is refused.
  EXPECT_EQ(Text(v.Validate(&nil)), "unsupported data: nil");
  Bad bad;
  EXPECT_EQ(Text(v.Validate(&bad)), "syntax error: \"($\"");
  // A list of records: each element is validated, the last first.
  std::vector<Plain> list(2);
  list[0].A = list[0].B = list[1].A = list[1].B = 1;
  list[0].C = "x";
  list[1].B = 0;
  // The list is the root, so the path starts with the index and has no field name before it.
  EXPECT_EQ(Text(v.Validate(&list)), "invalid parameter: [1].B");
}

TEST(Validator, ExpressionResults) {
  Validator v("vd");
  Results r;
  r.False = true;
  std::vector<std::string> got;
  v.SetErrorFactory([&](const std::string& path, const std::string& msg) {
    got.push_back(path + ":" + msg);
    return base::New(path);
  });
  EXPECT_TRUE(v.Validate(&r, true));
  // nil passes; 0, '' and false fail; a numeric message is no message.
  EXPECT_EQ(got, (std::vector<std::string>{"Zero:", "Empty:", "False:", "NumMsg:"}));
}

TEST(Validator, EmailChecks) {
  Validator v("vd");
  Plain p;
  p.A = p.B = 1;
  // Because C's rule is negated, a row that expects a failure holds an address the email function
  // accepts, and a row that expects nil holds one it rejects.
  const std::pair<const char*, const char*> rows[] = {
      {"a@b.cc", "invalid parameter: C"},  // !email($) of a valid address: no message
      {"a@b.c", "<nil>"},
      {"a b@c.dd", "<nil>"},
      {"", "<nil>"},
      {"\xe5\xbc\xa0\xe4\xb8\x89@mail.example", "invalid parameter: C"},
  };
  for (const auto& [mail, want] : rows) {
    p.C = mail;
    EXPECT_EQ(Text(v.Validate(&p)), want) << mail;
  }
  Contact c{"bad", "13800138000"};
  EXPECT_EQ(Text(v.Validate(&c)), "email format is incorrect");
}

struct PhoneCase {
  const char* tag;
  const char* number;
  const char* want;
};

TEST(Validator, PhoneChecks) {
  Validator v("vd");
  Contact c{"a@b.cc", ""};
  const std::pair<const char*, const char*> rows[] = {
      {"13800138000", "<nil>"},
      {"+1 650-253-0000", "<nil>"},
      {"12", "bad phone: 12"},
      {"abc", "bad phone: abc"},
  };
  for (const auto& [num, want] : rows) {
    c.Phone = num;
    EXPECT_EQ(Text(v.Validate(&c)), want) << num;
  }
  // The functions' own errors, through expressions without a message.
  struct Row {
    const char* expr;
    const char* want;
  };
  // These calls run on literals without a record. The second argument names a region: 13800138000
  // passes without one and fails with 'US'. When both arguments have the wrong type, the second is
  // the one reported.
  const Row exprs[] = {
      {"phone('13800138000')", "<nil>"},
      {"phone('13800138000', '')", "<nil>"},
      {"phone('6502530000', 'US')", "<nil>"},
      {"phone('13800138000', 'US')", "phone format is incorrect"},
      {"phone(5, 5)", "the 2nd parameter of phone function is not string type"},
      {"phone(5)", "the 1st parameter of phone function is not string type"},
      {"phone()", "the 1st parameter of phone function is not string type"},
      {"phone('1', '2', '3')", "the number of parameters of phone function is not one or two"},
      {"phone('x')", "the phone number supplied is not a number"},
      {"phone('1')", "the phone number supplied is not a number"},
      {"phone('+86 1')", "the string supplied is too short to be a phone number"},
      {"phone('00 1')",
       "phone number had an IDD, but after this was not long enough to be a viable phone number"},
      {"phone('+999 123456')", "invalid country code"},
      {"email()", "parameter of email function is not string type"},
      {"email(1, 2)", "number of parameters of email function is not one"},
      {"email(5)", "parameter of email function is not string type"},
  };
  for (const Row& r : exprs) {
    auto e = Expr::parseExpr(r.expr);
    ASSERT_TRUE(e.ok()) << r.expr;
    Value out = (*e)->run("", nullptr);
    std::string got = out.Err() ? out.Err()->Message() : (FakeBool(out) ? "<nil>" : "false");
    EXPECT_EQ(got, r.want) << r.expr;
  }
}

TEST(Validator, CheckAllAndFactories) {
  Validator v("vd");
  Plain p;  // A and B fail
  EXPECT_EQ(Text(v.Validate(&p)), "a>0");
  EXPECT_EQ(Text(v.Validate(&p, true)), "a>0\tinvalid parameter: B");
  base::Error first = v.Validate(&p);
  const Error* typed = base::As<Error>(first);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->FailPath, "A");
  EXPECT_EQ(typed->Msg, "a>0");
  v.SetErrorFactory([](const std::string& path, const std::string& msg) {
    return base::New("custom " + path + " " + msg);
  });
  EXPECT_EQ(Text(v.Validate(&p)), "custom A a>0");
  v.SetErrorFactory(nullptr);
  EXPECT_EQ(Text(v.Validate(&p)), "a>0");
}

TEST(Validator, RegFunc) {
  ASSERT_FALSE(RegFunc("even", [](const List& a) -> base::Error {
    // Numbers reach a function as floats, so the argument is cast to an integer before the
    // remainder is taken: 4 leaves 0 and passes, 3 leaves 1. A nil error means success and reads
    // as true.
    if (a.size() == 1 && a[0].Float() && int64_t(*a[0].Float()) % 2 == 0) return nullptr;
    return base::New("not even");
  }));
  // The name is taken by now, so the second function is refused and the first stays in force, as
  // the 'not even' result below confirms.
  EXPECT_EQ(Text(RegFunc("even", [](const List&) { return base::Error(); })),
            "duplicate registration expression function: even");
  auto e = Expr::parseExpr("even(3)");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(DefaultText((*e)->run("", nullptr)), "not even");
  auto ok = Expr::parseExpr("even(4)");
  EXPECT_EQ(DefaultText((*ok)->run("", nullptr)), "true");
}

// A chain of n nested trees whose innermost value is v.
Tree Chain(int n, int64_t v) {
  // Only the innermost value can differ from the default 1, so a failure can come from one place
  // alone. A count of 0 gives the root by itself; 2 puts v at Kids[0].Kids[0].V.
  Tree root;
  Tree* t = &root;
  for (int i = 0; i < n; i++) {
    t->Kids.resize(1);
    // t points into the vector just resized; that vector is not resized again, so the address
    // holds.
    t = &t->Kids[0];
  }
  t->V = v;
  return root;
}

TEST(Validator, DeepDataEndsInAnErrorOnAWorkerStack) {
  Validator v("vd");
  std::string shallow, deep, deepAll;
  // The data is built and destroyed here: only the validation runs on the worker's stack.
  Tree ok = Chain(20, 0);
  Tree hostile = Chain(5000, 1);
  base::Thread worker;
  // Start returns an error, so false means the thread is running. The lambda fills the strings by
  // reference, and they may be read only after Join.
  ASSERT_FALSE(worker.Start(
      [&] {
        shallow = Text(v.Validate(&ok));
        deep = Text(v.Validate(&hostile));
        deepAll = Text(v.Validate(&hostile, true));
      },
      base::ThreadOptions{"deep", base::kWorkerStackSize}));
  worker.Join();
  std::string path;
  for (int i = 0; i < 20; i++) path += "Kids[0].";
  EXPECT_EQ(shallow, "invalid parameter: " + path + "V");
  EXPECT_EQ(deep, "unsupported data: nested deeper than 64 levels");
  // Messages that print deep data print a placeholder instead of recursing into it.
  Forest forest;
  // Two trees break the length rule, which makes the validator build the message; the deep tree
  // then meets both ways of printing the list.
  forest.Trees.push_back(Chain(5000, 1));
  forest.Trees.push_back(Chain(1, 1));
  std::string printed;
  base::Thread printer;
  ASSERT_FALSE(printer.Start([&] { printed = Text(v.Validate(&forest)); },
                             base::ThreadOptions{"print", base::kWorkerStackSize}));
  printer.Join();
  EXPECT_EQ(printed,
            "<value nested deeper than 64 levels>|x<value nested deeper than 64 levels>");
  forest.Trees[0] = Chain(1, 1);
  EXPECT_EQ(Text(v.Validate(&forest)),
            "<[]validator_test.Tree Value>|x<[]validator_test.Tree Value>");
  EXPECT_EQ(deepAll, "unsupported data: nested deeper than 64 levels");
}

// The threads share one Validator whose record types are not yet registered, so registration and
// later reads can overlap. Even rounds set Age to 0 and must fail; odd rounds set it to 1 and must
// pass.
TEST(Validator, ConcurrentValidate) {
  Validator v("vd");
  std::atomic<int> failures{0};
  std::vector<base::Thread> threads(4);
  for (auto& t : threads) {
    ASSERT_FALSE(t.Start([&] {
      for (int i = 0; i < 200; i++) {
        User u = GoodUser();
        u.Age = i % 2;
        base::Error err = v.Validate(&u);
        if ((i % 2 == 0) != (err && err.Message() == "invalid parameter: Age")) failures++;
      }
    }));
  }
  for (auto& t : threads) t.Join();
  EXPECT_EQ(failures.load(), 0);
}

// A chain of n links whose last value is v.
Link LinkChain(int n, int64_t v) {
  // Here n counts the root too, unlike in Chain: 1 gives the root alone and 3 gives two Next
  // steps.
  Link root;
  Link* l = &root;
  for (int i = 1; i < n; i++) {
    l->Next = std::make_unique<Link>();
    l = l->Next.get();
  }
  l->V = v;
  return root;
}

TEST(Validator, PointerChainsAreCheckedAtEveryLevel) {
  Validator v("vd");
  // The depth limit covers pointers as well as lists: ten links report nine Next steps, while 200
  // links end in the depth error although the last value also breaks its rule.
  struct Case {
    int links;
    int64_t last;
    std::string want;
  } cases[] = {
      {1, 0, "invalid parameter: V"},
      {2, 0, "invalid parameter: Next.V"},
      {3, 0, "invalid parameter: Next.Next.V"},
      {10, 0, "invalid parameter: Next.Next.Next.Next.Next.Next.Next.Next.Next.V"},
      {10, 1, "<nil>"},
      {200, 0, "unsupported data: nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    Link chain = LinkChain(c.links, c.last);
    std::string got;
    base::Thread worker;
    ASSERT_FALSE(worker.Start([&] { got = Text(v.Validate(&chain)); },
                              base::ThreadOptions{"chain", base::kWorkerStackSize}));
    worker.Join();
    EXPECT_EQ(got, c.want) << c.links << " links";
  }
  // Through a record of another kind and back.
  Ping ping;
  ping.To = std::make_shared<Pong>();
  ping.To->Back = std::make_shared<Ping>();
  ping.To->Back->To = std::make_shared<Pong>();
  EXPECT_EQ(Text(v.Validate(&ping)), "<nil>");
  // Ping holds Pong, which holds Ping again, so the rule must be found on the second round of the
  // same two types.
  ping.To->Back->To->Q = 0;
  EXPECT_EQ(Text(v.Validate(&ping)), "invalid parameter: To.Back.To.Q");
}

}  // namespace
}  // namespace tamber::internal::tagexpr::validator

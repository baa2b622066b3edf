#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <complex>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "lib/base/panic.h"
#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/rtype/record.h"

namespace unmarshal_test {

struct Point {
  int64_t X = 0;
  int64_t Y = 0;
};
RTYPE_RECORD(Point, RTYPE_FIELD(X, R"(json:"x")"), RTYPE_FIELD(Y, R"(json:"y")"));

struct Entry {
  std::string Key;
  int64_t Size = 0;
  int32_t Small = 0;
  uint8_t Tiny = 0;
  double Ratio = 0;
  bool Done = false;
  std::optional<std::string> Error;
  std::vector<Point> Points;
  std::map<std::string, int64_t> Counters;
  std::vector<uint8_t> Blob;
  std::array<int32_t, 5> Fixed{};
  std::unique_ptr<Point> Where;
  brisa::Number Num;
};
RTYPE_RECORD(Entry, RTYPE_FIELD(Key, R"(json:"key")"), RTYPE_FIELD(Size, R"(json:"size")"),
             RTYPE_FIELD(Small, ""), RTYPE_FIELD(Tiny, ""), RTYPE_FIELD(Ratio, ""),
             RTYPE_FIELD(Done, ""), RTYPE_FIELD(Error, R"(json:"error,omitempty")"),
             RTYPE_FIELD(Points, ""), RTYPE_FIELD(Counters, ""), RTYPE_FIELD(Blob, ""),
             RTYPE_FIELD(Fixed, ""), RTYPE_FIELD(Where, ""), RTYPE_FIELD(Num, ""));

struct Node {
  std::string Name;
  std::vector<Node> Kids;
  std::shared_ptr<Node> Next;
};
RTYPE_RECORD(Node, RTYPE_FIELD(Name, ""), RTYPE_FIELD(Kids, ""), RTYPE_FIELD(Next, ""));

struct Quoted {
  int32_t I = 0;
  uint32_t U = 0;
  bool B = false;
  float F = 0;
  double D = 0;
  std::string S;
  std::optional<int64_t> P;
  brisa::Number N;
};
RTYPE_RECORD(Quoted, RTYPE_FIELD(I, R"(json:",string")"), RTYPE_FIELD(U, R"(json:",string")"),
             RTYPE_FIELD(B, R"(json:",string")"), RTYPE_FIELD(F, R"(json:",string")"),
             RTYPE_FIELD(D, R"(json:",string")"), RTYPE_FIELD(S, R"(json:",string")"),
             RTYPE_FIELD(P, R"(json:",string")"), RTYPE_FIELD(N, R"(json:",string")"));

struct Upper {
  std::string seen;
  base::Error UnmarshalJSON(std::string_view raw) {
    seen = std::string(raw);
    return nullptr;
  }
};
RTYPE_RECORD(Upper, RTYPE_FIELD(seen, ""));

struct Color {
  std::string name;
  base::Error UnmarshalText(std::string_view s) {
    if (s == "bad") return base::New("bad color");
    name = std::string(s);
    return nullptr;
  }
  bool operator<(const Color& o) const { return name < o.name; }
  bool operator==(const Color& o) const { return name == o.name; }
};
RTYPE_RECORD(Color, RTYPE_FIELD(name, ""));

struct Hooks {
  Upper U;
  Color C;
  std::map<Color, int64_t> ByColor;
};
RTYPE_RECORD(Hooks, RTYPE_FIELD(U, ""), RTYPE_FIELD(C, ""), RTYPE_FIELD(ByColor, ""));

struct Fresh {
  std::vector<Point> Ps;
  std::map<std::string, std::string> M;
};
RTYPE_RECORD(Fresh, RTYPE_FIELD(Ps, ""), RTYPE_FIELD(M, ""));

struct Base {
  int64_t ID = 0;
};
RTYPE_RECORD(Base, RTYPE_FIELD(ID, ""));
struct WithBase {
  std::string Name;
  std::unique_ptr<Base> B;
};
RTYPE_RECORD(WithBase, RTYPE_FIELD(Name, ""), RTYPE_EMBED(B, ""));

}  // namespace unmarshal_test

namespace brisa {
namespace {

using namespace unmarshal_test;
namespace errs = internal::decoder::errors;

TEST(Unmarshal, RecordAllForms) {
  Entry e;
  std::string text = R"({"key":"a\u00e9b","size":12,"Small":-3,"Tiny":255,"Ratio":0.5,"done":true,
    "error":"boom","Points":[{"x":1,"y":2},{"x":3}],"Counters":{"a":1,"b":2},
    "Blob":"aGVsbG8=","Fixed":[1,2,3],"Where":{"x":9},"Num":12.50})";
  ASSERT_FALSE(Unmarshal(text, &e)) << Unmarshal(text, &e).Message();
  EXPECT_EQ(e.Key, "a\xC3\xA9" "b");
  EXPECT_EQ(e.Size, 12);
  EXPECT_EQ(e.Small, -3);
  EXPECT_EQ(e.Tiny, 255);
  EXPECT_EQ(e.Ratio, 0.5);
  EXPECT_TRUE(e.Done);  // case-insensitive match
  EXPECT_EQ(e.Error, "boom");
  ASSERT_EQ(e.Points.size(), 2u);
  EXPECT_EQ(e.Points[1].X, 3);
  EXPECT_EQ(e.Points[1].Y, 0);
  EXPECT_EQ(e.Counters, (std::map<std::string, int64_t>{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(std::string(e.Blob.begin(), e.Blob.end()), "hello");
  EXPECT_EQ(e.Fixed, (std::array<int32_t, 5>{1, 2, 3, 0, 0}));
  ASSERT_TRUE(e.Where);
  EXPECT_EQ(e.Where->X, 9);
  EXPECT_EQ(std::string(e.Num), "12.50");
  // null clears pointers and optionals, leaves scalars.
  ASSERT_FALSE(Unmarshal(R"({"error":null,"Where":null,"size":null,"Points":null})", &e));
  EXPECT_FALSE(e.Error.has_value());
  EXPECT_FALSE(e.Where);
  EXPECT_EQ(e.Size, 12);
  EXPECT_TRUE(e.Points.empty());
}

TEST(Unmarshal, MismatchKeptWhileOtherFieldsFill) {
  Entry e;
  base::Error err = Unmarshal(R"({"size":"x","Small":5,"Tiny":256,"key":"k"})", &e);
  ASSERT_TRUE(err);
  const auto* m = base::As<errs::MismatchTypeErrorObject>(err);
  ASSERT_NE(m, nullptr) << err.Message();
  EXPECT_EQ(m->Get().Type, rtype::TypeOf<int64_t>());
  EXPECT_EQ(m->Get().Pos, 8);
  EXPECT_EQ(e.Small, 5);
  EXPECT_EQ(e.Key, "k");
  EXPECT_EQ(e.Tiny, 0);
  // A record where an array stands: mismatch naming the record, record unchanged.
  Point p{1, 2};
  err = Unmarshal("[1]", &p);
  ASSERT_NE(base::As<errs::MismatchTypeErrorObject>(err), nullptr);
  EXPECT_EQ(base::As<errs::MismatchTypeErrorObject>(err)->Get().Type, rtype::TypeOf<Point>());
  EXPECT_EQ(p.X, 1);
}

TEST(Unmarshal, UnknownFieldsAndCase) {
  Config c;
  c.DisallowUnknownFields = true;
  auto strict = Froze(c);
  Point p;
  EXPECT_FALSE(Unmarshal(R"({"x":1,"zz":2})", &p));
  base::Error err = strict->Unmarshal(R"({"x":"bad","zz":2,"y":3})", &p);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "json: unknown field \"zz\"");  // replaces the earlier mismatch
  Config cs;
  cs.CaseSensitive = true;
  Point q;
  ASSERT_FALSE(Froze(cs)->Unmarshal(R"({"X":7})", &q));
  EXPECT_EQ(q.X, 0);
  ASSERT_FALSE(Unmarshal(R"({"X":7})", &q));
  EXPECT_EQ(q.X, 7);
}

TEST(Unmarshal, TrailingTextAndOwnedStrings) {
  Point p;
  EXPECT_FALSE(Unmarshal("{\"x\":1} \t\r\n", &p));
  base::Error err = Unmarshal("{\"x\":1} x", &p);
  const auto* se = base::As<errs::SyntaxErrorObject>(err);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Get().Pos, 8);
  EXPECT_EQ(se->Get().Code, 2u);
  std::string buf = R"({"key":"hello"})";
  Entry e;
  ASSERT_FALSE(Unmarshal(buf, &e));
  std::fill(buf.begin(), buf.end(), 'z');
  EXPECT_EQ(e.Key, "hello");
  // A syntax error inside the value.
  err = Unmarshal("{\"x\":1,}", &p);
  ASSERT_NE(base::As<errs::SyntaxErrorObject>(err), nullptr);
}

TEST(Unmarshal, ListsMapsAndArrays) {
  std::vector<Point> list;
  list.reserve(4);
  list.push_back(Point{1, 2});
  ASSERT_FALSE(Unmarshal(R"([{"x":5},{"y":7}])", &list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].X, 5);
  EXPECT_EQ(list[0].Y, 2);  // reused elements are decoded over
  EXPECT_EQ(list[1].X, 0);  // appended ones start value-initialised
  EXPECT_EQ(list[1].Y, 7);
  std::optional<std::vector<int64_t>> maybe;
  ASSERT_FALSE(Unmarshal("[]", &maybe));
  ASSERT_TRUE(maybe.has_value());
  EXPECT_TRUE(maybe->empty());
  ASSERT_FALSE(Unmarshal("null", &maybe));
  EXPECT_FALSE(maybe.has_value());
  std::vector<int32_t> ints;
  base::Error err = Unmarshal("[1,2147483648,3]", &ints);
  ASSERT_TRUE(err);
  EXPECT_EQ(ints, (std::vector<int32_t>{1, 0, 3}));
  std::array<int64_t, 2> two{};
  ASSERT_FALSE(Unmarshal("[1,2,3]", &two));
  EXPECT_EQ(two, (std::array<int64_t, 2>{1, 2}));

  std::map<std::string, Point> byName{{"a", Point{1, 0}}, {"keep", Point{4, 4}}};
  ASSERT_FALSE(Unmarshal(R"({"a":{"y":2}})", &byName));
  EXPECT_EQ(byName["a"].X, 1);
  EXPECT_EQ(byName["a"].Y, 2);
  EXPECT_EQ(byName.count("keep"), 1u);
  // A key repeated in one object replaces the earlier value.
  std::map<std::string, Point> rep;
  ASSERT_FALSE(Unmarshal(R"({"a":{"x":1},"a":{"y":2}})", &rep));
  EXPECT_EQ(rep["a"].X, 0);
  EXPECT_EQ(rep["a"].Y, 2);

  std::unordered_map<int64_t, std::string> ikeys;
  err = Unmarshal(R"({"null":"z","+5":"a","007":"b","1.5":"c"})", &ikeys);
  ASSERT_NE(base::As<errs::MismatchTypeErrorObject>(err), nullptr);
  EXPECT_EQ(ikeys.size(), 3u);
  EXPECT_EQ(ikeys[0], "z");
  EXPECT_EQ(ikeys[5], "a");
  EXPECT_EQ(ikeys[7], "b");
  std::map<int8_t, int64_t> small;
  EXPECT_TRUE(Unmarshal(R"({"128":1})", &small));
  std::map<bool, int64_t> bools{{true, 1}};
  EXPECT_TRUE(Unmarshal(R"({"true":1})", &bools));
  ASSERT_FALSE(Unmarshal("null", &bools));
  EXPECT_TRUE(bools.empty());
  std::vector<uint8_t> bytes;
  ASSERT_FALSE(Unmarshal("[1,2,3]", &bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(Unmarshal("\"!!!\"", &bytes));
}

TEST(Unmarshal, RecursiveAndEmbeddedPointer) {
  Node n;
  ASSERT_FALSE(Unmarshal(R"({"Name":"r","Kids":[{"Name":"k","Kids":[{"Name":"g"}]}],
    "Next":{"Name":"n","Next":{"Name":"m"}}})", &n));
  ASSERT_EQ(n.Kids.size(), 1u);
  ASSERT_EQ(n.Kids[0].Kids.size(), 1u);
  EXPECT_EQ(n.Kids[0].Kids[0].Name, "g");
  ASSERT_TRUE(n.Next && n.Next->Next);
  EXPECT_EQ(n.Next->Next->Name, "m");
  WithBase w;
  ASSERT_FALSE(Unmarshal(R"({"Name":"a","ID":42})", &w));
  ASSERT_TRUE(w.B);
  EXPECT_EQ(w.B->ID, 42);
}

TEST(Unmarshal, StringOption) {
  struct Case {
    const char* text;
    bool fails;
  };
  Quoted q;
  ASSERT_FALSE(Unmarshal(R"({"I":"+42","U":"7","B":" true ","F":"1e3","D":"NaN",
      "S":"\"ab\"","P":"5","N":"1-2"})", &q));
  EXPECT_EQ(q.I, 42);
  EXPECT_EQ(q.U, 7u);
  EXPECT_TRUE(q.B);
  EXPECT_EQ(q.F, 1000.0f);
  EXPECT_TRUE(std::isnan(q.D));
  EXPECT_EQ(q.S, "ab");
  ASSERT_TRUE(q.P.has_value());
  EXPECT_EQ(*q.P, 5);
  EXPECT_EQ(std::string(q.N), "1-2");
  ASSERT_FALSE(Unmarshal(R"({"I":"null","P":"null"})", &q));
  EXPECT_EQ(q.I, 42);
  EXPECT_FALSE(q.P.has_value());
  const Case cases[] = {
      {R"({"I":42})", true},       {R"({"I":"4.2"})", true},  {R"({"I":" 42"})", true},
      {R"({"I":"2147483648"})", true}, {R"({"U":"-1"})", true}, {R"({"B":"1"})", true},
      {R"({"F":"1e39"})", true},   {R"({"D":"1e400"})", true}, {R"({"S":"ab"})", true},
      {R"({"N":"12a"})", true},    {R"({"I":"007"})", false},
  };
  for (const Case& c : cases) {
    Quoted t;
    EXPECT_EQ(static_cast<bool>(Unmarshal(c.text, &t)), c.fails) << c.text;
  }
  Quoted bare;
  base::Error err = Unmarshal(R"({"I":42})", &bare);
  EXPECT_EQ(base::As<errs::MismatchTypeErrorObject>(err)->Get().Type, rtype::TypeOf<std::string>());
}

TEST(Unmarshal, Unmarshalers) {
  Hooks h;
  ASSERT_FALSE(Unmarshal(R"({"U":"a\nb","C":"red","ByColor":{"blue":2}})", &h));
  EXPECT_EQ(h.U.seen, "\"a\\nb\"");
  EXPECT_EQ(h.C.name, "red");
  EXPECT_EQ(h.ByColor.at(Color{"blue"}), 2);
  base::Error err = Unmarshal(R"({"C":"bad"})", &h);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "bad color");
  err = Unmarshal(R"({"C":5})", &h);
  ASSERT_NE(base::As<errs::MismatchTypeErrorObject>(err), nullptr);
  ASSERT_FALSE(Unmarshal(R"({"U":null,"C":null})", &h));
  EXPECT_EQ(h.U.seen, "null");
  EXPECT_EQ(h.C.name, "red");
}

TEST(Unmarshal, AnyValues) {
  rtype::Any a;
  ASSERT_FALSE(Unmarshal(R"({"a":[1,"x",null,true,{}],"b":1.5})", &a));
  const auto* m = a.As<std::map<std::string, rtype::Any>>();
  ASSERT_NE(m, nullptr);
  const auto* arr = m->at("a").As<std::vector<rtype::Any>>();
  ASSERT_NE(arr, nullptr);
  ASSERT_EQ(arr->size(), 5u);
  EXPECT_EQ(*(*arr)[0].As<double>(), 1.0);
  EXPECT_EQ(*(*arr)[1].As<std::string>(), "x");
  EXPECT_TRUE((*arr)[2].IsNil());
  EXPECT_EQ(*(*arr)[3].As<bool>(), true);
  EXPECT_NE(((*arr)[4].As<std::map<std::string, rtype::Any>>()), nullptr);
  // The later of two equal keys wins, null included.
  ASSERT_FALSE(Unmarshal(R"({"a":1,"a":null})", &a));
  EXPECT_TRUE((a.As<std::map<std::string, rtype::Any>>()->at("a").IsNil()));
  Config i64;
  i64.UseInt64 = true;
  ASSERT_FALSE(Froze(i64)->Unmarshal("[3,9223372036854775808,1.5]", &a));
  const auto* v = a.As<std::vector<rtype::Any>>();
  EXPECT_EQ(*(*v)[0].As<int64_t>(), 3);
  EXPECT_EQ(*(*v)[1].As<double>(), 9223372036854775808.0);
  EXPECT_EQ(*(*v)[2].As<double>(), 1.5);
  Config num;
  num.UseNumber = true;
  ASSERT_FALSE(Froze(num)->Unmarshal("[-1.50e3]", &a));
  EXPECT_EQ(std::string(*a.As<std::vector<rtype::Any>>()->at(0).As<Number>()), "-1.50e3");
  // An Any holding a pointer to a record decodes into that record.
  auto p = std::make_shared<Point>();
  rtype::Any holder(p);
  ASSERT_FALSE(Unmarshal(R"({"x":4})", &holder));
  EXPECT_EQ(p->X, 4);
  Config both;
  both.UseInt64 = both.UseNumber = true;
  EXPECT_THROW(Froze(both)->Unmarshal("1", &a), base::Panic);
}

TEST(Unmarshal, DepthUtf8AndUnsupported) {
  rtype::Any a;
  std::string deep = std::string(4096, '[') + std::string(4096, ']');
  EXPECT_FALSE(Unmarshal(deep, &a));
  base::Error err = Unmarshal(std::string(4097, '[') + std::string(4097, ']'), &a);
  const auto* se = base::As<errs::SyntaxErrorObject>(err);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Get().Msg, "json is exceeded max depth 4096, cause stack overflow");
  std::string s;
  ASSERT_FALSE(Unmarshal("\"a\xff" "b\"", &s));
  EXPECT_EQ(s, "a\xff" "b");
  err = ConfigStd().Unmarshal("\"a\xff" "b\"", &s);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(s, "a\xEF\xBF\xBD" "b");
  std::complex<double> c;
  EXPECT_FALSE(Unmarshal("null", &c));
  err = Unmarshal("1", &c);
  ASSERT_NE(base::As<errs::UnsupportedTypeError>(err), nullptr);
  EXPECT_FALSE(internal::decoder::optdec::Pretouch(rtype::TypeOf<Entry>()));
}

TEST(Unmarshal, ConcurrentFirstUseCompilesOnceAndDecodesEverywhere) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&] {
      for (int k = 0; k < 50; k++) {
        Fresh f;
        if (!Unmarshal(R"({"Ps":[{"x":1},{"y":2}],"M":{"a":"b"}})", &f) && f.Ps.size() == 2 &&
            f.M["a"] == "b") {
          good++;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 400);
}

TEST(Unmarshal, ValidAndNotBuilt) {
  EXPECT_FALSE(ConfigDefault().Valid(""));
  EXPECT_TRUE(ConfigDefault().Valid(" {\"a\":[1,2]} \n"));
  EXPECT_FALSE(ConfigDefault().Valid("1 2"));
  EXPECT_FALSE(ConfigDefault().Valid("{\"a\":}"));
  EXPECT_EQ(Marshal(Point{}).err(), ErrEncoderNotBuilt());
}

}  // namespace
}  // namespace brisa

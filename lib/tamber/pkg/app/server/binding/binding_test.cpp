// The binder over requests written as raw bytes and read by the HTTP/1 reader: every source
// tag, defaults, required rules, sequences, files, JSON bodies, validation and the
// configuration's registrations, with the exact error texts.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "lib/rtype/record.h"
#include "lib/tamber/internal/testutil/mem_reader.h"
#include "lib/tamber/pkg/app/server/binding/binder.h"
#include "lib/tamber/pkg/app/server/binding/time_type.h"
#include "lib/tamber/pkg/protocol/http1/req/body.h"
#include "lib/tamber/pkg/protocol/args.h"
#include "lib/tamber/pkg/protocol/http1/req/header.h"

namespace bindtest {

// X can be filled from the query and Name has only a JSON tag, so a nested Inner shows whether its
// own tags are still followed when its JSON text fails.
struct Inner {
  int64_t X = 0;
  std::string Name;
};
RTYPE_RECORD(Inner, RTYPE_FIELD(X, R"(query:"x")"), RTYPE_FIELD(Name, R"(json:"name")"));

// One field per source or shape: Name has two competing tags, Plain has none, and Def and Dl carry
// defaults that only the untagged entry point applies.
struct Sources {
  std::string Id;
  std::string Name;
  std::string Token;
  std::string Sess;
  std::string Plain;
  std::unique_ptr<int64_t> P;
  std::vector<int64_t> A;
  int64_t Def = 0;
  std::vector<std::string> Dl;
  std::map<std::string, int64_t> M;
  std::unique_ptr<Inner> Nested;
  // Two optional layers stand for a pointer to a pointer; the decoder has to create both before it
  // can store the value.
  std::optional<std::optional<bool>> Flag;
  std::string Form;
};
RTYPE_RECORD(Sources, RTYPE_FIELD(Id, R"(path:"id")"), RTYPE_FIELD(Name, R"(query:"name" path:"name")"),
             RTYPE_FIELD(Token, R"(header:"X-Token")"), RTYPE_FIELD(Sess, R"(cookie:"sess")"),
             RTYPE_FIELD(Plain, ""), RTYPE_FIELD(P, R"(query:"p")"), RTYPE_FIELD(A, R"(query:"a")"),
             RTYPE_FIELD(Def, R"(query:"def" default:"7")"),
             RTYPE_FIELD(Dl, R"(query:"dl" default:"['a','b']")"), RTYPE_FIELD(M, R"(query:"m")"),
             RTYPE_FIELD(Nested, R"(query:"nested")"), RTYPE_FIELD(Flag, R"(query:"flag")"),
             RTYPE_FIELD(Form, R"(form:"f")"));

// The tag gives the rule but no name before the comma, so the key is the field's own name, Q.
struct Required {
  int32_t Q = 0;
};
RTYPE_RECORD(Required, RTYPE_FIELD(Q, R"(query:",required")"));

// An int8 holds -128 to 127, so 300 parses as a number but is out of range.
struct Small {
  int8_t S = 0;
};
RTYPE_RECORD(Small, RTYPE_FIELD(S, R"(query:"s")"));

struct Unsigned {
  uint32_t U = 0;
};
RTYPE_RECORD(Unsigned, RTYPE_FIELD(U, R"(query:"u")"));

struct Arr {
  std::array<std::string, 2> V;
};
RTYPE_RECORD(Arr, RTYPE_FIELD(V, R"(query:"v")"));

struct Ints {
  std::vector<int64_t> A;
};
RTYPE_RECORD(Ints, RTYPE_FIELD(A, R"(query:"a")"));

// Name can come from body or query, N from the body only, and Keep has a default that must yield
// to a body that holds the key.
struct JSONReq {
  std::string Name;
  int64_t N = 0;
  std::string Keep;
};
RTYPE_RECORD(JSONReq, RTYPE_FIELD(Name, R"(json:"name" query:"name")"), RTYPE_FIELD(N, R"(json:"n")"),
             RTYPE_FIELD(Keep, R"(json:"keep" default:"dflt")"));

// The required rule sits one level down, so its error names the path 'a.b', and it applies only
// when the body has the parent a.
struct NeedA {
  int64_t B = 0;
};
RTYPE_RECORD(NeedA, RTYPE_FIELD(B, R"(json:"b,required")"));
struct JSONRequired {
  NeedA A;
};
RTYPE_RECORD(JSONRequired, RTYPE_FIELD(A, R"(json:"a")"));

// Both fields take the same body, once as bytes and once as a list with one text.
struct Raw {
  std::vector<uint8_t> Bytes;
  std::vector<std::string> Texts;
};
RTYPE_RECORD(Raw, RTYPE_FIELD(Bytes, R"(raw_body:"")"), RTYPE_FIELD(Texts, R"(raw_body:"")"));

// Covers a list of files, a single file behind a pointer, a file the request lacks, and an
// ordinary text part of the same form.
struct Files {
  std::vector<tamber::internal::multipart::FileHeader> F;
  std::unique_ptr<tamber::internal::multipart::FileHeader> One;
  tamber::internal::multipart::FileHeader Missing;
  std::string Text;
};
RTYPE_RECORD(Files, RTYPE_FIELD(F, R"(form:"f")"), RTYPE_FIELD(One, R"(file_name:"one")"),
             RTYPE_FIELD(Missing, R"(form:"missing")"), RTYPE_FIELD(Text, R"(form:"t")"));

// Room for exactly one file, so a form with two under the same name must be refused rather than
// cut short.
struct FileArr {
  std::array<std::shared_ptr<tamber::internal::multipart::FileHeader>, 1> F;
};
RTYPE_RECORD(FileArr, RTYPE_FIELD(F, R"(form:"f")"));

struct ReqList {
  std::vector<std::string> L;
  std::map<std::string, int64_t> M;
};
RTYPE_RECORD(ReqList, RTYPE_FIELD(L, R"(query:"l,required")"), RTYPE_FIELD(M, R"(query:"m,required")"));

// Both rules demand a value above zero; Age fails with the standard text and Other with the
// message from its tag.
struct Checked {
  int64_t Age = 0;
  int64_t Other = 0;
};
RTYPE_RECORD(Checked, RTYPE_FIELD(Age, R"(query:"age" vd:"$>0")"),
             RTYPE_FIELD(Other, R"(query:"other" vd:"$>0; msg:'other must be positive'")"));

struct Unchecked {
  int64_t Age = 0;
};
RTYPE_RECORD(Unchecked, RTYPE_FIELD(Age, R"(query:"age")"));

struct Timed {
  base::Time T;
  base::Time Empty;
};
RTYPE_RECORD(Timed, RTYPE_FIELD(T, R"(query:"t")"), RTYPE_FIELD(Empty, R"(query:"e")"));

// A comes from the query and H from a header, so the result shows whether Bind or BindQuery did
// the work.
struct Shared {
  std::vector<int64_t> A;
  std::string H;
};
RTYPE_RECORD(Shared, RTYPE_FIELD(A, R"(query:"a")"), RTYPE_FIELD(H, R"(header:"X-H")"));

// A message in the protobuf manner: it decodes its own wire bytes, here one text field (tag
// 0x0a, a one-byte length, the text).
struct Msg {
  std::string Name;
  base::Error XXX_Unmarshal(std::span<const uint8_t> b) {
    // The size test comes first: without it, b[0] could be read from an empty span and size minus
    // 2 would wrap around. For 0a 03 'a' 'b' 'c' the size is 5 and the length byte 3 equals 5 - 2.
    if (b.size() < 2 || b[0] != 0x0a || b[1] != b.size() - 2) return base::New("bad message");
    Name.assign(reinterpret_cast<const char*>(b.data()) + 2, b.size() - 2);
    return {};
  }
};
RTYPE_RECORD(Msg, RTYPE_FIELD(Name, R"(json:"name")"));

// The initial values are not zero, so a field that the binder merely skipped can be told from one
// it set to zero.
struct Loose {
  bool B = true;
  int64_t I = 5;
  double F = 1.5;
};
RTYPE_RECORD(Loose, RTYPE_FIELD(B, R"(query:"b")"), RTYPE_FIELD(I, R"(query:"i")"), RTYPE_FIELD(F, R"(query:"f")"));

// Its key is written after all the others in the form, so it is the one lost when reading stops
// early.
struct LastField {
  std::string Last;
};
RTYPE_RECORD(LastField, RTYPE_FIELD(Last, R"(form:"last")"));

}  // namespace bindtest

namespace tamber::pkg::app::server::binding {
namespace {

using ::tamber::internal::testutil::MemReader;

// A request read from raw bytes; the reader keeps the bytes the request views.
struct Wire {
  // Failures are recorded without stopping the test. The limit of 1 << 20 bytes (1048576) must
  // stay above the largest body used below, 888889 bytes for 100000 keys.
  explicit Wire(std::string raw) : r(std::move(raw)) {
    base::Error err = protocol::http1::req::ReadHeader(req.Header, r);
    EXPECT_FALSE(err) << err.Message();
    if (!err) err = protocol::http1::req::ReadLimitBody(req, r, 1 << 20, false, false);
    EXPECT_FALSE(err) << err.Message();
  }
  // Declared before req so that it is destroyed after it: the request holds views into the
  // reader's bytes.
  MemReader r;
  protocol::Request req;
};

// The target is inserted as it stands, so callers escape it themselves, and each extra header must
// bring its own line ending; the last one here closes the header block.
std::string get(std::string target, std::string headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n";
}

// The length is taken from the body itself, so binary bodies are framed correctly too.
std::string post(std::string target, std::string contentType, std::string body) {
  return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Gives success a text of its own, so tables can list the expected success next to the error
// texts.
std::string errText(const base::Error& e) { return e ? e.Message() : "<nil>"; }

TEST(Bind, EverySourceTag) {
  // The value of m unescapes to {"k":1}, while "nested" is deliberately not JSON. "name" appears
  // both here and in the route parameters, to show which one wins.
  Wire w(get("/r/5?name=fromquery&Plain=pl&p=9&a=1&a=2&m=%7B%22k%22%3A1%7D&x=3&flag=true&f=qf&nested=notjson",
             "X-Token: tok\r\nCookie: sess=s1; other=o\r\n"));
  route::param::Params params{{"id", "5"}, {"name", "frompath"}};
  bindtest::Sources s;
  ASSERT_FALSE(DefaultBinder()->Bind(w.req, Target::Of(&s), &params));
  EXPECT_EQ(s.Id, "5");
  EXPECT_EQ(s.Name, "frompath");  // the route parameters come first, whatever the tag order
  EXPECT_EQ(s.Token, "tok");
  EXPECT_EQ(s.Sess, "s1");
  EXPECT_EQ(s.Plain, "pl");  // an untagged field is read under its own name
  ASSERT_TRUE(s.P);
  EXPECT_EQ(*s.P, 9);
  EXPECT_EQ(s.A, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(s.Def, 7);
  EXPECT_EQ(s.Dl, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.M, (std::map<std::string, int64_t>{{"k", 1}}));
  ASSERT_TRUE(s.Nested);  // its JSON text does not decode (logged), its own field still binds
  EXPECT_EQ(s.Nested->X, 3);
  // Both layers are checked before the value is read, since either could be unset.
  ASSERT_TRUE(s.Flag && *s.Flag);
  EXPECT_TRUE(**s.Flag);
  EXPECT_EQ(s.Form, "qf");  // form falls back to the query string

  // The query entry point sees no route parameters and no defaults.
  bindtest::Sources q;
  // Binds the same request and type again. This passes only because the query tag has its own
  // decoder cache; the decoder stored by Bind would have filled Id and Def.
  ASSERT_FALSE(DefaultBinder()->BindQuery(w.req, Target::Of(&q)));
  EXPECT_EQ(q.Name, "fromquery");
  EXPECT_EQ(q.Id, "");
  EXPECT_EQ(q.Def, 0);
  EXPECT_EQ(q.Plain, "pl");
}

TEST(Bind, ErrorTexts) {
  // An empty want marks the case whose error is compared by its opening words only. The bind
  // function lets a case choose its entry point and target.
  struct Case {
    std::string name, raw, want;
    std::function<base::Error(protocol::Request&)> bind;
  };
  // The record's address is captured by value, so the records below must outlive the table of
  // cases.
  auto with = [](auto* rec) {
    return [rec](protocol::Request& r) { return DefaultBinder()->Bind(r, Target::Of(rec), nullptr); };
  };
  bindtest::Required req;
  bindtest::Small small;
  bindtest::Unsigned uns;
  bindtest::Arr arr;
  bindtest::Ints ints, empty;
  const std::vector<Case> cases = {
      {"required", get("/"), "'Q' field is a 'required' parameter, but the request does not have this parameter",
       with(&req)},
      {"empty int", get("/?Q="), "unable to decode '' as int32: strconv.ParseInt: parsing \"\": invalid syntax",
       with(&req)},
      {"range", get("/?s=300"), "unable to decode '300' as int8: strconv.ParseInt: parsing \"300\": value out of range",
       with(&small)},
      {"sign", get("/?u=-1"), "unable to decode '-1' as uint32: strconv.ParseUint: parsing \"-1\": invalid syntax",
       with(&uns)},
      {"array length", get("/?v=1&v=2&v=3"), "[\"1\" \"2\" \"3\"] is not valid value for [2]string", with(&arr)},
      {"slice fallback", get("/?a=1&a=x"), "", with(&ints)},
      {"control bytes", get("/?s=%0A1"), "unable to decode '\\n1' as int8: strconv.ParseInt: parsing \"\\n1\": invalid syntax",
       with(&small)},
      {"receiver", get("/"), "receiver must be a non-nil pointer",
       [](protocol::Request& r) { return DefaultBinder()->Bind(r, Target::Of<bindtest::Ints>(nullptr), nullptr); }},
      {"not a pointer", get("/"), "receiver must be a non-nil pointer",
       [&](protocol::Request& r) { return DefaultBinder()->Bind(r, Target::ValueOf(&empty), nullptr); }},
      {"pointer to pointer", get("/"), "unsupported \"**bindtest.Ints\" type binding",
       [](protocol::Request& r) {
         // The target's own type is a pointer here, which adds a second star to the printed name.
         // The check for a null receiver passes, and the decoder's construction reports the error.
         std::unique_ptr<bindtest::Ints> p;
         return DefaultBinder()->Bind(r, Target::Of(&p), nullptr);
       }},
      {"protobuf", get("/"), "*bindtest.Ints does not implement 'proto.Message'",
       [&](protocol::Request& r) { return DefaultBinder()->BindProtobuf(r, Target::Of(&empty)); }},
  };
  for (const Case& c : cases) {
    Wire w(c.raw);
    std::string got = errText(c.bind(w.req));
    if (c.want.empty()) {
      // The fallback decodes only the first text as JSON.
      EXPECT_EQ(got.rfind("using '1' to unmarshal field 'A: []int64' failed, ", 0), 0u) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

TEST(Bind, SequencesFromJSONAndDefaults) {
  bindtest::Ints ints;
  // The query value unescapes to [1,2,3]: a single text that is not itself a number is read as a
  // JSON list.
  Wire w(get("/?a=%5B1%2C2%2C3%5D"));
  ASSERT_FALSE(DefaultBinder()->Bind(w.req, Target::Of(&ints), nullptr));
  EXPECT_EQ(ints.A, (std::vector<int64_t>{1, 2, 3}));

  bindtest::Arr arr;
  // Two values fill the array of two in the order they were sent; three are refused in ErrorTexts.
  Wire two(get("/?v=x&v=y"));
  ASSERT_FALSE(DefaultBinder()->Bind(two.req, Target::Of(&arr), nullptr));
  EXPECT_EQ(arr.V, (std::array<std::string, 2>{"x", "y"}));
}

TEST(Bind, JSONBodyThenQueryOverwrites) {
  bindtest::JSONReq r;
  // The body is decoded first and sets Name to "body"; the tag pass then overwrites it with "q"
  // from the query. N has no query tag and keeps 4.
  Wire w(post("/?name=q", "Application/JSON; charset=utf-8", R"({"name":"body","n":4,"keep":"fromBody"})"));
  ASSERT_FALSE(DefaultBinder()->Bind(w.req, Target::Of(&r), nullptr));
  EXPECT_EQ(r.Name, "q");
  EXPECT_EQ(r.N, 4);
  // A body that has the key keeps its value over the default, whatever the media type's case.
  EXPECT_EQ(r.Keep, "fromBody");

  bindtest::JSONReq d;
  Wire nokey(post("/", "application/json", R"({"n":1})"));
  ASSERT_FALSE(DefaultBinder()->Bind(nokey.req, Target::Of(&d), nullptr));
  EXPECT_EQ(d.Keep, "dflt");

  bindtest::JSONReq bad;
  // The body step fails before any tag is looked at, and its error carries this prefix.
  Wire broken(post("/", "application/json", "{"));
  EXPECT_EQ(errText(DefaultBinder()->Bind(broken.req, Target::Of(&bad), nullptr)).rfind("bind body failed, err=", 0), 0u);

  // No body length: nothing is pre-bound.
  bindtest::JSONReq none;
  Wire empty(post("/", "application/json", ""));
  ASSERT_FALSE(DefaultBinder()->Bind(empty.req, Target::Of(&none), nullptr));
}

TEST(Bind, RequiredJSONMember) {
  struct Case {
    std::string contentType, body, want;
  };
  // The text/plain case sends a body that has the member, yet it still fails: only a JSON content
  // type lets the body satisfy the rule.
  for (const Case& c : std::vector<Case>{
           {"application/json", R"({})", "<nil>"},  // no member a: b is not required
           {"application/json", R"({"a":{}})",
            "'b' field is a 'required' parameter, but the request body does not have this parameter 'a.b'"},
           {"application/json", R"({"a":{"b":2}})", "<nil>"},
           {"text/plain", R"({"a":{"b":2}})",
            "'b' field is a 'required' parameter, but the request body does not have this parameter 'a.b'"},
       }) {
    bindtest::JSONRequired r;
    Wire w(post("/", c.contentType, c.body));
    EXPECT_EQ(errText(DefaultBinder()->Bind(w.req, Target::Of(&r), nullptr)), c.want) << c.body;
  }
}

TEST(Bind, RawBody) {
  bindtest::Raw r;
  Wire w(post("/", "text/plain", "hello"));
  ASSERT_FALSE(DefaultBinder()->Bind(w.req, Target::Of(&r), nullptr));
  EXPECT_EQ(std::string(r.Bytes.begin(), r.Bytes.end()), "hello");
  EXPECT_EQ(r.Texts, (std::vector<std::string>{"hello"}));

  // A chunked body read whole gets its length, and is then bound like any other.
  bindtest::Raw chunked;
  Wire c("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  ASSERT_FALSE(DefaultBinder()->Bind(c.req, Target::Of(&chunked), nullptr));
  EXPECT_EQ(chunked.Texts, (std::vector<std::string>{"hello"}));
  // A body of unknown length (a stream still on the connection) yields nothing.
  bindtest::Raw streamed;
  Wire s(post("/", "text/plain", "hello"));
  // The five bytes have already been read; only the length is altered, so the empty result comes
  // from the length and not from missing data.
  s.req.Header.SetContentLength(-1);
  ASSERT_FALSE(DefaultBinder()->Bind(s.req, Target::Of(&streamed), nullptr));
  EXPECT_TRUE(streamed.Bytes.empty());
  EXPECT_TRUE(streamed.Texts.empty());
}

TEST(Bind, MultipartFiles) {
  // Four parts: two files share the name "f", one file is "one", and "t" has no filename, which
  // makes it a plain value.
  std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.txt\"\r\n\r\nxx\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"y.txt\"\r\n\r\nyyy\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"one\"; filename=\"o.txt\"\r\n\r\no\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\ntext\r\n--B--\r\n";
  Wire w(post("/", "multipart/form-data; boundary=B", body));
  bindtest::Files f;
  // Filled in beforehand to show that a file absent from the form leaves its field alone.
  f.Missing.Filename = "untouched";
  ASSERT_FALSE(DefaultBinder()->Bind(w.req, Target::Of(&f), nullptr));
  ASSERT_EQ(f.F.size(), 2u);
  EXPECT_EQ(f.F[0].Filename, "x.txt");
  EXPECT_EQ(f.F[1].Filename, "y.txt");
  EXPECT_EQ(f.F[1].Size, 3);
  ASSERT_TRUE(f.One);
  EXPECT_EQ(f.One->Filename, "o.txt");
  EXPECT_EQ(f.Missing.Filename, "untouched");
  EXPECT_EQ(f.Text, "text");

  bindtest::FileArr arr;
  // The same form is sent again to a record whose array has one place for the two files named "f".
  Wire again(post("/", "multipart/form-data; boundary=B", body));
  EXPECT_EQ(errText(DefaultBinder()->Bind(again.req, Target::Of(&arr), nullptr)),
            "the numbers(2) of file 'f' does not match the length(1) of [1]*multipart.FileHeader");
}

TEST(Bind, RequiredSequencesAndMaps) {
  struct Case {
    std::string target, want;
  };
  // %7B%7D is {}, an empty but valid map, so it meets the required rule. In the last case the key
  // is present and its text is at fault, so the error is about decoding.
  for (const Case& c : std::vector<Case>{
           {"/?l=&m=%7B%7D", "<nil>"},  // a key with an empty value satisfies a required sequence
           {"/?m=%7B%7D", "'l' field is a 'required' parameter, but the request does not have this parameter"},
           {"/?l=x", "'m' field is a 'required' parameter, but the request does not have this parameter"},
           {"/?l=x&m=nope", "unable to decode 'nope' as : "},
       }) {
    bindtest::ReqList r;
    Wire w(get(c.target));
    std::string got = errText(DefaultBinder()->Bind(w.req, Target::Of(&r), nullptr));
    // Only as many characters as want has are compared, which leaves the end of the decoding error
    // open.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.target << ": " << got;
    if (c.want == "<nil>") {
      // "l=" gives a list with one empty text, not an empty list.
      EXPECT_EQ(r.L, (std::vector<std::string>{""}));
    }
  }
}

TEST(Bind, ValidateAfterBinding) {
  struct Case {
    std::string query, want;
  };
  // The middle case breaks only Age's rule and the last only Other's, so each expected text can
  // come from one field alone.
  for (const Case& c : std::vector<Case>{{"/?age=1&other=1", "<nil>"},
                                         {"/?age=0&other=1", "invalid parameter: Age"},
                                         {"/?age=1&other=0", "other must be positive"}}) {
    bindtest::Checked r;
    Wire w(get(c.query));
    EXPECT_EQ(errText(DefaultBinder()->BindAndValidate(w.req, Target::Of(&r), nullptr)), c.want) << c.query;
  }
  // A record without validation tags never reaches the validator.
  class refusing : public StructValidator {
   public:
    std::any Engine() override { return {}; }
    base::Error ValidateStruct(ValueRef) override { return base::New("called"); }
    // The binder takes the rule tag from the validator, so this must be "vd" for the rules on
    // Checked to be noticed.
    std::string ValidateTag() const override { return "vd"; }
  };
  auto cfg = NewBindConfig();
  cfg->Validator = std::make_shared<refusing>();
  auto b = NewDefaultBinder(cfg);
  bindtest::Unchecked u;
  Wire w(get("/?age=0"));
  EXPECT_FALSE(b->BindAndValidate(w.req, Target::Of(&u), nullptr));
  bindtest::Checked c;
  // The same binder and validator as above: only the rules on the record's fields make the
  // difference.
  EXPECT_EQ(errText(b->BindAndValidate(w.req, Target::Of(&c), nullptr)), "called");
  EXPECT_EQ(b->Name(), "tamber");
}

TEST(Bind, ValidatorConfiguration) {
  EXPECT_EQ(NewValidator(nullptr)->ValidateTag(), "vd");
  auto vc = NewValidateConfig();
  EXPECT_EQ(NewValidator(vc)->ValidateTag(), "vd");
  vc->ValidateTag = "check";
  vc->ErrFactory = [](const std::string& path, const std::string&) { return base::New("custom " + path); };
  auto v = NewValidator(vc);
  EXPECT_EQ(v->ValidateTag(), "check");
  // An empty reference holds nothing to check and counts as valid.
  EXPECT_FALSE(DefaultValidator()->ValidateStruct(ValueRef{}));
  bindtest::Checked bad;
  EXPECT_EQ(errText(DefaultValidator()->ValidateStruct(&bad)), "invalid parameter: Age");  // the first failure only
}

TEST(BindConfig, Registrations) {
  auto c = NewBindConfig();
  // Ignores the request and yields an Inner, so the times expected below can only come from the
  // built-in decoder that replaced it.
  auto fn = [](protocol::Request&, const route::param::Params*, std::string_view) -> base::Result<rtype::Any> {
    return rtype::Any(bindtest::Inner{42, "custom"});
  };
  EXPECT_EQ(errText(c->RegTypeUnmarshal(rtype::TypeOf<std::string>(), fn)), "registration type cannot be a basic type");
  EXPECT_EQ(errText(c->RegTypeUnmarshal(rtype::TypeOf<int8_t>(), fn)), "registration type cannot be a basic type");
  EXPECT_EQ(errText(c->RegTypeUnmarshal(rtype::TypeOf<uint64_t>(), fn)), "registration type cannot be a basic type");
  EXPECT_EQ(errText(c->RegTypeUnmarshal(rtype::TypeOf<std::unique_ptr<bindtest::Inner>>(), fn)),
            "registration type cannot be a pointer type");
  EXPECT_FALSE(c->RegTypeUnmarshal(rtype::TypeOf<bindtest::Inner>(), fn));
  // A time decoder registered before the binder is made is replaced by the built-in one.
  ASSERT_FALSE(c->RegTypeUnmarshal(rtype::TypeOf<base::Time>(), fn));
  auto b = NewDefaultBinder(c);
  bindtest::Timed t;
  // %2B stands for the plus sign of the zone offset, since a bare plus in a query means a space.
  // The empty "e" must give the zero time, not an error.
  Wire w(get("/?t=2024-03-01T12:30:45.5%2B02:00&e="));
  ASSERT_FALSE(b->Bind(w.req, Target::Of(&t), nullptr));
  EXPECT_EQ(t.T.Format(base::RFC3339Nano), "2024-03-01T12:30:45.5+02:00");
  EXPECT_TRUE(t.Empty.IsZero());
  bindtest::Timed bad;
  Wire wb(get("/?t=yesterday"));
  EXPECT_TRUE(b->Bind(wb.req, Target::Of(&bad), nullptr));
}

TEST(BindConfig, LooseZeroMode) {
  auto c = NewBindConfig();
  // Set before the first bind, because a cached decoder keeps the switches it was built with.
  c->LooseZeroMode = true;
  auto b = NewDefaultBinder(c);
  bindtest::Loose l;
  // Without the loose mode an empty number is an error, as the "empty int" case of ErrorTexts
  // shows.
  Wire w(get("/?b=&i=&f="));
  ASSERT_FALSE(b->Bind(w.req, Target::Of(&l), nullptr));
  EXPECT_FALSE(l.B);
  EXPECT_EQ(l.I, 0);
  EXPECT_EQ(l.F, 0.0);
}

TEST(Bind, NonRecordTargets) {
  std::map<std::string, std::vector<std::string>> m;
  Wire w(get("/?a=1&a=2&b=x"));
  ASSERT_FALSE(DefaultBinder()->BindQuery(w.req, Target::Of(&m)));
  EXPECT_EQ(m, (std::map<std::string, std::vector<std::string>>{{"a", {"1", "2"}}, {"b", {"x"}}}));

  std::map<std::string, std::vector<std::string>> form;
  // The target is not a record, so the content type makes Bind read the form here, not the query.
  Wire f(post("/", "application/x-www-form-urlencoded", "k=v&k=w"));
  ASSERT_FALSE(DefaultBinder()->Bind(f.req, Target::Of(&form), nullptr));
  EXPECT_EQ(form, (std::map<std::string, std::vector<std::string>>{{"k", {"v", "w"}}}));

  std::map<std::string, std::vector<std::string>> broken;
  // The boundary "B" never occurs in the body, so parsing fails and the binder passes that error
  // on.
  Wire mp(post("/", "multipart/form-data; boundary=B", "not multipart"));
  EXPECT_TRUE(DefaultBinder()->Bind(mp.req, Target::Of(&broken), nullptr));

  // Other maps go through the collection's JSON form: lists of texts fit, single texts do not.
  std::map<std::string, rtype::Any> any;
  Wire wa(get("/?a=1&a=2"));
  ASSERT_FALSE(DefaultBinder()->BindQuery(wa.req, Target::Of(&any)));
  EXPECT_EQ(any.size(), 1u);
  std::map<std::string, std::string> single;
  Wire ws(get("/?a=1"));
  // The JSON form is {"a":["1"]}, and a list does not fit a single text even when it has one
  // element.
  EXPECT_TRUE(DefaultBinder()->BindQuery(ws.req, Target::Of(&single)));
}

// A record bound from a form that was not read whole (urlencoded arguments past their bound,
// a multipart form past its parts or one that does not parse) gets the reader's error, not
// fields missing in silence; a form within its bounds binds, and one no field reads is not read.
TEST(Bind, RecordFromAFormNotReadWholeFails) {
  const std::string urlencoded = "application/x-www-form-urlencoded";
  const std::string formData = "multipart/form-data; boundary=B";
  // Gives n numbered arguments and then "last", so n + 1 in all: kMaxParsedArgs - 1 lands exactly
  // on the bound, and one more pushes "last" past it.
  auto fields = [](size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) out += "f" + std::to_string(i) + "=v&";
    return out + "last=yes";
  };
  // Likewise n + 1 parts: 999 gives 1000, which is accepted, and 1000 gives 1001, which is
  // refused.
  auto parts = [](size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) {
      out += "--B\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) + "\"\r\n\r\nv\r\n";
    }
    return out + "--B\r\nContent-Disposition: form-data; name=\"last\"\r\n\r\nyes\r\n--B--\r\n";
  };
  struct Case {
    std::string name, contentType, body;
    bool ok;
  } cases[] = {
      {"urlencoded within", urlencoded, fields(protocol::kMaxParsedArgs - 1), true},
      {"urlencoded past", urlencoded, fields(protocol::kMaxParsedArgs), false},
      {"multipart within", formData, parts(999), true},
      {"multipart past", formData, parts(1000), false},
      {"multipart broken", formData, "--B\r\nContent-Disposition: form-data; name=\"last\"\r\n\r\nyes", false},
  };
  for (const Case& c : cases) {
    // The two entry points use different tags, and so separate decoders and caches; both have to
    // report the incomplete form.
    for (bool validate : {false, true}) {
      bindtest::LastField f;
      Wire w(post("/", c.contentType, c.body));
      base::Error err = validate ? DefaultBinder()->BindAndValidate(w.req, Target::Of(&f), nullptr)
                                 : DefaultBinder()->BindForm(w.req, Target::Of(&f));
      EXPECT_EQ(!err, c.ok) << c.name << " " << errText(err);
      if (c.ok) {
        EXPECT_EQ(f.Last, "yes") << c.name;
      }
    }
    // A record with no field from the form leaves the form unread.
    bindtest::Small q;
    Wire w(post("/?s=7", c.contentType, c.body));
    // Succeeds even for the forms refused above, because an incomplete form is reported only once
    // a field has caused it to be read.
    EXPECT_FALSE(DefaultBinder()->Bind(w.req, Target::Of(&q), nullptr)) << c.name;
    EXPECT_EQ(q.S, 7) << c.name;
  }
}

// A request with a crowd of keys is refused instead of growing the map without bound; the
// bound counts distinct keys, not values.
TEST(Bind, KeysOfOneRequestAreCapped) {
  // Writes each key several times in a row: many(2, 2) is k0=v&k0=v&k1=v&k1=v.
  auto many = [](int keys, int each) {
    std::string body;
    for (int i = 0; i < keys; i++) {
      for (int j = 0; j < each; j++) body += (body.empty() ? "k" : "&k") + std::to_string(i) + "=v";
    }
    return body;
  };
  // Three keys with 5000 values each make 15000 arguments and pass both bounds. With 100000 keys,
  // parsing stops at 20000 arguments, still above 10000 distinct keys, so the key error is given.
  // Two keys with 20001 values each make 40002 arguments, so only the argument bound is broken.
  struct Case {
    int keys, each;
    bool ok;
  } cases[] = {{10000, 1, true}, {10001, 1, false}, {3, 5000, true}, {100000, 1, false},
               {2, 20001, false}};
  for (const auto& c : cases) {
    std::map<std::string, std::vector<std::string>> m;
    Wire w(post("/", "application/x-www-form-urlencoded", many(c.keys, c.each)));
    base::Error err = DefaultBinder()->Bind(w.req, Target::Of(&m), nullptr);
    EXPECT_EQ(!err, c.ok) << c.keys << " keys";
    if (c.ok) {
      EXPECT_EQ(m.size(), static_cast<size_t>(c.keys));
      EXPECT_EQ(m["k0"].size(), static_cast<size_t>(c.each));
    } else if (c.keys > 10000) {
      EXPECT_EQ(errText(err), "bind: more than 10000 keys in one request");
    } else {
      // Parsing stopped: the arguments left out are not dropped silently.
      EXPECT_EQ(errText(err), "bind: more than 20000 arguments in one request");
    }
  }
}

TEST(Bind, ProtobufBodies) {
  // The literal is split because a hex escape takes in every hex digit that follows, and a, b and
  // c are hex digits.
  const std::string wire(
      "\x0a\x03"
      "abc",
      5);
  bindtest::Msg direct, viaBind;
  Wire w1(post("/", "application/x-protobuf", wire));
  ASSERT_FALSE(DefaultBinder()->BindProtobuf(w1.req, Target::Of(&direct)));
  EXPECT_EQ(direct.Name, "abc");
  Wire w2(post("/", "application/x-protobuf", wire));
  // Here the message is decoded in the body step, and the tag pass that follows must leave Name as
  // it was.
  ASSERT_FALSE(DefaultBinder()->Bind(w2.req, Target::Of(&viaBind), nullptr));
  EXPECT_EQ(viaBind.Name, "abc");
  bindtest::Msg bad;
  // The length byte claims 9 bytes while 3 follow, so the message's own check fails and its error
  // comes back unchanged.
  Wire w3(post("/", "application/x-protobuf",
               std::string("\x0a\x09"
                           "abc",
                           5)));
  EXPECT_EQ(errText(DefaultBinder()->BindProtobuf(w3.req, Target::Of(&bad))), "bad message");
}

// A body that holds no whole value is an error, never a success with the target untouched.
TEST(BindConfig, JSONBodiesWithoutAValueFail) {
  auto b = NewDefaultBinder(NewBindConfig());
  for (const char* body : {"]", "  }", R"({"name":"x")", R"({"name":)", "@", ""}) {
    bindtest::JSONReq req;
    Wire w(post("/", "application/json", body));
    EXPECT_TRUE(b->BindJSON(w.req, Target::Of(&req))) << body;
  }
  bindtest::JSONReq ok;
  // Blanks around a whole value are accepted.
  Wire w(post("/", "application/json", R"( {"name":"x"} )"));
  EXPECT_FALSE(b->BindJSON(w.req, Target::Of(&ok)));
  EXPECT_EQ(ok.Name, "x");
}

TEST(BindConfig, JSONSwitches) {
  auto c = NewBindConfig();
  c->EnableDecoderDisallowUnknownFields = true;
  auto b = NewDefaultBinder(c);
  std::string body = R"({"name":"x","other":1})";
  bindtest::JSONReq strict, loose;
  Wire w1(post("/", "application/json", body));
  // The switch governs BindJSON only. Bind decodes the body through the process-wide function,
  // which is not given the switch, so the unknown key passes below.
  EXPECT_TRUE(b->BindJSON(w1.req, Target::Of(&strict)));
  Wire w2(post("/", "application/json", body));
  EXPECT_FALSE(b->Bind(w2.req, Target::Of(&loose), nullptr));
  EXPECT_EQ(loose.Name, "x");

  // The decoding function is process-wide, whichever configuration switches it.
  auto saved = common::json::Entries().Unmarshal;
  // Set through a configuration unrelated to b, yet b's next bind uses it.
  NewBindConfig()->UseThirdPartyJSONUnmarshaler(
      [](std::string_view, const rtype::Type*, void*) { return base::New("third party"); });
  bindtest::JSONReq third;
  Wire w3(post("/", "application/json", body));
  EXPECT_EQ(errText(b->Bind(w3.req, Target::Of(&third), nullptr)), "bind body failed, err=third party");
  c->UseStdJSONUnmarshaler();
  bindtest::JSONReq standard;
  Wire w4(post("/", "application/json", body));
  EXPECT_FALSE(b->Bind(w4.req, Target::Of(&standard), nullptr));
  EXPECT_EQ(standard.Name, "x");
  common::json::Entries().Unmarshal = saved;
}

TEST(Bind, OneBinderFromManyHandlers) {
  // A new binder has empty caches, so the threads may race to build and store the same decoder.
  auto b = NewDefaultBinder(nullptr);
  std::vector<std::thread> handlers;
  // Sized before the threads start: each one writes only its own element, so no lock is needed and
  // the vector never moves.
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    handlers.emplace_back([&, i] {
      for (int n = 0; n < 20; ++n) {
        Wire w(get("/?a=" + std::to_string(i) + "&a=" + std::to_string(n), "X-H: h" + std::to_string(i) + "\r\n"));
        bindtest::Shared s;
        // Odd rounds use Bind and even ones BindQuery, so two caches are busy at once. The header
        // is checked in odd rounds only, since BindQuery does not read it.
        base::Error err = n % 2 ? b->Bind(w.req, Target::Of(&s), nullptr) : b->BindQuery(w.req, Target::Of(&s));
        if (err || s.A != std::vector<int64_t>{i, n} || (n % 2 && s.H != "h" + std::to_string(i))) {
          results[i] = "bad binding";
          return;
        }
      }
    });
  }
  // All threads must have ended before their results are read.
  for (auto& t : handlers) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "");
}

}  // namespace
}  // namespace tamber::pkg::app::server::binding

// The decoder builder's tag rules and the value helpers: implicit sources, the disabled
// default tag, recursive and embedded records, JSON paths of nested fields, pointer chains,
// default-text rewriting, text decoders and the source getters.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "lib/rtype/record.h"
#include "lib/tamber/internal/testutil/mem_reader.h"
#include "lib/tamber/pkg/app/server/binding/internal/decoder/decoder.h"
#include "lib/tamber/pkg/app/server/binding/internal/decoder/getter.h"
#include "lib/tamber/pkg/app/server/binding/internal/decoder/text_decoder.h"
#include "lib/tamber/pkg/protocol/http1/req/body.h"
#include "lib/tamber/pkg/protocol/http1/req/header.h"

namespace dectest {
// Refers to itself through Next, to exercise the end of the recursion.
struct Node {
  int64_t V = 0;
  std::unique_ptr<Node> Next;
};
RTYPE_RECORD(Node, RTYPE_FIELD(V, R"(query:"v")"), RTYPE_FIELD(Next, R"(query:"next")"));

struct Base {
  int64_t B = 0;
};
RTYPE_RECORD(Base, RTYPE_FIELD(B, R"(query:"b")"));
struct NamedInt {
  int64_t I = 0;
};
// Each field takes another route: embedded record, implicit rules, a two-level pointer chain and a
// header.
struct Outer {
  Base Embedded;
  std::string Untagged;
  std::unique_ptr<std::unique_ptr<Base>> Deep;
  int64_t Lower = 0;
};
RTYPE_RECORD(Outer, RTYPE_EMBED(Embedded, ""), RTYPE_FIELD(Untagged, ""), RTYPE_FIELD(Deep, R"(query:"deep")"),
             RTYPE_FIELD(Lower, R"(header:"x-lower")"));

// A raw pointer field, which the builder must refuse.
struct Bad {
  int64_t* Raw = nullptr;
};
RTYPE_RECORD(Bad, RTYPE_FIELD(Raw, R"(query:"r")"));
// The raw pointer sits in the element type here, so the check has to look inside the vector.
struct BadElems {
  std::vector<int64_t*> Raw;
};
RTYPE_RECORD(BadElems, RTYPE_FIELD(Raw, R"(query:"r")"));
}  // namespace dectest

namespace tamber::pkg::app::server::binding::internal::decoder {
namespace {

// Parses raw HTTP text into a request, header first and then the body, which is read on from where
// the header ended. The body limit is 1 << 20, or 1048576 bytes. An error converts to true, so
// EXPECT_FALSE means success.
struct Wire {
  explicit Wire(std::string raw) : r(std::move(raw)) {
    EXPECT_FALSE(protocol::http1::req::ReadHeader(req.Header, r));
    EXPECT_FALSE(protocol::http1::req::ReadLimitBody(req, r, 1 << 20, false, false));
  }
  ::tamber::internal::testutil::MemReader r;
  protocol::Request req;
};

// Builds a new decoder on each call and runs it without route parameters. Build errors and decode
// errors come back the same way, so a test can check either by its message.
template <class T>
base::Error bind(protocol::Request& req, T* rec, std::shared_ptr<DecodeConfig> cfg = nullptr,
                 std::string_view tag = "") {
  if (!cfg) cfg = std::make_shared<DecodeConfig>();
  auto d = GetReqDecoder(rtype::TypeOf<T>(), tag, cfg);
  if (!d.ok()) return d.err();
  return d->decoder(req, nullptr, rec);
}

TEST(Decoder, RecursiveEmbeddedAndImplicitFields) {
  // Percent-decoded, next is {"V":2} and deep is {}.
  Wire w("GET /?v=1&next=%7B%22V%22%3A2%7D&b=3&Untagged=u&deep=%7B%7D HTTP/1.1\r\nHost: x\r\nX-Lower: 4\r\n\r\n");
  dectest::Node n;
  ASSERT_FALSE(bind(w.req, &n));
  EXPECT_EQ(n.V, 1);
  // The inner node is filled whole from JSON, and its own fields are not walked again.
  ASSERT_TRUE(n.Next);
  // The inner V also carries the query name v, so walking the inner node would have put 1 over
  // this 2.
  EXPECT_EQ(n.Next->V, 2);

  dectest::Outer o;
  ASSERT_FALSE(bind(w.req, &o));
  // The embedded record's field is read from the top-level query key b.
  EXPECT_EQ(o.Embedded.B, 3);
  // Found by its declared name through the implicit rules.
  EXPECT_EQ(o.Untagged, "u");
  ASSERT_TRUE(o.Deep && *o.Deep);  // a chain of fresh pointers
  EXPECT_EQ(o.Lower, 4);           // the header name is normalised for the lookup

  auto cfg = std::make_shared<DecodeConfig>();
  // The request still carries Untagged=u, but without implicit rules no source is consulted for
  // the field.
  cfg->DisableDefaultTag = true;
  dectest::Outer none;
  ASSERT_FALSE(bind(w.req, &none, cfg));
  EXPECT_EQ(none.Untagged, "");

  dectest::Bad bad;
  // Refused while the decoder is built, before any value is read from the request.
  EXPECT_EQ(bind(w.req, &bad).Message(), "unsupported type *int64");
  dectest::BadElems badElems;  // raw pointers cannot be given fresh targets
  EXPECT_EQ(bind(w.req, &badElems).Message(), "unsupported type []*int64");
  int notRecord = 0;
  // The type name reported for int is int32, and the star stands for the pointer that a binding
  // target is passed as.
  EXPECT_EQ(bind(w.req, &notRecord).Message(), "unsupported \"*int32\" type binding");
}

TEST(Decoder, ReferenceValueAndFieldValue) {
  int64_t v = 5;
  std::unique_ptr<std::unique_ptr<int64_t>> chain;
  // The value is copied into the Any at this point, so the later change of v to 6 must not show
  // through the chain.
  ReferenceValue(rtype::TypeOf<decltype(chain)>(), &chain, rtype::Any(v));
  v = 6;
  ASSERT_TRUE(chain && *chain);
  EXPECT_EQ(**chain, 5);

  dectest::Outer o;
  const rtype::Type* holder = nullptr;
  // Field 2 (Deep) then field 0 of Base: the pointers on the way are created.
  void* rec = GetFieldValue(rtype::TypeOf<dectest::Outer>(), &o, {2}, &holder);
  // The holder is reported with its pointer levels stripped: Base, not the nested unique_ptr type.
  EXPECT_EQ(holder, rtype::TypeOf<dectest::Base>());
  ASSERT_TRUE(o.Deep && *o.Deep);
  EXPECT_EQ(rec, o.Deep->get());
}

TEST(Decoder, DefaultTexts) {
  EXPECT_EQ(toDefaultValue(rtype::TypeOf<std::vector<int>>(), "[1,2]"), "[1,2]");
  // Single quotes let a default hold JSON inside a double-quoted tag; for record types they are
  // turned into double quotes.
  EXPECT_EQ(toDefaultValue(rtype::TypeOf<dectest::Base>(), "{'name':'x'}"), "{\"name\":\"x\"}");
  // The input reads {'a':'it\'s "q"'}. The escaped quote stays a plain apostrophe, and the bare
  // double quotes gain a backslash so that the result is valid JSON.
  EXPECT_EQ(toDefaultValue(rtype::TypeOf<dectest::Base>(), "{'a':'it\\'s \"q\"'}"), "{\"a\":\"it's \\\"q\\\"\"}");
  EXPECT_EQ(toDefaultValue(rtype::TypeOf<dectest::Base>(), "{'a':'\x07'}"), "{\"a\":\"'\"}");
  // A string default is plain text, not JSON, so its quotes stay.
  EXPECT_EQ(toDefaultValue(rtype::TypeOf<std::string>(), "'x'"), "'x'");
}

TEST(Decoder, TextDecoders) {
  protocol::Request req;
  DecodeConfig cfg;
  // The complex type is reached as the element of a pointer type, and it has no text conversion.
  EXPECT_EQ(stringToValue(rtype::TypeOf<std::complex<double>*>()->elem, "1", req, nullptr, cfg).err().Message(),
            "unsupported type complex128 for slice/array");
  EXPECT_EQ(SelectTextDecoder(rtype::TypeOf<std::vector<int>>()).err().Message(), "unsupported type []int32");
  // In this mode empty text converts to a zero value instead of failing as a number.
  cfg.LooseZeroMode = true;
  auto any = stringToValue(rtype::TypeOf<rtype::Any>(), "", req, nullptr, cfg);
  ASSERT_TRUE(any.ok());
  // Two layers are unwrapped: the result holds a value of the target type, which is itself an Any,
  // and that one holds the double 0.0.
  const auto* inner = any->As<rtype::Any>();
  ASSERT_TRUE(inner && inner->As<double>());
  EXPECT_EQ(*inner->As<double>(), 0.0);
  auto f = stringToValue(rtype::TypeOf<float>(), "1.5", req, nullptr, cfg);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(*f->As<float>(), 1.5f);
}

// The key k is in both query and body, only is in the query alone, and bare has no equals sign, so
// each lookup below shows which source answered.
TEST(Decoder, Getters) {
  std::string body = "k=body&e=";
  Wire w("POST /?k=query&k=q2&bare&only=q HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\nX-Multi: 1\r\nX-Multi: 2\r\nCookie: a=1; a=2\r\n\r\n" + body);
  auto& r = w.req;
  // The flag tells a present key with an empty value from an absent one, as the next check shows.
  EXPECT_EQ(query(r, nullptr, "bare", {}), (std::pair<std::string, bool>{"", true}));
  EXPECT_EQ(query(r, nullptr, "none", {}), (std::pair<std::string, bool>{"", false}));
  // The body is consulted before the query, so "body" wins over "query".
  EXPECT_EQ(postForm(r, nullptr, "k", {}), (std::pair<std::string, bool>{"body", true}));
  EXPECT_EQ(postForm(r, nullptr, "e", {}), (std::pair<std::string, bool>{"", true}));
  EXPECT_EQ(postForm(r, nullptr, "only", {}), (std::pair<std::string, bool>{"q", true}));  // falls back to the query
  EXPECT_TRUE(postFormSlice(r, nullptr, "only", {}).empty());                             // the slice getter does not
  // Repeated keys keep their order in the request.
  EXPECT_EQ(querySlice(r, nullptr, "k", {}), (std::vector<std::string>{"query", "q2"}));
  // The single-value getter normalises the name and returns the first of the two values.
  EXPECT_EQ(header(r, nullptr, "x-multi", {}).first, "1");
  EXPECT_TRUE(headerSlice(r, nullptr, "x-multi", {}).empty());  // held normalised: X-Multi
  EXPECT_EQ(headerSlice(r, nullptr, "X-Multi", {}), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(cookieSlice(r, nullptr, "a", {}), (std::vector<std::string>{"1", "2"}));
  // Without route parameters a path lookup reports the key as absent.
  EXPECT_EQ(path(r, nullptr, "id", {}), (std::pair<std::string, bool>{"", false}));
  // The body is still complete after the form getters have read from it.
  EXPECT_EQ(rawBody(r, nullptr, "", {}).first, body);
}

}  // namespace
}  // namespace tamber::pkg::app::server::binding::internal::decoder

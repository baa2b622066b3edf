/*
 * Drives propagation through a tracer: contexts go into text-map, HTTP header and gRPC metadata
 * carriers and are read back, and failures are compared with the package's error values. Extracted
 * serves the tests that expect a context and ExtractErr those that expect an error. Both build a
 * new tracer per call, so the carrier is what links the writing side to the reading side. The last
 * tests check the printable-text rule, the identifier generator and its text form, and the
 * rendering and applying of tags.
 */
#include "lib/trace/propagation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <regex>

#include "lib/base/fmt.h"
#include "lib/trace/trace_test_util.h"
#include "lib/trace/tracer.h"

namespace trace {
namespace {

using opentracing::TextMapCarrier;

// A failed extraction is recorded without ending the test, and null comes back. Null also results
// when the context is not a trace::SpanContext, so callers assert the pointer before they use it.
std::shared_ptr<SpanContext> Extracted(opentracing::Carrier& carrier, int format = TextMap) {
  auto res = NewTracer("svc")->Extract(format, carrier);
  EXPECT_TRUE(res.ok()) << res.err().Message();
  if (!res.ok()) return nullptr;
  return std::dynamic_pointer_cast<SpanContext>(*res);
}

// Success maps to a default error, so a test that wanted a failure reports a mismatch instead of
// asking an ok result for its error.
base::Error ExtractErr(opentracing::Carrier& carrier, int format = TextMap) {
  auto res = NewTracer("svc")->Extract(format, carrier);
  return res.ok() ? base::Error() : res.err();
}

TEST(PropagationTest, InjectExtractRoundTrip) {
  SpanContext ctx("abc", 255, 7, Baggage{{"k", {"a", "b"}}, {std::string(trackLogBaggageKey), {"x"}}});
  TextMapCarrier carrier;
  ASSERT_FALSE(NewTracer("svc")->Inject(ctx, TextMap, carrier));
  // The whole map is compared, so a leaked track-log entry would fail here. Span id 255 is written
  // as ff padded to sixteen digits, and the two values of k become the one text "a,b".
  EXPECT_EQ(carrier.Map, (std::map<std::string, std::string>{{"x-tracer-traceid", "abc"},
                                                              {"x-tracer-spanid", "00000000000000ff"},
                                                              {"x-baggage-k", "a,b"}}));
  auto back = Extracted(carrier);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->TraceID(), "abc");
  EXPECT_EQ(back->SpanID(), 255u);
  // None of the three written keys carries a parent, so the context read back reports 0.
  EXPECT_EQ(back->ParentID(), 0u);
  std::vector<std::string> k;
  // The handler checks the key on each call and returns true to go on, so a second baggage entry
  // would be noticed too.
  back->ForeachBaggageItems([&](const std::string& key, const std::vector<std::string>& v) {
    EXPECT_EQ(key, "k");
    k = v;
    return true;
  });
  EXPECT_EQ(k, std::vector<std::string>{"a,b"});  // one value, not split
}

TEST(PropagationTest, KeysAreReadInAnyCase) {
  TextMapCarrier carrier;
  // The span id has more than sixteen digits but its value is only 255: what counts is whether the
  // number fits in 64 bits, not how long the text is.
  carrier.Map = {{"X-TRACER-TRACEID", "t"}, {"X-Tracer-SpanId", "0000000000000000000ff"},
                 {"X-Baggage-User", "u"}};
  auto back = Extracted(carrier);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->TraceID(), "t");
  EXPECT_EQ(back->SpanID(), 255u);  // leading zeros accepted
  // The baggage name was lower-cased on reading, and the child span takes the entry over from the
  // context it refers to.
  auto span = NewTracer("svc")->StartTraceSpan("op", {opentracing::ChildOf(back)});
  EXPECT_EQ(span->BaggageItem("user"), "u");
}

TEST(PropagationTest, ExtractFailures) {
  // Two outcomes are told apart. Without an identifier key the context is not found, even when
  // baggage is present. Once an identifier key is there, a missing span id or one that is not
  // plain hex of at most 64 bits means corrupted; the 17-digit case starts with 1, so it needs 65
  // bits.
  const struct {
    const char* name;
    std::map<std::string, std::string> map;
    const base::Error& want;
  } cases[] = {
      {"0x prefix", {{"x-tracer-traceid", "t"}, {"x-tracer-spanid", "0xff"}}, ErrSpanContextCorrupted},
      {"empty span id", {{"x-tracer-traceid", "t"}, {"x-tracer-spanid", ""}}, ErrSpanContextCorrupted},
      {"17 digits", {{"x-tracer-traceid", "t"}, {"x-tracer-spanid", "1ffffffffffffffff"}},
       ErrSpanContextCorrupted},
      {"sign", {{"x-tracer-traceid", "t"}, {"x-tracer-spanid", "+1"}}, ErrSpanContextCorrupted},
      {"baggage only", {{"x-baggage-a", "1"}}, ErrSpanContextNotFound},
      {"nothing", {}, ErrSpanContextNotFound},
      {"trace id only", {{"x-tracer-traceid", "t"}}, ErrSpanContextCorrupted},
  };
  for (const auto& c : cases) {
    TextMapCarrier carrier;
    carrier.Map = c.map;
    EXPECT_EQ(ExtractErr(carrier), c.want) << c.name;
  }
}

TEST(PropagationTest, ZeroSpanIdGivesAnInvalidContextWithoutError) {
  TextMapCarrier carrier;
  // A span id of 0 parses as a number, so extraction succeeds, yet the resulting context is not
  // valid. With no baggage either it counts as empty, and the span started from it becomes a root.
  carrier.Map = {{"x-tracer-traceid", "t"}, {"x-tracer-spanid", "0"}};
  auto back = Extracted(carrier);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->IsValid());
  auto span = NewTracer("svc")->StartTraceSpan("op", {opentracing::ChildOf(back)});
  EXPECT_NE(span->TraceID(), "t");  // empty reference: a new trace
  EXPECT_TRUE(span->IsRootSpan());
}

// A carrier that is neither a writer nor a reader.
class NoCarrier : public opentracing::Carrier {};

TEST(PropagationTest, FormatCarrierAndContextErrors) {
  auto tracer = NewTracer("svc");
  SpanContext ctx("t", 1);
  TextMapCarrier carrier;
  NoCarrier none;
  class Foreign : public opentracing::SpanContext {
    void ForeachBaggageItem(
        const std::function<bool(const std::string&, const std::string&)>&) const override {}
  } foreign;
  // Both the context type and the format are unacceptable here, and the context error wins, which
  // pins the order of the checks.
  EXPECT_EQ(tracer->Inject(foreign, Binary, carrier), ErrInvalidSpanContext);
  EXPECT_EQ(tracer->Inject(ctx, Binary, carrier), ErrUnsupportedFormat);
  // 4 is one past GPRCMetadata, the highest value of Format.
  EXPECT_EQ(tracer->Inject(ctx, 4, carrier), ErrUnsupportedFormat);
  EXPECT_EQ(tracer->Inject(ctx, TextMap, none), ErrInvalidCarrier);
  EXPECT_EQ(ExtractErr(carrier, Binary), ErrUnsupportedFormat);
  EXPECT_EQ(ExtractErr(none, HTTPHeaders), ErrInvalidCarrier);
  // None of the refused injections may leave a partial entry behind.
  EXPECT_TRUE(carrier.Map.empty());
}

// A reader whose iteration fails.
class FailingReader : public opentracing::TextMapReader {
 public:
  // The stored error is returned without the handler being called, so extraction sees a failed
  // read and no keys. The test expects that error itself, not ErrSpanContextNotFound.
  explicit FailingReader(base::Error err) : err_(std::move(err)) {}
  base::Error ForeachKey(
      const std::function<base::Error(const std::string&, const std::string&)>&) const override {
    return err_;
  }

 private:
  base::Error err_;
};

TEST(PropagationTest, ReaderErrorIsReturned) {
  const base::Error err = base::New("read failed");
  FailingReader reader(err);
  EXPECT_EQ(ExtractErr(reader), err);
}

TEST(PropagationTest, HTTPHeadersInjection) {
  auto span = NewTracer("svc")->StartTraceSpan("op");
  span->SetBaggageItem("user", "u1");
  // The key starts with two values so that the test can tell replacing from appending: after
  // injection only the span's own trace id may remain.
  opentracing::HTTPHeader header{{"X-Tracer-Traceid", {"old", "older"}}};
  ASSERT_FALSE(span->InjectWithHTTPHeader("PUT", header));
  EXPECT_EQ(header.at("X-Tracer-Traceid"), std::vector<std::string>{span->TraceID()});
  EXPECT_EQ(header.at("X-Tracer-Spanid"),
            std::vector<std::string>{span->TraceContext()->SpanID().String()});
  EXPECT_EQ(header.at("X-Baggage-User"), std::vector<std::string>{"u1"});
  EXPECT_EQ(span->Tags().at("span.kind"), opentracing::Value("client"));
  EXPECT_EQ(span->Tags().at("http.method"), opentracing::Value("PUT"));
  opentracing::HTTPHeadersCarrier carrier(header);
  auto back = Extracted(carrier, HTTPHeaders);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->TraceID(), span->TraceID());
}

TEST(PropagationTest, GRPCMetadataTwiceAppendsAndExtractKeepsTheLast) {
  auto tracer = NewTracer("svc");
  auto first = tracer->StartTraceSpan("a");
  auto second = tracer->StartTraceSpan("b");
  Metadata md;
  ASSERT_FALSE(first->InjectWithGRPCHeader(md));
  ASSERT_FALSE(second->InjectWithGRPCHeader(md));
  // Unlike HTTP headers, metadata keeps the values of both injections in call order, and the
  // extraction below must settle on the second span's identifiers.
  EXPECT_EQ(md.at("x-tracer-traceid"),
            (std::vector<std::string>{first->TraceID(), second->TraceID()}));
  EXPECT_EQ(first->Tags().at("span.kind"), opentracing::Value("client"));
  GRPCMetaDataCarrier carrier(md);
  carrier.Set("X-Upper", "v");
  EXPECT_EQ(md.count("x-upper"), 1u);
  auto back = Extracted(carrier, GPRCMetadata);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->TraceID(), second->TraceID());
  EXPECT_EQ(back->SpanID(), second->TraceContext()->SpanID());
}

TEST(PropagationTest, SetTraceID) {
  testing::GlobalMetricScope scope;
  auto span = NewTracer("svc")->StartTraceSpan("op");
  // Empty text holds no unprintable byte, so it is stored as given and not replaced; the context
  // merely stops being valid.
  span->SetTraceID("");
  EXPECT_EQ(span->TraceID(), "");
  EXPECT_FALSE(span->TraceContext()->IsValid());
  span->SetTraceID("ok id~");
  EXPECT_EQ(span->TraceID(), "ok id~");
  EXPECT_TRUE(scope.metrics->Emits().empty());

  testing::LogCapture capture;
  int counters = 0;
  // One text per way of leaving the range 32 to 126: a tab (9) below it, 0x7f (127) just above it,
  // and the two bytes c3 a9 beyond ASCII.
  for (std::string bad : {std::string("a\tb"), std::string("a\x7f"), std::string("caf\xc3\xa9")}) {
    span->SetTraceID(bad);
    // Random identifiers stay below 2^63, so the first of the sixteen digits is at most 7.
    EXPECT_TRUE(std::regex_match(span->TraceID(), std::regex("[0-7][0-9a-f]{15}")));
    auto emits = scope.metrics->Emits();
    ASSERT_EQ(emits.size(), static_cast<size_t>(++counters));
    EXPECT_EQ(emits.back().name, "trace.invalid.trace_id");
    EXPECT_EQ(emits.back().tags[0].Name, "rawIdHex");
  }
  // The tag holds the rejected bytes in hex: c, a, f are 63, 61, 66, followed by c3 and a9.
  EXPECT_EQ(scope.metrics->Emits().back().tags[0].Value, "636166c3a9");
  EXPECT_NE(capture.Text().find("invalid traceID: [caf\xc3\xa9], hex:[636166c3a9], will convert "
                                "to random id:[" + span->TraceID() + "]."),
            std::string::npos)
      << capture.Text();
}

TEST(PropagationTest, IsPrintableASCII) {
  EXPECT_TRUE(IsPrintableASCII(""));
  EXPECT_TRUE(IsPrintableASCII(" ~azAZ09"));
  // 0x1f is 31, one below the blank, and 0x7f is 127, one above the tilde. 0x80 is negative where
  // char is signed, so it catches a comparison made without regard to sign.
  EXPECT_FALSE(IsPrintableASCII("\x1f"));
  EXPECT_FALSE(IsPrintableASCII("\x7f"));
  EXPECT_FALSE(IsPrintableASCII("\x80"));
}

TEST(IDTest, GeneratorAndOptions) {
  opentracing::StartSpanOptions opts;
  for (int i = 0; i < 100; ++i) EXPECT_LT(uint64_t(GenRandomIDWithOptions(opts)), uint64_t{1} << 63);
  // With this tag false the generator returns 0, the span id that leaves a context invalid.
  opts.Tags["_ngid"] = false;
  EXPECT_EQ(GenRandomIDWithOptions(opts), 0u);
  opts.Tags["_ngid"] = opentracing::Value();  // no value counts as absent
  EXPECT_NE(GenRandomIDWithOptions(opts), 0u);
  EXPECT_EQ(ID(255).String(), "00000000000000ff");
}

// The text form is the value as %016x writes it (sixteen lower-case hex digits), for any value.
TEST(IDTest, TextIsSixteenHexDigits) {
  // A fixed seed repeats the same values on every run, so a failure can be reproduced.
  std::mt19937_64 rng(36);
  std::vector<uint64_t> values = {0, 1, 15, 16, uint64_t{1} << 63, ~uint64_t{0}};
  // Shifting by 0 to 63 bits varies the number of leading zeros; unshifted values would nearly all
  // fill fifteen or sixteen digits and hardly test the padding.
  for (int i = 0; i < 2000; ++i) values.push_back(rng() >> (i % 64));
  for (uint64_t v : values) ASSERT_EQ(ID(v).String(), base::Sprintf("%016x", v)) << v;
}

TEST(TagsTest, ToSliceAndMarshal) {
  EXPECT_TRUE(Tags().ToSlice().empty());
  EXPECT_EQ(*Tags().Marshal(), "{}");
  // The keys are given out of order because both renderings must sort them. They differ in two
  // values: JSON escapes the < and writes a missing value as null, while the slice keeps the < and
  // writes <nil>.
  Tags tags{{"b", 1}, {"a", "x<y"}, {"c", true}, {"d", 1.5}, {"e", opentracing::Value()}};
  EXPECT_EQ(*tags.Marshal(), R"({"a":"x\u003cy","b":1,"c":true,"d":1.5,"e":null})");
  EXPECT_EQ(tags.ToSlice(),
            (std::vector<std::string>{"a:x<y", "b:1", "c:true", "d:1.5", "e:<nil>"}));
  // JSON has no form for NaN, so the whole call fails instead of leaving the key out.
  Tags bad{{"f", std::numeric_limits<double>::quiet_NaN()}};
  base::Result<std::string> res = bad.Marshal();
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.err().Message(), "json: unsupported value: NaN");
  // Very large and very small numbers switch to exponent form, and the exponent is not padded:
  // 1e-7, not 1e-07.
  const Tags exponents{{"g", 1e21}, {"h", 1e-7}};
  EXPECT_EQ(*exponents.Marshal(), R"({"g":1e+21,"h":1e-7})");
}

TEST(TagsTest, ApplyReplacesValuesOfTheSameKey) {
  opentracing::StartSpanOptions opts;
  opts.Tags["a"] = 1;
  // The existing a is overwritten and b is added, hence two entries and not three.
  Tags{{"a", 2}, {"b", 3}}.Apply(opts);
  EXPECT_EQ(opts.Tags.at("a"), opentracing::Value(2));
  EXPECT_EQ(opts.Tags.size(), 2u);
}

}  // namespace
}  // namespace trace

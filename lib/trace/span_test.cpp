/*
 * Checks spans through the tracer's public calls: how a start picks its parent, identifiers,
 * references and baggage, and then what a running span logs, tags and records when it finishes.
 * Tracers made by NewTracer belong to their test, whereas LogCapture redirects the default logger
 * until it goes out of scope, and Init changes the process-wide names and tracer. The logging
 * tests therefore create the capture before the calls whose text they compare. Identifiers are
 * matched by pattern or set by hand, because a normal start draws them at random.
 */
#include <gtest/gtest.h>

#include <regex>

#include "lib/base/panic.h"
#include "lib/trace/propagation.h"
#include "lib/trace/trace_test_util.h"
#include "lib/trace/tracer.h"

namespace trace {
namespace {

using opentracing::ChildOf;
using opentracing::FollowsFrom;

// A span context of another tracer.
class ForeignContext : public opentracing::SpanContext {
 public:
  void ForeachBaggageItem(
      const std::function<bool(const std::string&, const std::string&)>&) const override {}
};

TEST(SpanTest, SpanFromContextSafeMakesANewRootSpanWhenNoneIsCarried) {
  base::Context bare;
  // The two entries reach the fallback by different paths: the null pointer skips the lookup,
  // while the bare context is searched and yields no span.
  const std::vector<const base::Context*> contexts{nullptr, &bare};
  for (const base::Context* ctx : contexts) {
    auto span = SpanFromContextSafe(ctx);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->OperationName(), "defaultRootSpanName");
    EXPECT_TRUE(span->TraceContext()->IsValid());
    EXPECT_EQ(span->TraceContext()->ParentID(), 0u);
    EXPECT_TRUE(span->IsRootSpan());
    EXPECT_TRUE(span->TrackLog().empty());
  }
  // The fallback span is not stored in the context, so asking the same context twice gives two
  // different spans.
  EXPECT_NE(SpanFromContextSafe(bare), SpanFromContextSafe(bare));
}

TEST(SpanTest, SpanFromContextSafeReturnsTheCarriedSpan) {
  auto span = NewTracer("svc")->StartTraceSpan("upload");
  base::Context ctx = ContextWithSpan(base::Background(), span);
  EXPECT_EQ(SpanFromContextSafe(ctx), span);
}

TEST(SpanTest, NewTraceIdentifiers) {
  auto span = NewTracer("svc")->StartTraceSpan("op");
  const std::string& traceID = span->TraceID();
  // A first digit of 0 to 7 means that the top bit of the 64-bit identifier is clear.
  EXPECT_TRUE(std::regex_match(traceID, std::regex("[0-7][0-9a-f]{15}"))) << traceID;
  EXPECT_TRUE(std::regex_match(span->String(), std::regex("[0-9a-f]{16}:[0-7][0-9a-f]{15}")));
}

TEST(SpanTest, InvalidParentWithBaggageStartsANewTraceButKeepsTheBaggage) {
  // The empty trace identifier and span identifier 0 make the context invalid, but its one baggage
  // entry keeps it from being empty. The tracer therefore still takes it as the parent for
  // baggage, though not for identifiers.
  auto ctx = std::make_shared<SpanContext>("", 0, 0, Baggage{{"k", {"v"}}});
  ASSERT_FALSE(ctx->IsValid());
  ASSERT_FALSE(ctx->IsEmpty());
  auto span = NewTracer("svc")->StartTraceSpan("op", {ChildOf(ctx)});
  EXPECT_EQ(span->TraceContext()->ParentID(), 0u);
  EXPECT_TRUE(span->TraceContext()->IsValid());
  EXPECT_EQ(span->BaggageItem("k"), "v");
  EXPECT_TRUE(span->References().empty());  // an invalid context is no reference
}

TEST(SpanTest, ForeignAbsentAndEmptyReferencesAreIgnored) {
  auto foreign = std::make_shared<ForeignContext>();
  auto empty = std::make_shared<SpanContext>();
  // None of these may become a parent: the foreign context fails the cast to this package's type,
  // the absent one has nothing to cast, and the empty one has neither identifiers nor baggage to
  // pass on.
  auto span = NewTracer("svc")->StartTraceSpan(
      "op", {ChildOf(foreign), ChildOf(nullptr), FollowsFrom(empty), ChildOf(empty)});
  EXPECT_TRUE(span->IsRootSpan());
  EXPECT_TRUE(span->References().empty());
}

TEST(SpanTest, FirstChildOfReferenceIsTheParentElseTheLastCounting) {
  auto tracer = NewTracer("svc");
  auto a = tracer->StartTraceSpan("a");
  auto b = tracer->StartTraceSpan("b");
  auto c = tracer->StartTraceSpan("c");
  // The parent moves from a to b, since a follows-from reference holds the place just until a
  // child-of one arrives. After b the choice is fixed, so c is kept as a reference without
  // becoming the parent.
  auto s1 = tracer->StartTraceSpan("s1", {FollowsFrom(a->Context()), ChildOf(b->Context()),
                                          ChildOf(c->Context())});
  EXPECT_EQ(s1->TraceID(), b->TraceID());
  EXPECT_EQ(s1->References().size(), 3u);
  // With no child-of reference the choice is never fixed, and each reference replaces the one
  // before it, which leaves c.
  auto s2 = tracer->StartTraceSpan("s2", {FollowsFrom(a->Context()), FollowsFrom(c->Context())});
  EXPECT_EQ(s2->TraceID(), c->TraceID());
  EXPECT_EQ(s2->TraceContext()->ParentID(), c->TraceContext()->SpanID());
}

TEST(SpanTest, NoRandomIDTagGivesZeroIdentifiers) {
  auto span = NewTracer("svc")->StartTraceSpan("op", {NoRandomIDTag()});
  EXPECT_EQ(span->TraceID(), "0000000000000000");
  EXPECT_EQ(span->TraceContext()->SpanID(), 0u);
  // The trace identifier is sixteen zeros and so not empty; it is the span identifier 0 that makes
  // the context invalid.
  EXPECT_FALSE(span->TraceContext()->IsValid());
}

TEST(SpanTest, LogLineCarriesTheSpanIdentity) {
  auto span = NewTracer("svc")->StartTraceSpan("op");
  // A known trace identifier lets the pattern below spell it out; the span identifier stays random
  // and is matched by its shape.
  span->SetTraceID("0123456789abcdef");
  testing::LogCapture capture;
  span->Infof("hello %d", 7);
  const std::string text = capture.Text();
  // The location must name this test's file, where Infof was called, and the identity reads trace
  // first, then span.
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(\[INFO\] span_test\.cpp:\d+ \[0123456789abcdef:[0-9a-f]{16}\] hello 7\n$)")))
      << text;
}

TEST(SpanTest, LevelFilter) {
  auto span = NewTracer("svc")->StartTraceSpan("op");
  testing::LogCapture capture;  // output level INFO
  span->Debug("dropped");
  span->Debugf("dropped %d", 1);
  span->LogPrint(6, "dropped");
  span->LogPrint(-1, "dropped");
  span->LogPrintf(7, "dropped");
  EXPECT_EQ(capture.Text(), "");
  span->LogPrint(log::Lerror, "kept", 1);
  span->Warn("w");
  const std::string text = capture.Text();
  EXPECT_NE(text.find("[ERROR]"), std::string::npos);
  // The arguments are joined by a blank and the line ends with a newline.
  EXPECT_NE(text.find("] kept 1\n"), std::string::npos);
  EXPECT_NE(text.find("[WARN]"), std::string::npos);
}

TEST(SpanTest, PanicWritesThenRaisesWithTheSpanIdentity) {
  auto span = NewTracer("svc")->StartTraceSpan("op");
  testing::LogCapture capture;
  try {
    span->Panicf("bad %s", "thing");
    // Without this a Panicf that returned normally would go on to the log check and could pass.
    FAIL() << "no panic";
  } catch (const base::Panic& p) {
    EXPECT_EQ(p.Value(), span->String() + " -> bad thing");
  }
  EXPECT_NE(capture.Text().find("[PANIC]"), std::string::npos);
}

TEST(SpanTest, TagsOperationNameAndLogs) {
  auto span = NewTracer("svc")->StartTraceSpan("op", {opentracing::Tag{"a", 1}});
  Tags before = span->Tags();
  span->SetTag("b", "x").SetTag("a", 2).SetOperationName("renamed");
  // The earlier result is a snapshot: adding "b" and replacing "a" on the span leaves it with its
  // single entry.
  EXPECT_EQ(before.size(), 1u);
  EXPECT_EQ(before.at("a"), opentracing::Value(1));
  EXPECT_EQ(span->Tags().at("a"), opentracing::Value(2));
  EXPECT_EQ(span->OperationName(), "renamed");

  // Three arguments cannot form key and value pairs. The call still leaves a log record, which
  // holds an error field and the name of the method in place of the given keys.
  span->LogKV({"k", 1, "odd"});
  span->LogKV({"k", 1});
  auto logs = span->Logs();
  ASSERT_EQ(logs.size(), 2u);
  ASSERT_EQ(logs[0].Fields.size(), 2u);
  EXPECT_EQ(logs[0].Fields[0].Key, "error");
  EXPECT_EQ(logs[0].Fields[1], opentracing::String("function", "LogKV"));
  EXPECT_EQ(logs[1].Fields, (std::vector<opentracing::Field>{{"k", 1}}));
}

TEST(SpanTest, FinishRecordsDurationAndRecordsEachTime) {
  base::Time start = base::Time::Unix(1000, 0);
  auto span = NewTracer("svc")->StartTraceSpan("op", {opentracing::StartTime{start}});
  opentracing::FinishOptions opts;
  opts.FinishTime = start.Add(3 * base::Second);
  opts.BulkLogData.push_back({start, "ev", opentracing::Value()});
  span->FinishWithOptions(opts);
  EXPECT_EQ(span->Duration(), 3 * base::Second);
  // The second finish is measured from the start again, 1005 - 1000 = 5 seconds, not from the
  // first finish. The options still hold the bulk entry, so it is recorded a second time and two
  // logs result.
  opts.FinishTime = start.Add(5 * base::Second);
  span->FinishWithOptions(opts);
  EXPECT_EQ(span->Duration(), 5 * base::Second);
  auto logs = span->Logs();
  ASSERT_EQ(logs.size(), 2u);
  // The event name becomes a field under "event", and the empty payload adds no field.
  EXPECT_EQ(logs[0].Fields, (std::vector<opentracing::Field>{opentracing::String("event", "ev")}));
}

TEST(SpanTest, SetBaggageItemReachesReferencedContexts) {
  auto tracer = NewTracer("svc");
  auto parent = tracer->StartTraceSpan("p");
  auto child = tracer->StartTraceSpan("c", {ChildOf(parent->Context())});
  // The write goes to the child's own context and to the contexts it references, which is how the
  // parent sees a value set after the child was started.
  child->SetBaggageItem("user", "u1");
  EXPECT_EQ(parent->BaggageItem("user"), "u1");
  EXPECT_EQ(child->BaggageItem("user"), "u1");
  EXPECT_EQ(child->BaggageItem("absent"), "");
}

TEST(SpanTest, ForeachBaggageItemIsNotSupported) {
  // The context has no baggage, so the panic cannot depend on there being an entry to visit.
  SpanContext ctx("t", 1);
  EXPECT_THROW(ctx.ForeachBaggageItem([](const std::string&, const std::string&) { return true; }),
               base::Panic);
}

TEST(SpanTest, ExecutableNameFromTheFirstArgument) {
  // The last path element is "my agent". The executable name loses its blank and the tracer's
  // service name keeps it. Init does not touch the component name, so the combined getter falls
  // back to the executable name.
  Init("/opt/agent dir/my agent");
  EXPECT_EQ(GetCurrentExecName(), "myagent");
  EXPECT_EQ(GetComponentNameOrExecName(), "myagent");
  EXPECT_EQ(GlobalTracer()->ServiceName(), "my agent");
  EXPECT_EQ(GetComponentName(), "");
}

}  // namespace
}  // namespace trace

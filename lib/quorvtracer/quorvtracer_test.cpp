/*
 * Checks the tag registry, the no-op tracing objects and the bridge from this interface's options
 * to the platform's. The registry lives as long as the process and has no reset, so the registry
 * tests each use a span type of their own ("client", "merge", "empty-type") to stay independent of
 * one another. No test registers a tracer, which is why the global slot is expected to hold the
 * no-op one throughout.
 */
#include <gtest/gtest.h>

#include "lib/quorvtracer/ext/tags.h"
#include "lib/quorvtracer/noop.h"
#include "lib/quorvtracer/registry.h"
#include "lib/trace/opentracing/propagation.h"

namespace quorvtracer {
namespace {

TEST(RegistryTest, KeyValueClientStartUpCall) {
  const std::vector<std::string> names{std::string(ext::TableTag),
                                       std::string(ext::ComponentVersionTag),
                                       std::string(ext::LanguageTag)};
  // An error converts to true when it holds a failure, so EXPECT_FALSE asserts success here and
  // below.
  EXPECT_FALSE(AppendSpanMetricTags("client", names));
  EXPECT_EQ(SpanMetricTags("client"),
            (std::vector<std::string>{"table", "component_version", "language"}));
  // Appending the same three names again must leave three, not six, so repeated start-up calls are
  // harmless.
  EXPECT_FALSE(AppendSpanMetricTags("client", names));
  EXPECT_EQ(SpanMetricTags("client")->size(), 3u);
  EXPECT_FALSE(IsRegistered());
}

TEST(RegistryTest, MergeKeepsSourceOrderAndDropsRepeats) {
  ASSERT_FALSE(AppendSpanMetricTags("merge", {"b", "c"}));
  ASSERT_FALSE(AppendSpanMetricTags("merge", {"a", "b", "a"}));
  // From b, c the second call adds a, skips b as present, and skips the second a because the first
  // is already in the result.
  EXPECT_EQ(SpanMetricTags("merge"), (std::vector<std::string>{"b", "c", "a"}));
  // Only the extra names are filtered: both x of the source stay, y is added once, and the x and
  // second y among the extras are dropped.
  EXPECT_EQ(MergeSlice({"x", "x"}, {"y", "x", "y"}), (std::vector<std::string>{"x", "x", "y"}));
  EXPECT_TRUE(Contains({"a", "b"}, "b"));
  EXPECT_FALSE(Contains({"a", "b"}, "B"));
}

TEST(RegistryTest, NoExtraNamesCreatesAnEmptyEntry) {
  // Must come before the append: it shows that a lookup does not create the entry, and that an
  // absent entry differs from an empty one.
  EXPECT_EQ(SpanMetricTags("empty-type"), std::nullopt);
  ASSERT_FALSE(AppendSpanMetricTags("empty-type", {}));
  EXPECT_EQ(SpanMetricTags("empty-type"), std::vector<std::string>{});
}

TEST(NoopTest, TraceIdValidity) {
  EXPECT_TRUE((TraceId{0, 1}.IsValid()));
  EXPECT_TRUE((TraceId{1, 0}.IsValid()));
  EXPECT_FALSE(TraceId{}.IsValid());
}

TEST(NoopTest, TracerReturnsNeutralValues) {
  std::shared_ptr<Tracer> t = GlobalTracer();
  ASSERT_EQ(t.get(), defaultNoopTracer().get());
  const base::ContextKey key("k");
  // The value sits behind a shared pointer, so comparing addresses below tells the same stored
  // object from an equal copy of 7.
  base::Context ctx = base::WithValue(base::Background(), key, std::make_shared<const int>(7));
  auto [span, out] = t->StartServerSpan(ctx, "op");
  EXPECT_EQ(out.Value<int>(key).get(), ctx.Value<int>(key).get());  // the very context
  EXPECT_TRUE(t->GetSpanHandler()->IsNoopSpan(span));
  EXPECT_EQ(t->StartClientSpan(ctx, "target").first, span);
  EXPECT_EQ(t->StartCustomSpan(ctx, "type", "name").first, span);
  EXPECT_EQ(t->StartSpan("op").get(), span.get());
  EXPECT_EQ(t->GetSpanFromContext(ctx), span);

  base::Result<std::shared_ptr<TracerStatus>> status = t->GetStatus();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.err(), emptyTracerStatusErr());
  EXPECT_EQ(status.err().Message(), "tracer is noop so there is no tracer status");

  trace::opentracing::TextMapCarrier carrier;
  base::Result<std::shared_ptr<SpanContext>> sc = t->QuorvExtract(TextMapOpentracing, carrier);
  ASSERT_TRUE(sc.ok());
  EXPECT_TRUE((*sc)->Noop());
  EXPECT_FALSE(t->QuorvInject(**sc, TextMapOpentracing, carrier));
  EXPECT_TRUE(carrier.Map.empty());
  EXPECT_FALSE(t->AddCustomMetric("m", {"a"}));

  // The cast is sound because the assertion at the top has already established that the slot holds
  // the no-op tracer.
  auto& noop = static_cast<NoopTracer&>(*t);
  EXPECT_FALSE(noop.EnableLightMode("c"));
  EXPECT_TRUE(noop.EnableThriftStyleMetrics("c"));
  EXPECT_EQ(noop.SpanMetricsLevel(), 0);
}

TEST(NoopTest, SpanSpanContextAndEvent) {
  auto span = defaultNoopSpan();
  EXPECT_EQ(span->BaggageItem("k"), "");
  EXPECT_EQ(&span->SetTag("a", 1), span.get());
  EXPECT_EQ(span->GetID(), 0u);
  EXPECT_TRUE(span->GetStartTime().IsZero());
  EXPECT_FALSE(span->IsSampled());
  EXPECT_FALSE(span->IsPostTrace());
  auto sc = span->GetContext();
  EXPECT_EQ(sc->GetSpanId(), 0u);
  EXPECT_FALSE(sc->GetTraceId().IsValid());
  EXPECT_EQ(sc->ToString(), "");
  EXPECT_EQ(sc->ToStringW3C(), "");
  bool called = false;
  sc->ForeachBaggageItem([&](const std::string&, const std::string&) { return called = true; });
  EXPECT_FALSE(called);

  auto event = GlobalTracer()->NewEvent("type", "name", LevelNoDefine);
  // Comparing addresses shows that the whole chain stayed on one event.
  EXPECT_EQ(&event->SetContent("x").SetTag("k", 1).SetEmitLog(true), event.get());

  // Another span is not the no-op span.
  auto other = std::make_shared<NoopSpan>();
  // Same class but a different address, so the check goes by identity and not by type.
  EXPECT_FALSE(defaultNoopSpanHandler()->IsNoopSpan(other));
}

TEST(TagKVTest, AppliesToPlatformOptions) {
  TagKV tag("k", "v");
  EXPECT_EQ(tag.GetKey(), "k");
  EXPECT_EQ(tag.GetValue(), trace::opentracing::Value("v"));
  trace::opentracing::StartSpanOptions opts;
  // A value is placed under the key first, so the check shows that Apply overwrites and does not
  // merely insert.
  opts.Tags["k"] = 1;
  tag.Apply(&opts);
  EXPECT_EQ(opts.Tags.at("k"), trace::opentracing::Value("v"));
  tag.Apply(nullptr);  // absent options are left alone

  // A start option of the interface is inert as a platform option.
  StartSpanOption own([](StartSpanOptions& o) { o.PredefineTagNum = 3; });
  trace::opentracing::StartSpanOption asPlatform(own);
  trace::opentracing::StartSpanOptions platform;
  asPlatform.Apply(platform);
  // The platform path goes through an Apply with an empty body, so the lambda does not run. The
  // direct call below runs it and sets 3.
  EXPECT_TRUE(platform.Tags.empty());
  StartSpanOptions mine;
  own(mine);
  EXPECT_EQ(mine.PredefineTagNum, 3);
}

}  // namespace
}  // namespace quorvtracer

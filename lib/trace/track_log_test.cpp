/*
 * Checks the track log, the list of short entries that a span keeps in its baggage: the text of an
 * entry, the cut when the list grows too long, and the way entries pass between parent and child.
 * Entries are added through the span's append calls and read back as a copied list or as joined
 * text. The overflow tests also watch the side effects, using a recording metric hook and a
 * captured logger that are put back when they go out of scope.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "lib/trace/trace_test_util.h"
#include "lib/trace/tracer.h"

namespace trace {
namespace {

using base::Millisecond;

std::shared_ptr<Span> NewSpan(const std::vector<opentracing::StartSpanOption>& opts = {}) {
  return NewTracer("svc")->StartTraceSpan("op", opts);
}

// The joined form (what a pack entry stores) against the entries it joins, from none to past
// the bound where the list is cut.
TEST(TrackLogTest, JoinedTrackLogJoinsTheEntries) {
  // The last size goes one past the bound, so the joined text is also compared for a list that has
  // been cut and ends in "EXCEED".
  for (size_t n : {size_t{0}, size_t{1}, size_t{3}, maxBaggageTrackLogLen + 1}) {
    auto span = NewSpan();
    for (size_t i = 0; i < n; ++i) span->AppendTrackLogWithDuration("m" + std::to_string(i), base::Duration(0), {});
    const std::vector<std::string> entries = span->TrackLog();
    std::string want;
    for (size_t i = 0; i < entries.size(); ++i) want += (i ? ";" : "") + entries[i];
    EXPECT_EQ(span->JoinedTrackLog(";"), want) << n;
    // Reading the track log as a plain baggage item joins the same entries with a comma.
    EXPECT_EQ(span->BaggageItem(trackLogBaggageKey), n == 0 ? "" : span->JoinedTrackLog(",")) << n;
  }
  EXPECT_EQ(NewSpan()->BaggageItem("no-such-key"), "");
}

TEST(TrackLogTest, EntryFormat) {
  // The text has 36 characters; an entry keeps the first 32, which end at "v".
  const base::Error longErr = base::New("0123456789abcdefghijklmnopqrstuvwxyz");
  // Durations are cut down to whole milliseconds, not rounded: 1999999 ns gives 1. Below one
  // millisecond, or when negative, the number and its colon are left out, while an error is still
  // added after a slash.
  const struct {
    base::Duration d;
    base::Error err;
    std::string want;
  } cases[] = {
      {base::Duration(999999), nullptr, "mod"},
      {base::Duration(1000000), nullptr, "mod:1"},
      {base::Duration(1999999), nullptr, "mod:1"},
      {base::Duration(153700000), nullptr, "mod:153"},
      {base::Duration(-5 * 1000000), nullptr, "mod"},
      {base::Duration(400000), longErr, "mod/0123456789abcdefghijklmnopqrstuv"},
      {2 * Millisecond, base::New("eof"), "mod:2/eof"},
  };
  for (const auto& c : cases) {
    auto span = NewSpan();
    span->AppendTrackLogWithDuration("mod", c.d, c.err);
    EXPECT_EQ(span->TrackLog(), std::vector<std::string>{c.want}) << c.d.String();
  }
}

TEST(TrackLogTest, TrackLogIsACopyInAppendOrder) {
  auto span = NewSpan();
  EXPECT_TRUE(span->TrackLog().empty());
  span->AppendRPCTrackLog({"a", "b"});
  // The start is read in the call itself, so that the elapsed time is expected to be under a
  // millisecond and the entry is the bare name.
  span->AppendTrackLog("c", std::chrono::steady_clock::now(), nullptr);
  std::vector<std::string> got = span->TrackLog();
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
  span->AppendRPCTrackLog({"d"});
  // The list fetched earlier keeps its three entries although the span has gained a fourth.
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(span->TrackLog().size(), 4u);
}

TEST(TrackLogTest, The4097thAppendCutsTheListTo2049Entries) {
  testing::GlobalMetricScope scope;
  auto span = NewSpan();
  // Exactly 4096 entries are still allowed; the cut needs one more, so no metric has been sent at
  // this point.
  for (int i = 0; i < 4096; ++i) span->AppendRPCTrackLog({"e" + std::to_string(i)});
  ASSERT_EQ(span->TrackLog().size(), 4096u);
  EXPECT_TRUE(scope.metrics->Emits().empty());

  span->AppendTrackLogWithDuration("over.flow", 5 * Millisecond, nullptr);
  std::vector<std::string> log = span->TrackLog();
  // The list reaches 4097 entries, its first half is 4097 / 2 = 2048, and the marker makes 2049.
  // The entry that caused the overflow is dropped with the second half.
  ASSERT_EQ(log.size(), 2049u);
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(log[i], "e" + std::to_string(i));
  EXPECT_EQ(log.back(), "EXCEED");

  auto emits = scope.metrics->Emits();
  ASSERT_EQ(emits.size(), 1u);
  EXPECT_EQ(emits[0].kind, "counter");
  EXPECT_EQ(emits[0].name, "span.baggage.exceed");
  EXPECT_EQ(std::get<int64_t>(emits[0].value), 1);
  // The length is the one before the cut. The op tag is the module part of the entry that
  // overflowed, so its ":5" is missing.
  EXPECT_EQ(emits[0].tags, (std::vector<metrics_core::T>{
                               {"traceid", span->TraceID()}, {"op", "over.flow"}, {"len", "4097"}}));

  // Later appends grow it again up to the bound.
  for (int i = 0; i < 2047; ++i) span->AppendRPCTrackLog({"x"});
  // 2049 + 2047 = 4096 reaches the bound without passing it, so no second cut or metric follows.
  EXPECT_EQ(span->TrackLog().size(), 4096u);
  EXPECT_EQ(scope.metrics->Emits().size(), 1u);
}

TEST(TrackLogTest, OverflowDebugLineListsTheWholeTrackLog) {
  // The capture must be opened at debug level, because its default of INFO would drop the line
  // under test.
  testing::LogCapture capture(log::Ldebug);
  auto span = NewSpan();
  for (int i = 0; i < 4097; ++i) span->AppendRPCTrackLog({"s"});
  const std::string text = capture.Text();
  const std::string head = "traceid: " + span->TraceID() +
                           ", spanid:" + span->TraceContext()->SpanID().String() +
                           ", tracelog overload: [s s s";
  EXPECT_NE(text.find(head), std::string::npos) << text.substr(0, 200);
  EXPECT_NE(text.find("[DEBUG]"), std::string::npos);
}

TEST(TrackLogTest, ExtractModule) {
  EXPECT_EQ(extractModule("src.r:153"), "src.r");
  // The split is at the first colon alone, so a slash before it stays in the module.
  EXPECT_EQ(extractModule("dst.h/err: x"), "dst.h/err");
  EXPECT_EQ(extractModule(std::string(70, 'm')), std::string(64, 'm'));
}

TEST(TrackLogTest, ChildInheritsAndFeedsTheParentTrackLog) {
  auto parent = NewSpan();
  parent->AppendRPCTrackLog({"p1"});
  parent->SetBaggageItem("k", "v");
  auto child = parent->Tracer()->StartSpan("child", {opentracing::ChildOf(parent->Context())});
  auto c = std::dynamic_pointer_cast<Span>(child);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->TraceID(), parent->TraceID());
  EXPECT_NE(c->TraceContext()->SpanID(), parent->TraceContext()->SpanID());
  EXPECT_EQ(c->TraceContext()->ParentID(), parent->TraceContext()->SpanID());
  EXPECT_FALSE(c->IsRootSpan());
  // The child starts with a copy of what the parent's log held at that moment.
  EXPECT_EQ(c->TrackLog(), std::vector<std::string>{"p1"});
  EXPECT_EQ(c->BaggageItem("k"), "v");

  c->AppendRPCTrackLog({"c1"});
  parent->AppendRPCTrackLog({"p2"});
  // Entries travel upwards: the child's "c1" reaches the parent, but the parent's later "p2" does
  // not reach the child.
  EXPECT_EQ(parent->TrackLog(), (std::vector<std::string>{"p1", "c1", "p2"}));
  EXPECT_EQ(c->TrackLog(), (std::vector<std::string>{"p1", "c1"}));
}

TEST(TrackLogTest, ConcurrentAppendsKeepEveryEntry) {
  auto parent = NewSpan();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // The child is started inside the thread, so copying the parent's baggage runs alongside
      // appends from the other threads.
      auto part = parent->Tracer()->StartSpan("part", {opentracing::ChildOf(parent->Context())});
      auto s = std::dynamic_pointer_cast<Span>(part);
      for (int i = 0; i < 200; ++i) {
        s->AppendTrackLogWithDuration("part" + std::to_string(t), Millisecond, nullptr);
        parent->AppendRPCTrackLog({"p"});
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each of the 4 threads adds 200 entries through its child and 200 directly, 4 * 400 = 1600 in
  // all. That is below the bound of 4096, so a lower count would mean lost entries and not a cut.
  EXPECT_EQ(parent->TrackLog().size(), 1600u);
}

}  // namespace
}  // namespace trace

// What the generated typed decoder does when its routine cannot finish the way the
// non-generating decoder would: an exception from a user's unmarshaler or an allocation reaches
// the caller on both back ends, and a decode that stops early runs every hook once.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/thread.h"
#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/internal/decoder/jitdec/decode.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/rtype/any.h"
#include "lib/rtype/record.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::decoder::jitdec {
namespace {

// A JSON unmarshaler that throws for the value "throw" and counts its calls.
std::atomic<int> gJsonCalls{0};  // atomic: one test runs the hook on several threads
struct ThrowingJson {
  std::string v;
  base::Error UnmarshalJSON(std::string_view text) {
    gJsonCalls++;
    if (text == "\"throw\"") throw std::runtime_error("json hook threw");
    if (text == "\"bad\"") return base::New("bad json hook");
    v = std::string(text);
    return nullptr;
  }
};
RTYPE_RECORD(ThrowingJson, RTYPE_FIELD(v, ""));

// A text unmarshaler that runs out of memory for the text "oom".
struct ThrowingText {
  std::string v;
  base::Error UnmarshalText(std::string_view s) {
    if (s == "oom") throw std::bad_alloc();
    v = std::string(s);
    return nullptr;
  }
  bool operator<(const ThrowingText& o) const { return v < o.v; }
};
RTYPE_RECORD(ThrowingText, RTYPE_FIELD(v, ""));

struct ThrowingHolder {
  ThrowingJson J;
  std::vector<ThrowingJson> L;
  std::map<std::string, ThrowingText> M;
  std::vector<uint8_t> Bytes;
  std::unique_ptr<ThrowingHolder> Next;
  int64_t N = 0;
};
RTYPE_RECORD(ThrowingHolder, RTYPE_FIELD(J, R"(json:"j")"), RTYPE_FIELD(L, R"(json:"l")"),
             RTYPE_FIELD(M, R"(json:"m")"), RTYPE_FIELD(Bytes, R"(json:"b")"),
             RTYPE_FIELD(Next, R"(json:"next")"), RTYPE_FIELD(N, R"(json:"n")"));

// The message of what decoding text into a fresh holder throws, "" when nothing is thrown.
template <typename Run>
std::string thrown(Run run) {
  try {
    run();
  } catch (const std::bad_alloc&) {
    return "bad_alloc";
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// What the generated decoder throws decoding text into a fresh holder.
std::string thrownByRoutine(const std::string& text, uint64_t opts) {
  return thrown([&] {
    ThrowingHolder v;
    int64_t pos = 0;
    base::Error err;
    Decode(text, &pos, opts, rtype::TypeOf<ThrowingHolder>(), &v, &err);
  });
}

TEST(JitdecFallback, ThrowingUnmarshalerReachesTheCaller) {
  const rtype::Type* t = rtype::TypeOf<ThrowingHolder>();
  ASSERT_TRUE(HasRoutine(t));
  struct Case {
    const char* text;
    const char* what;
  } cases[] = {
      {R"({"j":"throw"})", "json hook threw"},
      {R"({"n":1,"l":["a","throw","c"]})", "json hook threw"},
      {R"({"m":{"a":"x","b":"oom"}})", "bad_alloc"},
      // Through the routine of the recursive record and with a mismatch pending.
      {R"({"n":"x","next":{"next":{"j":"throw"}}})", "json hook threw"},
      {R"({"next":{"m":{"k":"oom"}},"n":2})", "bad_alloc"},
  };
  for (const Case& c : cases) {
    const std::string text = c.text;
    EXPECT_EQ(thrownByRoutine(text, 0), c.what) << text;
    EXPECT_EQ(thrown([&] {
                ThrowingHolder v;
                int64_t pos = 0;
                const std::string_view view(text);
                (void)optdec::Decode(&view, &pos, 0, t, &v);
              }),
              c.what)
        << text;
  }
  // The stack records and nesting budget came back: later decodes are whole.
  for (int i = 0; i < 200; i++) {
    ThrowingHolder v;
    int64_t pos = 0;
    base::Error err;
    const std::string text = R"({"j":"ok","next":{"n":5}})";
    ASSERT_TRUE(Decode(text, &pos, 0, t, &v, &err));
    ASSERT_FALSE(err) << err.Message();
    ASSERT_EQ(pos, static_cast<int64_t>(text.size()));
    ASSERT_TRUE(v.Next);
    ASSERT_EQ(v.Next->N, 5);
  }
}

// A throw after the routines kept an error (a failing unmarshaler's, a nested record's, at one
// level or at several, the throw coming from a list, a map or a deeper record, in a record or
// in an untyped value that holds one) frees what was
// kept (the leak check of the sanitizer run sees it) and leaves the stack record clean: the
// next decode on this thread reports its own error.
TEST(JitdecFallback, ThrowAfterAKeptErrorFreesIt) {
  const rtype::Type* t = rtype::TypeOf<ThrowingHolder>();
  ASSERT_TRUE(HasRoutine(t));
  struct Case {
    const char* text;
    uint64_t opts;
    const char* what;
  } cases[] = {
      {R"({"j":"bad","l":["throw"]})", 0, "json hook threw"},
      {R"({"j":"bad","m":{"k":"oom"}})", 0, "bad_alloc"},
      {R"({"l":["a","bad","throw"]})", 0, "json hook threw"},
      {R"({"next":{"j":"bad"},"j":"throw"})", 0, "json hook threw"},
      {R"({"next":{"j":"bad","next":{"j":"throw"}}})", 0, "json hook threw"},
      {R"({"j":"bad","next":{"j":"bad","next":{"l":["throw"]}}})", 0, "json hook threw"},
      {R"({"j":"bad","next":{"n":"x","next":{"m":{"k":"oom"}}}})", 0, "bad_alloc"},
      {R"({"next":{"zz":1},"j":"throw"})", OptionDisableUnknown, "json hook threw"},
      // A kept unmarshaler's error that gives way to an unknown field, handed up.
      {R"({"next":{"j":"bad","zz":1},"j":"throw"})", OptionDisableUnknown, "json hook threw"},
      // A nested record's error freed for a mismatch pending before it.
      {R"({"n":"x","next":{"j":"bad"},"j":"throw"})", 0, "json hook threw"},
      {R"({"j":"bad","next":{"n":"x"},"l":["bad","throw"]})", 0, "json hook threw"},
  };
  const std::string after = R"({"j":"ok","n":"x","next":{"j":"bad"}})";
  for (const Case& c : cases) {
    const std::string text = c.text;
    EXPECT_EQ(thrownByRoutine(text, c.opts), c.what) << text;
    // The same through an untyped value that holds the record.
    EXPECT_EQ(thrown([&] {
                rtype::Any a(std::make_shared<ThrowingHolder>());
                int64_t pos = 0;
                base::Error err;
                EXPECT_TRUE(Decode(text, &pos, c.opts, rtype::TypeOf<rtype::Any>(), &a, &err));
              }),
              c.what)
        << "untyped: " << text;
    ThrowingHolder gen, ref;
    int64_t genPos = 0, refPos = 0;
    base::Error genErr;
    ASSERT_TRUE(Decode(after, &genPos, 0, t, &gen, &genErr));
    const std::string_view view(after);
    const base::Error refErr = optdec::Decode(&view, &refPos, 0, t, &ref);
    ASSERT_TRUE(refErr);
    EXPECT_EQ(genErr.Message(), refErr.Message()) << text;
    EXPECT_EQ(genPos, refPos) << text;
    EXPECT_EQ(gen.J.v, "\"ok\"") << text;
  }
}

// Many kept errors at once: a kept error at each of hundreds of levels of nesting, the throw
// from the deepest, on a worker's 512 KiB stack; and thousands of failing elements of one list
// before the throw. What was kept is freed (the sanitizer run's leak check sees it) and a later
// decode on the thread is whole.
TEST(JitdecFallback, ThrowAfterManyKeptErrorsFreesThem) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a worker stack under TSan is mostly its thread state";
#endif
  const rtype::Type* t = rtype::TypeOf<ThrowingHolder>();
  std::string deep;
  for (int i = 0; i < 400; i++) deep += R"({"j":"bad","next":)";
  deep += R"({"j":"throw"})" + std::string(400, '}');
  std::string wide = R"({"l":[)";
  for (int i = 0; i < 5000; i++) wide += R"("bad",)";
  wide += R"("throw"]})";
  std::string results[2];
  base::Thread th;
  ASSERT_FALSE(th.Start(
      [&] {
        const std::string* docs[] = {&deep, &wide};
        for (int i = 0; i < 2; i++) {
          results[i] = thrown([&] {
            ThrowingHolder v;
            int64_t pos = 0;
            base::Error err;
            Decode(*docs[i], &pos, 0, t, &v, &err);
          });
        }
      },
      base::ThreadOptions{"jitdec-kept", base::kWorkerStackSize}));
  th.Join();
  EXPECT_EQ(results[0], "json hook threw");
  EXPECT_EQ(results[1], "json hook threw");
  ThrowingHolder v;
  int64_t pos = 0;
  base::Error err;
  const std::string text = R"({"j":"ok","next":{"n":5}})";
  ASSERT_TRUE(Decode(text, &pos, 0, t, &v, &err));
  EXPECT_FALSE(err) << err.Message();
}

// Threads decoding one type at once, each throwing after kept errors: each thread's stack
// record owns its own kept errors (the TSan run sees any sharing).
TEST(JitdecFallback, ThrowAfterAKeptErrorOnManyThreads) {
  const rtype::Type* t = rtype::TypeOf<ThrowingHolder>();
  const std::string texts[] = {
      R"({"j":"bad","next":{"j":"bad","next":{"l":["throw"]}}})",
      R"({"j":"bad","next":{"n":"x","next":{"j":"bad"}}})",
      R"({"next":{"j":"bad","zz":1},"j":"throw"})",
  };
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&] {
      for (int round = 0; round < 100; round++) {
        for (const std::string& text : texts) {
          const std::string what = thrown([&] {
            ThrowingHolder v;
            int64_t pos = 0;
            base::Error err;
            Decode(text, &pos, OptionDisableUnknown, t, &v, &err);
            if (err.Message() != "bad json hook") wrong++;
          });
          if (what != "" && what != "json hook threw") wrong++;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A decode that stops before the value's end (an unknown field under DisallowUnknownFields, a
// failing hook, malformed text after a hook ran) reports its stop without decoding again: each
// hook ran at most once, and error and end position are the non-generating decoder's. That one
// checks the whole text before any hook, so on malformed text its hooks do not run.
TEST(JitdecFallback, StoppedDecodeRunsHooksOnce) {
  const rtype::Type* t = rtype::TypeOf<ThrowingHolder>();
  struct Case {
    const char* text;
    uint64_t opts;
    int genCalls;
    int refCalls;
  } cases[] = {
      {R"({"j":"a","zz":1,"n":1})", OptionDisableUnknown, 1, 1},
      {R"({"l":["a","bad","c"],"n":1})", 0, 3, 3},
      {R"({"j":"bad","n":1})", 0, 1, 1},
      {R"({"j":"a","next":{"j":"b","n":1.5,"zz":1}})", OptionDisableUnknown, 2, 2},
      {R"({"next":{"next":{"l":["a","bad"]}},"j":"c"})", 0, 3, 3},
      {R"({"j":"a","n":tru})", 0, 1, 0},
      {R"({"j":"bad","n":tru})", 0, 1, 0},  // the kept error gives way to the syntax error
      {R"({"j":"a","zz":[1,}})", OptionDisableUnknown, 1, 0},
      {R"({"j":"a","zz":1,"n":"\q"})", OptionDisableUnknown, 1, 0},
  };
  for (const Case& c : cases) {
    const std::string text = c.text;
    ThrowingHolder gen, ref;
    int64_t genPos = 0, refPos = 0;
    base::Error genErr;
    gJsonCalls = 0;
    ASSERT_TRUE(Decode(text, &genPos, c.opts, t, &gen, &genErr));
    EXPECT_EQ(gJsonCalls.load(), c.genCalls) << text;
    gJsonCalls = 0;
    const std::string_view view(text);
    base::Error refErr = optdec::Decode(&view, &refPos, c.opts, t, &ref);
    EXPECT_EQ(gJsonCalls.load(), c.refCalls) << text;
    EXPECT_EQ(genErr.Message(), refErr.Message()) << text;
    EXPECT_EQ(genPos, refPos) << text;
  }
}

}  // namespace
}  // namespace brisa::internal::decoder::jitdec

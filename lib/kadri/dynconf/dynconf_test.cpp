/*
 * Drives the registry mainly through Handle and compares exact status codes and bodies, so the
 * wording and line breaks of the replies are part of what is pinned down. Most tests build their
 * own Fixture, whose variables can also be read directly to confirm that a command changed the
 * stored value and not just the reply. The last test uses the process-wide registry instead, and
 * its settings reach the real allocator.
 */
#include "lib/kadri/dynconf/dynconf.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include "lib/base/panic.h"

namespace kadri::dynconf {
namespace {

// A registry with one setting of each interesting kind and two tasks.
struct Fixture {
  Var flag{Kind::Bool, "false"};
  Var small{Kind::Int32, "5"};
  Var big{Kind::Uint64, "7"};
  Var ratio{Kind::Float64, "0.25"};
  Var ratio32{Kind::Float32, "1.5"};
  Var name{Kind::String, "none"};
  int gcRuns = 0;
  // Declared after the variables because it stores their addresses; members are destroyed in
  // reverse order, so the registry goes first. The first task captures this, which ties it to the
  // fixture's own gcRuns.
  Registry reg{{{"runtime.flag,rw", &flag},
                {"runtime.small,rw", &small},
                {"runtime.big,rw", &big},
                {"runtime.ratio,rw", &ratio},
                {"runtime.ratio32,rw", &ratio32},
                {"runtime.pgo,ro", &name}},
               {{"runtime.GC",
                 [this] {
                   ++gcRuns;
                   return CommandResult{};
                 }},
                {"runtime.fail", [] { return CommandResult{"partial", base::New("boom")}; }}}};
};

TEST(Dynconf, UnknownOrMissingCommandIs404) {
  Fixture f;
  Reply r = f.reg.Handle("", "");
  EXPECT_EQ(r.status, 404);
  // The second newline is added by Handle after the message's own.
  EXPECT_EQ(r.body, "Invalid command \"\"\n\n");
  EXPECT_EQ(r.headers[0].first, "X-Content-Type-Options");
  EXPECT_EQ(r.headers[0].second, "nosniff");
}

TEST(Dynconf, GetRunsTextsTogetherAndFailsOnMissingNames) {
  Fixture f;
  Reply ok = f.reg.Handle("get", "runtime.small,runtime.pgo");
  EXPECT_EQ(ok.status, 200);
  // No separator stands between the two texts, and the exact comparison would catch one being
  // added.
  EXPECT_EQ(ok.body, "config(rw): runtime.small=5config(ro): runtime.pgo=none");
  Reply bad = f.reg.Handle("get", "runtime.flag,runtime.nope");
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.body,
            "Request failed\nconfig(rw): runtime.flag=falseFailed: config \"runtime.nope\" does not exist\n");
  // Empty arguments still give one name, the empty one, which no setting has.
  EXPECT_EQ(f.reg.Handle("get", "").status, 500);
}

// Each row gives the arguments, the status and the whole body. The overflow rows use values that
// parse at 64 bits but do not fit the setting: 4294967296 is 2 to the 32nd, too large for Int32,
// and 1e39 is too large for a float. The row "runtime.small=1,runtime.big=" shows that success
// lines come before the error.
TEST(Dynconf, SetTable) {
  struct Case {
    const char* args;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"runtime.flag=T,runtime.big=9", 200,
       "Successful: runtime.flag=T\nSuccessful: runtime.big=9\n"},
      {"runtime.pgo=x", 500, "Request failed\nFailed: config runtime.pgo is readonly\n"},
      {"runtime.small=4294967296", 500,
       "Request failed\nFailed: int overflow, skip setting runtime.small=4294967296\n"},
      {"runtime.ratio32=1e39", 500,
       "Request failed\nFailed: float overflow, skip setting runtime.ratio32=999999999999999939709166371603178586112.000000\n"},
      {"runtime.small=abc", 500,
       "Request failed\nFailed: strconv.ParseInt: parsing \"abc\": invalid syntax\n"},
      {"", 500, "Request failed\nempty value to set"},
      {"runtime.small=1,runtime.big=", 500, "Request failed\nSuccessful: runtime.small=1\nempty value to set"},
      {"runtime.small=1=2", 500, "Request failed\nempty value to set"},
      {"runtime.none=1", 500, "Request failed\nFailed: config \"runtime.none\" does not exist\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.args);
    // A new fixture for each row keeps a value written by one row from affecting the next.
    Fixture f;
    Reply r = f.reg.Handle("set", tc.args);
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.body, tc.body);
  }
  Fixture f;
  f.reg.Handle("set", "runtime.flag=true,runtime.ratio=0.1,runtime.small=-3");
  EXPECT_TRUE(f.flag.Bool());
  // 0.1 has no exact binary form, so this checks that the shortest text is printed and not the
  // stored digits.
  EXPECT_EQ(f.ratio.Text(), "0.1");
  EXPECT_EQ(f.small.Int(), -3);
  // Pairs before a refused one stay applied.
  f.reg.Handle("set", "runtime.small=8,runtime.pgo=y");
  EXPECT_EQ(f.small.Int(), 8);
}

TEST(Dynconf, ListEndsWithTheTaskLines) {
  Fixture f;
  // Nothing is registered yet, so "extern=all" adds no lines and the list ends with the tasks.
  // Task names come in byte order, which puts "runtime.GC" before "runtime.fail" because capitals
  // sort before small letters.
  Reply r = f.reg.Handle("list", "extern=all");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            "config(rw): runtime.big=7\nconfig(rw): runtime.flag=false\nconfig(ro): runtime.pgo=none\n"
            "config(rw): runtime.ratio=0.25\nconfig(rw): runtime.ratio32=1.5\n"
            "config(rw): runtime.small=5\ntask: runtime.GC\ntask: runtime.fail");
  Var app{Kind::Int64, "3"};
  // A null error means success, hence the false check; the test stops here otherwise, since the
  // next checks need the setting.
  ASSERT_FALSE(f.reg.Register("agent", "workers", true, &app));
  // The newline in the searched text proves that the setting starts its own line.
  EXPECT_NE(f.reg.Handle("list", "extern=agent").body.find("\nconfig(rw): agent.workers=3"),
            std::string::npos);
  EXPECT_EQ(f.reg.Handle("list", "extern=other").body.find("agent.workers"), std::string::npos);
  EXPECT_EQ(f.reg.Register("runtime", "x", true, &app).Message(),
            "cannot register runtime and kadri namespace");
  EXPECT_EQ(f.reg.Register("a-b", "x", true, &app).Message(), "namespace or key is not an identifier");
}

TEST(Dynconf, RunTasks) {
  Fixture f;
  Reply ok = f.reg.Handle("run", "runtime.GC");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "Successful: runtime.GC\n");
  EXPECT_EQ(f.gcRuns, 1);
  // The first task runs again before the unknown name is reached, so its success line stays in the
  // failed reply.
  Reply missing = f.reg.Handle("run", "runtime.GC,nope");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body,
            "Request failed\nSuccessful: runtime.GC\nerror task not found: nope\nFailed: nope");
  Reply failing = f.reg.Handle("run", "runtime.fail");
  // The task returns both output and an error, and the body must show the output first.
  EXPECT_EQ(failing.body, "Request failed\npartial\nerror boom\nFailed: runtime.fail");
}

TEST(Dynconf, MalformedRegistryKeyIsAFault) {
  Var v{Kind::Bool, "true"};
  // The extra parentheses are needed because the preprocessor would otherwise split the macro
  // argument at the commas inside the braces.
  EXPECT_THROW((Registry({{"runtime.x", &v}}, {})), base::Panic);
}

TEST(Dynconf, AFailedApplyKeepsThePreviousValue) {
  Var limit{Kind::Int64, "10"};
  // The hook sees the value already stored: 500 is above 100, so it fails and SetText puts 10
  // back, while 50 passes and stays.
  limit.OnChange([](const Var& v) { return v.Int() > 100 ? base::New("too big to apply") : base::Error(); });
  Registry reg({{"runtime.limit,rw", &limit}}, {});
  Reply refused = reg.Handle("set", "runtime.limit=500");
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.find("too big to apply"), std::string::npos) << refused.body;
  EXPECT_EQ(reg.Handle("get", "runtime.limit").body, "config(rw): runtime.limit=10");
  EXPECT_EQ(reg.Handle("set", "runtime.limit=50").status, 200);
  EXPECT_EQ(limit.Int(), 50);
}

// This test executable runs without jemalloc (on glibc malloc, or a sanitizer's allocator): the
// registry offers glibc's knobs, never jemalloc's, says which allocator it drives, and reports a
// knob the allocator ignores as refused.
TEST(Dynconf, DefaultRegistryDrivesTheAllocatorInUse) {
  const Registry& reg = Default();
  ASSERT_FALSE(OnJemalloc());
  EXPECT_EQ(reg.Handle("get", "runtime.pgo").body, "config(ro): runtime.pgo=none");
  EXPECT_EQ(reg.Handle("get", "runtime.allocator").body, "config(ro): runtime.allocator=" + AllocatorName());
  EXPECT_EQ(reg.Handle("get", "runtime.jemalloc_background_thread").status, 500);
  Reply gc = reg.Handle("run", "runtime.GC");
  EXPECT_EQ(gc.status, 200);
  // Searching backwards from position 0 can match only at the start, so this tests that the reply
  // begins with the allocator's name.
  EXPECT_EQ(gc.body.rfind(AllocatorName() + ": ", 0), 0u) << gc.body;
  EXPECT_EQ(reg.Handle("set", "runtime.malloc_arena_max=0").status, 500);
  // Asks the allocator directly whether it accepts this knob, since a sanitizer's allocator may
  // refuse it; the expected status follows that answer.
  const bool accepted = mallopt(M_TRIM_THRESHOLD, 262144) == 1;
  EXPECT_EQ(reg.Handle("set", "runtime.malloc_trim_threshold=262144").status, accepted ? 200 : 500);
}

}  // namespace
}  // namespace kadri::dynconf

// Destroying deeply nested rtype::Any values on the stack of a pool worker.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lib/base/thread.h"
#include "lib/rtype/rtype.h"

namespace rtype_any_pkg {

// Counts its destructions, so that a test sees every level go.
struct Level {
  int64_t Depth = 0;
  rtype::Any Inner;
  static inline int destroyed = 0;
  Level() = default;
  Level(const Level&) = default;
  Level(Level&&) = default;
  Level& operator=(const Level&) = default;
  Level& operator=(Level&&) = default;
  ~Level() { destroyed++; }
};
RTYPE_RECORD(Level, RTYPE_FIELD(Depth, ""), RTYPE_FIELD(Inner, ""));

// Counts the values alive.
struct Alive {
  int64_t Id = 0;
  static inline int alive = 0;
  Alive() { alive++; }
  Alive(const Alive& o) : Id(o.Id) { alive++; }
  Alive& operator=(const Alive&) = default;
  ~Alive() { alive--; }
};
RTYPE_RECORD(Alive, RTYPE_FIELD(Id, ""));

// A record whose making can fail (its zero allocates), counting the records alive.
struct Fragile {
  std::string Name;
  static inline bool fail = false;
  static inline int alive = 0;
  Fragile() {
    if (fail) throw std::bad_alloc();
    alive++;
  }
  Fragile(const Fragile& o) : Name(o.Name) { alive++; }
  Fragile& operator=(const Fragile&) = default;
  ~Fragile() { alive--; }
};
RTYPE_RECORD(Fragile, RTYPE_FIELD(Name, ""));

}  // namespace rtype_any_pkg

namespace {

using rtype::Any;
using rtype_any_pkg::Fragile;
using rtype_any_pkg::Alive;
using rtype_any_pkg::Level;

// TSan keeps its per-thread state in static TLS, which glibc places inside the thread's stack
// and which takes most of 512 KiB; that build cannot stand for a worker.
#if defined(__SANITIZE_THREAD__)
constexpr bool kWorkerStackIsThreadState = true;
#else
constexpr bool kWorkerStackIsThreadState = false;
#endif
constexpr const char* kSkipUnderTsan = "a worker stack under TSan is mostly its thread state";

// Runs fn on a thread with the 512 KiB stack of a worker.
void OnWorkerStack(const std::function<void()>& fn) {
  base::Thread t;
  ASSERT_FALSE(t.Start(fn, base::ThreadOptions{"any-teardown", base::kWorkerStackSize}));
  t.Join();
}

constexpr int kDepth = 20000;

// Each level wraps the previous one in the way a decoded document nests: arrays, objects,
// records.
Any Nest(int depth, int form) {
  Any cur = std::string("leaf");
  for (int i = 0; i < depth; i++) {
    switch (form) {
      case 0: {
        std::vector<Any> arr;
        arr.push_back(std::move(cur));
        arr.push_back(int64_t{i});
        cur = Any(std::move(arr));
        break;
      }
      case 1: {
        std::map<std::string, Any> obj;
        obj.emplace("k", std::move(cur));
        cur = Any(std::move(obj));
        break;
      }
      default: {
        Level l;
        l.Depth = i;
        l.Inner = std::move(cur);
        cur = Any(std::move(l));
        break;
      }
    }
  }
  return cur;
}

TEST(AnyTeardown, DeepValuesEndOnAWorkerStack) {
  if (kWorkerStackIsThreadState) GTEST_SKIP() << kSkipUnderTsan;
  for (int form : {0, 1, 2}) {
    SCOPED_TRACE(form);
    Any deep = Nest(kDepth, form);
    Level::destroyed = 0;
    OnWorkerStack([&] { deep.Reset(); });
    EXPECT_TRUE(deep.IsNil());
    if (form == 2) {
      EXPECT_EQ(Level::destroyed, kDepth);
    }
  }
}

// A copy of lists and maps nested as deep as a decoder allows (and deeper) is made on a worker's
// stack too, whole and equal; records between them are copied as before.
TEST(AnyCopy, DeepValuesCopyOnAWorkerStack) {
  if (kWorkerStackIsThreadState) GTEST_SKIP() << kSkipUnderTsan;
  for (int form : {0, 1}) {
    SCOPED_TRACE(form);
    Any deep = Nest(kDepth, form);
    Any copy;
    OnWorkerStack([&] { copy = deep; });
    int levels = 0;
    for (const Any* a = &copy; ; levels++) {
      if (const auto* l = a->As<std::vector<Any>>()) {
        ASSERT_EQ(l->size(), 2u);
        EXPECT_EQ(*(*l)[1].As<int64_t>(), kDepth - 1 - levels);
        a = &(*l)[0];
      } else if (const auto* m = a->As<std::map<std::string, Any>>()) {
        ASSERT_EQ(m->size(), 1u);
        a = &m->at("k");
      } else {
        ASSERT_NE(a->As<std::string>(), nullptr);
        EXPECT_EQ(*a->As<std::string>(), "leaf");
        break;
      }
    }
    EXPECT_EQ(levels, kDepth);
    OnWorkerStack([&] { deep.Reset(); copy.Reset(); });
  }
  // A list holding a record holding a list: each part is its own copy.
  Level l;
  l.Inner = Any(std::vector<Any>{Any(std::string("in"))});
  Any mixed(std::vector<Any>{Any(l), Any()});
  Any copy = mixed;
  auto& inner = *copy.As<std::vector<Any>>()->at(0).As<Level>()->Inner.As<std::vector<Any>>();
  inner[0] = Any(std::string("changed"));
  EXPECT_EQ(*mixed.As<std::vector<Any>>()->at(0).As<Level>()->Inner.As<std::vector<Any>>()->at(0)
                 .As<std::string>(),
            "in");
  EXPECT_TRUE(copy.As<std::vector<Any>>()->at(1).IsNil());
}

// A value taken apart while another is torn down ends whole too, and the thread can tear
// down again afterwards.
TEST(AnyTeardown, NestedTeardownsAndReuse) {
  if (kWorkerStackIsThreadState) GTEST_SKIP() << kSkipUnderTsan;
  OnWorkerStack([] {
    for (int round = 0; round < 3; round++) {
      std::vector<Any> many;
      for (int i = 0; i < 4; i++) many.push_back(Nest(kDepth / 4, i % 3));
      Any all = std::move(many);
      Level::destroyed = 0;
      all = Any(int64_t{round});  // the old value goes on assignment
      EXPECT_EQ(*all.As<int64_t>(), round);
      EXPECT_EQ(Level::destroyed, kDepth / 4);
    }
  });
}

// A thread-local value made before any teardown ran on its thread ends at the thread's exit,
// after the thread's later thread-local objects are gone.
TEST(AnyTeardown, ThreadLocalValuesEndAtThreadExit) {
  if (kWorkerStackIsThreadState) GTEST_SKIP() << kSkipUnderTsan;
  OnWorkerStack([] {
    thread_local Any kept;
    kept = Nest(kDepth / 4, 2);
    Nest(8, 0).Reset();  // a teardown on this thread before the exit
    Level::destroyed = 0;
  });
  EXPECT_EQ(Level::destroyed, kDepth / 4);
}

// The address space of this process in bytes (/proc/self/statm), 0 when it cannot be read.
size_t AddressSpaceBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long pages = 0;
  const int got = std::fscanf(f, "%lu", &pages);
  std::fclose(f);
  return got == 1 ? pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// The sanitizers reserve terabytes of address space for their shadow: no limit can stand.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Destroying a large tree allocates nothing: in a child whose address space is limited to what
// it holds plus 512 KiB, a 300,000-element `[[1,[2]],...]` and a value nested 100,000 levels
// deep end without running out of memory (which a destructor could only end by terminating).
TEST(AnyTeardown, DestroyingAllocatesNothing) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory does not fit under a limit";
  struct Case {
    const char* name;
    std::function<Any()> make;
  };
  const Case cases[] = {
      {"300,000 of [1,[2]]",
       [] {
         std::vector<Any> all;
         all.reserve(300000);
         for (int i = 0; i < 300000; i++) {
           std::vector<Any> inner;
           inner.push_back(int64_t{1});
           inner.push_back(Any(std::vector<Any>{Any(int64_t{2})}));
           all.push_back(Any(std::move(inner)));
         }
         return Any(std::move(all));
       }},
      {"arrays 100,000 deep", [] { return Nest(100000, 0); }},
      {"objects 100,000 deep", [] { return Nest(100000, 1); }},
      {"records 100,000 deep", [] { return Nest(100000, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Any tree = c.make();
      const size_t held = AddressSpaceBytes();
      if (held == 0) _exit(3);
      const rlimit lim{held + (512u << 10), RLIM_INFINITY};
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(4);
      tree.Reset();
      _exit(tree.IsNil() ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
  }
}

// A value whose making throws is not destroyed: the exception reaches the caller, and only
// the records that were made are destroyed.
TEST(AnyStorage, AFailedMakingDestroysNothing) {
  const rtype::Type* t = rtype::TypeOf<Fragile>();
  Fragile source;
  source.Name = std::string(40, 'n');
  const Any held = Any::FromTyped(t, &source);
  struct Case {
    const char* name;
    std::function<Any()> make;
  };
  const Case cases[] = {
      {"a zero", [&] { return Any::Zero(t); }},
      {"a copy of a typed value", [&] { return Any::FromTyped(t, &source); }},
      {"a copy of an untyped value", [&] { return Any(held); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fragile::fail = true;
    EXPECT_THROW(c.make(), std::bad_alloc);
    Fragile::fail = false;
    EXPECT_EQ(Fragile::alive, 2);  // the source and the held copy
  }
  EXPECT_EQ(held.As<Fragile>()->Name, source.Name);
}

// A member moved or copied into the value that holds it replaces that value whole: the member
// is taken before the old value goes (a list member, a map member, a member of a member; the
// member itself a string, a list or a map).
TEST(AnyAssign, AMemberIntoItsHolder) {
  using List = std::vector<Any>;
  using Obj = std::map<std::string, Any>;
  const std::string text(40, 't');  // on the heap, unlike a short text
  const auto listOf = [&] { return Any(List{Any(text), Any(int64_t{2})}); };
  const auto objOf = [&] { return Any(Obj{{"k", Any(List{Any(text), Any(int64_t{7})})}}); };
  const auto nested = [&] { return Any(List{Any(Obj{{"k", Any(Obj{{"j", Any(text)}})}})}); };
  struct Case {
    const char* name;
    std::function<Any()> make;
    std::function<Any&(Any&)> member;
    std::function<bool(const Any&)> check;
  };
  const auto isText = [&](const Any& v) {
    return v.As<std::string>() && *v.As<std::string>() == text;
  };
  const Case cases[] = {
      {"list member", listOf, [](Any& v) -> Any& { return v.As<List>()->front(); }, isText},
      {"map member", objOf, [](Any& v) -> Any& { return v.As<Obj>()->at("k"); },
       [&](const Any& v) {
         return v.As<List>() && v.As<List>()->size() == 2 && isText(v.As<List>()->front()) &&
                *(*v.As<List>())[1].As<int64_t>() == 7;
       }},
      {"member of a member", nested,
       [](Any& v) -> Any& { return v.As<List>()->front().As<Obj>()->at("k"); },
       [&](const Any& v) { return v.As<Obj>() && isText(v.As<Obj>()->at("j")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Any moved = c.make();
    moved = std::move(c.member(moved));
    EXPECT_TRUE(c.check(moved));
    Any copied = c.make();
    copied = c.member(copied);
    EXPECT_TRUE(c.check(copied));
  }
}

// A value whose only owner is itself (through a pointer it holds, or one held in its list or
// map) is freed by the assignment that replaces it: after the last write to it, and together
// with the value just assigned, which nothing else holds.
TEST(AnyAssign, AValueThatOwnsItself) {
  using List = std::vector<Any>;
  using Obj = std::map<std::string, Any>;
  const std::function<void(const std::shared_ptr<Any>&)> shapes[] = {
      [](const std::shared_ptr<Any>& s) { *s = s; },
      [](const std::shared_ptr<Any>& s) { *s = Any(List{Any(int64_t{1}), Any(s)}); },
      [](const std::shared_ptr<Any>& s) { *s = Any(Obj{{"k", Any(s)}}); },
  };
  const std::function<void(Any*)> assignments[] = {
      [](Any* raw) { *raw = Any(Alive{}); },
      [](Any* raw) {
        const Any value = Alive{};
        *raw = value;
      },
      [](Any* raw) {
        Any value = Alive{};
        *raw = std::move(value);
      },
  };
  for (size_t shape = 0; shape < std::size(shapes); shape++) {
    for (size_t how = 0; how < std::size(assignments); how++) {
      SCOPED_TRACE("shape " + std::to_string(shape) + ", assignment " + std::to_string(how));
      auto s = std::make_shared<Any>();
      shapes[shape](s);
      Any* raw = s.get();
      s.reset();
      assignments[how](raw);
      EXPECT_EQ(Alive::alive, 0);
    }
  }
  // Reset and a plain nil assignment free it alike.
  auto s = std::make_shared<Any>();
  *s = s;
  s.get()->Reset();  // s still owns it: nothing is freed under it
  EXPECT_TRUE(s->IsNil());
  *s = s;
  Any* raw = s.get();
  s.reset();
  *raw = nullptr;
}

}  // namespace

namespace {

using Slice = std::vector<Any>;
using Map = std::map<std::string, Any>;

// Where values live: one word inline for trivial values of that size, the heap for the rest.
TEST(AnyStorage, TwoWordsAndWhereValuesLive) {
  static_assert(sizeof(Any) == 16);
  struct Pair {
    int64_t a, b;
  };
  Any i(int64_t{7}), d(2.5), s(std::string(40, 'x')), b(true);
  EXPECT_EQ(*i.As<int64_t>(), 7);
  EXPECT_EQ(*d.As<double>(), 2.5);
  EXPECT_EQ(*b.As<bool>(), true);
  EXPECT_EQ(*s.As<std::string>(), std::string(40, 'x'));
  const auto inside = [](const Any& a) {
    const char* p = static_cast<const char*>(a.data());
    const char* self = reinterpret_cast<const char*>(&a);
    return p >= self && p < self + sizeof(Any);
  };
  EXPECT_TRUE(inside(i));
  EXPECT_TRUE(inside(d));
  EXPECT_TRUE(inside(b));
  EXPECT_FALSE(inside(s));
  // Moves carry either kind of storage; the source ends nil.
  Any moved = std::move(i);
  EXPECT_EQ(*moved.As<int64_t>(), 7);
  EXPECT_TRUE(i.IsNil());
  Any heapMoved = std::move(s);
  EXPECT_EQ(heapMoved.As<std::string>()->size(), 40u);
  EXPECT_TRUE(s.IsNil());
}

// The zero of a string, slice or map takes no storage until it is written: read-only it is
// the one shared zero; written, it gets a value of its own, and no other zero sees the write.
TEST(AnyStorage, ZerosWithoutStorage) {
  for (const rtype::Type* t : {rtype::TypeOf<Slice>(), rtype::TypeOf<Map>(),
                               rtype::TypeOf<std::string>()}) {
    SCOPED_TRACE(t->String());
    const Any a = Any::Zero(t);
    const Any b = Any::Zero(t);
    EXPECT_EQ(a.type(), t);
    EXPECT_EQ(a.data(), b.data());
    EXPECT_TRUE(t->ops->is_zero(a.data()));
    Any c = a;  // a copy of a zero stays a zero
    EXPECT_EQ(std::as_const(c).data(), a.data());
  }
  Any w = Any::Zero(rtype::TypeOf<Slice>());
  const Any untouched = Any::Zero(rtype::TypeOf<Slice>());
  w.As<Slice>()->push_back(int64_t{1});
  EXPECT_NE(std::as_const(w).data(), untouched.data());
  EXPECT_EQ(untouched.As<Slice>()->size(), 0u);
  EXPECT_EQ(w.As<Slice>()->size(), 1u);
  Any m = Any::Zero(rtype::TypeOf<Map>());
  (*m.As<Map>())["k"] = std::string("v");
  EXPECT_EQ(*m.As<Map>()->at("k").As<std::string>(), "v");
  EXPECT_EQ(Any::Zero(rtype::TypeOf<Map>()).As<Map>()->size(), 0u);
  // Comparable zeros compare as values, with or without storage.
  Any text = Any::Zero(rtype::TypeOf<std::string>());
  EXPECT_TRUE(text == Any(std::string()));
  *text.As<std::string>() = "x";
  EXPECT_TRUE(text == Any(std::string("x")));
  EXPECT_FALSE(text == Any::Zero(rtype::TypeOf<std::string>()));
  m.Reset();
  EXPECT_TRUE(m.IsNil());
}

}  // namespace

namespace {

// Readers on several threads reach the shared zeros of several types at once: each type has
// one zero, and every thread sees the same one.
TEST(AnyStorage, SharedZerosAcrossThreads) {
  const rtype::Type* types[] = {rtype::TypeOf<std::vector<Any>>(),
                                rtype::TypeOf<std::map<std::string, Any>>(),
                                rtype::TypeOf<std::string>(), rtype::TypeOf<std::vector<int64_t>>(),
                                rtype::TypeOf<std::vector<std::string>>()};
  constexpr int kThreads = 6;
  std::vector<const void*> seen[kThreads];
  std::vector<base::Thread> threads(kThreads);
  for (int t = 0; t < kThreads; t++) {
    ASSERT_FALSE(threads[t].Start([&, t] {
      for (int round = 0; round < 200; round++) {
        for (size_t k = 0; k < std::size(types); k++) {
          const Any z = Any::Zero(types[k]);
          if (round == 0) seen[t].push_back(z.data());
          if (z.data() != seen[t][k]) seen[t].push_back(nullptr);  // a second zero
        }
      }
    }, base::ThreadOptions{"zeros"}));
  }
  for (base::Thread& th : threads) th.Join();
  for (int t = 0; t < kThreads; t++) {
    ASSERT_EQ(seen[t].size(), std::size(types)) << t;
    EXPECT_EQ(seen[t], seen[0]) << t;
  }
}

}  // namespace

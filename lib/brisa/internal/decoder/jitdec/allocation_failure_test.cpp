// Every allocation of a small decode (by Unmarshal and by the stream decoder) fails in its
// turn: the failure reaches the caller (as std::bad_alloc or as an error, never as a wrong
// result), and the next decode is right. The cases run in a fresh run of this binary whose
// routines have no unwind tables, so that a failed allocation that reaches a generated frame
// ends it. Allocations fail through this binary's operator new, which counts them only while a
// case arms it (one thread at a time).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/io.h"
#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/decoder/jitdec/decode.h"
#include "lib/rtype/any.h"
#include "lib/rtype/record.h"

namespace {

// The allocations left before one fails; negative while no case runs. With failing set, every
// allocation after the first failed one fails too (memory that stays short).
std::atomic<long> allocationsLeft{-1};
std::atomic<bool> stayFailing{false};
std::atomic<bool> failing{false};

bool allocationFails() {
  if (failing.load(std::memory_order_relaxed)) return true;
  if (allocationsLeft.load(std::memory_order_relaxed) < 0) return false;
  if (allocationsLeft.fetch_sub(1, std::memory_order_relaxed) != 0) return false;
  if (stayFailing.load(std::memory_order_relaxed)) failing.store(true);
  return true;
}

void* allocate(size_t n) {
  if (allocationFails()) throw std::bad_alloc();
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocateAligned(size_t n, std::align_val_t al) {
  if (allocationFails()) throw std::bad_alloc();
  const size_t a = static_cast<size_t>(al);
  void* p = std::aligned_alloc(a, (n + a - 1) / a * a);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new(size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void* operator new[](size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void* operator new[](size_t n) { return allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return allocationFails() ? nullptr : std::malloc(n == 0 ? 1 : n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return allocationFails() ? nullptr : std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace allocation_failure_test {

// A "string"-option integer, nested records and lists and an untyped member.
struct Rec {
  int64_t Q = 0;
  std::vector<Rec> Kids;
  std::vector<std::vector<int64_t>> L;
  rtype::Any A;
};
RTYPE_RECORD(Rec, RTYPE_FIELD(Q, R"(json:"q,string")"), RTYPE_FIELD(Kids, R"(json:"k")"),
             RTYPE_FIELD(L, R"(json:"l")"), RTYPE_FIELD(A, R"(json:"a")"));

// A record that its own members may own (an untyped value, a list or map of them, or a
// pointer holding the only pointer to it).
struct SelfOwned {
  int64_t C = 0;
  rtype::Any A;
  std::vector<rtype::Any> L;
  std::map<std::string, rtype::Any> M;
  std::shared_ptr<SelfOwned> P;
  std::vector<std::shared_ptr<SelfOwned>> PL;
};
RTYPE_RECORD(SelfOwned, RTYPE_FIELD(C, R"(json:"c")"), RTYPE_FIELD(A, R"(json:"a")"),
             RTYPE_FIELD(L, R"(json:"l")"), RTYPE_FIELD(M, R"(json:"m")"),
             RTYPE_FIELD(P, R"(json:"p")"), RTYPE_FIELD(PL, R"(json:"pl")"));

// Records that can own nothing but their own members.
struct Plain {
  std::string Key;
  int64_t N = 0;
  std::vector<std::string> Tags;
  std::map<std::string, std::string> Labels;
  std::optional<std::string> Note;
};
RTYPE_RECORD(Plain, RTYPE_FIELD(Key, R"(json:"key")"), RTYPE_FIELD(N, R"(json:"n")"),
             RTYPE_FIELD(Tags, R"(json:"tags")"), RTYPE_FIELD(Labels, R"(json:"labels")"),
             RTYPE_FIELD(Note, R"(json:"note")"));

// The record of a process's first decode.
struct First {
  int64_t A = 0;
  std::string S;
};
RTYPE_RECORD(First, RTYPE_FIELD(A, R"(json:"a")"), RTYPE_FIELD(S, R"(json:"s")"));

}  // namespace allocation_failure_test

namespace brisa {
namespace {

using allocation_failure_test::First;
using allocation_failure_test::Plain;
using allocation_failure_test::Rec;
using allocation_failure_test::SelfOwned;

constexpr char kChild[] = "BRISA_ALLOCATION_FAILURE_CHILD";

// Malformed and well-formed documents: mismatches, quoted integers that do not parse, unknown
// members, syntax errors inside nested records, untyped members.
const char* const kDocuments[] = {
    R"([{"l":[["a"]],"zz":[1,{"a":2}],"l":[[1,2],[3]]},{"k":[{"l":[["a"]]},{"zz":[1]}]},)"
    R"({"k":[{"q":"12x","k":[{"q":"12x","zz":[1]]})",
    R"([{"l":[["a"]],"k":[{"q":"12x"},{"q":"4x"}],"zz":1,"k":[{"k":[{"q":"1","l":[[1,2],}]}]}])",
    R"([{"q":"1","a":{"x":[1,2,{"y":"z\u00e9"}],"w":null},"k":[{"q":"2","a":[1.5,"s",true]}]},)"
    R"({"q":"3x","a":1,"l":[[1],[2,"b"]]}])",
    R"([{"q":"1","a":{"x":[1,2,{"y":"z"}]}},{"a":{"x":[1,2,{"y":"z"}}]}])",
    R"([{"q":"1","a":{"x":[1,2,{"y":"z"}]}},{"a":[1,2,3]},{"a":"abc"}])",
    // Numbers that the generic value decoder notes, reading some of them costs an allocation.
    R"([{"q":"1","a":[1.5,12.25,{"k":1e400,"j":"1e999"}]},{"a":-1e309},{"a":1e0000000001}])",
};

// What show makes, with no allocation failing or counted meanwhile: a decode's outcome told
// after the decode.
std::string uncounted(const std::function<std::string()>& show) {
  const long left = allocationsLeft.exchange(-1);
  const bool wasFailing = failing.exchange(false);
  std::string out = show();
  failing.store(wasFailing);
  allocationsLeft.store(left);
  return out;
}

// An outcome: "error: " and the error's text, or "ok " and the value's JSON text.
template <typename T>
std::string outcome(const base::Error& err, const T& v) {
  if (err) return "error: " + err.Message();
  auto text = Marshal(v);
  return text.ok() ? "ok " + *text : "ok, unencodable: " + text.err().Message();
}

// Whether an outcome (of one value or of a stream of them) tells of no error.
bool succeeded(const std::string& outcome) { return outcome.find("error: ") == std::string::npos; }

// The decode of text into a fresh T: its outcome.
template <typename T>
std::string decoded(const std::string& text) {
  T v{};
  const base::Error err = Unmarshal(text, &v);
  return uncounted([&] { return outcome(err, v); });
}

// The values of the stream text + " " + text, decoded into fresh Ts by the stream decoder: each
// one's outcome and ";", up to the first error.
template <typename T>
std::string streamed(const std::string& text) {
  base::StringReader r(text + " " + text);
  const std::unique_ptr<StreamDecoder> d = ConfigDefault().NewDecoder(&r);
  std::string out;
  for (;;) {
    T v{};
    const base::Error err = d->Decode(&v);
    if (err == base::ErrEOF) return out;
    out += uncounted([&] { return outcome(err, v) + ";"; });
    if (err) return out;
  }
}

// Fails each allocation of decode in its turn, the first to the last (with staying, the ones
// after it too): 0 when each failure reached the caller (or left the result as it is) and the
// decode after it is right.
int failEachAllocation(const std::function<std::string()>& decode, bool staying) {
  const std::string want = decode();  // the routines built, outside the count
  stayFailing.store(staying);
  for (long n = 0;; n++) {
    std::string got;
    bool threw = false;
    allocationsLeft.store(n);
    try {
      got = decode();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    failing.store(false);
    const bool failed = allocationsLeft.exchange(-1) < 0;
    // A failure may surface as an error, never as a success with another value.
    if (!threw && got != want && (succeeded(got) || !failed)) {
      fprintf(stderr, "allocation %ld failed: %s, not %s\n", n, got.c_str(), want.c_str());
      return 1;
    }
    if (const std::string next = decode(); next != want) {
      fprintf(stderr, "after allocation %ld failed: %s, not %s\n", n, next.c_str(), want.c_str());
      return 1;
    }
    if (!failed) return 0;  // the decode took fewer allocations than n
  }
}

// Set when a failed decode into an untyped value holding the caller's pointer let that pointer,
// or the record it points at, go.
std::atomic<bool> heldLost{false};

// The decode of text into an untyped value that holds the only pointer to a record: its
// outcome; the value keeps the pointer and the record whether the decode fails or not.
std::string decodedIntoHeld(const std::string& text) {
  std::shared_ptr<Rec> r(new Rec());
  Rec* raw = r.get();
  const std::weak_ptr<Rec> watch = r;
  rtype::Any v(std::move(r));
  auto kept = [&] {
    const auto* p = v.As<std::shared_ptr<Rec>>();
    if (watch.expired() || p == nullptr || p->get() != raw) heldLost.store(true);
  };
  base::Error err;
  try {
    err = Unmarshal(text, &v);
  } catch (const std::bad_alloc&) {
    kept();
    throw;
  }
  kept();
  return uncounted([&] { return outcome(err, *raw); });
}

// Records for the untyped target that holds a pointer to one.
const char* const kRecords[] = {
    R"({"q":"1","a":{"x":[1,2,{"y":"z"}]},"k":[{"q":"2","a":[1.5,"s",true]}],"l":[[1],[2]]})",
    R"({"k":[{"q":"12x","l":[["a"]]}],"a":[1,{"b":null}],"zz":[1,{"a":2}]})",
};

// An untyped member of a record that may own it, as JSON text with "self" for the record.
std::string shownOwned(const rtype::Any& a, const SelfOwned* self) {
  if (const auto* p = a.As<std::shared_ptr<SelfOwned>>()) {
    return p->get() == self ? "self" : "other";
  }
  if (const auto* p = a.As<std::shared_ptr<std::shared_ptr<SelfOwned>>>()) {
    return *p && (*p)->get() == self ? "&self" : "&other";
  }
  if (const auto* l = a.As<std::vector<rtype::Any>>()) {
    std::string out = "[";
    for (const rtype::Any& e : *l) out += shownOwned(e, self) + ",";
    return out + "]";
  }
  if (const auto* m = a.As<std::map<std::string, rtype::Any>>()) {
    std::string out = "{";
    for (const auto& [k, e] : *m) out += k + ":" + shownOwned(e, self) + ",";
    return out + "}";
  }
  auto text = Marshal(a);
  return text.ok() ? *text : "unencodable";
}

// A record that may own itself, as text.
std::string shownOwned(const SelfOwned& r) {
  std::string out = "c=" + std::to_string(r.C) + " a=" + shownOwned(r.A, &r) + " l=";
  for (const rtype::Any& e : r.L) out += shownOwned(e, &r) + ",";
  out += " m=";
  for (const auto& [k, e] : r.M) out += k + ":" + shownOwned(e, &r) + ",";
  out += std::string(" p=") + (r.P == nullptr ? "null" : r.P.get() == &r ? "self" : "other");
  out += " pl=";
  for (const auto& e : r.PL) {
    out += std::string(e == nullptr ? "null" : e.get() == &r ? "self" : "other") + ",";
  }
  return out;
}

// The decode of text into a record that one of its members owns (shape makes the link): its
// outcome, the record told as shownOwned does while it lives. The record must live to the
// decode's last write, whether the decode fails or not: a write after it goes lands in freed
// memory (which the allocator or the sanitizers see).
std::string decodedIntoSelfOwned(int shape, const std::string& text) {
  std::shared_ptr<SelfOwned> r(new SelfOwned());
  switch (shape) {
    case 0: r->A = r; break;
    case 1: r->L = {rtype::Any(r)}; break;
    case 2: r->M = {{"k", rtype::Any(r)}}; break;
    case 3: r->P = r; break;
    case 4: r->PL = {r}; break;
    case 5: r->A = rtype::Any(std::vector<rtype::Any>{rtype::Any(r)}); break;
    default: r->A = std::make_shared<std::shared_ptr<SelfOwned>>(r); break;
  }
  SelfOwned* raw = r.get();
  const std::weak_ptr<SelfOwned> watch = r;
  r.reset();
  base::Error err;
  bool threw = false;
  try {
    err = Unmarshal(text, raw);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  const std::string out = uncounted([&] {
    if (threw) return std::string();
    if (err) return "error: " + err.Message();
    return watch.expired() ? std::string("ok, let go") : "ok " + shownOwned(*raw);
  });
  if (!watch.expired()) {
    // Taken out first: they may hold the record.
    auto a = std::move(raw->A);
    auto l = std::move(raw->L);
    auto m = std::move(raw->M);
    auto p = std::move(raw->P);
    auto pl = std::move(raw->PL);
  }
  if (threw) throw std::bad_alloc();
  return out;
}

// Documents that replace, empty or drop what owns the record, then write the record again.
const char* const kSelfOwnedDocuments[] = {
    R"({"a":null,"c":2})",        R"({"a":5,"c":2})",           R"({"a":[1,{"b":2}],"c":2})",
    R"({"l":null,"c":2})",        R"({"l":[],"c":2})",          R"({"l":[5,"x"],"c":2})",
    R"({"m":null,"c":2})",        R"({"m":{"k":1,"k":2},"c":2})", R"({"p":null,"c":2})",
    R"({"pl":null,"c":2})",       R"({"pl":[],"c":2})",         R"({"pl":[null],"c":2})",
};

TEST(JitdecAllocationFailure, Child) {
  if (getenv(kChild) == nullptr) {
    GTEST_SKIP() << "the child of JitdecAllocationFailure.EveryAllocationFailsInItsTurn";
  }
  internal::decoder::jitdec::SetUnwindTablesForTesting(false);
  int code = 0;
  for (const bool staying : {false, true}) {
    for (const char* doc : kDocuments) {
      const std::string text = doc;
      code |= failEachAllocation([&] { return decoded<std::vector<Rec>>(text); }, staying);
      code |= failEachAllocation([&] { return decoded<rtype::Any>(text); }, staying);
      code |= failEachAllocation(
          [&] { return decoded<std::vector<std::map<std::string, rtype::Any>>>(text); },
          staying);
      code |= failEachAllocation([&] { return streamed<std::vector<Rec>>(text); }, staying);
      code |= failEachAllocation([&] { return streamed<rtype::Any>(text); }, staying);
    }
    for (const char* doc : kRecords) {
      const std::string text = doc;
      code |= failEachAllocation([&] { return decodedIntoHeld(text); }, staying);
    }
    for (int shape = 0; shape < 7; shape++) {
      for (const char* doc : kSelfOwnedDocuments) {
        const std::string text = doc;
        code |= failEachAllocation([&] { return decodedIntoSelfOwned(shape, text); }, staying);
      }
    }
  }
  if (heldLost.load()) {
    fprintf(stderr, "a failed decode let the held pointer or its record go\n");
    code = 1;
  }
  _exit(code);
}

// The allocations that f makes.
long allocationsOf(const std::function<void()>& f) {
  constexpr long kMany = 1L << 40;
  allocationsLeft.store(kMany);
  f();
  return kMany - allocationsLeft.exchange(-1);
}

// A list that a decode shortens, of elements that can own nothing but their members (records
// of texts, numbers, lists and maps of texts, lists of texts), drops its tail in place: nothing
// is set aside, so the decode allocates no more than it does into a list of its first element.
TEST(JitdecAllocationFailure, AShortenedListOfElementsThatOwnNothingIsShortenedInPlace) {
  constexpr size_t kLong = 1000;
  auto check = [&](auto full, const std::string& text) {
    using List = decltype(full);
    List warm = full;
    EXPECT_FALSE(Unmarshal(text, &warm));  // the routine built, the element type looked at
    List one(full.begin(), full.begin() + 1);
    const long intoOne = allocationsOf([&] { EXPECT_FALSE(Unmarshal(text, &one)); });
    List list = full;
    const long intoLong = allocationsOf([&] { EXPECT_FALSE(Unmarshal(text, &list)); });
    EXPECT_EQ(list.size(), 1u) << text;
    EXPECT_LE(intoLong, intoOne) << text;
  };
  Plain p{std::string(40, 'k'), 1, {std::string(40, 't')}, {{"a", std::string(40, 'l')}}, "n"};
  check(std::vector<Plain>(kLong, p), R"([{"key":"x"}])");
  check(std::vector<std::vector<std::string>>(kLong, {std::string(40, 's')}), R"([["x"]])");
  check(std::vector<std::map<std::string, int64_t>>(kLong, {{"k", 1}}), R"([{"k":2}])");
  check(std::vector<std::optional<Plain>>(kLong, p), R"([{"n":2}])");
  check(std::vector<std::array<Plain, 2>>(kLong), R"([[{"n":2}]])");
}

constexpr char kFirstDecodeChild[] = "BRISA_FIRST_DECODE_CHILD";

// The first decode of a fresh process (its routine built, the loader used for the first time)
// with its nth allocation failing (with staying, every one from the nth on): 0 when the failure
// reached the caller (or the decode succeeded) and the next decode is right, 2 when it took
// fewer than n allocations.
int firstDecodeFailingFrom(long n, bool staying) {
  constexpr char kText[] = R"({"a":1,"s":"x"})";
  auto right = [](const First& f) { return f.A == 1 && f.S == "x"; };
  stayFailing.store(staying);
  allocationsLeft.store(n);
  First f;
  base::Error err;
  bool threw = false;
  try {
    err = Unmarshal(kText, &f);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  failing.store(false);
  const bool failed = allocationsLeft.exchange(-1) < 0;
  if (!threw && !err && !right(f)) {
    fprintf(stderr, "allocation %ld failing: a wrong value\n", n);
    return 1;
  }
  if (!failed && (threw || err)) {
    fprintf(stderr, "allocation %ld failing: failed without a failed allocation\n", n);
    return 1;
  }
  First next;
  if (Unmarshal(kText, &next) || !right(next)) {
    fprintf(stderr, "allocation %ld failing: the next decode is wrong\n", n);
    return 1;
  }
  return failed ? 0 : 2;
}

// Each first decode in a process of its own, forked from this one, which decodes nothing.
TEST(JitdecAllocationFailure, FirstDecodeChild) {
  if (getenv(kFirstDecodeChild) == nullptr) {
    GTEST_SKIP() << "the child of JitdecAllocationFailure.FailingFromTheNthInAFreshProcess";
  }
  internal::decoder::jitdec::SetUnwindTablesForTesting(false);
  int code = 0;
  for (const bool staying : {true, false}) {
    for (long n = 0;; n++) {
      const pid_t pid = fork();
      if (pid < 0) _exit(1);
      if (pid == 0) _exit(firstDecodeFailingFrom(n, staying));
      int status = 0;
      if (waitpid(pid, &status, 0) != pid) _exit(1);
      if (!WIFEXITED(status)) {
        fprintf(stderr, "allocations from %ld failing (staying %d): ended by signal %d\n", n,
                staying, WTERMSIG(status));
        code = 1;
        continue;
      }
      if (WEXITSTATUS(status) == 2) break;
      if (WEXITSTATUS(status) != 0) code = 1;
    }
  }
  _exit(code);
}

// A fresh process's first decode, on each back end, with every allocation failing from the
// nth on (and with the nth alone failing), for each n: the failure reaches the caller as
// std::bad_alloc or an error, no process ends by a signal, and the decode after it is right.
TEST(JitdecAllocationFailure, FailingFromTheNthInAFreshProcess) {
  const char* const backEnds[] = {"", "BRISA_USE_OPTDEC=1", "BRISA_USE_FASTMAP=1"};
  std::vector<pid_t> pids;
  for (const char* env : backEnds) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (*env != 0) putenv(const_cast<char*>(env));
      setenv(kFirstDecodeChild, "1", 1);
      const char* argv[] = {"brisa_jit_test",
                            "--gtest_filter=JitdecAllocationFailure.FirstDecodeChild", nullptr};
      execv("/proc/self/exe", const_cast<char* const*>(argv));
      _exit(127);
    }
    pids.push_back(pid);
  }
  for (size_t i = 0; i < pids.size(); i++) {
    int status = 0;
    ASSERT_EQ(waitpid(pids[i], &status, 0), pids[i]);
    ASSERT_TRUE(WIFEXITED(status)) << backEnds[i] << ": ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "back end " << backEnds[i];
  }
}

TEST(JitdecAllocationFailure, EveryAllocationFailsInItsTurn) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv(kChild, "1", 1);
    const char* argv[] = {"brisa_jit_test", "--gtest_filter=JitdecAllocationFailure.Child",
                          nullptr};
    execv("/proc/self/exe", const_cast<char* const*>(argv));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace brisa

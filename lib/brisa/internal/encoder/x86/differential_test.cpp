// The generated routines against the interpreter: about eighty types (records of mixed fields,
// and lists, maps, optionals and pointers of them) filled with seeded random values must encode
// to the same bytes or fail with the same error under each option word; then buffer growth,
// nesting at and past the limit, NaN and infinities, sorted maps and a 512 KiB worker stack.
#include <array>
#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "lib/base/thread.h"
#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/encoder/encoder.h"
#include "lib/brisa/internal/encoder/vm.h"
#include "lib/brisa/internal/encoder/x86/encode.h"
#include "lib/brisa/internal/rt/number.h"
#include "lib/rtype/any.h"
#include "lib/rtype/record.h"

namespace x86_diff {

using namespace brisa::internal::encoder;
using Rng = std::mt19937_64;

// ---- random values ------------------------------------------------------------------------

// Texts with the characters quoting must treat: quotes, backslashes, controls, HTML-sensitive
// ones, multi-byte UTF-8 and invalid bytes; now and then one long enough for the kernels.
std::string randomText(Rng& r) {
  static const char* pieces[] = {"a", "Z", "0", " ", "\"", "\\", "\n", "\t", "\x01", "\x1f", "<", ">", "&",
                                 "\xc3\xa9", "\xe2\x80\xa8", "\xf0\x9f\x98\x80", "\xff", "\xc3", "/", "key"};
  size_t n = r() % 8 == 0 ? 40 + r() % 200 : r() % 12;
  std::string s;
  for (size_t i = 0; i < n; i++) s += pieces[r() % std::size(pieces)];
  return s;
}

template <class T>
void Fill(T& v, Rng& r);

template <class T>
void FillScalar(T& v, Rng& r) {
  if constexpr (std::is_same_v<T, bool>) {
    v = r() & 1;
  } else if constexpr (std::is_floating_point_v<T>) {
    switch (r() % 16) {
      case 0: v = std::numeric_limits<T>::quiet_NaN(); break;
      case 1: v = std::numeric_limits<T>::infinity(); break;
      case 2: v = -std::numeric_limits<T>::infinity(); break;
      case 3: v = 0; break;
      case 4: v = static_cast<T>(1e21); break;
      case 5: v = static_cast<T>(1e-7); break;
      default: v = static_cast<T>(std::ldexp(static_cast<double>(static_cast<int64_t>(r())), -static_cast<int>(r() % 80)));
    }
  } else {
    v = static_cast<T>(r());
    if (r() % 4 == 0) v = 0;
  }
}

template <class T>
struct Filler {
  static void Do(T& v, Rng& r) {
    if constexpr (std::is_arithmetic_v<T>) {
      FillScalar(v, r);
    } else {
      v.fill(r);
    }
  }
};
template <>
struct Filler<std::string> {
  static void Do(std::string& v, Rng& r) { v = randomText(r); }
};
template <>
struct Filler<brisa::internal::rt::JsonNumber> {
  static void Do(brisa::internal::rt::JsonNumber& v, Rng& r) {
    static const char* nums[] = {"", "0", "-12", "3.25e10", "1e", "abc", "007", "12345678901234567890"};
    v.assign(nums[r() % std::size(nums)]);
  }
};
template <class E>
struct Filler<std::vector<E>> {
  static void Do(std::vector<E>& v, Rng& r) {
    v.resize(r() % 5);
    for (auto& e : v) Fill(e, r);
  }
};
template <class K, class V>
struct Filler<std::map<K, V>> {
  static void Do(std::map<K, V>& m, Rng& r) {
    size_t n = r() % 5;
    for (size_t i = 0; i < n; i++) {
      K k;
      Fill(k, r);
      Fill(m[k], r);
    }
  }
};
template <class E>
struct Filler<std::optional<E>> {
  static void Do(std::optional<E>& v, Rng& r) {
    if (r() % 3 == 0) return v.reset();
    v.emplace();
    Fill(*v, r);
  }
};
template <class E>
struct Filler<std::shared_ptr<E>> {
  static void Do(std::shared_ptr<E>& v, Rng& r) {
    if (r() % 3 == 0) return v.reset();
    v = std::make_shared<E>();
    Fill(*v, r);
  }
};
template <class E, size_t N>
struct Filler<std::array<E, N>> {
  static void Do(std::array<E, N>& v, Rng& r) {
    for (auto& e : v) Fill(e, r);
  }
};
template <>
struct Filler<rtype::Any> {
  static void Do(rtype::Any& v, Rng& r) {
    switch (r() % 4) {
      case 0: v = nullptr; break;
      case 1: v = rtype::Any(static_cast<int64_t>(r())); break;
      case 2: v = rtype::Any(randomText(r)); break;
      default: v = rtype::Any(std::vector<double>{1.5, static_cast<double>(r() % 100)});
    }
  }
};

template <class T>
void Fill(T& v, Rng& r) {
  Filler<T>::Do(v, r);
}

// ---- the record types ---------------------------------------------------------------------

// A value with a JSON marshaler (its text, which may be invalid JSON) and one with a text one.
struct Raw {
  std::string Text;
  base::Result<std::string> MarshalJSON() const { return Text; }
  friend bool operator==(const Raw&, const Raw&) = default;
  void fill(Rng& r) {
    static const char* texts[] = {"1", " {\"a\" : [1, 2]} ", "\"s\"", "{bad", "null"};
    Text = texts[r() % std::size(texts)];
  }
};
RTYPE_RECORD(Raw, RTYPE_FIELD(Text, ""));

struct Label {
  std::string V;
  base::Result<std::string> MarshalText() const { return "<" + V + ">"; }
  friend bool operator==(const Label&, const Label&) = default;
  void fill(Rng& r) { V = randomText(r); }
};
RTYPE_RECORD(Label, RTYPE_FIELD(V, ""));

template <class A, class B, class C>
struct Tri {
  A F1{};
  B F2{};
  C F3{};
  friend bool operator==(const Tri&, const Tri&) = default;
  void fill(Rng& r) {
    Fill(F1, r);
    Fill(F2, r);
    Fill(F3, r);
  }
};

#define DIFF_RECORD(Name, A, B, C)                                                          \
  using Name = Tri<A, B, C>;                                                                \
  RTYPE_RECORD(Name, RTYPE_FIELD(F1, R"(json:"a")"), RTYPE_FIELD(F2, R"(json:"b,omitempty")"), \
               RTYPE_FIELD(F3, R"(json:"c_field,string")"))

using I32s = std::vector<int32_t>;
using Bytes = std::vector<uint8_t>;
using StrMap = std::map<std::string, int64_t>;
using IntMap = std::map<int64_t, std::string>;
using U8Map = std::map<uint8_t, bool>;
using OptStr = std::optional<std::string>;
using PtrI32 = std::shared_ptr<int32_t>;
using Arr3 = std::array<int16_t, 3>;
using Number = brisa::internal::rt::JsonNumber;
using OptVec = std::optional<std::vector<std::string>>;
using LabelMap = std::map<std::string, Label>;

DIFF_RECORD(R01, bool, int8_t, std::string);
DIFF_RECORD(R02, int16_t, int32_t, int64_t);
DIFF_RECORD(R03, uint8_t, uint16_t, uint32_t);
DIFF_RECORD(R04, uint64_t, float, double);
DIFF_RECORD(R05, std::string, std::string, bool);
DIFF_RECORD(R06, Bytes, I32s, StrMap);
DIFF_RECORD(R07, IntMap, U8Map, OptStr);
DIFF_RECORD(R08, PtrI32, Arr3, Number);
DIFF_RECORD(R09, rtype::Any, Raw, Label);
DIFF_RECORD(R10, OptVec, LabelMap, double);
DIFF_RECORD(R11, R01, R02, R03);
DIFF_RECORD(R12, std::vector<R04>, std::shared_ptr<R05>, std::optional<R06>);
DIFF_RECORD(R13, R11, std::vector<R11>, int64_t);
using R07Map = std::map<std::string, R07>;
DIFF_RECORD(R14, R13, R12, R07Map);
using I8sMap = std::map<std::string, std::vector<int8_t>>;
DIFF_RECORD(R15, std::vector<std::vector<float>>, I8sMap, Bytes);
using R01Pair = std::array<R01, 2>;
DIFF_RECORD(R16, std::shared_ptr<std::shared_ptr<std::string>>, R01Pair, uint16_t);
DIFF_RECORD(R17, R14, R09, R10);
using R08Map = std::map<int64_t, R08>;
DIFF_RECORD(R18, std::vector<rtype::Any>, R08Map, std::optional<double>);
using F32Map = std::map<int32_t, float>;
DIFF_RECORD(R19, std::vector<Raw>, std::vector<Label>, F32Map);
DIFF_RECORD(R20, R17, R18, R19);

// ---- the two back ends --------------------------------------------------------------------

struct Outcome {
  bool ok = false;
  std::string text;  // the output, or the error's text

  bool operator==(const Outcome&) const = default;
  friend void PrintTo(const Outcome& o, std::ostream* os) {
    *os << (o.ok ? "ok " : "error ") << o.text.size() << " bytes: " << o.text.substr(0, 300);
  }
};

using Entry = base::Error (*)(Buf*, const rtype::Type*, const void*, Stack*, Options);

Outcome run(Entry e, const rtype::Type* t, const void* v, Options fv) {
  Buf b(4096);
  Stack* s = NewStack();
  base::Error err = e(&b, t, v, s, fv);
  const bool clean = s->sp == 0;
  if (err) ResetStack(s);
  FreeStack(s);
  if (err) return Outcome{false, err.Message()};
  EXPECT_TRUE(clean) << "a successful encode left states on the stack";
  return Outcome{true, std::string(b.View())};
}

Outcome vm(const rtype::Type* t, const void* v, Options fv) { return run(&EncodeTypedPointer, t, v, fv); }
Outcome jit(const rtype::Type* t, const void* v, Options fv) { return run(&x86::EncodeTypedPointer, t, v, fv); }

const Options kWords[] = {0, SortMapKeys, NoNullSliceOrMap, EncodeNullForInfOrNan,
                          SortMapKeys | NoNullSliceOrMap | EncodeNullForInfOrNan | CompactMarshaler |
                              NoQuoteTextMarshaler | NoValidateJSONMarshaler};

struct Counts {
  int ok = 0;
  int failed = 0;
};

template <class T>
void compareType(uint64_t seed, int rounds, Counts* c) {
  Rng r(seed);
  const rtype::Type* t = rtype::TypeOf<T>();
  for (int i = 0; i < rounds; i++) {
    T v{};
    Fill(v, r);
    for (Options fv : kWords) {
      Outcome want = vm(t, &v, fv);
      Outcome got = jit(t, &v, fv);
      ASSERT_EQ(want, got) << t->String() << " seed " << seed << " round " << i << " options " << fv;
      ASSERT_TRUE(x86::HasRoutine(t, false)) << t->String();
      (want.ok ? c->ok : c->failed)++;
    }
  }
}

template <class T>
void compareFamily(uint64_t seed, Counts* c) {
  compareType<T>(seed, 12, c);
  compareType<std::vector<T>>(seed + 1, 6, c);
  compareType<std::map<std::string, T>>(seed + 2, 6, c);
  compareType<std::shared_ptr<T>>(seed + 3, 6, c);
}

TEST(X86Differential, RandomValuesOfManyTypesEncodeAlike) {
  Counts c;
  compareFamily<R01>(1, &c);
  compareFamily<R02>(10, &c);
  compareFamily<R03>(20, &c);
  compareFamily<R04>(30, &c);
  compareFamily<R05>(40, &c);
  compareFamily<R06>(50, &c);
  compareFamily<R07>(60, &c);
  compareFamily<R08>(70, &c);
  compareFamily<R09>(80, &c);
  compareFamily<R10>(90, &c);
  compareFamily<R11>(100, &c);
  compareFamily<R12>(110, &c);
  compareFamily<R13>(120, &c);
  compareFamily<R14>(130, &c);
  compareFamily<R15>(140, &c);
  compareFamily<R16>(150, &c);
  compareFamily<R17>(160, &c);
  compareFamily<R18>(170, &c);
  compareFamily<R19>(180, &c);
  compareFamily<R20>(190, &c);
  // Both outcomes were exercised: the random values fail now and then (NaN, bad numbers,
  // bad marshaler output) and succeed mostly.
  EXPECT_GT(c.ok, 0);
  EXPECT_GT(c.failed, 0);
}

TEST(X86Differential, FloatsWithAndWithoutTheNullOption) {
  const double cases[] = {std::nan(""), INFINITY, -INFINITY, 0.0, -0.0, 1e21, 1e-7, 123.456, 5e-324};
  for (double d : cases) {
    R04 v;
    v.F2 = static_cast<float>(d);
    v.F3 = d;
    for (Options fv : {Options{0}, EncodeNullForInfOrNan}) {
      Outcome want = vm(rtype::TypeOf<R04>(), &v, fv);
      EXPECT_EQ(want, jit(rtype::TypeOf<R04>(), &v, fv)) << d << " options " << fv;
      if (!std::isfinite(d)) {
        EXPECT_EQ(want.ok, fv != 0) << d;
      }
    }
  }
}

TEST(X86Differential, SortedMapsComeOutSorted) {
  std::map<int64_t, std::string> m{{10, "x"}, {9, "y"}, {-1, "z"}, {100, "w"}};
  Outcome got = jit(rtype::TypeOf<decltype(m)>(), &m, SortMapKeys);
  EXPECT_EQ(got, vm(rtype::TypeOf<decltype(m)>(), &m, SortMapKeys));
  EXPECT_EQ(got.text, R"({"-1":"z","10":"x","100":"w","9":"y"})");
  got = jit(rtype::TypeOf<decltype(m)>(), &m, 0);
  EXPECT_EQ(got.text, R"({"-1":"z","9":"y","10":"x","100":"w"})");
}

// Outputs around the pooled buffer's 4 KiB and the 1 MiB pool limit grow the buffer from inside
// the routine, between texts, numbers and strings.
TEST(X86Differential, BufferGrowthAcross4KiBAnd1MiB) {
  for (size_t total : {4000u, 4096u, 4200u, 1u << 20, (1u << 20) + 4096}) {
    std::vector<R05> v;
    size_t n = 0;
    Rng r(total);
    while (n < total) {
      R05 e;
      e.F1 = std::string(1 + r() % 300, 'x');
      e.F2 = randomText(r);
      n += e.F1.size() + e.F2.size() + 20;
      v.push_back(std::move(e));
    }
    Outcome want = vm(rtype::TypeOf<decltype(v)>(), &v, 0);
    Outcome got = jit(rtype::TypeOf<decltype(v)>(), &v, 0);
    ASSERT_TRUE(want.ok);
    EXPECT_GE(want.text.size(), total);
    EXPECT_EQ(want, got) << total;
  }
}

// Strings of every length up to past the inline limit, with one byte that needs escaping (or a
// byte just outside that set) at every position: the inline copy and the kernel agree.
TEST(X86Differential, StringsOfEveryLengthWithAnEscapeAtEveryPosition) {
  const char marks[] = {'"', '\\', '\n', '\x01', '\x1f', '\x20', '\x7f', '\x80', '\xff', '\0'};
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 40; n++) lengths.push_back(n);
  for (size_t n : {63u, 64u, 65u, 127u, 128u, 129u, 200u}) lengths.push_back(n);
  const rtype::Type* one = rtype::TypeOf<std::string>();
  const rtype::Type* list = rtype::TypeOf<std::vector<std::string>>();
  for (size_t n : lengths) {
    for (size_t pos = 0; pos <= n; pos++) {
      for (char m : marks) {
        std::string v(n, 'a');
        if (pos < n) v[pos] = m;  // pos == n: nothing to escape
        Outcome got = jit(one, &v, 0);
        ASSERT_EQ(vm(one, &v, 0), got) << n << " " << pos << " " << int(m);
        std::vector<std::string> l = {v, "b", v};
        ASSERT_EQ(vm(list, &l, 0), jit(list, &l, 0)) << n << " " << pos << " " << int(m);
        if (pos == n) {
          ASSERT_EQ(got.text, '"' + v + '"');
          break;
        }
      }
    }
  }
}

// A short string's inline read is 16 bytes wide: one that ends right before an unreadable page
// must go to the kernel, not fault. The string's (data, size) words are pointed at such bytes.
TEST(X86Differential, ShortStringsBeforeAnUnreadablePage) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  char* end = static_cast<char*>(map) + page;
  ASSERT_EQ(mprotect(end, page, PROT_NONE), 0);
  std::memset(map, 'q', page);
  end[-3] = '"';
  for (size_t n = 1; n <= 17; n++) {
    std::string v;
    std::string want = '"' + std::string(end - n, n) + '"';
    if (n >= 3) want.replace(n - 2, 1, "\\\"");
    char saved[sizeof(std::string)];
    std::memcpy(saved, &v, sizeof saved);
    const char* data = end - n;
    std::memcpy(reinterpret_cast<char*>(&v), &data, 8);
    std::memcpy(reinterpret_cast<char*>(&v) + 8, &n, 8);
    Outcome got = jit(rtype::TypeOf<std::string>(), &v, 0);
    std::memcpy(static_cast<void*>(&v), saved, sizeof saved);
    EXPECT_EQ(got, (Outcome{true, want})) << n;
  }
  munmap(map, 2 * page);
}

// Records of numbers and literals only: a run of them gets one room check, so growth must land
// right at every position inside such a run.
struct Scalars {
  int64_t A = 0;
  uint64_t B = 0;
  int32_t C = 0;
  bool D = false;
  int8_t E = 0;
  void fill(Rng& r) {
    Fill(A, r);
    Fill(B, r);
    Fill(C, r);
    Fill(D, r);
    Fill(E, r);
  }
};
RTYPE_RECORD(Scalars, RTYPE_FIELD(A, R"(json:"a")"), RTYPE_FIELD(B, R"(json:"b")"),
             RTYPE_FIELD(C, R"(json:"c")"), RTYPE_FIELD(D, R"(json:"d")"), RTYPE_FIELD(E, R"(json:"e")"));
struct PaddedScalars {
  std::string Pad;
  std::vector<Scalars> L;
};
RTYPE_RECORD(PaddedScalars, RTYPE_FIELD(Pad, R"(json:"pad")"), RTYPE_FIELD(L, R"(json:"l")"));

TEST(X86Differential, GrowthInsideARunOfScalars) {
  Rng r(99);
  const rtype::Type* t = rtype::TypeOf<PaddedScalars>();
  for (size_t pad = 0; pad < 80; pad++) {
    PaddedScalars v;
    v.Pad.assign(pad, 'p');
    v.L.resize(100);
    for (Scalars& e : v.L) Fill(e, r);
    Outcome want = vm(t, &v, 0);
    ASSERT_TRUE(want.ok);
    ASSERT_GT(want.text.size(), 4096u);
    ASSERT_EQ(want, jit(t, &v, 0)) << pad;
  }
}

struct Widths {
  int8_t I8 = 0;
  int16_t I16 = 0;
  int32_t I32 = 0;
  int64_t I64 = 0;
  uint8_t U8 = 0;
  uint16_t U16 = 0;
  uint32_t U32 = 0;
  uint64_t U64 = 0;
};
RTYPE_RECORD(Widths, RTYPE_FIELD(I8, ""), RTYPE_FIELD(I16, ""), RTYPE_FIELD(I32, ""), RTYPE_FIELD(I64, ""),
             RTYPE_FIELD(U8, ""), RTYPE_FIELD(U16, ""), RTYPE_FIELD(U32, ""), RTYPE_FIELD(U64, ""));

template <class T>
std::string decimal(T v) {
  char b[32];
  return std::string(b, std::to_chars(b, b + sizeof b, v).ptr);
}

// Every width at its limits and around each power of ten it can hold, in one record (one room
// check for all eight).
TEST(X86Differential, IntegersAtTheEdges) {
  std::vector<uint64_t> edges = {0, 1, 2, UINT64_MAX, UINT64_MAX - 1, uint64_t{1} << 63};
  for (uint64_t p = 10; p <= UINT64_MAX / 10; p *= 10) {
    for (uint64_t d : {p - 1, p, p + 1}) edges.push_back(d);
  }
  const rtype::Type* t = rtype::TypeOf<Widths>();
  for (uint64_t e : edges) {
    for (uint64_t u : {e, 0 - e}) {
      Widths w{static_cast<int8_t>(u), static_cast<int16_t>(u), static_cast<int32_t>(u), static_cast<int64_t>(u),
               static_cast<uint8_t>(u), static_cast<uint16_t>(u), static_cast<uint32_t>(u), u};
      const std::string want = "{\"I8\":" + decimal(w.I8) + ",\"I16\":" + decimal(w.I16) + ",\"I32\":" +
                               decimal(w.I32) + ",\"I64\":" + decimal(w.I64) + ",\"U8\":" + decimal(w.U8) +
                               ",\"U16\":" + decimal(w.U16) + ",\"U32\":" + decimal(w.U32) +
                               ",\"U64\":" + decimal(w.U64) + "}";
      EXPECT_EQ(jit(t, &w, 0), (Outcome{true, want}));
      EXPECT_EQ(vm(t, &w, 0), (Outcome{true, want}));
    }
  }
}

// A self-referencing type nests through the typed-pointer entry.
struct Node {
  int64_t V = 0;
  std::unique_ptr<Node> Next;
};
RTYPE_RECORD(Node, RTYPE_FIELD(V, R"(json:"v")"), RTYPE_FIELD(Next, R"(json:"next,omitempty")"));

std::unique_ptr<Node> chain(size_t n) {
  auto head = std::make_unique<Node>();
  Node* at = head.get();
  for (size_t i = 1; i < n; i++) {
    at->Next = std::make_unique<Node>();
    at->Next->V = static_cast<int64_t>(i);
    at = at->Next.get();
  }
  return head;
}

void destroyChain(std::unique_ptr<Node> n) {
  while (n) n = std::move(n->Next);
}

// Well below the limit (in every build, sanitizers included) both back ends write the same text
// and past it both fail with the nesting error. Nearer the limit the stack share of the budget
// decides, and the interpreter's frames are larger than a routine's: there each either succeeds
// with the same text or fails with the nesting error.
TEST(X86Differential, NestingAtAndPastTheLimit) {
  const std::string tooDeep = "json: unsupported value: Value nesting too deep";
  for (size_t depth : {10u, 100u, 300u, 990u, 1000u, 1010u, 3000u}) {
    std::unique_ptr<Node> head = chain(depth);
    Outcome want = vm(rtype::TypeOf<Node>(), head.get(), 0);
    Outcome got = jit(rtype::TypeOf<Node>(), head.get(), 0);
    if (depth <= 100) {
      EXPECT_TRUE(got.ok) << depth;
      EXPECT_EQ(want, got) << depth;
    } else if (depth > 1000) {
      EXPECT_EQ(got, (Outcome{false, tooDeep})) << depth;
      EXPECT_EQ(want, got) << depth;
    } else {
      for (const Outcome* o : {&want, &got}) {
        if (!o->ok) {
          EXPECT_EQ(o->text, tooDeep) << depth;
        }
      }
      if (want.ok && got.ok) {
        EXPECT_EQ(want, got) << depth;
      }
    }
    destroyChain(std::move(head));
  }
}

TEST(X86Differential, DeepNestingOnA512KiBWorkerStackIsTheNestingError) {
#if defined(__SANITIZE_THREAD__)
  // TSan keeps its per-thread state in static TLS, which glibc places inside the thread's stack
  // and which takes most of 512 KiB; this build cannot stand for a worker.
  GTEST_SKIP() << "a worker stack under TSan is mostly its thread state";
#endif
  std::unique_ptr<Node> head = chain(200000);
  Outcome out;
  base::Thread t;
  ASSERT_FALSE(t.Start([&] { out = jit(rtype::TypeOf<Node>(), head.get(), 0); },
                       base::ThreadOptions{"deep-encode", base::kWorkerStackSize}));
  t.Join();
  EXPECT_EQ(out, (Outcome{false, "json: unsupported value: Value nesting too deep"}));
  destroyChain(std::move(head));
}

// What the untyped decoders accept (4,096 levels) both encoders write back, on a worker stack,
// with every option word; a failing leaf deep inside still fails the encode.
TEST(X86Differential, UntypedTreesAtTheDecodersLimitEncodeOnBothPaths) {
  std::string lists = std::string(4096, '[') + std::string(4096, ']');
  std::string mixed, tail;
  for (int i = 0; i < 2048; i++) {
    mixed += i % 3 ? "[1,\"s\"," : "{\"k\":";
    tail = (i % 3 ? "]" : "}") + tail;
  }
  mixed += "{\"a\":null,\"b\":[true,2.5]}" + tail;
  for (const std::string& text : {lists, mixed}) {
    rtype::Any v;
    ASSERT_FALSE(brisa::Unmarshal(text, &v)) << text.substr(0, 40);
    for (Options fv : kWords) {
      Outcome viaVM, viaJit;
      base::Thread t;
      ASSERT_FALSE(t.Start(
          [&] {
            viaVM = vm(rtype::TypeOf<rtype::Any>(), &v, fv);
            viaJit = jit(rtype::TypeOf<rtype::Any>(), &v, fv);
          },
          base::ThreadOptions{"deep-untyped", base::kWorkerStackSize}));
      t.Join();
      EXPECT_EQ(viaVM, (Outcome{true, text})) << fv;
      EXPECT_EQ(viaJit, viaVM) << fv;
    }
  }
  rtype::Any v;
  ASSERT_FALSE(brisa::Unmarshal(lists, &v));
  rtype::Any* at = &v;
  while (!at->As<std::vector<rtype::Any>>()->empty()) at = &at->As<std::vector<rtype::Any>>()->at(0);
  at->As<std::vector<rtype::Any>>()->push_back(rtype::Any(std::nan("")));
  Outcome bad = vm(rtype::TypeOf<rtype::Any>(), &v, 0);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(jit(rtype::TypeOf<rtype::Any>(), &v, 0), bad);
  EXPECT_TRUE(jit(rtype::TypeOf<rtype::Any>(), &v, EncodeNullForInfOrNan).ok);
}

}  // namespace x86_diff

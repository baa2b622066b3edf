#include "lib/brisa/internal/decoder/jitdec/assembler.h"
#include "lib/brisa/internal/decoder/jitdec/debug.h"
#include "lib/brisa/internal/decoder/jitdec/routine_testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/panic.h"
#include "lib/base64fast/base64fast.h"
#include "lib/brisa/internal/decoder/errors/errors.h"
#include "lib/rtype/type_of.h"

namespace brisa::internal::decoder::jitdec {
namespace {

namespace errs = brisa::internal::decoder::errors;
using testing_routine::kBase64Error;
using testing_routine::kFieldKey;
using testing_routine::kLiteral;
using testing_routine::kSigned;
using testing_routine::kSkipOne;
using testing_routine::kMark;
using testing_routine::kNested;
using testing_routine::kRange;
using testing_routine::kSetSr;
using testing_routine::kStep;
using testing_routine::kTypeError;
using testing_routine::Outcome;
using testing_routine::Runner;
using testing_routine::syntax;
using testing_routine::TestAssembler;
using testing_routine::compile;

constexpr uint64_t kEOF = 1;
constexpr uint64_t kInvalidChar = 2;

TEST(JitdecRoutine, SpacesAndCharacters) {
  // An object that must be empty: "{", spaces, "}"; another byte there is recorded as a
  // mismatch and stepped over.
  const rtype::Type* i64 = rtype::TypeOf<int64_t>();
  _Program p;
  p.add(_OP_lspace);
  p.chr(_OP_match_char, '{');
  p.add(_OP_lspace);
  p.chr(_OP_check_char, '}');
  p.rtt(_OP_dismatch_err, i64);
  p.int_(_OP_add, 1);
  p.pin(3);
  Runner r(p);
  struct Case {
    std::string text;
    int64_t pos;
    uint64_t code;  // 0: no syntax error
    int64_t mismatch_at = -1;
  };
  const Case cases[] = {
      {"{}", 2, 0},
      {"  {   }", 7, 0},  // three spaces: inline
      {"{    }", 6, 0},   // four: the kernel
      {" \t\n\r{\r\n\t        }", 17, 0},
      {"", 0, kEOF},
      {"   ", 3, kEOF},       // inline to the end
      {"{       ", 8, kEOF},  // kernel to the end
      {"{", 1, kEOF},
      {"[}", 0, kInvalidChar},
      {"{x", 2, 0, 1},
      {"{\v}", 2, 0, 1},  // vertical tab and form feed are not whitespace
      {"{\f}", 2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Outcome o = r.run(c.text);
    EXPECT_EQ(o.pos, c.pos);
    if (c.code != 0) {
      EXPECT_EQ(syntax(o.err), std::make_pair(c.code, c.pos));
    } else if (c.mismatch_at >= 0) {
      const auto* m = base::As<errs::MismatchTypeErrorObject>(o.err);
      ASSERT_NE(m, nullptr) << o.err.Message();
      EXPECT_EQ(m->Get().Pos, c.mismatch_at);
      EXPECT_EQ(m->Get().Type, i64);
    } else {
      EXPECT_TRUE(o.err.ok()) << o.err.Message();
    }
  }
}

TEST(JitdecRoutine, LiteralsAndOptionalCharacters) {
  _Program lit;
  for (char c : std::string("true")) lit.chr(_OP_match_char, static_cast<uint8_t>(c));
  Runner r(lit);
  EXPECT_TRUE(r.run("true").err.ok());
  EXPECT_EQ(r.run("true").pos, 4);
  // A wrong literal reports its first wrong byte; a short one the end of the text.
  EXPECT_EQ(syntax(r.run("trUe").err), std::make_pair(kInvalidChar, int64_t{2}));
  EXPECT_EQ(syntax(r.run("tr").err), std::make_pair(kEOF, int64_t{2}));

  // A literal compared as one word reports the first byte that differs.
  _Program word;
  word.chr(_OP_match_char, 'f');
  word.int_(kLiteral, 'a' | 'l' << 8 | 's' << 16 | 'e' << 24);
  Runner w(word);
  EXPECT_TRUE(w.run("false").err.ok());
  const std::pair<std::string, int64_t> wrong[] = {
      {"faLse", 2}, {"fXlse", 1}, {"falXe", 3}, {"falsX", 4}};
  for (const auto& [text, at] : wrong) {
    EXPECT_EQ(syntax(w.run(text).err), std::make_pair(kInvalidChar, at)) << text;
  }
  EXPECT_EQ(syntax(w.run("fals").err), std::make_pair(kEOF, int64_t{4}));

  // check_char_0 jumps without consuming; check_char consumes before it jumps and leaves the
  // byte when it falls through.
  _Program opt;
  opt.chr(_OP_check_char_0, '"');  // 0 -> 4
  opt.chr(_OP_check_char, '[');    // 1 -> 4
  opt.int_(_OP_add, 5);            // 2
  opt.int_(_OP_goto, 5);           // 3
  opt.rel(std::vector<int64_t>{0, 1});
  opt.int_(_OP_add, 10);  // 4
  Runner o(opt);
  EXPECT_EQ(o.run(std::string("\"") + std::string(20, 'a')).pos, 10);
  EXPECT_EQ(o.run(std::string("[") + std::string(20, 'a')).pos, 11);
  EXPECT_EQ(o.run(std::string(20, 'a')).pos, 5);
  EXPECT_EQ(syntax(o.run("").err), std::make_pair(kEOF, int64_t{0}));
}

TEST(JitdecRoutine, SwitchJumpsThroughItsTable) {
  _Program p;
  p.int_(kSetSr, 0);                           // 0
  p.tab(_OP_switch, std::vector<int64_t>{4, 6, 4});  // 1
  p.int_(kMark, 'D');                          // 2
  p.int_(_OP_goto, 8);                         // 3
  p.int_(kMark, 'A');                          // 4
  p.int_(_OP_goto, 8);                         // 5
  p.int_(kMark, 'B');                          // 6
  p.int_(_OP_goto, 8);                         // 7
  Runner r(p);
  const std::pair<std::string, char> cases[] = {{"0", 'A'}, {"1", 'B'}, {"2", 'A'}, {"3", 'D'},
                                                {"9", 'D'}, {"/", 'D'} /* index -1 */};
  for (const auto& [text, want] : cases) {
    r.target[0] = 0;
    Outcome o = r.run(text);
    EXPECT_TRUE(o.err.ok()) << o.err.Message();
    EXPECT_EQ(r.target[0], want) << text;
    EXPECT_EQ(o.pos, 1);
  }

  _Program none;
  none.int_(kSetSr, -1);
  none.tab(_OP_switch, std::vector<int64_t>{});
  none.int_(kMark, 'D');
  Runner n(none);
  EXPECT_TRUE(n.run("").err.ok());
  EXPECT_EQ(n.target[0], 'D');
}

TEST(JitdecRoutine, SaveStack) {
  // save; step; save; load; load; mark: the top entry is the target.
  _Program p;
  p.add(_OP_save);
  p.int_(kStep, 8);
  p.add(_OP_save);
  p.int_(kStep, 8);
  p.add(_OP_load);
  p.add(_OP_load);
  p.int_(kMark, 'L');
  Runner r(p);
  ASSERT_TRUE(r.run("").err.ok());
  EXPECT_EQ(r.target[8], 'L');
  EXPECT_EQ(r.st->sp, 16u);
  EXPECT_EQ(r.st->sb[0], r.target);
  EXPECT_EQ(r.st->sb[1], r.target + 8);

  // drop pops the top into the target and clears its slot; drop_2 pops two, keeps the older.
  _Program q;
  q.add(_OP_save);
  q.int_(kStep, 8);
  q.add(_OP_save);
  q.int_(kStep, 8);
  q.add(_OP_save);
  q.add(_OP_drop);
  q.int_(kMark, 'X');
  q.add(_OP_drop_2);
  q.int_(kMark, 'Y');
  Runner d(q);
  ASSERT_TRUE(d.run("").err.ok());
  EXPECT_EQ(d.target[16], 'X');
  EXPECT_EQ(d.target[0], 'Y');
  EXPECT_EQ(d.st->sp, 0u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(d.st->sb[i], nullptr) << i;
}

TEST(JitdecRoutine, SaveStackOverflow) {
  // save; goto 0: the 4096th save fills the area, the 4097th reports the shared error.
  _Program p;
  p.add(_OP_save);
  p.int_(_OP_goto, 0);
  Runner r(p);
  Outcome o = r.run("[[[");
  EXPECT_EQ(o.err, errs::StackOverflow());
  EXPECT_EQ(o.err.Message(), "json: unsupported value: Value nesting too deep");
  EXPECT_EQ(o.pos, 0);
  EXPECT_EQ(r.st->sp, static_cast<uint64_t>(_MaxStackBytes));
  EXPECT_EQ(r.st->sb[_MaxStackEntries - 1], r.target);
  EXPECT_EQ(r.run("").err, errs::StackOverflow());  // the same object on every call
}

TEST(JitdecRoutine, MismatchAndStoppingErrors) {
  const rtype::Type* i64 = rtype::TypeOf<int64_t>();
  const rtype::Type* str = rtype::TypeOf<std::string>();
  // The first mismatch is reported (as the non-generating decoder does), at the routine's end.
  _Program last;
  last.rtt(_OP_dismatch_err, i64);
  last.int_(_OP_add, 3);
  last.rtt(_OP_dismatch_err, str);
  last.int_(_OP_add, 2);
  Runner l(last);
  Outcome o = l.run("abcdef");
  EXPECT_EQ(o.pos, 5);
  const auto* m = base::As<errs::MismatchTypeErrorObject>(o.err);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Get().Pos, 0);
  EXPECT_EQ(m->Get().Type, i64);
  EXPECT_EQ(o.err.Message(), errs::ErrorMismatch("abcdef", 0, i64).Message());

  // A syntax error after a mismatch wins.
  _Program syn;
  syn.rtt(_OP_dismatch_err, i64);
  syn.int_(_OP_add, 1);
  syn.chr(_OP_match_char, 'z');
  EXPECT_EQ(syntax(Runner(syn).run("ab").err), std::make_pair(kInvalidChar, int64_t{1}));

  // A nested decoder's finished mismatch error is handed up as the same error.
  _Program nested;
  nested.add(kNested);
  Runner n(nested);
  base::Error inner = errs::ErrorMismatch("[1]", 1, i64);
  *reinterpret_cast<base::Error**>(n.target) = new base::Error(inner);
  Outcome no = n.run("[1]");
  EXPECT_EQ(no.err, inner);
  EXPECT_EQ(n.st->ep, nullptr);
}

TEST(JitdecRoutine, ValueKernelChecks) {
  const rtype::Type* i64 = rtype::TypeOf<int64_t>();
  // A number that is not there is a mismatch at the value's start; the value is skipped and
  // decoding goes on right after the check.
  _Program p;
  p.rtt(kSigned, i64);      // 0
  p.add(_OP_lspace);        // 1
  p.chr(_OP_match_char, ',');  // 2
  p.add(_OP_lspace);        // 3
  p.rtt(kSigned, i64);      // 4
  p.int_(_OP_goto, 7);      // 5
  p.add(kSkipOne);          // 6
  Runner r(p);
  Outcome ok = r.run("-12 , 7");
  EXPECT_TRUE(ok.err.ok()) << ok.err.Message();
  EXPECT_EQ(ok.pos, 7);
  Outcome mm = r.run("\"x\" , {\"a\":1}");
  EXPECT_EQ(mm.pos, 13);
  const auto* m = base::As<errs::MismatchTypeErrorObject>(mm.err);
  ASSERT_NE(m, nullptr) << mm.err.Message();
  EXPECT_EQ(m->Get().Pos, 0);  // the first mismatch: the string
  EXPECT_EQ(m->Get().Type, i64);
  // A value the skip refuses stops with its syntax error.
  EXPECT_EQ(syntax(r.run("[1,").err), std::make_pair(kEOF, int64_t{3}));

  // A map key: the mismatch is at the key's opening quote; the key and its value are skipped
  // and decoding goes on at the resume instruction.
  _Program k;
  k.int_(_OP_add, 2);           // 0
  k.rtti(kSigned, i64, 3 + 1);  // 1: resume at 3
  k.int_(kMark, 'N');           // 2
  k.int_(kStep, 1);             // 3
  k.int_(kMark, 'R');           // 4
  k.int_(_OP_goto, 7);          // 5
  k.add(kSkipOne);              // 6
  Runner kr(k);
  Outcome ko = kr.run(" \"k\":1");
  EXPECT_EQ(kr.target[0], 0);
  EXPECT_EQ(kr.target[1], 'R');
  EXPECT_EQ(ko.pos, 6);
  const auto* km = base::As<errs::MismatchTypeErrorObject>(ko.err);
  ASSERT_NE(km, nullptr) << ko.err.Message();
  EXPECT_EQ(km->Get().Pos, 1);
  kr.target[1] = 0;
  EXPECT_TRUE(kr.run(" \"5\":1").err.ok());
  EXPECT_EQ(kr.target[0], 'N');
  EXPECT_EQ(kr.target[1], 'R');

  // Without a type (a string body), a failure is a syntax error at the kernel's position.
  _Program s;
  s.add(kSigned);
  s.int_(_OP_goto, 3);
  s.add(kSkipOne);
  Runner sr(s);
  EXPECT_EQ(sr.run("abc\" ").pos, 4);
  EXPECT_EQ(syntax(sr.run("abc").err), std::make_pair(kEOF, int64_t{3}));
}

TEST(JitdecRoutine, ErrorExits) {
  const rtype::Type* i8 = rtype::TypeOf<int8_t>();
  _Program field;
  field.int_(_OP_add, 2);
  field.int_(kFieldKey, 3);
  Outcome f = Runner(field).run("{\"abc\":1}");
  EXPECT_EQ(f.err.Message(), "json: unknown field \"abc\"");
  EXPECT_EQ(f.pos, 2);

  _Program range;
  range.int_(_OP_add, 5);
  range.rtti(kRange, i8, 3);
  Outcome r = Runner(range).run("{\"n\":300}");
  EXPECT_EQ(r.err.Message(), errs::ErrorValue("300", i8).Message());
  EXPECT_EQ(r.pos, 8);

  _Program type;
  type.rtt(kTypeError, i8);
  EXPECT_EQ(Runner(type).run("1").err.Message(), errs::ErrorType(i8).Message());

  _Program b64;
  b64.add(kBase64Error);
  Outcome b = Runner(b64).run("\"!!\"");
  EXPECT_NE(base::As<base64fast::CorruptInputError>(b.err), nullptr);
  EXPECT_EQ(b.err.Message(), "illegal base64 data at input byte 0");
}

TEST(JitdecRoutine, GenerationFaultsAndBreakpoint) {
  _Program bad;
  bad.add(_OP_dyn);  // no emitter: no interface type but the untyped one
  TestAssembler a(bad);
  try {
    auto d = a.Load();
    FAIL() << "no panic";
  } catch (const base::Panic& e) {
    EXPECT_EQ(e.Value(), "invalid opcode: 2");
  }

  // _OP_debug places one breakpoint byte at its place (the routine is not run).
  _Program empty;
  _Program dbg;
  dbg.add(_OP_debug);
  TestAssembler ae(empty), ad(dbg);
  ASSERT_TRUE(ae.Load().ok());
  ASSERT_TRUE(ad.Load().ok());
  const std::string& ce = ae.Code();
  const std::string& cd = ad.Code();
  ASSERT_EQ(cd.size(), ce.size() + 1);
  size_t k = 0;
  while (k < ce.size() && ce[k] == cd[k]) k++;
  EXPECT_EQ(static_cast<uint8_t>(cd[k]), 0xCC);
  EXPECT_EQ(cd.substr(k + 1), ce.substr(k));
}

TEST(JitdecRoutine, OneRoutineRunsOnManyThreads) {
  // Each call has its own stack record; the routine itself keeps no state.
  _Program p;
  p.add(_OP_lspace);
  p.add(_OP_save);
  p.chr(_OP_match_char, '[');
  p.add(_OP_lspace);
  p.add(_OP_drop);
  _Decoder d = compile(p);
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      auto st = std::make_unique<_Stack>();
      st->sp = 0;
      const std::string text = std::string(t + 1, ' ') + "[     1";
      for (int i = 0; i < 200; i++) {
        int64_t pos = 0;
        char target = 0;
        if (d.Run(text, 0, &target, st.get(), 0, &pos).ok() && pos == t + 7 && st->sp == 0) {
          good[t]++;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int g : good) EXPECT_EQ(g, 200);
}

TEST(JitdecRoutine, StandardRoutinePositionTable) {
  _Program p;
  p.add(_OP_lspace);
  p.chr(_OP_match_char, '{');
  TestAssembler a(p);
  a.name = "main.Rec";
  auto d = a.Load();
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->Function().Name(), "decode_main.Rec");
  EXPECT_EQ(d->Function().ModuleName(), "brisa.jit.decode_main.Rec");
  // {end of SUBQ, 0}, {end of ADDQ, frame}, {end of RET, 0}, {code size, frame}.
  const loader::Pcdata& t = a.Pcdata();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0], (loader::Pcvalue{7, 0}));  // SUBQ $392, SP is 7 bytes
  EXPECT_EQ(t[1].Val, _FP_size);
  EXPECT_EQ(t[2], (loader::Pcvalue{t[1].PC + 1, 0}));
  EXPECT_EQ(t[3], (loader::Pcvalue{static_cast<uint32_t>(a.Code().size()), _FP_size}));
  EXPECT_EQ(d->Function().Pcsp(), t);
}

TEST(JitdecRoutine, NoPageIsWritableAndExecutable) {
  std::vector<_Decoder> loaded;
  for (int i = 0; i < 8; i++) {
    _Program p;
    for (int k = 0; k <= i; k++) p.add(_OP_lspace);
    loaded.push_back(compile(p));
  }
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int exec_of_routines = 0;
  while (std::getline(maps, line)) {
    unsigned long lo = 0, hi = 0;
    char perms[8] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms), 3) << line;
    const std::string pm = perms;
    EXPECT_FALSE(pm.find('w') != std::string::npos && pm.find('x') != std::string::npos) << line;
    for (const _Decoder& d : loaded) {
      const uintptr_t e = d.Function().Entry();
      if (e >= lo && e < hi) {
        EXPECT_EQ(pm, "r-xp");
        exec_of_routines++;
      }
    }
  }
  EXPECT_EQ(exec_of_routines, 8);
  // The routines still run.
  int64_t pos = 0;
  auto st = std::make_unique<_Stack>();
  EXPECT_TRUE(loaded[7].Run(std::string(20, ' ') + "x", 0, nullptr, st.get(), 0, &pos).ok());
  EXPECT_EQ(pos, 20);
}

}  // namespace
}  // namespace brisa::internal::decoder::jitdec

namespace brisa::internal::decoder::jitdec {
namespace {

class TracingAssembler : public TestAssembler {
 public:
  explicit TracingAssembler(_Program p) : TestAssembler(std::move(p)) { sync_gc_ = true; }
};

TEST(JitdecRoutine, SyncGcTrace) {
  _Program p;
  p.add(_OP_lspace);
  p.add(_OP_save);
  p.add(_OP_drop);
  TracingAssembler a(p);
  auto d = a.Load();
  ASSERT_TRUE(d.ok());
  auto st = std::make_unique<_Stack>();
  st->sp = 0;
  char target = 0;
  int64_t pos = 0;
  const int64_t forced = ForcedCollections();
  ::testing::internal::CaptureStderr();
  base::Error err = d->Run("  x", 0, &target, st.get(), 0, &pos);
  const std::string trace = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(trace,
            "0  Intrs  51 lspace next:  55 save\n"
            "1  Intrs  55 save next:  56 drop\n"
            "2  Intrs  56 drop next:  18 nil_1\n");
  // No return of memory before a save: after instructions 1 and 2 only.
  EXPECT_EQ(ForcedCollections() - forced, 2);

  EXPECT_FALSE(IsSyncGCValue(nullptr));
  EXPECT_FALSE(IsSyncGCValue(""));
  EXPECT_TRUE(IsSyncGCValue("0"));
  EXPECT_TRUE(IsSyncGCValue("1"));
}

}  // namespace
}  // namespace brisa::internal::decoder::jitdec

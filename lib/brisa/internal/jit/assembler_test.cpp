#include "lib/brisa/internal/jit/assembler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/panic.h"
#include "lib/brisa/internal/jit/pcsp.h"

namespace brisa::internal::jit {
namespace {

// The panic text of building a generator, or "" when it builds.
std::string buildPanic(std::function<void(BaseAssembler&)> gen) {
  BaseAssembler a;
  a.Init([&] { gen(a); });
  try {
    auto fn = a.Load("t", 0, 0);
    return "";
  } catch (const base::Panic& e) {
    return e.Value();
  }
}

std::string build(std::function<void(BaseAssembler&)> gen) {
  BaseAssembler a;
  a.Init([&] { gen(a); });
  auto fn = a.Load("t", 0, 0);
  EXPECT_TRUE(fn.ok());
  return a.Code();
}

TEST(JitFrontEnd, LabelsExpandAndLinkOnce) {
  EXPECT_EQ(buildPanic([](BaseAssembler& a) {
              a.Mark(0);
              a.Mark(1);
              a.Link("_x_{n}_{n}");
              a.Link("_x_2_2");
            }),
            "label _x_2_2 has already been linked");
  EXPECT_EQ(buildPanic([](BaseAssembler& a) {
              a.Sjmp("JMP", "_nowhere");
              a.Emit("RET");
            }),
            "links are not fully resolved: _nowhere");
  EXPECT_EQ(buildPanic([](BaseAssembler& a) {
              a.Emit("RET");
              a.Sref("_table", 4);
            }),
            "links are not fully resolved: _table");
  EXPECT_EQ(buildPanic([](BaseAssembler& a) {
              a.Emit("NEGQ", {Reg("AX"), Reg("AX"), Reg("AX"), Reg("AX"), Reg("AX")});
            }),
            "invalid operands");
  EXPECT_EQ(buildPanic([](BaseAssembler& a) { a.Emit("FROB"); }), "invalid instruction: FROB");
  // An operand combination the machine has no encoding for: the library's diagnostic.
  EXPECT_EQ(buildPanic([](BaseAssembler& a) { a.Emit("MOVQ", {Imm(1), Imm(2)}); }).rfind(
                "invalid operands: MOVQ: ", 0),
            0u);
  EXPECT_EQ(buildPanic([](BaseAssembler& a) { a.Emit("NEGQ", {Reg("R16")}); }),
            "invalid register name: R16");
}

TEST(JitFrontEnd, DataWordsAndBytes) {
  // Sref to the label right after the word with d = 4 holds 0.
  EXPECT_EQ(build([](BaseAssembler& a) {
              a.Sref("_next", 4);
              a.Link("_next");
              a.Emit("RET");
            }),
            std::string("\0\0\0\0\xc3", 5));
  // A word k of a table (d = -4k) holds the target's offset from the table's start.
  EXPECT_EQ(build([](BaseAssembler& a) {
              a.Link("_tab");
              a.Sref("_end", 0);
              a.Sref("_end", -4);
              a.Link("_end");
              a.Emit("RET");
            }),
            std::string("\x08\0\0\0\x08\0\0\0\xc3", 9));
  std::vector<uint8_t> fifteen;
  for (uint8_t i = 1; i <= 15; i++) fifteen.push_back(i);
  EXPECT_EQ(build([&](BaseAssembler& a) {
              a.Byte({});
              a.Byte(fifteen);
            }),
            std::string(fifteen.begin(), fifteen.end()));
}

TEST(JitFrontEnd, JumpsBothWaysRun) {
  // Sum of 1..n: a backward jump to a linked label and a forward one to a later label.
  BaseAssembler a;
  int runs = 0;
  a.Init([&] {
    runs++;
    a.Emit("XORL", {Reg("AX"), Reg("AX")});
    a.Link("_loop");
    a.Emit("TESTQ", {Reg("DI"), Reg("DI")});
    a.Sjmp("JE", "_done");
    a.Emit("ADDQ", {Reg("DI"), Reg("AX")});
    a.Emit("SUBQ", {Imm(1), Reg("DI")});
    a.Sjmp("JMP", "_loop");
    a.Link("_done");
    a.Emit("RET");
  });
  auto f1 = a.Load("sum", 0, 8);
  ASSERT_TRUE(f1.ok());
  EXPECT_EQ(f1->As<int64_t (*)(int64_t)>()(10), 55);
  // A second Load without Init loads the same code as a second module.
  auto f2 = a.Load("sum", 0, 8);
  ASSERT_TRUE(f2.ok());
  EXPECT_EQ(runs, 1);
  EXPECT_NE(f1->Entry(), f2->Entry());
  EXPECT_EQ(f2->As<int64_t (*)(int64_t)>()(4), 10);
  EXPECT_EQ(f1->ModuleName(), "brisa.jit.sum");
}

TEST(JitFrontEnd, ConcurrentLoadsBuildOnce) {
  BaseAssembler a;
  std::atomic<int> runs{0};
  a.Init([&] {
    runs++;
    a.Emit("MOVQ", {Imm(7), Reg("AX")});
    a.Emit("RET");
  });
  std::vector<std::thread> threads;
  std::vector<int64_t> results(4);
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&, i] {
      auto fn = a.Load("seven", 0, 0);
      results[i] = fn.ok() ? fn->As<int64_t (*)()>()() : -1;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
  for (int64_t r : results) EXPECT_EQ(r, 7);
}

TEST(JitFrontEnd, StackDepthTable) {
  // The typical routine: SUBQ of the frame at entry, ADDQ back before RET, code after the RET.
  BaseAssembler a;
  a.Init([&] {
    a.Emit("SUBQ", {Imm(40), Reg("SP")});  // 4 bytes
    a.Emit("ADDQ", {Imm(1), Reg("AX")});   // not SP: no depth change
    a.Emit("ADDQ", {Imm(40), Reg("SP")});  // 4 bytes
    a.Emit("RET");                         // 1 byte
    a.Emit("INT3");
  });
  ASSERT_TRUE(a.Load("t", 40, 0).ok());
  const loader::Pcdata want = {{4, 0}, {12, 40}, {13, 0}, {14, 40}};
  EXPECT_EQ(a.Pcdata(), want);

  using R = InstRecord;
  using E = StackEffect;
  // No RET: only the counted instructions; RET last: no final entry.
  EXPECT_EQ(GetPcspTable({{E::Push, 8, 0, 1}, {E::None, 0, 1, 3}}, 4), (loader::Pcdata{{1, 0}}));
  EXPECT_EQ(GetPcspTable({{E::Push, 8, 0, 1}, {E::Pop, 8, 1, 1}, {E::Ret, 0, 2, 1}}, 3),
            (loader::Pcdata{{1, 0}, {2, 8}, {3, 0}}));
  EXPECT_THROW(
      {
        try {
          GetPcspTable({R{E::Push, 8, 0, 1}, R{E::Ret, 0, 1, 1}}, 2);
        } catch (const base::Panic& e) {
          EXPECT_EQ(e.Value(), "unbalanced PUSH/POP");
          throw;
        }
      },
      base::Panic);
  EXPECT_THROW(GetPcspTable({R{E::None, 0, 0, 1}, R{E::Ret, 0, 2, 1}}, 3), base::Panic);
}

}  // namespace
}  // namespace brisa::internal::jit
